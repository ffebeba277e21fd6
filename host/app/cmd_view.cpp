// qorpcx view: the documents in a web page on this machine, to look at and
// organise (host/app/view).
#include <string>
#include <vector>

#include "host/app/cli.h"
#include "host/app/view/view_server.h"
#include "host/core/doc_name.h"

const char kViewUsage[] =
    "usage: qorpcx view [--port N] [--no-open] DOC...\n"
    "Shows PCX and DCX documents in a web page served on this machine only\n"
    "(127.0.0.1): thumbnails of every page, a page large at its paper's shape\n"
    "(a standard-mode fax is not squashed), zoom, and each page's facts as\n"
    "qorpcx info gives them. The pages of a DCX can be deleted, moved, turned by\n"
    "a quarter, and extracted to a new DCX or PDF beside it; the last change can\n"
    "be undone. Every change is an edit by copy that replaces DOC whole.\n"
    "The address printed carries a random token that every request must show;\n"
    "it runs until interrupted (Ctrl-C).\n"
    "  --port N    listen on port N (default: a free one)\n"
    "  --no-open   do not open the address in the browser (it is opened with\n"
    "              xdg-open when a display is set)\n";

int RunView(const DriverModule& driver, const Args& args) {
  ViewSettings settings;
  Args files;
  std::string error;
  for (size_t i = 0; i < args.size() && error.empty(); ++i) {
    std::string value;
    if (TakeOperands(args, &i, &files)) {
    } else if (args[i] == "--no-open") {
      settings.open = false;
    } else if (TakeOption(args, &i, "--port", &value, &error)) {
      if (error.empty() && (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                            std::stoi(value) < 1 || std::stoi(value) > 65535)) {
        error = "bad port \"" + value + "\" (1 to 65535)";
      }
      if (error.empty()) settings.port = std::stoi(value);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      error = "unknown option " + args[i];
    } else {
      files.push_back(args[i]);
    }
  }
  if (!error.empty()) return UsageError("view", error);
  if (files.empty()) return UsageError("view", "no DOC given");
  for (const std::string& f : files) {
    DocName name;
    Status s = ParseDocName(f, &name, NameUse::Write);
    if (!s.ok()) return Fail(f, s);
  }
  return RunViewServer(driver, files, settings);
}
