#pragma once

// The 16-byte key of every datum fetched from a data server.
#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

struct kuCacheId {
    // word 0: group << 24 | kind << 16 | version
    // word 1: channel << 16 | path length
    // words 2, 3: path digits, two bits each, the first digit highest
    uint32_t w[4] = {0, 0, 0, 0};

    static constexpr int kMaxPathLength = 32;

    // digits: pathLength values 0..3 (null for a path of length 0). Digits past
    // the length are always 0, so two ids of one tile compare equal.
    static kuCacheId make(uint16_t typeId, uint16_t version, uint16_t channel, int pathLength,
                          const uint8_t* digits);

    uint16_t typeId() const { return static_cast<uint16_t>(w[0] >> 16); }
    uint8_t group() const { return static_cast<uint8_t>(w[0] >> 24); }
    uint8_t kind() const { return static_cast<uint8_t>(w[0] >> 16); }
    uint16_t version() const { return static_cast<uint16_t>(w[0]); }
    uint16_t channel() const { return static_cast<uint16_t>(w[1] >> 16); }
    // Clamped to 32 for ids read from outside.
    int pathLength() const
    {
        const uint32_t n = w[1] & 0xFFFFu;
        return n > kMaxPathLength ? kMaxPathLength : static_cast<int>(n);
    }
    int digit(int i) const
    {
        if (i < 0 || i >= 32)
            return 0;
        const uint32_t word = i < 16 ? w[2] : w[3];
        const int k = i & 15;
        return static_cast<int>((word >> (30 - 2 * k)) & 3u);
    }
    // All 32 digits, one byte each.
    void digits(uint8_t out[32]) const;
    // South-west corner and side of the tile in the normalised square [-1, 1]^2.
    void tile(double& x0, double& y0, double& side) const;
    // The path as '0' + digit characters with a terminator; out holds 33.
    void pathText(char out[33]) const;

    // Disk form: the four words, each little-endian.
    void toBytes(uint8_t out[16]) const;
    static kuCacheId fromBytes(const uint8_t in[16]);

    bool operator==(const kuCacheId& o) const
    {
        return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && w[3] == o.w[3];
    }
    bool operator!=(const kuCacheId& o) const { return !(*this == o); }
};

// The hash of the memory cache's table.
uint32_t kuHashCacheId(const kuCacheId& id);

} // namespace ku::ZARN
