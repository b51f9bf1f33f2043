/*
 * Checks how math values are described, parsed, written, byte-swapped and copied through their
 * meta fields. It starts with qxParseNumbers, whose return value is the number of characters
 * consumed, or 0 on failure, and then moves up to the field prototypes that read and write text,
 * to the fields of classes such as qxAABox, and to typed lists. A rule that runs through the tests
 * is that a text which fails to parse leaves the destination as it was. The last test repeats
 * reading and writing under a locale with a decimal comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "kitMathTestSupport.h"
#include "qxMathMetaFields.h"
#include "qxMetaObject.h"
#include "qxVolume.h"

namespace {

// One text with the result expected of it. A consumed value of 0 marks a failure, and then the
// values are not compared; count may be at most 3, the size of the arrays.
struct ParseCase {
    const char* text;
    int count;
    bool floating;
    int consumed;
    double values[3];
};

std::string written(qxMetaField* field, const void* value)
{
    // The field writes into a counted kit string. Its characters are copied to a std::string
    // before release, since the pointer must not be used afterwards, and a null pointer is turned
    // into an empty text.
    qxStringRef out;
    field->writeText(&out, value, nullptr);
    std::string text = out.c_str() ? out.c_str() : "";
    out.release();
    return text;
}

}  // namespace

TEST(qxParseNumbers, CasesOfTheGrammar)
{
    // Numbers are separated either by commas, with optional blanks around them, or by blanks
    // alone; mixing the two, as in "1 2,3", fails. An opening bracket needs its matching partner,
    // but a stray closing one is just left unread, so "1,2,3)" consumes 5. Trailing blanks count
    // when there is no bracket, while after a closing bracket reading stops: "{ 1 , 2 , 3 } tail"
    // gives 13. In integer mode "1.5" stops at the dot after one character, yet "1.5,2" fails
    // because a separator was due there.
    const ParseCase cases[] = {
        {"(1, 2, 3)", 3, true, 9, {1, 2, 3}},
        {"  <1 2 3>", 3, true, 9, {1, 2, 3}},
        {"1,2,3)", 3, true, 5, {1, 2, 3}},
        {"(1,2,3", 3, true, 0, {}},
        {"(1,2,3]", 3, true, 0, {}},
        {"1,2,3  ", 3, true, 7, {1, 2, 3}},
        {"1, 2, 3", 3, true, 7, {1, 2, 3}},
        {"{ 1 , 2 , 3 } tail", 3, true, 13, {1, 2, 3}},
        {".5,-.5", 2, true, 6, {0.5, -0.5}},
        {"1e3,2E-2", 2, true, 8, {1000, 0.02}},
        {"1e,2", 2, true, 0, {}},
        {"1e+,2", 2, true, 0, {}},
        {"+1,2", 2, true, 0, {}},
        {"1 , 2,3", 3, true, 7, {1, 2, 3}},
        {"1 2,3", 3, true, 0, {}},
        {"1,2 3", 3, true, 0, {}},
        {"nan,1", 2, true, 0, {}},
        {"inf,1", 2, true, 0, {}},
        {"-,1", 2, true, 0, {}},
        {"1,2", 3, true, 0, {}},
        {"", 1, true, 0, {}},
        {"0x10", 1, false, 1, {0}},
        {"-7 8", 2, false, 4, {-7, 8}},
        {"1.5", 1, false, 1, {1}},
        {"1.5,2", 2, false, 0, {}},
        {"99999999999", 1, false, 0, {}},
        {"-2147483648", 1, false, 11, {-2147483648.0}},
    };
    for (const ParseCase& c : cases) {
        // Both arrays start at -9, a value no case expects, so an element that was never stored
        // cannot match by chance.
        double d[3] = {-9, -9, -9};
        int32_t i[3] = {-9, -9, -9};
        // Floating cases are read as 8-byte doubles and the others as 4-byte integers, to match
        // the two arrays.
        int n = c.floating ? qxParseNumbers(c.text, d, c.count, 8, true) : qxParseNumbers(c.text, i, c.count, 4, false);
        EXPECT_EQ(n, c.consumed) << "'" << c.text << "'";
        // The loop is skipped when n is 0, because failing rows carry no expected values.
        for (int k = 0; n && k < c.count; ++k)
            EXPECT_EQ(c.floating ? d[k] : double(i[k]), c.values[k]) << "'" << c.text << "' element " << k;
    }
}

TEST(qxParseNumbers, LimitsAndPartialStores)
{
    float f[3] = {7, 7, 7};
    EXPECT_EQ(qxParseNumbers(nullptr, f, 1, 4, true), 0);
    EXPECT_EQ(qxParseNumbers("1", nullptr, 1, 4, true), 0);
    EXPECT_EQ(qxParseNumbers("1", f, 0, 4, true), 0);
    EXPECT_EQ(qxParseNumbers("1", f, -1, 4, true), 0);
    EXPECT_EQ(qxParseNumbers("1", f, 1, 0, true), 0);
    EXPECT_EQ(qxParseNumbers("1", f, 1, 2, true), 0) << "floating elements are 4 or 8 bytes";
    EXPECT_EQ(f[0], 7);
    // Two numbers parse before the x is met. The three 7s must survive, so results have to be held
    // back until the whole text has been accepted.
    EXPECT_EQ(qxParseNumbers("1,2,x", f, 3, 4, true), 0);
    EXPECT_EQ(f[0], 7) << "a failure part-way stores nothing";
    EXPECT_EQ(f[1], 7);
    EXPECT_EQ(f[2], 7);
    std::vector<double> many(100, -1);
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += std::to_string(i) + " ";
    // Each number is followed by a blank, the last one included, and trailing blanks are consumed,
    // so the return value is the full length: 10 * 2 + 90 * 3 = 290 characters.
    EXPECT_EQ(qxParseNumbers(hundred.c_str(), many.data(), 100, 8, true), int(hundred.size()));
    EXPECT_EQ(many[99], 99);
    // A 1 and 510 zeros make 511 characters, the longest token accepted; one more zero is refused.
    // The number is beyond the range of a double, so only the consumed length is checked.
    std::string longToken = "1" + std::string(510, '0');
    double big = 0;
    EXPECT_EQ(qxParseNumbers(longToken.c_str(), &big, 1, 8, true), 511);
    EXPECT_EQ(qxParseNumbers((longToken + "0").c_str(), &big, 1, 8, true), 0) << "a token over 511 characters";
    // A count this large has to be refused from the five-character text alone; the array behind it
    // holds only three elements.
    EXPECT_EQ(qxParseNumbers("1 2 3", f, 0x7FFFFFFF, 4, true), 0) << "more numbers than characters";
    uint8_t bytes[3] = {};
    // Narrow integer elements keep the low bits instead of failing: 300 - 256 = 44 in a byte, and
    // -1 becomes 255.
    EXPECT_EQ(qxParseNumbers("10,20,300", bytes, 3, 1, false), 9);
    EXPECT_EQ(bytes[2], 44);
    EXPECT_EQ(qxParseNumbers("-1,0,0", bytes, 3, 1, false), 6);
    EXPECT_EQ(bytes[0], 255);
    int16_t shorts[1];
    EXPECT_EQ(qxParseNumbers("70000", shorts, 1, 2, false), 5);
    // 70000 - 65536 = 4464 is what remains in 16 bits.
    EXPECT_EQ(shorts[0], int16_t(70000 & 0xFFFF));
    int64_t wide[1];
    EXPECT_EQ(qxParseNumbers("-5", wide, 1, 8, false), 2);
    EXPECT_EQ(wide[0], -5);
    // An integer element of 3 bytes is refused, although 1, 2, 4 and 8 are accepted above.
    EXPECT_EQ(qxParseNumbers("5", wide, 1, 3, false), 0);
}

TEST(qxMathMetaFields, SizesAlignmentsAndTexts)
{
    // Float vectors and matrices ask for 16-byte alignment even when they are smaller, as with the
    // 8-byte qxVec2f. Double types ask for 8 and byte vectors for 1.
    struct Case {
        qxMetaField* field;
        int size, alignment;
    } cases[] = {
        {qxVec2fMetaField::prototype(), 8, 16},     {qxVec3fMetaField::prototype(), 12, 16},
        {qxVec4fMetaField::prototype(), 16, 16},    {qxVec2dMetaField::prototype(), 16, 8},
        {qxVec3dMetaField::prototype(), 24, 8},     {qxVec4dMetaField::prototype(), 32, 8},
        {qxVec3ucMetaField::prototype(), 3, 1},     {qxVec4ucMetaField::prototype(), 4, 1},
        {qxMatrix44fMetaField::prototype(), 64, 16}, {qxMatrix44dMetaField::prototype(), 128, 8},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.field, nullptr);
        EXPECT_EQ(c.field->getSize(), c.size) << c.field->getMeta()->getName();
        EXPECT_EQ(c.field->getAlignment(), c.alignment) << c.field->getMeta()->getName();
        EXPECT_EQ(c.field->getTypePrototype(), c.field);
    }
    qxVec3fArrayMetaField* a3 = qxVec3fArrayMetaField::instantiateFromPool(nullptr);
    // Four vectors of 12 bytes give 48. A count of 6000 would need 72000 bytes, so it is refused
    // and the former count stays in force.
    ASSERT_TRUE(a3->setNum(4));
    EXPECT_EQ(a3->getSize(), 48);
    EXPECT_EQ(a3->getAlignment(), 16);
    EXPECT_FALSE(a3->setNum(6000)) << "past 65535 bytes";
    EXPECT_EQ(a3->getSize(), 48);
    a3->unref();
    qxMatrix44dArrayMetaField* md = qxMatrix44dArrayMetaField::instantiateFromPool(nullptr);
    md->setNum(2);
    EXPECT_EQ(md->getSize(), 256);
    md->unref();

    const qxVec3f v(1.5f, 2, -3);
    // Float components are written with six decimals, while doubles, as in the next case, come out
    // without trailing zeros.
    EXPECT_EQ(written(qxVec3fMetaField::prototype(), &v), "1.500000,2.000000,-3.000000");
    const qxVec2d d(0.1, 100000);
    EXPECT_EQ(written(qxVec2dMetaField::prototype(), &d), "0.1,100000");
    const qxVec4uc b(1, 2, 3, 4);
    EXPECT_EQ(written(qxVec4ucMetaField::prototype(), &b), "1,2,3,4");
    qxVec4uc back(0, 0, 0, 0);
    EXPECT_EQ(qxVec4ucMetaField::prototype()->readText(&back, "1,2,3,4", nullptr), 7);
    EXPECT_EQ(back, b);
    qxVec3uc bad(5, 5, 5);
    // Byte vectors are read in integer mode, where 1.5 stops at the dot and the expected comma is
    // missing, so the read fails and keeps the old bytes.
    EXPECT_EQ(qxVec3ucMetaField::prototype()->readText(&bad, "1.5,2,3", nullptr), 0);
    EXPECT_EQ(bad, qxVec3uc(5, 5, 5));
    // A matrix is written after a leading newline, one row to a line, with a comma after each
    // element but the last. The reader must take this form back, newlines included, as the next
    // checks show.
    EXPECT_EQ(written(qxMatrix44fMetaField::prototype(), &qxMatrix44f::identityMatrix),
              "\n1.000000,0.000000,0.000000,0.000000,\n0.000000,1.000000,0.000000,0.000000,\n"
              "0.000000,0.000000,1.000000,0.000000,\n0.000000,0.000000,0.000000,1.000000\n");
    qxMatrix44f m, read;
    for (int k = 0; k < 16; ++k)
        m.m[k] = float(k) * 1.2345678f - 7;
    EXPECT_GT(qxMatrix44fMetaField::prototype()->readText(&read, written(qxMatrix44fMetaField::prototype(), &m).c_str(),
                                                          nullptr),
              0);
    // Six decimals can be off by 5e-7 for each element; the wider bound also leaves room for float
    // rounding.
    EXPECT_TRUE(matricesNear(read, m, 5e-6)) << "six decimals";
    qxMatrix44d md2, readD;
    for (int k = 0; k < 16; ++k)
        md2.m[k] = k - 3.5;
    EXPECT_GT(qxMatrix44dMetaField::prototype()->readText(&readD, written(qxMatrix44dMetaField::prototype(), &md2).c_str(),
                                                          nullptr),
              0);
    // Values such as -3.5 and 11.5 have short exact decimal forms, so the double matrix must
    // return without any difference.
    EXPECT_TRUE(matricesNear(readD, md2, 0));
}

TEST(qxMathMetaFields, ByteSwaps)
{
    qxVec4uc b(1, 2, 3, 4);
    // The four bytes are swapped as a single word, which reverses their order, whereas the float
    // vector below is swapped component by component and keeps the order of its components.
    qxVec4ucMetaField::prototype()->swapEndian(&b, 1);
    EXPECT_EQ(b, qxVec4uc(4, 3, 2, 1)) << "one 32-bit word";
    qxVec3uc c(1, 2, 3);
    qxVec3ucMetaField::prototype()->swapEndian(&c, 1);
    EXPECT_EQ(c, qxVec3uc(3, 2, 1));
    qxVec3f f(1, 2, 3), expected = f;
    qxVec3fMetaField::prototype()->swapEndian(&f, 1);
    for (int i = 0; i < 3; ++i) {
        uint32_t word;
        // Bits are copied into integers and compared there, because a swapped pattern need not be
        // a meaningful float and a NaN would not even equal itself.
        std::memcpy(&word, &(&expected.x)[i], 4);
        word = __builtin_bswap32(word);
        uint32_t got;
        std::memcpy(&got, &(&f.x)[i], 4);
        EXPECT_EQ(got, word) << "component " << i << " on its own";
    }
    qxVec3d ds[2] = {qxVec3d(1, 2, 3), qxVec3d(4, 5, 6)};
    qxVec3dArrayMetaField* arr = qxVec3dArrayMetaField::instantiateFromPool(nullptr);
    arr->setNum(2);
    // The count of 1 means one field value, that is the whole array of two vectors, so six doubles
    // are swapped. A second swap below restores them.
    arr->swapEndian(ds, 1);
    for (int i = 0; i < 6; ++i) {
        double v = i + 1.0;
        uint64_t w;
        std::memcpy(&w, &v, 8);
        w = __builtin_bswap64(w);
        uint64_t got;
        std::memcpy(&got, &(&ds[0].x)[i], 8);
        EXPECT_EQ(got, w) << "double " << i;
    }
    arr->swapEndian(ds, 1);
    EXPECT_EQ(ds[1], qxVec3d(4, 5, 6));
    arr->unref();
}

TEST(qxMathMetaFields, FieldsOfAClass)
{
    qxAABox* box = qxAABox::instantiateFromPool(nullptr);
    ASSERT_NE(box, nullptr);
    // The default minimum is the largest float, so the first point that extends a new box replaces
    // it on each axis.
    EXPECT_EQ(box->_min, qxVec3f(3.4028235e38f, 3.4028235e38f, 3.4028235e38f)) << "the field default";
    qxMetaField* minField = qxAABox::getMetaObject()->getMetaFieldByName("_min");
    ASSERT_NE(minField, nullptr);
    // The recorded offset is compared with the real distance between the object and its member, as
    // readTextField is given only the object and has to find the member itself.
    EXPECT_EQ(minField->_offset, int(reinterpret_cast<char*>(&box->_min) - reinterpret_cast<char*>(box)));
    EXPECT_EQ(minField->_size, 12);
    EXPECT_GT(minField->readTextField(box, "(1, 2, 3)", nullptr), 0);
    EXPECT_EQ(box->_min, qxVec3f(1, 2, 3));
    // Unclosed brackets, words, semicolons, an empty text and decimal commas must each return 0.
    // The last one, "1,5 2,5 3,5", mixes comma and blank separators.
    const char* broken[] = {"(4, 5", "(4, 5, 6", "4, five, 6", "4;5;6", "", "1,5 2,5 3,5"};
    for (const char* text : broken) {
        EXPECT_EQ(minField->readTextField(box, text, nullptr), 0) << text;
        EXPECT_EQ(box->_min, qxVec3f(1, 2, 3)) << "an unparsable text keeps the value: " << text;
    }
    qxAABox* copy = static_cast<qxAABox*>(box->createCopy(qxObject::kDeepCopy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->_min, box->_min);
    EXPECT_TRUE(copy->isAlikeExactly(box));
    // One changed component must be enough to make the exact comparison fail; without this step a
    // comparison that accepts everything would pass.
    copy->_max.x = 9;
    EXPECT_FALSE(copy->isAlikeExactly(box));
    copy->unref();
    box->unref();
    qxRay* ray = qxRay::instantiateFromPool(nullptr);
    EXPECT_EQ(ray->_dir, qxVec3f(0, 1, 0));
    EXPECT_EQ(ray->_len, 0);
    ray->unref();
    qxSphere* s = qxSphere::instantiateFromPool(nullptr);
    EXPECT_EQ(s->_radius, -1);
    s->unref();
    qxMetaField* octant = qxPlane::getMetaObject()->getMetaFieldByName("_octant");
    ASSERT_NE(octant, nullptr);
    // An enumeration field needs this function to reach the names of its values; the cast assumes
    // _octant was declared as such a field.
    EXPECT_NE(static_cast<qxEnumMetaField*>(octant)->_getMetaEnumFunction, nullptr);
}

TEST(qxMathMetaFields, DeclaredFieldsMatchTheirMembers)
{
    // Guards the declarations against drifting from the C++ members: each field's type must have
    // the size of the member declared for it, and its offset must be the declared one.
    qxMetaObject* classes[] = {qxAABox::getMetaObject(), qxSphere::getMetaObject(), qxPlane::getMetaObject(),
                               qxRay::getMetaObject()};
    for (qxMetaObject* meta : classes) {
        int count = 0;
        const qxFieldDecl* decls = meta->getDeclaredFields(&count);
        ASSERT_GT(count, 0) << meta->getName();
        for (int i = 0; i < count; ++i) {
            qxMetaField* field = meta->getMetaFieldByName(decls[i].name);
            ASSERT_NE(field, nullptr) << decls[i].name;
            EXPECT_EQ(field->_offset, decls[i].offset) << meta->getName() << "::" << decls[i].name;
            EXPECT_EQ(int(field->getSize()), decls[i].memberSize) << meta->getName() << "::" << decls[i].name;
        }
        EXPECT_EQ(meta->_requiredAlignment, 16) << "float vector fields ask for 16";
    }
}

TEST(qxMathMetaFields, TypedLists)
{
    qxVec3fList* list = qxVec3fList::instantiateFromPool(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getElementSize(), 12);
    // Ten elements with distinct x values make a wrong position visible in get, indexOf and the
    // copy.
    for (int i = 0; i < 10; ++i)
        list->append(qxVec3f(float(i), 0, 1));
    EXPECT_EQ(list->getCount(), 10);
    EXPECT_EQ(list->get(7), qxVec3f(7, 0, 1));
    EXPECT_EQ(list->indexOf(qxVec3f(3, 0, 1)), 3);
    qxVec3fList* copy = static_cast<qxVec3fList*>(list->createCopy(qxObject::kDeepCopy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getCount(), 10);
    EXPECT_EQ(copy->get(9), qxVec3f(9, 0, 1));
    // A deep copy must own separate storage, otherwise a change to one list would show in the
    // other.
    EXPECT_NE(copy->getData(), list->getData());
    copy->unref();
    list->unref();
    // Each list's _data field names its element type by pointing at the shared prototype.
    // Quaternion lists use the prototype of qxVec4f, which has the same 16 bytes.
    struct Case {
        qxMetaObject* meta;
        qxMetaField* element;
        int size;
    } cases[] = {
        {qxVec2fList::getMetaObject(), qxVec2fMetaField::prototype(), 8},
        {qxVec3ucList::getMetaObject(), qxVec3ucMetaField::prototype(), 3},
        {qxVec4fList::getMetaObject(), qxVec4fMetaField::prototype(), 16},
        {qxVec4ucList::getMetaObject(), qxVec4ucMetaField::prototype(), 4},
        {qxQuaternionfList::getMetaObject(), qxVec4fMetaField::prototype(), 16},
        {qxMatrix44fList::getMetaObject(), qxMatrix44fMetaField::prototype(), 64},
    };
    for (const Case& c : cases) {
        qxMemoryRefMetaField* data = static_cast<qxMemoryRefMetaField*>(c.meta->getMetaFieldByName("_data"));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->_memType, c.element) << c.meta->getName();
        qxDataList* l = static_cast<qxDataList*>(c.meta->createInstance(nullptr));
        EXPECT_EQ(l->getElementSize(), c.size);
        l->unref();
    }
    EXPECT_EQ(qxVec3fListList::getMetaObject()->getName(), std::string("qxVec3fListList"));
    qxVec3fListList* ll = qxVec3fListList::instantiateFromPool(nullptr);
    // A list of lists must know the class of the lists it holds, here qxVec3fList.
    EXPECT_EQ(ll->getElementMetaObject(), qxVec3fList::getMetaObject());
    ll->unref();
}

TEST(qxMathMetaFields, TextIgnoresTheProcessLocale)
{
    // A comma-decimal locale made for the tests (see CMakeLists.txt).
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale on this machine";
    // If parsing or writing followed the process locale, "1.5" would stop at the dot and the
    // output would use commas as decimal marks.
    float f[2] = {0, 0};
    int n = qxParseNumbers("1.5,2.25", f, 2, 4, true);
    const qxVec3f v(1.5f, 2, -3);
    std::string text = written(qxVec3fMetaField::prototype(), &v);
    qxVec3f keep(7, 7, 7);
    int bad = qxVec3fMetaField::prototype()->readText(&keep, "1,5 2", nullptr);
    // The C locale is put back before the checks, so neither they nor the tests after this one run
    // under the comma locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(n, 8);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], 2.25f);
    EXPECT_EQ(text, "1.500000,2.000000,-3.000000");
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(keep, qxVec3f(7, 7, 7));
}
