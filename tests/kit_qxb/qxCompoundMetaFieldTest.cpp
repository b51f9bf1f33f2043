/*
 * Tests meta fields whose value consists of sub-fields at fixed offsets, and the struct meta
 * field, which treats its value as one opaque block. Two local classes, one with two unsigned ints
 * and one without sub-fields, are used beside compounds of the kit. Sizes, text, comparison, byte
 * order and the raw file form are checked on plain arrays that stand for the memory of an object.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qxCompoundMetaField.h"
#include "qxDataList.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"
#include "qxTypedMetaFields.h"
#include "qxbTestSupport.h"


// A compound of two unsigned ints, and one without sub-fields.
class PairMetaField : public qxCompoundMetaField {
    QX_DECLARE_CLASS(PairMetaField, qxCompoundMetaField)

public:
    uint16_t getSize() override { return 8; }

protected:
    void declareSubFields() override
    {
        // The offsets count from the start of the compound. Two 4-byte values at 0 and 4 fill the
        // 8 bytes that getSize returns, so the two methods must change together.
        addSubField(qxUnsignedIntMetaField::getMetaObject(), "_first", 0);
        addSubField(qxUnsignedIntMetaField::getMetaObject(), "_second", 4);
    }
};

class EmptyMetaField : public qxCompoundMetaField {
    QX_DECLARE_CLASS(EmptyMetaField, qxCompoundMetaField)

public:
    uint16_t getSize() override { return 0; }
};

QX_NO_FIELDS(PairMetaField)
QX_DEFINE_CLASS(PairMetaField)
QX_NO_FIELDS(EmptyMetaField)
QX_DEFINE_CLASS(EmptyMetaField)

namespace {

// Creates the field through its meta object. The caller owns the reference and gives it back with
// unref.
template <class F>
F* make()
{
    return static_cast<F*>(F::getMetaObject()->createInstance(nullptr));
}

// The characters are copied into a std::string before the kit string is released.
std::string text(qxMetaField* field, const void* memory)
{
    qxStringRef out = qxStringRef::null();
    field->writeText(&out, memory, nullptr);
    std::string s = out.c_str();
    out.release();
    return s;
}

// Lets a plain array pass as the object that compare expects. There is no real qxObject behind it,
// so only the field's bytes at _offset may be read.
qxObject* asObject(void* memory) { return static_cast<qxObject*>(memory); }

}  // namespace

TEST(CompoundMetaField, SubFieldsOfTheKitCompounds)
{
    // The prototype is not released here, unlike the fields that make returns.
    qxMetaField* dependency = qxDependencyMetaField::prototype();
    ASSERT_NE(dependency, nullptr);
    auto* d = static_cast<qxCompoundMetaField*>(dependency);
    EXPECT_EQ(d->getSize(), 2 * sizeof(void*)) << "two raw references in memory";
    EXPECT_EQ(d->getRawFieldMemSize(nullptr), 8u) << "two 4-byte indices in a file";
    ASSERT_EQ(d->getFieldCount(), 2);
    EXPECT_EQ(d->getField("_before")->_offset, 0);
    EXPECT_EQ(d->getField("_after")->_offset, int(sizeof(void*)));
    EXPECT_EQ(d->getField("_Before"), nullptr) << "names compare exactly";
    EXPECT_EQ(d->getAlignment(), int(alignof(void*)));

    auto* m = static_cast<qxCompoundMetaField*>(qxMemoryDescriptorMetaField::prototype());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getSize(), 4);
    ASSERT_NE(m->getField("_sizeAndStatus"), nullptr);
    EXPECT_TRUE(m->getField("_sizeAndStatus")->isOfType(qxUnsignedIntMetaField::getMetaObject()));
}

TEST(CompoundMetaField, TextRoundTripAndEmptyCompound)
{
    PairMetaField* pair = make<PairMetaField>();
    uint32_t value[2] = {1, 2};
    EXPECT_EQ(text(pair, value), " {  1 2  } ");
    uint32_t back[2] = {0, 0};
    std::string written = text(pair, value);
    // The text " {  1 2  } " has 11 characters and 10 are consumed: the blank after the closing
    // brace is left unread.
    EXPECT_EQ(pair->readText(back, written.c_str(), nullptr), int(written.size()) - 1)
        << "consumed up to and including the closing brace";
    EXPECT_EQ(back[0], 1u);
    EXPECT_EQ(back[1], 2u);
    // Without an opening brace nothing is consumed.
    EXPECT_EQ(pair->readText(back, "no brace", nullptr), 0);

    EmptyMetaField* empty = make<EmptyMetaField>();
    EXPECT_EQ(empty->getAlignment(), 0);
    EXPECT_EQ(empty->getRawFieldMemSize(nullptr), 0u);
    EXPECT_EQ(text(empty, value), " {   } ");
    // With no sub-fields there is nothing that could differ, so the result is 0.
    EXPECT_EQ(empty->compare(asObject(value), asObject(back)), 0);
    pair->unref();
    empty->unref();
}

TEST(CompoundMetaField, CompareKeepsOnlyEquality)
{
    PairMetaField* pair = make<PairMetaField>();
    // The value then starts at the first byte of the arrays passed as objects.
    pair->_offset = 0;
    uint32_t a[2] = {1, 5}, bigger[2] = {1, 9}, smaller[2] = {1, 2}, same[2] = {1, 5};
    // Both 5 against 9 and 5 against 2 give -1, so a result other than 0 only means "different"
    // and cannot be used for sorting.
    EXPECT_EQ(pair->compare(asObject(a), asObject(bigger)), -1);
    EXPECT_EQ(pair->compare(asObject(a), asObject(smaller)), -1);
    EXPECT_EQ(pair->compare(asObject(a), asObject(same)), 0);
    EXPECT_TRUE(pair->isAlikeCompareExactly(asObject(a), asObject(same)));
    EXPECT_FALSE(pair->isAlikeCompareExactly(asObject(a), asObject(bigger)));
    pair->unref();
}

TEST(CompoundMetaField, SwapReversesEachSubFieldOfEachValue)
{
    qxMetaField* m = qxMemoryDescriptorMetaField::prototype();
    uint8_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The 2 counts values, not bytes: each 4-byte value is reversed by itself, and the two do not
    // change places.
    m->swapEndian(values, 2);
    const uint8_t expected[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(values, expected, 8), 0);
}

TEST(CompoundMetaField, RawFormsFollowEachOther)
{
    PairMetaField* pair = make<PairMetaField>();
    uint32_t value[2] = {0x01020304, 0x05060708};
    uint8_t record[8];
    // On a little-endian machine 0x01020304 lies in memory as 4, 3, 2, 1; with the last argument
    // true the record gets 1, 2, 3, 4. Reading with the same flag turns it back.
    EXPECT_EQ(pair->writeRawFieldMem(value, record, nullptr, true), 8u);
    const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(record, expected, 8), 0);
    uint32_t back[2] = {0, 0};
    EXPECT_EQ(pair->readRawFieldMem(back, record, nullptr, true), 8u);
    EXPECT_EQ(back[0], value[0]);
    EXPECT_EQ(back[1], value[1]);
    pair->unref();
}

TEST(StructMetaField, OpaqueBlockOfDeclaredSize)
{
    qxStructMetaField* s = make<qxStructMetaField>();
    EXPECT_EQ(s->getSize(), 1) << "a new struct field is one byte";
    EXPECT_EQ(s->getAlignment(), 1);
    s->_size = 6;
    s->_alignment = 2;
    s->setFieldName(qxStringRef::intern("_blob"));
    EXPECT_EQ(s->getSize(), 6);
    EXPECT_EQ(s->getAlignment(), 2);
    uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    // With no sub-fields known, the block is reversed as one 6-byte value.
    s->swapEndian(block, 1);
    const uint8_t reversed[6] = {6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(block, reversed, 6), 0);
    EXPECT_EQ(text(s, block), "_blob");
    // All 8 characters of "anything" count as consumed although none of them is stored.
    EXPECT_EQ(s->readText(block, "anything", nullptr), 8);
    EXPECT_EQ(std::memcmp(block, reversed, 6), 0) << "reading text leaves the value";
    s->unref();
}
