// From an image to a written page: which kind holds it, and its rows in the
// form the writer takes.
#pragma once

#include <string>

#include "host/core/page_writer.h"
#include "host/core/raster.h"

enum class KindChoice { Auto, Binary, Gray4, Gray, Palette, Rgb };

// How the pages of import, add and replace are written.
struct PageOptions {
  KindChoice kind = KindChoice::Auto;
  uint32_t xDpi = 0;  // 0: from the image, else the driver's default
  uint32_t yDpi = 0;
};

// "auto", "binary", "gray4", "gray", "palette", "rgb"; false for anything else.
bool ParseKindChoice(const std::string& text, KindChoice* out);

// The layout a page of `image` gets. Auto takes the smallest kind that holds
// the image exactly: binary for black and white only, gray for grays,
// palette for at most 256 colours, else rgb. A kind asked for converts:
// gray by luma, binary by a threshold at 128; palette refuses an image of
// more than 256 colours.
Status PlanPage(const Image& image, KindChoice choice, PageLayout* layout);

// Writes every row of `image` as `layout` says into an open writer.
Status WriteImageRows(const Image& image, const PageLayout& layout, PageWriter* writer);

// The layout a page of the rows of `source` gets, as PlanPage chooses for
// an image. A palette source is planned from its palette alone, a bitmap
// needs no look at its rows; gray and RGB are looked at once (until the
// answer is known) and `source` is rewound.
Status PlanSource(RowSource& source, KindChoice choice, PageLayout* layout);

// Writes every row of `source` as `layout` says into an open writer, a
// batch of rows at a time. *sourceFailed tells whether a failure was the
// source's (its rows could not be read) rather than the writer's.
Status WriteSourceRows(RowSource& source, const PageLayout& layout, PageWriter* writer, bool* sourceFailed);
