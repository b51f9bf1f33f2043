// The clip texture stack's uploads of a frame (a 2 ms budget) beside copying
// the same texels, and one tile's upload through the level texture. The
// terrain's update step is timed on the program's road in TerrainUpdateBench.
#include "BenchRun.h"

#include <benchmark/benchmark.h>

#include "terrain/kuRoamingTexture.h"
#include "terrain/kuTerrainDrawList.h"
#include "terrain/kuUnitex.h"

#include "TerrainFixture.h"

#include "core/kuOptions.h"

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "bedrock/System.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using namespace ku::ZARN;
using namespace terrain_test;

namespace {

// Paris, normalised.
constexpr double kX = 2.35 / 180, kY = 48.85 / 180;

// The class must be registered before qxFindMetaObject can look it up by name. Returns null when
// the lookup, the cast or the device start fails, so a caller has to test the result.
qxDxVisualContext* makeDevice()
{
    qxVisualContext::registerClass();
    qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
    auto* vc = meta ? dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr)) : nullptr;
    if (!vc)
        return nullptr;
    qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 64, 64, 24, 0, 24, 8, -1.0f};
    vc->createRenderDestination(desc);
    if (vc->initializeDevice() != kSuccess)
        return nullptr;
    return vc;
}

// ok turns true only after the device exists and the draw list has its buffers; every user checks
// it first. The cache singleton holds a plain pointer to loader, which is declared first and so is
// destroyed after list.
struct World {
    RecordingLoader loader;
    qxDxVisualContext* vc = nullptr;
    std::unique_ptr<kuTerrainDrawList> list;
    bool ok = false;

    World()
    {
        kuCache::createSingleton()->setLoader(&loader);
        vc = makeDevice();
        if (!vc)
            return;
        list = std::make_unique<kuTerrainDrawList>(vc);
        ok = list->allocateBuffers();
    }
};

// Built on the first call and shared by the benchmarks until exit, so a failed set-up is not tried
// again.
World& world()
{
    static World w;
    return w;
}

// Uploads of a frame: the view moves east by 64 texels of the finest noted
// level, so every level gets new strips; 2 ms of budget.
void BM_ClipStackUploadsAFrame(benchmark::State& state)
{
    World& w = world();
    if (!w.ok) {
        state.SkipWithError("no world");
        return;
    }
    kuUnitex* stack = w.list->unitex();
    // Tiles for levels R-6 .. R-1 around the city, one colour a level.
    static bool served = false;
    const int R = stack->roamingCount();
    // The library may call this function several times while it settles the iteration count; the
    // tiles are served only once.
    if (!served) {
        served = true;
        for (int k = R - 10; k < R; ++k) {
            // Level k is 2^n texels across, in tiles of 256. With k = 20, n is 10 and there are 4
            // tiles across; the city falls in column 2, row 2, whose path is "20". A larger k is a
            // coarser level.
            const int n = 30 - k;
            const int tiles = 1 << (n - 8);
            const double u = kX / 2 + 0.5, v = kY / 2 + 0.5;
            const int cc = int(u * tiles), cr = int(v * tiles);
            for (int row = std::max(0, cr - 3); row <= std::min(tiles - 1, cr + 3); ++row)
                for (int col = std::max(0, cc - 3); col <= std::min(tiles - 1, cc + 3); ++col) {
                    // Indexed by the row bit times 2 plus the column bit: the digits go round the
                    // square, so both bits set gives 2 and the row bit alone gives 3.
                    static const char kDigit[4] = {'0', '1', '3', '2'};
                    std::string path;
                    const unsigned x = unsigned(col) * 256, y = unsigned(row) * 256;
                    for (int j = n - 1; j >= 8; --j)
                        path += kDigit[((y >> j) & 1) * 2 + ((x >> j) & 1)];
                    // The red value wraps at 256 (k = 13 gives 260, kept as 4), but ten successive
                    // levels still get ten different values.
                    serve(pathId(0x182, 1, path), packets::jpeg(packets::solidRgb(256, 256, uint8_t(20 * k), 90, 40),
                                                                 256, 256, 90));
                }
        }
    }
    long long frames = 0;
    double u = kX / 2 + 0.5;
    const double v = kY / 2 + 0.5;
    const uint8_t none[8] = {};
    for (auto _ : state) {
        state.PauseTiming();
        // The step is a quarter of a tile at level R-10 and halves with each coarser level.
        u += 64.0 / double(1LL << (30 - (R - 10)));
        stack->setCentre(u, v);
        for (int k = R - 10; k < R; ++k) {
            kuRoamingTexture* r = stack->roaming(k);
            const int tiles = r->tilesAcross();
            for (int row = r->rangeR0(); row < r->rangeR1(); ++row)
                for (int col = r->rangeC0(); col < r->rangeC1(); ++col) {
                    // The tile's corners as fractions of the whole level, column first: with 4
                    // tiles across, column 2 and row 1 span (0.5, 0.25) to (0.75, 0.5).
                    const double lo[2] = {double(col) / tiles, double(row) / tiles};
                    const double hi[2] = {double(col + 1) / tiles, double(row + 1) / tiles};
                    // R cancels out: the level passed is levelCount() - k - 1, which grows as k
                    // falls to the finer levels.
                    stack->noteImageryTile(R - k + stack->levelCount() - R - 1, lo, hi, 1, none, 0);
                }
        }
        // Only the update is timed; moving the centre and noting the tiles are not.
        state.ResumeTiming();
        stack->update(0.002, false, nullptr);
        ++frames;
    }
    state.counters["frames"] = double(frames);
}

// The peer: copying one tile's texels (what one upload moves at most).
void BM_MemcpyOfOneTile(benchmark::State& state)
{
    std::vector<uint8_t> from(256 * 256 * 3, 7), to(256 * 256 * 3);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}

// One tile's upload through the level texture (the kit and the device layer).
void BM_UploadOfOneTile(benchmark::State& state)
{
    World& w = world();
    if (!w.ok) {
        state.SkipWithError("no world");
        return;
    }
    kuUnitexLevel* level = w.list->unitex()->roaming(w.list->unitex()->roamingCount() - 3)->texture();
    std::vector<uint8_t> tile(256 * 256 * 3, 7);
    // Each pass rewrites the same corner rectangle with as many bytes as the memcpy peer copies
    // (196,608), so the two byte rates compare directly.
    for (auto _ : state)
        level->uploadSubImage(0, 0, 0, 256, 256, tile.data(), int(tile.size()), 256, 0, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tile.size()));
}

BENCHMARK(BM_MemcpyOfOneTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadOfOneTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClipStackUploadsAFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // All of this precedes the run, because world() creates its device inside the first benchmark
    // that asks for it.
    qxDx8InstallBackEnd();
    qxCoreSetSettingsText("");
    qxCoreInit(kQxHeaderVersion);
    return benchrun::run(argc, argv);
}
