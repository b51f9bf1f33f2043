// The driver database's rule language on its own: properties in, settings out.
#include "qxDriverDatabaseRules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Properties and sub-properties by hand; settings land in a map per section.
class Machine : public qxDriverDatabaseEvaluator {
public:
    // Indexed by the property type constants. An entry nobody sets stays an empty string, so an
    // unset property reaches the evaluator as "" and not as a null pointer.
    std::string props[NUM_PROPERTY_TYPES];
    // Keyed by property type and sub-property name together. Unlike a plain property, a missing
    // entry is answered with null, which is how the evaluator learns that the name is unknown.
    std::map<std::pair<int, std::string>, std::string> subs;
    std::map<std::string, std::string> settings;  // "section/key" -> value
    // The numbers must differ from each other, because set() finds a name by its number. GFX has
    // to stay 4, the number section() gives a block without a name.
    std::map<std::string, int> sections{{"GFX", 4}, {"CORE", 2}};

    const char* property(int type) override { return props[type].c_str(); }
    const char* subProperty(int type, const char* name) override
    {
        auto it = subs.find({type, name});
        return it == subs.end() ? nullptr : it->second.c_str();
    }
    int section(const qxDriverDatabaseSettingsBlock& block) override
    {
        // A SETTINGS block without parentheses has an empty section name and lands in GFX, so
        // "SETTINGS{a=1}" ends up as "GFX/a".
        if (block.sectionName.empty())
            return 4;
        auto it = sections.find(block.sectionName);
        if (it != sections.end())
            return it->second;
        // The size is read before the new entry goes in. With the two starting sections the first
        // unknown name gets 10 + 2 - 2 = 10, the next one 11, so new numbers never meet 2 or 4.
        int index = 10 + int(sections.size()) - 2;
        sections[block.sectionName] = index;
        return index;
    }
    void set(int section, const char* key, const char* value) override
    {
        std::string name;
        // The evaluator hands back only the number, so the name is looked up in reverse. A number
        // missing from the map would leave the name empty and give a key such as "/a".
        for (auto& s : sections)
            if (s.second == section)
                name = s.first;
        // Assignment overwrites, so when two blocks set the same key the one evaluated last
        // decides; the LaterBlockWins case depends on it.
        settings[name + "/" + key] = value;
    }

    // Returns whether the parser reached the end of the text. The blocks are evaluated even after
    // a syntax error, so settings read before the error still land in the map. Settings also pile
    // up when run() is called again on the same object.
    bool run(const char* text)
    {
        std::string raw;
        // The text goes through the appending function first because that one cuts long lines and
        // closes the last line with a newline; the parser then sees the same form as with appended
        // database text.
        qxDriverDatabaseAppendText(raw, text);
        qxDriverDatabaseBlockList blocks;
        qxDriverDatabaseParseResult result = qxDriverDatabaseParseText(raw, blocks);
        qxDriverDatabaseEvaluate(blocks, *this);
        qxDriverDatabaseFreeBlocks(blocks);
        return result.atEnd;
    }
};

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters and digits only. The expected map is the complete outcome, not a selection.
struct RuleCase {
    const char* name;
    std::map<int, std::string> props;
    const char* text;
    bool parses;
    std::map<std::string, std::string> expected;
};

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, GiveTheirSettings)
{
    const RuleCase& c = GetParam();
    Machine m;
    for (auto& p : c.props)
        m.props[p.first] = p.second;
    // Every case gets this one sub-property, which matters only to rules that name it: 2048 >=
    // 1024 holds in SubProperty, while NOPE in UnknownSubPropertySkips is still not found.
    m.subs[{GFX_CAPABILITY, "QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE"}] = "2048";
    EXPECT_EQ(m.run(c.text), c.parses);
    // Whole maps are compared, so a setting that should not have been made fails the case just
    // like a missing one.
    EXPECT_EQ(m.settings, c.expected);
}

using S = std::map<std::string, std::string>;

// In BracesAfterCommentAreLost the semicolon swallows the rest of its line with both closing
// braces, so the blocks stay open and nothing is set. For text, >= means "starts with", whatever
// the case: "rage pro lt" passes RAGE PRO. Integers follow C prefixes, so 010 equals 8 and 0x20 is
// 32, above 16. A condition on an unset or unreadable value fails even with !=, but a NaN is
// readable and differs from 1. GFX_CAPABILITY being "5" does not stand in for an unknown
// sub-property.
INSTANTIATE_TEST_SUITE_P(
    Table, Rules,
    ::testing::Values(
        RuleCase{"Empty", {}, "", true, {}},
        RuleCase{"NoWhiteSpace", {}, "SETTINGS{a=1}", true, S{{"GFX/a", "1"}}},
        RuleCase{"CommentEndsValue", {}, "SETTINGS {\n a = value ; note\n}", true, S{{"GFX/a", "value"}}},
        RuleCase{"BracesAfterCommentAreLost", {{VENDOR, "X"}}, "VENDOR = X {\nSETTINGS { a = 1 ; c }}\n", false, {}},
        RuleCase{"AnyOperatorInSettings", {}, "SETTINGS {\n a >= 1\n b != 2\n}", true, S{{"GFX/a", "1"}, {"GFX/b", "2"}}},
        RuleCase{"ValueWithSpaces", {{CHIPSET, "rage pro lt"}}, "CHIPSET >= RAGE PRO { SETTINGS { x = y } }", true,
                 S{{"GFX/x", "y"}}},
        RuleCase{"TextPrefixIgnoresCase", {{PLATFORM, "DX8"}}, "PLATFORM >= dx { SETTINGS { p = 1 } }", true,
                 S{{"GFX/p", "1"}}},
        RuleCase{"NotEqualSkipsAnUnsetProperty", {}, "VENDOR != 1234 { SETTINGS { v = 1 } }", true, {}},
        RuleCase{"NotEqualOnASetProperty", {{VENDOR, "1"}}, "VENDOR != 1234 { SETTINGS { v = 1 } }", true,
                 S{{"GFX/v", "1"}}},
        RuleCase{"LaterBlockWins", {{OS, "linux"}},
                 "SETTINGS { k = first }\nOS = linux { SETTINGS { k = second } }", true, S{{"GFX/k", "second"}}},
        RuleCase{"BoolEqual", {{USER_BOOL, "tRUE"}}, "USER_BOOL = true { SETTINGS { b = 1 } }", true, S{{"GFX/b", "1"}}},
        RuleCase{"BoolGreaterNeverHolds", {{USER_BOOL, "T"}}, "USER_BOOL >= true { SETTINGS { b = 1 } }", true, {}},
        RuleCase{"BoolUnreadable", {{USER_BOOL, "1"}}, "USER_BOOL != true { SETTINGS { b = 1 } }", true, {}},
        RuleCase{"IntOctal", {{USER_INT, "8"}}, "USER_INT = 010 { SETTINGS { i = 1 } }", true, S{{"GFX/i", "1"}}},
        RuleCase{"IntHexGreater", {{USER_INT, "0x20"}}, "USER_INT >= 16 { SETTINGS { i = 1 } }", true, S{{"GFX/i", "1"}}},
        RuleCase{"IntUnreadable", {{USER_INT, "many"}}, "USER_INT != 3 { SETTINGS { i = 1 } }", true, {}},
        RuleCase{"FloatGreater", {{USER_FLOAT, "1.5"}}, "USER_FLOAT >= 1.25 { SETTINGS { f = 1 } }", true,
                 S{{"GFX/f", "1"}}},
        RuleCase{"FloatNaNIsNotEqual", {{USER_FLOAT, "nan"}}, "USER_FLOAT != 1 { SETTINGS { f = 1 } }", true,
                 S{{"GFX/f", "1"}}},
        RuleCase{"SubProperty", {}, "GFX_CAPABILITY (QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE) >= 1024 { SETTINGS { t = big } }",
                 true, S{{"GFX/t", "big"}}},
        RuleCase{"UnknownSubPropertySkips", {{GFX_CAPABILITY, "5"}}, "GFX_CAPABILITY (NOPE) != 1 { SETTINGS { t = 1 } }",
                 true, {}},
        RuleCase{"NamedSection", {}, "SETTINGS (CORE) { c = 1 }\nSETTINGS (Extra) { e = 2 }", true,
                 S{{"CORE/c", "1"}, {"Extra/e", "2"}}},
        RuleCase{"LowerCaseKeywordIsAnError", {{VENDOR, "1"}},
                 "SETTINGS { before = 1 }\nvendor = 1 { SETTINGS { v = 1 } }\nSETTINGS { after = 1 }", false,
                 S{{"GFX/before", "1"}}},
        RuleCase{"BadOperatorIsAnError", {{VENDOR, "1"}}, "VENDOR == 1 { }", false, {}},
        RuleCase{"LessEqualIsAnError", {{VENDOR, "1"}}, "VENDOR <= 1 { }", false, {}},
        RuleCase{"CutOffSettings", {}, "SETTINGS { a = 1\n", false, {}},
        RuleCase{"MissingBrace", {{VENDOR, "1"}}, "VENDOR = 1 SETTINGS", false, {}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(Rules, NestingDeeperThanTheCapIsASyntaxErrorNotACrash)
{
    Machine m;
    // Makes each nested condition true, so evaluation can get through to the innermost block.
    m.props[OS] = "x";
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "OS = x {";
    EXPECT_FALSE(m.run(deep.c_str()));

    std::string allowed = "SETTINGS { ok = 1 }\n";
    // Exactly the cap's number of conditions, with a SETTINGS block inside the last. It must
    // parse, so that innermost block does not count as one level too many.
    for (int i = 0; i < kDriverDatabaseMaxDepth; ++i)
        allowed += "OS = x {\n";
    allowed += "SETTINGS { deep = 1 }";
    for (int i = 0; i < kDriverDatabaseMaxDepth; ++i)
        allowed += "}";
    EXPECT_TRUE(m.run(allowed.c_str()));
    EXPECT_EQ(m.settings["GFX/deep"], "1");
}

TEST(Rules, ReportsTheLineOfASyntaxError)
{
    std::string raw;
    qxDriverDatabaseAppendText(raw, "SETTINGS { a = 1 }\r\n\nVENDOR ~ 3 {}");
    qxDriverDatabaseBlockList blocks;
    qxDriverDatabaseParseResult r = qxDriverDatabaseParseText(raw, blocks);
    EXPECT_FALSE(r.atEnd);
    EXPECT_EQ(r.errorLine, 4);  // the carriage return adds a line
    // The block finished before the error stays in the list, so the caller has to free the list
    // after a failed parse too.
    EXPECT_EQ(blocks.size(), 1u);
    qxDriverDatabaseFreeBlocks(blocks);
}

TEST(Rules, LinesKeepTheir4094FirstCharacters)
{
    std::string line(5000, 'a');
    // Index 4093 is the last character kept and 4094 the first one dropped, so the two marks show
    // the cut to the exact character.
    line[4093] = 'b';
    line[4094] = ';';
    std::string raw;
    qxDriverDatabaseAppendText(raw, (line + "\nnext").c_str());
    // 4094 kept characters, one newline and the five of "next\n". The input has no newline after
    // "next"; appending adds it.
    ASSERT_EQ(raw.size(), 4094u + 1 + 5);
    EXPECT_EQ(raw[4093], 'b');
    EXPECT_EQ(raw.substr(4094), "\nnext\n");
}

// Unlike in RuleCase, expected lists just the keys of interest, without the "GFX/" prefix, since
// the built-in text may set others as well.
struct BuiltInCase {
    const char* name;
    std::map<int, std::string> props;
    std::map<std::string, std::string> expected;
};

class BuiltIn : public ::testing::TestWithParam<BuiltInCase> {};

TEST_P(BuiltIn, AnswersForTheMachine)
{
    Machine m;
    for (auto& p : GetParam().props)
        m.props[p.first] = p.second;
    EXPECT_TRUE(m.run(qxDriverDatabaseBuiltInText()));
    // Reading with [] turns a missing setting into an empty string, so it shows up as a mismatch,
    // and the streamed key tells which one.
    for (auto& e : GetParam().expected)
        EXPECT_EQ(m.settings["GFX/" + e.first], e.second) << e.first;
}

// Unrecognised sets no property and shows the values a machine ends up with when nothing about it
// is known. RagePro ends at the same vertex shader rating of 4.0, where GeForce4Ti4600 gets 2.1.
// The OpenGL cases identify the hardware by readable names, the dx8 ones by hexadecimal text.
INSTANTIATE_TEST_SUITE_P(
    Machines, BuiltIn,
    ::testing::Values(
        BuiltInCase{"Unrecognised", {}, S{{"CPUVertexBlendEfficiency", "1.0"}, {"GPUVertexShaderPerfRating", "4.0"},
                                         {"GPUTLPerfRating", "1.0"}}},
        BuiltInCase{"GeForce4Ti4600",
                    {{PLATFORM, "dx8"}, {PLATFORM_VERSION, "8.1"}, {VENDOR, "000010DE"},
                     {CHIPSET, "00000250-00000000-000000A3"}, {CPU_VENDOR, "intel"}, {CPU_TYPE, "pentium_4"}},
                    S{{"GPUVertexShaderPerfRating", "2.1"}, {"GPUTLPerfRating", "1.5"}, {"CPUVertexBlendEfficiency", "1.2"}}},
        BuiltInCase{"RagePro", {{PLATFORM, "dx8"}, {VENDOR, "00001002"}, {CHIPSET, "0000474D-00000000-00000000"}},
                    S{{"disableTexCoordSrcCpos", "true"}, {"GPUVertexShaderPerfRating", "4.0"}}},
        BuiltInCase{"Voodoo3", {{PLATFORM, "dx8"}, {VENDOR, "0000121A"}, {CHIPSET, "00000005-00000000-00000001"}},
                    S{{"disableTexCoordSrcCpos", "true"}, {"maxTexStages", "1"}}},
        BuiltInCase{"Athlon", {{CPU_VENDOR, "amd"}, {CPU_TYPE, "athlon"}}, S{{"CPUVertexBlendEfficiency", "1.0"}}},
        BuiltInCase{"OpenGLIntel", {{PLATFORM, "ogl"}, {VENDOR, "Intel"}}, S{{"disableVertexArrays", "true"}}},
        BuiltInCase{"OpenGLVoodoo", {{PLATFORM, "ogl"}, {CHIPSET, "3Dfx/Voodoo3 (tm)"}},
                    S{{"noVAcolor", "true"}, {"maxTexStages", "1"}}}),
    [](const ::testing::TestParamInfo<BuiltInCase>& info) { return std::string(info.param.name); });

TEST(BuiltIn, DirectXRulesNeverTouchOpenGLKeys)
{
    Machine m;
    m.props[PLATFORM] = "dx8";
    m.props[VENDOR] = "000010DE";
    m.props[CHIPSET] = "00000200-00000000-00000000";
    EXPECT_TRUE(m.run(qxDriverDatabaseBuiltInText()));
    // Uses count() because [] would create the key it is looking for. The rating of 1.0 below
    // differs from the 4.0 of an unrecognised machine, so the rules did match and the missing key
    // is not due to an idle run.
    EXPECT_EQ(m.settings.count("GFX/disableVertexArrays"), 0u);
    EXPECT_EQ(m.settings["GFX/GPUVertexShaderPerfRating"], "1.0");
}

}  // namespace
