// qorpcx: a command-line host for the PCX/DCX driver.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/app/driver_module.h"

namespace {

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

const TagName kTagNames[] = {
    {TAG_FILE_NAME, "TAG_FILE_NAME"},         {TAG_FILE_FORMAT, "TAG_FILE_FORMAT"},
    {TAG_SIGNATURE, "TAG_SIGNATURE"},         {TAG_BASE_LOCATION, "TAG_BASE_LOCATION"},
    {TAG_OPEN_MODE, "TAG_OPEN_MODE"},         {TAG_MAX_PAGES, "TAG_MAX_PAGES"},
    {TAG_PAGE_OFFSETS, "TAG_PAGE_OFFSETS"},   {TAG_REFUSE_OPEN, "TAG_REFUSE_OPEN"},
};

const char* NameOfTag(int32_t id) {
  for (const TagName& t : kTagNames) {
    if (t.id == id) return t.name;
  }
  return "";
}

int Table(const DriverModule& driver) {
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
  TagList tags = driver.table().DocTags(doc);
  std::printf("fresh instance: %d tags, page count %d, last error %d\n", TagListCount(tags),
              driver.table().DocPageCount(doc), driver.table().Error(doc));
  for (int32_t i = 0; i < TagListCount(tags); ++i) {
    Tag tag = TagListAt(tags, i);
    int32_t id = 0;
    for (const TagName& t : kTagNames) {
      if (TagListFind(tags, t.id) == tag) id = t.id;
    }
    int32_t count = 0;
    TagGetCount(tag, &count);
    TagValue value = 0;
    TagGetValue(tag, &value);
    std::printf("  %-5d %-18s count %d  value 0x%llx\n", id, NameOfTag(id), count,
                static_cast<unsigned long long>(value));
  }
  driver.table().Free(doc);
  return 0;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: qorpcx COMMAND [ARGS]\n"
               "commands:\n"
               "  table    load the driver, fill its entry table and show a fresh instance's tags\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  DriverModule driver;
  if (!driver.ok()) {
    std::fprintf(stderr, "qorpcx: %s\n", driver.error().c_str());
    return 1;
  }
  std::string command = argv[1];
  if (command == "table") return Table(driver);
  std::fprintf(stderr, "qorpcx: unknown command '%s'\n", argv[1]);
  Usage(stderr);
  return 2;
}
