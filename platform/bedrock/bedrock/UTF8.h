#pragma once

#include "bedrock/Export.h"

#include <cstddef>
#include <string>

namespace ku {

// Number of 16-bit characters that n bytes of UTF-8 decode to. Characters above
// U+FFFF count two (a surrogate pair); each invalid or cut-off sequence counts
// one replacement character U+FFFD.
BEDROCK_API size_t UTF8CalcDecodeLen(const char* bytes, size_t n);

// Decodes n bytes of UTF-8 into out (room for outLen characters), as counted by
// UTF8CalcDecodeLen. Stops before a character that does not fit; adds a zero
// when room is left. Stores the number of characters written in *outCount (when
// not null) and answers out.
BEDROCK_API char16_t* UTF8Decode(const char* bytes, size_t n, char16_t* out, size_t outLen, size_t* outCount);

// Encodes n 16-bit characters as UTF-8; a surrogate pair becomes one
// character, a lone surrogate is encoded as it stands.
BEDROCK_API std::string UTF8Encode(const char16_t* s, size_t n);
inline std::string UTF8Encode(const std::u16string& s) { return UTF8Encode(s.data(), s.size()); }

} // namespace ku
