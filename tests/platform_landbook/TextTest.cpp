/*
 * Checks the helpers that stand between UTF-16 strings and KML text: XML escaping into UTF-8,
 * conversion both ways, number formatting and value parsing. Formatting and parsing meet in the
 * number table, where formatKml's text goes back through toU16 and parseValue and has to give the
 * same bits. A parser is judged by its return value and by what it leaves in the target. One test
 * changes the process's numeric locale to show that the output does not depend on it.
 */
#include "landbook/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <sstream>

using namespace ku::landbook;

namespace {

std::string escaped(std::u16string_view s)
{
    std::ostringstream out;
    writeXmlEscapedUtf8(out, s);
    return out.str();
}

} // namespace

TEST(XmlEscapedUtf8Writer, WritesEntitiesAndUtf8ByteForByte)
{
    // U+20AC is 0010 000010 101100 in bits, which gives E2 82 AC. The pair D83D DE00 is 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. A carriage return goes out as a reference because an XML
    // parser turns a raw one into a newline.
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"a&b<c", "a&amp;b&lt;c"},
        {u"\"'>", "&quot;&apos;&gt;"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\u007f", "\x7F"},
        {u"", ""},
        {u"a\nb\tc", "a\nb\tc"},
        // A surrogate pair is one character: four bytes, not two halves.
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        // Lone halves and control characters XML forbids do not go out raw.
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
        {std::u16string(u"a") + char16_t(0x01) + u"b" + char16_t(0x1F), "ab"},
        {u"a\rb", "a&#13;b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escaped(c.in), c.out) << testing::PrintToString(c.out);

    std::ostringstream out;
    writeXmlEscapedUtf8(out, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(out.str(), "");

    // A Latin-1 byte is its own code point, so E9 becomes U+00E9 and takes two bytes in UTF-8.
    std::ostringstream latin;
    writeXmlEscapedLatin1(latin, "\xE9&");
    EXPECT_EQ(latin.str(), "\xC3\xA9&amp;");

    // An XML parser turns a raw newline inside an attribute into a blank, so it is written as a
    // reference here; the plain writer above leaves it alone.
    std::ostringstream attr;
    writeXmlEscapedAttribute(attr, u"a\nb");
    EXPECT_EQ(attr.str(), "a&#10;b");
}

TEST(Utf8Conversion, RoundTripsAndRepairsBadInput)
{
    const std::u16string text = u"K\u00f8benhavn \u5317\u4eac \xD83D\xDE00";
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    // Bad input is replaced byte by byte, not dropped: one stray lead byte gives one U+FFFD, the
    // three bytes that would spell U+D800 give three.
    EXPECT_EQ(fromUtf8("\xC3"), u"\uFFFD");
    EXPECT_EQ(fromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong
    EXPECT_EQ(fromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
}

TEST(KmlValueStream, FormatsInTheCLocaleWithSixteenDigits)
{
    const char* before = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may not exist; the stream must not care
    utf8ostream_t out;
    out << 1e21 << " " << 0.5 << " " << 100.0 << " " << 0.1;
    EXPECT_EQ(out.str(), "1e+21 0.5 100 0.1");
    // Widened to double, 0.1f is 0.10000000149011612, so the short text shows that it is formatted
    // as a float.
    EXPECT_EQ(formatKml(0.1f), "0.1"); // a float reads back as the same float
    EXPECT_EQ(formatKml(2147483647.0), "2147483647");
    EXPECT_EQ(formatWide(0.1f), u"0.1");
    std::setlocale(LC_ALL, before);
}

TEST(ValueParsing, FollowsStreamRulesAndRefusesWhatDoesNotFit)
{
    int32_t i = 7;
    EXPECT_TRUE(parseValue(u" 12abc", i));
    EXPECT_EQ(i, 12);
    // A refusal leaves the target alone: i still holds the 12 read before.
    EXPECT_FALSE(parseValue(u"abc", i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(parseValue(u"-2147483648", i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_FALSE(parseValue(u"2147483648", i)); // too large: refused
    uint32_t u = 5;
    EXPECT_FALSE(parseValue(u"-1", u)); // not wrapped to the largest value
    EXPECT_TRUE(parseValue(u"4294967295", u));
    EXPECT_EQ(u, 4294967295u);
    uint16_t us = 0;
    EXPECT_FALSE(parseValue(u"65536", us));
    bool b = false;
    EXPECT_TRUE(parseValue(u"1", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(parseValue(u"2", b));
    double d = 0;
    EXPECT_TRUE(parseValue(u"\t+1.5e3 m", d));
    EXPECT_EQ(d, 1500.0);
    EXPECT_FALSE(parseValue(u"nan", d));
    EXPECT_FALSE(parseValue(u"1e400", d));
    float f = 0;
    EXPECT_TRUE(parseValue(u"0.1", f));
    EXPECT_EQ(f, 0.1f);
}

TEST(Indentation, TwoBlanksALevelCapped)
{
    EXPECT_STREQ(gIndent(0), "");
    EXPECT_STREQ(gIndent(2), "    ");
    EXPECT_STREQ(gIndent(-3), "");
    // The cap is 64 levels: 1000 levels would need 2000 blanks and get 128.
    EXPECT_EQ(std::string(gIndent(1000)).size(), 128u);
}

TEST(KmlNumbers, AreWrittenAsTheShortestTextThatReadsBackTheSameDouble)
{
    // 0.1 + 0.2 is a different double from 0.3 and needs 17 digits to show it. 9007199254740993 is
    // 2^53 + 1, which no double holds, so the literal itself is already ...992.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {0.3, "0.3"},
        {-122.0822035425683, "-122.0822035425683"},
        {37.42228990140251, "37.42228990140251"},
        {1e21, "1e+21"},
        {100.0, "100"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& c : cases) {
        const std::string text = formatKml(c.value);
        EXPECT_EQ(text, c.text);
        double back = 0;
        ASSERT_TRUE(parseValue(toU16(text), back)) << text;
        // Compared as bits, because == would take -0.0 and 0.0 for the same value.
        EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << text;
    }
}

TEST(ValueParsing, BooleansTakeTheWordsOfXmlSchemaAndTheNumbers)
{
    const struct {
        const char16_t* text;
        bool reads;
        bool value;
    } cases[] = {
        {u"1", true, true},   {u"0", true, false},       {u"true", true, true},  {u"false", true, false},
        {u" true ", true, true}, {u"\ttrue\n", true, true}, {u"True", false, false}, {u"FALSE", false, false},
        {u"truex", false, false}, {u"yes", false, false}, {u"", false, false},    {u"2", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a parse that returns true without
        // storing anything is caught.
        bool b = !c.value;
        EXPECT_EQ(parseValue(c.text, b), c.reads) << toUtf8(c.text);
        if (c.reads)
            EXPECT_EQ(b, c.value) << toUtf8(c.text);
    }
}

TEST(ValueParsing, ANumberLongerThanAnyBufferIsReadWhole)
{
    // 80 digits after the point: all of it is one number, read exactly.
    const std::u16string longNumber = u"1." + std::u16string(78, u'0') + u"1";
    size_t pos = 0;
    double v = 0;
    // The comma ends the number and pos is left on it, at index 81.
    ASSERT_TRUE(scanDouble(longNumber + u",2", pos, v));
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(pos, longNumber.size());
    const std::u16string longInteger = std::u16string(1, u'1') + std::u16string(400, u'0');
    EXPECT_FALSE(parseValue(longInteger, v)); // 1e400 does not fit
    const std::u16string trailingZeros = u"0.5" + std::u16string(500, u'0');
    EXPECT_TRUE(parseValue(trailingZeros, v));
    EXPECT_EQ(v, 0.5);
    // The last digit is far below the spacing of doubles near 2, about 4.4e-16, so the value
    // rounds to 2.
    const std::u16string longFraction = u"2." + std::u16string(450, u'0') + u"1";
    EXPECT_TRUE(parseValue(longFraction, v));
    EXPECT_EQ(v, 2.0);
}
