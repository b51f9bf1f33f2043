// The local data service's sample database, read file by file as the server
// sends it: the root installs its key, and the scrambled packets after it
// decode into a tree, meshes and texels that match the world image.
#include "Cache/kuCache.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuTerrainMesh.h"
#include "Cache/kuTextureTile.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace ku::ZARN;
namespace fs = std::filesystem;

namespace {

// A file that is missing or can't be opened gives an empty vector and no error, so callers check
// the size themselves.
std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Turns a path such as "20" into the digits 2 and 0 with length 2, on channel 0. An empty path is
// the root tile.
kuCacheId idOf(uint16_t type, uint16_t version, const std::string& path)
{
    uint8_t d[32] = {};
    for (size_t i = 0; i < path.size() && i < 32; ++i)
        d[i] = uint8_t(path[i] - '0');
    return kuCacheId::make(type, version, 0, int(path.size()), d);
}

struct SampleDatabase : ::testing::Test {
    fs::path db;
    kuCache cache;
    void SetUp() override
    {
        const char* dir = std::getenv("SOLVANE_SAMPLE_DB");
        // The sample data is optional: without the directory or its root file the test is skipped
        // and not failed.
        if (!dir || !fs::exists(fs::path(dir) / "dbRoot.v4"))
            GTEST_SKIP() << "no sample database";
        db = dir;
        // With 256 texels to a side and no border, a decoded row is exactly 256 texels long, which
        // the index arithmetic in the imagery check relies on.
        kuRoot::getSingleton()->tex1.tileSize.set(256);
        UnitexOptions::sInstance.borderWidth.setValue(0);
    }
    void TearDown() override
    {
        // The test switches the texel format, and the options are shared by the whole process, so
        // the format is set here for whatever runs next.
        UnitexOptions::sInstance.textureFormat = kuTEXELS_RGB_888_24;
        kuPacketKey::uninstall();
    }
    // Decodes one file into the node of the given id and returns its data, or null on failure. The
    // root must be loaded first, since its key descrambles the other files. The node is not
    // released, so its data stays held while the test reads it.
    void* load(const kuCacheId& id, const fs::path& file)
    {
        std::vector<uint8_t> bytes = readFile(file);
        EXPECT_FALSE(bytes.empty()) << file;
        kuCacheNode* n = cache.acquireNode(id);
        kuPacketBuffer p{bytes.data(), bytes.size(), bytes.size()};
        if (cache.decodeNode(n, &p) != 0)
            return nullptr;
        kuLoadResult r{n, 0, false};
        cache.completeLoads(&r, 1);
        return n->data;
    }
};

} // namespace

TEST_F(SampleDatabase, RootTreeMeshesAndTexels)
{
    auto* root = static_cast<kuDbaseRootData*>(load(kuDbaseRootType::rootId(), db / "dbRoot.v4"));
    ASSERT_NE(root, nullptr);
    EXPECT_GT(root->textLength, 0u);
    const std::vector<uint8_t> key = readFile(db / "database.key");
    // The size is asserted first because the comparison takes exactly 1016 bytes from the root.
    ASSERT_EQ(key.size(), 1016u);
    EXPECT_EQ(std::vector<uint8_t>(root->key, root->key + 1016), key);
    // The root quadtree packet is requested under the version that the root itself carries.
    const uint16_t rootVersion = root->rootVersion();

    // The root quadtree packet, scrambled with the key the root installed.
    auto* tree = static_cast<kuQuadTreeNode*>(load(idOf(kuQUADTREE_TYPE, rootVersion, ""), db / "flatfile" / "q2-0"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->imagery, 1);
    int children = 0;
    for (kuQuadTreeNode* c : tree->children)
        children += c != nullptr;
    EXPECT_GT(children, 0);
    EXPECT_NE(tree->terrain, nullptr);

    // A terrain packet of level 0: meshes of the two levels below.
    auto* terrain = static_cast<kuTerrainPacketData*>(load(idOf(kuTERRAIN_TYPE, 1, ""), db / "flatfile" / "f1c-0-t.1"));
    ASSERT_NE(terrain, nullptr);
    int meshes = 0;
    for (kuTerrainMesh* m : terrain->meshes)
        if (m && m->faceCount > 0)
            ++meshes;
    EXPECT_GT(meshes, 0);

    // Imagery of level 2 against the world image, block by block; the
    // tile's first row is its southern edge.
    const char* imagePath = std::getenv("SOLVANE_WORLD_IMAGE");
    ASSERT_NE(imagePath, nullptr);
    std::vector<uint8_t> jpeg = readFile(imagePath);
    tjhandle tj = tjInitDecompress();
    int W = 0, H = 0, ss = 0, cs = 0;
    // The header gives width and height, which the pixel buffer has to be sized from before the
    // image is decompressed.
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &W, &H, &ss, &cs), 0);
    std::vector<uint8_t> world(size_t(W) * H * 3);
    // A pitch of 0 means rows without padding, so pixel (x, y) starts at byte 3 * (y * W + x).
    ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), world.data(), W, 0, H, TJPF_RGB, 0), 0);
    tjDestroy(tj);

    UnitexOptions::sInstance.textureFormat = kuTEXELS_RGBA_8888_32; // 3-byte R, G, B
    for (const std::string path : {"20", "30", "03", "12"}) {
        SCOPED_TRACE(path);
        const kuCacheId id = idOf(kuTEXTURE_TILE_TYPE, 1, path);
        // For path "20" the name is "f1-020-i.1"; the final 1 is the same version as in the id.
        auto* texels = static_cast<uint8_t*>(load(id, db / "flatfile" / ("f1-0" + path + "-i.1")));
        ASSERT_NE(texels, nullptr);
        double x0, y0, side;
        id.tile(x0, y0, side);
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx) {
                double tile[3] = {0, 0, 0}, src[3] = {0, 0, 0};
                int n = 0, m = 0;
                // Only the inner 48 by 48 texels of a 64 by 64 block are averaged, leaving 8 out
                // on every side. Block row 1, for example, covers texel rows 72 to 119.
                for (int j = by * 64 + 8; j < by * 64 + 56; ++j)
                    for (int i = bx * 64 + 8; i < bx * 64 + 56; ++i) {
                        const uint8_t* t = texels + 3 * (size_t(j) * 256 + i);
                        for (int k = 0; k < 3; ++k)
                            tile[k] += t[k];
                        ++n;
                        // Tile coordinates run from -1 to 1 in longitude, so 180 turns them into
                        // degrees. Adding 0.5 takes the middle of the texel.
                        const double lon = 180.0 * (x0 + (i + 0.5) * side / 256);
                        const double lat = 180.0 * (y0 + (j + 0.5) * side / 256);
                        // Longitude -180 falls on column 0 and 0 on column W / 2. The limit keeps
                        // a value at the eastern edge from giving column W, which is past the row.
                        const int px = std::min(W - 1, int((lon + 180.0) / 360.0 * W));
                        // The image starts at the north pole, so latitude 90 is row 0 and the rows
                        // run opposite to the tile's.
                        const int py = std::min(H - 1, int((90.0 - lat) / 180.0 * H));
                        const uint8_t* s = world.data() + 3 * (size_t(py) * W + px);
                        for (int k = 0; k < 3; ++k)
                            src[k] += s[k];
                        ++m;
                    }
                // Averages are compared with a tolerance of 20 out of 255, since JPEG compression
                // is lossy and single texels need not agree.
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(tile[k] / n, src[k] / m, 20.0) << "block " << bx << "," << by << " channel " << k;
            }
    }
}
