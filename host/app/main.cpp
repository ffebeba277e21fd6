// qorpcx: a command-line host for the PCX/DCX driver.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/app/cli.h"
#include "host/core/driver_module.h"
#include "host/app/formats_command.h"

namespace {

// The names stand in the order of the entry table's slots: Table prints name i beside pointer i,
// so a name moved, added or left out here labels every later slot wrongly.
const char* const kSlotNames[] = {
    "QorPcxNew",           "QorPcxNew2",          "QorPcxFree",          "QorPcxError",
    "QorPcxDocOpen",       "QorPcxDocClose",      "QorPcxDocTags",       "QorPcxDocPageCount",
    "QorPcxDocPageCheck",  "QorPcxDocPageMove",   "QorPcxDocPageDelete", "QorPcxPageOpen",
    "QorPcxPageReset",     "QorPcxPageClose",     "QorPcxPageTags",      "QorPcxPageRead",
    "QorPcxPageWrite",     "QorPcxPageGetData",   "QorPcxGetName",       "QorPcxSetIOFns",
    "QorPcxGetIOFns",      "QorPcxGetFormatCount", "QorPcxGetFormatName", "QorPcxGetIOFnsW",
    "QorPcxGetFormatNameW", "QorPcxSetIOFnsW",
};

struct TagName {
  int32_t id;
  const char* name;
};

// Table looks up each of these ids in the instance's tag list. A tag whose id is not listed here
// is still printed, with id 0 and an empty name.
const TagName kTagNames[] = {
    {TAG_FILE_NAME, "TAG_FILE_NAME"},         {TAG_FILE_FORMAT, "TAG_FILE_FORMAT"},
    {TAG_SIGNATURE, "TAG_SIGNATURE"},         {TAG_BASE_LOCATION, "TAG_BASE_LOCATION"},
    {TAG_OPEN_MODE, "TAG_OPEN_MODE"},         {TAG_MAX_PAGES, "TAG_MAX_PAGES"},
    {TAG_PAGE_OFFSETS, "TAG_PAGE_OFFSETS"},   {TAG_REFUSE_OPEN, "TAG_REFUSE_OPEN"},
};

// An id without a name gives an empty string rather than null, so the result can go straight to a
// %s.
const char* NameOfTag(int32_t id) {
  for (const TagName& t : kTagNames) {
    if (t.id == id) return t.name;
  }
  return "";
}

int Table(const DriverModule& driver, const Args&) {
  // The table is read as a flat array of pointers. This holds only while the struct consists of
  // pointers alone, at least as many as kSlotNames has names. The slots are compared with null
  // here, not called.
  const void* const* slots = reinterpret_cast<const void* const*>(&driver.table());
  std::printf("driver table version %d, %d slots for host version %d\n", driver.version(),
              static_cast<int>(sizeof(kSlotNames) / sizeof(kSlotNames[0])), kHostVersion);
  for (size_t i = 0; i < sizeof(kSlotNames) / sizeof(kSlotNames[0]); ++i) {
    std::printf("  %2zu  %-22s %s\n", i, kSlotNames[i], slots[i] != nullptr ? "set" : "-");
  }
  PcxDoc* doc = nullptr;
  int32_t r = driver.table().New(&doc);
  if (r != 0) {
    std::fprintf(stderr, "qorpcx: cannot create a driver instance (%d)\n", r);
    return 1;
  }
  // The tags are got from the instance, so everything that reads them stays ahead of Free below.
  TagList tags = driver.table().DocTags(doc);
  std::printf("fresh instance: %d tags, page count %d, last error %d\n", TagListCount(tags),
              driver.table().DocPageCount(doc), driver.table().Error(doc));
  for (int32_t i = 0; i < TagListCount(tags); ++i) {
    Tag tag = TagListAt(tags, i);
    int32_t id = 0;
    // The id is found backwards: each known id is looked up in the list, and the one whose lookup
    // gives this very tag is taken.
    for (const TagName& t : kTagNames) {
      if (TagListFind(tags, t.id) == tag) id = t.id;
    }
    int32_t count = 0;
    TagGetCount(tag, &count);
    TagValue value = 0;
    TagGetValue(tag, &value);
    // The cast makes the argument match %llx whatever the width of TagValue.
    std::printf("  %-5d %-18s count %d  value 0x%llx\n", id, NameOfTag(id), count,
                static_cast<unsigned long long>(value));
  }
  driver.table().Free(doc);
  return 0;
}

const char kTableUsage[] =
    "usage: qorpcx table\n"
    "Loads the driver, has it fill its entry table and shows a fresh instance's tags.\n";

// Usage lists the commands in this order, and FindCommand takes the first whose name matches. Each
// row holds the name, the function to run, the summary for the list and the text for "help
// COMMAND".
const Command kCommands[] = {
    {"info", RunInfo, "show each page: size, colours, fax mode, paper size, compression", kInfoUsage},
    {"export", RunExport, "decode pages to PNG or Netpbm", kExportUsage},
    {"import", RunImport, "write images as a new PCX or DCX", kImportUsage},
    {"add", RunAdd, "add images as pages of a DCX", kAddUsage},
    {"replace", RunReplace, "replace a page with an image", kReplaceUsage},
    {"delete", RunDelete, "delete pages of a DCX", kDeleteUsage},
    {"verify", RunVerify, "compare written pages with the document's", kVerifyUsage},
    {"batch", RunBatch, "convert many documents on worker processes, with a log to resume from", kBatchUsage},
    {"view", RunView, "show documents in a web page, and organise their pages", kViewUsage},
    {"formats", RunFormats, "list the driver's formats and pixel kinds", kFormatsUsage},
    {"table", Table, "show the driver's entry table and a fresh instance's tags", kTableUsage},
};

// Goes to standard output when help was asked for, and to standard error when the command is
// missing.
void Usage(FILE* out) {
  std::fprintf(out, "usage: qorpcx COMMAND [ARGS]\n"
                    "       qorpcx --version | --help | help [COMMAND]\n"
                    "Reads and writes PCX and DCX documents through the QORPCX driver.\n"
                    "commands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
  std::fprintf(out, "  %-8s %s\n  %-8s %s\n", "help", "this text, or a command's (help COMMAND)", "version",
               "the program's version (also --version)");
  // INET_SETTINGS_HELP is joined to the literals around it and so is part of the format string: a
  // percent sign in it would have to be doubled.
  std::fprintf(out, "info and export also read documents from http:, https: and ftp: URLs (--base URL\n"
                    "for relative names; a user name and password are shown as ***) and from standard\n"
                    "input, given as \"-\".\n" INET_SETTINGS_HELP
                    "\"--\" ends the options: the arguments after it are names, even those that begin\n"
                    "with \"-\". \"qorpcx COMMAND --help\" describes a command; \"man qorpcx\" describes\n"
                    "them all.\n");
}

// The match is exact and case-sensitive, so "Info" is not found. Null means no such command.
const Command* FindCommand(const char* name) {
  for (const Command& c : kCommands) {
    if (std::strcmp(name, c.name) == 0) return &c;
  }
  return nullptr;
}

bool Is(const char* arg, const char* a, const char* b = nullptr) {
  return std::strcmp(arg, a) == 0 || (b != nullptr && std::strcmp(arg, b) == 0);
}

}  // namespace

int main(int argc, char** argv) {
  InstallTerminalHooks();
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  // The version and the help texts are answered before the driver is loaded, so they work where it
  // cannot be.
  if (Is(argv[1], "--version", "version")) {
    std::printf("qorpcx %s\n", QORPCX_VERSION);
    return kExitOk;
  }
  if (Is(argv[1], "--help", "-h") || Is(argv[1], "help")) {
    // "help COMMAND" is "COMMAND --help".
    if (argc > 2 && Is(argv[1], "help")) {
      const Command* c = FindCommand(argv[2]);
      if (c == nullptr) {
        std::fprintf(stderr, "qorpcx: unknown command '%s'; \"qorpcx --help\" lists the commands\n", argv[2]);
        return kExitUsage;
      }
      std::fputs(c->usage, stdout);
      return kExitOk;
    }
    Usage(stdout);
    return kExitOk;
  }
  const Command* command = FindCommand(argv[1]);
  if (command == nullptr) {
    std::fprintf(stderr, "qorpcx: unknown command '%s'; \"qorpcx --help\" lists the commands\n", argv[1]);
    return kExitUsage;
  }
  // What follows the command's name: "qorpcx info a.pcx" gives the one argument "a.pcx", and a
  // command alone gives an empty list.
  const Args args(argv + 2, argv + argc);
  if (WantsHelp(args, command->usage)) return kExitOk;
  // Lives until the command has returned, because a HostDoc keeps only a reference to the driver's
  // entry table.
  DriverModule driver;
  if (!driver.ok()) {
    std::fprintf(stderr, "qorpcx: %s\n", driver.error().c_str());
    return kExitFailed;
  }
  return command->run(driver, args);
}
