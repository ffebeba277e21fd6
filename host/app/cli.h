// What the subcommands of qorpcx share: arguments, messages, progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/driver_module.h"
#include "host/core/hooks.h"
#include "host/core/page_plan.h"
#include "host/core/raster.h"
#include "host/core/status.h"
#include "host/core/system.h"
#include "host/core/temp_path.h"

typedef std::vector<std::string> Args;

struct Command {
  const char* name;
  int (*run)(const DriverModule& driver, const Args& args);
  const char* summary;
  const char* usage;  // the full --help text
};

int RunInfo(const DriverModule& driver, const Args& args);
int RunExport(const DriverModule& driver, const Args& args);
// As RunExport, with a PDF's source (its name and time of change) taken
// from the local file `source` rather than from FILE: a batch exports an
// image's pages from a temporary DCX and names the image.
int RunExportNamingSource(const DriverModule& driver, const Args& args, const std::string& source);
int RunImport(const DriverModule& driver, const Args& args);
int RunAdd(const DriverModule& driver, const Args& args);
int RunReplace(const DriverModule& driver, const Args& args);
int RunDelete(const DriverModule& driver, const Args& args);
int RunVerify(const DriverModule& driver, const Args& args);
int RunBatch(const DriverModule& driver, const Args& args);
int RunView(const DriverModule& driver, const Args& args);

class PageInputs;
// Writes the pages of `inputs` as a new document `out` (.pcx or .dcx, one
// page for a PCX) through the document builder: the file appears only
// when every page was written and it reads back. `check`, when given,
// looks at the document written before it takes the name. Returns the exit
// status; `command` names the command in a usage error.
int WriteNewDocument(const DriverModule& driver, const PageInputs& inputs, const PageOptions& options,
                     const std::string& out, const char* command, const OutputCheck& check = nullptr);

// The environment settings of URL reading, for the help texts.
#define INET_SETTINGS_HELP                                                             \
  "A URL is downloaded into a cache and read from there. A copy in the cache is\n"     \
  "checked with the server first (ETag, Last-Modified): a changed document is\n"       \
  "fetched again, an unchanged one is not transferred; a copy the server gave\n"       \
  "no validator for is read as it is. --refresh fetches anew in any case.\n"           \
  "Settings, from the environment:\n"                                                  \
  "  QORPCX_INET_CACHE      the cache directory (default\n"                            \
  "                         $XDG_CACHE_HOME/qorpcx/inet, else ~/.cache/qorpcx/inet)\n" \
  "  QORPCX_INET_CAFILE     a PEM file of certificate authorities that https\n"        \
  "                         servers may chain to, besides the system's\n"              \
  "  QORPCX_INET_TIMEOUT    seconds (1 to 3600) for connecting and for a stall:\n"     \
  "                         that long bringing less than 1 KiB (default 30 and 60)\n"  \
  "  QORPCX_INET_DEADLINE   seconds (1 to 86400) for a whole download\n"               \
  "                         (default 3600)\n"                                          \
  "  QORPCX_INET_MAX_BYTES  the largest download, in bytes or with a suffix K, M\n"    \
  "                         or G (default and most 2G)\n"                              \
  "A timeout, deadline or size that is not a number in its range fails the\n"          \
  "download.\n"

extern const char kInfoUsage[];
extern const char kExportUsage[];
extern const char kImportUsage[];
extern const char kAddUsage[];
extern const char kReplaceUsage[];
extern const char kDeleteUsage[];
extern const char kVerifyUsage[];
extern const char kBatchUsage[];
extern const char kViewUsage[];

// Exit statuses.
enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// "qorpcx: FILE: text" on standard error, credentials in FILE masked;
// returns kExitFailed.
int Fail(const std::string& file, const Status& status);
// Draws the core's notices and progress on standard error: notices as
// "qorpcx: FILE: text", waits and progress lines only on a terminal.
void InstallTerminalHooks();
// The name of standard output in messages.
extern const char kStandardOutput[];
// Flushes standard output: a failed write to it, now or before, is an
// error that names it ("qorpcx: standard output: disk full").
Status FinishStandardOutput();
// "qorpcx COMMAND: text" and a pointer to --help, credentials in the text
// masked; returns kExitUsage.
int UsageError(const char* command, const std::string& text);
// True when `args` asks for help; the usage is then printed.
bool WantsHelp(const Args& args, const char* usage);

// Takes "--" at args[*i], which ends the options: every argument after it
// goes to `operands`, even one that begins with "-", and *i moves to the
// last argument. True when it matched.
bool TakeOperands(const Args& args, size_t* i, Args* operands);

// Takes "--name VALUE" or "--name=VALUE" at args[*i]; true when it matched.
// A missing value is reported through `error`.
bool TakeOption(const Args& args, size_t* i, const char* name, std::string* value, std::string* error);

// "300" or "204x196".
bool ParseDpi(const std::string& text, uint32_t* x, uint32_t* y);

// Takes --kind and --dpi; true when args[*i] was one of them.
bool TakePageOption(const Args& args, size_t* i, PageOptions* options, std::string* error);

// `s` as a JSON string, quoted and escaped.
std::string JsonString(const std::string& s);

// Takes "--base URL" at args[*i] for the reading commands: true when it
// matched; a value that is not an http:, https: or ftp: URL is reported
// through `error`.
bool TakeBaseOption(const std::vector<std::string>& args, size_t* i, std::string* base, std::string* error);
