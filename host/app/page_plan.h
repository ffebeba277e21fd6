// From an image to a written page: which kind holds it, and its rows in the
// form the writer takes.
#pragma once

#include <string>

#include "host/app/image.h"
#include "host/app/page_writer.h"

enum class KindChoice { Auto, Binary, Gray4, Gray, Palette, Rgb };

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
