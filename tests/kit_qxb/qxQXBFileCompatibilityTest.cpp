// Files of the older layouts, built byte by byte, and classes this build does not know.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "qxContext.h"
#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxTypedMetaFields.h"
#include "qxbTestSupport.h"

// A concrete class below the abstract context class.
class QxbContextLike : public qxContext {
    QX_DECLARE_CLASS(QxbContextLike, qxContext)

public:
    int32_t _mode;
};

QX_BEGIN_FIELDS(QxbContextLike)
    QX_FIELD(_mode, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(QxbContextLike)

namespace {

// Growing buffer in which the old layouts are put together. word() and half() turn a number into
// the file's byte order when swap is set, while append() and text() copy bytes as they come, so
// whatever goes to append() must already be in that order.
struct Bytes {
    bool swap;
    std::vector<uint8_t> b;

    void word(uint32_t v)
    {
        // On a little-endian machine 0x0000FADA goes out as DA FA 00 00, and with swap set as 00
        // 00 FA DA.
        if (swap)
            v = __builtin_bswap32(v);
        append(&v, 4);
    }
    void half(uint16_t v)
    {
        if (swap)
            v = uint16_t((v >> 8) | (v << 8));
        append(&v, 2);
    }
    void append(const void* p, size_t n)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(p);
        b.insert(b.end(), bytes, bytes + n);
    }
    // The terminating zero is written as well, which is why the length words beside the names are
    // the string length plus one.
    void text(const char* t) { append(t, std::strlen(t) + 1); }
    // Rounds the size up to a multiple of four with zero bytes: 13 becomes 16, while 12 stays 12.
    void fill() { b.resize((b.size() + 3) & ~size_t(3), 0); }
};

// The number an old-form item gives a field: its index less the run-time fields after qxObject's.
uint16_t oldFieldNumber(qxMetaObject* meta, const char* name)
{
    int runTime = 0;
    // Counting starts behind qxObject's own fields, so a run-time field among those is not
    // subtracted. If three fields follow them at base, base + 1 and base + 2 and the middle one is
    // run-time, the last gets the number base + 1.
    for (int i = qxObject::getBuiltInFieldCount(); i < meta->getMetaFieldCount(); ++i) {
        qxMetaField* field = meta->getMetaField(i);
        if (field->_isRunTime)
            ++runTime;
        else if (std::strcmp(field->_fieldName.c_str(), name) == 0)
            return uint16_t(i - runTime);
    }
    // ADD_FAILURE marks the test as failed and runs on, which a function with a return value
    // needs; the ASSERT macros return without one.
    ADD_FAILURE() << "no field " << name;
    return 0xFFFF;
}

// One old-form item: the field's number, two bytes of no meaning and the field's raw value of the object.
void item(Bytes& out, qxObject* object, const char* name)
{
    qxMetaObject* meta = object->getMeta();
    qxMetaField* field = meta->getMetaFieldByName(name);
    out.half(oldFieldNumber(meta, name));
    out.half(0xBEEF);
    // The buffer is the field's size rounded up to four and filled with zeros, so a one-byte field
    // takes four bytes in its item and the spare three are zero.
    std::vector<uint8_t> value((field->getRawFieldMemSize(object) + 3u) & ~3u, 0);
    // The field writes its value in the file's byte order, so the bytes are appended afterwards
    // without another swap. A failing ASSERT leaves item() alone: the caller goes on with an item
    // that ends after its four head bytes.
    ASSERT_EQ(field->writeFieldRecord(object, value.data(), nullptr, out.swap), value.size());
    out.append(value.data(), value.size());
}

void fieldTypeSection(Bytes& out, uint32_t* count)
{
    *count = uint32_t(qxGetFieldTypePrototypeCount());
    // The names are kept until every record is out, because they follow the records in a block of
    // their own and must stand in the same order.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < *count; ++i) {
        qxMetaObject* meta = qxGetFieldTypePrototype(int(i))->getMeta();
        names.push_back(meta->getName());
        out.word(uint32_t(names.back().size() + 1));
        out.word(uint32_t(meta->_majorVersion));
        out.word(uint32_t(meta->_minorVersion));
    }
    for (const std::string& name : names)
        out.text(name.c_str());
}

// The class section: each class's name length and versions, then the names.
void classSection(Bytes& out, std::initializer_list<qxMetaObject*> metas)
{
    // The order of metas sets the class indices: the first class is 0, the next is 1, and the
    // entry and object records refer to their classes by these numbers. No fill follows the names,
    // so the next section may start at an odd offset.
    for (qxMetaObject* meta : metas) {
        out.word(uint32_t(std::strlen(meta->getName()) + 1));
        out.word(uint32_t(meta->_majorVersion));
        out.word(uint32_t(meta->_minorVersion));
    }
    for (qxMetaObject* meta : metas)
        out.text(meta->getName());
}

// One record of the entry or object section: its index, its length with the 12 bytes of this head, its items.
void record(Bytes& out, uint32_t index, uint32_t items, const Bytes& body)
{
    out.word(index);
    // The length covers the head as well: one int item is 4 bytes of head and 4 of value, so its
    // record says 20. The items count comes from the caller and is not checked against the body,
    // which lets a test write a wrong one.
    out.word(uint32_t(12 + body.b.size()));
    out.word(items);
    out.append(body.b.data(), body.b.size());
}

// Holds a reference, so the Bytes must outlive the call that the Section is built for.
struct Section {
    const Bytes& bytes;
    uint32_t count;
};

// An old file: the head, then the sections in the order of its version (the
// field types first from version 3 on, last before it).
std::vector<uint8_t> oldFileOf(uint32_t version, bool swap, Section classes, Section entries, Section objects,
                               Section memory, Section types)
{
    Bytes file{swap, {}};
    // Twelve words make a head of 48 bytes. The size and the count of the entries stand at offsets
    // 0 and 4, of the classes at 8 and 12, the objects at 16 and 20, the memory at 24 and 28, the
    // field types at 32 and 36, then the magic at 40 and the version at 44. The tests patch these
    // words by offset.
    for (uint32_t w : {uint32_t(entries.bytes.b.size()), entries.count, uint32_t(classes.bytes.b.size()),
                       classes.count, uint32_t(objects.bytes.b.size()), objects.count, uint32_t(memory.bytes.b.size()),
                       memory.count, uint32_t(types.bytes.b.size()), types.count, 0xFADAu, version})
        file.word(w);
    if (version >= 3) {
        file.append(types.bytes.b.data(), types.bytes.b.size());
        // An alignment table without entries, whose first word is its own size of 12 bytes. It
        // follows the types, whose section was filled up to four bytes, and it is written from
        // version 3 on.
        for (uint32_t w : {12u, 1u, 0u})
            file.word(w);
    }
    for (const Bytes* section : {&classes.bytes, &entries.bytes, &objects.bytes, &memory.bytes})
        file.append(section->b.data(), section->b.size());
    if (version <= 2)
        file.append(types.bytes.b.data(), types.bytes.b.size());
    return file.b;
}

// A file of version 0 to 3 with one object entry "t" for a QxbTiny of the value.
std::vector<uint8_t> oldFile(uint32_t version, bool swap, int32_t value, uint32_t itemsInObject = 1)
{
    qxMetaObject* entryClass = qxObjectDirEntry::getMetaObject();
    qxMetaObject* tinyClass = QxbTiny::getMetaObject();
    Bytes classes{swap, {}};
    classSection(classes, {entryClass, tinyClass});

    auto* entry = static_cast<qxObjectDirEntry*>(entryClass->createInstance(nullptr));
    entry->setName("t");
    // Index 1 is QxbTiny, the second class handed to classSection() above.
    entry->_typeMetaIndex = 1;
    Bytes fields{swap, {}};
    item(fields, entry, "_name");
    item(fields, entry, "_typeMetaIndex");
    // item() reads the values out of the live object, so the entry may be released once its items
    // are in the buffer.
    entry->unref();
    Bytes entries{swap, {}};
    record(entries, 0, 2, fields);
    if (version == 1)
        entries.word(0xC0FFEE);   // the cruft that follows every entry record of version 1

    QxbTiny* tiny = QxbTiny::instantiateFromPool(nullptr);
    tiny->_value = value;
    Bytes objectRecord{swap, {}};
    item(objectRecord, tiny, "_value");
    tiny->unref();
    Bytes objects{swap, {}};
    // The body holds one item whatever itemsInObject says; a larger number gives a record whose
    // count runs past its own end.
    record(objects, 1, itemsInObject, objectRecord);

    Bytes types{swap, {}};
    uint32_t typeCount = 0;
    fieldTypeSection(types, &typeCount);
    // The fill comes before the size is taken, so the type section's size in the head includes it.
    types.fill();

    Bytes noMemory{swap, {}};
    return oldFileOf(version, swap, {classes, 2}, {entries, 1}, {objects, 1}, {noMemory, 0}, {types, typeCount});
}

// A file of version 0 to 3 with an int list "numbers" whose block of 7 and -8 is a memory entry.
std::vector<uint8_t> oldListFile(uint32_t version, bool swap)
{
    qxMetaObject* objectEntryClass = qxObjectDirEntry::getMetaObject();
    qxMetaObject* memoryEntryClass = qxMemoryDirEntry::getMetaObject();
    qxMetaObject* listClass = qxIntList::getMetaObject();
    Bytes classes{swap, {}};
    // The class indices used below follow from this order: 0 for object entries, 1 for memory
    // entries, 2 for the list.
    classSection(classes, {objectEntryClass, memoryEntryClass, listClass});

    Bytes entries{swap, {}};
    auto* objectEntry = static_cast<qxObjectDirEntry*>(objectEntryClass->createInstance(nullptr));
    objectEntry->setName("numbers");
    objectEntry->_typeMetaIndex = 2;
    Bytes fields{swap, {}};
    item(fields, objectEntry, "_name");
    item(fields, objectEntry, "_typeMetaIndex");
    objectEntry->unref();
    record(entries, 0, 2, fields);
    // Version 1 has one extra word behind each entry record, so both records here need one. Its
    // value differs from the one in oldFile(), since a reader has to skip it unread.
    if (version == 1)
        entries.word(0);
    auto* memoryEntry = static_cast<qxMemoryDirEntry*>(memoryEntryClass->createInstance(nullptr));
    // Eight bytes are the two ints 7 and -8. The block's element type is named by the int field
    // type's index.
    memoryEntry->_memSize = 8;
    memoryEntry->_memTypeIndex = qxIntMetaField::prototype()->_internalIndex;
    memoryEntry->_refCounted = true;
    memoryEntry->_alignmentTypeIndex = -1;
    Bytes block{swap, {}};
    for (const char* name : {"_memSize", "_memTypeIndex", "_refCounted", "_alignmentTypeIndex"})
        item(block, memoryEntry, name);
    memoryEntry->unref();
    record(entries, 1, 4, block);
    if (version == 1)
        entries.word(0);

    Bytes list{swap, {}};
    qxIntList* values = qxIntList::instantiateFromPool(nullptr);
    values->_count = 2;
    values->_capacity = 2;
    item(list, values, "_count");
    item(list, values, "_capacity");
    // The list's data pointer is written by hand, because the file holds the index of the block's
    // entry in its place and item() would write the value found in the object. The index 1 is the
    // second entry record.
    list.half(oldFieldNumber(listClass, "_data"));
    list.half(0);
    list.word(1);   // the memory entry
    values->unref();
    Bytes objects{swap, {}};
    // Class index 2 and three items of 8 bytes each, so the record is 12 + 24 = 36 bytes long.
    record(objects, 2, 3, list);

    Bytes memory{swap, {}};
    memory.word(7);
    memory.word(uint32_t(-8));

    Bytes types{swap, {}};
    uint32_t typeCount = 0;
    fieldTypeSection(types, &typeCount);
    types.fill();

    // Two entries, the list and its block, but one object record and one memory block: each entry
    // kind has its data in a section of its own.
    return oldFileOf(version, swap, {classes, 3}, {entries, 2}, {objects, 1}, {memory, 1}, {types, typeCount});
}

// Writes the bytes to a file, reads it and hands readFile's result back through entries. The
// answer is the value of the object "t", or -1 when there is none or it is of another class, so
// tests store values other than -1.
int32_t readTiny(const std::vector<uint8_t>& bytes, int* entries)
{
    std::string path = tempPath("old_version.qxb");
    writeBytes(path, bytes);
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    *entries = in->readFile(path.c_str());
    auto* tiny = static_cast<QxbTiny*>(in->getObjectByName("t"));
    // The value is copied out before the directory is released, as the object may go with it.
    int32_t value = tiny && tiny->isOfType(QxbTiny::getMetaObject()) ? tiny->_value : -1;
    in->unref();
    return value;
}

}  // namespace

TEST(QXBFileOldVersions, EveryOlderLayoutReadsInBothByteOrders)
{
    struct Case {
        uint32_t version;
        bool swap;
    };
    // Versions 1 and 3 run in both byte orders, version 0 in the machine's order and version 2 in
    // the other one.
    const Case cases[] = {{0, false}, {1, false}, {1, true}, {2, true}, {3, false}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.swap ? " swapped" : ""));
        ReportCapture reports;
        int entries = 0;
        // The four bytes of the value all differ, so a missing or doubled swap shows: it would
        // read as 0x0D0C0B0A.
        EXPECT_EQ(readTiny(oldFile(c.version, c.swap, 0x0A0B0C0D), &entries), 0x0A0B0C0D) << reports.all();
        EXPECT_EQ(entries, 1);
    }
}

TEST(QXBFileOldVersions, MemoryBlocksOfOlderLayoutsRead)
{
    struct Case {
        uint32_t version;
        bool swap;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.swap ? " swapped" : ""));
        std::string path = tempPath("old_list.qxb");
        writeBytes(path, oldListFile(c.version, c.swap));
        ReportCapture reports;
        qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
        // Both entries count, the list's and the one of its memory block.
        EXPECT_EQ(in->readFile(path.c_str()), 2) << reports.all();
        auto* list = static_cast<qxIntList*>(in->getObjectByName("numbers"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->getCount(), 2);
        EXPECT_EQ(list->get(0), 7);
        EXPECT_EQ(list->get(1), -8);
        in->unref();
    }
}

TEST(QXBFileOldVersions, ItemsTheClassDoesNotHaveLeaveTheFieldAtItsDefault)
{
    // No item of the object record names the class's field: the value stays at its default (0).
    std::vector<uint8_t> f = oldFile(3, false, 77);
    // The object section is the last one, as the memory section is empty and version 3 keeps the
    // types in front. Its one record is 20 bytes, with the item's field number at offset 12 and
    // the value at 16.
    size_t object = f.size() - 20;   // record: meta index, size, item count, item header, value
    ASSERT_EQ(wordAt(f, object + 4, false), 20u);
    f[object + 12] = 0x63;          // the item's field number no field has
    int entries = 0;
    // 0 and not -1 shows that the object itself was still made and found; 77 would mean that the
    // unknown item had been taken for _value.
    EXPECT_EQ(readTiny(f, &entries), 0);
    EXPECT_EQ(entries, 1);
}

TEST(QXBFileOldVersions, BrokenOldRecordsFailCleanly)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cruftMissing = oldFile(1, false, 5);
    // The version-1 entry's four trailing bytes counted out of the entry section.
    setWordAt(cruftMissing, 0, wordAt(cruftMissing, 0, false) - 4, false);
    std::vector<uint8_t> typesMisplaced = oldFile(2, false, 5);
    setWordAt(typesMisplaced, 44, 3, false);   // version 3 expects the types after the header
    const Case cases[] = {
        {"item count past the record", oldFile(3, false, 5, 1000)},
        {"version 1 without its cruft bytes", cruftMissing},
        {"field types where version 3 does not keep them", typesMisplaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportCapture reports;
        int entries = 0;
        // The value does not matter here; the result in entries tells whether the read failed.
        readTiny(c.bytes, &entries);
        EXPECT_EQ(entries, -1);
        EXPECT_GT(reports.count("qxQXBFile::readFile"), 0);
    }
}

namespace {

// A file of one sample graph whose class name is replaced by one this build does not know.
std::vector<uint8_t> fileOfUnknownClass(const char* unknown)
{
    QxbSample* a = newSample("a");
    a->_int = 0x5EED5EED;
    a->_ints[1] = -7;
    a->_text.assign("hello");
    a->_names[1].assign("second");
    a->_descriptor = 0x11223344u;
    QxbSample* b = newSample("b");
    b->_int = 2;
    a->_other = b;   // the field's count is the creation count
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    // Adding a also brings in b, which is reached through _other; the read below therefore counts
    // two entries.
    EXPECT_GE(out->addObject(a, "root"), 0);
    std::string path = tempPath("blind_source.qxb");
    EXPECT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    // b's one count now belongs to a's field, so clearing a's references gives b back before a
    // itself goes.
    dropSampleReferences(a);
    a->unref();
    std::vector<uint8_t> f = readBytes(path);
    size_t length = std::strlen(unknown);
    // The name is overwritten in place, so the new one must have the same length; a longer or
    // shorter one would shift all offsets and sizes behind it.
    EXPECT_EQ(length, std::strlen("QxbSample"));
    for (size_t i = 0; i + length <= f.size(); ++i)
        if (std::memcmp(f.data() + i, "QxbSample", length) == 0)
            std::memcpy(f.data() + i, unknown, length);
    return f;
}

// The generated fields of a class made from a file, in order.
std::vector<qxMetaField*> generatedFields(qxMetaObject* meta)
{
    // The made class's own fields are all called "Generated", so they are told apart by their
    // place in this vector and not by name. Fields of the parent have other names and are left
    // out.
    std::vector<qxMetaField*> out;
    for (int i = 0; i < meta->getMetaFieldCount(); ++i)
        if (std::strcmp(meta->getMetaField(i)->getFieldName(), "Generated") == 0)
            out.push_back(meta->getMetaField(i));
    return out;
}

void dropObjectReferences(qxObject* object)
{
    // Works through the meta object because a class made from a file has no C++ members to clear.
    // Setting the references to null gives back their counts, and the type check has to come
    // before the cast.
    qxMetaObject* meta = object->getMeta();
    for (int i = 0; i < meta->getMetaFieldCount(); ++i)
        if (meta->getMetaField(i)->isOfType(qxObjectRefMetaField::getMetaObject()))
            static_cast<qxObjectRefMetaField*>(meta->getMetaField(i))->assign(object, nullptr);
}

}  // namespace

TEST(QXBFileBlindObjects, UnknownClassesAreReadOnlyWhenAllowed)
{
    std::string path = tempPath("blind.qxb");
    writeBytes(path, fileOfUnknownClass("QxbSamplZ"));
    {
        ReportCapture reports;
        qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
        EXPECT_EQ(in->readFile(path.c_str()), -1);
        EXPECT_EQ(reports.count("class QxbSamplZ is unknown"), 1) << reports.all();
        in->unref();
        // A refused file must not leave its class behind, or the second read below would find it
        // known.
        EXPECT_EQ(qxFindMetaObject("QxbSamplZ"), nullptr);
    }

    bool previous = qxQXBFile::setBlindObjects(true);
    ReportCapture reports;
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    int n = in->readFile(path.c_str());
    // The switch is static and so shared by all directories. It is put back before the first
    // ASSERT, which could otherwise leave the test with it still on.
    qxQXBFile::setBlindObjects(previous);
    ASSERT_EQ(n, 2) << reports.all();
    qxMetaObject* made = qxFindMetaObject("QxbSamplZ");
    ASSERT_NE(made, nullptr) << "the class joins the kit's classes";
    EXPECT_EQ(made->_parent, qxNamedObject::getMetaObject());
    EXPECT_EQ(made->_minorVersion, QxbSample::getMetaObject()->_minorVersion);
    std::vector<qxMetaField*> generated = generatedFields(made);
    // Every stored field of the sample (the transient one is not stored).
    ASSERT_EQ(int(generated.size()), qxQXBStoredFieldCount(QxbSample::getMetaObject()) - 1);
    EXPECT_TRUE(generated[0]->isOfType(qxIntMetaField::getMetaObject()));
    // The fields keep the order of QxbSample's own: 0 is _int, 12 is _ints, 13 is _text and 15 is
    // _other. The size 12 is three ints of four bytes.
    EXPECT_TRUE(generated[12]->isOfType(qxIntArrayMetaField::getMetaObject()));
    EXPECT_EQ(generated[12]->_size, 12);

    qxObject* root = in->getObjectByName("root");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getMeta(), made);
    EXPECT_STREQ(static_cast<qxNamedObject*>(root)->getName(), "a");
    int32_t value = 0;
    // There is no C++ type to cast to, so values are copied out through the generated fields into
    // variables of the matching type.
    generated[0]->getFieldToMemory(root, &value);
    EXPECT_EQ(value, 0x5EED5EED);
    int32_t ints[3] = {};
    generated[12]->getFieldToMemory(root, ints);
    EXPECT_EQ(ints[1], -7);
    qxStringRef text;
    generated[13]->getFieldToMemory(root, &text);
    EXPECT_STREQ(text.c_str(), "hello");
    qxObject* other = nullptr;
    generated[15]->getFieldToMemory(root, &other);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getMeta(), made) << "references between unknown objects hold";
    EXPECT_STREQ(static_cast<qxNamedObject*>(other)->getName(), "b");

    // Written again and read back, now as a class the kit knows.
    in->_name.assign("");
    std::string again = tempPath("blind_again.qxb");
    ASSERT_EQ(in->writeFile(again.c_str()), 2);
    qxQXBFile* back = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_EQ(back->readFile(again.c_str()), 2) << reports.all();
    qxObject* root2 = back->getObjectByName("root");
    ASSERT_NE(root2, nullptr);
    value = 0;
    // The fields made by the first read serve for the second object too, because the class is now
    // registered and both objects have it.
    generated[0]->getFieldToMemory(root2, &value);
    EXPECT_EQ(value, 0x5EED5EED);
    for (qxQXBFile* file : {in, back}) {
        // A memory entry's target is a plain block, so the entry's type is checked before the
        // target's getMeta() is called. The references must be cleared while the directory still
        // holds its objects.
        for (int i = 0; i < file->getEntryCount(); ++i)
            if (qxObject* object = static_cast<qxObject*>(file->getEntryRef(i)))
                if (file->getEntry(i)->isOfType(qxObjectDirEntry::getMetaObject()) && object->getMeta() == made)
                    dropObjectReferences(object);
        file->unref();
    }
}

TEST(QXBFileBlindObjects, UnknownClassesOfOldFilesAreRefused)
{
    std::vector<uint8_t> f = oldFile(3, false, 1);
    // Changes the last letter, giving QxbTinQ, wherever the name occurs; the length stays the
    // same.
    for (size_t i = 0; i + 7 <= f.size(); ++i)
        if (std::memcmp(f.data() + i, "QxbTiny", 7) == 0)
            f[i + 6] = 'Q';
    bool previous = qxQXBFile::setBlindObjects(true);
    ReportCapture reports;
    int entries = 0;
    readTiny(f, &entries);
    qxQXBFile::setBlindObjects(previous);
    // Refused although unknown classes are allowed. An old class section holds only names and
    // versions, with nothing about a class's parent or fields from which one could be made.
    EXPECT_EQ(entries, -1);
    EXPECT_EQ(reports.count("class QxbTinQ is unknown"), 1) << reports.all();
    EXPECT_EQ(qxFindMetaObject("QxbTinQ"), nullptr);
}

TEST(QXBFileOldVersions, Version4KeepsTheInfoWordAfterTheMemorySection)
{
    QxbTiny* tiny = QxbTiny::instantiateFromPool(nullptr);
    tiny->_value = 9;
    qxNamedObjectInfo* info = qxNamedObjectInfo::instantiateFromPool(nullptr);
    info->setName("about");
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    out->appendInfo(info);
    out->addObject(tiny, "t");
    std::string path = tempPath("info_v5.qxb");
    ASSERT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    info->unref();
    tiny->unref();

    std::vector<uint8_t> f = readBytes(path);
    ASSERT_EQ(wordAt(f, 44, false), 5u | 0x80000000u);
    // In version 5 the info word stands between the entries and the objects. Its offset is the 48
    // bytes of the head plus the type, alignment, class and entry sections; the alignment
    // section's size is read from its own first word.
    size_t alignment = 48 + wordAt(f, 32, false);
    size_t infoWord = alignment + wordAt(f, alignment, false) + wordAt(f, 8, false) + wordAt(f, 0, false);
    uint32_t place = wordAt(f, infoWord, false);
    // Erasing four bytes and adding four at the end keeps the file's length, and the sizes in the
    // head stay true because the word belongs to no section.
    f.erase(f.begin() + long(infoWord), f.begin() + long(infoWord) + 4);
    f.resize(f.size() + 4);
    setWordAt(f, f.size() - 4, place, false);
    // The top bit announces the info word and has to stay set when the version is lowered.
    setWordAt(f, 44, 4u | 0x80000000u, false);
    std::string old = tempPath("info_v4.qxb");
    writeBytes(old, f);

    ReportCapture reports;
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GT(in->readFile(old.c_str()), 0) << reports.all();
    EXPECT_EQ(in->getVersion(), 4);
    ASSERT_EQ(in->getInfoCount(), 1);
    EXPECT_STREQ(in->getInfo(0)->getName(), "about");
    auto* read = static_cast<QxbTiny*>(in->getObjectByName("t"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->_value, 9);
    in->unref();
}

TEST(QXBFileBlindObjects, AnUnknownClassBelowAnAbstractClassIsRefused)
{
    QxbContextLike* context = QxbContextLike::instantiateFromPool(nullptr);
    context->_mode = 3;
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GE(out->addObject(context, "context"), 0);
    std::string path = tempPath("blind_abstract.qxb");
    ASSERT_GT(out->writeFile(path.c_str()), 0);
    out->unref();
    context->unref();
    std::vector<uint8_t> f = readBytes(path);
    // The name has 14 letters, and changing the last one gives QxbContextLikQ.
    for (size_t i = 0; i + 14 <= f.size(); ++i)
        if (std::memcmp(f.data() + i, "QxbContextLike", 14) == 0)
            f[i + 13] = 'Q';
    writeBytes(path, f);

    bool previous = qxQXBFile::setBlindObjects(true);
    ReportCapture reports;
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    int n = in->readFile(path.c_str());
    qxQXBFile::setBlindObjects(previous);
    EXPECT_EQ(n, -1);
    // An unknown class is made below its recorded parent, so a parent that cannot be instantiated
    // leaves nothing to build on, and the report has to name both classes.
    EXPECT_EQ(reports.count("class QxbContextLikQ is unknown and its parent qxContext cannot be instantiated"), 1)
        << reports.all();
    EXPECT_EQ(qxFindMetaObject("QxbContextLikQ"), nullptr);
    in->unref();
}
