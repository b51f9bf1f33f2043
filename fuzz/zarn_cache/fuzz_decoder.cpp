// One packet decoder of the memory cache fed with arbitrary bytes through
// the cache's own decode path; every tree, mesh and text it builds is then
// walked and freed. FUZZ_TYPE names the node type.
#include "Cache/kuCache.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuTerrainMesh.h"
#include "Cache/kuTextureTile.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include <zlib.h>

#include <cstring>
#include <vector>

using namespace ku::ZARN;

namespace {

volatile size_t gSink;

#if FUZZ_TYPE == 0x180
size_t walk(const kuQuadTreeNode* n, int depth)
{
    if (!n || depth > 40)
        return 0;
    size_t c = 1 + size_t(n->channelCount);
    if (!n->boundary)
        for (const kuQuadTreeNode* k : n->children)
            c += walk(k, depth + 1);
    return c;
}
#endif

#if FUZZ_TYPE == 0x180 || FUZZ_TYPE == 0x183
// A packet's zlib checksum defeats most mutations, so an input whose first
// byte is odd is a body that the harness wraps itself.
std::vector<uint8_t> wrapped(const uint8_t* body, size_t n)
{
    uLongf len = compressBound(n);
    std::vector<uint8_t> out(8 + len);
    const uint32_t magic = 0x7468DEAD, size = uint32_t(n);
    for (int i = 0; i < 4; ++i) {
        out[i] = uint8_t(magic >> (8 * i));
        out[4 + i] = uint8_t(size >> (8 * i));
    }
    compress(out.data() + 8, &len, body, n);
    out.resize(8 + len);
    return out;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kuCache* cache = [] {
        kuRoot::getSingleton()->tex1.tileSize.set(16);
        return new kuCache;
    }();
    const uint8_t* bytes = data;
    size_t length = size;
    uint8_t path[4] = {1, 2, 3, 0};
    int pathLength = 3;
#if FUZZ_TYPE == 0x182
    // The first byte picks the border, the texel format and the grid.
    if (!length)
        return 0;
    const uint8_t pick = bytes[0];
    ++bytes;
    --length;
    UnitexOptions::sInstance.borderWidth.setValue(pick & 3);
    UnitexOptions::sInstance.textureFormat = (pick & 4) ? kuTEXELS_RGB_888_24 : kuTEXELS_RGBA_5551_16;
    DebugOptions::sInstance.gridifyState.setValue((pick & 8) ? 1 : 0);
    pathLength = (pick & 16) ? 0 : 3;
#endif
    const kuCacheId id = FUZZ_TYPE == 0x401 ? kuDbaseRootType::rootId()
                                            : kuCacheId::make(FUZZ_TYPE, 1, 0, pathLength, path);
    kuCacheNode* node = cache->acquireNode(id);
    if (!node)
        return 0;
    (void)gSink;
    std::vector<uint8_t> copy(bytes, bytes + length);
#if FUZZ_TYPE == 0x180 || FUZZ_TYPE == 0x183
    if (!length)
        return 0;
    copy = (bytes[0] & 1) ? wrapped(bytes + 1, length - 1) : std::vector<uint8_t>(bytes + 1, bytes + length);
#endif
    kuPacketBuffer packet{copy.data(), copy.size(), copy.size()};
    const int32_t status = cache->decodeNode(node, &packet);
    kuLoadResult r{node, status, status != 0};
    cache->completeLoads(&r, 1);
    if (status == 0) {
#if FUZZ_TYPE == 0x180
        gSink = walk(static_cast<kuQuadTreeNode*>(node->data), 0);
#elif FUZZ_TYPE == 0x183
        for (kuTerrainMesh* m : static_cast<kuTerrainPacketData*>(node->data)->meshes) {
            if (!m)
                continue;
            double out[3];
            float p[3] = {0, 0, 0}, d[3] = {0, 0, -1};
            double t;
            m->heightAt(0.1, 0.2, out);
            gSink = m->getDistanceSquared(p) > 1.0f ? 1 : 0;
            m->intersectRay(p, d, &t, p);
        }
#elif FUZZ_TYPE == 0x401
        auto* root = static_cast<kuDbaseRootData*>(node->data);
        gSink = root->textLength + (root->text ? std::strlen(root->text) : 0) + root->rootVersion();
#endif
    }
    cache->releaseNode(node);
    cache->clear();
    return 0;
}
