/*
 * Tests the call stack, string and symbol tables and the tracer that turns captured addresses into
 * text. The table tests fill a table, look entries up, truncate it and release it with unref. The
 * tracer tests first format given symbols, then load the core symbol table from the running
 * program and expect the two probe functions at the top of the captured stacks. That table is
 * shared by the whole kit, so a test that loads it drops it again with
 * qxSetCoreSymbolTable(nullptr, 0).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnosticsTestSupport.h"
#include "qxCallStackTable.h"
#include "qxCallStackTracer.h"
#include "qxDataList.h"
#include "qxElfFile.h"
#include "qxMetaObject.h"
#include "qxStringTable.h"
#include "qxSymbolTable.h"

// C linkage keeps the symbol unmangled, so lookups can compare it with plain text, and noinline
// gives the function a frame of its own. The empty asm after the call keeps it from becoming a
// tail call, which would take that frame off the stack.
extern "C" __attribute__((noinline)) const uint64_t* tracerProbeCapture(qxCallStackTracer* tracer)
{
    const uint64_t* frames = tracer->capture(8, 0);
    __asm__ volatile("");
    return frames;
}

extern "C" __attribute__((noinline)) std::string stackTraceProbe(qxStackTrace* trace)
{
    std::string text = trace->format(8, 0);
    __asm__ volatile("");
    return text;
}

namespace {

using Tables = DiagnosticsTest;

TEST_F(Tables, CallStacksAreStoredOnceAndFoundWithOrWithoutHash)
{
    for (int hash : {0, 4}) {
        SCOPED_TRACE(hash);
        qxCallStackTable* table = qxCallStackTable::instantiateFromPool(nullptr);
        table->setCapacity(16);
        table->setHashCapacity(hash);
        ASSERT_EQ(table->reserve(), kSuccess);
        // Offsets count words, terminating zeros included: a takes words 0 to 2, b starts at 3 and
        // takes two, and the empty stack is the single zero at 5. c begins like a but goes on, so
        // it must not match it.
        const uint64_t a[] = {0x1000, 0x2000, 0}, b[] = {0x3000, 0}, empty[] = {0};
        const uint64_t c[] = {0x1000, 0x2000, 0x10, 0};
        int first = table->findOrAdd(a);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(table->findOrAdd(a), first);
        int second = table->findOrAdd(b);
        EXPECT_EQ(second, 3);
        EXPECT_EQ(table->findOrAdd(empty), 5);
        EXPECT_EQ(table->find(c), -1);
        // Enough stacks to force the index to double a few times.
        std::vector<uint64_t> stack(3, 0);
        for (uint64_t i = 1; i <= 40; ++i) {
            stack[0] = i * 16;
            stack[1] = i;
            table->findOrAdd(stack.data());
        }
        EXPECT_EQ(table->getCount(), 43);
        EXPECT_EQ(table->find(b), second);
        stack[0] = 16 * 17, stack[1] = 17;
        EXPECT_GE(table->find(stack.data()), 0);
        if (hash) {
            EXPECT_GT(table->getHashCapacity(), hash);
        }
        EXPECT_EQ(table->getCallStack(1), nullptr);   // inside a stack
        EXPECT_EQ(table->getCallStack(-1), nullptr);
        EXPECT_EQ(table->getCallStack(table->getWordCount()), nullptr);
        EXPECT_EQ(table->getCallStack(second)[0], 0x3000u);
        // truncate takes the number of stacks to keep, not of words. Asking for 3 when 2 are left
        // fails, and 0 empties the table.
        EXPECT_EQ(table->truncate(2), kSuccess);
        EXPECT_EQ(table->getCount(), 2);
        EXPECT_EQ(table->truncate(3), kFailure);
        EXPECT_EQ(table->truncate(0), kSuccess);
        EXPECT_EQ(table->getCount(), 0);
        table->unref();
    }
}

TEST_F(Tables, StringsStayFindableWhileTheIndexDoubles)
{
    qxStringTable* table = qxStringTable::instantiateFromPool(nullptr);
    table->setCapacity(64);
    // The index doubles from 8 through 16, 32 and 64 to 128, the first of these sizes that is not
    // below 100.
    table->setHashCapacity(8);
    ASSERT_EQ(table->allocateStorage(), kSuccess);
    std::vector<int> offsets;
    for (int i = 0; i < 100; ++i)
        offsets.push_back(table->findOrAdd(("name" + std::to_string(i)).c_str()));
    EXPECT_GE(table->getHashCapacity(), 128);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(table->find(("name" + std::to_string(i)).c_str()), offsets[i]) << i;
    EXPECT_EQ(table->findOrAdd("name7"), offsets[7]);
    EXPECT_EQ(table->countStrings(), 100);
    EXPECT_EQ(table->find("Name7"), -1);   // exact comparison
    EXPECT_STREQ(table->getString(offsets[12]), "name12");
    // An offset is valid only where a string begins: one character further on, a negative offset
    // and the end of the table all give null.
    EXPECT_EQ(table->getString(offsets[12] + 1), nullptr);
    EXPECT_EQ(table->getString(-1), nullptr);
    EXPECT_EQ(table->getString(table->getSize()), nullptr);
    EXPECT_EQ(table->nextString(offsets[3]), offsets[4]);
    EXPECT_EQ(table->nextString(offsets[99]), -1);
    // Keeps name0 to name9. The dropped names must vanish from the index too, or find would return
    // an offset past the end.
    EXPECT_EQ(table->truncate(10), kSuccess);
    EXPECT_EQ(table->find("name10"), -1);
    EXPECT_EQ(table->find("name9"), offsets[9]);
    EXPECT_EQ(table->truncate(11), kFailure);
    table->clear();
    EXPECT_EQ(table->countStrings(), 0);
    EXPECT_EQ(table->find("name1"), -1);
    table->unref();
}

TEST_F(Tables, StringTableWithoutIndexScans)
{
    qxStringTable* table = qxStringTable::instantiateFromPool(nullptr);
    int a = table->add("alpha"), b = table->add("beta");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 6);
    EXPECT_EQ(table->find("beta"), b);
    EXPECT_EQ(table->add(nullptr), -1);
    // A table read from a file may end inside a string: that string is no string.
    table->_strings->append('g');
    // The g sits at offset 11 with no zero after it, so find, getString and the step on from beta
    // at 6 must all pass it over.
    EXPECT_EQ(table->find("g"), -1);
    EXPECT_EQ(table->getString(11), nullptr);
    EXPECT_EQ(table->nextString(6), -1);
    table->_strings->setCount(2);   // "al", unterminated
    EXPECT_EQ(table->find("al"), -1);
    EXPECT_EQ(table->countStrings(), 0);
    table->unref();
}

TEST_F(Tables, SymbolRangesIncludeTheirEnd)
{
    for (int hash : {0, 16}) {
        SCOPED_TRACE(hash);
        qxSymbolTable* table = qxSymbolTable::instantiateFromPool(nullptr);
        EXPECT_EQ(table->_highAddress, 0xFFFFFFFFu);
        table->setCapacity(8);
        table->setHashCapacity(hash);
        table->setAddressRange(0x1000, 0x3000);
        ASSERT_EQ(table->allocateStorage(), kSuccess);
        // With an index each slot covers an equal part of the address range, 0x2000 / 16 = 0x200.
        // Without one the increment is 1.
        EXPECT_EQ(table->_hashIncrement, hash ? 0x2000u / 16 : 1u);
        EXPECT_EQ(table->add("point", 0x1000, 0, "a/b.cpp"), 0);
        EXPECT_EQ(table->add("wide", 0x2000, 0x800, nullptr), 1);
        EXPECT_EQ(table->add("", 0x2900, 4, nullptr), 2);
        // A range runs from address to address + size, both included: 0x2800 still belongs to
        // wide, 0x2801 does not. A size of 0 counts as 1, so point covers 0x1000 and 0x1001.
        struct Case {
            uint32_t address;
            int symbol;
        } cases[] = {{0x1000, 0}, {0x1001, 0}, {0x1002, -1}, {0x0FFF, -1}, {0x2000, 1},
                     {0x2400, 1}, {0x2800, 1}, {0x2801, -1}, {0x2904, 2}, {0x2905, -1}};
        for (const Case& c : cases)
            EXPECT_EQ(table->findIndex(c.address), c.symbol) << std::hex << c.address;
        char name[32], file[32];
        uint32_t address = 1, size = 1;
        ASSERT_EQ(table->lookup(0x1001, name, sizeof name, &address, &size, file, sizeof file), kSuccess);
        EXPECT_STREQ(name, "point");
        EXPECT_STREQ(file, "a/b.cpp");
        EXPECT_EQ(address, 0x1000u);
        ASSERT_EQ(table->getSymbol(2, name, sizeof name, &address, &size, file, sizeof file), kSuccess);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(size, 4u);
        // A failed getSymbol still writes its outputs: the address becomes 0 and the name empty,
        // instead of keeping the values of symbol 2.
        EXPECT_EQ(table->getSymbol(3, name, sizeof name, &address, &size, file, sizeof file), kFailure);
        EXPECT_EQ(address, 0u);
        EXPECT_STREQ(name, "");
        // 0x2001 lies inside wide, so findOrAdd returns that symbol although the name differs.
        EXPECT_EQ(table->findOrAdd("again", 0x2001, 1, nullptr), 1);
        EXPECT_EQ(table->truncate(1), kSuccess);
        EXPECT_EQ(table->findIndex(0x2000), -1);
        EXPECT_EQ(table->truncate(5), kFailure);
        table->unref();
    }
}

TEST_F(Tables, ElfSymbolsFillATableThatNamesOwnFunctions)
{
    qxElfFile* elf = qxElfFile::instantiateFromPool(nullptr);
    qxSymbolTable* table = qxSymbolTable::instantiateFromPool(nullptr);
    ASSERT_EQ(elf->open("/proc/self/exe"), kSuccess);
    ASSERT_EQ(elf->fillSymbolTable(table, true), kSuccess);
    EXPECT_GT(table->getCount(), 10);
    EXPECT_EQ(table->_lowAddress % 1024, 0u);
    EXPECT_EQ(table->_highAddress % 1024, 0u);
    ASSERT_EQ(qxLoadCoreSymbolTable(nullptr, nullptr), kSuccess);
    // The table holds 32-bit addresses as the program file gives them, so the load bias must come
    // off the run-time address. The bias is read after the core table has been loaded.
    uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(&tracerProbeCapture)) - qxGetCoreSymbolLoadBias();
    ASSERT_LE(address, 0xFFFFFFFFu);
    char name[64];
    uint32_t start = 0;
    // Three bytes into the function, so lookup has to match the range and give back its start.
    ASSERT_EQ(table->lookup(uint32_t(address) + 3, name, sizeof name, &start, nullptr, nullptr, 0), kSuccess);
    EXPECT_STREQ(name, "tracerProbeCapture");
    EXPECT_EQ(start, uint32_t(address));
    qxSetCoreSymbolTable(nullptr, 0);
    table->unref();
    elf->unref();
}

// ---------------------------------------------------------------- tracer

using Tracer = DiagnosticsTest;

TEST_F(Tracer, FrameTemplates)
{
    qxCallStackTracer* tracer = qxCallStackTracer::instantiateFromPool(nullptr);
    ASSERT_NE(tracer, nullptr);
    EXPECT_STREQ(tracer->getMeta()->getName(), "qxWin32CallStackTracer");
    // In a template s is the symbol, o the offset, l the line, a the address, p the path and f the
    // file name without directories. Apostrophes after a letter hold its printf format, double
    // quotes hold literal text. Without a format o prints in decimal, so 0x1c gives 28. A null or
    // empty template gives the symbol, then +0x and the offset in hex.
    struct Case {
        const char* frameTemplate;
        const char* name;
        const char* file;
        const char* expected;
    } cases[] = {
        {nullptr, "draw", "", "draw+0x1c"},
        {"", "draw", "", "draw+0x1c"},
        {"a\" \"s", "0x00001234", "", "0x00001234 0x00001234"},
        {"s'[%s]' o l", "draw", "", "[draw] 28 7"},
        {"f(l) p", "draw", "src\\scene/draw.cpp", "draw.cpp(7) src\\scene/draw.cpp"},
        {"f(l)p", "draw", "", "(7)"},
        {"s\\to'%04x'\\n", "draw", "", "draw\t001c\n"},
        {"o'\\t%d\\q'", "draw", "", "\t28"},
        // A format that does not fit the item falls back to its default.
        {"o'%s' s'%d' a'%n' o'%d%d' o'%999999d'", "draw", "", "28 draw 0x00001234 28 28"},
        {"\"lit\\\"", "draw", "", "lit"},
    };
    char buffer[128];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameTemplate ? c.frameTemplate : "(null)");
        EXPECT_EQ(tracer->formatSymbol(0x1234, c.name, 0x1c, c.file, 7, c.frameTemplate, buffer, sizeof buffer),
                  kSuccess);
        EXPECT_STREQ(buffer, c.expected);
    }
    // Cut to length - 1 characters.
    tracer->formatSymbol(0x1234, "drawEverything", 0x1c, "", 0, "s", buffer, 5);
    EXPECT_STREQ(buffer, "draw");
    tracer->unref();
}

TEST_F(Tracer, LookupWithoutSymbolsGivesTheAddress)
{
    qxSetCoreSymbolTable(nullptr, 0);
    qxCallStackTracer* tracer = qxCallStackTracer::instantiateFromPool(nullptr);
    EXPECT_FALSE(tracer->isSymbolSourceAvailable());
    char name[32], file[32] = "x";
    int64_t offset = 5;
    int line = 5;
    EXPECT_EQ(tracer->lookupSymbol(0x1234, name, sizeof name, &offset, file, sizeof file, &line), kFailure);
    EXPECT_STREQ(name, "0x00001234");
    EXPECT_STREQ(file, "");
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(line, 0);
    char frame[64];
    EXPECT_EQ(tracer->formatFrame(0x1234, nullptr, frame, sizeof frame), kSuccess);
    EXPECT_STREQ(frame, "0x00001234+0x0");
    tracer->unref();
}

TEST_F(Tracer, CapturedFramesAreNamedFromTheProgramFile)
{
    qxCallStackTracer* tracer = qxCallStackTracer::instantiateFromPool(nullptr);
    ASSERT_EQ(qxLoadCoreSymbolTable(nullptr, nullptr), kSuccess);
    EXPECT_TRUE(tracer->isSymbolSourceAvailable());
    // Frame 0 is the innermost one, inside the probe, and the list ends with a zero. The probe's
    // caller adds at least one more frame, and the probe asks for 8 at most, hence the bounds
    // below.
    const uint64_t* frames = tracerProbeCapture(tracer);
    ASSERT_NE(frames, nullptr);
    int depth = 0;
    while (frames[depth])
        ++depth;
    EXPECT_GE(depth, 2);
    EXPECT_LE(depth, 8);
    char frame[256];
    ASSERT_EQ(tracer->formatFrame(frames[0], nullptr, frame, sizeof frame), kSuccess);
    EXPECT_EQ(std::string(frame).rfind("tracerProbeCapture+0x", 0), 0u) << frame;
    EXPECT_EQ(tracer->capture(0, 0)[0], 0u);
    // Skipping the probe's frame starts at its caller.
    qxSetCoreSymbolTable(nullptr, 0);
    tracer->unref();
}

TEST_F(Tracer, StackTraceListsOneFramePerLine)
{
    ASSERT_EQ(qxLoadCoreSymbolTable(nullptr, nullptr), kSuccess);
    qxStackTrace* trace = static_cast<qxStackTrace*>(qxWin32StackTrace::getMetaObject()->createInstance(nullptr));
    ASSERT_NE(trace, nullptr);
    // Skipping 0 frames starts at the caller of format, so the probe must lead the text.
    std::string text = stackTraceProbe(trace);
    EXPECT_EQ(text.rfind("stackTraceProbe+0x", 0), 0u) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LE(text.size(), 1998u);
    qxSetCoreSymbolTable(nullptr, 0);
    trace->unref();
}

}  // namespace
