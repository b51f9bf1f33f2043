#pragma once

// Small writers of the packets the decoders read, for tests, fuzz seeds and
// benchmarks.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace packets {

using Bytes = std::vector<uint8_t>;

void putU16(Bytes& b, uint16_t v);
void putU32(Bytes& b, uint32_t v);
void putF32(Bytes& b, float v);
void putF64(Bytes& b, double v);

struct QtRecord {
    uint8_t flags = 0;
    uint16_t childVersion = 0, imageryVersion = 0, terrainVersion = 0;
    std::vector<std::pair<uint16_t, uint16_t>> channels; // (type, version)
    uint8_t neighbours[8] = {};
    uint8_t provider = 0;
};

// A quadtree packet body: header, 32-byte records in pre-order, data area
// with the channel arrays.
Bytes quadtreeBody(const std::vector<QtRecord>& records, uint32_t type = 1, uint32_t extraHeader = 0);
// The compressed wrapper around a body.
Bytes wrap(const Bytes& body, bool bigEndian = false);

struct MeshVertex {
    uint8_t gx, gy;
    float height;
};
Bytes meshBytes(double x0, double y0, double dx, double dy, const std::vector<MeshVertex>& vertices,
                const std::vector<uint16_t>& faces, int level, int vertexCountOverride = -1);
// A terrain packet body from 20 mesh entries (empty for none).
Bytes terrainBody(const std::vector<Bytes>& meshes);

// Scrambles (the same XOR) with the key's streams.
void scramble(Bytes& b, size_t from, const Bytes& key);
// A database root packet; the body is scrambled with the key.
Bytes dbRoot(const Bytes& key, uint8_t rootGroup, uint16_t rootVersion, const Bytes& body, bool bigEndian = false);
Bytes testKey(size_t length = 1016, uint32_t seed = 7);

// A JPEG of w x h pixels from RGB bytes, 4:4:4, quality q.
Bytes jpeg(const Bytes& rgb, int w, int h, int quality = 95);
Bytes solidRgb(int w, int h, uint8_t r, uint8_t g, uint8_t b);

} // namespace packets
