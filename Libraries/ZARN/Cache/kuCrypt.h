#pragma once

// The process-wide packet key and the descrambling of packets with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ku::ZARN {

// XORs n bytes in place with the key's three interleaved 8-byte word streams.
// Does nothing when any argument is 0 or null, or the key is shorter than
// 8 bytes (no stream could then make progress).
void kuDescramble(uint8_t* data, size_t n, const uint8_t* key, size_t keyLength);

class kuPacketKey {
public:
    // The key laid out in block order for one whole cycle of the streams, so
    // descrambling is a plain XOR with a repeating pattern.
    explicit kuPacketKey(const uint8_t* key, size_t length);

    const uint8_t* bytes() const { return _key.data(); }
    size_t length() const { return _key.size(); }
    void descramble(uint8_t* data, size_t n) const;

    // The installed key, or null. The store keeps its own copy of the bytes.
    static std::shared_ptr<const kuPacketKey> installed();
    static void install(const uint8_t* key, size_t length);
    static void uninstall();

private:
    std::vector<uint8_t> _key;
    std::vector<uint64_t> _cycle;       // the key word of each block of a cycle
    std::vector<uint32_t> _nextTailPos; // where the tail starts after block j
};

} // namespace ku::ZARN
