#pragma once

// Text from the system (arguments, file names) as wide text, decoded with
// the locale's character set; where that set is plain ASCII (the C locale)
// it is read as UTF-8, as Qt reads file names.
#include <cstddef>
#include <string>

namespace ku::system {

// A byte that does not decode becomes U+FFFD, or its Latin-1 character
// when latin1 is set; none is dropped.
std::wstring decodeLocaleText(const char* text, size_t n, bool latin1 = false);

}  // namespace ku::system
