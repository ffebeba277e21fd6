// How a page joins and leaves its document's list, and how a page opened
// for writing is given up.
#include "codec/page_record.h"
#include "document/pcx_document.h"

void LinkPage(PcxDoc* doc, PcxPage* page) {
  page->link.next = doc->pages.next;
  page->link.prev = &doc->pages;
  doc->pages.next->prev = &page->link;
  doc->pages.next = &page->link;
}

void ReleasePage(PcxPage* page) {
  if (page->link.next != &page->link) {
    page->link.prev->next = page->link.next;
    page->link.next->prev = page->link.prev;
  }
  if (page->tags != nullptr) TagListFree(page->tags);
  LocalFree(page);
}

void AbandonPage(PcxDoc* doc, PcxPage* page) {
  int32_t index = doc->pendingIndex;
  if (index == 0) return;
  Tag offsets = doc->pageOffsets;
  int32_t entry = 0;
  if (page->inserted) {
    RemoveEntry(doc, offsets, index);
  } else if (doc->pendingOld >= 0 && page->replacedOffset < 0) {
    SetOffsetEntry(doc, offsets, index, doc->pendingOld);
  } else if (page->headerOffset >= 0 && index == EntryCount(offsets) - 1 &&
             GetOffsetEntry(offsets, index, &entry) >= 0 && entry == page->headerOffset) {
    SetEntryCount(doc, offsets, index);  // the entry the header write appended
  }
  if (page->replacedOffset >= 0) {
    InsertEntry(doc, offsets, index, page->replacedOffset);
    ForgetDeleted(doc, page->replacedOffset);
  }
  // What the page wrote behind the document's data goes again; a PCX file
  // that the page began to overwrite cannot be put back.
  if (DocumentFormat(doc) == FORMAT_DCX && page->headerOffset >= 0) CutAt(doc, page->headerOffset);
  doc->pendingIndex = 0;
}
