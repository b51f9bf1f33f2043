/*
 * Checks conversion between UTF-8 and UTF-16, for valid text and malformed bytes. The decode
 * helper sizes its buffer with UTF8CalcDecodeLen and expects UTF8Decode to give exactly that
 * length, so each row tests the two against each other. Malformed input is not refused but
 * replaced by U+FFFD.
 */
#include "bedrock/UTF8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string decode(const std::string& bytes)
{
    const size_t len = ku::UTF8CalcDecodeLen(bytes.data(), bytes.size());
    // One unit more for the terminator. The '#' filler and the 99 below make it visible if the
    // decoder leaves them unwritten.
    std::vector<char16_t> out(len + 1, u'#');
    size_t count = 99;
    char16_t* r = ku::UTF8Decode(bytes.data(), bytes.size(), out.data(), out.size(), &count);
    EXPECT_EQ(r, out.data());
    EXPECT_EQ(count, len) << "decoded length differs from the computed one";
    EXPECT_EQ(out[count], u'\0');
    return std::u16string(out.data(), count);
}

struct Case {
    const char* what;
    // A string with its own length, so that a row can hold a zero byte.
    std::string bytes;
    std::u16string chars;
};

TEST(Utf8Decode, TableOfSequences)
{
    // A cut-off but valid beginning gives one U+FFFD, as for E2 82. In E0 80 AF the 80 may not
    // follow E0, so each byte is replaced by itself, three in all. F0 9F 98 80 becomes the pair
    // D83D DE00 and counts as two units.
    const Case cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"zero byte kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"last BMP", "\xEF\xBF\xBF", u"\uFFFF"},
        {"four bytes to a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"lone continuation", "\x80", u"\uFFFD"},
        {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F5 and above", "\xF5\xFF", u"\uFFFD\uFFFD"},
        {"cut-off sequence at the end", "a\xE2\x82", u"a\uFFFD"},
        {"cut-off four bytes", "\xF0\x9F\x98", u"\uFFFD"},
        {"broken sequence resumes at the offending byte", "\xE2\x82x", u"\uFFFDx"},
        {"start byte after a start byte", "\xC3\xC3\xA9", u"\uFFFD\u00E9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes), c.chars) << c.what;
}

TEST(Utf8Decode, StopsBeforeACharacterThatDoesNotFit)
{
    const std::string bytes = "ab\xF0\x9F\x98\x80";
    char16_t out[3] = {u'#', u'#', u'#'};
    size_t count = 0;
    ku::UTF8Decode(bytes.data(), bytes.size(), out, 3, &count);
    EXPECT_EQ(count, 2u); // the pair would need two more
    // One unit is still free after "ab", but half a pair is not written; the terminator takes it.
    EXPECT_EQ(out[2], u'\0');
}

} // namespace

TEST(UTF8, EncodeWritesEveryWidthAndPairsSurrogates)
{
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"a/b", "a/b"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)), "\xed\xa0\x80"}, // a lone surrogate as it stands
        {std::u16string{char16_t(0xD83D)} + u"x", "\xed\xa0\xbdx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ku::UTF8Encode(c.in), c.out);
    // What encoding gives, decoding gives back.
    const std::u16string text = u"Z\u00fcrich \u6771\u4eac \U0001F30D";
    const std::string bytes = ku::UTF8Encode(text);
    // Exactly the decoded length, with no unit for a terminator: the pair at the end must still be
    // written whole.
    std::u16string back(ku::UTF8CalcDecodeLen(bytes.data(), bytes.size()), u'\0');
    ku::UTF8Decode(bytes.data(), bytes.size(), back.data(), back.size(), nullptr);
    EXPECT_EQ(back, text);
}
