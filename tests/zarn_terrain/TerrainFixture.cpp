/*
 * Builds the pieces of a small terrain world in memory: cache ids, packets for quadtrees and
 * meshes, and a view from above. A test describes a tree, quadtreePacket() turns it into bytes,
 * and serve() passes these through the cache's own decoder, so the walks see nodes like loaded
 * ones. The cache singleton must exist before serve() is called.
 */
#include "TerrainFixture.h"

#include "Cache/kuDataPacket.h"

#include <cmath>
#include <functional>

namespace terrain_test {

using namespace ku::ZARN;

// One digit per level: "213" gives the bytes 2, 1, 3 at level 3, and an empty path is the root at
// level 0.
kuCacheId pathId(uint16_t type, uint16_t version, const std::string& path)
{
    uint8_t d[32] = {};
    for (size_t i = 0; i < path.size() && i < 32; ++i)
        d[i] = uint8_t(path[i] - '0');
    return kuCacheId::make(type, version, 0, int(path.size()), d);
}

void* serve(const kuCacheId& id, const packets::Bytes& packet)
{
    kuCache* cache = kuCache::getSingleton();
    kuCacheNode* node = cache->acquireNode(id);
    // The packet buffer needs bytes it may write to, and the caller's packet is const.
    packets::Bytes copy = packet;
    kuPacketBuffer p{copy.data(), copy.size(), copy.size()};
    void* data = nullptr;
    if (cache->decodeNode(node, &p) == 0) {
        kuLoadResult r{node, 0, false};
        // The node is marked in flight before its load is completed, the same order
        // RecordingLoader::loadNow uses.
        cache->setInFlight(0, &node, 1);
        cache->completeLoads(&r, 1);
        data = node->data;
    }
    // The cache keeps the node while the test's world lives.
    cache->lockData(node);
    // Released only after the lock is taken, so the node is held throughout. This also happens
    // when decoding failed, and null is returned then.
    cache->releaseNode(node);
    return data;
}

packets::Bytes quadtreePacket(const TreeNode& root)
{
    std::vector<packets::QtRecord> records;
    std::function<void(const TreeNode&)> walk = [&](const TreeNode& n) {
        packets::QtRecord r = n.record;
        // The low four bits are rebuilt from the children really present, so a test need not set
        // them: children 0 and 2 give 0x05. A node with 0x10 ends the packet, and its children are
        // not written.
        r.flags &= 0xF0;
        if (!(r.flags & 0x10))
            for (int i = 0; i < 4; ++i)
                if (n.children[i])
                    r.flags |= uint8_t(1 << i);
        records.push_back(r);
        if (r.flags & 0x10)
            return;
        for (const TreeNode* c : n.children)
            if (c)
                walk(*c);
    };
    walk(root);
    return packets::wrap(packets::quadtreeBody(records));
}

void lookDown(kuViewRecord& r, double x, double y, double a, double x0, double y0, double x1, double y1)
{
    r.eyeSpherical.set(x, y, a);
    // The conversion works in place, so it is done on a copy while eyeSpherical keeps the
    // normalised position.
    kuVec3d e(x, y, a);
    e.sphericalToCartesian();
    r.eye = e;
    r.focusLongitude = x;
    r.focusLatitude = y;
    r.focusAltitude = 0;
    r.renderOrigin = kuVec3d(0, 0, 0);
    // The corners are stored as given; a box with x0 above x1 serves as the empty view.
    r.interestBox.min.set(x0, y0, 0);
    r.interestBox.max.set(x1, y1, 0);
}

// Needs n of at least 2, as the spacing is side / (n - 1), and at most 256, as grid positions are
// bytes. With n = 9 there are 81 vertices and 128 triangles; a null height gives a flat mesh.
packets::Bytes gridMesh(double x0, double y0, double side, int n, int level, double (*height)(int, int))
{
    std::vector<packets::MeshVertex> v;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            v.push_back({uint8_t(i), uint8_t(j), float(height ? height(i, j) : 0.0)});
    std::vector<uint16_t> f;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // The corners of one cell. For the first cell with n = 9 they are 0, 1, 9 and 10,
            // giving triangles 0, 1, 10 and 0, 10, 9, which share a diagonal and turn the same
            // way.
            const uint16_t a = uint16_t(j * n + i), b = uint16_t(a + 1), c = uint16_t(a + n), d = uint16_t(c + 1);
            f.insert(f.end(), {a, b, d, a, d, c});
        }
    return packets::meshBytes(x0, y0, side / (n - 1), side / (n - 1), v, f, level);
}

} // namespace terrain_test
