#include "host/core/fax_g4.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/core/tiff_page.h"

namespace {

// A TIFF in memory, for libtiff's client I/O: the Group 4 coder writes a
// page there and the strip is taken back out.
struct MemoryTiff {
  std::vector<uint8_t> data;
  uint64_t at = 0;

  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff* m = static_cast<MemoryTiff*>(h);
    if (m->at >= m->data.size()) return 0;
    const size_t got = std::min<uint64_t>(uint64_t(n), m->data.size() - m->at);
    std::memcpy(buf, m->data.data() + m->at, got);
    m->at += got;
    return tmsize_t(got);
  }
  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff* m = static_cast<MemoryTiff*>(h);
    if (m->at + uint64_t(n) > m->data.size()) m->data.resize(size_t(m->at + uint64_t(n)));
    std::memcpy(m->data.data() + m->at, buf, size_t(n));
    m->at += uint64_t(n);
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    MemoryTiff* m = static_cast<MemoryTiff*>(h);
    const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->data.size() : 0;
    m->at = base + off;
    return m->at;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

}  // namespace

Status EncodeG4(PageReader& reader, const SamplePlan& plan, std::vector<uint8_t>* out) {
  InstallTiffHandlers();
  MemoryTiff memory;
  TIFF* tif = TIFFClientOpen("page", "w", &memory, MemoryTiff::Read, MemoryTiff::Write, MemoryTiff::Seek,
                             MemoryTiff::Close, MemoryTiff::Size, MemoryTiff::Map, MemoryTiff::Unmap);
  if (tif == nullptr) return TiffFailure("the Group 4 coder could not start");
  SamplePlan fax = plan;
  fax.xDpi = fax.yDpi = 0;
  SetTiffPageTags(tif, fax);
  bool aboutOutput = false;
  Status s = WriteTiffRows(tif, reader, plan, &aboutOutput);
  // The strip's data is complete once the coder is flushed.
  if (s.ok() && TIFFFlushData(tif) != 1) s = TiffFailure("Group 4 coding failed");
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (s.ok() && (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
                 TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr || counts == nullptr ||
                 offsets[0] + counts[0] > memory.data.size())) {
    s = TiffFailure("Group 4 coding failed");
  }
  if (s.ok()) out->assign(memory.data.begin() + long(offsets[0]), memory.data.begin() + long(offsets[0] + counts[0]));
  TIFFClose(tif);
  return s;
}
