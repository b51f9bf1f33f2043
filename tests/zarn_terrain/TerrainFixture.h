#pragma once

// A synthetic world for the terrain tests: quadtree packets decoded into a
// real memory cache with a loader that records what is asked of it, a view
// record that the walks read, and helpers for meshes and imagery tiles.
#include "Cache/kuCache.h"
#include "Cache/kuQuadTree.h"
#include "core/nav/kuViewState.h"

#include "PacketWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace terrain_test {

using ku::ZARN::kuCache;
using ku::ZARN::kuCacheId;
using ku::ZARN::kuCacheNode;

struct RecordingLoader : ku::ZARN::kuCacheLoader {
    struct Asked {
        kuCacheNode* node;
        int8_t priority;
    };
    std::vector<Asked> requests;
    void request(kuCache*, kuCacheNode* n, int8_t p) override { requests.push_back({n, p}); }
    void loadNow(kuCache* cache, kuCacheNode* n) override
    {
        ku::ZARN::kuLoadResult r{n, static_cast<int32_t>(0xC0000007u), false};
        cache->setInFlight(0, &n, 1);
        cache->completeLoads(&r, 1);
    }
    void cancel(kuCache*, kuCacheNode*) override {}
    int flushRequests() override { return int(requests.size()); }
    int32_t flushDiskCache() override { return 0; }
    uint8_t getRequestFlag() const override { return 0x01; }
    void startThread() override {}
    void stopThread() override {}
    bool isThreadRunning() const override { return false; }
};

kuCacheId pathId(uint16_t type, uint16_t version, const std::string& path);
// Decodes a packet into the node of the id and marks it loaded; its data.
void* serve(const kuCacheId& id, const packets::Bytes& packet);

// A record tree in pre-order: each node names its children by quadrant.
struct TreeNode {
    packets::QtRecord record;
    TreeNode* children[4] = {nullptr, nullptr, nullptr, nullptr};
};
packets::Bytes quadtreePacket(const TreeNode& root);

// A view straight down on normalised (x, y) from altitude a (planet radii),
// the visible box given.
void lookDown(ku::ZARN::kuViewRecord& r, double x, double y, double a, double x0, double y0, double x1, double y1);

// The 9 x 9 (or n x n) grid mesh over a tile, heights from f(i, j).
packets::Bytes gridMesh(double x0, double y0, double side, int n, int level, double (*height)(int, int));

} // namespace terrain_test
