/*
 * Checks array fields of simple values, from the type word that selects the element type to
 * reading, growing, writing and copying. The tests share one schema with a field per accepted word
 * and make new objects from it. A text adds or replaces one element, chosen by an index where -1
 * means append, and a text with no value of the type leaves the array untouched. An observer
 * counts changes, since growing and cutting must not send notifications of their own.
 */
#include "landbook/Features.h"
#include "landbook/Fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

using namespace ku::landbook;

namespace {

// Counts changes to whichever field of the observed object was stored, not just to one array.
struct Counter : SchemaObject::Observer {
    int changes = 0;
    void onAttrChanged(SchemaObject*, const Schema::Field*) override { ++changes; }
};

// A schema with an array of every element type, made as a declaration would
// make them.
struct Arrays {
    // Comes before the fields because their initialisers add to it, and members are initialised in
    // declaration order.
    Schema schema{u"ArrayFieldTestThing", 0, nullptr};
    Schema::Field* add(const char16_t* name, std::u16string_view word)
    {
        auto f = gMakeSimpleArrayField(&schema, name, word);
        // The raw pointer must be read before the move empties f. It stays usable because the
        // schema then owns the field.
        Schema::Field* raw = f.get();
        EXPECT_TRUE(raw) << std::string(word.begin(), word.end());
        EXPECT_TRUE(schema.adopt(std::move(f)));
        return raw;
    }
    Schema::Field* i = add(u"i", u"int");
    Schema::Field* u = add(u"u", u"uint");
    Schema::Field* s = add(u"s", u"short");
    Schema::Field* us = add(u"us", u"ushort");
    Schema::Field* f = add(u"f", u"float");
    Schema::Field* d = add(u"d", u"double");
    Schema::Field* b = add(u"b", u"bool");
    Schema::Field* str = add(u"str", u"string");
    Schema::Field* wstr = add(u"wstr", u"wstring");
    Schema::Field* sstr = add(u"sstr", u"sharedstring");
    Schema::Field* swstr = add(u"swstr", u"sharedwstring");
    Schema::Field* v2 = add(u"v2", u"Vec2f");
    Schema::Field* v3 = add(u"v3", u"Vec3d");
    Schema::Field* icon = add(u"icon", u"icon");

    RefPtr<SchemaObject> make() { return schema.createInstance(nullptr, KmlId()); }
};

// Created once and not deleted, so the field pointers remain valid for whichever test runs next.
Arrays& arrays()
{
    static Arrays* a = new Arrays;
    return *a;
}

std::string kmlOf(const Schema::Field* f, const SchemaObject* o, int level = 0)
{
    std::ostringstream out;
    WriteState state{out, level};
    f->writeKml(o, state);
    return out.str();
}

// Joins the elements with a bar so that a single comparison checks count, order and content. Empty
// elements stay visible: "||x" means two empty strings and then x.
std::u16string all(const Schema::Field* f, const SchemaObject* o)
{
    std::u16string s;
    for (size_t i = 0; i < f->getCount(o); ++i)
        s += (i ? u"|" : u"") + f->toString(o, int(i));
    return s;
}

} // namespace

TEST(SimpleArrayField, DeclaredTypeWordsMakeArraysAndOthersMakeNone)
{
    Arrays& a = arrays();
    for (Schema::Field* f : a.schema.getOwnFields()) {
        EXPECT_TRUE(f->isArray());
        // One size is expected for the whole set, whatever the element type. The loop includes the
        // bool array, so it cannot be stored as std::vector<bool> where that specialisation has a
        // different size.
        EXPECT_EQ(f->getValueSize(), sizeof(std::vector<int>));
        EXPECT_EQ(f->getOffset() % alignof(std::vector<int>), 0u);
    }
    EXPECT_EQ(std::string(a.v3->getTypeWord()), "Vec3d");
    Schema other{nullptr, 0, nullptr};
    // Words must match exactly: a capital letter in Int, a small one in vec3d or a trailing space
    // is enough for no field to be made.
    for (std::u16string_view word : {u"", u"Int", u"color", u"coordinates", u"int ", u"vec3d"})
        EXPECT_FALSE(gMakeSimpleArrayField(&other, u"x", word));
}

TEST(SimpleArrayField, ReadsOneElementPerTextAndWritesBothTextForms)
{
    Arrays& a = arrays();
    struct Case {
        Schema::Field* field;
        std::u16string text;
        std::u16string wide;
        std::string kml;
    };
    // The double row shows the two forms parting: the wide text is cut to 3.14159 while KML keeps
    // 3.14159265358979.
    const Case cases[] = {
        {a.i, u"  42", u"42", "42"},
        {a.i, u"-12", u"-12", "-12"},
        {a.i, u"2147483647", u"2147483647", "2147483647"},
        {a.u, u"4294967295", u"4294967295", "4294967295"},
        {a.s, u"-32768", u"-32768", "-32768"},
        {a.us, u"65", u"65", "65"},
        {a.us, u"65535", u"65535", "65535"},
        {a.f, u"0.1", u"0.1", "0.1"}, // the shortest text that reads back as the float
        {a.d, u"3.14159265358979", u"3.14159", "3.14159265358979"},
        {a.b, u"1", u"1", "1"},
        {a.b, u"0", u"0", "0"},
        {a.str, u"a&b", u"a&b", "a&amp;b"},
        {a.str, u" two  words ", u" two  words ", " two  words "},
        {a.wstr, u"<\u5317\u4EAC>", u"<\u5317\u4EAC>", "&lt;\xE5\x8C\x97\xE4\xBA\xAC&gt;"},
        {a.sstr, u"\"q\"", u"\"q\"", "&quot;q&quot;"},
        {a.swstr, u"x'y", u"x'y", "x&apos;y"},
        {a.v2, u"1.5,2", u"", ""},
        {a.v3, u"1,2,3", u"", ""},
    };
    for (const Case& c : cases) {
        // A new object per row, so that appending gives exactly one element and index 0 is the one
        // under test.
        RefPtr<SchemaObject> o = a.make();
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        c.field->fromString(o.get(), c.text, -1);
        ASSERT_EQ(c.field->getCount(o.get()), 1u);
        // The vector rows leave the expected texts empty to skip this comparison; for them only
        // the count and the repeated reading below are checked.
        if (!c.kml.empty()) {
            EXPECT_TRUE(c.field->toString(o.get(), 0) == c.wide);
            EXPECT_EQ(c.field->toKmlString(o.get(), 0), c.kml);
        }
        // The wide text reads back as the same text.
        RefPtr<SchemaObject> again = a.make();
        // Compares texts, not values: in the double row the second object holds 3.14159, which
        // prints the same although digits were lost.
        c.field->fromString(again.get(), c.field->toString(o.get(), 0), -1);
        EXPECT_TRUE(c.field->toString(again.get(), 0) == c.field->toString(o.get(), 0));
    }
}

TEST(SimpleArrayField, RefusesTextsThatHoldNoValueAndIndexesItCannotReach)
{
    Arrays& a = arrays();
    struct Case {
        Schema::Field* field;
        std::u16string text;
    };
    // Reading is stricter here than for single-value fields: -1 is refused for uint rather than
    // wrapped. Several rows lie one past a limit, such as 2147483648 for int, 4294967296 for uint
    // and 65536 for ushort.
    const Case cases[] = {
        {a.i, u""},        {a.i, u"abc"},         {a.i, u"2147483648"}, {a.i, u"x10"},
        {a.u, u"-1"},      {a.u, u"4294967296"},  {a.s, u"32768"},      {a.us, u"-1"},
        {a.us, u"65536"},  {a.f, u"1e999"},       {a.d, u"nan?"},       {a.d, u"--1"},
        {a.b, u"2"},       {a.b, u"yes"},         {a.b, u""},
    };
    for (const Case& c : cases) {
        RefPtr<SchemaObject> o = a.make();
        Counter counter;
        // A refused text must have no effect at all, which means neither a new element nor a
        // notification.
        o->addObserver(&counter);
        c.field->fromString(o.get(), c.text, -1);
        EXPECT_EQ(c.field->getCount(o.get()), 0u) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(counter.changes, 0);
        o->removeObserver(&counter);
    }
    // The cast gives access to the typed element methods; it holds because the word int makes an
    // array of int32_t.
    auto* ints = static_cast<Schema::SimpleArrayField<int32_t>*>(a.i);
    RefPtr<SchemaObject> o = a.make();
    EXPECT_FALSE(ints->setElement(o.get(), INT_MAX, 1));
    EXPECT_FALSE(ints->setElement(o.get(), int(kMaxArrayElements), 1));
    EXPECT_EQ(ints->getCount(o.get()), 0u);
    // The highest index allowed. It grows the array to exactly kMaxArrayElements, so the append
    // below would need one more place and is refused.
    EXPECT_TRUE(ints->setElement(o.get(), int(kMaxArrayElements) - 1, 7));
    EXPECT_EQ(ints->getCount(o.get()), kMaxArrayElements);
    EXPECT_EQ(ints->getElement(o.get(), int(kMaxArrayElements) - 1), 7);
    EXPECT_FALSE(ints->setElement(o.get(), -1, 8)) << "an append past the limit";
}

TEST(SimpleArrayField, StoresAtAnIndexGrowingWithDefaultsAndNotifiesOnce)
{
    Arrays& a = arrays();
    RefPtr<SchemaObject> o = a.make();
    Counter counter;
    o->addObserver(&counter);
    // Index 3 in an empty array adds three zeros before the 5, yet the observer is told once.
    a.i->fromString(o.get(), u"5", 3);
    EXPECT_TRUE(all(a.i, o.get()) == u"0|0|0|5");
    EXPECT_EQ(counter.changes, 1);
    // Appends at index 4; the next call overwrites index 0 without changing the length.
    a.i->fromString(o.get(), u"6", -1);
    a.i->fromString(o.get(), u"1", 0);
    EXPECT_TRUE(all(a.i, o.get()) == u"1|0|0|5|6");
    a.str->fromString(o.get(), u"x", 2);
    EXPECT_TRUE(all(a.str, o.get()) == u"||x");
    a.v3->fromString(o.get(), u"1,2,3", 1);
    EXPECT_EQ(static_cast<Schema::SimpleArrayField<Vec3d>*>(a.v3)->getElement(o.get(), 0), (Vec3d{0, 0, 0}));
    EXPECT_EQ(static_cast<Schema::SimpleArrayField<Vec3d>*>(a.v3)->getElement(o.get(), 1), (Vec3d{1, 2, 3}));
    // Five stores, five notifications: three on the int array, one on the strings and one on the
    // vectors. The elements added as filling are not counted.
    EXPECT_EQ(counter.changes, 5);
    o->removeObserver(&counter);
}

TEST(SimpleArrayField, EightBitStringsKeepLatin1AndMarkWhatLiesBeyond)
{
    Arrays& a = arrays();
    RefPtr<SchemaObject> o = a.make();
    a.str->fromString(o.get(), u"\u00E9t\u00E9", -1);
    // The low bytes of U+0141 and U+0100 are 0x41 and 0x00. Plain truncation would turn the first
    // into the letter A and the second into a terminator, so both must become question marks.
    a.str->fromString(o.get(), u"L\u0141d\u0100z", -1);
    EXPECT_TRUE(a.str->toString(o.get(), 0) == u"\u00E9t\u00E9");
    EXPECT_EQ(a.str->toKmlString(o.get(), 0), "\xC3\xA9t\xC3\xA9");
    // Neither an alias (0x41) nor an end of the text.
    EXPECT_TRUE(a.str->toString(o.get(), 1) == u"L?d?z");
}

TEST(SimpleArrayField, WritesOneLinePerElementKeepingEmptyOnesAndItsDeclaration)
{
    Arrays& a = arrays();
    RefPtr<SchemaObject> o = a.make();
    // An array without elements writes nothing, not even an empty tag.
    EXPECT_EQ(kmlOf(a.d, o.get()), "");
    for (const char16_t* t : {u"1.5", u"2", u"0.25"})
        a.d->fromString(o.get(), t, -1);
    const std::string in1 = gIndent(1);
    // No wrapper element is written: the field's name is repeated for every value, on its own line
    // at the given indentation.
    EXPECT_EQ(kmlOf(a.d, o.get(), 1), in1 + "<d>1.5</d>\n" + in1 + "<d>2</d>\n" + in1 + "<d>0.25</d>\n");
    // Empty text is a value for a string array, unlike for numbers, so the middle element is
    // stored and written as an empty element. Dropping it would shift b to another index on the
    // next read.
    for (const char16_t* t : {u"a", u"", u"b"})
        a.str->fromString(o.get(), t, -1);
    EXPECT_EQ(kmlOf(a.str, o.get()), "<str>a</str>\n<str></str>\n<str>b</str>\n");

    std::ostringstream out;
    WriteState state{out, 0};
    a.d->writeSchema(state);
    EXPECT_EQ(out.str(), std::string(gIndent(0)) + "<SimpleArrayField>\n" + gIndent(1) + "<name>d</name>\n" +
                             gIndent(1) + "<type>double</type>\n" + gIndent(0) + "</SimpleArrayField>\n");
    Schema other{nullptr, 0, nullptr};
    // With a null name the declaration leaves out the name line and keeps the type.
    auto unnamed = gMakeSimpleArrayField(&other, nullptr, u"Vec2f");
    std::ostringstream out2;
    WriteState state2{out2, 0};
    unnamed->writeSchema(state2);
    EXPECT_EQ(out2.str(), "<SimpleArrayField>\n" + in1 + "<type>Vec2f</type>\n</SimpleArrayField>\n");
}

TEST(SimpleArrayField, CopySharesStringsAndCutsTheDestination)
{
    Arrays& a = arrays();
    RefPtr<SchemaObject> src = a.make();
    RefPtr<SchemaObject> dst = a.make();
    a.str->fromString(src.get(), u"p", -1);
    a.str->fromString(src.get(), u"q", -1);
    auto* strings = static_cast<Schema::SimpleArrayField<RefPtr<String>>*>(a.str);
    RefPtr<String> surplus = String::create(std::string_view("s"));
    for (int i = 0; i < 5; ++i)
        strings->setElement(dst.get(), i, surplus);
    // Counts the local reference and the five array elements, so that the copy's effect on them
    // can be measured.
    const int before = surplus->refCount();
    Counter counter;
    dst->addObserver(&counter);
    // The false flag does not stop this copy, whereas object fields do nothing without it.
    a.str->copy(dst.get(), src.get(), false);
    // The two copied elements send one notification each; removing the three surplus ones sends
    // none.
    EXPECT_EQ(counter.changes, 2);
    EXPECT_TRUE(all(a.str, dst.get()) == u"p|q");
    // Two elements were overwritten and three cut off, and all five must give up their reference;
    // otherwise the string would leak.
    EXPECT_EQ(surplus->refCount(), before - 5);
    // Both arrays refer to the same string object; the text was not duplicated.
    EXPECT_EQ(strings->getElement(dst.get(), 1).get(), strings->getElement(src.get(), 1).get());
    EXPECT_TRUE(a.str->equals(dst.get(), src.get()));
    EXPECT_EQ(a.str->compare(dst.get(), src.get()), 0);

    RefPtr<SchemaObject> empty = a.make();
    // Cloning from an empty array cuts the destination to zero elements.
    a.str->clone(dst.get(), empty.get(), true);
    EXPECT_EQ(a.str->getCount(dst.get()), 0u);
    EXPECT_EQ(counter.changes, 2) << "cutting sends no notification";
    // The empty array sorts before the one holding p and q.
    EXPECT_EQ(a.str->compare(dst.get(), src.get()), -1);
    dst->removeObserver(&counter);
}
