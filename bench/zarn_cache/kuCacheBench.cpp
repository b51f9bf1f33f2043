// Data loading beside its peers, in one run: descrambling against memcpy of
// the same bytes, the JPEG-to-texel tile decode against a plain libjpeg-turbo
// decode of the same tile, the node table's lookup against std::unordered_map
// over the same tile ids at a session's sizes, and the quadtree packet decode
// in a cache that holds them against the same decode in an empty one.
#include "Cache/kuCache.h"
#include "Cache/kuCacheTable.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuTextureTile.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include "PacketWriter.h"

#include "bedrock/System.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

using namespace ku::ZARN;
using packets::Bytes;

namespace {

constexpr size_t kPacketBytes = 128 * 1024;

// A 256 x 256 tile with detail, like imagery: smooth colour fields with noise.
const Bytes& tileJpeg()
{
    static const Bytes jpeg = [] {
        Bytes rgb(256 * 256 * 3);
        uint32_t s = 1;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                s = s * 1664525u + 1013904223u;
                const int n = int(s >> 27);
                uint8_t* p = &rgb[3 * (y * 256 + x)];
                p[0] = uint8_t(100 + 80 * std::sin(x * 0.05) + n);
                p[1] = uint8_t(120 + 60 * std::cos(y * 0.07) + n);
                p[2] = uint8_t(90 + 40 * std::sin((x + y) * 0.03) + n);
            }
        return packets::jpeg(rgb, 256, 256, 85);
    }();
    return jpeg;
}

// Frames as the frame loop steps them.
void stepFrames(int n)
{
    for (int i = 0; i < n; ++i)
        ku::System::setNextFrame();
}

void BM_Memcpy(benchmark::State& st)
{
    std::vector<uint8_t> src(kPacketBytes, 0x5A), dst(kPacketBytes);
    for (auto _ : st) {
        std::memcpy(dst.data(), src.data(), kPacketBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPacketBytes));
}
BENCHMARK(BM_Memcpy);

void BM_Descramble(benchmark::State& st)
{
    const Bytes key = packets::testKey();
    kuPacketKey k(key.data(), key.size());
    std::vector<uint8_t> buf(kPacketBytes, 0x5A);
    for (auto _ : st) {
        k.descramble(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kPacketBytes));
}
BENCHMARK(BM_Descramble);

void BM_PlainTurboDecode(benchmark::State& st)
{
    const Bytes& jpeg = tileJpeg();
    tjhandle t = tjInitDecompress();
    std::vector<uint8_t> out(256 * 256 * 3);
    for (auto _ : st) {
        tjDecompress2(t, jpeg.data(), jpeg.size(), out.data(), 256, 0, 256, TJPF_RGB, 0);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(t);
}
BENCHMARK(BM_PlainTurboDecode);

// The whole decode of an imagery node: JPEG to 5551 texels in the node's heap,
// then the heap's deletion.
void BM_TileDecode5551(benchmark::State& st)
{
    kuRoot::getSingleton()->tex1.tileSize.set(256);
    UnitexOptions::sInstance.textureFormat = kuTEXELS_RGBA_5551_16;
    UnitexOptions::sInstance.borderWidth.setValue(0);
    kuCache cache;
    const uint8_t d[1] = {2};
    kuCacheNode* node = cache.acquireNode(kuCacheId::make(kuTEXTURE_TILE_TYPE, 1, 0, 1, d));
    Bytes copy = tileJpeg();
    for (auto _ : st) {
        kuPacketBuffer p{copy.data(), copy.size(), copy.size()};
        if (cache.decodeNode(node, &p) != 0) {
            st.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(node->data);
        delete node->heap;
        node->heap = nullptr;
        node->data = nullptr;
    }
}
BENCHMARK(BM_TileDecode5551);

// The same decode as the cache lives it: each tile is kept in a node of its
// own, the cache evicts the oldest beyond its budget frame by frame (giving
// memory back as it does), and the next tile lands in whatever pages that
// leaves. Only the decode is timed.
void BM_TileDecode5551Cached(benchmark::State& st)
{
    kuRoot::getSingleton()->tex1.tileSize.set(256);
    UnitexOptions::sInstance.textureFormat = kuTEXELS_RGBA_5551_16;
    UnitexOptions::sInstance.borderWidth.setValue(0);
    kuRoot::getSingleton()->synchronization.enable.set(false);
    kuCache::setMemoryCacheSize(32);
    kuCache cache;
    Bytes copy = tileJpeg();
    uint32_t n = 0;
    for (auto _ : st) {
        ++n;
        const uint8_t d[8] = {uint8_t(n & 3),      uint8_t(n >> 2 & 3),  uint8_t(n >> 4 & 3),  uint8_t(n >> 6 & 3),
                              uint8_t(n >> 8 & 3), uint8_t(n >> 10 & 3), uint8_t(n >> 12 & 3), uint8_t(n >> 14 & 3)};
        kuCacheNode* node = cache.acquireNode(kuCacheId::make(kuTEXTURE_TILE_TYPE, uint16_t(1 + (n >> 16)), 0, 8, d));
        Bytes packet = copy;
        kuPacketBuffer p{packet.data(), packet.size(), packet.size()};
        if (!node || cache.decodeNode(node, &p) != 0) {
            st.SkipWithError("decode failed");
            return;
        }
        st.PauseTiming();
        kuLoadResult r{node, 0, false};
        cache.completeLoads(&r, 1);
        cache.releaseNode(node);
        stepFrames(10);
        cache.update(false);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_TileDecode5551Cached);

Bytes quadtreePacket()
{
    // Four full levels below the packet's node: 85 records, each with imagery
    // and terrain, the leaves at a packet boundary.
    std::vector<packets::QtRecord> recs;
    std::function<void(int)> add = [&](int depth) {
        packets::QtRecord r;
        r.flags = 0x40 | 0x80 | (depth == 3 ? 0x10 : 0x0F);
        r.imageryVersion = 3;
        r.terrainVersion = 2;
        if (depth == 2)
            r.flags |= 0x20, r.channels = {{1, 2}, {5, 1}};
        recs.push_back(r);
        if (depth < 3)
            for (int i = 0; i < 4; ++i)
                add(depth + 1);
    };
    add(0);
    return packets::wrap(packets::quadtreeBody(recs));
}

// The ids of a session's tiles as the decoders and the clip stack build them:
// imagery at every level and terrain at the even ones, path by path from the
// top down.
std::vector<kuCacheId> tileIds(size_t count)
{
    std::vector<kuCacheId> ids;
    ids.reserve(count);
    uint8_t digits[kuCacheId::kMaxPathLength];
    for (int depth = 1; ids.size() < count && depth <= 15; ++depth) {
        for (uint32_t p = 0; ids.size() < count && p < (1u << 2 * depth); ++p) {
            for (int i = 0; i < depth; ++i)
                digits[i] = uint8_t(p >> 2 * (depth - 1 - i) & 3);
            ids.push_back(kuCacheId::make(kuTEXTURE_TILE_TYPE, 7, 0, depth, digits));
            if (depth % 2 == 0 && ids.size() < count)
                ids.push_back(kuCacheId::make(kuTERRAIN_TYPE, 5, 0, depth, digits));
        }
    }
    return ids;
}

// The same ids in the order lookups ask for them: any.
std::vector<kuCacheId> shuffled(std::vector<kuCacheId> ids)
{
    std::mt19937 rng(12345);
    std::shuffle(ids.begin(), ids.end(), rng);
    return ids;
}

struct IdHash {
    size_t operator()(const kuCacheId& id) const noexcept { return kuCacheTableHash(id); }
};

// The node table and its peer over the same nodes, made as the cache makes
// them (one allocation a node) and kept for the run.
struct Tables {
    std::vector<std::unique_ptr<kuCacheNode>> nodes;
    kuCacheTable table{65536}; // the size the cache starts its table at
    std::unordered_map<kuCacheId, kuCacheNode*, IdHash> map;
    std::vector<kuCacheId> lookups;
    bool ok = true;
};

Tables& tables(size_t count)
{
    static std::map<size_t, std::unique_ptr<Tables>> made;
    std::unique_ptr<Tables>& t = made[count];
    if (!t) {
        t = std::make_unique<Tables>();
        const std::vector<kuCacheId> ids = tileIds(count);
        for (const kuCacheId& id : ids) {
            t->nodes.push_back(std::make_unique<kuCacheNode>());
            t->nodes.back()->id = id;
            t->ok = t->ok && t->table.insert(t->nodes.back().get()) && t->map.emplace(id, t->nodes.back().get()).second;
        }
        t->ok = t->ok && ids.size() == count;
        t->lookups = shuffled(ids);
    }
    return *t;
}

// A cache holding count nodes of tile ids, each referenced, as a session's
// quadtree and clip stack hold them.
struct FilledCache {
    kuCache cache;
    std::vector<kuCacheNode*> held;
    std::vector<kuCacheId> lookups;
    bool ok = true;
};

FilledCache& filledCache(size_t count)
{
    static std::map<size_t, std::unique_ptr<FilledCache>> made;
    std::unique_ptr<FilledCache>& f = made[count];
    if (!f) {
        f = std::make_unique<FilledCache>();
        const std::vector<kuCacheId> ids = tileIds(count);
        for (const kuCacheId& id : ids) {
            kuCacheNode* n = f->cache.acquireNode(id);
            f->ok = f->ok && n;
            f->held.push_back(n);
        }
        f->ok = f->ok && ids.size() == count && f->cache.counts().nodes == count;
        f->lookups = shuffled(ids);
    }
    return *f;
}

void BM_NodeTableFind(benchmark::State& st)
{
    Tables& t = tables(size_t(st.range(0)));
    if (!t.ok) {
        st.SkipWithError("the table did not take every id");
        return;
    }
    size_t i = 0;
    for (auto _ : st) {
        kuCacheNode* n = t.table.find(t.lookups[i]);
        if (!n) {
            st.SkipWithError("an id was not found");
            return;
        }
        benchmark::DoNotOptimize(n);
        if (++i == t.lookups.size())
            i = 0;
    }
}

void BM_UnorderedMapFind(benchmark::State& st)
{
    Tables& t = tables(size_t(st.range(0)));
    if (!t.ok) {
        st.SkipWithError("the map did not take every id");
        return;
    }
    size_t i = 0;
    for (auto _ : st) {
        auto it = t.map.find(t.lookups[i]);
        if (it == t.map.end()) {
            st.SkipWithError("an id was not found");
            return;
        }
        benchmark::DoNotOptimize(it->second);
        if (++i == t.lookups.size())
            i = 0;
    }
}

// What a user of the cache pays: the lookup under the table lock with the
// reference it adds and drops.
void BM_CacheAcquireRelease(benchmark::State& st)
{
    FilledCache& f = filledCache(size_t(st.range(0)));
    if (!f.ok) {
        st.SkipWithError("the cache did not take every id");
        return;
    }
    size_t i = 0;
    for (auto _ : st) {
        kuCacheNode* n = f.cache.acquireNode(f.lookups[i]);
        if (!n) {
            st.SkipWithError("acquiring a held id failed");
            return;
        }
        f.cache.releaseNode(n);
        if (++i == f.lookups.size())
            i = 0;
    }
}
// Each size's three side by side, so a change in the machine's load falls on
// all three alike.
BENCHMARK(BM_NodeTableFind)->Arg(1000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000);
BENCHMARK(BM_CacheAcquireRelease)->Arg(1000);
BENCHMARK(BM_NodeTableFind)->Arg(100000);
BENCHMARK(BM_UnorderedMapFind)->Arg(100000);
BENCHMARK(BM_CacheAcquireRelease)->Arg(100000);
BENCHMARK(BM_NodeTableFind)->Arg(1000000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000000);
BENCHMARK(BM_CacheAcquireRelease)->Arg(1000000);

// One quadtree packet decoded into a cache that holds count nodes (0: empty):
// the decode acquires the terrain, channel and child packet nodes of its 85
// records under the table lock.
void BM_QuadtreePacketDecode(benchmark::State& st)
{
    FilledCache& f = filledCache(size_t(st.range(0)));
    if (!f.ok) {
        st.SkipWithError("the cache did not take every id");
        return;
    }
    kuCache& cache = f.cache;
    const Bytes packet = quadtreePacket();
    const uint8_t d[2] = {0, 1};
    kuCacheNode* node = cache.acquireNode(kuCacheId::make(kuQUADTREE_TYPE, 1, 0, 2, d));
    kuCacheNodeType* type = kuCacheNodeType::find(kuQUADTREE_TYPE);
    if (!node || !type) {
        st.SkipWithError("no quadtree node");
        return;
    }
    Bytes copy = packet;
    for (auto _ : st) {
        kuPacketBuffer p{copy.data(), copy.size(), copy.size()};
        if (cache.decodeNode(node, &p) != 0) {
            st.SkipWithError("decode failed");
            cache.releaseNode(node);
            return;
        }
        type->freeData(&cache, node, node->data);
        delete node->heap;
        node->heap = nullptr;
        node->data = nullptr;
    }
    cache.releaseNode(node);
    st.SetItemsProcessed(int64_t(st.iterations()) * 85);
}
BENCHMARK(BM_QuadtreePacketDecode)->Arg(0)->Arg(100000)->Arg(1000000);

// The per-frame lookup of a loaded node, from a new frame and within one.
struct NoLoader : kuCacheLoader {
    void request(kuCache*, kuCacheNode*, int8_t) override {}
    void loadNow(kuCache* cache, kuCacheNode* n) override
    {
        uint8_t b[8] = {};
        kuPacketBuffer p{b, 8, 8};
        cache->decodeNode(n, &p);
        kuLoadResult r{n, n->data ? 0 : -1, true};
        cache->completeLoads(&r, 1);
    }
    void cancel(kuCache*, kuCacheNode*) override {}
    int flushRequests() override { return 0; }
    int32_t flushDiskCache() override { return 0; }
    uint8_t getRequestFlag() const override { return 1; }
    void startThread() override {}
    void stopThread() override {}
    bool isThreadRunning() const override { return false; }
};
struct OneByteType : kuCacheNodeType {
    OneByteType() : kuCacheNodeType(0x02, 0x0B, false) {}
    void* decode(kuCache* c, kuCacheNode* n, kuPacketBuffer*) override { return c->getNodeHeap(n)->alloc(8); }
    void freeData(kuCache*, kuCacheNode*, void*) override {}
};

// Registered once for the process: a second type of the same id ends it.
void registerOneByteType()
{
    static OneByteType type;
}

void BM_CacheGetData(benchmark::State& st)
{
    registerOneByteType();
    kuCache cache;
    NoLoader loader;
    cache.setLoader(&loader);
    std::vector<kuCacheNode*> nodes;
    for (int i = 0; i < 1024; ++i) {
        const uint8_t d[5] = {uint8_t(i & 3), uint8_t(i >> 2 & 3), uint8_t(i >> 4 & 3), uint8_t(i >> 6 & 3),
                              uint8_t(i >> 8 & 3)};
        nodes.push_back(cache.acquireNode(kuCacheId::make(0x0B02, 1, 0, 5, d)));
        if (!nodes.back() || !cache.loadSync(nodes.back(), 0)) {
            st.SkipWithError("a node did not load");
            cache.setLoader(nullptr);
            return;
        }
    }
    for (auto _ : st) {
        if (st.range(0))
            stepFrames(1), cache.update(false);
        for (kuCacheNode* n : nodes)
            benchmark::DoNotOptimize(cache.getData(n, 0));
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 1024);
    cache.setLoader(nullptr);
}
BENCHMARK(BM_CacheGetData)->Arg(0)->Arg(1);

// A frame's update that evicts down to the budget from a fragmented heap:
// what a frame pays for the cache's housekeeping. The hysteresis lets the
// loaded data grow past 1.1 times the budget first, so each update evicts
// about a dozen nodes (counted as nodes_evicted a frame).
void BM_UpdateEvictingToTheBudget(benchmark::State& st)
{
    registerOneByteType();
    kuRoot::getSingleton()->synchronization.enable.set(false);
    kuCache::setMemoryCacheSize(1);
    kuCache cache;
    NoLoader loader;
    cache.setLoader(&loader);
    // Fragment the heap: many small blocks, every other one freed.
    std::vector<void*> blocks;
    for (int i = 0; i < 200000; ++i)
        blocks.push_back(std::malloc(64 + (i % 7) * 48));
    for (size_t i = 0; i < blocks.size(); i += 2)
        std::free(blocks[i]);
    uint32_t n = 0, loadedBefore = 0;
    int64_t evicted = 0;
    for (auto _ : st) {
        st.PauseTiming();
        evicted += loadedBefore ? int64_t(loadedBefore) - cache.counts().loaded : 0;
        // Enough loaded nodes that the next update evicts (8 bytes each, 4
        // pages each: 75 of them pass the 1 MB budget's high water).
        while (cache.counts().loadedPages < 300) {
            ++n;
            const uint8_t d[8] = {uint8_t(n & 3),      uint8_t(n >> 2 & 3),  uint8_t(n >> 4 & 3),
                                  uint8_t(n >> 6 & 3), uint8_t(n >> 8 & 3),  uint8_t(n >> 10 & 3),
                                  uint8_t(n >> 12 & 3), uint8_t(n >> 14 & 3)};
            kuCacheNode* node = cache.acquireNode(kuCacheId::make(0x0B02, uint16_t(1 + (n >> 16)), 0, 8, d));
            if (!node || !cache.loadSync(node, 0)) {
                st.SkipWithError("a node did not load");
                break;
            }
            cache.releaseNode(node);
        }
        if (st.error_occurred())
            break;
        loadedBefore = cache.counts().loaded;
        stepFrames(10);
        st.ResumeTiming();
        cache.update(false);
    }
    evicted += loadedBefore ? int64_t(loadedBefore) - cache.counts().loaded : 0;
    st.counters["nodes_evicted"] = benchmark::Counter(double(evicted), benchmark::Counter::kAvgIterations);
    for (size_t i = 1; i < blocks.size(); i += 2)
        std::free(blocks[i]);
    cache.setLoader(nullptr);
    kuCache::setMemoryCacheSize(32);
}
BENCHMARK(BM_UpdateEvictingToTheBudget);

} // namespace

namespace {
void BM_Convert5551(benchmark::State& st)
{
    std::vector<uint8_t> bgr(256 * 256 * 3, 0x77);
    std::vector<uint16_t> out(256 * 256);
    for (auto _ : st) {
        kuConvertTo5551(bgr.data(), 256 * 256, out.data(), true);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Convert5551);
} // namespace
