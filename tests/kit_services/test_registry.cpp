// The settings registry over real files: the dialect, includes, saving, merging.
#include "ini_cases.h"
#include "qxFile.h"
#include "qxRegistry.h"
#include "qxStringObj.h"
#include "qxStringRefList.h"
#include "servicesEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns one registry and releases it at the end of the scope, also when a failed ASSERT leaves the
// test early.
struct RegistryHolder {
    qxRegistry* r = qxCreateRegistry();
    ~RegistryHolder() { qxRelease(r); }
    qxRegistry* operator->() const { return r; }
};

// Lists the values in table order, skipping empty entries. A value outside any section has no
// section name and gets "", the form the shared cases use, so the result can be compared with them
// directly.
std::vector<IniValue> contents(qxRegistry* r)
{
    std::vector<IniValue> out;
    for (int i = 0; i < r->getValueTableSize(); ++i) {
        qxRegistryValue* v = r->getValueAt(i);
        if (!v)
            continue;
        const char* section = r->getSectionName(v->_section);
        out.push_back({section ? section : "", v->getValueNameText(), v->getValueText()});
    }
    return out;
}

// Looks up without creating. "<missing>" tells an absent value from one stored with empty text.
std::string text(qxRegistry* r, int section, const char* name)
{
    qxRegistryValue* v = r->findValue(section, name, false);
    return v ? v->getValueText() : "<missing>";
}

class Snippets : public ::testing::TestWithParam<IniCase> {};

// Runs the same cases as the line parser's test, but through a real file and the registry, so the
// order of the values in the table is checked too.
TEST_P(Snippets, LoadIntoSectionsNamesAndValues)
{
    TempFolder dir;
    dir.write("s.ini", GetParam().text);
    RegistryHolder r;
    ASSERT_TRUE(r->load(dir.file("s.ini").c_str(), nullptr));
    EXPECT_EQ(contents(r.r), GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(Table, Snippets, ::testing::ValuesIn(iniCases()),
                         [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(Registry, SectionIndexes)
{
    RegistryHolder r;
    // Built-in sections hold the fixed indexes 0 to 9 and are found in any letter case. New names
    // are numbered from 10 in the order they are first asked for, and "MINE" finds the section
    // made for "Mine".
    EXPECT_EQ(r->getSectionIndex("gfx", false), 4);
    EXPECT_EQ(r->getSectionIndex("Core", false), 2);
    EXPECT_EQ(r->getSectionIndex("Mine", false), -1);
    EXPECT_EQ(r->getSectionIndex("Mine", true), 10);
    EXPECT_EQ(r->getSectionIndex("MINE", true), 10);
    EXPECT_EQ(r->getSectionIndex("Other", true), 11);
    EXPECT_STREQ(r->getSectionName(11), "Other");
    EXPECT_EQ(r->getSectionName(12), nullptr);
    EXPECT_EQ(r->getSectionName(-1), nullptr);
}

TEST(Registry, TypedGettersParseAndStoreDefaults)
{
    RegistryHolder r;
    r->setString(2, "one", "1");
    r->setString(2, "hex", "0x10");
    r->setString(2, "oct", "010");
    r->setString(2, "flag", "True");
    r->setString(2, "ratio", "1.5");
    r->setString(2, "junk", "abc");

    bool b = true;
    // A getter answers whether a stored text could be parsed. If not, the output takes the default
    // in the fourth argument, and the fifth says whether that default is stored.
    EXPECT_FALSE(r->getBool(2, "one", &b, false, false));  // "1" is no bool
    EXPECT_FALSE(b);
    EXPECT_EQ(text(r.r, 2, "one"), "1");
    clearReports();
    EXPECT_FALSE(r->getBool(2, "one", &b, true, true));
    EXPECT_TRUE(b);
    EXPECT_EQ(text(r.r, 2, "one"), "1");  // the user's text survives the stored default
    EXPECT_TRUE(reportsContain("one = \"1\" is not a valid bool"));
    EXPECT_TRUE(r->getBool(2, "flag", &b, false, false));
    EXPECT_TRUE(b);

    int i = 0;
    // The prefix picks the base: "0x10" is 16 and "010" is octal, so 8.
    EXPECT_TRUE(r->getInt(2, "hex", &i, 0, false));
    EXPECT_EQ(i, 16);
    EXPECT_TRUE(r->getInt(2, "oct", &i, 0, false));
    EXPECT_EQ(i, 8);
    EXPECT_FALSE(r->getInt(2, "junk", &i, 7, true));
    EXPECT_EQ(i, 7);
    EXPECT_EQ(text(r.r, 2, "junk"), "abc");
    EXPECT_TRUE(reportsContain("is not a valid int"));
    // With storing off, an absent name yields the default but leaves no entry behind.
    EXPECT_FALSE(r->getInt(2, "absent", &i, -3, false));
    EXPECT_EQ(r->findValue(2, "absent", false), nullptr);

    float f = 0;
    EXPECT_TRUE(r->getFloat(2, "ratio", &f, 0, false));
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_FALSE(r->getFloat(2, "missing", &f, 2.25f, true));
    // A stored float default is written with six decimals, so 2.25 becomes "2.250000".
    EXPECT_EQ(text(r.r, 2, "missing"), "2.250000");

    qxStringRef s;
    EXPECT_FALSE(r->getString(4, "name", &s, "default", false));
    EXPECT_STREQ(s.c_str(), "default");
    s.release();
}

TEST(Registry, StringListsSplitAndStore)
{
    RegistryHolder r;
    // Blanks around items are dropped but an empty item counts, so the text gives five: a, b, c,
    // an empty one and d.
    r->setString(2, "list", " a , b,c ,, d ");
    qxStringRefList* list = qxStringRefList::instantiateFromPool(nullptr);
    ASSERT_TRUE(r->getStringList(2, "list", list, false));
    ASSERT_EQ(list->getCount(), 5);
    EXPECT_STREQ(list->getText(0), "a");
    EXPECT_STREQ(list->getText(2), "c");
    EXPECT_STREQ(list->getText(3), "");
    EXPECT_STREQ(list->getText(4), "d");
    // The list still holds the five items read above and serves as the default for the absent
    // name. It is stored joined by commas without blanks, the empty item included.
    EXPECT_FALSE(r->getStringList(2, "none", list, true));
    EXPECT_EQ(text(r.r, 2, "none"), "a,b,c,,d");
    list->unref();
}

TEST(Registry, VectorsUseTheirTextForm)
{
    RegistryHolder r;
    float v[3] = {1, 2.5f, -3};
    // The array is both default and output: the name is absent, so the call answers false and
    // stores the three numbers in their text form.
    EXPECT_FALSE(qxRegistryGetFloats(r.r, 4, "v", v, 3, true));
    EXPECT_EQ(text(r.r, 4, "v"), "<1.000000,2.500000,-3.000000>");
    r->setString(4, "w", " < 4 , 5.5 > ");
    float w[2] = {0, 0};
    EXPECT_TRUE(qxRegistryGetFloats(r.r, 4, "w", w, 2, false));
    EXPECT_FLOAT_EQ(w[1], 5.5f);
    r->setString(4, "bad", "<1,x>");
    // One bad component rejects the whole vector. Though "1" could be read, w[0] keeps the 4 from
    // the call before, so a caller never gets a half-filled result.
    EXPECT_FALSE(qxRegistryGetFloats(r.r, 4, "bad", w, 2, false));
    EXPECT_FLOAT_EQ(w[0], 4.0f);
}

TEST(Registry, TableGrowsAndReusesEmptyEntries)
{
    RegistryHolder r;
    EXPECT_EQ(r->getValueTableSize(), 256);
    // One value more than the 256 entries, which doubles the table to 512.
    for (int i = 0; i < 257; ++i)
        r->setInt(9, ("k" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(r->getValueTableSize(), 512);
    EXPECT_EQ(r->getValueCount(9), 257);
    // Clearing empties the entries but keeps the table at its grown size. The next value then goes
    // into entry 0 and not behind the old ones.
    r->clear();
    EXPECT_EQ(r->getValueTableSize(), 512);
    EXPECT_EQ(r->getValueCount(9), 0);
    r->setInt(9, "again", 1);
    EXPECT_NE(r->getValueAt(0), nullptr);
}

TEST(Registry, CaseInsensitiveNamesWhenAsked)
{
    RegistryHolder r;
    r->setString(2, "Name", "x");
    EXPECT_EQ(r->findValue(2, "NAME", false), nullptr);
    // Value names are case-sensitive unless this is switched off, unlike section names. The flag
    // works at lookup, so it also applies to values stored before.
    r->_valueNameCaseSensitive = false;
    EXPECT_NE(r->findValue(2, "NAME", false), nullptr);
}

// A section named "" would be saved as "[]", which the reader skips, so its
// values would come back in the section before it: the empty name is the
// section without a header instead, which saves and reads back where it was.
TEST(Registry, AnEmptySectionNameIsTheSectionWithoutAHeader)
{
    TempFolder dir;
    RegistryHolder r;
    EXPECT_EQ(r->getSectionIndex("", false), -1);
    EXPECT_EQ(r->getSectionIndex("", true), -1);
    EXPECT_EQ(r->getSectionIndex(nullptr, true), -1);
    // The GFX value is stored first on purpose. Saved in plain table order, "loose" would follow
    // the [GFX] header and be read back as part of that section.
    r->setString(qxRegistry::kGfx, "width", "640");
    r->setString(r->getSectionIndex("", true), "loose", "1");
    // Index 10 is the first one a new section would get.
    EXPECT_EQ(r->getSectionName(10), nullptr) << "no section was made for the empty name";
    ASSERT_EQ(r->save(dir.file("out.ini").c_str()), kSuccess);
    RegistryHolder back;
    ASSERT_TRUE(back->load(dir.file("out.ini").c_str(), nullptr));
    EXPECT_EQ(text(back.r, -1, "loose"), "1");
    EXPECT_EQ(text(back.r, qxRegistry::kGfx, "loose"), "<missing>");
    EXPECT_EQ(text(back.r, qxRegistry::kGfx, "width"), "640");
}

TEST(Registry, GoldenSave)
{
    TempFolder dir;
    RegistryHolder r;
    // The values are stored in mixed section order to pin down the layout: they are saved in the
    // order they were set, with a header at each change of section. GFX therefore appears twice,
    // and an empty text still gets its line.
    r->setString(4, "width", "640");
    r->setString(2, "level", "kInfo");
    r->setString(4, "height", "480");
    r->setString(r->getSectionIndex("Extra", true), "x", "");
    ASSERT_EQ(r->save(dir.file("out.ini").c_str()), kSuccess);
    EXPECT_EQ(dir.read("out.ini"),
              "\n[GFX]\nwidth = 640\n"
              "\n[CORE]\nlevel = kInfo\n"
              "\n[GFX]\nheight = 480\n"
              "\n[Extra]\nx = \n");
    // What was saved reads back the same.
    RegistryHolder back;
    ASSERT_TRUE(back->load(dir.file("out.ini").c_str(), nullptr));
    EXPECT_EQ(contents(back.r), contents(r.r));
}

TEST(Registry, ValuesBeforeAnyHeaderSaveFirstAndReadBack)
{
    TempFolder dir;
    dir.write("in.ini", "loose = 1\n[GFX]\na = 2\n");
    RegistryHolder r;
    ASSERT_TRUE(r->load(dir.file("in.ini").c_str(), nullptr));
    ASSERT_EQ(r->save(dir.file("out.ini").c_str()), kSuccess);
    // Values with index -1 come first because no header can lead back to the part above the first
    // one.
    EXPECT_EQ(dir.read("out.ini"), "loose = 1\n\n[GFX]\na = 2\n");
    RegistryHolder back;
    ASSERT_TRUE(back->load(dir.file("out.ini").c_str(), nullptr));
    EXPECT_EQ(text(back.r, -1, "loose"), "1");
}

TEST(Registry, AFailedSaveKeepsTheOldFile)
{
    TempFolder dir;
    dir.write("kestrin.ini", "[CORE]\nkept = yes\n");
    RegistryHolder r;
    r->setString(2, "new", "value");
    // Root may write anywhere; a folder in the place of the temporary file
    // makes the save fail for root too.
    std::string blocker = dir.file("kestrin.ini.tmp." + std::to_string(getpid()));
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    clearReports();
    EXPECT_EQ(r->save(dir.file("kestrin.ini").c_str()), kFailure);
    // The new text goes to the temporary file first, so a failure there leaves the old settings
    // whole.
    EXPECT_EQ(dir.read("kestrin.ini"), "[CORE]\nkept = yes\n");
    EXPECT_TRUE(reportsContain("could not be saved"));
    // The folder has to go, or the last save of this test would fail as well.
    rmdir(blocker.c_str());

    // A parent that is a file.
    EXPECT_EQ(r->save(dir.file("kestrin.ini/inside.ini").c_str()), kFailure);
    EXPECT_EQ(dir.read("kestrin.ini"), "[CORE]\nkept = yes\n");
    // An empty or null name is a plain failure.
    EXPECT_EQ(r->save(""), kFailure);
    EXPECT_EQ(r->save(nullptr), kFailure);
    // A save replaces the file and does not merge into it: "kept" was never in this registry, so
    // it is gone.
    EXPECT_EQ(r->save(dir.file("kestrin.ini").c_str()), kSuccess);
    EXPECT_EQ(dir.read("kestrin.ini"), "\n[CORE]\nnew = value\n");
}

TEST(Registry, MergeWithAndWithoutOverwrite)
{
    RegistryHolder a, b;
    a->setString(2, "same", "a");
    a->setString(2, "onlyA", "a");
    b->setString(2, "same", "b");
    b->setString(b->getSectionIndex("Extra", true), "onlyB", "b");
    // Without overwriting, only names the target lacks are added: "same" stays "a" while "onlyB"
    // arrives.
    EXPECT_TRUE(a->merge(b.r, false));
    EXPECT_EQ(text(a.r, 2, "same"), "a");
    // The lookup does not create, so finding "extra" shows that the merge made the section in the
    // target.
    EXPECT_EQ(text(a.r, a->getSectionIndex("extra", false), "onlyB"), "b");
    EXPECT_TRUE(a->merge(b.r, true));
    EXPECT_EQ(text(a.r, 2, "same"), "b");
    EXPECT_EQ(text(a.r, 2, "onlyA"), "a");
}

TEST(Registry, DuplicateNamesInAFile)
{
    TempFolder dir;
    dir.write("d.ini", "[CORE]\nx = first\nx = second\n");
    RegistryHolder r;
    // Within one file the later of two equal names wins.
    ASSERT_TRUE(r->load(dir.file("d.ini").c_str(), nullptr));
    EXPECT_EQ(text(r.r, 2, "x"), "second");
    RegistryHolder existing;
    existing->setString(2, "x", "kept");
    // With overwriting off, a value set before the load beats both lines of the file.
    ASSERT_TRUE(existing->loadFile(dir.file("d.ini").c_str(), false));
    EXPECT_EQ(text(existing.r, 2, "x"), "kept");
    // A file that is not there answers false and leaves the values as they were.
    EXPECT_FALSE(existing->loadFile(dir.file("none.ini").c_str(), false));
    EXPECT_EQ(text(existing.r, 2, "x"), "kept");
}

TEST(Registry, LoadSearchesTheFolderThenTheKitFolders)
{
    TempFolder dir, root, app;
    dir.write("a.ini", "[CORE]\nfrom = search\n");
    root.write("b.ini", "[CORE]\nfrom = root\n");
    app.write("b.ini", "[CORE]\nfrom = application\n");
    app.write("c.ini", "[CORE]\nfrom = application\n");
    // These folders are shared by the whole process, so the test puts them back to null at its
    // end.
    qxSetKitFolders(root.path().c_str(), app.path().c_str());
    RegistryHolder r;
    ASSERT_TRUE(r->load("a.ini", dir.path().c_str()));
    EXPECT_EQ(text(r.r, 2, "from"), "search");
    // "b.ini" lies in both kit folders and the root folder wins. "c.ini" exists only in the
    // application folder, so the search goes through the others before finding it.
    ASSERT_TRUE(r->load("b.ini", ""));
    EXPECT_EQ(text(r.r, 2, "from"), "root");
    ASSERT_TRUE(r->load("c.ini", dir.path().c_str()));
    EXPECT_EQ(text(r.r, 2, "from"), "application");
    EXPECT_FALSE(r->load("none.ini", dir.path().c_str()));
    EXPECT_EQ(text(r.r, 2, "from"), "application");  // unchanged
    qxSetKitFolders(nullptr, nullptr);
}

TEST(Registry, IncludesNestTwelveDeep)
{
    TempFolder dir;
    // Builds a chain in which each file sets its own value and then includes the next one. The
    // value comes before the include, so it shows which files were reached.
    for (int i = 1; i <= 14; ++i) {
        std::string body = "[CORE]\nlevel" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        if (i < 14)
            body += "#include \"" + std::to_string(i + 1) + ".ini\"\n";
        dir.write(std::to_string(i) + ".ini", body);
    }
    RegistryHolder r;
    clearReports();
    ASSERT_TRUE(r->load(dir.file("1.ini").c_str(), nullptr));
    // 1.ini is the top file; twelve levels of includes reach 13.ini.
    EXPECT_EQ(text(r.r, 2, "level13"), "13");
    // Including 14.ini would be the thirteenth level. It is refused with a report, yet the load as
    // a whole still succeeds.
    EXPECT_EQ(text(r.r, 2, "level14"), "<missing>");
    EXPECT_TRUE(reportsContain("at most 12 deep"));
}

TEST(Registry, IncludeSearchOrder)
{
    TempFolder dir, app;
    // The including file's folder comes before the application folder.
    dir.write("main.ini", "[CORE]\n#include <inc.ini>\n#include \"sub/deep.ini\"\nafter = main\n");
    dir.write("inc.ini", "[CORE]\nwho = beside\n");
    app.write("inc.ini", "[CORE]\nwho = application\n");
    // "inc2.ini" exists only in sub, so it is found only if the search starts from the folder of
    // the file holding the include line, not from that of the top file.
    dir.write("sub/deep.ini", "[GFX]\ndeep = yes\n#include \"inc2.ini\"\n");
    dir.write("sub/inc2.ini", "[GFX]\ninc2 = beside deep\n");
    app.write("only.ini", "[CORE]\nonly = application\n");
    dir.write("second.ini", "#include \"only.ini\"\n");
    qxSetKitFolders("", app.path().c_str());
    RegistryHolder r;
    ASSERT_TRUE(r->load(dir.file("main.ini").c_str(), nullptr));
    EXPECT_EQ(text(r.r, 2, "who"), "beside");
    EXPECT_EQ(text(r.r, 4, "deep"), "yes");
    EXPECT_EQ(text(r.r, 4, "inc2"), "beside deep");
    // The include just before this line ended inside [GFX]. The value still lands in CORE, so a
    // file gets its own section back after an include.
    EXPECT_EQ(text(r.r, 2, "after"), "main");
    // Nothing named "only.ini" lies beside second.ini, so the application folder is the fallback.
    ASSERT_TRUE(r->load(dir.file("second.ini").c_str(), nullptr));
    EXPECT_EQ(text(r.r, 2, "only"), "application");
    qxSetKitFolders(nullptr, nullptr);
}

TEST(Registry, IncludeLoopsAreCutAndReported)
{
    TempFolder dir;
    // Holds both kinds of loop: a.ini includes itself directly, and again by way of b.ini.
    dir.write("a.ini", "[CORE]\na = 1\n#include \"b.ini\"\n#include \"a.ini\"\n");
    dir.write("b.ini", "[CORE]\nb = 2\n#include \"a.ini\"\n");
    RegistryHolder r;
    clearReports();
    // A loop skips the offending include only; the values of both files are still read.
    ASSERT_TRUE(r->load(dir.file("a.ini").c_str(), nullptr));
    EXPECT_EQ(text(r.r, 2, "a"), "1");
    EXPECT_EQ(text(r.r, 2, "b"), "2");
    EXPECT_TRUE(reportsContain("includes itself"));
}

TEST(Registry, BadInputGivesAReportAndKeepsTheRest)
{
    TempFolder dir;
    // The 9000 characters run past the line limit, so the cut also drops the equals sign and what
    // follows it. What is left has no value to store.
    std::string junk = "[CORE]\ngood = 1\n" + std::string(9000, 'x') + " = long\n";
    // Since 131 is odd, the formula passes through all 256 byte values before it repeats, among
    // them zero bytes, line ends, brackets and backslashes. The sequence is the same on each run.
    for (int i = 0; i < 2000; ++i)
        junk += char((i * 131 + 7) % 256);
    // The line end closes the last junk line and the new header sets the section again, whatever
    // the junk may have opened.
    junk += "\n[GFX]\nlater = 2\n";
    dir.write("junk.ini", junk);
    RegistryHolder r;
    clearReports();
    ASSERT_TRUE(r->load(dir.file("junk.ini").c_str(), nullptr));
    EXPECT_EQ(text(r.r, 2, "good"), "1");
    EXPECT_EQ(text(r.r, 4, "later"), "2");
    EXPECT_TRUE(reportsContain("were cut"));
    EXPECT_TRUE(reportsContain("no setting"));
}

TEST(Registry, TheKitReadItsSettingsFromMemory)
{
    // This is the kit's shared registry, filled before the test runs, so the test only reads it
    // and does not release it.
    qxRegistry* core = qxGetCoreRegistry();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(text(core, 4, "fromKestrinIni"), "yes");
}

}  // namespace
