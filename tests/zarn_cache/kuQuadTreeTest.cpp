/*
 * Checks that quadtree packets become trees whose nodes hold other cache nodes, that terrain
 * packets become up to twenty meshes, and that damaged packets leave nothing behind. The fixture's
 * decode keeps the acquired node in a member, also after a failure, so a test can release it and
 * then count what remains in the cache. The last two tests turn on the single-processor mode, in
 * which decoders and the frame loop share the loader lock. That mode is a static setting and is
 * switched off again before each of them ends.
 */
#include "Cache/kuCache.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuTerrainMesh.h"

#include "PacketWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ku::ZARN;
using packets::Bytes;
using packets::QtRecord;

namespace {

// Builds an id from a path written as digits, one character for each level: "0123" gives the
// digits 0, 1, 2, 3 and length 4. The array holds 32 digits, so a path must not be longer than
// that.
kuCacheId pathId(uint16_t type, uint16_t version, uint16_t channel, const char* path)
{
    uint8_t d[32] = {};
    int n = 0;
    for (; path[n]; ++n)
        d[n] = uint8_t(path[n] - '0');
    return kuCacheId::make(type, version, channel, n, d);
}

QtRecord rec(uint8_t flags)
{
    QtRecord r;
    r.flags = flags;
    return r;
}

struct QuadTreeTest : ::testing::Test {
    kuCache cache;
    kuCacheNode* node = nullptr;

    void* decode(const char* path, const Bytes& packet, uint16_t type = kuQUADTREE_TYPE)
    {
        node = cache.acquireNode(pathId(type, 1, 0, path));
        Bytes copy = packet;
        kuPacketBuffer p{copy.data(), copy.size(), copy.size()};
        if (cache.decodeNode(node, &p) != 0)
            return nullptr;
        kuLoadResult r{node, 0, false};
        cache.completeLoads(&r, 1);
        return node->data;
    }
    // Gives the reference back at once, so the pointer serves for comparison and reference counts
    // read later show only what the tree holds.
    kuCacheNode* find(const kuCacheId& id)
    {
        kuCacheNode* n = cache.acquireNode(id);
        cache.releaseNode(n);
        return n;
    }
};

} // namespace

TEST_F(QuadTreeTest, RecordsBecomeNodesHoldingTheirCacheNodes)
{
    // In the flags, 0x80 announces terrain, 0x40 imagery, 0x20 channels and 0x10 a packet
    // boundary, while the low four bits say which children exist. 0x01 and 0x02 here give children
    // 0 and 1, which take the second and third records.
    QtRecord root = rec(0x80 | 0x01 | 0x02);
    root.terrainVersion = 7;
    QtRecord imagery = rec(0x40);
    imagery.imageryVersion = 11;
    for (int i = 0; i < 8; ++i)
        imagery.neighbours[i] = uint8_t(i + 1);
    imagery.provider = 9;
    QtRecord boundary = rec(0x10 | 0x20 | 0x03); // child bits ignored at a boundary
    boundary.childVersion = 3;
    // A pair is channel, then version: {5, 6} must lead to the drawable node of version 6 on
    // channel 5.
    boundary.channels = {{5, 6}, {7, 8}};
    auto* tree = static_cast<kuQuadTreeNode*>(decode("0123", packets::wrap(packets::quadtreeBody({root, imagery, boundary}))));
    ASSERT_NE(tree, nullptr);

    kuCacheNode* terrain = find(pathId(kuTERRAIN_TYPE, 7, 0, "0123"));
    EXPECT_EQ(tree->terrain, terrain);
    ASSERT_NE(tree->children[0], nullptr);
    ASSERT_NE(tree->children[1], nullptr);
    EXPECT_EQ(tree->children[2], nullptr);
    EXPECT_EQ(tree->children[3], nullptr);
    // The odd level below shares the even level's terrain packet.
    EXPECT_EQ(tree->children[0]->terrain, terrain);
    EXPECT_EQ(tree->children[1]->terrain, terrain);
    // One reference each for the root node and its two children.
    EXPECT_EQ(cache.refsOf(terrain), 3);
    EXPECT_EQ(tree->frameStamp, -100);

    const kuQuadTreeNode* im = tree->children[0];
    EXPECT_EQ(im->imagery, 1);
    EXPECT_EQ(im->imageryVersion, 11);
    EXPECT_EQ(im->neighbourImageryVersions[7], 8);
    EXPECT_EQ(im->imageryProvider, 9);
    EXPECT_EQ(tree->imagery, 0);

    const kuQuadTreeNode* b = tree->children[1];
    EXPECT_TRUE(b->boundary);
    // The boundary is child 1 of "0123", so its child packet has the path "01231" and the record's
    // childVersion, 3.
    EXPECT_EQ(b->childPacket, find(pathId(kuQUADTREE_TYPE, 3, 0, "01231")));
    for (kuQuadTreeNode* c : b->children)
        EXPECT_EQ(c, nullptr);
    ASSERT_EQ(b->channelCount, 2);
    EXPECT_EQ(b->channels[0], find(pathId(kuDRAWABLE_TYPE, 6, 5, "01231")));
    EXPECT_EQ(b->channels[1], find(pathId(kuDRAWABLE_TYPE, 8, 7, "01231")));

    // Freeing the tree releases everything it held.
    cache.releaseNode(node);
    cache.clear();
    EXPECT_EQ(cache.counts().nodes, 0u);
}

TEST_F(QuadTreeTest, TerrainOfAnOddLevelWithoutParentTerrain)
{
    QtRecord r = rec(0x80);
    r.terrainVersion = 9;
    auto* tree = static_cast<kuQuadTreeNode*>(decode("01230", packets::wrap(packets::quadtreeBody({r}))));
    ASSERT_NE(tree, nullptr);
    // The path has five digits, so the terrain belongs to the even level above, "0123". With no
    // parent in this packet, the id gets version 0 and not the record's 9.
    EXPECT_EQ(tree->terrain, find(pathId(kuTERRAIN_TYPE, 0, 0, "0123")));
}

TEST_F(QuadTreeTest, BadPacketsGiveNoTreeAndHoldNothing)
{
    QtRecord chan = rec(0x20 | 0x01);
    chan.channels = {{1, 1}};
    // A body that is well formed as it stands. The cases below leave out its wrapping or change a
    // single byte, so that just one check can refuse it.
    Bytes body = packets::quadtreeBody({chan, rec(0x80 | 0x10)});
    struct Case {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"not wrapped", body},
        {"missing child record", packets::wrap(packets::quadtreeBody({rec(0x0F), rec(0)}))},
        {"channel array past the body", [&] { Bytes b = body; b[32 + 12] = 0xF0; return packets::wrap(b); }()},
        {"record size below 32", [&] { Bytes b = body; b[16] = 16; return packets::wrap(b); }()},
        {"another packet type", packets::wrap(packets::quadtreeBody({rec(0)}, 3))},
        {"no records", packets::wrap(packets::quadtreeBody({}))},
        {"its own packet as child packet", [] {
             // The boundary's child packet would have the same type, version and path as the
             // packet being decoded, so the tree would hold a reference to the node that owns it.
             QtRecord self = rec(0x10);
             self.childVersion = 1; // the node decoded below: version 1, path "0"
             return packets::wrap(packets::quadtreeBody({self}));
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode("0", c.packet), nullptr);
        EXPECT_EQ(node->heap, nullptr);
        // Releasing the fixture's reference before the update means that a node still counted
        // afterwards was left over from the decode.
        cache.releaseNode(node);
        cache.update(true);
        EXPECT_EQ(cache.counts().nodes, 0u); // nothing acquired survives a failed decode
    }
    // A walk 32 levels deep from the root is the limit.
    std::vector<QtRecord> chain(33, rec(0x01));
    chain.push_back(rec(0));
    EXPECT_EQ(decode("", packets::wrap(packets::quadtreeBody(chain))), nullptr);
    chain.resize(32);
    chain.push_back(rec(0));
    EXPECT_NE(decode("", packets::wrap(packets::quadtreeBody(chain))), nullptr);
}

TEST_F(QuadTreeTest, TerrainPacketMeshesByGroup)
{
    using packets::MeshVertex;
    Bytes mesh = packets::meshBytes(0, 0, 0.01, 0.01, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, 10);
    // A packet has twenty entries in groups of four, so entry 13 lies in group 13 / 4 = 3. Entries
    // left empty must give null meshes.
    std::vector<Bytes> entries(20);
    entries[1] = mesh;
    entries[13] = mesh;
    auto* data = static_cast<kuTerrainPacketData*>(
        decode("01", packets::wrap(packets::terrainBody(entries)), kuTERRAIN_TYPE));
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(data->meshes[i] != nullptr, i == 1 || i == 13) << i;
    // Group 3's origin is the tile's centre: (x0 + s/2, y0 + s/2) of tile "01".
    double x0, y0, s;
    pathId(kuTERRAIN_TYPE, 0, 0, "01").tile(x0, y0, s);
    const double sph[3] = {x0 + s / 2, y0 + s / 2, 0};
    double o[3];
    kuSphericalToCartesian(sph, o);
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(data->meshes[13]->origin[k], o[k]);
    EXPECT_EQ(data->meshes[1]->faceCount, 1);

    auto* empty = static_cast<kuTerrainPacketData*>(
        decode("02", packets::wrap(packets::terrainBody({})), kuTERRAIN_TYPE));
    // A packet of empty entries is still valid: the data exists and only its mesh pointers are
    // null.
    ASSERT_NE(empty, nullptr);
    for (auto* m : empty->meshes)
        EXPECT_EQ(m, nullptr);

    Bytes cut = packets::terrainBody(entries);
    cut.resize(cut.size() - 5);
    EXPECT_EQ(decode("03", packets::wrap(cut), kuTERRAIN_TYPE), nullptr);
    Bytes longer = packets::terrainBody(entries);
    // An entry starts with a four-byte size. Entry 0 is empty and takes up only its size, so entry
    // 1's size starts at byte 4; the two low bytes set to 0xFF claim at least 65535 bytes.
    longer[4] = 0xFF; // entry 1 claims more bytes than follow
    longer[5] = 0xFF;
    EXPECT_EQ(decode("03", packets::wrap(longer), kuTERRAIN_TYPE), nullptr);
    EXPECT_EQ(decode("03", packets::wrap(Bytes(40, 0)), kuTERRAIN_TYPE), nullptr); // 10 entries only
}

TEST_F(QuadTreeTest, SingleProcessorDecodesTakeTurnsWithTheFrameLoop)
{
    kuCache::setSingleProcessor(true);
    EXPECT_NE(decode("1", packets::wrap(packets::quadtreeBody({rec(0)}))), nullptr);
    EXPECT_NE(decode("11", packets::wrap(packets::terrainBody({})), kuTERRAIN_TYPE), nullptr);
    // The decoder must have given the loader lock back on return, or the frame loop could not take
    // its turn.
    EXPECT_FALSE(cache.loaderLockHeldByCaller());
    kuCache::setSingleProcessor(false);
}

namespace {
// Loads at once on the calling thread, as the loader does for a capture.
struct PacketLoader : kuCacheLoader {
    // Has to be set before a node is locked, because loadNow reads it during that call.
    Bytes packet;
    bool running = false;
    void request(kuCache*, kuCacheNode*, int8_t) override {}
    void loadNow(kuCache* cache, kuCacheNode* n) override
    {
        Bytes copy = packet;
        kuPacketBuffer p{copy.data(), copy.size(), copy.size()};
        // The decode status goes straight into the result, so completeLoads also hears of a failed
        // decode.
        kuLoadResult r{n, cache->decodeNode(n, &p), true};
        cache->completeLoads(&r, 1);
    }
    void cancel(kuCache*, kuCacheNode*) override {}
    int flushRequests() override { return 0; }
    int32_t flushDiskCache() override { return 0; }
    uint8_t getRequestFlag() const override { return 1; }
    void startThread() override { running = true; }
    void stopThread() override { running = false; }
    bool isThreadRunning() const override { return running; }
};
} // namespace

TEST_F(QuadTreeTest, ASynchronousLoadOnTheFrameSideNeverWaitsForItsOwnLock)
{
    PacketLoader loader;
    cache.setLoader(&loader);
    kuCache::setSingleProcessor(true);
    // Written by the frame thread and polled by the test thread, so it must be atomic.
    std::atomic<bool> done{false};
    // The frame side runs on a thread of its own, so that a deadlock there shows up as a timeout
    // and does not hang the test.
    std::thread frame([&] {
        cache.enableLoaderThread(true); // the frame side holds the loader lock
        struct Case {
            uint16_t type;
            const char* path;
            Bytes packet;
        } cases[] = {
            {kuQUADTREE_TYPE, "2", packets::wrap(packets::quadtreeBody({rec(0)}))},
            {kuTERRAIN_TYPE, "22", packets::wrap(packets::terrainBody({}))},
        };
        for (const Case& c : cases) {
            loader.packet = c.packet;
            kuCacheNode* n = cache.acquireNode(pathId(c.type, 1, 0, c.path));
            // The node has no data yet, so locking it makes the loader decode on this thread,
            // which already holds the loader lock.
            EXPECT_NE(cache.lockData(n), nullptr) << c.path;
            EXPECT_TRUE(cache.loaderLockHeldByCaller()) << "the frame side's hold outlives the decoder's turns";
            cache.unlockData(n);
            cache.releaseNode(n);
        }
        done = true;
    });
    // Waits for at most 500 times 10 ms, about five seconds, and stops as soon as the thread is
    // done.
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "deadlocked";
    // A stuck decoder would keep join below from returning, so the lock is released for it first.
    if (!done)
        cache.enableLoaderThread(false); // frees the waiting decoder
    frame.join();
    if (done)
        cache.enableLoaderThread(false);
    kuCache::setSingleProcessor(false);
    // The loader is local to this test while the cache belongs to the fixture and lives longer, so
    // the cache must forget the pointer.
    cache.setLoader(nullptr);
}
