/*
 * Checks a colour table in memory and on disk. One test sizes a table, shrinks it and reads
 * entries at its limits; the other scales alpha down and up, then sends the table through a file
 * and back. Both hold tables in a small owner that releases them at the end of the scope.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"

namespace {
struct ClutHolder {
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    ~ClutHolder() { if (clut) clut->unref(); }
    qxClut* operator->() const { return clut; }
};
}  // namespace

TEST(qxClut, SetupResizeAndEntries)
{
    ClutHolder c;
    EXPECT_EQ(c->_fmt, -1);
    EXPECT_EQ(c->_stride, -1);
    EXPECT_TRUE(c->_clutDirty);
    ASSERT_TRUE(c->setup(QX_GFX_TEXTURE_FORMAT_RGB_888_24, 16, nullptr));
    EXPECT_EQ(c->_stride, 3);
    // 16 entries of 3 bytes each.
    EXPECT_EQ(c->_clutSize, 48);
    EXPECT_EQ(c->getEntry(15)[2], 0);
    EXPECT_EQ(c->getEntry(16), nullptr);
    c->getEntry(1)[0] = 77;
    // The table's own data is the source here, so entry 1 must survive the change from 16 entries
    // to 4.
    ASSERT_TRUE(c->setup(QX_GFX_TEXTURE_FORMAT_RGB_888_24, 4, c->_pData));
    EXPECT_EQ(c->_numEntries, 4u);
    EXPECT_EQ(c->getEntry(1)[0], 77);
    EXPECT_FALSE(c->setup(QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, 4, nullptr));
    EXPECT_FALSE(c->loadFile("palette.Act"));
}

TEST(qxClut, AlphaScalingAndAct)
{
    ClutHolder c;
    const uint8_t entries[16] = {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 1, 10, 11, 12, 0};
    ASSERT_TRUE(c->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 4, entries));
    ASSERT_TRUE(c->scaleAlphaIfNotScaled());
    EXPECT_TRUE(c->_isAlphaScaled);
    ASSERT_TRUE(c->scaleAlphaIfNotScaled());
    // The second call changed nothing: 255 became 128, and halving again would give 64.
    EXPECT_EQ((std::vector<int>{c->getEntry(0)[3], c->getEntry(1)[3], c->getEntry(2)[3], c->getEntry(3)[3]}),
              (std::vector<int>{128, 64, 1, 0}));
    ASSERT_TRUE(c->unscaleAlphaIfScaled());
    // The way back is not exact: 255 went to 128 and returns as 254, and 1 returns as 2.
    EXPECT_EQ((std::vector<int>{c->getEntry(0)[3], c->getEntry(1)[3], c->getEntry(2)[3], c->getEntry(3)[3]}),
              (std::vector<int>{254, 128, 2, 0}));
    std::string path = tempPath("p.act");
    ASSERT_TRUE(c->writeAct(path.c_str()));
    std::vector<uint8_t> written = readBytes(path);
    ASSERT_EQ(written.size(), 768u);
    // The file holds 256 entries of 3 bytes without alpha, so byte 3 starts entry 1 and byte 12 is
    // the first after the four entries set.
    EXPECT_EQ(written[3], 4);
    EXPECT_EQ(written[12], 0);
    // Read back and written again: byte for byte.
    ClutHolder d;
    ASSERT_TRUE(d->loadFile(path.c_str()));
    EXPECT_EQ(d->_numEntries, 256u);
    EXPECT_EQ(d->getEntry(1)[3], 255);
    std::string again = tempPath("q.ACT");
    ASSERT_TRUE(d->writeAct(again.c_str()));
    EXPECT_EQ(readBytes(again), written);
    // A short table is refused.
    written.resize(700);
    writeBytes(path, written);
    EXPECT_FALSE(d->readAct(path.c_str()));
    // A failed read leaves the table empty instead of keeping the 256 entries loaded before.
    EXPECT_EQ(d->_numEntries, 0u);
    EXPECT_FALSE(d->readAct(tempPath("missing.act").c_str()));
    std::remove(path.c_str());
    std::remove(again.c_str());
}
