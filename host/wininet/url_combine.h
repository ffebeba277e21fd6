// Resolving a URL reference against a base URL.
#pragma once

#include <string>

namespace qorinet {

// RFC 3986 section 5 (strict parser), over UTF-16 text. An empty base gives
// the reference unchanged.
std::u16string CombineUrl(const std::u16string& base, const std::u16string& reference);

}  // namespace qorinet
