// Pages: opening a page of the open document for reading or writing,
// publishing its attributes as tags, handing out and taking in its coded
// data, and finishing a written page at close.
#pragma once

#include <cstdint>

#include "codec/page_record.h"

// Page open steps.
int32_t PublishPageTags(PcxDoc* doc, PcxPage* page);
int32_t ReadPagePalette(PcxDoc* doc, PcxPage* page, uint32_t flags);
void FindDataEnd(PcxDoc* doc, PcxPage* page, int32_t number, int32_t format);
// A DCX page opened for reading seeks where its data ends only when it is
// first needed (a read, an 8-bit palette): the search passes over the whole
// directory, which a host that opens every page for its header alone would
// otherwise pay once a page. It starts from the page's own offset, which
// stays whatever entries move in between.
void EnsureDataEnd(PcxDoc* doc, PcxPage* page);
int32_t ApplyResolutionRule(PcxDoc* doc, PcxPage* page);

// Page writing steps.
int32_t FillHeaderForWrite(PcxDoc* doc, PcxPage* page);
int32_t WritePageHeader(PcxDoc* doc, PcxPage* page);
// 0, or -4453 when the tags name bits and planes no reader takes.
int32_t UpdateHeaderFromTags(PcxDoc* doc, PcxPage* page);
int32_t WritePaletteTrailer(PcxDoc* doc, PcxPage* page, int32_t photometric, int32_t bits);
