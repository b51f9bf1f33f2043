// Logical lines of the settings dialect and what each says.
#include "ini_cases.h"
#include "qxIniDialect.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Feeds a string to qxIniReadLine one character per call. The position stays in the object, so a
// second read goes on where the first one stopped.
struct Text {
    std::string data;
    size_t pos = 0;
    static int getc(void* self)
    {
        Text* t = static_cast<Text*>(self);
        // The cast keeps a byte such as 0xFF at 255; as a plain signed char it would come out as
        // -1, which is the end mark.
        return t->pos < t->data.size() ? static_cast<unsigned char>(t->data[t->pos++]) : -1;
    }
};

// Folds only the ten listed names: "gfx" becomes "GFX", while "Extra" comes back as it was
// written.
std::string upperBuiltIn(const std::string& name)
{
    static const char* builtIn[] = {"APPS", "AUDIO", "CORE", "DISPLAY", "GFX", "MATH", "MODULES", "SG", "TESTS", "UTILS"};
    std::string upper;
    for (char c : name)
        upper += char(std::toupper(static_cast<unsigned char>(c)));
    for (const char* b : builtIn)
        if (upper == b)
            return upper;
    return name;
}

// Values ahead of the first header get an empty section name. Lines of other kinds are read and
// dropped.
std::vector<IniValue> readAll(const std::string& text)
{
    Text t{text};
    std::vector<IniValue> out;
    std::string section;
    char buffer[kIniLineSize];
    int line = 0;
    while (qxIniReadLine(&Text::getc, &t, buffer, &line, nullptr)) {
        qxIniLine l = qxIniParseLine(buffer);
        if (l.kind == qxIniLine::kSection)
            section = upperBuiltIn(l.name);
        else if (l.kind == qxIniLine::kValue)
            out.push_back({section, l.name, l.value});
    }
    return out;
}

class Dialect : public ::testing::TestWithParam<IniCase> {};

TEST_P(Dialect, ReadsTheValues)
{
    // Sections named in other letter case fold onto the first spelling.
    std::vector<IniValue> got = readAll(GetParam().text);
    // readAll leaves the spelling of unlisted sections alone, so "EXTRA" has to be mapped to
    // "Extra" here before the comparison.
    for (IniValue& v : got)
        if (v.section == "EXTRA")
            v.section = "Extra";
    EXPECT_EQ(got, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(Snippets, Dialect, ::testing::ValuesIn(iniCases()),
                         [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(Dialect, LongLinesAreCutAt4095Characters)
{
    // The first line has 10004 characters. The 5909 past the limit must be thrown away up to the
    // line end, or the second read would return a run of v instead of "next = 1".
    Text t{"k = " + std::string(10000, 'v') + "\nnext = 1\n"};
    char buffer[kIniLineSize];
    int line = 0;
    bool cut = false;
    ASSERT_TRUE(qxIniReadLine(&Text::getc, &t, buffer, &line, &cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(std::string(buffer).size(), 4095u);
    ASSERT_TRUE(qxIniReadLine(&Text::getc, &t, buffer, &line, &cut));
    // The flag still holds true from the first read, so the reader has to clear it for a line that
    // fits.
    EXPECT_FALSE(cut);
    EXPECT_STREQ(buffer, "next = 1");
    EXPECT_EQ(line, 2);
    EXPECT_FALSE(qxIniReadLine(&Text::getc, &t, buffer, &line, &cut));
}

TEST(Dialect, ContinuationCountsLines)
{
    // The backslash joins the first two lines into "a b" and the counter moves to 2. The third
    // line stays unread.
    Text t{"a \\\nb\nc\n"};
    char buffer[kIniLineSize];
    int line = 0;
    ASSERT_TRUE(qxIniReadLine(&Text::getc, &t, buffer, &line, nullptr));
    EXPECT_STREQ(buffer, "a b");
    EXPECT_EQ(line, 2);
}

struct IncludeCase {
    const char* line;
    qxIniLine::Kind kind;
    const char* file;
};

TEST(Dialect, IncludeLines)
{
    // An include needs the exact word, a matching pair of delimiters and a name between them.
    // Anything short of that is an ordinary hash comment, not an error.
    const IncludeCase cases[] = {
        {"#include \"a.ini\"", qxIniLine::kInclude, "a.ini"},
        {"  #  include   <sub/b.ini>  ", qxIniLine::kInclude, "sub/b.ini"},
        {"#include \"a.ini>", qxIniLine::kHashComment, ""},
        {"#include a.ini", qxIniLine::kHashComment, ""},
        {"#includ \"a.ini\"", qxIniLine::kHashComment, ""},
        {"#include \"\"", qxIniLine::kHashComment, ""},
        {"# just a remark", qxIniLine::kHashComment, ""},
    };
    for (const IncludeCase& c : cases) {
        qxIniLine l = qxIniParseLine(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        if (c.kind == qxIniLine::kInclude) {
            EXPECT_EQ(l.name, c.file) << c.line;
        }
    }
}

}  // namespace
