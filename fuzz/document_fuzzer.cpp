// Feeds arbitrary bytes to the driver as a document held in memory by an
// I/O table of the harness's own, opens every page, pulls its coded data in
// odd-sized pieces and decodes it with the host codec. Built as a libFuzzer
// target with QOR_BUILD_FUZZ, and always as a replay program that runs the
// same steps over files named on its command line.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/pcx_driver.h"
#include "host/app/driver_module.h"
#include "host/qortiffn/pcx_codec.h"

namespace {

// One read-only memory file behind every handle.
struct MemoryFile {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t position = 0;
};
MemoryFile gFile;

int32_t Open(const void*, int32_t, int32_t, const void*, uint32_t) {
  gFile.position = 0;
  return 1;
}
int32_t Create(const void*, int32_t, int32_t, const void*, uint32_t) { return -4508; }
int32_t Delete(const void*, int32_t) { return -4524; }
int32_t Close(int32_t) { return 0; }
int32_t Write(int32_t, const void*, int32_t) { return -4513; }
int32_t Read(int32_t, void* buffer, int32_t count) {
  if (count < 0) return -4501;
  int32_t n = gFile.size - gFile.position;
  if (n > count) n = count;
  if (n < 0) n = 0;
  std::memcpy(buffer, gFile.data + gFile.position, static_cast<size_t>(n));
  gFile.position += n;
  return n;
}
int32_t Seek(int32_t, int32_t offset, int32_t origin) {
  int64_t base = origin == 1 ? gFile.position : origin == 2 ? gFile.size : 0;
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -4517;
  gFile.position = static_cast<int32_t>(target);
  return gFile.position;
}

const IOFns kTable = {4, 0, Create, Delete, Open, Close, Write, Read, Seek, {0, 0, 0, 0, 0}};

int32_t TagLong(TagList tags, int32_t id) {
  TagValue v = 0;
  TagGetValue(TagListFind(tags, id), &v);
  return static_cast<int32_t>(v);
}

void DecodePage(const DriverModule::Table& t, PcxPage* page) {
  TagList tags = t.PageTags(page);
  int32_t bytesPerLine = TagLong(tags, TAG_BYTES_PER_LINE);
  int32_t samples = TagLong(tags, TIFF_SAMPLES_PER_PIXEL);
  int32_t planes = TagLong(tags, TIFF_PLANAR_CONFIGURATION) == PLANAR_PCX_LINES ? samples : 1;
  int32_t lines = TagLong(tags, TIFF_IMAGE_LENGTH);
  PcxDecoder decoder;
  bool decode = bytesPerLine > 0 && lines > 0 && lines < 100000 &&
                PcxDecodeInit(&decoder, static_cast<uint32_t>(bytesPerLine), static_cast<uint32_t>(planes),
                              static_cast<uint32_t>(lines)) == 0;
  std::vector<uint8_t> line(decode ? decoder.lineBytes : 0);
  uint8_t piece[777];
  int32_t sizes[] = {1, 63, 129, 777};
  for (int round = 0;; ++round) {
    int32_t n = t.PageRead(page, piece, sizes[round % 4]);
    if (n < 0) break;
    const uint8_t* p = piece;
    size_t left = static_cast<size_t>(n);
    while (decode) {
      size_t used = 0;
      int32_t r = PcxDecodeFeed(&decoder, p, left, &used, line.data());
      p += used;
      left -= used;
      if (r != PCX_LINE_READY) {
        decode = r == PCX_NEED_DATA;
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DriverModule driver;
  if (!driver.ok() || size > (1u << 24)) return 0;
  const DriverModule::Table& t = driver.table();
  gFile.data = data;
  gFile.size = static_cast<int32_t>(size);
  PcxDoc* doc = nullptr;
  if (t.New(&doc) != 0) return 0;
  t.SetIOFns(doc, &kTable);
  TagList tags = t.DocTags(doc);
  Tag name = TagListFind(tags, TAG_FILE_NAME);
  TagSetValues(name, 0, TAG_TYPE_ASCII, 4, "fuzz");
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), 0);
  if (t.DocOpen(doc) == 0) {
    int32_t pages = t.DocPageCount(doc);
    for (int32_t number = 1; number <= pages && number <= 64; ++number) {
      PcxPage* page = nullptr;
      if (t.PageOpen(doc, &page, number, 0) != 0) continue;
      DecodePage(t, page);
      t.PageClose(page);
    }
  }
  t.Free(doc);
  return 0;
}
