/*
 * Builds binary packets in memory for the decoders to read: quadtree, terrain and database root
 * bodies, the compressed wrapper and JPEG images. The small put functions append little-endian
 * numbers, and the larger builders are made from them. A body is normally built first, then
 * wrapped, then scrambled with a key, each step working on the bytes of the one before. Some
 * parameters produce unusual input on purpose, such as extra header bytes, big-endian headers or a
 * false vertex count.
 */
#include "PacketWriter.h"

#include "Cache/kuCrypt.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <cstring>

namespace packets {

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void putU16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void putF32(Bytes& b, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    putU32(b, u);
}
// The low 32 bits go first, so the eight bytes together are one little-endian number.
void putF64(Bytes& b, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    putU32(b, uint32_t(u));
    putU32(b, uint32_t(u >> 32));
}

Bytes quadtreeBody(const std::vector<QtRecord>& recs, uint32_t type, uint32_t extra)
{
    const uint32_t n = uint32_t(recs.size());
    // Start of the data area, counted from the start of the body. Two records with 4 extra bytes
    // give 32 + 4 + 64 = 100.
    const uint32_t dataOffset = 32 + extra + 32 * n;
    Bytes data;
    Bytes b;
    putU32(b, 32301);
    putU32(b, type);
    putU32(b, 2);
    putU32(b, n);
    putU32(b, 32);
    putU32(b, dataOffset);
    putU32(b, 0);
    putU32(b, extra);
    b.resize(b.size() + extra, 0xEE);
    // Each round must append exactly 32 bytes, because dataOffset was computed from that size.
    for (const QtRecord& r : recs) {
        b.push_back(r.flags);
        b.push_back(0);
        putU16(b, r.childVersion);
        putU16(b, r.imageryVersion);
        putU16(b, r.terrainVersion);
        putU16(b, uint16_t(r.channels.size()));
        putU16(b, 0);
        // Offsets count from the start of the data area. A first record with two channels has its
        // types at 0 and its versions at 4, and the next record's arrays start at 8.
        putU32(b, uint32_t(data.size()));
        for (auto& c : r.channels)
            putU16(data, c.first);
        putU32(b, uint32_t(data.size()));
        for (auto& c : r.channels)
            putU16(data, c.second);
        for (uint8_t v : r.neighbours)
            b.push_back(v);
        b.push_back(r.provider);
        b.push_back(0);
        b.push_back(0);
        b.push_back(0);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes wrap(const Bytes& body, bool bigEndian)
{
    // compressBound gives the worst case size; compress then puts the real length in len and the
    // buffer is cut to it.
    uLongf len = compressBound(body.size());
    Bytes z(len);
    compress(z.data(), &len, body.data(), body.size());
    z.resize(len);
    Bytes b;
    if (bigEndian) {
        // Byte order affects just the marker and the uncompressed size; the zlib stream after them
        // is the same in both forms.
        for (uint8_t v : {0x74, 0x68, 0xDE, 0xAD})
            b.push_back(v);
        const uint32_t s = uint32_t(body.size());
        for (int i = 3; i >= 0; --i)
            b.push_back(uint8_t(s >> (8 * i)));
    } else {
        putU32(b, 0x7468DEAD);
        putU32(b, uint32_t(body.size()));
    }
    b.insert(b.end(), z.begin(), z.end());
    return b;
}

// Writes a 44-byte header, 6 bytes per vertex and 2 per index: 4 vertices and 2 faces take 44 + 24
// + 12 = 80 bytes. A nvOverride of 0 or more replaces the count in the header but not the vertices
// written.
Bytes meshBytes(double x0, double y0, double dx, double dy, const std::vector<MeshVertex>& v,
                const std::vector<uint16_t>& faces, int level, int nvOverride)
{
    Bytes b;
    putF64(b, x0);
    putF64(b, y0);
    putF64(b, dx);
    putF64(b, dy);
    putU32(b, uint32_t(nvOverride >= 0 ? nvOverride : int(v.size())));
    putU32(b, uint32_t(faces.size() / 3));
    putU32(b, uint32_t(level));
    for (auto& x : v) {
        b.push_back(x.gx);
        b.push_back(x.gy);
        putF32(b, x.height);
    }
    for (uint16_t f : faces)
        putU16(b, f);
    return b;
}

Bytes terrainBody(const std::vector<Bytes>& meshes)
{
    Bytes b;
    // There are always 20 slots. A missing mesh becomes a zero size with no data, and meshes past
    // the twentieth are ignored.
    for (size_t i = 0; i < 20; ++i) {
        const Bytes* m = i < meshes.size() ? &meshes[i] : nullptr;
        putU32(b, m ? uint32_t(m->size()) : 0);
        if (m)
            b.insert(b.end(), m->begin(), m->end());
    }
    return b;
}

// The key stream starts at from, not at the start of b. A from at or past the end leaves b
// unchanged.
void scramble(Bytes& b, size_t from, const Bytes& key)
{
    if (from < b.size())
        ku::ZARN::kuDescramble(b.data() + from, b.size() - from, key.data(), key.size());
}

// Repeatable bytes from a generator that wraps at 32 bits. With seed 7 the first state is
// 0xCC6C5534, and its bits 16 to 23 give 0x6C.
Bytes testKey(size_t length, uint32_t seed)
{
    Bytes k(length);
    uint32_t s = seed;
    for (auto& v : k) {
        s = s * 1103515245u + 12345u;
        v = uint8_t(s >> 16);
    }
    return k;
}

Bytes dbRoot(const Bytes& key, uint8_t group, uint16_t version, const Bytes& body, bool bigEndian)
{
    Bytes b;
    if (bigEndian)
        for (uint8_t v : {0x4E, 0x87, 0x64, 0x94})
            b.push_back(v);
    else
        putU32(b, 0x4E876494);
    // Four zero bytes stand in for the marker, so that group and version are scrambled at stream
    // positions 4 to 7, their offsets in the packet. Those four are dropped when the header is
    // appended.
    Bytes hdr(8, 0);
    hdr[4] = group;
    if (bigEndian) {
        hdr[6] = uint8_t(version >> 8);
        hdr[7] = uint8_t(version);
    } else {
        hdr[6] = uint8_t(version);
        hdr[7] = uint8_t(version >> 8);
    }
    ku::ZARN::kuDescramble(hdr.data(), 8, key.data(), key.size());
    b.insert(b.end(), hdr.begin() + 4, hdr.end());
    // The key itself goes in unscrambled, since a reader needs it to undo the rest. The body after
    // it starts again at stream position 0.
    b.insert(b.end(), key.begin(), key.end());
    Bytes s = body;
    if (!s.empty())
        ku::ZARN::kuDescramble(s.data(), s.size(), key.data(), key.size());
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes jpeg(const Bytes& rgb, int w, int h, int quality)
{
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. The library allocates out, so it is copied into b
    // and released with tjFree.
    tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, quality, 0);
    Bytes b(out, out + size);
    tjFree(out);
    tjDestroy(t);
    return b;
}

Bytes solidRgb(int w, int h, uint8_t r, uint8_t g, uint8_t bl)
{
    // Widening w first makes the whole product size_t, so large images do not overflow int.
    Bytes b(size_t(w) * h * 3);
    for (size_t i = 0; i < b.size(); i += 3) {
        b[i] = r;
        b[i + 1] = g;
        b[i + 2] = bl;
    }
    return b;
}

} // namespace packets
