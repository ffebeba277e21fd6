/* A host written in C99 that knows the driver through qorpcx/qorpcx.h
 * alone: it takes the entry table from QorIFSetupEx, writes a two-page DCX,
 * reads a page's tags and coded data back, deletes a page and has the file
 * compacted with PAGE_OPEN_COMPACT, writes a PCX through an I/O table of
 * its own, finds both files laid out as qorpcx/format.h says, is refused a file another instance holds, and reads the words
 * of a failure. It prints what differs and exits non-zero when anything
 * does.
 *
 * The same host is also built with another default calling convention
 * (GCC's -mrtd on 32-bit x86): the headers' QORPCX_CALL alone makes its
 * calls into the driver, and the driver's calls into its I/O functions,
 * match. The document's name is the first argument, so that the two can
 * run side by side. */
#include <stdio.h>
#include <string.h>

#include "qorpcx/qorpcx.h"

static int failures = 0;

static void Check(int ok, const char* what, long got, long want) {
  if (ok) return;
  ++failures;
  printf("FAILED: %s: got %ld, want %ld\n", what, got, want);
}

static void CheckEq(const char* what, long got, long want) { Check(got == want, what, got, want); }

static QorPcxTable t;

static const char* kFile = "c_host_test.dcx";

static void SetLong(TagList tags, int32_t id, TagValue value) { TagSetValue(TagListFind(tags, id), value); }

static long GetLong(TagList tags, int32_t id) {
  TagValue value = -12345;
  if (TagGetValue(TagListFind(tags, id), &value) != 0) return -12345;
  return (long)value;
}

/* `count` bytes of kFile from `at`; 0 when the file has fewer. */
static int ReadBytes(long at, uint8_t* out, size_t count) {
  size_t got = 0;
  FILE* f = fopen(kFile, "rb");
  if (f == NULL) return 0;
  if (fseek(f, at, SEEK_SET) == 0) got = fread(out, 1, count, f);
  fclose(f);
  return got == count;
}

static long Word(const uint8_t* b) {
  return (long)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

static long FileSize(void) {
  long size = -1;
  FILE* f = fopen(kFile, "rb");
  if (f == NULL) return -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  fclose(f);
  return size;
}

/* An instance whose document is kFile in `format`, opened with `mode`
 * through `io` (null: the defaults); null when the open fails, with the
 * code in *code. */
static PcxDoc* OpenThrough(const IOFns* io, int32_t format, uint32_t mode, int32_t* code) {
  PcxDoc* doc = NULL;
  TagList tags;
  Tag name;
  *code = t.New(&doc);
  if (*code != 0) return NULL;
  tags = t.DocTags(doc);
  name = TagListFind(tags, TAG_FILE_NAME);
  TagSetCount(name, 0);
  TagSetValues(name, 0, TAG_TYPE_ASCII, (int32_t)strlen(kFile), kFile);
  SetLong(tags, TAG_FILE_FORMAT, format);
  SetLong(tags, TAG_OPEN_MODE, (TagValue)mode);
  if (io != NULL) t.SetIOFns(doc, io);
  *code = t.DocOpen(doc);
  if (*code != 0) {
    t.Free(doc);
    return NULL;
  }
  return doc;
}

static PcxDoc* Open(int32_t format, uint32_t mode, int32_t* code) { return OpenThrough(NULL, format, mode, code); }

/* The host's own I/O table: the defaults, but Open and Write are the
 * host's, and Write answers success with the count written, as the table
 * allows. */
static IOFns defaults;
static int32_t hostOpens = 0;
static int32_t hostWrites = 0;

static int32_t QORPCX_CALL HostOpen(const void* name, int32_t format, int32_t signature, const void* base,
                                    uint32_t mode) {
  ++hostOpens;
  return defaults.Open(name, format, signature, base, mode);
}

static int32_t QORPCX_CALL HostWrite(int32_t handle, const void* buffer, int32_t count) {
  int32_t r = defaults.Write(handle, buffer, count);
  ++hostWrites;
  return r < 0 ? r : count;
}

/* Page 1: 8 x 2, 1 bit; page 2: 16 x 3, 8-bit gray. Every byte below 0xC0
 * stands for itself in the run-length code. */
static uint8_t gray[3 * 16];
static const uint8_t kBinary[2] = {0x55, 0x2A};

static int32_t WritePage(PcxDoc* doc, int32_t number, int32_t width, int32_t length, int32_t bits,
                         const uint8_t* coded, int32_t count) {
  PcxPage* page = NULL;
  TagList tags;
  int32_t r = t.PageOpen(doc, &page, number, PAGE_OPEN_NEW);
  if (r != 0) return r;
  tags = t.PageTags(page);
  SetLong(tags, TIFF_IMAGE_WIDTH, width);
  SetLong(tags, TIFF_IMAGE_LENGTH, length);
  SetLong(tags, TIFF_BITS_PER_SAMPLE, bits);
  SetLong(tags, TIFF_SAMPLES_PER_PIXEL, 1);
  SetLong(tags, TIFF_PHOTOMETRIC, 1);
  if (t.PageWrite(page, coded, count) != count) {
    r = t.Error(doc);
    t.PageClose(page);
    return r;
  }
  return t.PageClose(page);
}

/* Checks page `number`: its tags, and coded data equal to `coded`. */
static void CheckPage(PcxDoc* doc, int32_t number, long width, long length, long bits, const uint8_t* coded,
                      int32_t count) {
  PcxPage* page = NULL;
  TagList tags;
  uint8_t data[256];
  uint8_t piece[7];
  int32_t total = 0;
  int32_t n;
  CheckEq("page open", t.PageOpen(doc, &page, number, PAGE_OPEN_READ | PAGE_KEEP_RESOLUTION), 0);
  if (page == NULL) return;
  tags = t.PageTags(page);
  CheckEq("ImageWidth", GetLong(tags, TIFF_IMAGE_WIDTH), width);
  CheckEq("ImageLength", GetLong(tags, TIFF_IMAGE_LENGTH), length);
  CheckEq("BitsPerSample", GetLong(tags, TIFF_BITS_PER_SAMPLE), bits);
  CheckEq("SamplesPerPixel", GetLong(tags, TIFF_SAMPLES_PER_PIXEL), 1);
  CheckEq("Compression", GetLong(tags, TIFF_COMPRESSION), COMPRESSION_PCX_RLE);
  CheckEq("bytes per line", GetLong(tags, TAG_BYTES_PER_LINE), bits == 1 ? 2 : width);
  /* In pieces smaller than a line, to its end. */
  while ((n = t.PageRead(page, piece, (int32_t)sizeof(piece))) > 0) {
    if (total + n <= (int32_t)sizeof(data)) memcpy(data + total, piece, (size_t)n);
    total += n;
  }
  CheckEq("the data ends", n, QOR_E_FAILED);
  CheckEq("the read past the end", t.Error(doc), QOR_E_PAST_END);
  CheckEq("coded bytes", total, count);
  Check(total == count && memcmp(data, coded, (size_t)count) == 0, "the coded data as written", total, count);
  CheckEq("page close", t.PageClose(page), 0);
}

int main(int argc, char** argv) {
  DriverTable table;
  int32_t version = 0;
  int32_t code = 0;
  long written;
  PcxDoc* doc;
  int i;

  if (argc > 1) kFile = argv[1];
  for (i = 0; i < (int)sizeof(gray); ++i) gray[i] = (uint8_t)(0x10 + i);
  memset(table, 0, sizeof(table));
  CheckEq("QorIFSetupEx", QorIFSetupEx(&version, table, DRIVER_HOST_VERSION_ALL), 0);
  CheckEq("table version", version, DRIVER_TABLE_VERSION);
  memcpy(&t, table, sizeof(t));
  Check(t.New != NULL && t.SetIOFnsW != NULL, "every slot filled", 0, 1);
  if (failures != 0) return 1;
  remove(kFile);

  /* A missing file without DOC_CREATE: the local backend's code, in words. */
  CheckEq("open of a missing file", Open(FORMAT_DCX, IO_READ, &code) == NULL, 1);
  CheckEq("its code", code, QOR_E_OPEN);
  Check(strcmp(QorPcxErrorWords(code), "the file could not be opened") == 0, QorPcxErrorWords(code), 0, 0);

  doc = Open(FORMAT_DCX, DOC_CREATE | IO_READWRITE, &code);
  CheckEq("create", code, 0);
  if (doc == NULL) return 1;
  CheckEq("page 1 written", WritePage(doc, 1, 8, 2, 1, kBinary, 2), 0);
  CheckEq("page 2 written", WritePage(doc, 2, 16, 3, 8, gray, 48), 0);
  t.DocClose(doc);
  t.Free(doc);
  written = FileSize();
  /* The file as qorpcx/format.h describes it: the magic, the default
   * directory block, page 1's header right behind it. */
  {
    uint8_t head[DCX_DIRECTORY_BYTES + 3];
    Check(ReadBytes(0, head, sizeof(head)), "the DCX's directory and first header", written, (long)sizeof(head));
    CheckEq("DCX magic", Word(head), (long)DCX_MAGIC);
    CheckEq("page 1 behind the directory block", Word(head + DCX_ENTRY_BYTES), DCX_DIRECTORY_BYTES);
    Check(Word(head + 2 * DCX_ENTRY_BYTES) > DCX_DIRECTORY_BYTES, "page 2 behind page 1", Word(head + 8), 0);
    CheckEq("the zero word", Word(head + 3 * DCX_ENTRY_BYTES), 0);
    CheckEq("manufacturer", head[DCX_DIRECTORY_BYTES], PCX_MANUFACTURER);
    CheckEq("version", head[DCX_DIRECTORY_BYTES + 1], PCX_VERSION_3_0);
    CheckEq("encoding", head[DCX_DIRECTORY_BYTES + 2], PCX_ENCODING_RLE);
  }

  doc = Open(FORMAT_DCX, IO_READ, &code);
  CheckEq("reopen", code, 0);
  if (doc == NULL) return 1;
  CheckEq("format found", GetLong(t.DocTags(doc), TAG_FILE_FORMAT), FORMAT_DCX);
  CheckEq("page count", t.DocPageCount(doc), 2);
  CheckPage(doc, 2, 16, 3, 8, gray, 48);
  CheckPage(doc, 1, 8, 2, 1, kBinary, 2);
  t.Free(doc);

  /* Deleting alone leaves the file as it was. */
  doc = Open(FORMAT_DCX, IO_READWRITE, &code);
  if (doc == NULL) return 1;
  CheckEq("delete", t.DocPageDelete(doc, 1, 1), 0);
  t.Free(doc);
  CheckEq("size after a delete alone", FileSize(), written);
  doc = Open(FORMAT_DCX, IO_READ, &code);
  if (doc == NULL) return 1;
  CheckEq("pages after a delete alone", t.DocPageCount(doc), 2);
  t.Free(doc);

  /* Deleting, then a page opened for compaction and closed untouched. */
  doc = Open(FORMAT_DCX, IO_READWRITE, &code);
  if (doc == NULL) return 1;
  CheckEq("delete", t.DocPageDelete(doc, 1, 1), 0);
  {
    PcxPage* page = NULL;
    CheckEq("open for compaction", t.PageOpen(doc, &page, 1, PAGE_OPEN_COMPACT), 0);
    if (page != NULL) CheckEq("close untouched", t.PageClose(page), 0);
  }
  t.Free(doc);
  Check(FileSize() < written, "the file shrank", FileSize(), written);
  doc = Open(FORMAT_DCX, IO_READ, &code);
  if (doc == NULL) return 1;
  CheckEq("pages after the compaction", t.DocPageCount(doc), 1);
  CheckPage(doc, 1, 16, 3, 8, gray, 48);
  t.Free(doc);

  /* Another instance holds the file: an open that may create is told the
   * file is in use, and the file stays as it was. */
  written = FileSize();
  doc = Open(FORMAT_DCX, IO_READ, &code);
  if (doc == NULL) return 1;
  {
    PcxDoc* second = Open(FORMAT_DCX, DOC_CREATE | IO_READWRITE | IO_SHARE_EXCLUSIVE, &code);
    CheckEq("exclusive open of a held file", second == NULL, 1);
    CheckEq("its code", code, QOR_E_LOCK);
  }
  CheckEq("the holder's pages", t.DocPageCount(doc), 1);
  CheckPage(doc, 1, 16, 3, 8, gray, 48);
  CheckEq("the holder's close", t.DocClose(doc), 0);
  t.Free(doc);
  CheckEq("size after the refused open", FileSize(), written);
  remove(kFile);

  /* An 8-bit PCX, palette trailer and all, through the host's own table. */
  doc = Open(FORMAT_PCX, IO_READ, &code);
  CheckEq("no PCX yet", code, QOR_E_OPEN);
  if (t.New(&doc) != 0) return 1;
  t.GetIOFnsW(doc, &defaults);
  t.Free(doc);
  {
    IOFns mine = defaults;
    mine.Open = HostOpen;
    mine.Write = HostWrite;
    doc = OpenThrough(&mine, FORMAT_PCX, DOC_CREATE | IO_READWRITE, &code);
    CheckEq("create through the host's table", code, 0);
    if (doc == NULL) return 1;
    CheckEq("PCX page written", WritePage(doc, 1, 16, 3, 8, gray, 48), 0);
    CheckEq("close", t.DocClose(doc), 0);
    CheckEq("no failure stored", t.Error(doc), 0);
    t.Free(doc);
    CheckEq("the host's Open called", hostOpens, 1);
    Check(hostWrites >= 3, "the host's Write called", hostWrites, 3);
    written = FileSize();
    CheckEq("header, data and trailer", written, PCX_HEADER_BYTES + 48 + PCX_TRAILER_BYTES);
    {
      uint8_t mark = 0;
      Check(ReadBytes(written - PCX_TRAILER_BYTES, &mark, 1), "the trailer's mark", written, PCX_TRAILER_BYTES);
      CheckEq("the trailer's mark", mark, PCX_TRAILER_MARK);
    }
    doc = OpenThrough(&mine, FORMAT_PCX, IO_READ, &code);
    CheckEq("reopen through the host's table", code, 0);
    if (doc == NULL) return 1;
    CheckPage(doc, 1, 16, 3, 8, gray, 48);
    t.Free(doc);
  }

  remove(kFile);
  if (failures == 0) printf("c_host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
