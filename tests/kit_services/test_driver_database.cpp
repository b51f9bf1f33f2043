// The driver database object: properties, files, precedence against the
// settings file, and the machine identification.
#include "qxCpuInfo.h"
#include "qxDriverDatabase.h"
#include "qxObjectList.h"
#include "qxRegistry.h"
#include "qxStringObj.h"
#include "servicesEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string gfx(qxRegistry* r, const char* name)
{
    // An absent entry becomes a marker text, so the tables below can expect absence with the same
    // string comparison as a value.
    qxRegistryValue* v = r->findValue(qxRegistry::kGfx, name, false);
    return v ? v->getValueText() : "<missing>";
}

// The two kinds of lookup differ when nothing is found: an unset or unknown property reads as an
// empty string, a missing sub-property as null.
TEST(DriverDatabase, PropertiesAndSubProperties)
{
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    ASSERT_NE(db.get(), nullptr);
    EXPECT_STREQ(db->getProperty(VENDOR), "");
    db->setProperty(VENDOR, "000010DE");
    EXPECT_STREQ(db->getProperty(VENDOR), "000010DE");
    EXPECT_STREQ(db->getProperty(99), "");
    EXPECT_EQ(db->getSubProperty(GFX_CAPABILITY, "X"), nullptr);
    db->setSubProperty(GFX_CAPABILITY, "X", "1");
    // A sub-property set to null reads back as null, just like one that was never set.
    db->setSubProperty(GFX_CAPABILITY, "Y", nullptr);
    db->setSubProperty(GFX_CAPABILITY, "X", "2");
    EXPECT_STREQ(db->getSubProperty(GFX_CAPABILITY, "X"), "2");
    EXPECT_EQ(db->getSubProperty(GFX_CAPABILITY, "Y"), nullptr);
    EXPECT_EQ(db->getSubProperty(GFX_CAPABILITY, "x"), nullptr);  // names match exactly
}

// One table row: the properties that describe the machine, the rules to run against them, and the
// [GFX] entries expected afterwards.
struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> props;
    const char* rules;
    std::vector<std::pair<std::string, std::string>> gfx;
};

class Applied : public ::testing::TestWithParam<Case> {};

// The properties are in place before apply runs, because the conditions in the rules are tested
// against them.
TEST_P(Applied, RulesReachGfx)
{
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    for (auto& p : GetParam().props)
        db->setProperty(p.first, p.second.c_str());
    // Set for every row, though only the Capability row asks for it.
    db->setSubProperty(GFX_CAPABILITY, "QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT", "1");
    Held<qxRegistry> r(qxCreateRegistry());
    ASSERT_TRUE(db->setText(GetParam().rules, "test"));
    EXPECT_TRUE(db->apply(r.get(), qxRegistry::kGfx, false));
    for (auto& g : GetParam().gfx)
        EXPECT_EQ(gfx(r.get(), g.first.c_str()), g.second) << g.first;
    EXPECT_STREQ(db->getRawDatabase(), "");  // one text serves one apply
}

// Vendor matches although the rule writes the value in lower case and the property in upper case.
// DriverVersion compares a rule of two parts with a version of four, and equal leading parts
// satisfy ">=". Nested enters the outer block for dx8 and then only the inner block for 8.1, so
// v80 stays missing.
INSTANTIATE_TEST_SUITE_P(
    Table, Applied,
    ::testing::Values(
        Case{"Vendor", {{VENDOR, "0000102B"}}, "VENDOR = 0000102b { SETTINGS { a = 1 } }", {{"a", "1"}}},
        Case{"OtherVendor", {{VENDOR, "00001002"}}, "VENDOR = 0000102B { SETTINGS { a = 1 } }", {{"a", "<missing>"}}},
        Case{"Capability", {},
             "GFX_CAPABILITY (QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT) = 1 { SETTINGS { shaders = on } }",
             {{"shaders", "on"}}},
        Case{"DriverVersion", {{DRIVER, "00006.00014.00010.04403"}},
             "DRIVER >= 00006.00014 { SETTINGS { newDriver = true } }", {{"newDriver", "true"}}},
        Case{"Nested", {{PLATFORM, "dx8"}, {PLATFORM_VERSION, "8.1"}},
             "PLATFORM = dx8 { PLATFORM_VERSION = 8.1 { SETTINGS { v81 = yes } } PLATFORM_VERSION = 8.0 { SETTINGS { v80 = yes } } }",
             {{"v81", "yes"}, {"v80", "<missing>"}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// No text is set here: the answers come from the built-in database and depend on the properties.
// GPUTLPerfRating is 1.5 for this chipset, while the bad-file test below, which sets only OS, gets
// 1.0.
TEST(DriverDatabase, BuiltInTextGivesTheExampleAnswers)
{
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    db->setProperty(PLATFORM, "dx8");
    db->setProperty(PLATFORM_VERSION, "8.1");
    db->setProperty(VENDOR, "000010DE");
    db->setProperty(CHIPSET, "00000250-00000000-000000A3");
    Held<qxRegistry> r(qxCreateRegistry());
    EXPECT_TRUE(db->applyInternal(r.get(), qxRegistry::kGfx, false));
    EXPECT_EQ(gfx(r.get(), "GPUVertexShaderPerfRating"), "2.1");
    EXPECT_EQ(gfx(r.get(), "GPUTLPerfRating"), "1.5");
    EXPECT_EQ(gfx(r.get(), "CPUVertexBlendEfficiency"), "1.0");
    EXPECT_STREQ(db->getDatabaseFileName(), "<internal driver database>");
}

// "kestrin.ini" first, then "drivers.ini", then the built-in text.
TEST(DriverDatabase, KestrinIniBeatsDriversIniBeatsTheBuiltInText)
{
    // The sources go into one registry in order of rank, and a later one does not replace an entry
    // already there. So 9 survives the 8 from drivers.ini, 7 survives the built-in rating, and
    // CPUVertexBlendEfficiency, which neither file names, comes from the built-in text.
    TempFolder dir;
    dir.write("kestrin.ini", "[GFX]\nGPUTLPerfRating = 9\n");
    dir.write("drivers.ini", "SETTINGS\n{\n GPUTLPerfRating = 8 ; lost to kestrin.ini\n"
                             " GPUVertexShaderPerfRating = 7\n}\n");
    Held<qxRegistry> r(qxCreateRegistry());
    ASSERT_TRUE(r->load("kestrin.ini", dir.path().c_str()));
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    // A null name stands for "drivers.ini" in the given folder, as the next check shows.
    ASSERT_TRUE(db->loadFile(nullptr, dir.path().c_str()));
    EXPECT_EQ(std::string(db->getDatabaseFileName()), dir.file("drivers.ini"));
    EXPECT_TRUE(db->apply(r.get(), qxRegistry::kGfx, false));
    EXPECT_TRUE(db->applyInternal(r.get(), qxRegistry::kGfx, false));
    EXPECT_EQ(gfx(r.get(), "GPUTLPerfRating"), "9");
    EXPECT_EQ(gfx(r.get(), "GPUVertexShaderPerfRating"), "7");
    EXPECT_EQ(gfx(r.get(), "CPUVertexBlendEfficiency"), "1.0");
}

// Neither a failed loadFile nor a setText with null drops the text set earlier: the apply that
// follows still finds a = 1.
TEST(DriverDatabase, AMissingFileLeavesTheTextAlone)
{
    TempFolder dir;
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    ASSERT_TRUE(db->setText("SETTINGS { a = 1 }", "text"));
    EXPECT_FALSE(db->loadFile("none.ini", dir.path().c_str()));
    EXPECT_NE(std::strstr(db->getRawDatabase(), "a = 1"), nullptr);
    EXPECT_FALSE(db->setText(nullptr, "x"));
    Held<qxRegistry> r(qxCreateRegistry());
    EXPECT_TRUE(db->apply(r.get(), qxRegistry::kGfx, false));
    EXPECT_TRUE(db->apply(r.get(), qxRegistry::kGfx, false));  // an empty text now
    EXPECT_EQ(gfx(r.get(), "a"), "1");
}

// The state of a load and parse is not copied: a copy has its own empty
// text, no open file, no parse position into the source's text, line 0.
TEST(DriverDatabase, ACopyStartsWithoutTheSourcesLoadAndParseState)
{
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    ASSERT_TRUE(db->setText("SETTINGS { a = 1 }", "the source's text"));
    db->setProperty(VENDOR, "000010DE");
    db->_currentLine = 7;
    // Flipped away from its initial value, so the check in the loop can tell a copy with its own
    // starting value from one that took over the source's.
    db->_verbose = !db->_verbose;
    // A made-up parse position three characters into the source's text. Carried over to a copy, it
    // would point into a buffer that the copy does not own.
    db->_dbIndex = db->getRawDatabase() + 3;
    for (int kind : {qxObject::kShallowCopy, qxObject::kDeepCopy, qxObject::kConstructCopy}) {
        SCOPED_TRACE(kind);
        // Each copy is released at the end of its round, so the checks after the loop also show
        // that destroying copies leaves the source's name and line number intact.
        Held<qxDriverDatabase> copy(static_cast<qxDriverDatabase*>(db->createCopy(kind)));
        ASSERT_NE(copy.get(), nullptr);
        EXPECT_EQ(copy->_dbIndex, nullptr);
        EXPECT_EQ(copy->_currentLine, 0);
        EXPECT_NE(copy->_verbose, db->_verbose);
        EXPECT_EQ(copy->_databaseFile, nullptr);
        ASSERT_NE(copy->_rawDatabase, nullptr);
        EXPECT_NE(copy->_rawDatabase, db->_rawDatabase);
        EXPECT_STREQ(copy->getRawDatabase(), "");
        EXPECT_NE(copy->_databaseFileName, db->_databaseFileName);
        EXPECT_STRNE(copy->getDatabaseFileName(), "the source's text");
    }
    EXPECT_STREQ(db->getDatabaseFileName(), "the source's text");
    EXPECT_EQ(db->_currentLine, 7);
    // The made-up position is withdrawn before the database is released.
    db->_dbIndex = nullptr;
}

TEST(DriverDatabase, BadFilesGiveAReportAndTheBuiltInDefaults)
{
    TempFolder dir;
    // A valid block comes first, to show that settings read before the error stay applied although
    // apply returns false.
    std::string junk = "SETTINGS { early = 1 }\n";
    for (int i = 0; i < 4000; ++i)
        junk += char((i * 97 + 13) % 256);
    junk += "\n";
    for (int i = 0; i < 5000; ++i)
        junk += "OS = linux {";
    dir.write("drivers.ini", junk);
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    db->setProperty(OS, "linux");
    Held<qxRegistry> r(qxCreateRegistry());
    // Empties the list, so that a "syntax error" reported by an earlier test cannot satisfy the
    // check below.
    clearReports();
    ASSERT_TRUE(db->loadFile("drivers.ini", dir.path().c_str()));
    EXPECT_FALSE(db->apply(r.get(), qxRegistry::kGfx, false));
    EXPECT_TRUE(reportsContain("syntax error"));
    EXPECT_EQ(gfx(r.get(), "early"), "1");
    // The built-in text still applies after the failure and fills in what the file did not supply.
    EXPECT_TRUE(db->applyInternal(r.get(), qxRegistry::kGfx, false));
    EXPECT_EQ(gfx(r.get(), "GPUTLPerfRating"), "1.0");
}

TEST(DriverDatabase, OverrideSourceMapsNamedBlocks)
{
    Held<qxRegistry> map(qxCreateRegistry());
    // The name of a block is looked up in this section of the map, and the value found is the
    // section its settings go to: "shadows" leads to DISPLAY.
    map->setString(qxRegistry::kUtils, "shadows", "DISPLAY");
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    const char* rules = "SETTINGS (shadows) { s = 1 }\nSETTINGS (unmapped) { u = 2 }\nSETTINGS { d = 3 }";
    Held<qxRegistry> r(qxCreateRegistry());
    // With IGNORE_SETTING only mapped blocks count: s reaches DISPLAY, while the unmapped block
    // and the one without a name are both dropped.
    db->setOverrideSource(map.get(), qxRegistry::kUtils, qxDriverDatabase::IGNORE_SETTING);
    db->setText(rules, "t");
    db->apply(r.get(), qxRegistry::kGfx, false);
    EXPECT_NE(r->findValue(qxRegistry::kDisplay, "s", false), nullptr);
    EXPECT_EQ(r->getSectionIndex("unmapped", false), -1);
    EXPECT_EQ(gfx(r.get(), "d"), "<missing>");

    Held<qxRegistry> r2(qxCreateRegistry());
    // With USE_DEFAULT_SECTION the unmapped block goes to a section of its own name, and the
    // unnamed one to the section passed to apply, here GFX.
    db->setOverrideSource(map.get(), qxRegistry::kUtils, qxDriverDatabase::USE_DEFAULT_SECTION);
    // Set again because the apply above used up the text.
    db->setText(rules, "t");
    db->apply(r2.get(), qxRegistry::kGfx, false);
    EXPECT_NE(r2->findValue(r2->getSectionIndex("unmapped", false), "u", false), nullptr);
    EXPECT_EQ(gfx(r2.get(), "d"), "3");
    // A null source switches the mapping off, whatever else is passed: the 7 and IGNORE_SETTING
    // are not kept, and the section becomes -1 with the default mode.
    db->setOverrideSource(nullptr, 7, qxDriverDatabase::IGNORE_SETTING);
    EXPECT_EQ(db->_overrideSourceSection, -1);
    EXPECT_EQ(db->_overrideMode, qxDriverDatabase::USE_DEFAULT_SECTION);
}

// A probe for identifySystem: an object, so that it can sit in the list, and a describer, so that
// it can be asked for the platform and vendor.
class Card : public qxObject, public qxDriverDescriber {
public:
    Card() : qxObject() {}
    void describeDriver(qxDriverDatabase* db) override
    {
        db->setProperty(PLATFORM, "dx8");
        db->setProperty(VENDOR, "000010DE");
    }
};

TEST(DriverDatabase, IdentifiesTheMachineAndAsksTheProbes)
{
    Held<qxDriverDatabase> db(qxCreateDriverDatabase());
    qxObjectList* probes = qxObjectList::instantiateFromPool(nullptr);
    Card card;
    probes->append(&card);
    db->identifySystem(probes);
    // The card lives on the stack, so it is taken out of the list before the list is released and
    // while the card still exists.
    probes->removeAt(0);
    probes->unref();
    EXPECT_STREQ(db->getProperty(OS), "linux");
    EXPECT_STREQ(db->getProperty(VENDOR), "000010DE");
    EXPECT_STREQ(db->getProperty(PLATFORM), "dx8");
#if defined(__x86_64__)
    int vendor = int(qxGetCpuInfo(0));
    // Other vendors are left unchecked, so the test also passes on machines with neither of these
    // two codes.
    if (vendor == 1 || vendor == 2) {
        EXPECT_STREQ(db->getProperty(CPU_VENDOR), vendor == 1 ? "amd" : "intel");
    }
#endif
}

TEST(DriverVersion, TextForms)
{
    Held<qxDriverVersion> v(qxDriverVersion::instantiateFromPool(nullptr));
    // Four 16-bit parts, highest first: 0x0006, 0x000E, 0x000A and 0x1133 are 6, 14, 10 and 4403.
    // The plain form pads decimal parts to five digits, the other hexadecimal parts to four.
    v->setFromQuad(0x0006000E000A1133ULL);
    Held<qxStringObj> s(qxStringObj::instantiateFromPool(nullptr));
    v->toString(s.get(), false);
    EXPECT_STREQ(s->getText(), "00006.00014.00010.04403");
    // Uses the same string object again: the second form replaces the first and is not appended to
    // it.
    v->toString(s.get(), true);
    EXPECT_STREQ(s->getText(), "0006.000E.000A.1133");
}

// The type word takes the vendor code and the type code from the table test below. The codes do
// not follow the order of the names: 19 is pentium_3 and 20 is pentium_2. A code without a word
// gives null.
TEST(MachineWords, CpuNames)
{
    EXPECT_STREQ(qxCpuVendorWord(2), "intel");
    EXPECT_EQ(qxCpuVendorWord(0), nullptr);
    EXPECT_STREQ(qxCpuTypeWord(1, 4), "k6");
    EXPECT_STREQ(qxCpuTypeWord(1, 6), "athlon");
    EXPECT_STREQ(qxCpuTypeWord(2, 20), "pentium_2");
    EXPECT_STREQ(qxCpuTypeWord(2, 19), "pentium_3");
    EXPECT_STREQ(qxCpuTypeWord(2, 21), "pentium_4");
    EXPECT_EQ(qxCpuTypeWord(1, 1), nullptr);
}

// The three inputs of qxCpuTypeCode, followed by the code it should return.
struct TypeCase {
    int vendor, family, model, code;
};

// Within a family the model can decide the code: for vendor 1, family 5, models 3, 7, 8 and 12
// give 2, 3, 4 and 5. Combinations that are not known give 0, such as vendor 3, or family 15 of
// vendor 1.
TEST(CpuInfo, TypeCodes)
{
    const TypeCase cases[] = {
        {1, 4, 9, 1},   {1, 5, 3, 2},  {1, 5, 7, 3},   {1, 5, 8, 4},   {1, 5, 12, 5}, {1, 6, 0, 6},
        {2, 4, 1, 7},   {2, 4, 8, 13}, {2, 4, 6, 0},   {2, 5, 2, 14},  {2, 5, 4, 15}, {2, 6, 1, 16},
        {2, 6, 5, 17},  {2, 6, 6, 18}, {2, 6, 11, 19}, {2, 6, 9, 20},  {2, 15, 2, 21}, {3, 5, 4, 0},
        {1, 15, 1, 0},
    };
    for (const TypeCase& c : cases)
        EXPECT_EQ(qxCpuTypeCode(c.vendor, c.family, c.model), c.code)
            << c.vendor << " " << c.family << " " << c.model;
}

// Builds identification words without asking the processor. Whatever is not set here stays zero,
// sseUsable included.
qxCpuIdWords words(const char* vendor, uint32_t signature, uint32_t features, uint32_t ext)
{
    qxCpuIdWords w{};
    w.available = true;
    std::strcpy(w.vendor, vendor);
    w.signature = signature;
    w.features = features;
    w.extFeatures = ext;
    // Each byte of this word is different, so a query that picks the wrong one returns a visibly
    // wrong number.
    w.l1[1] = 0x11223344;
    w.l2[2] = 0x01004140;
    return w;
}

TEST(CpuInfo, QueriesFromTheIdentificationWords)
{
    // The low three digits of the signature are family, model and stepping: 0x65A is family 6,
    // model 5, stepping 10, which gives type code 6.
    qxCpuIdWords amd = words("AuthenticAMD", 0x0000065A, 1u << 23, (1u << 22) | (1u << 31));
    EXPECT_EQ(qxDecodeCpuInfo(amd, 0), 1u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 1), 6u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 22), 1u);  // MMX extensions without SSE
    EXPECT_EQ(qxDecodeCpuInfo(amd, 28), 0u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 26), 1u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 25), 0u);
    // The cache queries cut fields out of the two words: 0x11 is the top byte of 0x11223344 and
    // 0x44 its lowest. From 0x01004140 come the upper half 0x0100, the digit 4 in bits 12 to 15,
    // and the low byte 0x40.
    EXPECT_EQ(qxDecodeCpuInfo(amd, 30), 0x11u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 33), 0x44u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 46), 0x0100u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 47), 4u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 49), 0x40u);
    EXPECT_EQ(qxDecodeCpuInfo(amd, 4), 1u);
    // A query number that is not known answers 0.
    EXPECT_EQ(qxDecodeCpuInfo(amd, 99), 0u);

    qxCpuIdWords intel = words("GenuineIntel", 0x00000695, (1u << 25) | 1u | (1u << 15), 0);
    EXPECT_EQ(qxDecodeCpuInfo(intel, 1), 20u);  // family 6 model 9
    EXPECT_EQ(qxDecodeCpuInfo(intel, 5), 1u);   // floating-point unit
    EXPECT_EQ(qxDecodeCpuInfo(intel, 19), 1u);  // conditional moves, bit 15
    EXPECT_EQ(qxDecodeCpuInfo(intel, 28), 1u);
    EXPECT_EQ(qxDecodeCpuInfo(intel, 29), 0u);  // reported, but it faults
    // Query 28 follows the feature bit alone, while 29 also needs this flag, so only 29 changes
    // from 0 to 1 here.
    intel.sseUsable = true;
    EXPECT_EQ(qxDecodeCpuInfo(intel, 29), 1u);
    EXPECT_EQ(qxDecodeCpuInfo(intel, 30), 0u);  // AMD only

    // With available left false, the queries answer 0.
    qxCpuIdWords none{};
    EXPECT_EQ(qxDecodeCpuInfo(none, 0), 0u);
    EXPECT_EQ(qxDecodeCpuInfo(none, 4), 0u);
}

// A processor (or virtual machine) without the extended identification
// functions: SSE is still found usable from function 1 alone.
TEST(CpuInfo, NoExtendedFunctionsStillFindsSse)
{
    qxCpuIdWords w{};
    // The callback stands in for the processor's identification instruction; returning false means
    // that the function is not supported.
    qxReadCpuIdWords(&w, [](uint32_t function, uint32_t r[4]) {
        if (function == 0) {
            r[0] = 1;  // highest basic function
            // The vendor name is spread over the registers out of order: the first four letters in
            // r[1], the next in r[3] and the last in r[2].
            std::memcpy(&r[1], "Genu", 4);
            std::memcpy(&r[3], "ineI", 4);
            std::memcpy(&r[2], "ntel", 4);
            return true;
        }
        if (function == 1) {
            r[0] = 0x00000695;
            r[1] = r[2] = 0;
            // Bit 25 reports SSE and bit 23 MMX.
            r[3] = (1u << 25) | (1u << 23);
            return true;
        }
        return false;  // no 0x80000000 and above
    });
    EXPECT_TRUE(w.available);
    EXPECT_STREQ(w.vendor, "GenuineIntel");
    EXPECT_EQ(qxDecodeCpuInfo(w, 28), 1u);
#if defined(__x86_64__)
    // Nothing in the test sets the usable flag, so qxReadCpuIdWords has to find it out by itself.
    EXPECT_EQ(qxDecodeCpuInfo(w, 29), 1u) << "the extended functions decide nothing about SSE";
#endif
    EXPECT_EQ(qxDecodeCpuInfo(w, 26), 0u);
    // The brand text comes from the extended functions, so it stays empty without them.
    EXPECT_EQ(w.brand[0], 0);
}

TEST(CpuInfo, ThisMachine)
{
    // This query returns the address of the vendor text as a number, hence the cast back to a
    // pointer.
    const char* vendor = reinterpret_cast<const char*>(qxGetCpuInfo(2));
    ASSERT_NE(vendor, nullptr);
#if defined(__x86_64__)
    EXPECT_EQ(std::strlen(vendor), 12u);
    // SSE is part of the x86-64 baseline, so it can be expected on every such machine.
    EXPECT_EQ(qxGetCpuInfo(29), 1u);
    // The bounds are wide because the speed depends on the machine. The second call must match
    // exactly, which a fresh measurement would hardly do.
    unsigned speed = unsigned(qxGetCpuInfo(58));
    EXPECT_GE(speed, 100u);
    EXPECT_LE(speed, 12000u);
    EXPECT_EQ(qxGetCpuInfo(58), speed);  // measured once
#endif
}

}  // namespace
