// Feeds arbitrary bytes to the driver as a document held in memory by an
// I/O table of the harness's own, opens every page, pulls its coded data in
// odd-sized pieces and decodes it with the host codec. Built as a libFuzzer
// target with QOR_BUILD_FUZZ, and always as a replay program that runs the
// same steps over files named on its command line.
#include <cstdint>
#include <vector>

#include "driver/pcx_driver.h"
#include "fuzz/fuzz_support.h"
#include "host/qortiffn/pcx_codec.h"

namespace {

using qorfuzz::T;
using qorfuzz::GetLong;

void DecodePage(const DriverModule::Table& t, PcxPage* page) {
  TagList tags = t.PageTags(page);
  int32_t bytesPerLine = GetLong(tags, TAG_BYTES_PER_LINE);
  int32_t samples = GetLong(tags, TIFF_SAMPLES_PER_PIXEL);
  int32_t planes = GetLong(tags, TIFF_PLANAR_CONFIGURATION) == PLANAR_PCX_LINES ? samples : 1;
  int32_t lines = GetLong(tags, TIFF_IMAGE_LENGTH);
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

// The driver is loaded before the first input, so that libFuzzer counts its
// coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::Driver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qorfuzz::Driver().ok() || size > (1u << 24)) return 0;
  const DriverModule::Table& t = T();
  qorfuzz::MemoryFiles& files = qorfuzz::MemoryFiles::Get();
  files.Reset();
  files.Put("fuzz", qorfuzz::Bytes(data, data + size));
  PcxDoc* doc = nullptr;
  if (t.New(&doc) != 0) return 0;
  t.SetIOFns(doc, files.table());
  TagList tags = t.DocTags(doc);
  Tag name = TagListFind(tags, TAG_FILE_NAME);
  TagSetValues(name, 0, TAG_TYPE_ASCII, 4, "fuzz");
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), 0);
  if (t.DocOpen(doc) == 0) {
    int32_t pages = t.DocPageCount(doc);
    for (int32_t number = 1; number <= pages && number <= 64; ++number) {
      PcxPage* page = nullptr;
      if (t.PageOpen(doc, &page, number, PAGE_OPEN_READ) != 0) continue;
      DecodePage(t, page);
      t.PageClose(page);
    }
  }
  t.Free(doc);
  return 0;
}
