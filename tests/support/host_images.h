// Test images, their comparison, and pages written and read back through
// the host's page writer and reader (host/app), as the program does it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/page_plan.h"
#include "host/core/page_reader.h"
#include "host/core/page_writer.h"
#include "host/core/pnm.h"
#include "host/core/raster.h"
#include "tests/support/driver_host.h"

namespace qortest {

// What a generated image holds.
enum class Pattern {
  BlackWhite,  // 0 and 255 only
  Gray16,      // multiples of 17: exact in 4 bits
  Gray,        // all 256 levels
  Colours,     // a few dozen colours
  Photo,       // smooth colour with noise: short runs, many colours
};

// A deterministic image of `pattern`; gray patterns have one channel.
inline Image MakeImage(Pattern pattern, uint32_t width, uint32_t height, uint32_t seed = 1) {
  Image im;
  im.width = width;
  im.height = height;
  im.channels = (pattern == Pattern::Colours || pattern == Pattern::Photo) ? 3 : 1;
  im.pixels.resize(im.rowBytes() * height);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
  };
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = im.row(y);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t r = next();
      switch (pattern) {
        case Pattern::BlackWhite:
          // Runs of both colours, some longer than a coded run can hold.
          row[x] = ((x / (1 + (y + seed) % 70)) + y / 3) % 2 ? 255 : 0;
          break;
        case Pattern::Gray16:
          row[x] = static_cast<uint8_t>(17 * ((x / 3 + y + seed) % 16));
          break;
        case Pattern::Gray:
          row[x] = static_cast<uint8_t>(x * 3 + y * 7 + (r & 7));
          break;
        case Pattern::Colours: {
          const uint32_t c = (x / 4 + y / 3 + seed) % 40;
          row[3 * x] = static_cast<uint8_t>(c * 6);
          row[3 * x + 1] = static_cast<uint8_t>(255 - c * 5);
          row[3 * x + 2] = static_cast<uint8_t>((c * 37) & 0xFF);
          break;
        }
        case Pattern::Photo:
          row[3 * x] = static_cast<uint8_t>(x + (r & 15));
          row[3 * x + 1] = static_cast<uint8_t>(y * 2 + ((r >> 4) & 15));
          row[3 * x + 2] = static_cast<uint8_t>((x + y) / 2 + 0xC0 * ((r >> 2) & 1));
          break;
      }
    }
  }
  return im;
}

inline Image ToRgb(const Image& im) {
  if (im.channels == 3) return im;
  Image out = im;
  out.channels = 3;
  out.pixels.resize(im.pixels.size() * 3);
  for (size_t i = 0; i < im.pixels.size(); ++i) {
    out.pixels[3 * i] = out.pixels[3 * i + 1] = out.pixels[3 * i + 2] = im.pixels[i];
  }
  return out;
}

inline Image Inverted(const Image& im) {
  Image out = im;
  for (uint8_t& v : out.pixels) v = static_cast<uint8_t>(255 - v);
  return out;
}

// Same size and the same RGB value at every pixel; else says where not.
inline ::testing::AssertionResult SamePixels(const Image& expected, const Image& actual) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return ::testing::AssertionFailure() << "size " << actual.width << " x " << actual.height << ", expected "
                                         << expected.width << " x " << expected.height;
  }
  const Image a = ToRgb(expected), b = ToRgb(actual);
  for (uint32_t y = 0; y < a.height; ++y) {
    for (uint32_t x = 0; x < a.width; ++x) {
      const uint8_t* p = a.row(y) + 3 * x;
      const uint8_t* q = b.row(y) + 3 * x;
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(q[0]) << "," << int(q[1])
                                             << "," << int(q[2]) << ", expected " << int(p[0]) << "," << int(p[1])
                                             << "," << int(p[2]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

inline DocName NameOf(const std::filesystem::path& path) {
  DocName name;
  ParseDocName(Narrow(path), &name);
  return name;
}

// Decodes page `page` of `file` through the driver and the codec.
inline Status DecodePage(const std::filesystem::path& file, int32_t page, Image* out, PageInfo* info = nullptr) {
  HostDoc doc(T());
  Status s = doc.OpenRead(NameOf(file));
  if (!s.ok()) return s;
  PageReader reader(doc);
  s = reader.Open(page);
  if (s.ok()) s = reader.Begin();
  if (!s.ok()) return s;
  Image im;
  im.width = static_cast<uint32_t>(reader.info().width);
  im.height = static_cast<uint32_t>(reader.info().height);
  im.channels = reader.channels();
  im.pixels.resize(im.rowBytes() * im.height);
  for (uint32_t y = 0; y < im.height && s.ok(); ++y) s = reader.ReadRow(im.row(y));
  if (!s.ok()) return s;
  if (info != nullptr) *info = reader.info();
  *out = std::move(im);
  return Status::Ok();
}

inline int32_t PageCountOf(const std::filesystem::path& file) {
  HostDoc doc(T());
  return doc.OpenRead(NameOf(file)).ok() ? doc.PageCount() : -1;
}

// Writes `images` as the pages of a new document (PCX for one image when
// `format` says so), each as `kind` chooses.
inline Status WriteDocument(const std::filesystem::path& file, int32_t format, const std::vector<Image>& images,
                            KindChoice kind) {
  HostDoc doc(T());
  Status s = doc.Create(NameOf(file), format);
  for (size_t i = 0; s.ok() && i < images.size(); ++i) {
    PageLayout layout;
    s = PlanPage(images[i], kind, &layout);
    PageWriter writer(doc);
    if (s.ok()) s = writer.Open(static_cast<int32_t>(i + 1), PAGE_OPEN_NEW, layout);
    if (s.ok()) s = WriteImageRows(images[i], layout, &writer);
    if (s.ok()) s = writer.Finish();
  }
  return s;
}

inline void WritePnm(const std::filesystem::path& file, const Image& im) {
  std::FILE* f = std::fopen(Narrow(file).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string header = PnmHeader(im.width, im.height, im.channels);
  std::fwrite(header.data(), 1, header.size(), f);
  std::fwrite(im.pixels.data(), 1, im.pixels.size(), f);
  std::fclose(f);
}

}  // namespace qortest
