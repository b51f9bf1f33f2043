#pragma once

// One imagery tile of one level of the clip texture stack: its key in the
// memory cache and the texels of its decoded tile.
#include "Cache/kuCacheId.h"

namespace ku::ZARN {

struct kuCacheNode;

class kuTextureTileDescriptor {
public:
    explicit kuTextureTileDescriptor(int texelFormat);
    ~kuTextureTileDescriptor();
    kuTextureTileDescriptor(const kuTextureTileDescriptor&) = delete;
    kuTextureTileDescriptor& operator=(const kuTextureTileDescriptor&) = delete;

    // A new descriptor with the template's size, counts and texel size at
    // (x, y) with the version.
    static kuTextureTileDescriptor* clone(const kuTextureTileDescriptor& tmpl, int x, int y, int version);

    void updateBits();
    // False when the level is too deep for a 32-digit path.
    bool tileKey(kuCacheId* id) const;
    void acquireNode();
    void* getTileData(bool synchronous, int level);
    bool isTileReady(int level, bool synchronous, int* stop);
    // The texel of the virtual texture at (x, y); null when there is no data,
    // skip is set or (x, y) lies outside the tile and its border.
    void* texelAddress(int x, int y, bool skip);
    int dataSize() const;

    static int bytesPerTexelOf(int texelFormat);

    kuCacheNode* node = nullptr;
    int x = 0, y = 0;
    int width = 0, height = 0;
    int tilesAcross = 1, tilesDown = 1;
    int widthBits = 0, heightBits = 0;
    int version = 1;
    int levelBits = 0;
    int bytesPerTexel = 0;
    int cachedDataSize = 0;
};

} // namespace ku::ZARN
