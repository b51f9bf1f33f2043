#pragma once

#include <cstdint>

namespace ku::ZARN {

using kuStatus = int32_t;

constexpr kuStatus kuS_OK = 0;
// A part of the engine that is not built into this library yet.
constexpr kuStatus kuE_NOT_AVAILABLE = static_cast<kuStatus>(0xC00000A1u);
// A key or entry that does not exist.
constexpr kuStatus kuE_NOT_FOUND = static_cast<kuStatus>(0xC00000A2u);
// Outside input that could not be read as a whole.
constexpr kuStatus kuE_PARSE = static_cast<kuStatus>(0xC00000A3u);
constexpr kuStatus kuE_TOO_LARGE = static_cast<kuStatus>(0xC00000A4u);
constexpr kuStatus kuE_IO = static_cast<kuStatus>(0xC00000A5u);

} // namespace ku::ZARN
