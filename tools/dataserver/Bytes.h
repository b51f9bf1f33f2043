// Little- and big-endian field writers and readers for the wire formats.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dataserver {

using Bytes = std::vector<uint8_t>;

inline void putU8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
inline void putU16LE(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void putU32LE(Bytes& b, uint32_t v) {
  // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void putU16BE(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void putU32BE(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void putF32LE(Bytes& b, float f) {
  // The bits are copied with memcpy, since reading a float through an integer pointer would be
  // undefined behaviour.
  uint32_t v;
  std::memcpy(&v, &f, 4);
  putU32LE(b, v);
}
inline void putF64LE(Bytes& b, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void putBytes(Bytes& b, const void* p, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(p);
  b.insert(b.end(), s, s + n);
}
inline void putString(Bytes& b, const std::string& s) { putBytes(b, s.data(), s.size()); }

// Overwrites four bytes that must already exist: at + 4 may not exceed the size, and nothing here
// checks or grows the buffer.
inline void setU32LE(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void setU32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline uint32_t getU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t getU16BE(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t getU32BE(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift. Left as a promoted int, a first byte of
  // 0x80 or more would be shifted into the sign bit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace dataserver
