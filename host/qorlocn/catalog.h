// The translation catalogue of the localisation library.
#pragma once

#include <map>
#include <string>

namespace qorloc {

typedef std::map<std::string, std::string> Catalog;

// Reads the entries of a catalogue file's text into `out` (see qorlocn.h for
// the format). Never fails: lines that are not entries are skipped.
void ParseCatalog(const std::string& text, Catalog* out);

}  // namespace qorloc
