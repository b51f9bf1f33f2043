/*
 * Checks how single-value schema fields store, compare and write their values, and how coordinate
 * text is read and written back. The field tests share one schema, built on first use, and make
 * fresh objects from it, so a value set in one test cannot reach another. Text enters through
 * fromString and leaves as UTF-16 through toString or as escaped UTF-8 through toKmlString, while
 * writeKml adds the surrounding element or attribute. The coordinate tests need no schema and call
 * the read and write functions directly.
 */
#include "landbook/Features.h"
#include "landbook/Fields.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ku::landbook;

namespace {

// A schema with one field of every single-value type.
struct Thing {
    // Must stay the first member: members are initialised in declaration order, and the pointers
    // below are filled by calling add on this schema.
    Schema schema{u"FieldTestThing", 0, nullptr};
    Schema::SimpleField<bool>* b = schema.add<Schema::SimpleField<bool>>(u"b");
    Schema::SimpleField<int32_t>* i = schema.add<Schema::SimpleField<int32_t>>(u"i");
    Schema::SimpleField<uint32_t>* u = schema.add<Schema::SimpleField<uint32_t>>(u"u");
    Schema::SimpleField<int16_t>* s = schema.add<Schema::SimpleField<int16_t>>(u"s");
    Schema::SimpleField<uint16_t>* us = schema.add<Schema::SimpleField<uint16_t>>(u"us");
    Schema::SimpleField<float>* f = schema.add<Schema::SimpleField<float>>(u"f");
    // The Attribute flag makes writeKml give d="..." for the parent's start tag instead of an
    // element of its own.
    Schema::SimpleField<double>* d = schema.add<Schema::SimpleField<double>>(u"d", Schema::Field::Attribute);
    Schema::SimpleField<RefPtr<String>>* str = schema.add<Schema::SimpleField<RefPtr<String>>>(u"str");
    Schema::SimpleField<RefPtr<WString>>* wstr = schema.add<Schema::SimpleField<RefPtr<WString>>>(u"wstr");
    Schema::SimpleField<RefPtr<SharedWString>>* swstr =
        schema.add<Schema::SimpleField<RefPtr<SharedWString>>>(u"swstr");
    Schema::SimpleField<Vec2f>* v2 = schema.add<Schema::SimpleField<Vec2f>>(u"v2");
    Schema::SimpleField<Vec3d>* v3 = schema.add<Schema::SimpleField<Vec3d>>(u"v3");
    Schema::SimpleField<RefPtr<Icon>>* icon = schema.add<Schema::SimpleField<RefPtr<Icon>>>(u"Icon");

    RefPtr<SchemaObject> make() { return schema.createInstance(nullptr, KmlId()); }
};

// Built on first call and not deleted, so the schema and its field pointers stay valid until the
// process ends. Since the tests share it, its set of fields is fixed as soon as one of them makes
// an object.
Thing& thing()
{
    static Thing* t = new Thing;
    return *t;
}

// Captures what writeKml sends to the stream; level is the nesting depth that sets the
// indentation, two spaces a step.
std::string kmlOf(const Schema::Field* f, const SchemaObject* o, int level = 0)
{
    std::ostringstream out;
    WriteState state{out, level};
    f->writeKml(o, state);
    return out.str();
}

} // namespace

TEST(SchemaFields, ArePlacedInAnAlignedBlockAndStartZeroed)
{
    Thing& t = thing();
    EXPECT_EQ(t.v3->getOffset() % alignof(Vec3d), 0u);
    EXPECT_EQ(t.str->getValueSize(), sizeof(void*));
    EXPECT_EQ(t.icon->getValueAlignment(), alignof(void*));
    // Two floats of 4 bytes make 8, three doubles of 8 bytes make 24, with no padding between
    // components.
    EXPECT_EQ(t.v2->getValueSize(), 8u);
    EXPECT_EQ(t.v3->getValueSize(), 24u);
    // The icon was added last, so the block must reach at least past its pointer. The check is not
    // for equality because the size may include padding at the end.
    EXPECT_GE(t.schema.getInstanceSize(), t.icon->getOffset() + sizeof(void*));
    RefPtr<SchemaObject> o = t.make();
    EXPECT_EQ(t.i->getValue(o.get()), 0);
    EXPECT_EQ(t.v3->getValue(o.get()), (Vec3d{0, 0, 0}));
    EXPECT_FALSE(t.str->getValue(o.get()));
    EXPECT_EQ(t.schema.getField(u"us"), t.us);
    EXPECT_EQ(t.schema.getField(u"nope"), nullptr);
    // Fields cannot be added once objects of the schema exist.
    EXPECT_EQ(t.schema.add<Schema::SimpleField<int32_t>>(u"late"), nullptr);
}

TEST(ScalarFields, TextFormsTable)
{
    Thing& t = thing();
    RefPtr<SchemaObject> o = t.make();
    // The two expected texts differ where precision matters: toString shortens 0.30000000000000004
    // to 0.3, while the KML text keeps the digits needed to read the same double back.
    struct Case {
        const Schema::Field* field;
        std::u16string in;
        std::u16string text;
        std::string kml;
    } cases[] = {
        {t.i, u"2147483647", u"2147483647", "2147483647"},
        {t.i, u" 12abc", u"12", "12"},
        {t.i, u"-5", u"-5", "-5"},
        {t.u, u"4294967295", u"4294967295", "4294967295"},
        {t.s, u"-32768", u"-32768", "-32768"},
        {t.us, u"65", u"65", "65"},
        {t.f, u"0.1", u"0.1", "0.1"},
        {t.d, u"0.30000000000000004", u"0.3", "0.30000000000000004"},
        {t.d, u"1e21", u"1e+21", "1e+21"},
        {t.d, u"0.5", u"0.5", "0.5"},
        {t.b, u"1", u"1", "1"},
        {t.b, u"0", u"0", "0"},
    };
    // One object serves the whole table, so a row overwrites what an earlier row left in the same
    // field. That is why the row storing 0 in b follows the one storing 1: a new object already
    // holds false, and a store that did nothing would pass.
    for (const auto& c : cases) {
        c.field->fromString(o.get(), c.in, -1);
        EXPECT_EQ(c.field->toString(o.get(), -1), c.text) << c.field->name().size();
        EXPECT_EQ(c.field->toKmlString(o.get(), -1), c.kml);
    }
    // A text without a value of the type keeps the value; the words of
    // xsd:boolean are values.
    t.b->fromString(o.get(), u"1", -1);
    // The 1 stored just before matters: had the field held false, ignoring this word and reading
    // it as false would look the same.
    t.b->fromString(o.get(), u"yes", -1);
    EXPECT_TRUE(t.b->getValue(o.get()));
    t.b->fromString(o.get(), u"false", -1);
    EXPECT_FALSE(t.b->getValue(o.get()));
    t.b->fromString(o.get(), u"true", -1);
    EXPECT_TRUE(t.b->getValue(o.get()));
    // The single-value unsigned field wraps a negative text around: -1 becomes 2^32 - 1 =
    // 4294967295.
    t.u->fromString(o.get(), u"-1", -1);
    EXPECT_EQ(t.u->getValue(o.get()), 4294967295u);
}

TEST(ScalarFields, CompareAndEqualsSigns)
{
    Thing& t = thing();
    RefPtr<SchemaObject> a = t.make(), b = t.make();
    t.i->setValue(a.get(), -1);
    t.i->setValue(b.get(), 1);
    EXPECT_EQ(t.i->compare(a.get(), b.get()), -1);
    EXPECT_EQ(t.i->compare(b.get(), a.get()), 1);
    // The same bits read as a signed number would be -1 and sort below 1, so a result of 1 shows
    // that the comparison is unsigned.
    t.u->setValue(a.get(), 4294967295u);
    t.u->setValue(b.get(), 1);
    EXPECT_EQ(t.u->compare(a.get(), b.get()), 1);
    t.d->setValue(a.get(), 2.0);
    t.d->setValue(b.get(), 2.0);
    EXPECT_TRUE(t.d->equals(a.get(), b.get()));
    EXPECT_EQ(t.d->compare(a.get(), b.get()), 0);
}

TEST(ScalarFields, WriteKmlAsElementOrAttributeAndNotifyEveryStore)
{
    Thing& t = thing();
    RefPtr<SchemaObject> o = t.make();
    // Only the difference from this starting count is checked, so the test does not depend on how
    // many changes creation itself may have counted.
    const uint64_t before = o->getChangeCount();
    t.i->setValue(o.get(), 42);
    t.i->setValue(o.get(), 42); // unchanged, still told
    EXPECT_EQ(o->getChangeCount(), before + 2);
    // Level 2 gives four spaces, and the element ends its own line.
    EXPECT_EQ(kmlOf(t.i, o.get(), 2), "    <i>42</i>\n");
    t.d->setValue(o.get(), 1.25);
    // An attribute brings its own leading space and no line break, so it can be appended directly
    // after a tag name.
    EXPECT_EQ(kmlOf(t.d, o.get()), " d=\"1.25\"");

    std::ostringstream decl;
    // At level 1 the declaration is indented by two spaces and its children by four. The type is
    // written as the schema's word, ushort for uint16_t.
    WriteState state{decl, 1};
    t.us->writeSchema(state);
    EXPECT_EQ(decl.str(), "  <SimpleField>\n    <name>us</name>\n    <type>ushort</type>\n  </SimpleField>\n");
}

TEST(StringFields, TextFormsTable)
{
    Thing& t = thing();
    RefPtr<SchemaObject> o = t.make();
    // Never set: nothing in KML, empty text.
    EXPECT_EQ(t.wstr->toString(o.get(), -1), u"");
    EXPECT_EQ(kmlOf(t.wstr, o.get()), "");

    // Strings keep their outer spaces, unlike numbers, where leading space is skipped. Only the
    // KML form escapes the angle bracket.
    t.wstr->fromString(o.get(), u"  a<b  ", -1);
    EXPECT_EQ(t.wstr->toString(o.get(), -1), u"  a<b  ");
    EXPECT_EQ(t.wstr->toKmlString(o.get(), -1), "  a&lt;b  ");

    // U+00E9 fits in the one-byte characters of this string type, yet KML output is UTF-8, so it
    // leaves as the two bytes C3 A9.
    t.str->fromString(o.get(), u"caf\u00e9", -1);
    EXPECT_EQ(t.str->toKmlString(o.get(), -1), "caf\xC3\xA9");
    EXPECT_EQ(t.str->toString(o.get(), -1), u"caf\u00e9");
    // Beyond Latin-1 a character becomes '?', and the rest of the text stays.
    t.str->fromString(o.get(), u"a\u0100b", -1);
    EXPECT_EQ(t.str->toString(o.get(), -1), u"a?b");

    // The last two units are a surrogate pair for U+1F600. It must come out as one four-byte UTF-8
    // sequence, F0 9F 98 80, not as two three-byte ones.
    t.swstr->fromString(o.get(), u"\u5317\xD83D\xDE00", -1);
    EXPECT_EQ(t.swstr->toKmlString(o.get(), -1), "\xE5\x8C\x97\xF0\x9F\x98\x80");
}

TEST(StringFields, EqualityIsTheStringObjectAndSettingTheHeldOneNotifiesOnce)
{
    Thing& t = thing();
    RefPtr<SchemaObject> a = t.make(), b = t.make();
    // Two separate string objects with the same text: equals compares the objects and says no,
    // while compare looks at the text and returns 0.
    t.wstr->fromString(a.get(), u"same", -1);
    t.wstr->fromString(b.get(), u"same", -1);
    EXPECT_FALSE(t.wstr->equals(a.get(), b.get()));
    EXPECT_EQ(t.wstr->compare(a.get(), b.get()), 0);
    // The copy makes b refer to a's string object, which is what turns equals true.
    t.wstr->copy(b.get(), a.get(), false);
    EXPECT_TRUE(t.wstr->equals(a.get(), b.get()));

    RefPtr<WString> held = t.wstr->getValue(a.get());
    ASSERT_TRUE(held);
    // Taken while held already owns its reference, so storing the same string again must leave the
    // count as it is. A higher count afterwards would mean a leaked reference, a lower one a
    // reference released too often.
    const int refs = held->refCount();
    const uint64_t before = a->getChangeCount();
    t.wstr->setValue(a.get(), held);
    EXPECT_EQ(a->getChangeCount(), before + 1);
    EXPECT_EQ(held->refCount(), refs);
}

TEST(VectorFields, TextFormsAndFirstComponentOrder)
{
    Thing& t = thing();
    RefPtr<SchemaObject> a = t.make(), b = t.make();
    t.v2->fromString(a.get(), u"1, 2", -1);
    EXPECT_EQ(t.v2->getValue(a.get()), (Vec2f{1, 2}));
    EXPECT_EQ(t.v2->toString(a.get(), -1), u"1,2");
    // A space separates components as well as a comma does.
    t.v2->fromString(b.get(), u"1 3", -1);
    // Only the first component is compared. Both are 1 here, and the result is -1 in either
    // direction, so callers cannot take -1 as proof of a smaller vector, nor expect 0 for a tie.
    EXPECT_EQ(t.v2->compare(a.get(), b.get()), -1);
    EXPECT_EQ(t.v2->compare(b.get(), a.get()), -1);
    // 2 against 1 decides the order; the second components, 0 and 9, would say the opposite.
    t.v2->fromString(a.get(), u"2,0", -1);
    t.v2->fromString(b.get(), u"1,9", -1);
    EXPECT_EQ(t.v2->compare(a.get(), b.get()), 1);
    // Unreadable text still stores a vector: zero.
    t.v3->fromString(a.get(), u"x", -1);
    EXPECT_EQ(t.v3->getValue(a.get()), (Vec3d{0, 0, 0}));
    t.v3->fromString(a.get(), u"0.1,2,3", -1);
    EXPECT_EQ(t.v3->toKmlString(a.get(), -1), "0.1,2,3");
}

TEST(IconFields, ReadTheAddressAndWriteItEscaped)
{
    Thing& t = thing();
    RefPtr<SchemaObject> o = t.make();
    // Reading undoes the markup escape, so the stored address has a bare ampersand; writing puts
    // the escape back. Without both halves, a read and write cycle would change the address.
    t.icon->fromString(o.get(), u"<href>http://x/a.png?b=1&amp;c=2</href>", -1);
    ASSERT_TRUE(t.icon->getValue(o.get()));
    EXPECT_EQ(t.icon->getValue(o.get())->getHref(), u"http://x/a.png?b=1&c=2");
    EXPECT_EQ(kmlOf(t.icon, o.get()), "<Icon><href>http://x/a.png?b=1&amp;c=2</href></Icon>\n");
    // Text without an href element is itself taken as the address, with the spaces around it
    // removed.
    t.icon->fromString(o.get(), u"  plain.png ", -1);
    EXPECT_EQ(t.icon->getValue(o.get())->getHref(), u"plain.png");
    RefPtr<SchemaObject> other = t.make();
    t.icon->copy(other.get(), o.get(), false);
    EXPECT_TRUE(t.icon->equals(other.get(), o.get())); // shared, not cloned
}

TEST(CoordinateLists, ReadOddWhitespaceAndWriteSixteenDigits)
{
    Coordinates c;
    // Whitespace ends a tuple unless a comma stands next to it, so "6 , 7 , 8" is one point. The
    // missing third component of "4,5" reads as 0.
    EXPECT_TRUE(gReadCoordinates(u"\n  1,2,3\t4,5\n\n 6 , 7 , 8  ", c));
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1], (Vec3d{4, 5, 0}));
    EXPECT_EQ(c[2], (Vec3d{6, 7, 8}));
    EXPECT_EQ(gCoordinatesToKml(c), "1,2,3 4,5 6,7,8"); // as many components as were read
    // A read replaces the list's former content: three points before, two after.
    EXPECT_TRUE(gReadCoordinates(u"1,2,3,4 5,6", c)); // a fourth component is ignored
    ASSERT_EQ(c.size(), 2u);
    EXPECT_FALSE(gReadCoordinates(u"1,2 junk", c));
    EXPECT_EQ(c.size(), 1u); // what could be read stays
    // Empty text is a valid, empty list, so it returns true and still clears the point left by the
    // failed read.
    EXPECT_TRUE(gReadCoordinates(u"", c));
    EXPECT_TRUE(c.empty());
    // Both angles have 16 significant digits, which must survive reading and writing unchanged.
    EXPECT_TRUE(gReadCoordinates(u"-122.0822035425683,37.42228990140251,0", c));
    EXPECT_EQ(gCoordinatesToKml(c), "-122.0822035425683,37.42228990140251,0");
}

TEST(CoordinateLists, TuplesAreWrittenWithTheComponentsTheyWereReadWith)
{
    // "7,46" and "7,46,0" give the same numbers, so their different output depends on the list
    // remembering how many components a tuple was read with.
    const struct {
        const char16_t* read;
        const char* written;
    } cases[] = {
        {u"7,46", "7,46"},
        {u"7,46,0", "7,46,0"},
        {u"0,0 1,0 1,1 0,0", "0,0 1,0 1,1 0,0"},
        {u"1,2,0 3,4 5,6,7", "1,2,0 3,4 5,6,7"},
        {u"1,2,3,4 5,6", "1,2,3 5,6"},
    };
    for (const auto& c : cases) {
        Coordinates read;
        ASSERT_TRUE(gReadCoordinates(c.read, read));
        EXPECT_EQ(gCoordinatesToKml(read), c.written);
    }
    // A two-component tuple given an altitude, and points made by the
    // program, have three.
    Coordinates lifted;
    ASSERT_TRUE(gReadCoordinates(u"7,46 8,47", lifted));
    // A non-zero altitude is written even though this tuple was read with two components; its
    // neighbour, still at 0, stays at two.
    lifted[1].z = 400;
    EXPECT_EQ(gCoordinatesToKml(lifted), "7,46 8,47,400");
    // A point added by code was not read as a pair, so its zero altitude is written out.
    lifted.push_back(Vec3d{9, 48, 0});
    EXPECT_EQ(gCoordinatesToKml(lifted), "7,46 8,47,400 9,48,0");
    EXPECT_EQ(gCoordinatesToKml(Coordinates{Vec3d{1, 2, 0}}), "1,2,0");
}
