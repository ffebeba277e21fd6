// qorpcx verify: the pages of files written from a document decoded and
// compared with the document's, page by page.
#include <cstdio>
#include <string>
#include <vector>

#include "host/app/cli.h"
#include "host/core/formats_module.h"
#include "host/core/input_document.h"
#include "host/core/verify.h"

const char kVerifyUsage[] =
    "usage: qorpcx verify SOURCE OUTPUT... [--json] [--base URL] [--refresh]\n"
    "Decodes the pages of OUTPUT (a .pdf, .tif, .tiff, .png, .pbm, .pgm, .ppm,\n"
    ".pnm, .pcx or .dcx; several are taken one after another, as p1.png p2.png\n"
    "from an export to p%d.png) and compares them with the pages of SOURCE (a\n"
    "PCX or DCX), in order: the page count, every pixel as export renders the\n"
    "page (black and white, gray levels, palette colours, RGB, in the output's\n"
    "own form), the resolution (PNG, TIFF, PCX, DCX) and, for a PDF, the size\n"
    "each page and its image take on paper. Rows that export repeated for\n"
    "square pixels are taken as such; Netpbm holds no resolution, so that is\n"
    "not compared there (a note on standard error tells repeated rows).\n"
    "A PDF or TIFF written by another program is read the same way where each\n"
    "page is one image drawn whole.\n"
    "Prints one line a page that differs (\"page 3: missing\", \"page 2: swapped\n"
    "with page 3\", \"page 4: 17 pixels differ, first at (5, 9)\", \"page 1:\n"
    "inverted\", \"page 5: size differs (...)\", \"page 2: resolution differs\n"
    "(...)\", \"page 2: physical size differs (...)\", \"page 1: not a page of the\n"
    "source (...)\"). Exits 0 when every page matches, 1 otherwise.\n"
    "  --json        one JSON object: source, outputs, pages (page, status:\n"
    "                ok, differs, missing or extra, and a reason), ok\n"
    "  --base URL    resolve a relative SOURCE against URL\n"
    "  --refresh     drop the cached copy of a URL SOURCE and fetch it again\n";

Status CheckWritten(const DriverModule& driver, const HostDoc& doc, const std::string& shown,
                    const std::vector<int32_t>& pages, const std::vector<VerifyOutput>& outputs) {
  const FormatsTable* formats = nullptr;
  Status s = Formats(&formats);
  if (!s.ok()) return s;
  VerifyReport report;
  std::string about;
  s = formats->verifyPages(driver, doc, pages, outputs, &report, &about);
  if (!s.ok()) {
    if (about.empty()) return s;
    return Status::Message("not written: what was written cannot be read back (" + about + ": " + s.text() + ")");
  }
  if (report.ok()) return Status();
  const std::string name = outputs.size() == 1 ? outputs[0].name : shown;
  for (const VerifyLine& l : report.pages) {
    if (l.status == "ok") continue;
    Notice(name, (l.status == "extra" ? "output page " : "page ") + std::to_string(l.page) + ": " + l.reason);
  }
  return Status::Message("not written: its pages do not match the document's");
}

int RunVerify(const DriverModule& driver, const Args& args) {
  std::string source, base, error;
  bool haveSource = false, json = false, refresh = false;
  std::vector<std::string> outputs;
  Args operands;
  for (size_t i = 0; i < args.size(); ++i) {
    if (TakeOperands(args, &i, &operands)) {
    } else if (TakeBaseOption(args, &i, &base, &error)) {
    } else if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--refresh") {
      refresh = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      error = "unknown option " + args[i];
    } else if (!haveSource) {
      source = args[i];
      haveSource = true;
    } else {
      outputs.push_back(args[i]);
    }
    if (!error.empty()) return UsageError("verify", error);
  }
  for (const std::string& o : operands) {
    if (!haveSource) {
      source = o;
      haveSource = true;
    } else {
      outputs.push_back(o);
    }
  }
  if (!haveSource) return UsageError("verify", "no SOURCE given");
  if (outputs.empty()) return UsageError("verify", "no OUTPUT given");
  for (const std::string& o : outputs) {
    if (o == "-") return UsageError("verify", "an OUTPUT is a file; standard input is not read");
  }
  InputDocument input(driver, source, base, refresh);
  Status s = input.Open();
  if (!s.ok()) return Fail(input.shown(), s);
  std::vector<int32_t> pages;
  for (int32_t n = 1; n <= input.doc().PageCount(); ++n) pages.push_back(n);
  std::vector<VerifyOutput> files;
  for (const std::string& o : outputs) files.push_back({o, o});
  const FormatsTable* formats = nullptr;
  s = Formats(&formats);
  if (!s.ok()) return Fail(input.shown(), s);
  VerifyReport report;
  std::string about;
  s = formats->verifyPages(driver, input.doc(), pages, files, &report, &about);
  if (!s.ok()) return Fail(about.empty() ? input.shown() : about, s);
  if (json) {
    std::string j = "{\"source\": " + JsonString(input.maskedName()) + ", \"outputs\": [";
    for (size_t i = 0; i < outputs.size(); ++i) j += (i ? ", " : "") + JsonString(outputs[i]);
    j += "], \"pages\": [";
    for (size_t i = 0; i < report.pages.size(); ++i) {
      const VerifyLine& l = report.pages[i];
      j +=
          std::string(i ? ", " : "") + "{\"page\": " + std::to_string(l.page) + ", \"status\": " + JsonString(l.status);
      if (!l.reason.empty()) j += ", \"reason\": " + JsonString(l.reason);
      if (!l.note.empty()) j += ", \"note\": " + JsonString(l.note);
      j += "}";
    }
    j += std::string("], \"ok\": ") + (report.ok() ? "true" : "false") + "}\n";
    std::fputs(j.c_str(), stdout);
  } else {
    formats->printReport(report);
  }
  s = FinishStandardOutput();
  if (!s.ok()) return Fail(kStandardOutput, s);
  return report.ok() ? kExitOk : kExitFailed;
}
