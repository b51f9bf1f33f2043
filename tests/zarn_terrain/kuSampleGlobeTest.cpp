// A frame of the local data service's sample database (five levels), loaded file by file
// as the service sends it, walked, tessellated and drawn off-screen: probe
// points show the world image's colours at their latitude and longitude (so
// the south-up rows land the right way), and the terrain rises only on land.
#include "terrain/kuQuadTreeWalk.h"
#include "terrain/kuTerrainDrawList.h"
#include "terrain/kuUnitex.h"

#include "TerrainFixture.h"

#include "Cache/kuCrypt.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuTextureTile.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include "kitDx8TestSupport.h"
#include "qxGfxEnums.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

using namespace ku::ZARN;
using namespace terrain_test;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Serves each load from the database's file of the node's request name.
struct DirectoryLoader : RecordingLoader {
    fs::path db;
    void loadNow(kuCache* cache, kuCacheNode* n) override
    {
        cache->setInFlight(0, &n, 1);
        char name[256] = {};
        kuCacheNodeType* type = kuCacheNodeType::findForId(n->id);
        int32_t status = static_cast<int32_t>(0xC00A0194u);
        if (type && type->getRequestName(n->id, name, sizeof name)) {
            std::string file(name);
            if (const size_t q = file.find('?'); q != std::string::npos)
                file[q] = '/';
            std::vector<uint8_t> bytes = readFile(db / file);
            if (!bytes.empty()) {
                kuPacketBuffer p{bytes.data(), bytes.size(), bytes.size()};
                status = cache->decodeNode(n, &p);
            }
        }
        kuLoadResult r{n, status, true};
        cache->completeLoads(&r, 1);
    }
};

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // The mean colour of the image over a small block around (lon, lat).
    void mean(double lon, double lat, double out[3]) const
    {
        double s[3] = {0, 0, 0};
        int n = 0;
        for (double dlat = -1.5; dlat <= 1.5; dlat += 0.5)
            for (double dlon = -1.5; dlon <= 1.5; dlon += 0.5) {
                const int px = std::clamp(int((lon + dlon + 180.0) / 360.0 * w), 0, w - 1);
                const int py = std::clamp(int((90.0 - lat - dlat) / 180.0 * h), 0, h - 1);
                for (int k = 0; k < 3; ++k)
                    s[k] += rgb[3 * (size_t(py) * w + px) + k];
                ++n;
            }
        for (int k = 0; k < 3; ++k)
            out[k] = s[k] / n;
    }
};

// Row-vector view and projection matrices; the globe's frame is right-handed.
void lookAt(const kuVec3d& eye, const kuVec3d& up, double m[16])
{
    kuVec3d z, x, y;
    z.setNormalized(eye);
    x.setCross(up, z);
    x.setNormalized(x);
    y.setCross(z, x);
    const double v[16] = {x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0,
                          -kuVec3d::dot(x, eye), -kuVec3d::dot(y, eye), -kuVec3d::dot(z, eye), 1};
    std::copy(v, v + 16, m);
}
void perspective(double fovy, double zn, double zf, double m[16])
{
    const double h = 1 / std::tan(fovy / 2), q = zf / (zn - zf);
    const double p[16] = {h, 0, 0, 0, 0, h, 0, 0, 0, 0, q, -1, 0, 0, q * zn, 0};
    std::copy(p, p + 16, m);
}
qxMatrix44f toKit(const double m[16])
{
    qxMatrix44f f;
    for (int k = 0; k < 16; ++k)
        f.m[k] = float(m[k]);
    return f;
}

struct SampleGlobe : ::testing::Test {
    fs::path db;
    Image world;
    DirectoryLoader loader;
    void SetUp() override
    {
        const char* dir = std::getenv("SOLVANE_SAMPLE_DB");
        const char* image = std::getenv("SOLVANE_WORLD_IMAGE");
        if (!dir || !image || !fs::exists(fs::path(dir) / "dbRoot.v4"))
            GTEST_SKIP() << "no sample database";
        db = dir;
        loader.db = db;
        std::vector<uint8_t> jpeg = readFile(image);
        tjhandle tj = tjInitDecompress();
        int ss = 0, cs = 0;
        ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &world.w, &world.h, &ss, &cs), 0);
        world.rgb.resize(size_t(world.w) * world.h * 3);
        ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), world.rgb.data(), world.w, 0, world.h, TJPF_RGB, 0), 0);
        tjDestroy(tj);
        UnitexOptions::sInstance.textureFormat = kuTEXELS_RGB_888_24;
        kuCache::createSingleton()->setLoader(&loader);
    }
    void TearDown() override
    {
        if (kuCache* c = kuCache::getSingleton()) {
            c->setLoader(nullptr);
            kuCache::destroySingleton();
        }
        kuPacketKey::uninstall();
        kuRoot::getSingleton()->synchronization.enable.set(false);
        kuRoot::getSingleton()->synchronization.failed.set(false);
        setTerrainEnabled(false);
    }
};

} // namespace

TEST_F(SampleGlobe, AFrameShowsTheWorldImageAndTerrainOnLand)
{
    kuCache* cache = kuCache::getSingleton();
    // The database root installs the key of the packets after it.
    kuCacheNode* rootNode = cache->acquireNode(kuDbaseRootType::rootId());
    std::vector<uint8_t> bytes = readFile(db / "dbRoot.v4");
    kuPacketBuffer packet{bytes.data(), bytes.size(), bytes.size()};
    ASSERT_EQ(cache->decodeNode(rootNode, &packet), 0);
    kuLoadResult loaded{rootNode, 0, false};
    cache->setInFlight(0, &rootNode, 1);
    cache->completeLoads(&loaded, 1);
    auto* root = static_cast<kuDbaseRootData*>(rootNode->data);
    ASSERT_NE(root, nullptr);
    const uint16_t version = root->rootVersion();

    qxDxVisualContext* vc = makeContext(128, 128);
    ASSERT_NE(vc, nullptr);
    ASSERT_EQ(vc->initializeDevice(), qxResult(0));
    {
        kuTerrainDrawList list(vc);
        ASSERT_TRUE(list.allocateBuffers());
        kuCachedQuadTree tree("3D-Root");
        tree.setRootId(pathId(kuQUADTREE_TYPE, version, ""));
        tree.setDrawList(&list);
        // Every packet is loaded as the walk meets it, as in a capture.
        kuRoot::getSingleton()->synchronization.enable.set(true);
        ASSERT_NE(cache->loadSync(tree.rootNode(), 1), nullptr);

        struct Probe {
            const char* what;
            double lon, lat;
        };
        struct View {
            double lon, lat; // the eye 1.6 planet radii above
            std::vector<Probe> probes;
        } views[] = {
            {-15, 40, {{"Atlantic", -35, 30}, {"Atlantic west of Ireland", -20, 52}, {"Sahara", 20, 27}}},
            {-40, 62, {{"Greenland ice", -40, 72}, {"Labrador Sea", -52, 58}}},
        };
        kuViewRecord view;
        tree.setViewRecord(&view);
        tree.initTessellationRoots();
        setTerrainEnabled(false);
        for (const View& vw : views) {
            SCOPED_TRACE(vw.probes.front().what);
            lookDown(view, vw.lon / 180, vw.lat / 180, 1.6, -1, -0.5, 1, 0.5);
            const double centre[2] = {vw.lon / 180, vw.lat / 180};
            // Two frames: the first brings the imagery in, the second draws
            // from the levels that then hold it.
            for (int f = 0; f < 2; ++f) {
                ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
                list.beginFrame(centre);
                ASSERT_EQ(tree.selectLevelOfDetail(), 0);
                tree.tessellateTerrain();
                list.updateClipTexture();
            }
            EXPECT_GT(list.entryCount(), 0);

            double v[16], p[16];
            lookAt(view.eye, kuVec3d(0, 1, 0), v);
            perspective(0.9, 0.2, 4.0, p);
            vc->setLightingEnabled(false);
            vc->setCullingEnabled(false);
            vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, toKit(p));
            vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, toKit(v));
            vc->setClearColorPacked(0xFF000000);
            ASSERT_TRUE(vc->beginScene());
            vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
            list.draw(nullptr);
            vc->endSceneAndPresent();
            // Roaming levels texture the patches near the centre.
            ASSERT_FALSE(list.levelList().empty());
            EXPECT_LT(list.levelList().front(), list.unitex()->roamingCount());
            for (const Probe& pr : vw.probes) {
                kuVec3d q(pr.lon / 180, pr.lat / 180, 0);
                q.sphericalToCartesian();
                const double in[4] = {q.x, q.y, q.z, 1};
                double vv[4] = {0, 0, 0, 0}, c[4] = {0, 0, 0, 0};
                for (int j = 0; j < 4; ++j)
                    for (int k = 0; k < 4; ++k)
                        vv[j] += in[k] * v[4 * k + j];
                for (int j = 0; j < 4; ++j)
                    for (int k = 0; k < 4; ++k)
                        c[j] += vv[k] * p[4 * k + j];
                const int px = int((c[0] / c[3] + 1) / 2 * 128), py = int((1 - c[1] / c[3]) / 2 * 128);
                ASSERT_TRUE(px >= 0 && px < 128 && py >= 0 && py < 128) << pr.what;
                const Rgb got = pixelAt(vc, px, py);
                double want[3];
                world.mean(pr.lon, pr.lat, want);
                // 40 per channel: the tiles are the image re-sampled and
                // compressed, drawn on flat patches of 11.25 degrees.
                EXPECT_TRUE(near(got, int(want[0]), int(want[1]), int(want[2]), 40))
                    << pr.what << " at " << px << "," << py << ": " << got.r << "," << got.g << "," << got.b
                    << " against " << want[0] << "," << want[1] << "," << want[2];
            }
        }
        // The meshes with terrain shown: heights on land, a flat sea.
        setTerrainEnabled(true);
        lookDown(view, -15.0 / 180, 40.0 / 180, 1.6, -1, -0.5, 1, 0.5);
        const double centre[2] = {-15.0 / 180, 40.0 / 180};
        ku::System::setNextFrame(); // the frame the walks and the cache stamp nodes with
        list.beginFrame(centre);
        ASSERT_EQ(tree.selectLevelOfDetail(), 0);
        tree.tessellateTerrain();
        // With terrain shown the meshes are in the list: heights on land, flat sea.
        EXPECT_GT(list.patchCount(), 0);
        uint8_t found = 0;
        const double sahara = list.getElevationMeters(24, 12, &found);
        EXPECT_EQ(found, 1);
        EXPECT_GT(sahara, 0.0);
        const double sea = list.getElevationMeters(20, -35, &found);
        EXPECT_EQ(sea, 0.0);
        kuRoot::getSingleton()->synchronization.enable.set(false);
    }
    cache->releaseNode(rootNode);
    vc->unref();
}
