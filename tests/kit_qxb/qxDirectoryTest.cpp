#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxDirectoryRecords.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxNamedObject.h"
#include "qxObjectList.h"
#include "qxQXBFile.h"
#include "qxTypedMetaFields.h"
#include "qxbTestSupport.h"

// Entries that a directory keeps as records until they are asked for must be
// indistinguishable from the entry objects it made at once before: their
// fields, their indices, the file written, the objects read back.

namespace {

// Stands above every object: a directory holding it first makes an entry
// object for every object added after (they all go before it).
void* const kTop = reinterpret_cast<void*>(~uintptr_t(0) - 63);

int liveEntries() { return qxObjectDirEntry::getMetaObject()->getInstanceCount(true); }

// Objects made one after another, each with one count for the caller.
std::vector<qxObject*> tinyObjects(int count)
{
    std::vector<qxObject*> objects;
    for (int i = 0; i < count; ++i)
        objects.push_back(QxbTiny::instantiateFromPool(nullptr));
    return objects;
}

void sortByAddress(std::vector<qxObject*>& objects)
{
    std::sort(objects.begin(), objects.end(),
              [](qxObject* a, qxObject* b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); });
}

// Objects of three classes, made before any directory so that their order in
// memory is fixed; the lists' blocks become memory entries among them.
class DirectoryEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 60; ++i) {
            qxObject* object;
            if (i % 3 == 0) {
                auto* tiny = QxbTiny::instantiateFromPool(nullptr);
                tiny->_value = i;
                object = tiny;
            } else if (i % 3 == 1) {
                auto* named = qxNamedObject::instantiateFromPool(nullptr);
                named->setName(("object" + std::to_string(i)).c_str());
                object = named;
            } else {
                auto* list = qxIntList::instantiateFromPool(nullptr);
                for (int v = 0; v <= i % 5; ++v)
                    list->append(i * 10 + v);
                object = list;
            }
            _objects.push_back(object);
        }
        // Added in an order unlike their addresses: records go before, among and after the others.
        for (size_t i = 0; i < _objects.size(); ++i)
            _order.push_back(_objects[(i * 37) % _objects.size()]);
    }
    void TearDown() override
    {
        for (qxObject* object : _objects)
            object->unref();
    }

    // Entries made as the objects are added: the reference.
    qxQXBFile* madeAtOnce()
    {
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        EXPECT_GE(file->addRawEntry(kTop, "top", qxDirEntry::kLocal), 0);
        int before = liveEntries();
        for (qxObject* object : _order)
            EXPECT_GE(file->addObject(object, nullptr), 0);
        EXPECT_EQ(liveEntries() - before, int(_objects.size())) << "every object had its entry at once";
        return file;
    }
    // The same entries kept as records.
    qxQXBFile* keptAsRecords()
    {
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        int before = liveEntries();
        for (qxObject* object : _order)
            EXPECT_GE(file->addObject(object, nullptr), 0);
        EXPECT_GE(file->addRawEntry(kTop, "top", qxDirEntry::kLocal), 0);
        EXPECT_EQ(liveEntries(), before) << "no entry object before one is asked for";
        return file;
    }

    std::vector<qxObject*> _objects;
    std::vector<qxObject*> _order;
};

// Every field of the object entries alike (the top entry's insertion index differs by construction).
void expectSameEntries(qxQXBFile* reference, qxQXBFile* other, const char* when)
{
    ASSERT_EQ(reference->getEntryCount(), other->getEntryCount()) << when;
    for (int i = 0; i < reference->getEntryCount(); ++i) {
        qxDirEntry* a = reference->getEntry(i);
        qxDirEntry* b = other->getEntry(i);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->getMeta(), b->getMeta()) << when << ", entry " << i;
        if (a->_ref == kTop)
            continue;
        EXPECT_TRUE(a->isAlikeExactly(b)) << when << ", entry " << i << " (" << a->getMeta()->getName() << ")";
        EXPECT_EQ(a->_index, b->_index) << when << ", entry " << i;
        EXPECT_EQ(a->getRefCount(), b->getRefCount()) << when << ", entry " << i;
        EXPECT_EQ(qxFindOwnerPool(a), qxFindOwnerPool(b)) << when << ", entry " << i;
    }
}

struct Accessor {
    const char* name;
    std::function<qxDirEntry*(qxQXBFile*, int, void*)> ask;
};

const std::vector<Accessor>& accessors()
{
    static const std::vector<Accessor> list = {
        {"getEntry", [](qxQXBFile* f, int i, void*) { return f->getEntry(i); }},
        {"findEntry", [](qxQXBFile* f, int, void* target) { return f->findEntry(target); }},
        {"getEntryByRef", [](qxQXBFile* f, int, void* target) { return f->getEntryByRef(target); }},
        {"the list's get", [](qxQXBFile* f, int i, void*) { return f->get(i); }},
        {"the list's getAt", [](qxQXBFile* f, int i, void*) { return f->getAt(i); }},
        {"the list's data",
         [](qxQXBFile* f, int i, void*) { return static_cast<qxDirEntry*>(static_cast<qxDirectory*>(f)->data()[i]); }},
        {"makeEntryObjects",
         [](qxQXBFile* f, int i, void*) {
             f->makeEntryObjects();
             return f->peekEntry(i);
         }},
    };
    return list;
}

}  // namespace

// Whichever accessor asks first, and whether before or after a write, the
// entry is the one every other accessor answers, alike in every field to the
// entry made at once.
TEST_F(DirectoryEntries, AddedEntriesAreTheEntriesMadeAtOnceWhicheverAccessorAsks)
{
    qxQXBFile* reference = madeAtOnce();
    std::string referencePath = tempPath("directory_reference.qxb");
    for (bool afterWrite : {false, true}) {
        if (afterWrite) {
            ASSERT_EQ(reference->writeFile(referencePath.c_str()), reference->getEntryCount());
        }
        for (const Accessor& first : accessors()) {
            SCOPED_TRACE(std::string(first.name) + (afterWrite ? ", after a write" : ", before any write"));
            qxQXBFile* file = keptAsRecords();
            if (afterWrite) {
                ASSERT_EQ(file->writeFile(tempPath("directory_records.qxb").c_str()), file->getEntryCount());
            }
            const int middle = file->getEntryCount() / 2;
            void* target = file->getEntryRef(middle);
            ASSERT_EQ(target, reference->getEntryRef(middle));
            qxDirEntry* entry = first.ask(file, middle, target);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->_ref, target);
            for (const Accessor& other : accessors())
                EXPECT_EQ(other.ask(file, middle, target), entry) << other.name;
            EXPECT_EQ(file->indexOf(entry), middle);
            EXPECT_EQ(file->getCount(), file->getEntryCount());
            expectSameEntries(reference, file, "every entry asked");
            file->unref();
        }
    }
    reference->unref();
}

// Searches by name and by target answer as over entries made at once, and
// make no entry object where the answer needs none.
TEST_F(DirectoryEntries, SearchesAnswerWithoutMakingEntries)
{
    qxQXBFile* reference = madeAtOnce();
    qxQXBFile* file = keptAsRecords();
    const int entries = liveEntries();
    EXPECT_EQ(file->findNamedObject("object7"), _objects[7]);
    EXPECT_EQ(file->findNamedObject("object7"), reference->findNamedObject("object7"));
    EXPECT_EQ(file->findNamedObject("object8"), nullptr) << "a list, not a named object";
    EXPECT_EQ(file->getRefByName("top"), kTop);
    EXPECT_EQ(file->getObjectByName("object7"), nullptr) << "the entry has no name";
    EXPECT_EQ(file->getEntryByName("top"), file->peekEntry(file->getEntryCount() - 1));
    for (qxObject* object : _objects) {
        EXPECT_TRUE(file->contains(object));
        EXPECT_EQ(file->findEntryIndex(object), reference->findEntryIndex(object));
        EXPECT_EQ(file->getEntryRef(file->findPosition(object)), object);
        EXPECT_EQ(file->addObjectEntry(object, nullptr, qxDirEntry::kLocal), -1) << "already there";
    }
    EXPECT_EQ(liveEntries(), entries);
    EXPECT_EQ(file->findPosition(kTop), file->getEntryCount() - 1);
    file->unref();
    reference->unref();
}

// The file is the same byte for byte whether no entry, some or all were asked
// for before the write, and as the one written from entries made at once.
TEST_F(DirectoryEntries, TheFileIsTheSameWhicheverEntriesWereAskedFor)
{
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "other byte order" : "machine byte order");
        auto written = [&](qxQXBFile* file, const std::function<void(qxQXBFile*)>& ask) {
            file->_endianSwap = swap;
            ask(file);
            std::string path = tempPath("directory_bytes.qxb");
            EXPECT_EQ(file->writeFile(path.c_str()), file->getEntryCount());
            file->unref();
            return readBytes(path);
        };
        std::vector<uint8_t> expected = written(madeAtOnce(), [](qxQXBFile*) {});
        ASSERT_GT(expected.size(), 48u);
        const std::pair<const char*, std::function<void(qxQXBFile*)>> asks[] = {
            {"none", [](qxQXBFile*) {}},
            {"every third",
             [](qxQXBFile* f) {
                 for (int i = 0; i < f->getEntryCount(); i += 3)
                     f->getEntry(i);
             }},
            {"all", [](qxQXBFile* f) { f->makeEntryObjects(); }},
            {"by name", [](qxQXBFile* f) { f->getEntryByName("top"); }},
        };
        for (const auto& [name, ask] : asks)
            EXPECT_EQ(written(keptAsRecords(), ask), expected) << name;
    }
}

// Many objects of several classes, kept as records from the add to the
// write, read back equal.
TEST_F(DirectoryEntries, ManyObjectsOfSeveralClassesReadBackEqual)
{
    constexpr int kMany = 3 * qxAddedRecords::kChunkRecords + 17;
    std::vector<qxObject*> many;
    for (int i = 0; i < kMany; ++i) {
        if (i % 4 == 0) {
            QxbSample* sample = newSample(("sample" + std::to_string(i)).c_str());
            sample->_int = i;
            sample->_text.assign(("text" + std::to_string(i % 7)).c_str());
            many.push_back(sample);
        } else if (i % 4 == 1) {
            auto* tiny = QxbTiny::instantiateFromPool(nullptr);
            tiny->_value = -i;
            many.push_back(tiny);
        } else if (i % 4 == 2) {
            auto* named = qxNamedObject::instantiateFromPool(nullptr);
            named->setName(("named" + std::to_string(i)).c_str());
            many.push_back(named);
        } else {
            auto* list = qxIntList::instantiateFromPool(nullptr);
            list->append(i);
            many.push_back(list);
        }
    }
    // Samples refer to objects before and after them: the walk adds those first.
    for (int i = 0; i + 8 < kMany; i += 4) {
        auto* sample = static_cast<QxbSample*>(many[size_t(i)]);
        sample->_shared = many[size_t(i + 5)];
        sample->_shared->ref();
    }
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    int before = liveEntries();
    for (int i = kMany - 1; i >= 0; --i)
        ASSERT_GE(out->addObject(many[size_t(i)], nullptr), 0);
    ASSERT_EQ(out->addObject(many[0], "first"), out->findEntryIndex(many[0]));
    std::string path = tempPath("directory_many.qxb");
    const int entries = out->getEntryCount();
    ASSERT_EQ(out->writeFile(path.c_str()), entries);
    EXPECT_EQ(liveEntries() - before, 1) << "only the named entry is an object";
    std::vector<qxObject*> order;
    std::map<void*, int> placeOf;
    for (int i = 0; i < entries; ++i) {
        order.push_back(static_cast<qxObject*>(out->getEntryRef(i)));
        placeOf[out->getEntryRef(i)] = i;
    }
    out->unref();

    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_EQ(in->readFile(path.c_str()), entries);
    int objects = 0;
    for (int i = 0; i < entries; ++i) {
        qxDirEntry* entry = in->getEntry(i);
        ASSERT_NE(entry, nullptr);
        if (!entry->isOfType(qxObjectDirEntry::getMetaObject()))
            continue;
        ++objects;
        auto* read = static_cast<qxObject*>(in->getEntryRef(i));
        qxObject* written = order[size_t(i)];
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->getMeta(), written->getMeta()) << i;
        if (read->isOfType(QxbSample::getMetaObject())) {
            auto* a = static_cast<QxbSample*>(written);
            auto* b = static_cast<QxbSample*>(read);
            EXPECT_EQ(a->_int, b->_int);
            EXPECT_STREQ(a->_text.c_str(), b->_text.c_str());
            EXPECT_STREQ(a->getName(), b->getName());
            // The reference names the entry at the place of the one written.
            ASSERT_EQ(a->_shared != nullptr, b->_shared != nullptr) << i;
            if (a->_shared) {
                EXPECT_EQ(placeOf[a->_shared], in->findPosition(b->_shared)) << i;
            }
        } else if (read->isOfType(QxbTiny::getMetaObject())) {
            EXPECT_EQ(static_cast<QxbTiny*>(written)->_value, static_cast<QxbTiny*>(read)->_value);
        } else if (read->isOfType(qxIntList::getMetaObject())) {
            ASSERT_EQ(static_cast<qxIntList*>(read)->getCount(), 1);
            EXPECT_EQ(static_cast<qxIntList*>(written)->get(0), static_cast<qxIntList*>(read)->get(0));
        } else {
            EXPECT_STREQ(static_cast<qxNamedObject*>(written)->getName(), static_cast<qxNamedObject*>(read)->getName());
        }
    }
    EXPECT_EQ(objects, kMany);
    auto* first = static_cast<QxbSample*>(in->getObjectByName("first"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->_int, 0);
    EXPECT_STREQ(first->getName(), "sample0");
    for (int i = 0; i < entries; ++i)
        if (auto* object = static_cast<qxObject*>(in->getEntryRef(i)))
            if (in->getEntry(i)->isOfType(qxObjectDirEntry::getMetaObject()) &&
                object->isOfType(QxbSample::getMetaObject()))
                dropSampleReferences(static_cast<QxbSample*>(object));
    in->unref();
    for (qxObject* object : many) {
        if (object->isOfType(QxbSample::getMetaObject()))
            dropSampleReferences(static_cast<QxbSample*>(object));
        object->unref();
    }
}

// Removals, a replaced target and the list's own changes leave the records'
// directory as they leave the one of entries made at once, answers included.
TEST_F(DirectoryEntries, ChangesSeeTheSameDirectory)
{
    QxbTiny* replacement = QxbTiny::instantiateFromPool(nullptr);
    replacement->_value = 1000;
    const std::pair<const char*, std::function<int(qxQXBFile*)>> changes[] = {
        {"remove by target", [this](qxQXBFile* f) { return f->removeEntryByRef(_objects[40]); }},
        {"remove the first by target", [this](qxQXBFile* f) { return f->removeEntryByRef(_objects[0]); }},
        {"remove by name", [this](qxQXBFile* f) {
             f->addObject(_objects[13], "thirteen");
             return f->removeEntryByName("thirteen");
         }},
        {"remove an unknown target", [replacement](qxQXBFile* f) { return f->removeEntryByRef(replacement); }},
        {"replace a target",
         [this, replacement](qxQXBFile* f) { return f->replaceReference(_objects[21], replacement); }},
        {"add after a removal", [this, replacement](qxQXBFile* f) {
             f->removeEntryByRef(_objects[30]);
             return f->addObject(replacement, nullptr);
         }},
        {"append as a list", [](qxQXBFile* f) {
             qxDirEntry* raw = qxDirEntry::instantiateFromPool(nullptr);
             raw->_ref = kTop;
             int index = f->append(raw);
             raw->unref();
             return index;
         }},
        {"a write", [](qxQXBFile* f) { return f->writeFile(tempPath("directory_changes.qxb").c_str()); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        qxQXBFile* reference = madeAtOnce();
        qxQXBFile* file = keptAsRecords();
        EXPECT_EQ(change(reference), change(file));
        expectSameEntries(reference, file, "after the change");
        for (int i = 0; i < reference->getEntryCount(); ++i) {
            if (reference->getEntryRef(i) != kTop) {
                EXPECT_EQ(reference->findEntryIndex(reference->getEntryRef(i)),
                          file->findEntryIndex(file->getEntryRef(i)))
                    << i;
            }
        }
        // Added again (already there: refused) and found by the object's name alike.
        for (qxObject* object : _objects)
            EXPECT_EQ(reference->addObject(object, nullptr), file->addObject(object, nullptr));
        EXPECT_EQ(reference->findNamedObject("object7"), file->findNamedObject("object7"));
        EXPECT_NE(file->findNamedObject("object7"), nullptr);
        expectSameEntries(reference, file, "after adding again");
        reference->unref();
        file->unref();
    }
    replacement->unref();
}

// The records hold one count on their objects, as entries do: a directory
// released with some entries asked for and some not gives every count back.
TEST_F(DirectoryEntries, ReleasingTheDirectoryReleasesEveryObject)
{
    const int entries = liveEntries();
    for (int asked : {0, 1, 2}) {
        qxQXBFile* file = keptAsRecords();
        for (qxObject* object : _objects)
            EXPECT_EQ(object->getRefCount(), 2u);
        for (int i = 0; asked && i < file->getEntryCount(); i += asked)
            file->getEntry(i);
        file->unref();
        for (qxObject* object : _objects)
            EXPECT_EQ(object->getRefCount(), 1u) << "asked every " << asked;
        EXPECT_EQ(liveEntries(), entries);
    }
}

// Whatever the order of adding, taking out and adding again, every object
// present is found at the index its add answered (indices are renumbered by
// a write only), the entries stand in address order, an object added again
// answers its index, and no object taken out is found.
TEST(DirectoryLookups, EveryObjectIsFoundAtItsIndexAfterAddsAndRemovalsInAnyOrder)
{
    constexpr int kCount = 5000;
    std::vector<qxObject*> objects = tinyObjects(kCount);
    sortByAddress(objects);
    auto shuffled = [&](unsigned seed) {
        std::vector<qxObject*> v = objects;
        std::shuffle(v.begin(), v.end(), std::mt19937(seed));
        return v;
    };
    const std::vector<qxObject*> descending(objects.rbegin(), objects.rend());
    struct Round {
        std::vector<qxObject*> adds;
        std::vector<qxObject*> removals;   // of those added before
    };
    const std::vector<qxObject*> upperHalfDescending(descending.begin(), descending.begin() + kCount / 2);
    std::vector<qxObject*> everyOther;
    for (int i = 0; i < kCount; i += 2)
        everyOther.push_back(objects[size_t(i)]);
    std::vector<qxObject*> everyOtherShuffled = everyOther;
    std::shuffle(everyOtherShuffled.begin(), everyOtherShuffled.end(), std::mt19937(6));
    std::vector<qxObject*> halfShuffled = shuffled(2);
    halfShuffled.resize(kCount / 2);
    const std::pair<const char*, std::vector<Round>> cases[] = {
        {"shuffled, then half out", {{shuffled(1), halfShuffled}}},
        {"descending, the upper half out and in again", {{descending, upperHalfDescending}, {upperHalfDescending, {}}}},
        {"shuffled, all out, shuffled again", {{shuffled(3), shuffled(4)}, {shuffled(5), {}}}},
        {"ascending, every other out and in again shuffled", {{objects, everyOther}, {everyOtherShuffled, {}}}},
    };
    for (const auto& [name, rounds] : cases) {
        SCOPED_TRACE(name);
        qxDirectory* directory = qxDirectory::instantiateFromPool(nullptr);
        std::map<qxObject*, int> indexOf;
        auto add = [&](qxObject* object) {
            int index = directory->addObject(object, nullptr);
            auto known = indexOf.find(object);
            if (known != indexOf.end()) {
                EXPECT_EQ(index, known->second) << "already there";
                return;
            }
            ASSERT_GE(index, 0);
            EXPECT_EQ(directory->getEntryRef(index), object) << "the index is the place it went to";
            indexOf[object] = index;
        };
        auto remove = [&](qxObject* object) {
            auto known = indexOf.find(object);
            ASSERT_NE(known, indexOf.end());
            EXPECT_EQ(directory->removeEntryByRef(object), known->second);
            indexOf.erase(known);
        };
        for (const Round& round : rounds) {
            for (qxObject* object : round.adds)
                add(object);
            for (qxObject* object : round.removals)
                remove(object);
            ASSERT_EQ(directory->getEntryCount(), int(indexOf.size()));
            for (int i = 1; i < directory->getEntryCount(); ++i)
                ASSERT_LT(reinterpret_cast<uintptr_t>(directory->getEntryRef(i - 1)),
                          reinterpret_cast<uintptr_t>(directory->getEntryRef(i)));
            for (qxObject* object : objects) {
                auto known = indexOf.find(object);
                bool present = known != indexOf.end();
                ASSERT_EQ(directory->contains(object), present);
                ASSERT_EQ(directory->findEntryIndex(object), present ? known->second : -1);
                if (present)
                    add(object);
            }
        }
        // Asked for as entries, the objects answer alike.
        for (const auto& [object, index] : indexOf) {
            qxDirEntry* entry = directory->getEntryByRef(object);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->_ref, object);
            EXPECT_EQ(entry->_index, index);
        }
        directory->unref();
    }
    for (qxObject* object : objects)
        object->unref();
}

// Directories filled at the same time each keep their own waiting records,
// though the room they wait in passes from one directory to the next: one
// that still has records waiting while another gives a larger room back.
TEST(DirectoryOrders, DirectoriesFilledTogetherKeepTheirOwnRecords)
{
    constexpr int kCount = 6000;
    std::vector<qxObject*> objects = tinyObjects(kCount);
    std::vector<qxObject*> order = objects;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    qxDirectory* first = qxDirectory::instantiateFromPool(nullptr);
    std::map<qxObject*, int> indexOf;   // what each add answered
    auto add = [&](int i) {
        const int index = first->addObject(order[size_t(i)], nullptr);
        indexOf[order[size_t(i)]] = index;
        return index;
    };
    for (int i = 0; i < 100; ++i)
        ASSERT_GE(add(i), 0);
    // Another directory, its records sorted in, then released.
    qxDirectory* second = qxDirectory::instantiateFromPool(nullptr);
    std::vector<qxObject*> other = objects;
    std::shuffle(other.begin(), other.end(), std::mt19937(12));
    for (qxObject* object : other)
        ASSERT_GE(second->addObject(object, nullptr), 0);
    ASSERT_NE(second->getEntryRef(kCount / 2), nullptr);
    second->unref();
    for (int i = 100; i < kCount; ++i)
        ASSERT_GE(add(i), 0);
    ASSERT_EQ(first->getEntryCount(), kCount);
    sortByAddress(objects);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(first->getEntryRef(i), objects[size_t(i)]) << i;
        ASSERT_EQ(first->findEntryIndex(objects[size_t(i)]), indexOf[objects[size_t(i)]]) << i;
    }
    first->unref();
    for (qxObject* object : objects)
        object->unref();
}

// Named entries stand in the list's slots, and an object below the last of
// them takes a slot too; the others are records above them. Added shuffled
// among such entries, every object answers the place it has among all the
// targets present at its add, and keeps it as its index until a write.
TEST(DirectoryOrders, ObjectsAmongNamedEntriesAnswerTheirPlaceAtTheirAdd)
{
    constexpr int kCount = 6000;
    std::vector<qxObject*> objects = tinyObjects(kCount);
    sortByAddress(objects);
    // Which objects (by their place in address order) are named first.
    const std::pair<const char*, std::function<bool(int)>> cases[] = {
        {"every 50th named", [](int i) { return i % 50 == 7; }},
        {"the lowest 100 named", [](int i) { return i < 100; }},
        {"three named in the middle", [](int i) { return i == 2990 || i == 3000 || i == 3010; }},
    };
    for (const auto& [name, named] : cases) {
        SCOPED_TRACE(name);
        qxDirectory* directory = qxDirectory::instantiateFromPool(nullptr);
        std::vector<uintptr_t> present;   // the targets in order
        std::map<qxObject*, int> indexOf;
        auto expectPlace = [&](qxObject* object, int index) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(object);
            auto place = std::lower_bound(present.begin(), present.end(), at);
            ASSERT_EQ(index, int(place - present.begin()));
            present.insert(place, at);
            indexOf[object] = index;
        };
        std::vector<qxObject*> rest;
        for (int i = 0; i < kCount; ++i) {
            if (!named(i)) {
                rest.push_back(objects[size_t(i)]);
                continue;
            }
            const std::string entryName = "named" + std::to_string(i);
            const int index = directory->addObjectEntry(objects[size_t(i)], entryName.c_str(), qxDirEntry::kLocal);
            expectPlace(objects[size_t(i)], index);
        }
        std::shuffle(rest.begin(), rest.end(), std::mt19937(21));
        for (qxObject* object : rest) {
            expectPlace(object, directory->addObject(object, nullptr));
            // Added again: already there, with the index it was given.
            if (indexOf.size() % 97 == 0) {
                ASSERT_EQ(directory->addObject(object, nullptr), indexOf[object]);
            }
        }
        ASSERT_EQ(directory->getEntryCount(), kCount);
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(directory->getEntryRef(i), objects[size_t(i)]) << i;
        for (const auto& [object, index] : indexOf) {
            qxDirEntry* entry = directory->getEntryByRef(object);
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->_index, index);
        }
        directory->unref();
    }
    for (qxObject* object : objects)
        object->unref();
}

// Whatever the order the objects come in (shuffled, descending, twice each,
// some taken out and added again), with lookups between the adds, every add
// answers as a directory kept in address order answers (a new object its
// place, one already there the index it was given, a removal that index),
// and the file written is byte for byte the one of the ascending order.
TEST(DirectoryOrders, TheFileIsTheAscendingOrdersWhateverTheOrderOfAdding)
{
    // More objects than wait to be sorted by digits (4096), spread over many
    // blocks of the address bitmap; lists bring memory blocks of their own.
    constexpr int kCount = 6000;
    std::vector<qxObject*> objects;
    for (int i = 0; i < kCount; ++i) {
        if (i % 3 == 2) {
            auto* list = qxIntList::instantiateFromPool(nullptr);
            for (int v = 0; v <= i % 4; ++v)
                list->append(i + v);
            objects.push_back(list);
        } else {
            auto* tiny = QxbTiny::instantiateFromPool(nullptr);
            tiny->_value = i;
            objects.push_back(tiny);
        }
    }
    sortByAddress(objects);
    auto shuffled = [&](std::vector<qxObject*> v, unsigned seed) {
        std::shuffle(v.begin(), v.end(), std::mt19937(seed));
        return v;
    };
    auto descending = [](std::vector<qxObject*> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };
    std::vector<qxObject*> thirds, evens, odds;
    for (int i = 0; i < kCount; ++i) {
        if (i % 3 == 0)
            thirds.push_back(objects[size_t(i)]);
        (i % 2 ? odds : evens).push_back(objects[size_t(i)]);
    }
    std::vector<qxObject*> twice = objects;
    twice.insert(twice.end(), objects.begin(), objects.end());

    enum Kind { kAdd, kAddLookingUp, kRemove };
    struct Step {
        Kind kind;
        std::vector<qxObject*> objects;
    };
    const std::pair<const char*, std::vector<Step>> cases[] = {
        {"shuffled", {{kAdd, shuffled(objects, 1)}}},
        {"shuffled, looking up between", {{kAddLookingUp, shuffled(objects, 7)}}},
        {"descending", {{kAdd, descending(objects)}}},
        {"every object twice, shuffled", {{kAddLookingUp, shuffled(twice, 2)}}},
        {"ascending evens, then the odds descending", {{kAdd, evens}, {kAddLookingUp, descending(odds)}}},
        {"shuffled, a third out, the third in again descending",
         {{kAdd, shuffled(objects, 3)}, {kRemove, shuffled(thirds, 4)}, {kAdd, descending(thirds)}}},
        {"descending, all out, all in shuffled",
         {{kAdd, descending(objects)}, {kRemove, shuffled(objects, 5)}, {kAdd, shuffled(objects, 6)}}},
    };

    const std::string path = tempPath("directory_orders.qxb");
    auto write = [&](qxQXBFile* file) {
        EXPECT_GT(file->writeFile(path.c_str()), 0);
        return readBytes(path);
    };
    qxQXBFile* reference = qxQXBFile::instantiateFromPool(nullptr);
    for (qxObject* object : objects)
        ASSERT_GE(reference->addObject(object, nullptr), 0);
    const std::vector<uint8_t> expected = write(reference);
    ASSERT_FALSE(expected.empty());
    const int entries = reference->getEntryCount();
    reference->unref();

    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
        std::map<qxObject*, int> indexOf;
        int adds = 0;
        for (const Step& step : steps) {
            for (qxObject* object : step.objects) {
                auto known = indexOf.find(object);
                if (step.kind == kRemove) {
                    ASSERT_NE(known, indexOf.end());
                    ASSERT_EQ(file->removeEntryByRef(object), known->second);
                    indexOf.erase(known);
                    ASSERT_FALSE(file->contains(object));
                    continue;
                }
                const int index = file->addObject(object, nullptr);
                if (known != indexOf.end()) {
                    ASSERT_EQ(index, known->second) << "already there";
                    continue;
                }
                ASSERT_GE(index, 0);
                if (step.kind == kAddLookingUp) {
                    ASSERT_EQ(file->findEntryIndex(object), index);
                }
                indexOf[object] = index;
                // A list's block may go in before it after its place was taken; a
                // plain object's index is its place.
                if (!object->isOfType(QxbTiny::getMetaObject()))
                    continue;
                ASSERT_EQ(file->getEntryRef(index), object) << "the index is the place it went to";
                // Now and then the entries around it are asked for by their places, and
                // an object added before is looked up: the order holds between adds.
                if (step.kind == kAddLookingUp && ++adds % 101 == 0) {
                    const uintptr_t at = reinterpret_cast<uintptr_t>(object);
                    if (index > 0) {
                        ASSERT_LT(reinterpret_cast<uintptr_t>(file->getEntryRef(index - 1)), at);
                    }
                    if (index + 1 < file->getEntryCount()) {
                        ASSERT_GT(reinterpret_cast<uintptr_t>(file->getEntryRef(index + 1)), at);
                    }
                    qxObject* earlier = indexOf.begin()->first;
                    ASSERT_TRUE(file->contains(earlier));
                    qxDirEntry* entry = file->getEntryByRef(earlier);
                    ASSERT_NE(entry, nullptr);
                    ASSERT_EQ(entry->_ref, earlier);
                    ASSERT_EQ(entry->_index, indexOf.begin()->second);
                }
            }
        }
        ASSERT_EQ(file->getEntryCount(), entries);
        // In address order before the write too (the writer would sort a list out of order).
        for (int i = 1; i < file->getEntryCount(); ++i)
            ASSERT_LT(reinterpret_cast<uintptr_t>(file->getEntryRef(i - 1)),
                      reinterpret_cast<uintptr_t>(file->getEntryRef(i)))
                << i;
        EXPECT_TRUE(write(file) == expected) << "the file differs from the ascending order's";
        file->unref();
    }
    std::remove(path.c_str());
    for (qxObject* object : objects)
        object->unref();
}
