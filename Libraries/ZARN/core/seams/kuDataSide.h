#pragma once

// Seam: what the engine core's settings need of the memory cache and of the
// terrain draw list. The defaults say "not available yet" and report that no
// database is open; the cache and render code install the real operations.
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
