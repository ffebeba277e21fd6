// Catalogue files: one "original TAB translation" entry per line.
#include "host/qorlocn/catalog.h"

namespace qorloc {

namespace {

// Works in one pass and consumes each escape as a pair, so two backslashes followed by n give a
// backslash and an n, not a line feed. A lone backslash at the end of the field is kept.
std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size()) {
      const char next = field[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

void ParseCatalog(const std::string& text, Catalog* out) {
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a line feed this becomes text.size() + 1, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Split before unescaping, so an escaped TAB cannot divide the entry.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    (*out)[Unescape(line.substr(0, tab))] = Unescape(line.substr(tab + 1));
  }
}

}  // namespace qorloc
