// qorpcx export: pages decoded to PNG or Netpbm, streamed row by row.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/app/cli.h"
#include "host/app/input_document.h"
#include "host/app/page_inputs.h"
#include "host/app/page_list.h"
#include "host/app/page_reader.h"
#include "host/app/png_io.h"
#include "host/app/pnm.h"
#include "host/app/temp_path.h"

const char kExportUsage[] =
    "usage: qorpcx export FILE -o OUT [--pages LIST] [--base URL] [--refresh]\n"
    "Decodes pages of FILE (a PCX or DCX) into images. OUT's extension picks the\n"
    "output: .png, .pgm (gray), .ppm (RGB) or .pnm (gray or RGB as the page is);\n"
    "a .pcx (one page) or .dcx (the pages) gets the pages copied as coded;\n"
    "\"-o -\" writes Netpbm to standard output. A %d in OUT stands for the page\n"
    "number; several pages need one.\n"
    "FILE is a local path, a file:// name, an http:, https: or ftp: URL, or \"-\"\n"
    "for a document on standard input (cat scan.dcx | qorpcx export - -o p%d.png).\n"
    "  -o OUT        the output file\n"
    "  --pages LIST  pages to export, like 1,3-5 or 2- (default: all)\n"
    "  --base URL    resolve a relative FILE against URL; a name that does not\n"
    "                resolve to a URL is read as a local file\n"
    "  --refresh     drop the cached copy of a URL and fetch it again\n"
    "A user name and password in a URL are shown as ***.\n"
    INET_SETTINGS_HELP;

namespace {

enum class OutKind { Png, Pgm, Ppm, Pnm };

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  if (s.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i]) return false;
  }
  return true;
}

bool OutKindOf(const std::string& out, OutKind* kind) {
  static const struct {
    const char* ext;
    OutKind kind;
  } kExtensions[] = {{".png", OutKind::Png}, {".pgm", OutKind::Pgm}, {".ppm", OutKind::Ppm}, {".pnm", OutKind::Pnm}};
  if (out == "-") {
    *kind = OutKind::Pnm;
    return true;
  }
  for (const auto& row : kExtensions) {
    if (EndsWith(out, row.ext)) {
      *kind = row.kind;
      return true;
    }
  }
  return false;
}

std::string PageFileName(const std::string& pattern, int32_t page) {
  std::string out = pattern;
  size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(page));
  return out;
}

uint8_t Luma(const uint8_t* rgb) {
  return static_cast<uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

uint32_t Dpi(const uint32_t r[2]) { return r[1] == 0 ? 0 : r[0] / r[1]; }

// Where decoded pages go, and the errno of the first write to it that
// failed.
struct Output {
  std::FILE* file;
  int error = 0;

  bool Write(const void* data, size_t size, size_t count) {
    errno = 0;
    if (std::fwrite(data, size, count, file) == count) return true;
    if (error == 0) error = errno != 0 ? errno : EIO;
    return false;
  }
};

// Decodes one open page into `out`, converting rows to `channels`. A
// failure to write sets out->error; the status is then the output's.
Status ExportPage(PageReader& reader, OutKind kind, Output* out) {
  Status s = reader.Begin();
  if (!s.ok()) return s;
  const PageInfo& info = reader.info();
  const uint32_t width = static_cast<uint32_t>(info.width);
  const uint32_t from = reader.channels();
  uint32_t to = from;
  if (kind == OutKind::Pgm) to = 1;
  if (kind == OutKind::Ppm) to = 3;
  // Rows come a batch at a time: a few MiB, whatever the page's height.
  const size_t rowBytes = reader.rowBytes();
  const uint32_t height = static_cast<uint32_t>(info.height);
  const uint32_t batch = std::min(height, static_cast<uint32_t>(std::max<size_t>(1, (4u << 20) / rowBytes)));
  std::vector<uint8_t> rows(rowBytes * batch);
  std::vector<uint8_t> converted(size_t(width) * to);
  const Status writeFailed = Status::Message("write failed");

  PngRowWriter png;
  auto pngStatus = [&](const Status& r) {
    if (png.writeError() != 0 && out->error == 0) out->error = png.writeError();
    return r;
  };
  if (kind == OutKind::Png) {
    s = pngStatus(png.Begin(out->file, width, height, to, Dpi(info.xResolution), Dpi(info.yResolution)));
    if (!s.ok()) return s;
  } else {
    const std::string header = PnmHeader(width, height, to);
    if (!out->Write(header.data(), 1, header.size())) return writeFailed;
  }
  for (uint32_t y0 = 0; y0 < height; y0 += batch) {
    const uint32_t n = std::min(batch, height - y0);
    s = reader.ReadRows(rows.data(), rowBytes, n);
    if (!s.ok()) return s;
    if (kind != OutKind::Png && to == from) {
      if (!out->Write(rows.data(), rowBytes, n)) return writeFailed;
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* row = rows.data() + rowBytes * i;
      const uint8_t* data = row;
      if (to != from) {
        for (uint32_t x = 0; x < width; ++x) {
          if (to == 1) {
            converted[x] = Luma(&row[3 * x]);
          } else {
            converted[3 * x] = converted[3 * x + 1] = converted[3 * x + 2] = row[x];
          }
        }
        data = converted.data();
      }
      if (kind == OutKind::Png) {
        s = pngStatus(png.WriteRow(data));
        if (!s.ok()) return s;
      } else if (!out->Write(data, 1, converted.size())) {
        return writeFailed;
      }
    }
  }
  return Status::Ok();
}

// Closes an output file; the errno of a failure, else 0.
int CloseOutput(std::FILE* f) {
  errno = 0;
  if (std::fclose(f) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace

int RunExport(const DriverModule& driver, const Args& args) {
  std::string file, out, list, base, error;
  bool haveFile = false, haveOut = false, haveList = false, refresh = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (TakeBaseOption(args, &i, &base, &error)) {
    } else if (args[i] == "--refresh") {
      refresh = true;
    } else if (TakeOption(args, &i, "--pages", &value, &error)) {
      list = value;
      haveList = true;
    } else if (TakeOption(args, &i, "-o", &value, &error)) {
      out = value;
      haveOut = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      error = "unknown option " + args[i];
    } else if (!haveFile) {
      file = args[i];
      haveFile = true;
    } else {
      error = "one FILE at a time";
    }
    if (!error.empty()) return UsageError("export", error);
  }
  if (!haveFile) return UsageError("export", "no FILE given");
  if (!haveOut || out.empty()) return UsageError("export", "no output given (-o OUT)");
  OutKind kind = OutKind::Pnm;
  // A .pcx or .dcx gets the pages copied as they are coded.
  const bool document = DocumentFormatOf(out) != 0;
  if (!document && !OutKindOf(out, &kind)) {
    return UsageError("export", "OUT must end in .png, .pgm, .ppm, .pnm, .pcx or .dcx, or be -");
  }

  InputDocument input(driver, file, base, refresh);
  Status s = input.Open();
  if (!s.ok()) return Fail(input.shown(), s);
  const HostDoc& doc = input.doc();
  const std::string& shown = input.shown();
  std::vector<int32_t> pages;
  if (haveList) {
    s = ParsePageList(list, doc.PageCount(), &pages);
    if (!s.ok()) return Fail(shown, s);
  } else {
    for (int32_t n = 1; n <= doc.PageCount(); ++n) pages.push_back(n);
  }
  if (pages.empty()) return Fail(shown, Status::Message("the document has no pages"));
  if (document) {
    PageInputs inputs(driver);
    inputs.AddPages(doc, shown, pages);
    return WriteNewDocument(driver, inputs, PageOptions(), out, "export");
  }
  if (pages.size() > 1 && out.find("%d") == std::string::npos) {
    return UsageError("export", "several pages need a %d in OUT for the page number");
  }

  PageReader reader(doc);
  if (out == "-") {
    Output output{stdout};
    s = reader.Open(pages[0]);
    if (s.ok()) s = ExportPage(reader, kind, &output);
    if (output.error != 0) return Fail(kStandardOutput, WriteFailure(output.error));
    if (!s.ok()) return Fail(shown, s.Within("page " + std::to_string(pages[0])));
    s = FinishStandardOutput();
    return s.ok() ? kExitOk : Fail(kStandardOutput, s);
  }

  // Every output appears only once all pages have been decoded.
  std::vector<std::unique_ptr<TempFile>> outputs;
  Progress progress("exporting", pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    progress.Step(i + 1);
    const std::string target = PageFileName(out, pages[i]);
    RemoveStaleTemps(target);
    outputs.emplace_back(new TempFile(target));
    s = outputs.back()->Create();
    if (!s.ok()) return Fail(target, s);
    std::FILE* f = std::fopen(outputs.back()->path().c_str(), "wb");
    if (f == nullptr) {
      const int why = errno;
      return Fail(target, Status::Message("cannot be created").Because(why != 0 ? std::strerror(why) : ""));
    }
    Output output{f};
    s = reader.Open(pages[i]);
    if (s.ok()) s = ExportPage(reader, kind, &output);
    reader.Close();
    const int closeError = CloseOutput(f);
    if (output.error == 0 && s.ok()) output.error = closeError;
    // The output is named for its own failures: "page-1.png: disk full".
    if (output.error != 0) return Fail(target, WriteFailure(output.error));
    if (!s.ok()) return Fail(shown, s.Within("page " + std::to_string(pages[i])));
  }
  for (auto& o : outputs) {
    s = o->Commit();
    if (!s.ok()) return Fail(o->target(), s);
  }
  return kExitOk;
}
