#pragma once

// Seam: what the engine core's settings need of the memory cache and of the
// terrain draw list, installed by the cache and render code; without them (the
// core's own tests) there is no cache and no draw list to act on.
namespace ku::ZARN {

struct kuDataSide {
    // Gets or creates the memory cache; true when it has a net loader attached.
    bool (*memoryCacheHasNetLoader)();
    void (*enableLoaderThread)(bool on);
    void (*clearMemoryCache)();
    void (*allocateTerrainBuffers)();
    void (*resetTerrainPatchCount)();
};

const kuDataSide& dataSide();
// Null restores the defaults.
void setDataSide(const kuDataSide* ops);

} // namespace ku::ZARN
