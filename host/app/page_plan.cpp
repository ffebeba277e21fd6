/*
 * Chooses how an image is stored as a page and feeds its rows to a page writer. PlanPage turns the
 * requested kind into a PageLayout and scans the pixels with Count when the answer depends on
 * their colours. WriteImageRows then passes the rows on as they are or converts them in batches.
 * The two are tied by the layout's palette: its order decides the index bytes written later, so
 * both must be given the same image.
 */
#include "host/app/page_plan.h"

#include <algorithm>
#include <unordered_map>

namespace {

struct ChoiceName {
  const char* name;
  KindChoice choice;
};

const ChoiceName kChoices[] = {
    {"auto", KindChoice::Auto},   {"binary", KindChoice::Binary},   {"gray4", KindChoice::Gray4},
    {"gray", KindChoice::Gray},   {"palette", KindChoice::Palette}, {"rgb", KindChoice::Rgb},
};

uint8_t Luma(const uint8_t* rgb) {
  // The weights add up to 1000 and the 500 rounds to nearest, so the result stays within a byte:
  // white gives 255500 / 1000 = 255, pure red 76745 / 1000 = 76.
  return static_cast<uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

uint32_t Key(const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }

// What the pixels hold, as far as choosing a kind needs.
struct Census {
  bool gray = true;        // red = green = blue everywhere
  bool blackWhite = true;  // only 0 and 255
  bool fitsPalette = true;
  std::vector<uint8_t> palette;  // the colours in order of appearance, when they fit
};

// One-channel samples are ticked off in a table of 256, so their palette comes out in ascending
// order and fits without a check. RGB colours are collected through a map as they first appear.
Census Count(const Image& image) {
  Census c;
  const size_t pixels = size_t(image.width) * image.height;
  const uint8_t* p = image.pixels.data();
  if (image.channels == 1) {
    bool used[256] = {};
    for (size_t i = 0; i < pixels; ++i) used[p[i]] = true;
    for (int v = 0; v < 256; ++v) {
      if (!used[v]) continue;
      c.blackWhite = c.blackWhite && (v == 0 || v == 255);
      c.palette.insert(c.palette.end(), 3, static_cast<uint8_t>(v));
    }
    return c;
  }
  std::unordered_map<uint32_t, uint8_t> seen;
  // A key uses 24 bits, so this value matches none and the first pixel is examined.
  uint32_t lastKey = 0xFFFFFFFF;
  for (size_t i = 0; i < pixels; ++i, p += 3) {
    const uint32_t key = Key(p);
    if (key == lastKey) continue;
    lastKey = key;
    const bool gray = p[0] == p[1] && p[0] == p[2];
    c.gray = c.gray && gray;
    c.blackWhite = c.blackWhite && gray && (p[0] == 0 || p[0] == 255);
    // More than 256 distinct colours must include one that is not gray, so all the answers are
    // settled by now and the rest of the image need not be read.
    if (!c.fitsPalette) {
      if (!c.gray) break;
      continue;
    }
    if (seen.count(key) != 0) continue;
    // Tested before the insert: indices run from 0 to 255 and fit a byte, and the 257th colour
    // gives the palette up.
    if (seen.size() == 256) {
      c.fitsPalette = false;
      c.palette.clear();
      continue;
    }
    seen.emplace(key, static_cast<uint8_t>(seen.size()));
    c.palette.insert(c.palette.end(), p, p + 3);
  }
  return c;
}

}  // namespace

// The match is exact, case included; *out is left alone when there is none.
bool ParseKindChoice(const std::string& text, KindChoice* out) {
  for (const ChoiceName& row : kChoices) {
    if (text == row.name) {
      *out = row.choice;
      return true;
    }
  }
  return false;
}

// *layout is assigned at the very end, so a refused plan leaves the caller's layout as it was.
Status PlanPage(const Image& image, KindChoice choice, PageLayout* layout) {
  if (image.width == 0 || image.height == 0) return Status::Message("the image is empty");
  PageLayout out;
  out.width = image.width;
  out.height = image.height;
  out.xDpi = image.xDpi;
  out.yDpi = image.yDpi;
  const bool needCensus = choice == KindChoice::Auto || choice == KindChoice::Palette;
  Census census;
  // The scan may read the whole image, so it is skipped for kinds that do not depend on the
  // colours.
  if (needCensus) census = Count(image);
  switch (choice) {
    case KindChoice::Auto:
      // The order matters: a black and white image is also gray and also fits a palette, so the
      // narrowest kind has to be tested first.
      if (census.blackWhite) {
        out.kind = PageKind::Binary;
      } else if (census.gray) {
        out.kind = PageKind::Gray8;
      } else if (census.fitsPalette) {
        out.kind = PageKind::Palette8;
      } else {
        out.kind = PageKind::Rgb24;
      }
      break;
    case KindChoice::Binary:
      out.kind = PageKind::Binary;
      break;
    case KindChoice::Gray4:
      out.kind = PageKind::Gray4;
      break;
    case KindChoice::Gray:
      out.kind = PageKind::Gray8;
      break;
    case KindChoice::Palette:
      if (!census.fitsPalette) return Status::Message("the image has more than 256 colours; use --kind rgb");
      out.kind = PageKind::Palette8;
      break;
    case KindChoice::Rgb:
      out.kind = PageKind::Rgb24;
      break;
  }
  if (out.kind == PageKind::Palette8) out.palette = census.palette;
  *layout = std::move(out);
  return Status::Ok();
}

Status WriteImageRows(const Image& image, const PageLayout& layout, PageWriter* writer) {
  const uint32_t w = image.width;
  // Rows the writer takes as they are.
  const bool direct = layout.kind == PageKind::Rgb24 ? image.channels == 3
                                                     : layout.kind != PageKind::Palette8 && image.channels == 1;
  // One-channel rows go in as 8-bit gray for binary, gray4 and gray alike; nothing here packs them
  // into fewer bits.
  if (direct) return writer->WriteRows(image.pixels.data(), image.rowBytes(), image.height);

  // The others are converted a batch of rows at a time.
  const size_t outBytes = layout.kind == PageKind::Rgb24 ? size_t(w) * 3 : w;
  // About 4 MiB of output at a time, but at least one row: a gray image 1000 wide written as RGB
  // has rows of 3000 bytes and goes in batches of 1398. The width must not be 0, which PlanPage
  // refuses.
  const uint32_t batch = static_cast<uint32_t>(std::max<size_t>(1, (4u << 20) / outBytes));
  std::vector<uint8_t> block(outBytes * std::min(batch, image.height));
  std::unordered_map<uint32_t, uint8_t> index;
  if (layout.kind == PageKind::Palette8) {
    for (size_t i = 0; i + 2 < layout.palette.size(); i += 3) {
      // Of two equal palette entries the first keeps its index, since emplace does not replace.
      index.emplace(Key(&layout.palette[i]), static_cast<uint8_t>(i / 3));
    }
  }
  // The last lookup: neighbouring pixels are mostly the same colour.
  uint32_t lastKey = 0xFFFFFFFF;
  uint8_t lastIndex = 0;
  for (uint32_t y0 = 0; y0 < image.height; y0 += batch) {
    const uint32_t n = std::min(batch, image.height - y0);
    for (uint32_t y = y0; y < y0 + n; ++y) {
      const uint8_t* src = image.row(y);
      uint8_t* row = block.data() + outBytes * (y - y0);
      if (layout.kind == PageKind::Rgb24) {
        for (uint32_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = src[x];
      } else if (layout.kind == PageKind::Palette8) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* p = src + size_t(x) * image.channels;
          // A gray sample is repeated three times so that its key equals the one of the gray
          // triple Count put in the palette.
          const uint8_t rgb[3] = {p[0], image.channels == 3 ? p[1] : p[0], image.channels == 3 ? p[2] : p[0]};
          const uint32_t key = Key(rgb);
          if (key != lastKey) {
            auto it = index.find(key);
            // Reached when the layout was planned from other pixels; batches before this one have
            // been handed to the writer already.
            if (it == index.end()) return Status::Message("a colour missing from the page's palette");
            lastKey = key;
            lastIndex = it->second;
          }
          row[x] = lastIndex;
        }
      } else {
        // Three channels are certain here: one-channel input for these kinds took the direct way
        // above.
        for (uint32_t x = 0; x < w; ++x) row[x] = Luma(src + 3 * size_t(x));
      }
    }
    Status s = writer->WriteRows(block.data(), outBytes, n);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}
