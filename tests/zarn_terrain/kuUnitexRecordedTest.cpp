// The clip texture stack's calls as the recording visual context sees them:
// the textures it makes, and the uploads of one update under its budget.
#include "terrain/kuRoamingTexture.h"
#include "terrain/kuUnitex.h"

#include "TerrainFixture.h"

#include "qxClass.h"
#include "qxMetaObject.h"
#include "qxGfxClasses.h"
#include "qxRecordingVisualContext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace ku::ZARN;
using namespace terrain_test;

// The recording context with textures: every texture call is recorded, and
// textures get ids and take their uploads.
class kuTexturedRecordingVC : public qxRecordingVisualContext {
    QX_DECLARE_CLASS(kuTexturedRecordingVC, qxRecordingVisualContext)

public:
    // Lives behind a pointer that construct and destruct manage. The count is the last texture id
    // given out.
    struct Log {
        std::vector<std::string> uploads, textures;
        int count = 0;
    };
    void construct() override
    {
        // The log comes before the base construct and goes after the base destruct, so an override
        // reached from either still has somewhere to write.
        _log = new Log;
        qxRecordingVisualContext::construct();
    }
    void destruct() override
    {
        qxRecordingVisualContext::destruct();
        delete _log;
        _log = nullptr;
    }
    const std::vector<std::string>& uploads() const { return _log->uploads; }
    const std::vector<std::string>& textures() const { return _log->textures; }
    // The id counter is left alone, so ids stay unique after a clear.
    void clearLog()
    {
        _log->uploads.clear();
        _log->textures.clear();
    }

    int createTextureFull(int w, int h, int format, int source, int mode, int levels, int images, int type) override
    {
        // Recording is off around the base call, so the creation is logged only by the line below.
        // The base's result is dropped and the caller gets an id from the counter, starting at 1.
        setRecording(false);
        qxRecordingVisualContext::createTextureFull(w, h, format, source, mode, levels, images, type);
        setRecording(true);
        record("createTexture", std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format));
        return ++_log->count;
    }
    bool copyImageToTexture(qxImage*, int sx, int sy, int w, int h, int texture, int dx, int dy) override
    {
        // Only the low 16 bits of the id are logged, so a test must mask textureId() the same way
        // before comparing.
        record("upload", std::to_string(texture & 0xFFFF) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                             " from " + std::to_string(sx) + "," + std::to_string(sy) + " to " + std::to_string(dx) +
                             "," + std::to_string(dy));
        return true;
    }
    // These succeed without logging, so the upload counts cover copyImageToTexture alone.
    bool loadTextureImages(int, qxImageList*, int) override { return true; }
    int realizeTexture(int) override { return 0; }
    bool bindTexture(int, int) override { return true; }

private:
    void record(const char* kind, const std::string& text)
    {
        (std::string(kind) == "upload" ? _log->uploads : _log->textures).push_back(text);
    }
    Log* _log;  // not a field
};

namespace {
const qxClassOptions kTexturedOptions = {&qxRegisterGfxPrerequisiteClasses, nullptr, nullptr, nullptr, nullptr, nullptr};
} // namespace

QX_NO_FIELDS(kuTexturedRecordingVC)
QX_DEFINE_CLASS_WITH(kuTexturedRecordingVC, &kTexturedOptions)

namespace {

// Builds the quadtree path from the top bit down, one digit per level, n - 8 in all. For column 2,
// row 4 and n = 11, x is 512 and y is 1024, so bits 10, 9 and 8 give "310".
kuCacheId tileId(int col, int row, int n)
{
    // Indexed by y bit * 2 + x bit; the upper row runs 3, 2 rather than 2, 3.
    static const char kDigit[4] = {'0', '1', '3', '2'};
    std::string path;
    const unsigned x = unsigned(col) * 256, y = unsigned(row) * 256;
    for (int j = n - 1; j >= 8; --j)
        path += kDigit[((y >> j) & 1) * 2 + ((x >> j) & 1)];
    return pathId(0x182, 1, path);
}

} // namespace

TEST(UnitexRecorded, TexturesAndTheUploadsOfOneUpdate)
{
    kuCache::createSingleton();
    kuTexturedRecordingVC* vc = kuTexturedRecordingVC::instantiateFromPool(nullptr);
    ASSERT_NE(vc, nullptr);
    vc->clearLog();
    std::unique_ptr<kuUnitex> stack(kuUnitex::create(vc));
    ASSERT_NE(stack, nullptr);
    // 22 windows of 512 and the 256 base, in the three-byte format.
    ASSERT_EQ(vc->textures().size(), 23u);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(vc->textures()[i], "512x512 format 5");
    EXPECT_EQ(vc->textures()[22], "256x256 format 5");

    const int R = stack->roamingCount(), N = stack->levelCount();
    kuRoamingTexture* r = stack->roaming(R - 3); // 8 x 8 tiles
    stack->setCentre(0.3, 0.6);
    // The snapped centre is used because snapping can shift it. Here 0.3 * 8 and 0.6 * 8 still
    // fall in column 2, row 4.
    const int cc = int(r->snappedU() * 8), cr = int(r->snappedV() * 8);
    const uint8_t none[8] = {};
    for (int row = r->rangeR0(); row < r->rangeR1(); ++row)
        for (int col = r->rangeC0(); col < r->rangeC1(); ++col) {
            // Each tile is put in the cache and then noted with version 1, the version in its key,
            // so the update finds both.
            ASSERT_NE(serve(tileId(col, row, 11), packets::jpeg(packets::solidRgb(256, 256, 9, 9, 9), 256, 256, 80)),
                      nullptr);
            const double lo[2] = {col / 8.0, row / 8.0}, hi[2] = {(col + 1) / 8.0, (row + 1) / 8.0};
            // Quadtree level 3 is passed with an offset: with 31 levels and 22 roaming ones it
            // becomes 11, matching the n given to tileId.
            stack->noteImageryTile(3 + N - R - 1, lo, hi, 1, none, 0);
        }
    vc->clearLog();
    // No budget: the centre's whole tile, into its place in the window.
    double budget = 0;
    long long texels = 0;
    double seconds = 0;
    r->update(&budget, &texels, &seconds, 3, false, nullptr);
    const int texture = r->texture()->textureId() & 0xFFFF;
    ASSERT_EQ(vc->uploads().size(), 1u);
    // The texture repeats every 512 texels, so a tile lands at its texel position modulo 512:
    // column 2 starts at 512 and goes to 0.
    EXPECT_EQ(vc->uploads()[0], std::to_string(texture) + ": 256x256 from 0,0 to " + std::to_string((cc * 256) & 511) +
                                  "," + std::to_string((cr * 256) & 511));
    EXPECT_EQ(texels, 256 * 256);
    // Time enough: the eight neighbours' parts inside the window, once each.
    vc->clearLog();
    budget = 10;
    r->update(&budget, &texels, &seconds, 3, false, nullptr);
    EXPECT_EQ(vc->uploads().size(), 8u);
    long long total = 0;
    // The areas must add up to 512 * 512 - 256 * 256 = 196608 texels, so an overlap or a gap
    // changes the sum even when the count is right.
    for (const std::string& u : vc->uploads()) {
        int id = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(u.c_str(), "%d: %dx%d", &id, &w, &h), 3) << u;
        EXPECT_EQ(id, texture);
        total += (long long)w * h;
    }
    // The window holds 512 x 512 texels.
    EXPECT_EQ(total + 256 * 256, 512LL * 512);
    // Nothing is left to upload.
    vc->clearLog();
    r->update(&budget, &texels, &seconds, 3, false, nullptr);
    EXPECT_TRUE(vc->uploads().empty());
    // The stack goes first, while the context it was created on and the cache holding its tiles
    // still exist.
    stack.reset();
    vc->unref();
    kuCache::destroySingleton();
}
