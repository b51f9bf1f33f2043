// Ini snippets and what they hold, shared by the dialect and registry tests.
#pragma once

#include <string>
#include <vector>

// One entry a parse should give. Equality compares all three strings exactly, so "value " with its
// trailing blank differs from "value".
struct IniValue {
    std::string section;  // upper case for the built-in sections
    std::string name;
    std::string value;
    bool operator==(const IniValue& o) const = default;
};

// The text is a std::string, not a plain pointer, because one snippet holds a zero byte in its
// middle.
struct IniCase {
    const char* name;
    std::string text;
    std::vector<IniValue> values;
};

inline std::vector<IniCase> iniCases()
{
    // A blank before a comment stays in the value, hence "value " and "1 ". In ContinuedComment
    // the backslash carries the comment over the next line, so b never becomes an entry.
    // NewSectionAnyCase puts b into the section first spelled "Extra". ZeroEndsALine passes its
    // length because a plain literal would stop at the zero: 7 for the header line, 5 for "a = 1",
    // 1 for the zero and 6 for the last line make 19.
    return {
        {"LowerCaseHeaderWithBlanks", "[ gfx ]\nwidth = 640\n", {{"GFX", "width", "640"}}},
        {"SemicolonComment", "[CORE]\na = value ;comment\n", {{"CORE", "a", "value "}}},
        {"SlashComment", "[CORE]\na = value // comment\n", {{"CORE", "a", "value "}}},
        {"CommentLines", "; one\n// two\n# not an include\n[CORE]\n  ; indented\nx=1\n", {{"CORE", "x", "1"}}},
        {"Continuation", "[CORE]\nlist = one \\\n      two\n", {{"CORE", "list", "one two"}}},
        {"ContinuedComment", "[CORE]\na = 1 ; note \\\nb = 2\nc = 3\n", {{"CORE", "a", "1 "}, {"CORE", "c", "3"}}},
        {"CarriageReturns", "[CORE]\r\na = 1\r\nb = 2\r\n", {{"CORE", "a", "1"}, {"CORE", "b", "2"}}},
        {"EmptyValue", "[CORE]\nempty =\nalso=   \n", {{"CORE", "empty", ""}, {"CORE", "also", ""}}},
        {"NoEqualsIgnored", "[CORE]\nname value\n=lonely\nok=1\n", {{"CORE", "ok", "1"}}},
        {"NumbersStayText", "[GFX]\nb = 1\nh = 0x10\no = 010\n",
         {{"GFX", "b", "1"}, {"GFX", "h", "0x10"}, {"GFX", "o", "010"}}},
        {"NameCharacters", "[My.Section-1]\npath/to\\x-y_z.w = a=b\n", {{"My.Section-1", "path/to\\x-y_z.w", "a=b"}}},
        {"NewSectionAnyCase", "[Extra]\na=1\n[EXTRA]\nb=2\n", {{"Extra", "a", "1"}, {"Extra", "b", "2"}}},
        {"LastLineWithoutNewline", "[UTILS]\nlast = end", {{"UTILS", "last", "end"}}},
        {"ZeroEndsALine", std::string("[CORE]\na = 1\0b = 2\n", 19), {{"CORE", "a", "1"}, {"CORE", "b", "2"}}},
    };
}
