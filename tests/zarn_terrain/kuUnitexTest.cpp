// The clip texture stack on the off-screen Direct3D 8 device: its levels,
// where imagery notes go, uploads nearest the centre first within the budget,
// the seam rules of a roaming level, and the base imagery drawn the right way
// up through the terrain draw list.
#include "terrain/kuRoamingTexture.h"
#include "terrain/kuTerrainDrawList.h"
#include "terrain/kuUnitex.h"

#include "TerrainFixture.h"

#include "Cache/kuTextureTileDescriptor.h"
#include "core/kuOptions.h"

#include "kitDx8TestSupport.h"
#include "qxGfxEnums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace ku::ZARN;
using namespace terrain_test;

namespace {

// The imagery key of tile (col, row) of a level 2^n texels on a side.
kuCacheId tileId(int col, int row, int n, int version = 1)
{
    static const char kDigit[4] = {'0', '1', '3', '2'};
    std::string path;
    const unsigned x = unsigned(col) * 256, y = unsigned(row) * 256;
    for (int j = n - 1; j >= 8; --j)
        path += kDigit[((y >> j) & 1) * 2 + ((x >> j) & 1)];
    return pathId(0x182, uint16_t(version), path);
}

void serveTile(const kuCacheId& id, uint8_t r, uint8_t g, uint8_t b)
{
    ASSERT_NE(serve(id, packets::jpeg(packets::solidRgb(256, 256, r, g, b), 256, 256, 95)), nullptr);
}

struct UnitexTest : ::testing::Test {
    qxDxVisualContext* vc = nullptr;
    std::unique_ptr<kuUnitex> stack;

    void SetUp() override
    {
        kuCache::createSingleton();
        setTerrainEnabled(false);
        vc = makeContext(64, 64);
        ASSERT_NE(vc, nullptr);
        ASSERT_EQ(vc->initializeDevice(), qxResult(0));
        stack.reset(kuUnitex::create(vc));
        ASSERT_NE(stack, nullptr);
    }
    void TearDown() override
    {
        stack.reset();
        if (vc)
            vc->unref();
        kuCache::destroySingleton();
        setTerrainEnabled(false);
    }
    int loadedSlots(kuRoamingTexture* r)
    {
        int n = 0;
        for (int i = 0; i < r->slotCols() * r->slotRows(); ++i)
            n += !r->slot(i).loaded.empty();
        return n;
    }
};

} // namespace

TEST_F(UnitexTest, DefaultsGiveTwentyTwoRoamingLevelsAndABase)
{
    EXPECT_EQ(stack->levelCount(), 31);
    ASSERT_EQ(stack->roamingCount(), 22);
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ(stack->roaming(i)->texture()->width, 512);
        EXPECT_EQ(stack->roaming(i)->texture()->height, 512);
        EXPECT_EQ(stack->roaming(i)->tilesAcross(), 1 << (22 - i));
    }
    EXPECT_EQ(stack->width, 256);
    EXPECT_EQ(stack->height, 256);
    ASSERT_NE(stack->baseDescriptor(), nullptr);
    EXPECT_EQ(stack->baseDescriptor()->version, 0);
    EXPECT_GE(stack->textureId(), 0);
}

TEST_F(UnitexTest, CentreIsClampedAndNotesFindTheirLevels)
{
    stack->setCentre(-0.3, 1.7);
    EXPECT_EQ(stack->centreU(), 0.0);
    EXPECT_EQ(stack->centreV(), 1.0);
    // A centre on a tile boundary moves one 8-texel step off it.
    stack->setCentre(0.5, 0.5);
    kuRoamingTexture* r = stack->roaming(10);
    EXPECT_NE(r->snappedU(), 0.5);
    EXPECT_NEAR(std::fabs(r->snappedU() - 0.5), 8.0 / (1LL << 20), 1e-15);

    const uint8_t none[8] = {};
    const int R = stack->roamingCount(), N = stack->levelCount();
    const double lo[2] = {0.25, 0.25}, hi[2] = {0.75, 0.75};
    // Quadtree level 0 goes to the base.
    stack->noteImageryTile(0 + N - R - 1, lo, hi, 7, none, 0);
    EXPECT_EQ(stack->baseDescriptor()->version, 7);
    EXPECT_EQ(stack->baseState(), 1);
    // Quadtree level 1 goes to roaming level R - 1.
    const double lo1[2] = {0.5, 0.5}, hi1[2] = {1, 1};
    stack->noteImageryTile(1 + N - R - 1, lo1, hi1, 3, none, 0);
    EXPECT_TRUE(stack->roaming(R - 1)->noted());
    int version = 0;
    EXPECT_TRUE(stack->roaming(R - 1)->isTilePresent(1, 1, &version, nullptr));
    EXPECT_EQ(version, 3);
    for (int k = 0; k < R - 1; ++k)
        EXPECT_FALSE(stack->roaming(k)->noted());
    // Nothing is loaded: every patch is textured from the base.
    EXPECT_EQ(stack->selectLevel(lo1, hi1), R);
}

TEST_F(UnitexTest, UploadsGoNearestTheCentreFirstWithinTheBudget)
{
    // Roaming level R - 3: 8 x 8 tiles of 256, a window of 2 x 2 tiles.
    const int R = stack->roamingCount(), N = stack->levelCount(), k = R - 3, n = 11;
    kuRoamingTexture* r = stack->roaming(k);
    stack->setCentre(0.3, 0.6);
    const int cc = int(r->snappedU() * 8), cr = int(r->snappedV() * 8);
    const uint8_t none[8] = {};
    for (int row = r->rangeR0(); row < r->rangeR1(); ++row)
        for (int col = r->rangeC0(); col < r->rangeC1(); ++col) {
            serveTile(tileId(col, row, n), uint8_t(40 * col), uint8_t(40 * row), 90);
            const double lo[2] = {col / 8.0, row / 8.0}, hi[2] = {(col + 1) / 8.0, (row + 1) / 8.0};
            stack->noteImageryTile(3 + N - R - 1, lo, hi, 1, none, 0);
        }
    // A budget of nothing still uploads the first entry: the centre's tile.
    double budget = 0;
    long long texels = 0;
    double seconds = -1;
    EXPECT_TRUE(r->update(&budget, &texels, &seconds, 3, false, nullptr));
    EXPECT_EQ(loadedSlots(r), 1);
    EXPECT_FALSE(r->slot(r->slotOf(cc, cr)).loaded.empty());
    EXPECT_GT(texels, 0);
    EXPECT_EQ(seconds, 0.0);
    // Each further update of no budget adds one more.
    r->update(&budget, &texels, &seconds, 3, false, nullptr);
    EXPECT_EQ(loadedSlots(r), 2);
    // The stack's update with its time limit finishes the window.
    for (int i = 0; i < 20 && loadedSlots(r) < 9; ++i)
        stack->update(0.5, false, nullptr);
    EXPECT_EQ(loadedSlots(r), 9);
    // A patch inside the centre tile is textured from this level.
    const double lo[2] = {cc / 8.0 + 1 / 32.0, cr / 8.0 + 1 / 32.0};
    const double hi[2] = {cc / 8.0 + 2 / 32.0, cr / 8.0 + 2 / 32.0};
    EXPECT_TRUE(r->covers(lo, hi));
    EXPECT_EQ(stack->selectLevel(lo, hi), k);
    // Its quadrant touching the west edge needs the west tile's texels there.
    const double west[2] = {cc / 8.0, cr / 8.0 + 1 / 32.0};
    EXPECT_TRUE(r->covers(west, hi));
    // The texture matrix maps a virtual texel to where it lives in the
    // repeating texture: x mod w.
    const double* m = r->getTextureMatrix();
    EXPECT_EQ(m[0], 4.0);
    for (double p : {r->window().uLo, r->window().uLo + 37.0 / 2048, r->window().uHi - 3.0 / 2048}) {
        const double u = p * m[0] + m[12];
        EXPECT_NEAR(u - std::floor(u), std::fmod(p * 2048, 512) / 512, 1e-9) << p;
    }
}

TEST_F(UnitexTest, AnEdgeIsCoveredOnlyWhenTheNeighbourReachesItOrIsMissing)
{
    const int R = stack->roamingCount(), N = stack->levelCount(), n = 11;
    kuRoamingTexture* r = stack->roaming(R - 3);
    stack->setCentre(0.3, 0.6);
    const int cc = int(r->snappedU() * 8), cr = int(r->snappedV() * 8);
    const uint8_t none[8] = {};
    struct Case {
        bool westNoted, westServed, covered;
    } cases[] = {{true, true, true}, {true, false, false}, {false, false, true}};
    for (const Case& c : cases) {
        // The stack's tiles go before the cache that holds them.
        stack.reset();
        kuCache::destroySingleton();
        kuCache::createSingleton();
        stack.reset(kuUnitex::create(vc));
        r = stack->roaming(R - 3);
        stack->setCentre(0.3, 0.6);
        for (int dc = -1; dc <= 0; ++dc) {
            const bool west = dc == -1;
            if (west && !c.westNoted)
                continue;
            if (!west || c.westServed)
                serveTile(tileId(cc + dc, cr, n), 200, 10, 10);
            const double lo[2] = {(cc + dc) / 8.0, cr / 8.0}, hi[2] = {(cc + dc + 1) / 8.0, (cr + 1) / 8.0};
            stack->noteImageryTile(3 + N - R - 1, lo, hi, 1, none, 0);
        }
        for (int i = 0; i < 10; ++i)
            stack->update(0.5, false, nullptr);
        const double west[2] = {cc / 8.0, cr / 8.0 + 1 / 32.0};
        const double hi[2] = {cc / 8.0 + 1 / 32.0, cr / 8.0 + 2 / 32.0};
        const double inner[2] = {cc / 8.0 + 1 / 64.0, cr / 8.0 + 1 / 32.0};
        EXPECT_EQ(r->covers(west, hi), c.covered) << c.westNoted << c.westServed;
        EXPECT_TRUE(r->covers(inner, hi));
    }
}

TEST_F(UnitexTest, TheBaseImageryIsDrawnSouthUp)
{
    // The root tile's first 128 rows are red, the rest blue: rows start at
    // the south, so the southern hemisphere is red.
    packets::Bytes rgb = packets::solidRgb(256, 256, 0, 0, 230);
    for (int i = 0; i < 256 * 128; ++i) {
        rgb[3 * i] = 230;
        rgb[3 * i + 2] = 0;
    }
    ASSERT_NE(serve(tileId(0, 0, 8, 4), packets::jpeg(rgb, 256, 256, 95)), nullptr);
    stack.reset();
    kuTerrainDrawList list(vc);
    ASSERT_TRUE(list.allocateBuffers());
    const uint8_t none[8] = {};
    const double lo[2] = {0, 0}, hi[2] = {1, 1};
    list.unitex()->noteImageryTile(list.unitex()->levelCount() - list.unitex()->roamingCount() - 1, lo, hi, 4, none, 0);
    list.beginFrame();
    list.updateClipTexture();
    EXPECT_EQ(list.unitex()->baseState(), 2);
    // One grid patch over the whole target: clip-space positions, the south
    // (v = 0.25) at the bottom and the north (v = 0.75) at the top.
    kuGridVertex g[9];
    const double xy[9][2] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    for (int k = 0; k < 9; ++k) {
        g[k].x = float(xy[k][0]);
        g[k].y = float(xy[k][1]);
        g[k].z = 0.5f;
        g[k].u = 0.25 + 0.25 * (xy[k][0] + 1);
        g[k].v = 0.5 + 0.25 * xy[k][1];
    }
    const double origin[3] = {0, 0, 0};
    list.setPatchTexture(0, 0.25, 0.25, 0.75, 0.75, origin);
    EXPECT_EQ(list.currentClipLevel(), list.unitex()->roamingCount());
    list.addGridPatch(0xFF, g, 1, 0, kuBoundingBoxd(0.5, -0.5, 1, -1, 0, 0));
    vc->setLightingEnabled(false);
    vc->setCullingEnabled(false);
    vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, qxMatrix44f::identityMatrix);
    vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, qxMatrix44f::identityMatrix);
    vc->setClearColorPacked(0xFF000000);
    ASSERT_TRUE(vc->beginScene());
    vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    list.draw(nullptr);
    vc->endSceneAndPresent();
    const Rgb top = pixelAt(vc, 32, 8), bottom = pixelAt(vc, 32, 56);
    EXPECT_TRUE(near(top, 0, 0, 230, 30)) << top.r << "," << top.g << "," << top.b;
    EXPECT_TRUE(near(bottom, 230, 0, 0, 30)) << bottom.r << "," << bottom.g << "," << bottom.b;
}
