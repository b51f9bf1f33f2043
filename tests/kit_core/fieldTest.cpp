/*
 * Exercises the typed meta fields on raw memory: text reading and writing, sizes, array defaults,
 * byte swaps, binary records, and the copying and releasing of blocks and references. Table-driven
 * tests look a field class up by name, fetch its shared prototype and run it over a local value
 * whose spare bytes hold a known pattern, so that stray writes show. Prototypes are borrowed and
 * not unreferenced here, whereas fields made with instantiateFromPool or createInstance belong to
 * the test and are unreferenced at its end. The integer tables read values through a uint64_t and
 * therefore assume a little-endian host.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kitCoreTestSupport.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxNumberText.h"
#include "qxTypedMetaFields.h"

namespace {

class TypedFields : public KitTest {};

// Starts from a null reference, lets the field store its text there, and copies the text out
// before giving up the count. A field that writes nothing yields "(null)". The memory must be at
// least as wide as the field, since only the field knows the type behind the pointer.
std::string textOf(qxMetaField* field, const void* memory)
{
    qxStringRef out = qxStringRef::null();
    field->writeText(&out, memory, nullptr);
    std::string text = out.get() ? out.get() : "(null)";
    out.release();
    return text;
}

// One text read into a value: what was consumed and the bytes stored.
struct ReadCase {
    const char* fieldClass;
    const char* text;
    // Leading blanks count as consumed, and 0 means that no value was read.
    int consumed;
    uint64_t stored;  // the value's bytes (little end first), meaningful as wide as the field
};

// Eight aligned bytes are enough for the scalar fields in the table. The caller picks the initial
// pattern so that it can tell bytes that were written from bytes that were left alone.
uint64_t readInto(qxMetaField* field, const char* text, int* consumed, uint64_t initial)
{
    uint64_t memory = initial;
    *consumed = field->readText(&memory, text, nullptr);
    return memory;
}

// Size 8 is handled apart because shifting a 64-bit value by 64 is undefined. A size of 2 gives (1
// << 16) - 1 = 0xFFFF.
uint64_t mask(int size) { return size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (size * 8)) - 1; }

// Makes a throwaway instance just to ask it for the prototype, then drops it; the returned
// prototype is borrowed. The cast is unchecked, so the name must belong to a qxMetaField class.
// Unknown classes and classes that cannot be instantiated give null.
qxMetaField* prototypeByName(const char* name)
{
    qxMetaObject* meta = qxFindMetaObject(name);
    if (!meta)
        return nullptr;
    qxObject* any = meta->createInstance(nullptr);
    if (!any)
        return nullptr;
    qxMetaField* prototype = static_cast<qxMetaField*>(any)->getTypePrototype();
    any->unref();
    return prototype;
}

// No byte here is 0 or 1, so even a stored false, true or zero differs from memory that was left
// alone.
const uint64_t kUntouched = 0xA5A5A5A5A5A5A5A5ull;

}  // namespace

TEST_F(TypedFields, TextReadingTable)
{
    // Char fields wrap where wider ones refuse. "256" into an unsigned char consumes 3 characters
    // and stores the low byte, 0, while "65536" into an unsigned short consumes nothing and leaves
    // the memory as it was. Rows that expect kUntouched check the second behaviour.
    const ReadCase cases[] = {
        // bool: a number, else the words (any case, prefix match)
        {"qxBoolMetaField", "1", 1, 1},
        {"qxBoolMetaField", "0", 1, 0},
        {"qxBoolMetaField", "-7", 2, 1},
        {"qxBoolMetaField", "True", 4, 1},
        {"qxBoolMetaField", "TRUE", 4, 1},
        {"qxBoolMetaField", "TRUEST", 4, 1},
        {"qxBoolMetaField", "FALSE", 5, 0},
        {"qxBoolMetaField", "yes", 0, kUntouched},
        // char: int range, low byte kept; nothing read stores 0
        {"qxCharMetaField", "127", 3, 127},
        {"qxCharMetaField", "-128", 4, 0x80},
        {"qxCharMetaField", "200", 3, 200},
        {"qxCharMetaField", "x", 0, 0},
        {"qxUnsignedCharMetaField", "255", 3, 255},
        {"qxUnsignedCharMetaField", "256", 3, 0},
        {"qxUnsignedCharMetaField", "-1", 2, 255},
        {"qxUnsignedCharMetaField", "", 0, 0},
        // short and its unsigned signed form
        {"qxShortMetaField", "32767", 5, 32767},
        {"qxShortMetaField", "-32768", 6, 0x8000},
        {"qxShortMetaField", "32768", 0, kUntouched},
        {"qxUnsignedShortMetaField", "65535", 5, 65535},
        {"qxUnsignedShortMetaField", "-1", 2, 65535},
        {"qxUnsignedShortMetaField", "65536", 0, kUntouched},
        // int, with leading blanks counted as scanf counts them
        {"qxIntMetaField", "2147483647", 10, 0x7FFFFFFF},
        {"qxIntMetaField", "-2147483648", 11, 0x80000000},
        {"qxIntMetaField", "2147483648", 0, kUntouched},
        {"qxIntMetaField", "  42 rest", 4, 42},
        {"qxIntMetaField", "+7", 2, 7},
        {"qxIntMetaField", "- 7", 0, kUntouched},
        {"qxIntMetaField", "abc", 0, kUntouched},
        {"qxUnsignedIntMetaField", "4000000000", 10, 4000000000u},
        {"qxUnsignedIntMetaField", "4294967295", 10, 0xFFFFFFFFu},
        {"qxUnsignedIntMetaField", "4294967296", 0, kUntouched},
        {"qxUnsignedIntMetaField", "-1", 2, 0xFFFFFFFFu},
        {"qxEnumMetaField", "-3", 2, uint32_t(-3)},
        // 64-bit: the unsigned field reads the signed form and its own range
        {"qxLongMetaField", "9223372036854775807", 19, 0x7FFFFFFFFFFFFFFFull},
        {"qxLongMetaField", "-9223372036854775808", 20, 0x8000000000000000ull},
        {"qxLongMetaField", "9223372036854775808", 0, kUntouched},
        {"qxLongMetaField", "99999999999999999999999", 0, kUntouched},
        {"qxUnsignedLongMetaField", "18446744073709551615", 20, ~uint64_t(0)},
        {"qxUnsignedLongMetaField", "-1", 2, ~uint64_t(0)},
        {"qxUnsignedLongMetaField", "18446744073709551616", 0, kUntouched},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.fieldClass) + " \"" + c.text + "\"");
        qxMetaField* field = prototypeByName(c.fieldClass);
        ASSERT_NE(field, nullptr);
        int size = field->getSize();
        int consumed = -1;
        uint64_t memory = readInto(field, c.text, &consumed, kUntouched);
        EXPECT_EQ(consumed, c.consumed);
        // On a little-endian host the field's bytes are the low bytes of the integer. For a 2-byte
        // field the mask is 0xFFFF, so an untouched value compares as 0xA5A5 and the six bytes
        // above it must keep their pattern.
        EXPECT_EQ(memory & mask(size), c.stored & mask(size));
        EXPECT_EQ(memory & ~mask(size), kUntouched & ~mask(size)) << "no byte beyond the field is written";
    }
}

TEST_F(TypedFields, TextWritingTable)
{
    // The unsigned short and unsigned long fields write their signed form: 65535 becomes "-1"
    // while 32767 stays as it is. The unsigned int field writes 4000000000 unsigned. The reading
    // table accepts "-1" for both of the signed-form fields, so such text can be read back.
    struct Case {
        const char* fieldClass;
        uint64_t memory;
        const char* text;
    } cases[] = {
        {"qxBoolMetaField", 1, "true"},
        {"qxBoolMetaField", 2, "true"},
        {"qxBoolMetaField", 0, "false"},
        {"qxCharMetaField", 0x80, "-128"},
        {"qxUnsignedCharMetaField", 0xFF, "255"},
        {"qxShortMetaField", 0x8000, "-32768"},
        {"qxUnsignedShortMetaField", 65535, "-1"},
        {"qxUnsignedShortMetaField", 32767, "32767"},
        {"qxIntMetaField", 0x80000000u, "-2147483648"},
        {"qxUnsignedIntMetaField", 4000000000u, "4000000000"},
        {"qxEnumMetaField", 7, "7"},
        {"qxLongMetaField", 0x8000000000000000ull, "-9223372036854775808"},
        {"qxUnsignedLongMetaField", ~uint64_t(0), "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fieldClass);
        qxMetaField* field = prototypeByName(c.fieldClass);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(textOf(field, &c.memory), c.text);
    }
    // Float text has six fixed decimals, whereas double text drops trailing zeros and switches to
    // an exponent for large values.
    float f = 1.5f;
    double d = 1.5;
    EXPECT_EQ(textOf(qxFloatMetaField::prototype(), &f), "1.500000");
    EXPECT_EQ(textOf(qxDoubleMetaField::prototype(), &d), "1.5");
    d = 1e300;
    EXPECT_EQ(textOf(qxDoubleMetaField::prototype(), &d), "1e+300");
}

TEST_F(TypedFields, FloatingTextRoundTrip)
{
    float f = 0;
    EXPECT_EQ(qxFloatMetaField::prototype()->readText(&f, "1.5xyz", nullptr), 3);
    EXPECT_EQ(f, 1.5f);
    // A failed read must keep the 1.5 stored by the read before it.
    EXPECT_EQ(qxFloatMetaField::prototype()->readText(&f, "abc", nullptr), 0);
    EXPECT_EQ(f, 1.5f);
    double d = 0;
    // All eight characters count: the leading blank and the seven of "-2.25e3". The exact
    // comparison is sound because -2250 has an exact binary form.
    EXPECT_EQ(qxDoubleMetaField::prototype()->readText(&d, " -2.25e3", nullptr), 8);
    EXPECT_EQ(d, -2250.0);
}

// Numbers are read and written in the C locale whatever locale the process has.
TEST_F(TypedFields, NumbersIgnoreACommaDecimalLocale)
{
    // Copied into a string because a later setlocale call may overwrite the buffer this one
    // returns.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    // Systems spell the same locale differently, so the first name that is accepted wins.
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE"};
    bool set = false;
    for (const char* name : candidates)
        if (std::setlocale(LC_ALL, name)) {
            set = true;
            break;
        }
    std::string made;
    if (!set) {
        // Make one: localedef into a temporary folder named by LOCPATH.
        const char* base = std::getenv("TMPDIR");
        made = std::string(base && base[0] ? base : "/tmp") + "/kit_core_locale";
        std::string command = "localedef -i de_DE -f UTF-8 '" + made + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(("mkdir -p '" + made + "'").c_str()) == 0 && std::system(command.c_str()) == 0) {
            // LOCPATH must be set before the setlocale call below, which uses it to find the new
            // folder.
            setenv("LOCPATH", made.c_str(), 1);
            set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
    }
    if (!set)
        GTEST_SKIP() << "no comma-decimal locale is available or can be made";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // From here to the restore only EXPECT is used: an ASSERT would return early and leave the
    // comma locale on for later tests.
    EXPECT_STREQ(probe, "1,5") << "the locale really uses a decimal comma";

    float f = 1.5f;
    double d = 0.25;
    EXPECT_EQ(textOf(qxFloatMetaField::prototype(), &f), "1.500000");
    EXPECT_EQ(textOf(qxDoubleMetaField::prototype(), &d), "0.25");
    float r = 0;
    EXPECT_EQ(qxFloatMetaField::prototype()->readText(&r, "2.75", nullptr), 4);
    EXPECT_EQ(r, 2.75f);
    double rd = 0;
    // A locale-aware parser would take all three characters here and give 1.5. Stopping at the
    // comma gives 1 with one character consumed.
    EXPECT_EQ(qxDoubleMetaField::prototype()->readText(&rd, "1,5", nullptr), 1) << "a comma ends the number";
    EXPECT_EQ(rd, 1.0);
    char buf[32];
    qxFormatC(buf, sizeof buf, "%.2f", 3.5);
    EXPECT_STREQ(buf, "3.50");
    EXPECT_EQ(qxStrtodC("6.5", nullptr), 6.5);

    std::setlocale(LC_ALL, previous.c_str());
    // The path is filled in only when a locale had to be built. The process is back on its
    // previous locale before the folder goes.
    if (!made.empty()) {
        unsetenv("LOCPATH");
        std::system(("rm -rf '" + made + "'").c_str());
    }
}

TEST_F(TypedFields, SizesAlignmentsAndArrays)
{
    struct Case {
        const char* fieldClass;
        int size;
        int alignment;
    } cases[] = {
        {"qxBoolMetaField", 1, 1},          {"qxCharMetaField", 1, 1},       {"qxUnsignedCharMetaField", 1, 1},
        {"qxShortMetaField", 2, 2},         {"qxUnsignedShortMetaField", 2, 2}, {"qxIntMetaField", 4, 4},
        {"qxUnsignedIntMetaField", 4, 4},   {"qxLongMetaField", 8, 8},       {"qxUnsignedLongMetaField", 8, 8},
        {"qxFloatMetaField", 4, 4},         {"qxDoubleMetaField", 8, 8},     {"qxEnumMetaField", 4, 4},
        {"qxRawRefMetaField", int(sizeof(void*)), int(alignof(void*))},
        {"qxObjectRefMetaField", int(sizeof(void*)), int(alignof(void*))},
        {"qxMemoryRefMetaField", int(sizeof(void*)), int(alignof(void*))},
        {"qxStringMetaField", int(sizeof(void*)), int(alignof(void*))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fieldClass);
        qxMetaField* field = prototypeByName(c.fieldClass);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->getSize(), c.size);
        EXPECT_EQ(field->getAlignment(), c.alignment);
        EXPECT_EQ(field->_size, c.size);
        // A prototype is its own prototype, and the registry finds the same object through its
        // internal index.
        EXPECT_EQ(field->getTypePrototype(), field);
        EXPECT_EQ(qxGetFieldTypePrototype(field->_internalIndex), field);
    }
    EXPECT_EQ(qxRefMetaField::prototype(), nullptr) << "the abstract reference base has no prototype";

    qxIntArrayMetaField* ints = qxIntArrayMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(ints->_num, 1);
    // Three elements of 4 bytes make 12. The alignment stays that of one element.
    ints->setNum(3);
    EXPECT_EQ(ints->getSize(), 12);
    EXPECT_EQ(ints->getAlignment(), 4);
    // Runs before setDefault because it fills all the elements and would overwrite the 9.
    ints->setDefaultAll(5);
    ints->setDefault(1, 9);
    const int32_t* defaults = static_cast<const int32_t*>(ints->getDefault());
    EXPECT_EQ(defaults[0], 5);
    EXPECT_EQ(defaults[1], 9);
    EXPECT_EQ(defaults[2], 5);
    ints->unref();

    qxBoolArrayMetaField* bools = qxBoolArrayMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(bools, nullptr);
    bools->setNum(3);
    EXPECT_EQ(bools->getSize(), 3);
    bools->unref();
}

// An array field describes at most 65535 bytes (its size word): a count
// past that is refused, and a count set directly (as a file may) is never
// taken past the field's bytes.
TEST_F(TypedFields, ArrayCountsThatDoNotFitTheSizeWord)
{
    // The limit is 65535 divided by the element size, rounded down: 16383 for 4-byte and 8191 for
    // 8-byte elements. The string rows assume 8-byte pointers. A count of 2147483647 doubles would
    // overflow a 32-bit product, so it tests the range check itself, and zero is a valid count.
    struct Case {
        const char* fieldClass;
        int num;
        bool fits;
    } cases[] = {
        {"qxBoolArrayMetaField", 65535, true},   {"qxBoolArrayMetaField", 65536, false},
        {"qxIntArrayMetaField", 16383, true},    {"qxIntArrayMetaField", 16384, false},
        {"qxIntArrayMetaField", 20000, false},   {"qxIntArrayMetaField", -1, false},
        {"qxIntArrayMetaField", 0, true},        {"qxLongArrayMetaField", 8191, true},
        {"qxLongArrayMetaField", 8192, false},   {"qxDoubleArrayMetaField", 2147483647, false},
        {"qxStringArrayMetaField", 8191, true},  {"qxStringArrayMetaField", 8192, false},
        {"qxObjectRefArrayMetaField", -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fieldClass) + " x " + std::to_string(c.num));
        qxMetaObject* meta = qxFindMetaObject(c.fieldClass);
        ASSERT_NE(meta, nullptr);
        qxMetaField* field = static_cast<qxMetaField*>(meta->createInstance(nullptr));
        ASSERT_NE(field, nullptr);
        // Read while the field still has its initial single element. That is why a refused count
        // is expected to leave getSize at exactly one element.
        int element = field->getElementSize();
        // Made anew for each row, so the count starts at zero and the previous handler returns
        // before the next row.
        ReportCapture reports;
        bool taken;
        // setNum is called through the concrete array class, so each class in the table needs a
        // branch here. The last branch casts without a check and takes whatever is left to be a
        // double array.
        if (auto* refs = dynamic_cast<qxStringArrayMetaField*>(field))
            taken = refs->setNum(c.num);
        else if (auto* objects = dynamic_cast<qxObjectRefArrayMetaField*>(field))
            taken = objects->setNum(c.num);
        else if (auto* bools = dynamic_cast<qxBoolArrayMetaField*>(field))
            taken = bools->setNum(c.num);
        else if (auto* ints = dynamic_cast<qxIntArrayMetaField*>(field))
            taken = ints->setNum(c.num);
        else if (auto* longs = dynamic_cast<qxLongArrayMetaField*>(field))
            taken = longs->setNum(c.num);
        else
            taken = static_cast<qxDoubleArrayMetaField*>(field)->setNum(c.num);
        EXPECT_EQ(taken, c.fits);
        EXPECT_EQ(reports.count("at most 65535 bytes"), c.fits ? 0 : 1);
        EXPECT_EQ(field->getSize(), c.fits ? uint32_t(c.num * element) : uint32_t(element))
            << "a refused count leaves the field as it was";
        field->unref();
    }
}

TEST_F(TypedFields, ArrayDefaultsStayInsideTheirBlock)
{
    qxIntArrayMetaField* ints = qxIntArrayMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(ints, nullptr);
    // Written directly to bypass the check in setNum. Cutting to whole elements gives 65535 / 4 =
    // 16383 elements, or 65532 bytes; wrapping 80,000 to 16 bits would give 14,464 instead.
    ints->_num = 20000;  // 80,000 bytes: more than the size word holds
    EXPECT_EQ(ints->getSize(), 16383u * 4) << "the size is cut to whole elements, not wrapped";
    ints->setDefaultAll(7);
    ASSERT_NE(ints->getDefault(), nullptr);
    EXPECT_GE(qxGetMemorySize(ints->getDefault()), uint64_t(ints->_size));
    // With 16383 elements in the block, 16382 is the last valid index.
    ints->setDefault(16382, 9);
    ints->setDefault(16383, 1);   // past the block: ignored
    ints->setDefault(19999, 1);
    ints->setDefault(-1, 1);
    const int32_t* values = static_cast<const int32_t*>(ints->getDefault());
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[16381], 7);
    EXPECT_EQ(values[16382], 9);
    ints->unref();

    qxStringArrayMetaField* strings = qxStringArrayMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(strings, nullptr);
    strings->_num = 9000;  // 72,000 bytes of pointers
    // 65535 / 8 = 8191 whole pointers on a 64-bit build, so 8190 is the last index that can hold a
    // default.
    EXPECT_EQ(strings->getReferenceCount(), 8191);
    qxStringRef text = qxStringRef::intern("an array default past its block");
    strings->setDefault(8190, text);
    strings->setDefault(8191, text);  // past the block: ignored, not counted
    strings->setDefault(8999, text);
    // One count is the test's own from intern and the other belongs to element 8190. If an ignored
    // call took a count, nothing would give it back and the text would outlive the array.
    EXPECT_EQ(text.getCount(), 2) << "only the element inside the block holds a count";
    strings->unref();
    EXPECT_EQ(text.getCount(), 1);
    text.release();
}

TEST_F(TypedFields, ByteSwaps)
{
    uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
    qxIntMetaField::prototype()->swapEndian(word, 1);
    EXPECT_EQ(word[0], 0x44);
    EXPECT_EQ(word[3], 0x11);
    uint8_t byte = 0x5A;
    // A single-byte value has no order to swap and must come back unchanged.
    qxCharMetaField::prototype()->swapEndian(&byte, 1);
    EXPECT_EQ(byte, 0x5A);

    qxLongArrayMetaField* longs = qxLongArrayMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(longs, nullptr);
    longs->setNum(2);
    uint64_t values[2] = {0x0102030405060708ull, 0x1112131415161718ull};
    // The count is in fields, not elements: one field with two elements swaps both. Reversing all
    // 16 bytes as one run would also exchange the two values.
    longs->swapEndian(values, 1);
    EXPECT_EQ(values[0], 0x0807060504030201ull) << "each 8-byte value on its own";
    EXPECT_EQ(values[1], 0x1817161514131211ull);
    longs->unref();
}

TEST_F(TypedFields, StringRecords)
{
    qxStringMetaField* field = qxStringMetaField::prototype() ? static_cast<qxStringMetaField*>(qxStringMetaField::prototype()) : nullptr;
    ASSERT_NE(field, nullptr);
    // A record is a 4-byte word followed by the text, its terminator and zero padding up to a
    // multiple of four; the word holds the size of that second part. "abcd" needs 5 bytes, padded
    // to 8, so the word is 8 and the record 12 bytes. Null is the word 0 alone, which keeps it
    // apart from "", whose terminator pads to 4.
    struct Case {
        const char* text;
        uint32_t bytes;
        int32_t word;
    } cases[] = {{nullptr, 4, 0}, {"", 8, 4}, {"abc", 8, 4}, {"abcd", 12, 8}, {"abcdefg", 12, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        qxStringRef value = qxStringRef::intern(c.text);
        unsigned char record[32];
        // A non-zero fill makes missing padding and writes past the record visible.
        std::memset(record, 0xEE, sizeof record);
        EXPECT_EQ(qxStringMetaField::recordSize(value), c.bytes);
        EXPECT_EQ(field->writeRawFieldMem(&value, record, nullptr, false), c.bytes);
        int32_t word;
        std::memcpy(&word, record, 4);
        EXPECT_EQ(word, c.word);
        if (c.text) {
            EXPECT_EQ(std::memcmp(record + 4, c.text, std::strlen(c.text) + 1), 0);
            // Starts at the terminator, so that byte is checked along with the padding.
            for (uint32_t i = 4 + uint32_t(std::strlen(c.text)); i < c.bytes; ++i)
                EXPECT_EQ(record[i], 0) << "padding is written as zeros";
        }
        EXPECT_EQ(record[c.bytes], 0xEE) << "nothing past the record";
        // Swapped: the word is big-endian.
        unsigned char swapped[32];
        field->writeRawFieldMem(&value, swapped, nullptr, true);
        // The words in the table fit in one byte, which a big-endian word keeps at index 3.
        EXPECT_EQ(swapped[3], uint8_t(c.word));
        qxStringRef back = qxStringRef::null();
        EXPECT_EQ(field->readRawFieldMem(&back, swapped, nullptr, true), c.bytes);
        EXPECT_STREQ(back.get(), value.get());
        EXPECT_EQ(back.get(), value.get()) << "the same pooled text";
        back.release();
        value.release();
    }

    // Records built by hand for cases the writer does not produce. A word of zero or less reads as
    // null and consumes just the word. Text that fills its bytes without a terminator must end at
    // the size in the word.
    struct ReadRecord {
        int32_t word;
        char bytes[5];
        uint32_t consumed;
        const char* result;
    } reads[] = {
        {0, "", 4, nullptr},
        {-5, "", 4, nullptr},
        {4, "ab\0\0", 8, "ab"},
        {4, "abcd", 8, "abcd"},
    };
    for (const ReadRecord& r : reads) {
        SCOPED_TRACE(r.word);
        unsigned char record[16] = {};
        std::memcpy(record, &r.word, 4);
        std::memcpy(record + 4, r.bytes, 4);
        // Placed right after the four text bytes: a reader that looked for a terminator instead of
        // using the size would return "abcdZ".
        record[8] = 'Z';
        // An old value is in place first, so the null rows prove that reading replaces it.
        qxStringRef value = qxStringRef::intern("old");
        EXPECT_EQ(field->readRawFieldMem(&value, record, nullptr, false), r.consumed);
        if (r.result)
            EXPECT_STREQ(value.get(), r.result);
        else
            EXPECT_EQ(value.get(), nullptr);
        value.release();
    }
}

TEST_F(TypedFields, ReferencesWriteDirectoryIndices)
{
    qxObjectRefMetaField* field = qxObjectRefMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->_refCounted);
    EXPECT_FALSE(field->_construct);
    // The address is that of a plain int, not of a qxObject, so the calls below must not follow
    // it.
    int dummy = 0;
    void* pointer = &dummy;
    unsigned char record[8];
    std::memset(record, 0, sizeof record);
    // Without a directory every pointer is written as -1.
    EXPECT_EQ(field->writeRawFieldMem(&pointer, record, nullptr, false), 4u);
    int32_t index;
    std::memcpy(&index, record, 4);
    EXPECT_EQ(index, -1);
    // Starts non-null so that reading -1 has to clear it.
    void* back = &dummy;
    EXPECT_EQ(field->readRawFieldMem(&back, record, nullptr, false), 4u);
    EXPECT_EQ(back, nullptr);

    qxStringRef text = qxStringRef::null();
    field->writeText(&text, &pointer, nullptr);
    EXPECT_EQ(text.get(), nullptr);
    // References have no text form: writing leaves the text null, and reading consumes nothing
    // even from something that looks like an address.
    EXPECT_EQ(field->readText(&pointer, "0x1234", nullptr), 0);
    field->unref();

    qxObjectRefArrayMetaField* array = qxObjectRefArrayMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(array, nullptr);
    array->setNum(3);
    EXPECT_EQ(array->getSize(), 3 * sizeof(void*));
    array->unref();
}

TEST_F(TypedFields, StringFieldDefaults)
{
    qxStringMetaField* field = static_cast<qxStringMetaField*>(qxStringMetaField::prototype());
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->_destruct);
    EXPECT_TRUE(field->_refCounted);
    EXPECT_EQ(field->_shallowCopyMethod, qxMetaField::kCopyByValueShallow);
    // A memory-reference field made through its class (after start-up).
    qxMemoryRefMetaField* block = qxMemoryRefMetaField::instantiateFromPool(nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->_resetMethod, qxMetaField::kResetByNoReset);
    EXPECT_EQ(block->_shallowCopyMethod, qxMetaField::kCopyByValueShallow);
    EXPECT_TRUE(block->_releaseOnCopy);
    EXPECT_TRUE(block->_releaseOnReset);
    EXPECT_TRUE(block->_refCounted);
    EXPECT_EQ(block->_alignmentType, -1);
    EXPECT_EQ(block->_memType, nullptr);
    block->unref();
}

// A kit class with a memory block and an object reference, for the copies and
// releases those fields do.
class FieldHolder : public qxObject {
    QX_DECLARE_CLASS(FieldHolder, qxObject)

public:
    void* _block;
    qxObject* _ref;
};

// Lists the members that the field system handles. The names double as lookup keys, as in
// getMetaFieldByName("_ref") below.
QX_BEGIN_FIELDS(FieldHolder)
    QX_FIELD(_block, qxMemoryRefMetaField)
    QX_FIELD(_ref, qxObjectRefMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(FieldHolder)

TEST_F(TypedFields, MemoryBlocksAreCopiedAndObjectReferencesReleasedOnce)
{
    FieldHolder* a = FieldHolder::instantiateFromPool(nullptr);
    FieldHolder* b = FieldHolder::instantiateFromPool(nullptr);
    FieldHolder* target = FieldHolder::instantiateFromPool(nullptr);
    ASSERT_TRUE(a && b && target);
    a->_block = qxMalloc(8);
    ASSERT_NE(a->_block, nullptr);
    // Seven characters and the terminator fill the 8-byte block exactly, so comparing it as a
    // string stays inside it.
    std::memcpy(a->_block, "1234567", 8);
    b->_block = qxMalloc(4);  // replaced, and freed, by each copy

    b->deepCopy(a);
    ASSERT_NE(b->_block, nullptr);
    EXPECT_NE(b->_block, a->_block) << "a copy of the block, not the block";
    EXPECT_EQ(qxGetMemorySize(b->_block), qxGetMemorySize(a->_block));
    EXPECT_STREQ(static_cast<const char*>(b->_block), "1234567");
    // A shallow copy duplicates the block as well. The two holders therefore never share one, and
    // freeing both at the end is correct.
    b->shallowCopy(a);
    EXPECT_NE(b->_block, a->_block);
    EXPECT_STREQ(static_cast<const char*>(b->_block), "1234567");

    auto* ref = static_cast<qxObjectRefMetaField*>(FieldHolder::getMetaObject()->getMetaFieldByName("_ref"));
    ASSERT_NE(ref, nullptr);
    uint32_t before = target->getRefCount();
    // assign takes the holder, not the address of _ref. It runs after the copies, so b holds no
    // reference to target and the count rises by exactly one.
    ref->assign(a, target);
    EXPECT_EQ(target->getRefCount(), before + 1);

    // The blocks are not the fields' to free (no destruct).
    qxFree(a->_block);
    // Cleared so that the holder does not keep a dangling pointer when it is destroyed.
    a->_block = nullptr;
    qxFree(b->_block);
    b->_block = nullptr;
    // Drops the last count on a, whose destruction must release _ref. The test still holds its own
    // count on target, so reading getRefCount afterwards is valid.
    a->unref();
    EXPECT_EQ(target->getRefCount(), before) << "the reference is released once when its holder goes";
    b->unref();
    target->unref();
}
