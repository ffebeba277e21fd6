#include "host/core/page_list.h"

#include <cctype>

namespace {

bool ParseNumber(const std::string& text, int32_t* out) {
  if (text.empty() || text.size() > 9) return false;
  int32_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Why `item` of a page list is not one: what a user should mend.
std::string WhyBad(const std::string& item, bool parsed, int32_t first, int32_t last) {
  if (item.empty()) return "an empty item (pages are listed like 1,3-5 or 2-)";
  if (!parsed) return "\"" + item + "\" is not a page or a range of pages (like 3 or 3-5)";
  if (first < 1) return "pages are numbered from 1";
  return "\"" + item + "\" runs backwards (from " + std::to_string(first) + " down to " + std::to_string(last) + ")";
}

// Reads the item of `text` that starts at *at into [*first, *last], an
// open end as `pageCount`, and moves *at past its comma; a failure names
// what is wrong with the list's form.
Status ParseItem(const std::string& text, size_t* at, int32_t pageCount, int32_t* first, int32_t* last) {
  size_t comma = text.find(',', *at);
  if (comma == std::string::npos) comma = text.size();
  const std::string item = text.substr(*at, comma - *at);
  *at = comma + 1;
  const size_t dash = item.find('-');
  bool good = false;
  *first = *last = 0;
  if (dash == std::string::npos) {
    good = ParseNumber(item, first);
    *last = *first;
  } else {
    good = ParseNumber(item.substr(0, dash), first);
    *last = pageCount;
    if (good && dash + 1 < item.size()) good = ParseNumber(item.substr(dash + 1), last);
  }
  if (!good || *first < 1 || *last < *first) {
    return Status::Message("bad page list \"" + text + "\": " + WhyBad(item, good, *first, *last));
  }
  return Status::Ok();
}

}  // namespace

Status CheckPageList(const std::string& text) {
  // Every open range ends at the largest page number a list may name.
  for (size_t at = 0; at <= text.size();) {
    int32_t first = 0, last = 0;
    Status s = ParseItem(text, &at, 999999999, &first, &last);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

Status ParsePageList(const std::string& text, int32_t pageCount, std::vector<int32_t>* pages) {
  std::vector<int32_t> out;
  for (size_t at = 0; at <= text.size();) {
    int32_t first = 0, last = 0;
    Status s = ParseItem(text, &at, pageCount, &first, &last);
    if (!s.ok()) return s;
    if (last > pageCount) {
      return Status::Message("page " + std::to_string(last) + " is beyond the last page (" +
                             std::to_string(pageCount) + ")");
    }
    for (int32_t p = first; p <= last; ++p) out.push_back(p);
  }
  *pages = std::move(out);
  return Status::Ok();
}
