// The document of a reading command (info, export): a name, "-" for
// standard input, and the --base location that relative names are resolved
// against.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/journal.h"
#include "host/core/memory_file.h"

class InputDocument {
 public:
  // `base` is empty when --base was not given. A URL's cached copy is
  // checked with the server before the open (fetched again when it
  // changed); with `refresh` it is dropped instead, and the open fetches it
  // anew.
  InputDocument(const DriverModule& driver, const std::string& file, const std::string& base, bool refresh = false);
  InputDocument(const InputDocument&) = delete;
  InputDocument& operator=(const InputDocument&) = delete;

  // Opens the document for reading, a local one under its shared lock,
  // after an edit of it at work ended and an interrupted one was rolled
  // back. Standard input is read to its end into a memory file first. An open the driver refuses says why, where the
  // internet library or the system can tell.
  Status Open();
  // Where "-" is read from instead of standard input (a command that looked
  // at its first bytes already); before Open.
  void ReadStandardInputFrom(std::FILE* in) { stdin_ = in; }

  const HostDoc& doc() const { return doc_; }
  // The name for messages and output, credentials masked: "standard input",
  // or the name with its base, "a.dcx (base http://host/dir/)".
  const std::string& shown() const { return shown_; }
  // The name and base as given, masked, for JSON.
  std::string maskedName() const;
  std::string maskedBase() const;

 private:
  Status ReadStandardInput(DocName* name);

  std::string file_;
  std::string base_;
  bool refresh_;
  std::FILE* stdin_ = nullptr;
  std::string shown_;
  // A local document's shared lock, held while it is read: an edit in
  // place waits for it, and it for an edit. Released after the document
  // is closed.
  DocumentLock lock_;
  // Declared before the document, so that the document is closed before
  // its memory file is deleted.
  std::unique_ptr<MemoryFile> memory_;
  HostDoc doc_;
};

// Whether `file` names standard input.
inline bool IsStandardInput(const std::string& file) { return file == "-"; }

