/*
 * Creates the five standard node types once, however many threads ask; as function-local statics
 * they then live until the program ends, and concurrent callers wait for the first.
 */
#include "Cache/kuCacheNodeType.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuTextureTile.h"

#include <mutex>

namespace ku::ZARN {

void kuCacheNodeType::registerStandardTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static kuQuadTreeCacheNodeType quadtree;
        static kuDrawableCacheNodeType drawable;
        static kuTextureTileCacheNodeType tile;
        static kuTerrainCacheNodeType terrain;
        static kuDbaseRootType dbroot;
    });
}

} // namespace ku::ZARN
