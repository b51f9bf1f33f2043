/*
 * Checks the reference-counted string pool, the text helper functions and the string object built
 * beside them. The pool tests mostly build a local store, intern texts, and compare free bytes,
 * string counts and chunk counts before and after the releases. References here are counted by
 * hand: a test that interns a text has to release it, or the closing counts no longer match. Tests
 * on the default pool share it with the rest of the process, so they compare against counts taken
 * earlier or look at texts of their own. The string object tests run on a fixture that supplies a
 * fresh object for each case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kitObjectEnvironment.h"
#include "qxStringRefList.h"
#include "qxMemory.h"
#include "qxStringObj.h"
#include "qxStringPool.h"
#include "qxStringRef.h"

namespace {

// Bytes of the first chunk that free runs cover.
uint32_t freeBytes(const qxStringPoolChunk* chunk)
{
    // Room for 64 runs is enough for the small layouts used here. The loop in this function is
    // bounded by both the returned count and 64, so a larger count cannot make it read past the
    // arrays.
    uint32_t starts[64], sizes[64];
    int n = chunk->listFreeRuns(starts, sizes, 64);
    uint32_t total = 0;
    for (int i = 0; i < n && i < 64; ++i)
        total += sizes[i];
    return total;
}

// Counts separate free runs rather than bytes. Together with freeBytes() this tells merged
// neighbours from fragments: two adjacent free records of 12 bytes give 24 bytes either way, but
// one run only if they were joined.
int runCount(const qxStringPoolChunk* chunk)
{
    uint32_t starts[64], sizes[64];
    return chunk->listFreeRuns(starts, sizes, 64);
}

TEST(StringPool, InterningSharesOneCountedRecord)
{
    qxStringPoolStore store;
    qxStringPoolChunk* chunk = store.getFirstChunk();
    // Measured before anything is interned, so the later checks do not depend on the default chunk
    // size.
    uint32_t empty = freeBytes(chunk);
    qxStringRef a = store.intern("abc");
    qxStringRef b = store.intern("abc");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.getCount(), 2);
    EXPECT_STREQ(a.get(), "abc");
    // Two interns cost one record: 8 bytes before the text, 3 characters and the terminator make
    // 12.
    EXPECT_EQ(empty - freeBytes(chunk), 12u);
    EXPECT_EQ(store.getStringCount(), 1);
    // release() returns the count that remains, so the first call leaves the record in place and
    // the second gives its bytes back to the chunk.
    EXPECT_EQ(b.release(), 1);
    EXPECT_EQ(a.release(), 0);
    EXPECT_EQ(freeBytes(chunk), empty);
    EXPECT_EQ(store.getStringCount(), 0);
    EXPECT_TRUE(store.intern(nullptr).isNull());
    // Releasing a null reference has to be harmless, since interning a null text yields one.
    qxStringRef::null().release();
}

TEST(StringPool, RecordSizes)
{
    const struct {
        const char* text;
        // Expected size is the text length plus 9, rounded up to a multiple of 4. "abc" gives
        // exactly 12, "abcd" gives 13 and so 16, and "abcdefgh" gives 17 and so 20.
        uint32_t bytes;
    } cases[] = {{"", 12}, {"a", 12}, {"ab", 12}, {"abc", 12}, {"abcd", 16}, {"abcdefgh", 20}};
    for (auto& c : cases) {
        // A new store per case keeps the free bytes of one text from affecting the next.
        qxStringPoolStore store;
        uint32_t empty = freeBytes(store.getFirstChunk());
        qxStringRef r = store.intern(c.text);
        ASSERT_FALSE(r.isNull());
        EXPECT_EQ(empty - freeBytes(store.getFirstChunk()), c.bytes) << '"' << c.text << '"';
        EXPECT_EQ(qxStringRecordSize(std::strlen(c.text)), c.bytes);
        r.release();
    }
}

TEST(StringPool, TableStaysSortedAndSearchable)
{
    qxStringPoolStore store(16384, 4);  // a small table that has to grow
    std::vector<std::string> texts;
    // The multiplier shares no factor with 1000, so the 300 names are all different and arrive out
    // of order: name0, name919, name838 and so on. Insertion therefore happens in the middle of
    // the table, not just at its end.
    for (int i = 0; i < 300; ++i)
        texts.push_back("name" + std::to_string((i * 7919) % 1000));
    std::vector<qxStringRef> refs;
    for (auto& t : texts)
        refs.push_back(store.intern(t.c_str()));
    for (size_t i = 0; i < texts.size(); ++i) {
        // Looking each text up again after the table has grown must find the same record, shown by
        // the same text address. The extra reference is dropped at once so that the final release
        // loop brings every count to zero.
        qxStringRef again = store.intern(texts[i].c_str());
        EXPECT_EQ(again.get(), refs[i].get());
        again.release();
    }
    qxStringPoolTable* table = store.getTable();
    // Text starts 8 bytes into a record. The strict comparison rules out duplicates as well as
    // wrong order, either of which would break a search by halves.
    for (int i = 1; i < table->_count; ++i)
        EXPECT_LT(std::strcmp(table->_records[i - 1] + 8, table->_records[i] + 8), 0);
    for (auto& r : refs)
        r.release();
    EXPECT_EQ(store.getStringCount(), 0);
}

TEST(StringPool, AdjacentFreesMergeInAnyOrder)
{
    // next_permutation() stops after the last ordering, so the array has to start ascending for
    // all six release orders to be tried.
    int order[3] = {0, 1, 2};
    do {
        qxStringPoolStore store;
        qxStringPoolChunk* chunk = store.getFirstChunk();
        qxStringRef keepBefore = store.intern("before");
        qxStringRef r[3] = {store.intern("one"), store.intern("two"), store.intern("three")};
        // This record separates the three from the free space behind them. Without it their run
        // would join that space and the run count would not rise.
        qxStringRef keepAfter = store.intern("after");
        int runsBefore = runCount(chunk);
        for (int i : order)
            r[i].release();
        // The three records became one run between the two kept records.
        EXPECT_EQ(runCount(chunk), runsBefore + 1);
        keepBefore.release();
        keepAfter.release();
        // With the outer two gone as well, everything must join into a single run that covers the
        // whole chunk, whatever the order was.
        EXPECT_EQ(runCount(chunk), 1);
        EXPECT_EQ(freeBytes(chunk), chunk->_size);
    } while (std::next_permutation(order, order + 3));
}

TEST(StringPool, OnlyTheFirstChunkToEmptyIsKept)
{
    // Chunks of 64 bytes make the limits easy to reach: "s0" to "s4" take 12 bytes each, 60 in
    // total, which leaves 4. The next text needs 15 + 9 = 24 bytes and has to go to a second
    // chunk.
    qxStringPoolStore store(64, 16);
    // Fill the first chunk and spill into a second one.
    std::vector<qxStringRef> first;
    for (int i = 0; i < 5; ++i)
        first.push_back(store.intern(("s" + std::to_string(i)).c_str()));
    ASSERT_EQ(store.getChunkCount(), 1);
    qxStringRef spill = store.intern("spill-over-text");
    EXPECT_EQ(store.getChunkCount(), 2);
    for (auto& r : first)
        r.release();
    EXPECT_EQ(store.getChunkCount(), 2);  // the first empty chunk is the spare
    EXPECT_EQ(store.getTable()->_spareChunks, 1);
    spill.release();
    EXPECT_EQ(store.getChunkCount(), 1);  // a later empty chunk is freed
    // The spare is used again and freed when it empties a second time.
    qxStringRef again = store.intern("again");
    // By now no other chunk is left, so the count falls to zero here instead of the chunk being
    // kept once more.
    again.release();
    EXPECT_EQ(store.getChunkCount(), 0);
    // A store without chunks starts a new one.
    qxStringRef fresh = store.intern("fresh");
    EXPECT_STREQ(fresh.get(), "fresh");
    EXPECT_EQ(store.getChunkCount(), 1);
    fresh.release();
}

TEST(StringPool, LongTextsGetAChunkOfTheirOwnAndOverlongOnesAreRefused)
{
    qxStringPoolStore store;
    std::string big(20000, 'x');
    qxStringRef r = store.intern(big.c_str());
    ASSERT_FALSE(r.isNull());
    ASSERT_EQ(store.getChunkCount(), 2);
    // The chunk is sized to its single record: 20000 + 9 = 20009, rounded up to 20012. It is
    // linked behind the first chunk, which stays at the head of the list.
    EXPECT_EQ(store.getFirstChunk()->_next->_size, 20012u);
    r.release();
    // Cleared so that the "too long" report found below can only come from the next intern.
    clearReports();
    // 262140 + 9 rounds up to 262152 bytes, or 65538 units of 4, which is above the limit of
    // 65535. The text is refused with a null reference and a report.
    std::string tooBig(262140, 'y');
    EXPECT_TRUE(store.intern(tooBig.c_str()).isNull());
    EXPECT_TRUE(reportsContain("too long"));
    std::string largest(262140 - 9, 'z');  // exactly 65535 units
    qxStringRef fits = store.intern(largest.c_str());
    EXPECT_FALSE(fits.isNull());
    fits.release();
}

TEST(StringPool, DefaultPoolAndReferences)
{
    qxStringRef a("kit");
    qxStringRef b = qxStringRef::intern("kit");
    EXPECT_EQ(a, b);
    // The owning store can be found from the text pointer alone, by going from text to record,
    // chunk, table and store. That is how a bare reference can be released without naming its
    // pool.
    EXPECT_EQ(qxStringPoolStore::chunkOf(qxStringPoolStore::recordOf(a.get()))->_table->_store,
              qxGetDefaultStringPool());
    qxStringRef c = a.copyConstruct();
    EXPECT_EQ(c.getCount(), 3);
    // Assigning gives up the old text before or after taking the new one, so "kit" falls from 3 to
    // 2; assignRef() then raises it again through b.
    c.assign("other");
    EXPECT_EQ(a.getCount(), 2);
    c.assignRef(b);
    EXPECT_EQ(a.getCount(), 3);
    a.release();
    b.release();
    c.clear();
    EXPECT_TRUE(c.isNull());
    {
        qxStringHolder h("held");
        qxStringHolder copy = h;
        EXPECT_EQ(copy.get().getCount(), 2);
    }
}

// The background loader and the main thread intern and drop the same texts
// at once: every count is kept and the pool ends where it began. Run under
// ThreadSanitizer too.
TEST(StringPool, ThreadsInternAndReleaseTheSameTexts)
{
    qxStringPoolStore* store = qxGetDefaultStringPool();
    ASSERT_NE(store, nullptr);
    // Held for the whole test, so this text stays in the pool while the other six can fall to zero
    // and be created again by either thread. It is interned before the count is taken and so is
    // part of it.
    qxStringRef kept("shared text 0");
    const int before = store->getStringCount();
    // Each round takes two counts on one text and gives both back. Using 7 texts over 2000 rounds
    // makes the two threads meet on the same records often, including while one is being dropped.
    auto work = [] {
        for (int round = 0; round < 2000; ++round) {
            std::string text = "shared text " + std::to_string(round % 7);
            qxStringRef a = qxStringRef::intern(text.c_str());
            qxStringRef b = a.copyConstruct();
            a.release();
            b.release();
        }
    };
    std::thread other(work);
    work();
    // The counts are read only after the join, when no other thread of this test still changes
    // them.
    other.join();
    EXPECT_EQ(kept.getCount(), 1);
    EXPECT_EQ(store->getStringCount(), before);
    kept.release();
}

TEST(StringPool, OwnStoreOfAStringPoolObject)
{
    qxStringPool* pool = qxStringPool::instantiateFromPool(nullptr);
    ASSERT_NE(pool, nullptr);
    // Sizes are set before createStore(), which takes them over for the new store.
    pool->setSizes(128, 8);
    qxStringPoolStore* store = pool->createStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->getChunkSize(), 128u);
    qxStringRef r = qxStringRef::null();
    r.assign("mine", pool);
    EXPECT_EQ(store->getStringCount(), 1);
    // Must come before the unref() below: the record lives in the store, which goes away with the
    // pool object.
    r.release();
    pool->unref();  // destroys the store with the object
}

TEST(TextFunctions, CompareNoCase)
{
    // Results are exactly -1, 0 or 1, and the last argument limits how many characters count.
    // "abX" and "ABY" are equal over 2 characters, while a text that ends early sorts first even
    // with a limit of 10.
    EXPECT_EQ(compareNoCase("abc", "ABD", 3), -1);
    EXPECT_EQ(compareNoCase("abc", "ABC", 10), 0);
    EXPECT_EQ(compareNoCase("ab", "abc", 10), -1);
    EXPECT_EQ(compareNoCase("abd", "ABC", 3), 1);
    EXPECT_EQ(compareNoCase("abX", "ABY", 2), 0);
    EXPECT_EQ(findText("Hello World", "world", true), 6);
    EXPECT_EQ(findText("Hello World", "world", false), -1);
    EXPECT_EQ(toUpperAscii('q'), 'Q');
    EXPECT_EQ(toLowerAscii('1'), '1');
}

TEST(TextFunctions, FileExtensions)
{
    EXPECT_TRUE(hasFileExtension("notes.TXT", "txt"));
    EXPECT_TRUE(hasFileExtension("notes.TXT", ".txt"));
    // An extension has to match from the dot onwards, so a mere ending such as "xt" is not enough,
    // and a text without a dot has none.
    EXPECT_FALSE(hasFileExtension("notes.TXT", "xt"));
    EXPECT_FALSE(hasFileExtension("txt", "txt"));
}

class StringObjTest : public ::testing::Test {
protected:
    void SetUp() override { s = qxStringObj::instantiateFromPool(nullptr); }
    void TearDown() override { s->unref(); }
    // Runs one member operation on a given text. The result is returned as a std::string copy, so
    // it stays valid when the next case changes the object's buffer.
    std::string apply(const char* text, void (qxStringObj::*op)())
    {
        s->setString(text);
        (s->*op)();
        return s->getText();
    }
    qxStringObj* s;
};

TEST_F(StringObjTest, PathOperations)
{
    // Both slash kinds separate folders, and only a dot inside the last part starts an extension;
    // a dot at the very start of a name does not. For "/root" the slash is the first character, so
    // removing the name leaves nothing and keeping it leaves the text unchanged.
    const struct {
        const char* in;
        void (qxStringObj::*op)();
        const char* out;
    } cases[] = {
        {"dir/file.tar.gz", &qxStringObj::keepFileExtension, ".gz"},
        {"dir.d/file", &qxStringObj::keepFileExtension, ""},
        {".hidden", &qxStringObj::keepFileExtension, ""},
        {"x", &qxStringObj::keepFileExtension, ""},
        {"a/b\\c.txt", &qxStringObj::removeFileName, "a/b"},
        {"/root", &qxStringObj::removeFileName, ""},
        {"a/b\\c.txt", &qxStringObj::keepFileName, "c.txt"},
        {"/root", &qxStringObj::keepFileName, "/root"},
        {"  padded \t", &qxStringObj::trim, "padded"},
        {"MiXeD", &qxStringObj::toLower, "mixed"},
    };
    for (auto& c : cases)
        EXPECT_EQ(apply(c.in, c.op), c.out) << c.in;
}

// Texts longer than the string pool interns (about 256 KiB) work on the
// object's own buffer: no path operation goes through the pool.
TEST_F(StringObjTest, PathOperationsOnTextsLongerThanThePoolInterns)
{
    const std::string extension = "." + std::string(300000, 'e');
    const std::string folder = "dir/" + std::string(300000, 'd');
    // About 600000 characters: folder and extension are each over the pool's limit, so even the
    // shortened results could not be interned.
    const std::string name = folder + "/name" + extension;
    const struct {
        const char* what;
        void (qxStringObj::*op)();
        std::string out;
    } cases[] = {
        {"keepFileExtension", &qxStringObj::keepFileExtension, extension},
        {"removeFileName", &qxStringObj::removeFileName, folder},
        {"keepFileName", &qxStringObj::keepFileName, "name" + extension},
        {"trim", &qxStringObj::trim, name},
    };
    for (auto& c : cases) {
        EXPECT_EQ(apply(name.c_str(), c.op), c.out) << c.what;
        EXPECT_EQ(s->getLength(), c.out.size()) << c.what;
    }
    s->setString((folder + "/name").c_str());
    s->addFileExtension(extension.c_str());
    EXPECT_EQ(std::string(s->getText()), name);
    EXPECT_TRUE(s->hasFileExtension(extension.c_str()));
    // The length passed excludes the dot, which is removed as well.
    s->removeFileExtension(uint32_t(extension.size() - 1));
    EXPECT_EQ(std::string(s->getText()), folder + "/name");
}

TEST_F(StringObjTest, EditsAndExtensions)
{
    s->setString("name");
    s->addFileExtension("txt");
    EXPECT_STREQ(s->getText(), "name.txt");
    // The extension is already there apart from case, so nothing is added.
    s->addFileExtension(".TXT");
    EXPECT_STREQ(s->getText(), "name.txt");
    s->removeFileExtension(3);
    EXPECT_STREQ(s->getText(), "name");
    s->insert("XY", 2, 2);
    EXPECT_STREQ(s->getText(), "naXYme");
    // A position beyond the end is brought back to the end, so the text is appended.
    s->insert("!", 100, 1);
    EXPECT_STREQ(s->getText(), "naXYme!");
    // The text has 7 characters. Position 7 is already past the last one, and 3 characters from
    // position 5 would reach 8; both calls are refused and leave the text as it is.
    EXPECT_FALSE(s->remove(7, 1));
    EXPECT_FALSE(s->remove(5, 3));
    EXPECT_TRUE(s->remove(2, 2));
    EXPECT_STREQ(s->getText(), "name!");
    EXPECT_EQ(s->getLength(), 5u);
    s->set("abcdef", 3);
    EXPECT_STREQ(s->getText(), "abc");
    s->set(nullptr, 3);
    EXPECT_STREQ(s->getText(), "");
    // An empty result holds no buffer, yet getText() still gives an empty text rather than null.
    EXPECT_EQ(s->_buffer, nullptr);
}

TEST_F(StringObjTest, NumbersAndFormatting)
{
    int i = 0;
    s->setString("  0x10  ");
    EXPECT_TRUE(s->getInt(&i));
    EXPECT_EQ(i, 16);
    // The prefix selects the base: "0x10" is 16 and a leading zero makes "010" octal, 8.
    s->setString("010");
    EXPECT_TRUE(s->getInt(&i));
    EXPECT_EQ(i, 8);
    s->setString("none");
    EXPECT_FALSE(s->getInt(&i));
    float f = 0;
    s->setString(" 1.5 ");
    EXPECT_TRUE(s->getFloat(&f));
    EXPECT_FLOAT_EQ(f, 1.5f);
    bool b = true;
    s->setString("False");
    EXPECT_TRUE(s->getBool(&b));
    EXPECT_FALSE(b);
    s->setString("yes");
    EXPECT_FALSE(s->getBool(&b));
    s->printFloat(2.25f, "%.2f");
    EXPECT_STREQ(s->getText(), "2.25");
    s->printBool(true, true);
    EXPECT_STREQ(s->getText(), "TRUE");
    EXPECT_EQ(s->printf("%d-%s", 7, "x"), 3);
    EXPECT_STREQ(s->getText(), "7-x");
    std::string longText(3000, 'q');
    // Output that does not fit returns a negative value but keeps the first 2047 characters.
    EXPECT_LT(s->printf("%s", longText.c_str()), 0);
    EXPECT_EQ(s->getLength(), 2047u);
}

TEST_F(StringObjTest, SplitKeepsEmptyPiecesButNotATrailingOne)
{
    clearReports(); // only this case's own reports count below
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a;b;", {"a", "b"}},
        {"", {}},
        {"solo", {"solo"}},
    };
    for (auto& c : cases) {
        s->setString(c.text);
        // Each sample uses one kind of separator, so it can be picked from the text itself.
        char separator = std::string(c.text).find(';') != std::string::npos ? ';' : ',';
        qxStringRef* refs = nullptr;
        int n = s->splitToArray(separator, &refs);
        ASSERT_EQ(n, int(c.pieces.size())) << c.text;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(refs[k].c_str(), c.pieces[k]);
            // The caller owns both the references and the array: each piece is released first,
            // then the array is freed.
            refs[k].release();
        }
        qxFree(refs);

        // The same pieces into a list, which is emptied first.
        qxRef<qxStringRefList> list = qxRef<qxStringRefList>::adopt(qxStringRefList::instantiateFromPool(nullptr));
        ASSERT_TRUE(list);
        list->appendText("stale");
        // This second reference keeps the record alive after split() empties the list, so its
        // count can still be read. The check is relative because others may hold the same text.
        qxStringRef stale = qxStringRef::intern("stale");
        int32_t staleCount = stale.getCount();
        s->split(separator, list.get());
        EXPECT_EQ(stale.getCount(), staleCount - 1) << "the old element was released";
        stale.release();
        ASSERT_EQ(list->getCount(), int(c.pieces.size())) << c.text;
        for (int k = 0; k < list->getCount(); ++k) {
            // Equal addresses show that the list holds the pooled record itself, which equal
            // characters alone would not prove.
            qxStringRef pooled = qxStringRef::intern(c.pieces[k].c_str());
            EXPECT_EQ(list->getText(k), pooled.get()) << "elements are interned";
            EXPECT_EQ(std::string(list->getText(k)), c.pieces[k]);
            pooled.release();
        }
    }
    EXPECT_FALSE(reportsContain("is not registered"));
}

}  // namespace
