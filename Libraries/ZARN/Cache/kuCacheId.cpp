/*
 * Packs type, version, channel and quadtree path into a four-word key, and derives the tile
 * square, text, bytes and hash from it. make() cuts the length and masks the digits, leaving
 * unused path bits zero. The tile and text forms read the path through pathLength() and digit(),
 * which bound it at 32 digits even for a key fromBytes() took unchecked.
 */
#include "Cache/kuCacheId.h"

namespace ku::ZARN {

kuCacheId kuCacheId::make(uint16_t typeId, uint16_t version, uint16_t channel, int pathLength,
                          const uint8_t* digits)
{
    kuCacheId id;
    if (pathLength < 0)
        pathLength = 0;
    if (pathLength > kMaxPathLength)
        pathLength = kMaxPathLength;
    if (!digits)
        pathLength = 0;
    id.w[0] = static_cast<uint32_t>(typeId) << 16 | version;
    id.w[1] = static_cast<uint32_t>(channel) << 16 | static_cast<uint32_t>(pathLength);
    for (int i = 0; i < pathLength; ++i) {
        const uint32_t d = digits[i] & 3u;
        // Digits fill each word from the top: {2, 1} gives 2 << 30 | 1 << 28 = 0x90000000.
        if (i < 16)
            id.w[2] |= d << (30 - 2 * i);
        else
            id.w[3] |= d << (30 - 2 * (i - 16));
    }
    return id;
}

void kuCacheId::digits(uint8_t out[32]) const
{
    const int n = pathLength();
    for (int i = 0; i < 32; ++i)
        out[i] = i < n ? static_cast<uint8_t>(digit(i)) : 0;
}

void kuCacheId::tile(double& x0, double& y0, double& side) const
{
    const int n = pathLength();
    uint32_t X = 0, Y = 0;
    for (int i = 0; i < n; ++i) {
        const int d = digit(i);
        const uint32_t xbit = (d == 1 || d == 2) ? 1u : 0u;
        const uint32_t ybit = (d == 2 || d == 3) ? 1u : 0u;
        // Fixed-point offset from the south-west corner, 2^31 to a unit. Path {2} sets the top bit
        // of X and Y, so x0 = y0 = 0 and side = 1.
        X |= xbit << (31 - i);
        Y |= ybit << (31 - i);
    }
    const double scale = 1.0 / 2147483648.0; // 2^-31
    x0 = X * scale - 1.0;
    y0 = Y * scale - 1.0;
    side = 2.0;
    for (int i = 0; i < n; ++i)
        side *= 0.5;
}

void kuCacheId::pathText(char out[33]) const
{
    const int n = pathLength();
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>('0' + digit(i));
    out[n] = 0;
}

void kuCacheId::toBytes(uint8_t out[16]) const
{
    for (int i = 0; i < 4; ++i) {
        out[4 * i + 0] = static_cast<uint8_t>(w[i]);
        out[4 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(w[i] >> 16);
        out[4 * i + 3] = static_cast<uint8_t>(w[i] >> 24);
    }
}

kuCacheId kuCacheId::fromBytes(const uint8_t in[16])
{
    kuCacheId id;
    for (int i = 0; i < 4; ++i)
        id.w[i] = static_cast<uint32_t>(in[4 * i]) | static_cast<uint32_t>(in[4 * i + 1]) << 8 |
                  static_cast<uint32_t>(in[4 * i + 2]) << 16 | static_cast<uint32_t>(in[4 * i + 3]) << 24;
    return id;
}

uint32_t kuHashCacheId(const kuCacheId& id)
{
    // The shifts drop version, group and channel, so ids that differ only there share a hash and
    // need operator== to part them.
    return (id.w[1] << 22) + ((id.w[0] >> 16) << 24) + id.w[2] * 128u + id.w[3];
}

} // namespace ku::ZARN
