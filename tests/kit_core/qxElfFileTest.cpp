/*
 * Checks an ELF reader against three kinds of input: the running test program, small files built
 * byte by byte, and damaged variants of those. The order of calls is open, then loadSymbols, then
 * lookups by address, though fillSymbolTable loads the symbols itself. smallElf produces the
 * bytes, the fixture's writeFile puts them on disk for open to read by path, and TearDown deletes
 * them. Readers come from a pool and go back through unref.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kitCoreTestSupport.h"
#include "qxElfFile.h"
#include "qxSymbolTable.h"

// C linkage leaves the symbol name unmangled, so the lookup can expect exactly this spelling.
// `used` has the function emitted and `noinline` keeps it from dissolving into a caller, so there
// is a symbol to find.
extern "C" __attribute__((noinline, used)) int elfProbeFunction(int x) { return x * 3 + 1; }

namespace probe {
__attribute__((noinline, used)) int scaled(int x) { return x * 7 - 2; }
}  // namespace probe

namespace {

class ElfFiles : public KitTest {
protected:
    std::string writeFile(const std::vector<uint8_t>& bytes)
    {
        char name[] = "/tmp/qxElfFileTestXXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        // An empty vector skips the write and leaves a file of length 0, which the "empty" damage
        // case relies on.
        if (!bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        }
        ::close(fd);
        _files.push_back(name);
        return name;
    }
    void TearDown() override
    {
        for (const std::string& f : _files)
            unlink(f.c_str());
        KitTest::TearDown();
    }
    std::vector<std::string> _files;
};

// Turns a run-time address into the one stored in the file's symbol table by subtracting the load
// base that dladdr reports. This holds for a position-independent executable linked from address
// 0, where symbol values are offsets from that base.
uint64_t fileAddress(const void* function)
{
    Dl_info info;
    EXPECT_NE(dladdr(function, &info), 0);
    return uint64_t(reinterpret_cast<uintptr_t>(function) - reinterpret_cast<uintptr_t>(info.dli_fbase));
}

TEST_F(ElfFiles, FindsOwnFunctionsByAddress)
{
    qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
    ASSERT_NE(elf, nullptr);
    ASSERT_EQ(elf->open("/proc/self/exe"), kSuccess);
    EXPECT_TRUE(elf->is64Bit());
    ASSERT_EQ(elf->loadSymbols(), kSuccess);
    EXPECT_GT(elf->getSymbolCount(), 0);

    char name[256];
    uint64_t start = 0, size = 0;
    uint64_t address = fileAddress(reinterpret_cast<void*>(&elfProbeFunction));
    // One byte past the entry is still inside the function, so the check on `start` proves that
    // the symbol's beginning comes back and not the queried address.
    ASSERT_EQ(elf->lookupFunction(address + 1, name, sizeof name, &start, &size), kSuccess);
    EXPECT_STREQ(name, "elfProbeFunction");
    EXPECT_EQ(start, address);
    EXPECT_GT(size, 0u);
    address = fileAddress(reinterpret_cast<void*>(&probe::scaled));
    ASSERT_EQ(elf->lookupFunction(address, name, sizeof name, nullptr, nullptr), kSuccess);
    EXPECT_STREQ(name, "probe::scaled(int)");
    EXPECT_EQ(elf->lookupFunction(0, name, sizeof name, nullptr, nullptr), kFailure);
    EXPECT_EQ(elf->fillSymbolTable(nullptr, true), kFailure);
    elf->unref();
}

TEST_F(ElfFiles, DemanglesBothForms)
{
    qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
    // `length` is the size of the output buffer with its terminator: 3 leaves room for "pl", and 9
    // for the eight characters of "Scene::C". The `__Q` and `__F` forms lose their parameter list,
    // while the `_Z` form keeps it. A name that cannot be decoded is copied unchanged.
    struct Case { const char* in; int length; const char* out; } cases[] = {
        {"draw__Q25Scene6Camera", 64, "Scene::Camera::draw"},
        {"init__Fv", 64, "init"},
        {"plain", 64, "plain"},
        {"plain", 3, "pl"},
        {"draw__Q25Scene6Camera", 9, "Scene::C"},
        {"draw__Q95Scene", 64, "Scene::draw"},   // fewer qualifiers than announced
        {"_ZN5probe6scaledEi", 64, "probe::scaled(int)"},
        {"_Znot-a-name", 64, "_Znot-a-name"},
    };
    for (const Case& c : cases) {
        char out[64];
        ASSERT_EQ(elf->demangleName(c.in, out, c.length), kSuccess) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    elf->unref();
}

// A small 32- or 64-bit ELF file: a null section, a symbol table with one
// function symbol, its string table and the section-name table.
std::vector<uint8_t> smallElf(bool is64)
{
    // The parts follow each other without padding. In the 32-bit file the header takes 52 bytes,
    // the strings start at 52, the section names at 76, the symbols at 104 and the section headers
    // at 136, 296 bytes in all. DamagedFilesFailCleanly depends on these positions.
    std::vector<uint8_t> f(is64 ? 64 : 52, 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = uint8_t(v); f[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i)); };
    auto put64 = [&](size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) f[at + i] = uint8_t(v >> (8 * i)); };
    // After the signature come the class (1 for 32-bit, 2 for 64-bit), the little-endian mark and
    // the version. The put helpers store the low byte first to agree with that mark.
    f[0] = 0x7F; f[1] = 'E'; f[2] = 'L'; f[3] = 'F'; f[4] = is64 ? 2 : 1; f[5] = 1; f[6] = 1;
    const char strings[] = "\0draw__Q25Scene6Camera\0";
    const char names[] = "\0.symtab\0.strtab\0.shstrtab\0";
    size_t stringsAt = f.size();
    f.insert(f.end(), strings, strings + sizeof strings);
    size_t namesAt = f.size();
    f.insert(f.end(), names, names + sizeof names);
    size_t symbolsAt = f.size();
    size_t entry = is64 ? 24 : 16;
    f.resize(f.size() + 2 * entry, 0);
    // Symbol 1: name 1, value 0x1000, size 0, global function.
    if (is64) {
        // The two widths order the symbol fields differently: the info byte sits at 4 and the
        // value at 8 in 64-bit entries, against 12 and 4 in 32-bit ones. Info 0x12 is global
        // binding (1) in the high half and function type (2) in the low half.
        put32(symbolsAt + entry, 1); f[symbolsAt + entry + 4] = 0x12; put64(symbolsAt + entry + 8, 0x1000);
    } else {
        put32(symbolsAt + entry, 1); put32(symbolsAt + entry + 4, 0x1000); f[symbolsAt + entry + 12] = 0x12;
    }
    size_t sectionsAt = f.size();
    size_t shentsize = is64 ? 64 : 40;
    f.resize(f.size() + 4 * shentsize, 0);
    // Fills only name, type, offset and size. The link and entry-size fields stay zero, so the
    // loads that these tests expect to succeed must work without them.
    auto section = [&](int i, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
        size_t at = sectionsAt + size_t(i) * shentsize;
        put32(at, name);
        put32(at + 4, type);
        if (is64) { put64(at + 24, offset); put64(at + 32, size); }
        else { put32(at + 16, uint32_t(offset)); put32(at + 20, uint32_t(size)); }
    };
    // The names are offsets into `names`: ".symtab" begins at 1, ".strtab" at 9 and ".shstrtab" at
    // 17. Section 0 stays all zero as the null section.
    section(1, 1, 2, symbolsAt, 2 * entry);
    section(2, 9, 3, stringsAt, sizeof strings);
    section(3, 17, 3, namesAt, sizeof names);
    if (is64) { put64(40, sectionsAt); put16(58, 64); put16(60, 4); put16(62, 3); }
    else { put32(32, uint32_t(sectionsAt)); put16(46, 40); put16(48, 4); put16(50, 3); }
    return f;
}

TEST_F(ElfFiles, SmallFilesInBothWidths)
{
    for (bool is64 : {false, true}) {
        qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
        ASSERT_EQ(elf->open(writeFile(smallElf(is64)).c_str()), kSuccess) << is64;
        EXPECT_EQ(elf->is64Bit(), is64);
        EXPECT_EQ(elf->getSectionCount(), 4);
        // The second argument counts matches from zero: sections 2 and 3 are both string tables,
        // so 1 selects section 3.
        EXPECT_EQ(elf->findSection(qxElfFile::SHT_STRTAB, 1), 3);
        ASSERT_EQ(elf->loadSymbols(), kSuccess);
        ASSERT_EQ(elf->getSymbolCount(), 2);
        char name[64];
        // A symbol of size 0 covers its address and the next byte.
        EXPECT_EQ(elf->lookupFunction(0x1000, name, sizeof name, nullptr, nullptr), kSuccess);
        EXPECT_STREQ(name, "Scene::Camera::draw");
        EXPECT_EQ(elf->lookupFunction(0x1001, name, sizeof name, nullptr, nullptr), kSuccess);
        EXPECT_EQ(elf->lookupFunction(0x1002, name, sizeof name, nullptr, nullptr), kFailure);
        elf->unref();
    }
}

TEST_F(ElfFiles, DamagedFilesFailCleanly)
{
    struct Case {
        const char* what;
        size_t at;       // byte to change, or the length to cut to
        int value;       // -1: cut the file at `at`
        bool opens;      // whether open still succeeds (loadSymbols must then fail or stay in bounds)
    };
    const Case cases32[] = {
        {"empty", 0, -1, false},
        {"cut in the header", 20, -1, false},
        {"cut before the sections", 120, -1, false},
        {"bad signature", 1, 'X', false},
        {"big-endian", 5, 2, false},
        {"unknown class", 4, 9, false},
        {"no section headers", 32, 0, true},   // patched below to zero the offset
        {"section offset past the end", 35, 0x7F, false},
        {"section count huge", 49, 0xFF, false},
        {"section entry size too small", 46, 8, false},
        {"symbol table offset past the end", 0, 0, true},
        {"symbol name past the strings", 0, 0, true},
    };
    for (size_t c = 0; c < sizeof cases32 / sizeof cases32[0]; ++c) {
        const Case& k = cases32[c];
        std::vector<uint8_t> f = smallElf(false);
        // Reads the section header offset back from the header, 136 here. Section 1 then starts at
        // 176 with its file offset in bytes 16 to 19, so setting byte 19 makes that offset
        // enormous. Symbol 1 is the 16 bytes just before the headers, and changing byte 2 moves
        // its name offset from 1 to 0x400001.
        size_t sections = f[32] | f[33] << 8;
        if (k.value < 0)
            f.resize(k.at);
        else if (std::strcmp(k.what, "no section headers") == 0)
            f[32] = f[33] = f[34] = f[35] = 0;
        else if (std::strcmp(k.what, "symbol table offset past the end") == 0)
            f[sections + 40 + 19] = 0x7F;
        else if (std::strcmp(k.what, "symbol name past the strings") == 0)
            f[sections - 16 + 2] = 0x40;  // symbol 1's name offset
        else
            f[k.at] = uint8_t(k.value);
        qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
        qxResult opened = elf->open(writeFile(f).c_str());
        if (std::strcmp(k.what, "no section headers") == 0)
            EXPECT_EQ(opened, kFailure) << k.what;
        else if (std::strcmp(k.what, "symbol table offset past the end") == 0) {
            ASSERT_EQ(opened, kSuccess) << k.what;
            EXPECT_EQ(elf->loadSymbols(), kFailure) << k.what;
        } else if (std::strcmp(k.what, "symbol name past the strings") == 0) {
            ASSERT_EQ(opened, kSuccess) << k.what;
            ASSERT_EQ(elf->loadSymbols(), kSuccess) << k.what;
            // A bad name offset costs only the name: getSymbolName gives null, yet the address
            // still resolves and the caller gets an empty string.
            EXPECT_EQ(elf->getSymbolName(elf->getSymbol(1)), nullptr);
            char name[16];
            EXPECT_EQ(elf->lookupFunction(0x1000, name, sizeof name, nullptr, nullptr), kSuccess);
            EXPECT_STREQ(name, "");
        } else
            EXPECT_EQ(opened, kFailure) << k.what;
        elf->unref();
    }
    qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
    EXPECT_EQ(elf->open("/nonexistent/file"), kFailure);
    // A failed open must leave the object usable enough for loadSymbols to report failure and for
    // unref to work.
    EXPECT_EQ(elf->loadSymbols(), kFailure);
    elf->unref();
}

}  // namespace

TEST_F(ElfFiles, SmallFilesFillSymbolTablesAndDump)
{
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64);
        qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
        ASSERT_EQ(elf->open(writeFile(smallElf(is64)).c_str()), kSuccess);
        qxSymbolTable* table = qxSymbolTable::instantiateFromPool(nullptr);
        ASSERT_EQ(elf->fillSymbolTable(table, false), kSuccess);   // loads the symbols itself
        // The reader counts two symbols, but the null symbol at index 0 does not reach the table.
        EXPECT_EQ(table->getCount(), 1);
        EXPECT_EQ(table->_lowAddress, 0x1000u);
        EXPECT_EQ(table->_highAddress, 0x1400u);
        char name[64];
        ASSERT_EQ(table->lookup(0x1001, name, sizeof name, nullptr, nullptr, nullptr, 0), kSuccess);
        EXPECT_STREQ(name, "Scene::Camera::draw");
        testing::internal::CaptureStdout();
        elf->dumpHeader();
        elf->dumpSectionHeaders();
        elf->dumpSymbols();
        // Ends the capture before the checks, so that their failure messages go to the real
        // output. The dump is expected to show the raw symbol name, unlike the lookup above, which
        // gives the demangled one.
        std::string text = testing::internal::GetCapturedStdout();
        for (const char* expected : {"    ELF header:\n", "            EI_MAG0:    0x7f\n", "            EI_MAG1:    'E'\n",
                                     is64 ? "            EI_CLASS:   ELFCLASS64\n" : "            EI_CLASS:   ELFCLASS32\n",
                                     "    Section headers:  4 (0x4)\n", "    Section header [3]:\n",
                                     "        sh_type:\t     SHT_SYMTAB\n", "    Symbols:  2 (0x2)\n",
                                     "        st_name:         0x00000001 \"draw__Q25Scene6Camera\"\n"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected << text;
        table->unref();
        elf->unref();
    }
}
