/*
 * Builds the list of a batch's items from a manifest or from a walk of a directory tree.
 * ReadManifest and WalkInputs both make their records through Item, which has MirroredOutput place
 * the output below the output directory at the input's own relative path. A path that cannot be
 * placed marks its own record "error" and the listing goes on, while a returned failure ends the
 * listing. Records already appended then stay in `items`.
 */
#include "host/core/batch_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct KindRow {
  const char* kind;
  const char* extension;
};
// The one table of known kinds, matched exactly. The message for an unknown kind in ManifestObject
// lists them again and must follow a change here.
const KindRow kKinds[] = {
    {"pdf", ".pdf"}, {"pdf/a", ".pdf"}, {"tiff", ".tif"}, {"png", ".png"}, {"dcx", ".dcx"},
};

const char* ExtensionOf(const std::string& kind) {
  for (const KindRow& k : kKinds) {
    if (kind == k.kind) return k.extension;
  }
  return nullptr;
}

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char of a non-ASCII
  // name can have.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsInputName(const fs::path& p) {
  const std::string ext = Lower(p.extension().string());
  return ext == ".pcx" || ext == ".dcx" || ext == ".tif" || ext == ".tiff" || ext == ".png";
}

// `kind` must be a known one. An empty status means the record has no error so far.
BatchRecord Item(const std::string& input, const std::string& relative, const std::string& kind,
                 const std::string& outDir) {
  BatchRecord r;
  r.input = input;
  r.to = kind;
  Status s = MirroredOutput(relative, outDir, kind, &r.output);
  if (!s.ok()) {
    r.status = "error";
    r.error = input + ": " + s.text();
  }
  return r;
}

// Reads the object of a manifest line into *item.
Status ManifestObject(const std::string& line, const std::string& kind, const std::string& outDir, BatchRecord* item) {
  std::map<std::string, FlatValue> fields;
  if (!ParseFlatObject(line, &fields)) return Status::Message("not a JSON object of strings");
  // `to` starts as the batch's kind, and the line's own "to" replaces it.
  std::string input, output, to = kind, pages;
  for (const auto& f : fields) {
    std::string* into = f.first == "input"    ? &input
                        : f.first == "output" ? &output
                        : f.first == "to"     ? &to
                        : f.first == "pages"  ? &pages
                                              : nullptr;
    if (into == nullptr) return Status::Message("unknown field \"" + f.first + "\" (input, output, to, pages)");
    if (f.second.kind != FlatValue::Kind::String) return Status::Message("\"" + f.first + "\" must be a string");
    *into = f.second.text;
  }
  if (input.empty()) return Status::Message("no \"input\" path");
  if (!IsBatchKind(to)) return Status::Message("unknown kind \"" + to + "\" (pdf, pdf/a, tiff, png, dcx)");
  *item = Item(input, input, to, outDir);
  item->pageList = pages;
  // An input that failed keeps its error, even when the line names an output.
  if (!output.empty() && item->status.empty()) {
    const std::string want = ExtensionOf(to);
    // Case is ignored, but the ending must be the table's: for tiff, "a.TIF" passes and "a.tiff"
    // does not.
    if (Lower(fs::path(output).extension().string()) != want) {
      item->status = "error";
      item->error = input + ": its output \"" + output + "\" must end in " + want + " for --to " + to;
      // Ok, because the fault belongs to this record; a failure here would end the whole manifest.
      return Status::Ok();
    }
    // The empty kind keeps the output's extension as it was written.
    Status s = MirroredOutput(output, outDir, "", &item->output);
    if (!s.ok()) {
      item->status = "error";
      item->error = input + ": its output: " + s.text();
    }
  }
  return Status::Ok();
}

}  // namespace

bool IsBatchKind(const std::string& kind) { return ExtensionOf(kind) != nullptr; }

Status MirroredOutput(const std::string& relative, const std::string& outDir, const std::string& kind,
                      std::string* output) {
  // "/scans/a/../b.tif" becomes "scans/b.tif", and for pdf in "out" the result is
  // "out/scans/b.pdf". Dropping the root matters: joining an absolute path would replace outDir.
  fs::path rel = fs::path(relative).lexically_normal().relative_path();
  for (const fs::path& part : rel) {
    if (part == "..") return Status::Message("its path climbs out of its tree with \"..\", and its output would too");
  }
  if (rel.empty() || !rel.has_filename()) return Status::Message("names no file");
  // ExtensionOf gives null for an unknown kind, so `kind` must be empty or in the table.
  if (!kind.empty()) rel.replace_extension(ExtensionOf(kind));
  *output = (fs::path(outDir) / rel).string();
  return Status::Ok();
}

Status ReadManifest(const std::string& path, const std::string& kind, const std::string& outDir,
                    std::vector<BatchRecord>* items) {
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) return Status::Message("cannot be read");
  }
  std::istream& in = path == "-" ? std::cin : file;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Files with CRLF line ends would otherwise leave the '\r' in the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped but counted, so the line number in an error matches the file.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Only a brace in the first column starts an object; any other line is a path, taken with its
    // spaces.
    if (line[0] != '{') {
      items->push_back(Item(line, line, kind, outDir));
      continue;
    }
    BatchRecord item;
    Status s = ManifestObject(line, kind, outDir, &item);
    if (!s.ok()) return s.Within("line " + std::to_string(number));
    items->push_back(item);
  }
  // The loop ends alike at the end of the input and at a read error; only bad() tells them apart.
  if (in.bad()) return Status::Message("cannot be read to its end");
  return Status::Ok();
}

Status WalkInputs(const std::string& root, const std::string& kind, const std::string& outDir, const std::string& skip,
                  std::vector<BatchRecord>* items) {
  std::error_code e;
  // The root named is followed, links below it are not.
  const fs::file_status st = fs::status(root, e);
  if (e || !fs::exists(st)) return Status::Message("cannot be read: " + e.message());
  // A file named directly is taken whatever its extension; IsInputName filters only what the walk
  // finds.
  if (!fs::is_directory(st)) {
    items->push_back(Item(root, root, kind, outDir));
    return Status::Ok();
  }
  std::error_code same;
  // Resolved on both sides of the comparison, so another spelling of the same directory still
  // matches; it need not exist yet.
  const fs::path skipped = skip.empty() ? fs::path() : fs::weakly_canonical(skip, same);
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, e), end;
  if (e) return Status::Message("cannot be read: " + e.message());
  for (; it != end; it.increment(e)) {
    if (e) return Status::Message("cannot be read to its end: " + e.message());
    // Asked first, because is_directory and is_regular_file follow links.
    if (it->is_symlink(e)) {
      if (it->is_directory(e)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(e)) {
      std::error_code c;
      if (!skipped.empty() && fs::weakly_canonical(it->path(), c) == skipped) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(e) && IsInputName(it->path())) found.push_back(it->path());
  }
  // The order of a directory walk is unspecified; sorting gives the same list each time.
  std::sort(found.begin(), found.end());
  // Relative to root: "in/a/x.pcx" found below "in" becomes "a/x.pcx", and for pdf goes to
  // "a/x.pdf" in outDir.
  for (const fs::path& p : found) items->push_back(Item(p.string(), p.lexically_relative(root).string(), kind, outDir));
  return Status::Ok();
}
