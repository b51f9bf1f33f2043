/*
 * Drives the journal with transactions on chosen pages, bypassing the index, and checks the
 * sectors it lays out and what a reopened cache replays. Changes go from a locked page through
 * markDirty and commit into the journal buffer, reach the file with a flush, and are superseded by
 * a checkpoint. The Journal helper imitates a killed process by reopening a copy of the file,
 * while the last test imitates a power cut, in which unsynced writes may be lost or reordered.
 * Pages read after reopening show which transactions survived.
 */
#include "DiskCache/kuDCFormat.h"
#include "DiskCache/kuDCJournal.h"
#include "DiskCache/kuDCJournalBuffer.h"
#include "DiskCache/kuDCPage.h"
#include "DiskCache/kuDCPageTable.h"
#include "DiskCache/kuDiskCache.h"
#include "DiskCache/kuDiskCacheFile.h"

#include "FaultFileSystem.h"

#include <gtest/gtest.h>

#include <random>

namespace ku::ZARN {

// Transactions over chosen pages, without going through the index.
struct kuDiskCacheFileTestAccess {
    struct Change {
        uint32_t page, offset;
        std::vector<uint8_t> bytes;
    };
    // Runs the changes as one transaction: each page is locked, altered in its buffer, marked
    // dirty for just the altered range and unlocked, and the commit ends it. Returns the commit's
    // result, or -1 when the file is closed, no transaction starts or a page cannot be locked.
    static int32_t apply(kuDiskCacheFile& f, const std::vector<Change>& changes, uint32_t expected = 64)
    {
        // A closed file has no journal.
        auto* x = f._journal ? f._journal->beginTransaction(expected) : nullptr;
        if (!x)
            return -1;
        for (const Change& c : changes) {
            auto* fr = f._pages->lock(c.page, true);
            if (!fr) {
                // Pages changed earlier already belong to the transaction, so it has to be ended
                // here too.
                f._journal->abort(x);
                return -1;
            }
            std::memcpy(fr->buf + c.offset, c.bytes.data(), c.bytes.size());
            f._pages->markDirty(x, fr, c.offset, static_cast<uint32_t>(c.bytes.size()));
            f._pages->unlock(fr);
        }
        return f._journal->commit(x);
    }
    // A closed file has nothing to flush and counts as success.
    static int32_t flush(kuDiskCacheFile& f) { return f._journal ? f._journal->flushJournal() : 0; }
    static uint32_t bufferUsed(const kuDiskCacheFile& f) { return f._journal->buffer().used(); }
    static uint32_t bufferStart(const kuDiskCacheFile& f) { return f._journal->buffer().start(); }
    static const uint8_t* buffer(const kuDiskCacheFile& f) { return f._journal->buffer().data(); }
    static bool page(kuDiskCacheFile& f, uint32_t page, std::vector<uint8_t>& out)
    {
        auto* fr = f._pages ? f._pages->lock(page, true) : nullptr;
        if (!fr)
            return false;
        out.assign(fr->buf, fr->buf + dc::kPage);
        f._pages->unlock(fr);
        return true;
    }
};

namespace test {
namespace {

using A = kuDiskCacheFileTestAccess;
using namespace dc;

// Pages of a free data group: the journal carries them like any page, and
// their contents mean nothing to the index.
constexpr uint32_t kScratch = 6 * 64;

// A pattern that depends only on length and seed, so a test can rebuild the expected bytes instead
// of keeping them. It repeats after 256 bytes; fill(4, 9) starts with 280 modulo 256, which is 24.
std::vector<uint8_t> fill(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    return v;
}

struct Journal {
    // Declared before the cache, so that it is destroyed after it: the cache keeps using the file
    // system until its own destructor is done.
    std::unique_ptr<FaultFileSystem> fs = std::make_unique<FaultFileSystem>();
    std::unique_ptr<kuDiskCache> c;
    Journal() { open(); }
    void open() { c = std::make_unique<kuDiskCache>(std::string("/j"), 64u << 20, fs.get()); }
    kuDiskCacheFile& f() { return *c->fileForTests(); }
    // As a kill: what reached the file stays, nothing more is written.
    void kill()
    {
        // The order matters. The copy is taken first, then the old file system is stopped so that
        // nothing the closing cache writes succeeds, and only then is it replaced, when no cache
        // points to it. The copy includes unsynced writes, since a killed process loses its memory
        // but not what the kernel has taken.
        auto copy = fs->copy();
        fs->stopAfter(0);
        c.reset();
        fs = std::move(copy);
        open();
    }
};

TEST(kuDCJournalTest, AFreshJournalIsNotReplayedAndStartsAtItsFirstSector)
{
    Journal j;
    EXPECT_EQ(j.f().journalWritePosition(), 1552u);
    j.kill();
    EXPECT_EQ(j.f().journalWritePosition(), 1552u);
    EXPECT_EQ(j.f().verify(), "");
}

TEST(kuDCJournalTest, OneChangedChunkTakesOneSectorLaidOutByteForByte)
{
    Journal j;
    const uint32_t serial = j.f().nextSerial();
    ASSERT_EQ(A::apply(j.f(), {{kScratch, 40, fill(4, 9)}}), 0);
    ASSERT_EQ(A::bufferUsed(j.f()), 1u);
    EXPECT_EQ(j.f().journalWritePosition(), 1553u);
    const uint8_t* s = A::buffer(j.f());
    // The sector head takes 16 bytes, the page record's head 48 and the one chunk 16, so
    // everything from byte 80 on is zero. The changed bytes 40 to 43 lie in chunk 40 / 16 = 2,
    // hence bit 2. The map needs 4096 / 16 = 256 bits, the 32 bytes from 32 to 63.
    const struct {
        uint32_t offset, value;
    } words[] = {
        {4, serial}, {8, 1552}, {16, kPageRecordMagic}, {20, kScratch}, {24, 16}, {28, 0},
        {32, 1u << 2}, // chunk 2 (bytes 32-47) changed
        {36, 0}, {44, 0}, {60, 0},
    };
    for (const auto& w : words)
        EXPECT_EQ(get32(s + w.offset), w.value) << w.offset;
    EXPECT_EQ(get16(s + 12), 1); // one page record
    EXPECT_EQ(s[14], kJFirst);
    // The chunk holds the page's bytes 32-47 with the change at 40.
    std::vector<uint8_t> page;
    ASSERT_TRUE(A::page(j.f(), kScratch, page));
    EXPECT_EQ(std::memcmp(s + 64, page.data() + 32, 16), 0);
    // Byte 40 of the page is the ninth byte of a chunk that starts at 32.
    EXPECT_EQ(s[64 + 8], fill(4, 9)[0]);
    for (int i = 80; i < 512; ++i)
        ASSERT_EQ(s[i], 0) << i;
    EXPECT_TRUE(sectorSealed(s));
}

TEST(kuDCJournalTest, PageRecordHeadsNeverReachASectorEnd)
{
    // The first record: 48-byte head at 16, then k chunks; the second head
    // follows unless it would end at or past byte 512.
    const struct {
        uint32_t chunks;
        uint32_t sector, offset;
    } cases[] = {{23, 0, 432}, {24, 0, 448}, {25, 1, 16}, {26, 1, 16}, {28, 1, 16}, {30, 1, 48}};
    // The first record ends at 64 + 16 x chunks. With 24 chunks that is 448 and the next head ends
    // at 496, which fits; with 25 it would end at exactly 512 and moves to the next sector, behind
    // that sector's own head. With 30 chunks, 28 fill the first sector and two run on to byte 48
    // of the second, where the next head starts.
    for (const auto& c : cases) {
        Journal j;
        ASSERT_EQ(A::apply(j.f(), {{kScratch, 0, fill(16 * c.chunks, 1)}, {kScratch + 1, 0, fill(16, 2)}}), 0);
        const uint8_t* b = A::buffer(j.f());
        const uint8_t* at = b + c.sector * 512 + c.offset;
        EXPECT_EQ(get32(at), kPageRecordMagic) << c.chunks;
        EXPECT_EQ(get32(at + 4), kScratch + 1) << c.chunks;
        if (c.sector == 1) {
            EXPECT_EQ(b[512 + 14], kJContinue);
            // The count is not per sector: it is 2 even with 25 chunks, where the second sector
            // holds the second record alone.
            EXPECT_EQ(get16(b + 512 + 12), 2);
            EXPECT_EQ(get32(b + 512 + 4), get32(b + 4)); // the same serial
        }
        EXPECT_TRUE(sectorSealed(b));
        EXPECT_TRUE(sectorSealed(b + 512));
    }
}

TEST(kuDCJournalTest, ATransactionLargerThanTheBufferReplaysAsOne)
{
    Journal j;
    // Makes the large transaction begin in the middle of the buffer rather than at its start.
    ASSERT_EQ(A::apply(j.f(), {{kScratch + 9, 0, fill(512, 3)}}), 0); // the buffer is part full
    std::vector<kuDiskCacheFileTestAccess::Change> big;
    // More pages than the buffer holds sectors' worth of them.
    const uint32_t pages = kJournalBufferSectors / 8 + 4;
    for (uint32_t p = 0; p < pages; ++p)
        big.push_back({kScratch + p, 0, fill(kPage, static_cast<uint8_t>(10 + p))});
    // With its record head a page has 4144 bytes, and a sector carries 496 behind its own head, so
    // 9 sectors a page is enough for the estimate.
    ASSERT_EQ(A::apply(j.f(), big, pages * 9 + 8), 0);
    ASSERT_EQ(A::flush(j.f()), 0);
    j.kill();
    for (uint32_t p = 0; p < pages; ++p) {
        std::vector<uint8_t> page;
        ASSERT_TRUE(A::page(j.f(), kScratch + p, page));
        EXPECT_EQ(page, fill(kPage, static_cast<uint8_t>(10 + p))) << p;
    }
    EXPECT_EQ(j.f().verify(), "");
}

TEST(kuDCJournalTest, TransactionsStillInTheBufferAreNotReplayed)
{
    Journal j;
    ASSERT_EQ(A::apply(j.f(), {{kScratch, 0, fill(64, 1)}}), 0);
    ASSERT_EQ(A::flush(j.f()), 0);
    ASSERT_EQ(A::apply(j.f(), {{kScratch, 0, fill(64, 2)}}), 0); // only in memory
    // The kill copies the file, not the journal buffer, so the second change is lost and the
    // flushed one must come back.
    j.kill();
    std::vector<uint8_t> page;
    ASSERT_TRUE(A::page(j.f(), kScratch, page));
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 64, fill(64, 1).begin()));
}

TEST(kuDCJournalTest, ACheckpointPutsTheWritePositionAfterItsSector)
{
    Journal j;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(A::apply(j.f(), {{kScratch, 0, fill(16, uint8_t(i))}}), 0);
    // A fresh journal starts at sector 1552 and the five transactions take one sector each, so the
    // checkpoint goes to 1557.
    const uint32_t before = j.f().journalWritePosition();
    const uint32_t serial = j.f().nextSerial();
    ASSERT_EQ(j.c->flush(), 0);
    EXPECT_EQ(j.f().journalWritePosition(), before + 1);
    EXPECT_EQ(j.f().nextSerial(), serial + 1);
    const std::vector<uint8_t>& img = j.fs->bytes("/j/cache.dat");
    const uint8_t* cp = &img[static_cast<size_t>(before) * 512];
    EXPECT_EQ(cp[14], kJCheckpoint);
    EXPECT_EQ(get32(cp + 4), serial);
    // The checkpoint names itself as the tail: replay has no need of the sectors before it.
    EXPECT_EQ(get32(cp + 8), before);
    EXPECT_EQ(get16(cp + 12), 0);
    EXPECT_TRUE(sectorSealed(cp));
}

TEST(kuDCJournalTest, AJournalThatWrappedReplaysFromTheTailOfItsNewestSector)
{
    Journal j;
    // 1-sector transactions, flushed as they go, three times round the area
    // with a checkpoint now and then; the last lap is left unchecked.
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(A::apply(j.f(), {{kScratch + uint32_t(i % 7), 0, fill(16, uint8_t(i))}}), 0);
        // Checkpoints fall at 0, 1300, 2600 and 3900. The 1300 sectors between two of them fit in
        // the area of 1520, and the 99 transactions after the last are left to replay.
        if (i % 1300 == 0) {
            ASSERT_EQ(j.c->flush(), 0);
        }
    }
    ASSERT_EQ(A::flush(j.f()), 0);
    const uint32_t pos = j.f().journalWritePosition();
    j.kill();
    // The last seven transactions touch each of the seven pages once, so they hold the final
    // contents of all of them.
    for (int i = 4000 - 7; i < 4000; ++i) {
        std::vector<uint8_t> page;
        ASSERT_TRUE(A::page(j.f(), kScratch + uint32_t(i % 7), page));
        EXPECT_TRUE(std::equal(page.begin(), page.begin() + 16, fill(16, uint8_t(i)).begin())) << i;
    }
    EXPECT_NE(pos, 1552u);
}

// Stops the file layer at every write of a commit and its flush, sync and
// checkpoint: the pages are then wholly old or wholly new, and new once the
// durable commit had returned.
TEST(kuDCJournalTest, AStopAtEachStepOfACommitLeavesItWhollyOldOrWhollyNew)
{
    // One fixed script: version 1 is made durable, the stop is armed, then version 2, a
    // checkpoint, a small third change and another checkpoint follow. Results after version 2 are
    // ignored, because calls fail once the stop has hit.
    auto run = [](FaultFileSystem& fs, int64_t stop, bool& durable) {
        kuDiskCache c(std::string("/j"), 64u << 20, &fs);
        std::vector<kuDiskCacheFileTestAccess::Change> v1, v2;
        for (uint32_t p = 0; p < 3; ++p) {
            v1.push_back({kScratch + p, 0, fill(kPage, 1)});
            v2.push_back({kScratch + p, 0, fill(kPage, 2)});
        }
        ASSERT_EQ(A::apply(*c.fileForTests(), v1, 128), 0);
        ASSERT_EQ(c.commit(), 0);
        fs.stopAfter(stop);
        // True only if both the transaction and the commit that makes it durable reported success;
        // from then on the old contents are no longer acceptable.
        durable = A::apply(*c.fileForTests(), v2, 128) == 0 && c.commit() == 0;
        c.flush();
        std::vector<kuDiskCacheFileTestAccess::Change> v3 = {{kScratch, 0, fill(16, 3)}};
        A::apply(*c.fileForTests(), v3);
        c.flush();
    };
    FaultFileSystem whole;
    bool durable = false;
    // A run without a stop first, to show that the script succeeds when nothing fails.
    run(whole, -1, durable);
    ASSERT_TRUE(durable);
    // A fixed seed, so that a failing crash image can be produced again. Each stop is tried twice
    // because the image is a random choice among the unsynced writes.
    std::mt19937 rng(3);
    const uint64_t writes = 14; // more than the run makes after the stop is set
    for (int64_t n = 0; n < static_cast<int64_t>(writes); ++n)
        for (int round = 0; round < 2; ++round) {
            FaultFileSystem fs;
            run(fs, n, durable);
            // When the stop lies beyond the script's last write nothing has crashed, and the plain
            // contents are checked instead.
            auto image = fs.crashed() ? fs.crashImage(rng) : fs.copy();
            kuDiskCache c(std::string("/j"), 64u << 20, image.get());
            ASSERT_TRUE(c.isOpen());
            ASSERT_EQ(c.fileForTests()->verify(), "");
            std::vector<uint8_t> pages[3];
            for (uint32_t p = 0; p < 3; ++p)
                ASSERT_TRUE(A::page(*c.fileForTests(), kScratch + p, pages[p]));
            // Page 0 may also carry the small third change.
            std::vector<uint8_t> p0 = pages[0];
            const auto v3 = fill(16, 3);
            // The third change was committed after version 2, so it may lie only on top of that.
            // Putting back version 2's first 16 bytes makes such a page compare as new, while the
            // third change over version 1 would match neither version and fail.
            if (std::equal(v3.begin(), v3.end(), p0.begin())) {
                const auto v2 = fill(kPage, 2);
                std::copy(v2.begin(), v2.begin() + 16, p0.begin());
            }
            const bool old = p0 == fill(kPage, 1) && pages[1] == fill(kPage, 1) && pages[2] == fill(kPage, 1);
            const bool neu = p0 == fill(kPage, 2) && pages[1] == fill(kPage, 2) && pages[2] == fill(kPage, 2);
            ASSERT_TRUE(old || neu) << "stop at write " << n;
            if (durable) {
                ASSERT_TRUE(neu) << "stop at write " << n;
            }
        }
}

} // namespace
} // namespace test
} // namespace ku::ZARN
