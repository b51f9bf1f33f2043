/*
 * Checks how start arguments become options, from a table of argument lists with the full result
 * expected for each. Every row goes through parse(), which builds the command line object and
 * hands it to the parser, and all result fields are compared, so an option that sets a second
 * field by mistake also shows up. A separate test covers the step before that: decoding the raw
 * argument bytes and asking for indexes out of range.
 */
#include "StartOptions.h"

#include <gtest/gtest.h>

using ku::client::parseStartOptions;
using ku::client::StartOptions;

namespace {

// Index 0 belongs to the program name, so it is put in front here and the rows list only what
// follows: {"a.kml"} is parsed as {"Solvane", "a.kml"}.
StartOptions parse(std::vector<std::wstring> args)
{
    args.insert(args.begin(), L"Solvane");
    return parseStartOptions(ku::system::CommandLineOptions(std::move(args)));
}

}  // namespace

TEST(StartOptions, EachOptionAndFileKind)
{
    struct Case {
        std::vector<std::wstring> args;
        bool setDX, setOGL, useCwd, dx, ogl;
        const char* workspace;
        const char* kml;
        const char* kua;
        bool firstIsFile;
    };
    // The values stand in the order of the fields above. With two workspaces the first one wins,
    // and firstIsFile looks at the first argument alone: "-setDX a.kml" still yields the kml file
    // but leaves the flag false.
    const Case cases[] = {
        {{}, false, false, false, false, false, "", "", "", false},
        {{L"-setDX"}, true, false, false, false, false, "", "", "", false},
        {{L"-setOGL"}, false, true, false, false, false, "", "", "", false},
        {{L"-usecwd"}, false, false, true, false, false, "", "", "", false},
        {{L"--dx", L"--ogl"}, false, false, false, true, true, "", "", "", false},
        // Options match exact case only.
        {{L"-setdx", L"--DX"}, false, false, false, false, false, "", "", "", false},
        {{L"my work.qsf"}, false, false, false, false, false, "my work.qsf", "", "", false},
        {{L"/a/b.qsf", L"/c/d.qsf"}, false, false, false, false, false, "/a/b.qsf", "", "", false},
        // ".qsf" is case-sensitive, ".kml" and ".kua" are not.
        {{L"x.QSF"}, false, false, false, false, false, "", "", "", false},
        {{L"Places.KML"}, false, false, false, false, false, "", "Places.KML", "", true},
        {{L"/home/u/a place.kml"}, false, false, false, false, false, "", "/home/u/a place.kml", "", true},
        {{L"view.kua"}, false, false, false, false, false, "", "", "view.kua", true},
        {{L"-setDX", L"a.kml"}, true, false, false, false, false, "", "a.kml", "", false},
        // A file name holding an option's letters stays whole.
        {{L"/tmp/--dx-usecwd.kml"}, false, false, false, false, false, "", "/tmp/--dx-usecwd.kml", "", true},
        {{L"w.qsf", L"a.kml", L"b.kua"}, false, false, false, false, false, "w.qsf", "a.kml", "b.kua", false},
        // The first argument decides the splash even when it is no file ("kmlfolder").
        {{L"kmlfolder"}, false, false, false, false, false, "", "", "", true},
    };
    for (const Case& c : cases) {
        const StartOptions o = parse(c.args);
        // Only the first argument names the row in a failure, so the rows starting with "-setDX"
        // share a label; the empty list has no args[0] to read.
        const std::string label = c.args.empty() ? std::string("(none)") : QString::fromStdWString(c.args[0]).toStdString();
        EXPECT_EQ(o.setDX, c.setDX) << label;
        EXPECT_EQ(o.setOGL, c.setOGL) << label;
        EXPECT_EQ(o.useCwd, c.useCwd) << label;
        EXPECT_EQ(o.dx, c.dx) << label;
        EXPECT_EQ(o.ogl, c.ogl) << label;
        EXPECT_EQ(o.workspace.toStdString(), c.workspace) << label;
        EXPECT_EQ(o.kmlFile.toStdString(), c.kml) << label;
        EXPECT_EQ(o.kuaFile.toStdString(), c.kua) << label;
        EXPECT_EQ(o.firstArgumentIsFile, c.firstIsFile) << label;
    }
}

TEST(StartOptions, CommandLineDecodesAndBoundsIndexes)
{
    // The second entry holds nine bytes that decode to eight wide characters; the byte 0xFF can't
    // occur in UTF-8 at all.
    const char* argv[] = {"Solvane", "caf\xc3\xa9.kml", "\xff"};
    // Changes the character type for the whole process and isn't set back, so later tests run with
    // it too.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ku::system::CommandLineOptions options(3, argv);
    EXPECT_EQ(options.argc(), 3);
    EXPECT_EQ(options.argv(1), L"caf\u00e9.kml");
    EXPECT_EQ(options.argv(2), L"\uFFFD"); // undecodable bytes are kept visible
    // Both ends are tried: one below the first index, and argc itself, which is one past the last.
    // Each gives an empty string.
    EXPECT_EQ(options.argv(-1), L"");
    EXPECT_EQ(options.argv(3), L"");
    EXPECT_EQ(ku::system::CommandLineOptions(0, nullptr).argc(), 0);
}
