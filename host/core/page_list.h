// Page lists as the command line gives them: "1,3-5", "2-" (to the last).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/status.h"

// Whether `text` has the form of a page list, whatever the document: the
// failure says what is wrong ("bad page list \"5-3\": ... runs backwards").
Status CheckPageList(const std::string& text);

// The pages of `text` in the order given, each between 1 and `pageCount`.
Status ParsePageList(const std::string& text, int32_t pageCount, std::vector<int32_t>* pages);
