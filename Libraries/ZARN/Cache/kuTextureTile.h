#pragma once

// Imagery tiles: one JPEG per quadtree tile and imagery version, decoded into
// the texel format of the clip texture stack.
#include "Cache/kuCacheNodeType.h"

#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

// The kit's texture format codes that the clip texture stack uses.
enum kuTexelFormat : int {
    kuTEXELS_RGB_332_8 = 4,
    kuTEXELS_RGB_888_24 = 5,
    kuTEXELS_RGBA_2222_8 = 6,
    kuTEXELS_RGBA_8888_32 = 7,
    kuTEXELS_RGBA_5551_16 = 8,
};

class kuNodeHeap;

class kuTextureTileCacheNodeType : public kuCacheNodeType {
public:
    kuTextureTileCacheNodeType() : kuCacheNodeType(0x82, 1, false) {}
    void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) override;
    void freeData(kuCache*, kuCacheNode*, void*) override {}
    char* getRequestName(const kuCacheId& id, char* text, size_t capacity) const override;
};

// Decodes a JPEG of exactly tileSize x tileSize pixels into a 3-byte image
// with a border of b texels on each side, from heap (plain memory without
// one). 0, 0xC0000001 for a stream that cannot be read or has another size,
// 0xC0000006 without memory.
int32_t kuDecodeTileJpeg(const uint8_t* bytes, size_t length, int tileSize, int border, bool bgr, kuNodeHeap* heap,
                         uint8_t** out, int* width, int* height);
// 3-byte pixels (B, G, R) to 16-bit 5551 texels in either layout.
void kuConvertTo5551(const uint8_t* bgr, size_t pixels, uint16_t* out, bool dxLayout);
// The debug grid in the colour of the path length, blended at 50 %.
void kuDrawDebugGrid(uint8_t* image, int width, int height, int pathLength);

} // namespace ku::ZARN
