/*
 * Writes object graphs with qxQXBFile, reads them back and checks the values, the references, the
 * exact bytes and the instance counts. makeGraph() builds the common graph and writeGraph() puts
 * it into a file, which several tests then patch at known offsets before reading it again.
 * findMarker() and sampleClassRecord() find those offsets from the contents. Because the graph
 * holds a reference cycle, objects must have their references dropped before their last count
 * goes, and comparisons of live instances before and after a read depend on that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxResource.h"
#include "qxTypedMetaFields.h"
#include "qxbTestSupport.h"

namespace {

// Six bytes are no multiple of four, so the block needs fill in the file, and they can be searched
// for there.
const uint8_t kBytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
// Value of a's _int, which is the first field after the name. Other fields of a's record are
// reached by their distance from it.
constexpr int32_t kMarker = 0x5EED5EED;

// Each pointer carries the count from its creation, besides the counts that the references between
// the objects hold.
struct Graph {
    QxbSample* a;
    QxbSample* b;
    QxbSample* c;
};

// a and b refer to each other; both share c; a owns a value list, an object list and a byte block.
Graph makeGraph()
{
    Graph g{newSample("a"), newSample("b"), newSample("c")};
    QxbSample* a = g.a;
    a->_int = kMarker;
    a->_bool = true;
    // The signed values are negative and the unsigned ones lie in the upper half of their range,
    // so a wrong sign or width shows: 250 read as a signed byte would be -6, and 65000 as a signed
    // short -536.
    a->_char = -5;
    a->_uchar = 250;
    a->_short = -1234;
    a->_ushort = 65000;
    a->_uint = 0xDEADBEEFu;
    a->_long = -1234567890123LL;
    a->_ulong = 0xFEDCBA9876543210ULL;
    a->_float = 1.5f;
    a->_double = -2.25e100;
    a->_enum = 7;
    a->_ints[0] = 1;
    a->_ints[1] = -2;
    a->_ints[2] = 3;
    a->_text.assign("hello");
    a->_names[0].assign("x");
    // A cleared string holds a null pointer, and the round trip expects null back and not an empty
    // text.
    a->_names[1].clear();
    a->_transient = 99;
    a->_descriptor = 0x12345678u;
    // Each reference takes a count of its own. After the cycle and the two shares, a and b have a
    // count of 2 and c has one of 3, the lists aside.
    a->_other = g.b;
    g.b->ref();
    g.b->_other = a;
    a->ref();
    a->_shared = g.c;
    g.c->ref();
    g.b->_shared = g.c;
    g.c->ref();
    a->_list = qxIntList::instantiateFromPool(nullptr);
    for (int v : {10, -20, 30, 40, 50})
        a->_list->append(v);
    a->_children = qxObjectList::instantiateFromPool(nullptr);
    a->_children->append(g.b);
    a->_children->append(g.c);
    // The block comes from a's own malloc, so that it belongs to the object that points to it.
    a->_bytes = static_cast<uint8_t*>(a->malloc(6));
    std::memcpy(a->_bytes, kBytes, 6);
    return g;
}

// Takes a graph apart whose counts from creation are gone except for a's. The cycle would keep a
// and b alive for good if a were merely released, so the references of both are cleared first.
void releaseGraph(QxbSample* a)
{
    QxbSample* b = a->_other;
    if (b) {
        // Held here because clearing a's references below gives back a's count on b while b is
        // still needed.
        b->ref();
        dropSampleReferences(b);
    }
    dropSampleReferences(a);
    qxRelease(b);
    a->unref();
}

std::string writeGraph(const char* name, bool swap)
{
    Graph g = makeGraph();
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    // Has to be set before writing, as it chooses the byte order of the numbers in the file.
    out->_endianSwap = swap;
    // Only a is added; b, c, the lists and the byte block get in because a refers to them.
    EXPECT_GE(out->addObject(g.a, "root"), 0);
    std::string path = tempPath(name);
    EXPECT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    // The creation counts of b and c go first, which leaves the graph in the state releaseGraph()
    // expects.
    g.b->unref();
    g.c->unref();
    releaseGraph(g.a);
    return path;
}

// Declared ahead because tests use it before its definition further down; both stand in the same
// unnamed namespace.
size_t findMarker(const std::vector<uint8_t>& f);

int liveSamples() { return QxbSample::getMetaObject()->getInstanceCount(true); }

// Reads a file and releases what it read; answers readFile's result.
int readAndRelease(const std::string& path)
{
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    int n = in->readFile(path.c_str());
    // After a failure (-1) or an empty file (0) there is nothing to take apart. Otherwise each
    // sample loses its references, so any shape of graph is freed, cycles included.
    if (n > 0)
        for (int i = 0; i < in->getEntryCount(); ++i) {
            qxObject* object = static_cast<qxObject*>(in->getEntryRef(i));
            // The order of the tests matters: a memory entry's target is a raw block, and
            // isOfType() may be called on it only once the entry is known to be an object entry.
            if (object && in->getEntry(i)->isOfType(qxObjectDirEntry::getMetaObject()) &&
                object->isOfType(QxbSample::getMetaObject()))
                dropSampleReferences(static_cast<QxbSample*>(object));
        }
    in->unref();
    return n;
}

}  // namespace

TEST(QXBFile, RoundTripsEveryFieldKindInBothByteOrders)
{
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "other byte order" : "machine byte order");
        int before = liveSamples();
        std::string path = writeGraph(swap ? "roundtrip_swapped.qxb" : "roundtrip.qxb", swap);
        std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_GE(bytes.size(), 48u);
        // The magic word shows the writer's byte order.
        EXPECT_EQ(wordAt(bytes, 40, swap), 0xFADAu);
        // The version is in the low half of the word; the high bits are flags.
        EXPECT_EQ(wordAt(bytes, 44, swap) & 0xFFFFu, 5u);

        qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
        ReportCapture reports;
        ASSERT_GT(in->readFile(path.c_str()), 0) << reports.all();
        // Nothing set this on the reading side: the reader found the byte order out from the file.
        EXPECT_EQ(in->_endianSwap, swap);
        EXPECT_TRUE(in->_validState);
        EXPECT_FALSE(in->_loadPendingState);
        auto* a = static_cast<QxbSample*>(in->getObjectByName("root"));
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->isOfType(QxbSample::getMetaObject()));
        EXPECT_STREQ(a->getName(), "a");
        EXPECT_EQ(a->_int, kMarker);
        EXPECT_TRUE(a->_bool);
        EXPECT_EQ(a->_char, -5);
        EXPECT_EQ(a->_uchar, 250);
        EXPECT_EQ(a->_short, -1234);
        EXPECT_EQ(a->_ushort, 65000);
        EXPECT_EQ(a->_uint, 0xDEADBEEFu);
        EXPECT_EQ(a->_long, -1234567890123LL);
        EXPECT_EQ(a->_ulong, 0xFEDCBA9876543210ULL);
        EXPECT_EQ(a->_float, 1.5f);
        EXPECT_EQ(a->_double, -2.25e100);
        EXPECT_EQ(a->_enum, 7);
        EXPECT_EQ(a->_ints[0], 1);
        EXPECT_EQ(a->_ints[1], -2);
        EXPECT_EQ(a->_ints[2], 3);
        EXPECT_STREQ(a->_text.c_str(), "hello");
        EXPECT_STREQ(a->_names[0].c_str(), "x");
        EXPECT_EQ(a->_names[1].get(), nullptr);
        EXPECT_EQ(a->_transient, 0) << "a field that is not stored takes its default";
        EXPECT_EQ(a->_descriptor, 0x12345678u);
        // References: a cycle and a shared object.
        QxbSample* b = a->_other;
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(b->getName(), "b");
        EXPECT_EQ(b->_other, a);
        ASSERT_NE(a->_shared, nullptr);
        // The same address on both sides shows that c was read as one shared object and not as two
        // copies.
        EXPECT_EQ(a->_shared, b->_shared);
        EXPECT_STREQ(static_cast<QxbSample*>(a->_shared)->getName(), "c");
        // Lists and blocks.
        ASSERT_NE(a->_list, nullptr);
        ASSERT_EQ(a->_list->getCount(), 5);
        EXPECT_EQ(a->_list->get(1), -20);
        EXPECT_EQ(a->_list->get(4), 50);
        ASSERT_NE(a->_children, nullptr);
        ASSERT_EQ(a->_children->getCount(), 2);
        EXPECT_EQ(a->_children->get(0), b);
        EXPECT_EQ(a->_children->get(1), a->_shared);
        ASSERT_NE(a->_bytes, nullptr);
        EXPECT_EQ(std::memcmp(a->_bytes, kBytes, 6), 0);

        // The directory read back writes the same file again.
        qxQXBFile* again = qxQXBFile::instantiateFromPool(nullptr);
        again->_endianSwap = swap;
        again->addObject(a, "root");
        std::string second = tempPath("roundtrip_again.qxb");
        // The count and the size are compared but not the bytes, because entries are kept in the
        // order of their addresses and the objects that were read have new ones.
        EXPECT_EQ(again->writeFile(second.c_str()), in->getEntryCount());
        EXPECT_EQ(readBytes(second).size(), bytes.size());
        again->unref();

        // The directory still holds both objects, so clearing the references breaks the cycle
        // without freeing either of them early.
        dropSampleReferences(b);
        dropSampleReferences(a);
        in->unref();
        EXPECT_EQ(liveSamples(), before) << "releasing the file frees every object it read";
    }
}

TEST(QXBFile, GoldenBytesOfHeaderAndSmallFile)
{
    QxbTiny* tiny = QxbTiny::instantiateFromPool(nullptr);
    tiny->_value = 0x01020304;
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_EQ(out->addObject(tiny, "t"), 0);
    std::string path = tempPath("golden.qxb");
    ASSERT_EQ(out->writeFile(path.c_str()), 1);
    out->unref();
    tiny->unref();

    std::vector<uint8_t> f = readBytes(path);
    ASSERT_GE(f.size(), 48u);
    const int types = qxGetFieldTypePrototypeCount();
    // Each type takes a record of three words and its name with the zero, without fill: a name of
    // 13 letters adds 12 + 14 = 26 bytes. The alignment table behind them may thus start at any
    // offset.
    uint32_t typeBytes = 12u * uint32_t(types);
    for (int i = 0; i < types; ++i)
        typeBytes += uint32_t(std::strlen(qxGetFieldTypePrototype(i)->getMeta()->getName()) + 1);
    qxResource* resource = qxGetResourceManager();
    // The empty table checked below needs a resource manager without alignment types.
    ASSERT_EQ(resource->getAlignmentTypeCount(), 0);
    // Header: sizes and counts, the magic, version 5 with no info word and no external directories.
    EXPECT_EQ(wordAt(f, 4, false), 1u);            // entries
    EXPECT_EQ(wordAt(f, 20, false), 1u);           // objects
    EXPECT_EQ(wordAt(f, 28, false), 0u);           // memory entries
    EXPECT_EQ(wordAt(f, 24, false), 0u);           // memory bytes
    // Two head words, class index and size, and the int. Unlike an old record there is no item
    // count and no field number.
    EXPECT_EQ(wordAt(f, 16, false), 12u);          // object bytes: one record of one int
    EXPECT_EQ(wordAt(f, 32, false), typeBytes);
    EXPECT_EQ(wordAt(f, 36, false), uint32_t(types));
    EXPECT_EQ(wordAt(f, 40, false), 0xFADAu);
    EXPECT_EQ(wordAt(f, 44, false), 5u);
    // The first field type record and name.
    const char* firstType = qxGetFieldTypePrototype(0)->getMeta()->getName();
    EXPECT_EQ(wordAt(f, 48, false), uint32_t(std::strlen(firstType) + 1));
    // The names start behind the last record. Building the string from a char pointer stops at the
    // name's zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 48 + 12 * types)), firstType);
    // An empty alignment table is three words.
    size_t align = 48 + typeBytes;
    EXPECT_EQ(wordAt(f, align, false), 12u);
    EXPECT_EQ(wordAt(f, align + 4, false), 1u);
    EXPECT_EQ(wordAt(f, align + 8, false), 0u);
    // The class section: the entry classes, then QxbTiny last, whose parent is not in the file.
    size_t classes = align + 12;
    uint32_t classCount = wordAt(f, 12, false);
    // A class record has six words, so the last of them begins 24 * (count - 1) bytes into the
    // section.
    size_t lastRecord = classes + 24 * (classCount - 1);
    EXPECT_EQ(wordAt(f, lastRecord, false), 8u);                  // "QxbTiny" + zero, even
    EXPECT_EQ(wordAt(f, lastRecord + 12, false), 1u);             // one stored field
    EXPECT_EQ(wordAt(f, lastRecord + 16, false), 0xFFFFFFFFu);    // parent qxObject is not recorded
    // This count takes in qxObject's built-in fields and adds _value, while the word at offset 12
    // counts the stored field alone.
    EXPECT_EQ(wordAt(f, lastRecord + 20, false), uint32_t(qxObject::getBuiltInFieldCount() + 1));
    // The file ends with the object section: meta index, size 12, the value.
    size_t object = f.size() - 12;
    EXPECT_EQ(wordAt(f, object, false), classCount - 1);
    EXPECT_EQ(wordAt(f, object + 4, false), 12u);
    const uint8_t value[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(f.data() + object + 8, value, 4), 0);
    // Before it the entry section: one object entry named "t" with class index classCount - 1.
    size_t entry = object - wordAt(f, 0, false);
    EXPECT_EQ(wordAt(f, entry + 4, false), wordAt(f, 0, false));   // the record fills the section
    // The text "t" and its zero are two bytes, filled up to four, which puts the next field at 12
    // + 4 = 16.
    EXPECT_EQ(wordAt(f, entry + 8, false), 4u);                    // the name's padded length
    EXPECT_EQ(std::memcmp(f.data() + entry + 12, "t\0\0\0", 4), 0);
    EXPECT_EQ(wordAt(f, entry + 16, false), classCount - 1);       // _typeMetaIndex

    // The same file in the other byte order differs only in its numbers.
    qxQXBFile* back = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_EQ(back->readFile(path.c_str()), 1);
    auto* read = static_cast<QxbTiny*>(back->getObjectByName("t"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->_value, 0x01020304);
    // Reading left the directory in the machine's order, so this turns the next write around.
    back->_endianSwap = true;
    std::string swapped = tempPath("golden_swapped.qxb");
    ASSERT_EQ(back->writeFile(swapped.c_str()), 1);
    back->unref();
    std::vector<uint8_t> g = readBytes(swapped);
    ASSERT_EQ(g.size(), f.size());
    EXPECT_EQ(wordAt(g, 40, true), 0xFADAu);
    const uint8_t swappedValue[4] = {0x01, 0x02, 0x03, 0x04};
    // The size has not changed, so the offset found in the first file holds for this one too.
    EXPECT_EQ(std::memcmp(g.data() + object + 8, swappedValue, 4), 0);
}

// Many small objects beside a graph of every field kind: the file is the same
// byte for byte whatever order the objects were added in (at the end, in
// front, anywhere), and the graph's part is the same as in a file of its own.
TEST(QXBFile, ManyObjectsWriteTheSameBytesInAnyAddingOrder)
{
    constexpr int kCount = 3000;
    std::vector<QxbTiny*> tiny;
    for (int i = 0; i < kCount; ++i) {
        tiny.push_back(QxbTiny::instantiateFromPool(nullptr));
        // Every object has a value of its own, so two records written in exchanged places would
        // change the bytes. The largest, 2999 * 7919 = 23749081, fits an int.
        tiny.back()->_value = i * 7919;
    }
    Graph g = makeGraph();
    auto write = [&](const std::vector<int>& order, const char* name) {
        qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
        EXPECT_GE(out->addObject(g.a, "root"), 0);
        for (int i : order)
            EXPECT_GE(out->addObject(tiny[size_t(i)], nullptr), 0);
        std::string path = tempPath(name);
        EXPECT_EQ(out->writeFile(path.c_str()), out->getEntryCount());
        out->unref();
        return readBytes(path);
    };
    std::vector<int> forward(kCount);
    for (int i = 0; i < kCount; ++i)
        forward[size_t(i)] = i;
    std::vector<int> backward(forward.rbegin(), forward.rend());
    std::vector<int> mixed = forward;
    // Exchanging places keeps each index exactly once, and the fixed multiplier makes the mixture
    // the same on every run: position 1 changes places with 2654435761 % 3000 = 2761.
    for (size_t i = 0; i < mixed.size(); ++i)
        std::swap(mixed[i], mixed[(i * 2654435761u) % mixed.size()]);
    std::vector<uint8_t> a = write(forward, "order_forward.qxb");
    // An object record is at least 12 bytes, so a shorter file could not hold them all and the
    // comparisons would mean little.
    ASSERT_GT(a.size(), size_t(kCount) * 12);
    // The same objects at the same addresses are written each time, and the directory orders its
    // entries by address, so the order of adding must leave no trace.
    EXPECT_TRUE(a == write(backward, "order_backward.qxb"));
    EXPECT_TRUE(a == write(mixed, "order_mixed.qxb"));
    EXPECT_EQ(wordAt(a, 40, false), 0xFADAu);

    // Read back, the directory writes a file of the same size again.
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    int read = in->readFile(tempPath("order_forward.qxb").c_str());
    ASSERT_EQ(read, in->getEntryCount());
    std::string again = tempPath("order_again.qxb");
    EXPECT_EQ(in->writeFile(again.c_str()), read);
    // Only the size can be expected to match: the objects that were read lie at other addresses
    // and may be written in another order.
    EXPECT_EQ(a.size(), readBytes(again).size());
    for (int i = 0; i < in->getEntryCount(); ++i) {
        qxObject* object = static_cast<qxObject*>(in->getEntryRef(i));
        if (object && in->getEntry(i)->isOfType(qxObjectDirEntry::getMetaObject()) &&
            object->isOfType(QxbSample::getMetaObject()))
            dropSampleReferences(static_cast<QxbSample*>(object));
    }
    in->unref();

    g.b->unref();
    g.c->unref();
    releaseGraph(g.a);
    for (QxbTiny* t : tiny)
        t->unref();
}

// Objects added in any order, and taken out and added again in rounds, write
// the file of the same objects added in ascending address order, byte for
// byte. Half of them are made where others were freed, as a second save of a
// session makes them, so that their addresses come in no order of making.
TEST(QXBFile, ObjectsAddedInAnyOrderAndAgainAfterRemovalsWriteTheAscendingOrdersBytes)
{
    constexpr int kCount = 6000;  // records over many leaves
    std::vector<QxbTiny*> made, scratch;
    for (int i = 0; i < kCount; ++i) {
        scratch.push_back(QxbTiny::instantiateFromPool(nullptr));
        if (i % 2)
            made.push_back(QxbTiny::instantiateFromPool(nullptr));
    }
    // Frees every second scratch object so that the pool has gaps between the objects of the first
    // half of made.
    for (size_t i = 0; i < scratch.size(); i += 2)
        scratch[i]->unref();
    // made has 3000 objects so far; the other 3000 can now land in the gaps.
    while (int(made.size()) < kCount)
        made.push_back(QxbTiny::instantiateFromPool(nullptr));
    std::vector<QxbTiny*> ascending = made;
    // The addresses are compared as integers, since < on pointers to unrelated objects gives no
    // order to rely on.
    std::sort(ascending.begin(), ascending.end(),
              [](QxbTiny* a, QxbTiny* b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); });
    // The value follows the rank by address and not the order of making, so the ascending file has
    // rising values and a misplaced record shows.
    for (int i = 0; i < kCount; ++i)
        ascending[size_t(i)]->_value = i * 7919;
    std::vector<QxbTiny*> descending(ascending.rbegin(), ascending.rend());
    // Takes the vector by value and leaves the caller's order alone. The fixed seeds repeat the
    // same orders in each run.
    auto shuffled = [](std::vector<QxbTiny*> v, unsigned seed) {
        std::shuffle(v.begin(), v.end(), std::mt19937(seed));
        return v;
    };
    std::vector<QxbTiny*> bothEnds;
    // Gives the ranks 0, 5999, 1, 5998 and so on inward. The test for i != j would keep a middle
    // object from being added twice if the count were odd.
    for (int i = 0, j = kCount - 1; i <= j; ++i, --j) {
        bothEnds.push_back(ascending[size_t(i)]);
        if (i != j)
            bothEnds.push_back(ascending[size_t(j)]);
    }
    auto addAll = [](qxQXBFile* f, const std::vector<QxbTiny*>& order) {
        // A failing ASSERT ends the lambda but not the test; the entry count checked after filling
        // shows what is absent.
        for (QxbTiny* t : order)
            ASSERT_GE(f->addObject(t, nullptr), 0);
    };
    auto removeAll = [](qxQXBFile* f, const std::vector<QxbTiny*>& order) {
        for (QxbTiny* t : order)
            ASSERT_GE(f->removeEntryByRef(t), 0);
    };
    // Every third object by address, and a run of them (whole leaves).
    std::vector<QxbTiny*> thirds, run;
    for (int i = 0; i < kCount; i += 3)
        thirds.push_back(ascending[size_t(i)]);
    // The ranks 2000 to 3499, which are 1500 neighbours in the entry order.
    run.assign(ascending.begin() + 2000, ascending.begin() + 3500);

    // The ascending case has to stay first, because its file becomes the reference for the others.
    const std::pair<const char*, std::function<void(qxQXBFile*)>> cases[] = {
        {"ascending", [&](qxQXBFile* f) { addAll(f, ascending); }},
        {"descending", [&](qxQXBFile* f) { addAll(f, descending); }},
        {"shuffled", [&](qxQXBFile* f) { addAll(f, shuffled(ascending, 1)); }},
        {"from both ends", [&](qxQXBFile* f) { addAll(f, bothEnds); }},
        {"in the order made", [&](qxQXBFile* f) { addAll(f, made); }},
        {"shuffled, a third out and in again descending",
         [&](qxQXBFile* f) {
             // Each removed object must be added back before the case ends, as every case is
             // expected to finish with all 6000 entries.
             addAll(f, shuffled(ascending, 2));
             removeAll(f, shuffled(thirds, 3));
             addAll(f, std::vector<QxbTiny*>(thirds.rbegin(), thirds.rend()));
         }},
        {"descending, a run out and in again shuffled",
         [&](qxQXBFile* f) {
             addAll(f, descending);
             removeAll(f, run);
             addAll(f, shuffled(run, 4));
         }},
        {"shuffled, all out and in again twice",
         [&](qxQXBFile* f) {
             addAll(f, shuffled(ascending, 5));
             // Empties the directory completely, so the next round starts from one that has been
             // used before.
             removeAll(f, shuffled(ascending, 6));
             addAll(f, descending);
             removeAll(f, bothEnds);
             addAll(f, shuffled(ascending, 7));
         }},
    };
    std::vector<uint8_t> reference;
    for (const auto& [name, fill] : cases) {
        SCOPED_TRACE(name);
        qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
        fill(out);
        ASSERT_EQ(out->getEntryCount(), kCount);
        std::string path = tempPath("any_order.qxb");
        ASSERT_EQ(out->writeFile(path.c_str()), kCount);
        out->unref();
        std::vector<uint8_t> bytes = readBytes(path);
        if (reference.empty()) {
            // Keeps a short or empty file from becoming the reference, which would also leave the
            // vector empty for the next case.
            ASSERT_GT(bytes.size(), size_t(kCount) * 12);
            reference = bytes;
        }
        EXPECT_TRUE(bytes == reference);
    }
    // The even ones were released above to make the gaps; these are the rest.
    for (size_t i = 1; i < scratch.size(); i += 2)
        scratch[i]->unref();
    for (QxbTiny* t : made)
        t->unref();
}

TEST(QXBFile, EmptyDirectoryWritesZeroAndReadsBackEmpty)
{
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    std::string path = tempPath("empty.qxb");
    // 0 is the number of entries written and no failure, which reading reports as -1.
    EXPECT_EQ(out->writeFile(path.c_str()), 0);
    // Writing gives the directory the file's name without its path; the first half of it comes
    // from tempPath().
    EXPECT_STREQ(out->getName(), "kit_qxb_empty.qxb");
    out->unref();
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    EXPECT_EQ(in->readFile(path.c_str()), 0);
    EXPECT_TRUE(in->_validState);
    in->unref();
}

TEST(QXBFile, MemoryBlocksArePaddedToFourBytes)
{
    std::string path = writeGraph("padding.qxb", false);
    std::vector<uint8_t> f = readBytes(path);
    uint32_t memoryBytes = wordAt(f, 24, false);
    EXPECT_EQ(memoryBytes % 4, 0u);
    // The byte block is the 6 bytes, then fill up to 8.
    const uint8_t* found = nullptr;
    // The memory section ends the file. Stepping by four from its start finds the block only at an
    // aligned place, so a match at another offset does not count.
    for (size_t i = f.size() - memoryBytes; i + 6 <= f.size(); i += 4)
        if (std::memcmp(f.data() + i, kBytes, 6) == 0)
            found = f.data() + i;
    ASSERT_NE(found, nullptr) << "the block starts 4-byte aligned in the memory section";
}

TEST(QXBFile, ABoolByteOtherThanZeroOrOneReadsAsTrue)
{
    std::string path = writeGraph("bool_source.qxb", false);
    std::vector<uint8_t> f = readBytes(path);
    size_t marker = findMarker(f);
    ASSERT_NE(marker, std::string::npos);
    ASSERT_EQ(f[marker + 4], 1u);   // a's _bool follows its _int
    // The file holds a bool as a byte, and 37 is a value no bool object may have in memory. The
    // reader has to turn it into 1.
    f[marker + 4] = 37;
    std::string odd = tempPath("bool_odd.qxb");
    writeBytes(odd, f);
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GT(in->readFile(odd.c_str()), 0);
    auto* a = static_cast<QxbSample*>(in->getObjectByName("root"));
    ASSERT_NE(a, nullptr);
    uint8_t stored;
    // The byte is copied out and looked at as a number, because comparing a bool that held 37
    // would itself be undefined.
    std::memcpy(&stored, &a->_bool, 1);
    EXPECT_EQ(stored, 1u);
    QxbSample* b = a->_other;
    // b is held while both ends of the cycle are cleared. a needs no release here, since its count
    // belongs to the directory.
    b->ref();
    dropSampleReferences(b);
    dropSampleReferences(a);
    qxRelease(b);
    in->unref();
}

TEST(QXBFile, InfoListTravelsWithTheFile)
{
    QxbTiny* tiny = QxbTiny::instantiateFromPool(nullptr);
    qxNamedObjectInfo* info = qxNamedObjectInfo::instantiateFromPool(nullptr);
    info->setName("names");
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    out->appendInfo(info);
    out->addObject(tiny, "t");
    std::string path = tempPath("info.qxb");
    ASSERT_GT(out->writeFile(path.c_str()), 0);
    std::vector<uint8_t> f = readBytes(path);
    // The top bit of the version word says that an info word is present.
    EXPECT_EQ(wordAt(f, 44, false), 5u | 0x80000000u);
    out->unref();
    info->unref();
    tiny->unref();

    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GT(in->readFile(path.c_str()), 0);
    ASSERT_EQ(in->getInfoCount(), 1);
    EXPECT_STREQ(in->getInfo(0)->getName(), "names");
    // The info object points back to the directory that read it, not to the one it was written
    // from.
    EXPECT_EQ(in->getInfo(0)->_directory, in);
    EXPECT_EQ(in->getInfo(-1), nullptr);
    EXPECT_EQ(in->getInfo(1), nullptr);
    in->unref();
}

TEST(QXBFile, ExternalEntryResolvesThroughTheResourceManager)
{
    // The target lives in a file of its own, loaded by name through the resource manager.
    QxbTiny* target = QxbTiny::instantiateFromPool(nullptr);
    target->_value = 42;
    qxQXBFile* lib = qxQXBFile::instantiateFromPool(nullptr);
    lib->addObject(target, "answer");
    std::string libPath = tempPath("library.qxb");
    ASSERT_GT(lib->writeFile(libPath.c_str()), 0);
    lib->unref();

    QxbSample* user = newSample("user");
    // The creation count of target passes to the field, so there is no separate release of it;
    // dropSampleReferences() gives it back.
    user->_shared = target;   // the field's count
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    // Added ahead of user, so that target already has its external entry when addObject() follows
    // _shared and is not stored in this file as well. The name must match the library's file name,
    // prefix included.
    ASSERT_GE(out->addExternalEntry("kit_qxb_library.qxb", "answer", target), 0);
    out->addObject(user, "root");
    std::string path = tempPath("user.qxb");
    ASSERT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    dropSampleReferences(user);
    user->unref();

    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ReportCapture reports;
    ASSERT_GT(in->readFile(path.c_str()), 0) << reports.all();
    auto* read = static_cast<QxbSample*>(in->getObjectByName("root"));
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->_shared, nullptr);
    ASSERT_TRUE(read->_shared->isOfType(QxbTiny::getMetaObject()));
    // The value 42 is stored in the library alone, so it shows that the object really came from
    // there.
    EXPECT_EQ(static_cast<QxbTiny*>(read->_shared)->_value, 42);
    dropSampleReferences(read);
    in->unref();
    // The resource manager loaded the library on its own and keeps it past the release of in, so
    // it is unloaded by name before other tests run.
    qxGetResourceManager()->unloadDirectory("kit_qxb_library.qxb");
}

namespace {

// A way of damaging a good file: apply changes the bytes in place. The lambdas capture nothing and
// so convert to a plain function pointer.
struct Mutation {
    const char* what;
    void (*apply)(std::vector<uint8_t>& f);
};

// Tries every offset and not just multiples of four, because the sections before the objects may
// have odd lengths. It looks for the number in the machine's byte order and answers npos when
// there is none.
size_t findMarker(const std::vector<uint8_t>& f)
{
    for (size_t i = 0; i + 4 <= f.size(); ++i)
        if (wordAt(f, i, false) == uint32_t(kMarker))
            return i;
    return std::string::npos;
}

size_t classSection(const std::vector<uint8_t>& f)
{
    // The type section follows the 48-byte head, and the alignment section behind it begins with
    // its own size.
    size_t align = 48 + wordAt(f, 32, false);
    return align + wordAt(f, align, false);
}

// The class record of QxbSample: found by its name in the class section.
size_t sampleClassRecord(const std::vector<uint8_t>& f)
{
    size_t records = classSection(f);
    uint32_t count = wordAt(f, 12, false);
    // The names start behind the last record, and each is followed by 6 bytes per stored field of
    // its class. The place of one name thus depends on all classes before it: QxbTiny's takes 8 +
    // 6 = 14 bytes.
    size_t names = records + 24 * count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = wordAt(f, records + 24 * i, false);
        uint32_t fields = wordAt(f, records + 24 * i + 12, false);
        if (std::strcmp(reinterpret_cast<const char*>(f.data() + names), "QxbSample") == 0)
            return records + 24 * i;
        names += slot + 6 * fields;
    }
    return std::string::npos;
}

// Each entry damages one thing in the file of makeGraph(), and the reader has to refuse every one.
// The distances from the marker hold for that graph's strings, so a change to its texts or to the
// fields of QxbSample moves them.
const Mutation kMutations[] = {
    {"bad magic in both byte orders", [](std::vector<uint8_t>& f) { setWordAt(f, 40, 0x0000ADFAu, false); }},
    {"version 6", [](std::vector<uint8_t>& f) { setWordAt(f, 44, 6u, false); }},
    {"version 4 with external directories", [](std::vector<uint8_t>& f) { setWordAt(f, 44, 4u | 0x40000000u, false); }},
    {"huge entry count", [](std::vector<uint8_t>& f) { setWordAt(f, 4, 0x7FFFFFFFu, false); }},
    {"huge class count", [](std::vector<uint8_t>& f) { setWordAt(f, 12, 0x7FFFFFFFu, false); }},
    {"huge type count", [](std::vector<uint8_t>& f) { setWordAt(f, 36, 0x7FFFFFFFu, false); }},
    {"entry section past the end", [](std::vector<uint8_t>& f) { setWordAt(f, 0, uint32_t(f.size()), false); }},
    {"object section past the end", [](std::vector<uint8_t>& f) { setWordAt(f, 16, 0xFFFFFFF0u, false); }},
    {"memory section past the end", [](std::vector<uint8_t>& f) { setWordAt(f, 24, uint32_t(f.size()) + 1, false); }},
    {"memory entries larger than the memory section", [](std::vector<uint8_t>& f) { setWordAt(f, 24, 4u, false); }},
    {"type section past the end", [](std::vector<uint8_t>& f) { setWordAt(f, 32, 0x7FFFFFFFu, false); }},
    {"alignment section size past the end",
     [](std::vector<uint8_t>& f) { setWordAt(f, 48 + wordAt(f, 32, false), 0x7FFFFFFFu, false); }},
    {"alignment count past its section",
     [](std::vector<uint8_t>& f) { setWordAt(f, 48 + wordAt(f, 32, false) + 8, 1000u, false); }},
    {"class parent after the class (a cycle)",
     [](std::vector<uint8_t>& f) { setWordAt(f, classSection(f) + 16, 0u, false); }},
    {"class of another minor version",
     [](std::vector<uint8_t>& f) { setWordAt(f, sampleClassRecord(f) + 8, 77u, false); }},
    {"unknown class",
     [](std::vector<uint8_t>& f) {
         size_t records = classSection(f);
         uint32_t count = wordAt(f, 12, false);
         // Starting behind the records limits the search to the names. The first hit becomes
         // QxbSamplX, which keeps the length.
         for (size_t i = records + 24 * count; i + 9 < f.size(); ++i)
             if (std::memcmp(f.data() + i, "QxbSample", 9) == 0) {
                 f[i + 8] = 'X';
                 return;
             }
     }},
    {"reference index out of range",
     [](std::vector<uint8_t>& f) { setWordAt(f, findMarker(f) + 96, 0x7FFFFF00u, false); }},
    {"negative reference index",
     [](std::vector<uint8_t>& f) { setWordAt(f, findMarker(f) + 100, 0x80000000u, false); }},
    {"list element index out of range",
     [](std::vector<uint8_t>& f) {
         // The memory section holds the children list's two indices and the value list.
         size_t memory = f.size() - wordAt(f, 24, false);
         // The value list and the byte block are overwritten too, but there any number is valid;
         // as an entry index 0x40000000 lies far beyond the directory.
         for (size_t i = memory; i + 4 <= f.size(); i += 4)
             setWordAt(f, i, 0x40000000u, false);
     }},
    {"object list over a block of plain values",
     [](std::vector<uint8_t>& f) {
         // The children list's block recorded as a block of ints: its elements are no objects.
         uint32_t objects = uint32_t(qxObjectRefMetaField::prototype()->_internalIndex);
         uint32_t ints = uint32_t(qxIntMetaField::prototype()->_internalIndex);
         // Counted back from the end, where the memory, object and entry sections lie one before
         // the other; the graph has no info word between them.
         size_t entries = f.size() - wordAt(f, 24, false) - wordAt(f, 16, false) - wordAt(f, 0, false);
         for (size_t i = entries; i + 28 <= entries + wordAt(f, 0, false);) {
             uint32_t size = wordAt(f, i + 4, false);
             // A memory entry's record is 28 bytes, with the element type at offset 16 and
             // _refCounted at 20. An object type at that place picks out the block of the children
             // list.
             if (size == 28 && wordAt(f, i + 16, false) == objects)
                 setWordAt(f, i + 16, ints, false);
             // A record is at least its two head words, so a smaller size cannot be right, and a
             // size of 0 would keep the loop on the spot.
             if (size < 8)
                 return;
             i += size;
         }
     }},
    {"object list over a block of uncounted objects",
     [](std::vector<uint8_t>& f) {
         uint32_t objects = uint32_t(qxObjectRefMetaField::prototype()->_internalIndex);
         size_t entries = f.size() - wordAt(f, 24, false) - wordAt(f, 16, false) - wordAt(f, 0, false);
         for (size_t i = entries; i + 28 <= entries + wordAt(f, 0, false);) {
             uint32_t size = wordAt(f, i + 4, false);
             // The element type stays as it was; only the mark that the block counts its objects
             // is cleared.
             if (size == 28 && wordAt(f, i + 16, false) == objects)
                 f[i + 20] = 0;   // _refCounted
             if (size < 8)
                 return;
             i += size;
         }
     }},
    {"string length past the record",
     [](std::vector<uint8_t>& f) { setWordAt(f, findMarker(f) + 72, 0x7FFFFFF0u, false); }},
    {"list count past its block",
     [](std::vector<uint8_t>& f) {
         // Every object record word 5 (the count of a list record) made huge.
         size_t objects = f.size() - wordAt(f, 24, false) - wordAt(f, 16, false);
         size_t end = objects + wordAt(f, 16, false);
         for (size_t i = objects; i + 8 <= end;) {
             uint32_t size = wordAt(f, i + 4, false);
             // A list's record is 20 bytes: two head words, the count, the capacity and the index
             // of its block. The count at offset 8 becomes a million, while the blocks hold five
             // and two elements.
             if (size >= 20 && size == 20)
                 setWordAt(f, i + 8, 1000000u, false);
             if (size < 8)
                 return;
             i += size;
         }
     }},
};

}  // namespace

TEST(QXBFile, CorruptFilesFailCleanly)
{
    std::string path = writeGraph("corrupt_source.qxb", false);
    const std::vector<uint8_t> good = readBytes(path);
    // The mutations add to these offsets without looking, so both must have been found before any
    // of them runs.
    ASSERT_NE(findMarker(good), std::string::npos);
    ASSERT_NE(sampleClassRecord(good), std::string::npos);
    int before = liveSamples();
    std::string bad = tempPath("corrupt.qxb");
    for (const Mutation& m : kMutations) {
        SCOPED_TRACE(m.what);
        // Each case starts from the undamaged bytes, so the damage does not add up.
        std::vector<uint8_t> f = good;
        m.apply(f);
        // Some mutations search for their target and change nothing when it is not there; such a
        // case would be no test at all.
        ASSERT_NE(f, good);
        writeBytes(bad, f);
        ReportCapture reports;
        qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
        EXPECT_EQ(in->readFile(bad.c_str()), -1);
        EXPECT_GT(reports.count("qxQXBFile::readFile"), 0) << "the failure is reported";
        // After a failure the directory has to be empty again, with neither state flag left set.
        EXPECT_EQ(in->getEntryCount(), 0);
        EXPECT_FALSE(in->_validState);
        EXPECT_FALSE(in->_loadPendingState);
        in->unref();
        EXPECT_EQ(liveSamples(), before) << "a failed read frees what it made";
    }
}

TEST(QXBFile, ExternalReferencesInOldVersionsAreRefusedNamingTheFileTwice)
{
    std::string path = writeGraph("old_external.qxb", false);
    std::vector<uint8_t> f = readBytes(path);
    // Version 4 together with the flag for external directories, a pairing the reader has to
    // refuse.
    setWordAt(f, 44, 4u | 0x40000000u, false);
    std::string bad = tempPath("old_external_bad.qxb");
    writeBytes(bad, f);
    ReportCapture reports;
    EXPECT_EQ(readAndRelease(bad), -1);
    // The text is matched as it is reported, odd spacing included, and ends with the path of the
    // file.
    EXPECT_EQ(reports.count("unable to read this oldversion of qxb file format with external references.Run qxbUpdate " +
                            bad + " on this file"),
              1)
        << reports.all();
}

TEST(QXBFile, TruncationAtEveryLengthFailsCleanly)
{
    std::string path = writeGraph("truncate_source.qxb", false);
    const std::vector<uint8_t> good = readBytes(path);
    int before = liveSamples();
    std::string bad = tempPath("truncated.qxb");
    ReportCapture reports;
    // Steps of five run through all remainders of four (0, 5, 10, 15), so files end inside words
    // as well as between them. Length 0 is the empty file.
    for (size_t length = 0; length < good.size(); length += 5) {
        writeBytes(bad, std::vector<uint8_t>(good.begin(), good.begin() + long(length)));
        ASSERT_EQ(readAndRelease(bad), -1) << "truncated to " << length << " of " << good.size();
    }
    EXPECT_EQ(liveSamples(), before);
}

TEST(QXBFile, EveryEntryIndexInAReferenceReadsOrFailsCleanly)
{
    std::string path = writeGraph("indices_source.qxb", false);
    const std::vector<uint8_t> good = readBytes(path);
    // From _int the plain fields take 72 bytes. "hello" adds a length word and 8 bytes, up to 84,
    // "x" a length word and 4 bytes, up to 92, and the null string a length word, which puts
    // _other at 96.
    size_t other = findMarker(good) + 96;
    uint32_t entries = wordAt(good, 4, false);
    int before = liveSamples();
    int refused = 0;
    std::string bad = tempPath("indices.qxb");
    ReportCapture reports;
    for (uint32_t index = 0; index < entries; ++index) {
        std::vector<uint8_t> f = good;
        setWordAt(f, other, index, false);
        writeBytes(bad, f);
        // The patched reference may point to a, b or c, so the shape of the graph varies;
        // readAndRelease() goes over all entries and does not rely on one shape.
        int n = readAndRelease(bad);
        // A read either fails as a whole or gives all entries; a count in between would mean half
        // a graph.
        EXPECT_TRUE(n == -1 || n == int(entries));
        refused += n == -1;
    }
    EXPECT_GT(refused, 0) << "indices of blocks and of objects of another class are refused";
    EXPECT_EQ(liveSamples(), before);
}

// A directory of many objects, added in an order unlike their addresses:
// every one is found, none is added twice, and a directory read from a file
// (in the file's order) still finds its entries once more are added.
TEST(QXBFile, ManyObjectsAreEachFoundOnceBeforeAndAfterAWrite)
{
    constexpr int kObjects = 5000;  // past the point where the entry list grows by halves
    std::vector<QxbTiny*> objects;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(QxbTiny::instantiateFromPool(nullptr));
        objects.back()->_value = i;
    }
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    // Adds the odd indices from 4999 down to 1; the next loop adds the even ones from 0 up, so
    // each object is added exactly once.
    for (int i = kObjects - 1; i >= 0; i -= 2)
        ASSERT_GE(out->addObject(objects[size_t(i)], nullptr), 0);
    for (int i = 0; i < kObjects; i += 2)
        ASSERT_GE(out->addObject(objects[size_t(i)], nullptr), 0);
    ASSERT_EQ(kObjects, out->getEntryCount());
    for (int i = 0; i < kObjects; ++i) {
        qxDirEntry* entry = out->getEntryByRef(objects[size_t(i)]);
        ASSERT_NE(nullptr, entry) << i;
        EXPECT_EQ(objects[size_t(i)], entry->_ref);
        // addObjectEntry() answers -1 for a target that already has an entry, and the count
        // checked after the loop must not have grown.
        EXPECT_EQ(-1, out->addObjectEntry(objects[size_t(i)], nullptr, qxDirEntry::kLocal));
    }
    EXPECT_EQ(kObjects, out->getEntryCount());
    // Strictly rising addresses prove two things at once: the entries are in order and no target
    // occurs twice.
    for (int i = 1; i < kObjects; ++i)
        ASSERT_LT(reinterpret_cast<uintptr_t>(out->getEntryRef(i - 1)), reinterpret_cast<uintptr_t>(out->getEntryRef(i)));
    // A target replaced keeps its entry findable under the new address.
    QxbTiny* replacement = QxbTiny::instantiateFromPool(nullptr);
    // The new object's address can belong elsewhere in the order, so the entry has to be found
    // again under it and no longer under the old one.
    EXPECT_GE(out->replaceReference(objects[7], replacement), 1);
    EXPECT_NE(nullptr, out->getEntryByRef(replacement));
    EXPECT_EQ(nullptr, out->getEntryByRef(objects[7]));
    EXPECT_EQ(-1, out->addObjectEntry(replacement, nullptr, qxDirEntry::kLocal));

    std::string path = tempPath("many.qxb");
    // The replacement took over an existing entry, so the number is still 5000.
    ASSERT_EQ(kObjects, out->writeFile(path.c_str()));
    out->unref();
    replacement->unref();
    for (QxbTiny* o : objects)
        o->unref();

    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_EQ(kObjects, in->readFile(path.c_str()));
    // The targets are noted before anything is added, because a new entry may move the others to
    // different indices.
    std::vector<void*> read;
    for (int i = 0; i < in->getEntryCount(); ++i)
        read.push_back(in->getEntryRef(i));
    QxbTiny* extra = QxbTiny::instantiateFromPool(nullptr);
    ASSERT_GE(in->addObject(extra, "extra"), 0);
    EXPECT_EQ(kObjects + 1, in->getEntryCount());
    for (void* target : read) {
        ASSERT_NE(nullptr, in->getEntryByRef(target));
        // These entries came in the file's order. Each target must still be recognised as present
        // after the addition, or it would get a second entry.
        EXPECT_EQ(-1, in->addObjectEntry(static_cast<qxObject*>(target), nullptr, qxDirEntry::kLocal));
    }
    EXPECT_EQ(kObjects + 1, in->getEntryCount());
    EXPECT_EQ(extra, in->getObjectByName("extra"));
    in->unref();
    extra->unref();
}
