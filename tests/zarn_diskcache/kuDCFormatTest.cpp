/*
 * Pins the on-disk format of the cache file to literal offsets and bytes, so that a change which
 * would misread existing files fails here. The first tests call the header, record, hash and key
 * functions directly on buffers. The later ones open a cache on the in-memory file system and read
 * the file's bytes, or edit them and reopen. The last fills a small cache until a group is reused,
 * to show that generations decide whether an entry still counts.
 */
#include "DiskCache/kuDCFormat.h"
#include "DiskCache/kuDiskCache.h"
#include "DiskCache/kuDiskCacheFile.h"

#include "DiskCacheTestUtil.h"
#include "FaultFileSystem.h"

#include <gtest/gtest.h>

namespace ku::ZARN::test {
namespace {

using namespace dc;

TEST(kuDCFormatTest, AFreshHeaderHoldsTheFormatValues)
{
    uint8_t h[kHeaderBytes];
    formatHeader(h, 0x4000000);
    // Offsets 72 and 76 both hold the size given to formatHeader. Offsets 60 and 64 hold the
    // journal's first sector and its length.
    const struct {
        uint32_t offset, value;
    } fields[] = {
        {4, 0x87D381C3u}, {8, 1},     {12, 5},       {16, 9},         {20, 18},        {24, 12},
        {28, 1},          {32, 32},   {36, 8192},    {40, 33},        {44, 128},       {48, 161},
        {52, 32},         {56, 0x8000}, {60, 1552},  {64, 1520},      {68, 1},         {72, 0x4000000},
        {76, 0x4000000},  {80, 0},
    };
    for (const auto& f : fields)
        EXPECT_EQ(get32(h + f.offset), f.value) << "offset " << f.offset;
    // Little-endian on disk whatever the machine.
    EXPECT_EQ(h[4], 0xC3);
    EXPECT_EQ(h[7], 0x87);
    // The checksum is the plain sum of the bytes after it; it starts at 4 so as not to include
    // itself.
    uint32_t sum = 0;
    for (uint32_t i = 4; i < kHeaderBytes; ++i)
        sum += h[i];
    EXPECT_EQ(get32(h), sum);
    for (uint32_t i = 84; i < kHeaderBytes; ++i)
        ASSERT_EQ(h[i], 0) << i;
    EXPECT_TRUE(headerGeometryValid(h));
    // One sector less is enough for the geometry to be refused.
    put32(h + kHJournalSectors, 1519);
    EXPECT_FALSE(headerGeometryValid(h));
}

TEST(kuDCFormatTest, RecordsRoundTripByteForByte)
{
    GroupRecord g;
    g.generation = 0x01020304;
    g.flags = 0x0052;
    g.freeSectors = 0x01F0;
    g.largestRun = 0x0100;
    g.time = 0xA1B2C3D4;
    uint8_t gb[16];
    g.write(gb);
    // Bytes 10 and 11 are zero padding, which puts the time at offset 12.
    const uint8_t gexp[16] = {4, 3, 2, 1, 0x52, 0, 0xF0, 1, 0, 1, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(gb, gexp, 16), 0);
    GroupRecord g2;
    g2.read(gb);
    EXPECT_EQ(g2.generation, g.generation);
    EXPECT_EQ(g2.flags, g.flags);
    EXPECT_EQ(g2.freeSectors, g.freeSectors);
    EXPECT_EQ(g2.largestRun, g.largestRun);
    EXPECT_EQ(g2.time, g.time);

    struct Case {
        uint32_t first, count;
        bool large;
        uint16_t db;
        uint32_t location;
        // The location packs the count above the 22 bits of the first sector: 511 and 0x3FFFFF
        // give 0x7FFFFFFF. The flag word is the database id shifted left by one with the large
        // flag in bit 0, so id 3 and large give 7. This leaves 15 bits for an id.
        uint16_t flagWord;
    } cases[] = {
        {0x3FFFFF, 511, false, 0x7FFF, 0x7FFFFFFF, 0xFFFE},
        {3072, 1, false, 1, (1u << 22) | 3072, 2},
        {17, 0x10, true, 3, (0x10u << 22) | 17, 7},
    };
    for (const Case& c : cases) {
        EntryRecord e;
        e.generation = 9;
        for (int i = 0; i < 16; ++i)
            e.id[i] = static_cast<uint8_t>(i * 17);
        e.first = c.first;
        e.count = c.count;
        e.large = c.large;
        e.db = c.db;
        e.hash = 0x1234;
        uint8_t b[28];
        e.write(b);
        EXPECT_EQ(get32(b), 9u);
        EXPECT_EQ(std::memcmp(b + 4, e.id, 16), 0);
        EXPECT_EQ(get32(b + 20), c.location);
        EXPECT_EQ(get16(b + 24), 0x1234);
        EXPECT_EQ(get16(b + 26), c.flagWord);
        EntryRecord r;
        r.read(b);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.large, c.large);
        EXPECT_EQ(r.db, c.db);
    }

    SectorHead s;
    s.serial = 0x11223344;
    s.tail = 1600;
    s.count = 3;
    s.type = kJContinue;
    uint8_t sec[512] = {};
    s.write(sec);
    sealSector(sec);
    // The tail 1600 is 0x640, stored as 0x40, 6. The comparison skips the first four bytes, which
    // sealSector fills with the checksum.
    const uint8_t sexp[16] = {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x40, 6, 0, 0, 3, 0, 2, 0};
    EXPECT_EQ(std::memcmp(sec + 4, sexp + 4, 12), 0);
    EXPECT_TRUE(sectorSealed(sec));
    // A byte far behind the head breaks the seal, so the checksum covers the contents too.
    sec[300] = 1;
    EXPECT_FALSE(sectorSealed(sec));
}

TEST(kuDCFormatTest, HashAndKeyOrder)
{
    // The hash is the 32-bit sum of the four words, modulo 131071, cut to 15 bits: 1 + 2 + 3 + 4
    // gives 10, and 0x8000 loses its single bit and gives 0.
    struct {
        uint32_t w[4];
        uint16_t hash;
    } cases[] = {
        {{0, 0, 0, 0}, 0},
        {{1, 2, 3, 4}, 10},
        {{131071, 0, 0, 0}, 0},
        {{0xFFFFFFFF, 1, 0, 0}, 0},                         // the sum wraps to 0
        {{0xFFFFFFFF, 0, 0, 0}, (0xFFFFFFFFu % 131071u) & 0x7FFF},
        {{0x8000, 0, 0, 0}, 0},                             // only the low 15 bits
    };
    for (const auto& c : cases) {
        kuCacheId id;
        std::copy(c.w, c.w + 4, id.w);
        EXPECT_EQ(hashId(id), c.hash) << c.w[0];
    }
    // The id decides first, so a sorts before b in spite of its higher database; the database only
    // breaks ties.
    uint8_t a[16] = {1}, b[16] = {2};
    EXPECT_LT(compareKey(a, 9, b, 1), 0);
    EXPECT_LT(compareKey(a, 1, a, 2), 0);
    EXPECT_EQ(compareKey(a, 2, a, 2), 0);
}

TEST(kuDCFormatTest, AFreshFileHasTheFormattedLayout)
{
    FaultFileSystem fs;
    kuDiskCache c(std::string("/c"), 64u << 20, &fs);
    ASSERT_TRUE(c.isOpen());
    const std::vector<uint8_t>& f = fs.bytes("/c/cache.dat");
    // The new file ends with its journal: 1552 + 1520 sectors make 3072, which is 384 pages of 8
    // sectors and also the first 6 groups of 512.
    ASSERT_EQ(f.size(), 384u * 4096u);
    // Groups 0-5 reserved and full; the rest free.
    for (uint32_t g : {0u, 5u, 6u, 8191u}) {
        // The tables follow one another in whole pages: 8192 group records of 16 bytes fill pages
        // 1 to 32, their 64-byte bitmaps pages 33 to 160, and the 0x8000 hash slots of 4 bytes
        // pages 161 to 192. Page 193 is the one the sampled slots name.
        GroupRecord r;
        r.read(&f[4096 + g * 16]);
        EXPECT_EQ(r.generation, 1u);
        EXPECT_EQ(r.flags, g < 6 ? 0x31 : 0);
        EXPECT_EQ(r.freeSectors, g < 6 ? 0 : 512);
        EXPECT_EQ(r.largestRun, g < 6 ? 0 : 512);
        const uint8_t* bits = &f[33 * 4096 + g * 64];
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(bits[i], g < 6 ? 0xFF : 0) << g;
    }
    // Slots 1023 and 1024 lie on either side of a page boundary.
    for (uint32_t h : {0u, 1u, 1023u, 1024u, 0x7FFFu})
        EXPECT_EQ(get32(&f[161 * 4096 + h * 4]), 193u);
    EXPECT_EQ(get16(&f[193 * 4096]), 0);
    EXPECT_EQ(get16(&f[193 * 4096 + 2]), 0);
    EXPECT_EQ(get16(&f[193 * 4096 + 4]), 0x7FFF);
    // A first entry lands in group 6 or later.
    const uint16_t db = c.openDatabase(u"d", 1);
    ASSERT_EQ(c.put(db, makeId(1), "abc", 3), 0);
    uint32_t first = 0, gen = 0;
    bool large = false;
    ASSERT_TRUE(c.fileForTests()->locate(db, makeId(1), first, gen, large));
    EXPECT_GE(first / 512, 6u);
    EXPECT_EQ(gen, 1u);
}

TEST(kuDCFormatTest, DatabaseIdsRunFromOneTo0x7FFFAndWrap)
{
    FaultFileSystem fs;
    {
        // Closed at the end of the scope, so that the file can be edited and opened anew.
        kuDiskCache c(std::string("/c"), 64u << 20, &fs);
        ASSERT_NE(c.openDatabase(u"a", 1), 0);
    }
    // Set the counter to 0x7FFE in the file, as after years of use.
    std::vector<uint8_t> img = fs.bytes("/c/cache.dat");
    put32(&img[kHDbCounter], 0x7FFE);
    // The edited counter changes the byte sum, so the checksum has to be written again, after the
    // counter.
    put32(&img[0], headerChecksum(img.data()));
    fs.setBytes("/c/cache.dat", img);
    kuDiskCache c(std::string("/c"), 64u << 20, &fs);
    EXPECT_EQ(c.openDatabase(u"b", 1), 0x7FFF);
    // The id after 0x7FFF is 1 and not 0, which the tests treat as no database.
    EXPECT_EQ(c.openDatabase(u"c", 1), 1);
}

TEST(kuDCFormatTest, ARecordOfAnEmptiedGroupIsStaleThoughItsBytesStay)
{
    FaultFileSystem fs;
    kuDiskCache c(std::string("/c"), 32u << 20, &fs);
    const uint16_t db = c.openDatabase(u"d", 1);
    // 200000 bytes need at least 391 of a group's 512 sectors, so no group holds two of these
    // entries and the puts use up the groups quickly.
    const auto data = content(1, 0, 200000);
    ASSERT_EQ(c.put(db, makeId(1), data.data(), data.size()), 0);
    uint32_t first = 0, gen = 0;
    bool large = false;
    ASSERT_TRUE(c.fileForTests()->locate(db, makeId(1), first, gen, large));
    // Fill the rest until the group of key 1 is evicted (generation + 1).
    for (uint32_t i = 2; c.fileForTests()->groupGeneration(first / 512) == gen; ++i)
        ASSERT_EQ(c.put(db, makeId(i), data.data(), data.size()), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(c.get(db, makeId(1), out), kuDiskCache::kNotFound);
    EXPECT_EQ(c.fileForTests()->verify(), "");
}

} // namespace
} // namespace ku::ZARN::test
