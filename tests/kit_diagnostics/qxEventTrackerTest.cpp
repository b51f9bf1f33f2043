/*
 * Tests the event tracker, which packs events into a byte stream with tables for their texts and
 * call stacks and finds the latest event of an address through an index. The tests of class
 * EventTracker get a tracker of their own per kit lifetime, record events through small helpers
 * and read them back decoded, formatted or as raw bytes. Some attach that tracker to the default
 * memory pool and detach it before the fixture releases it. The last two tests use the global
 * tracker, one inside this process and one in a helper program that leaks on purpose and whose
 * saved events are reloaded here.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnosticsTestSupport.h"
#include "qxCallStackTable.h"
#include "qxDataList.h"
#include "qxEventTracker.h"
#include "qxLocationTable.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxStringTable.h"
#include "qxSymbolTable.h"

// C linkage and noinline give the call stack test one frame with a known plain name. The 0 passed
// to recordEvent asks for a call stack that starts in this function, where the fixture's helpers
// pass -1 for none. The empty asm keeps the call from becoming a tail call.
extern "C" __attribute__((noinline)) int recordFromProbe(qxEventTracker* tracker, uint64_t address)
{
    qxEvent e = qxEvent::memory(qxEventTracker::kMemoryAllocation, address, 8, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr, 0);
    int offset = tracker->recordEvent(&e, 0);
    __asm__ volatile("");
    return offset;
}

namespace {

// Makes a tracker for each test once the kit has started and releases it before the kit exits. So
// the base SetUp runs first and the base TearDown last, which also expects qxCoreExit to return 0.
class EventTracker : public DiagnosticsTest {
protected:
    void SetUp() override
    {
        DiagnosticsTest::SetUp();
        tracker = qxEventTracker::instantiateFromPool(nullptr);
        ASSERT_NE(tracker, nullptr);
        tracker->setCapacity(64);
        tracker->initialize();
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp has failed, and then there is no tracker
        // to release.
        if (tracker)
            tracker->unref();
        DiagnosticsTest::TearDown();
    }
    // Copies one raw record: a type byte, a length byte and as many payload bytes as the length
    // says. The copy stays valid when a later event makes the stream grow.
    std::vector<uint8_t> record(int offset)
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(tracker->_eventRecords->data());
        return std::vector<uint8_t>(bytes + offset, bytes + offset + 2 + bytes[offset + 1]);
    }
    // Records an allocation with fixed texts and an extra value of 16, without a call stack, and
    // returns its offset in the stream, or -1 if the tracker refused it.
    int allocate(uint64_t address, int64_t size)
    {
        qxEvent e = qxEvent::memory(qxEventTracker::kMemoryAllocation, address, size, 16, "group", nullptr,
                                    nullptr, "note", "src/file.cpp", 12);
        return tracker->recordEvent(&e, -1);
    }
    // With a size of 0 the tracker fills in the size of the block's allocation; several tests rely
    // on that.
    int release(uint64_t address, int64_t size)
    {
        qxEvent e = qxEvent::memory(qxEventTracker::kMemoryDeallocation, address, size, 0, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, 0);
        return tracker->recordEvent(&e, -1);
    }
    std::string format(int offset)
    {
        qxEvent e;
        EXPECT_EQ(tracker->getEvent(offset, &e), kSuccess);
        char buffer[512];
        tracker->formatEvent(&e, buffer, sizeof buffer);
        return buffer;
    }
    qxEventTracker* tracker = nullptr;
};

TEST_F(EventTracker, SizesUseSignedLeb128)
{
    // Each byte holds seven bits, lowest first, and its top bit says that more follow. Bit 6 of
    // the last byte is the sign, so 63 fits in 0x3F, but 64 would read as negative and needs 0xC0
    // 0x00. In the same way -65 leaves 0x3F and then -1, which gives 0xBF 0x7F.
    struct Case {
        int64_t size;
        std::vector<uint8_t> bytes;
    } cases[] = {{-1, {0x7F}}, {64, {0xC0, 0x00}}, {63, {0x3F}}, {-64, {0x40}}, {-65, {0xBF, 0x7F}},
                 {0, {0x00}}, {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
                 // Where two bytes end and three begin, either side of 0.
                 {8191, {0xFF, 0x3F}}, {8192, {0x80, 0xC0, 0x00}}, {-8192, {0x80, 0x40}},
                 {-8193, {0xFF, 0xBF, 0x7F}}, {INT64_MIN, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        qxEvent e = qxEvent::memory(qxEventTracker::kMemoryRead, 0x1122334455667788ull, c.size, 0, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, 0);
        int offset = tracker->recordEvent(&e, -1);
        ASSERT_GE(offset, 0);
        // Byte 2 holds the flags, bytes 3 to 10 the address, and the size starts at byte 11. Only
        // as many bytes as the expected size takes are compared, since the extra value and the
        // event index follow it.
        std::vector<uint8_t> r = record(offset);
        ASSERT_EQ(r[0], qxEventTracker::kMemoryRead);
        ASSERT_EQ(r[2], qxEventTracker::kHasMemoryFields);
        EXPECT_EQ(r[3], 0x88);   // the 8-byte address, low byte first
        EXPECT_EQ(r[10], 0x11);
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 11, r.begin() + 11 + long(c.bytes.size())), c.bytes);
        qxEvent back;
        ASSERT_EQ(tracker->getEvent(offset, &back), kSuccess);
        EXPECT_EQ(back.size, c.size);
        EXPECT_EQ(back.address, 0x1122334455667788ull);
    }
}

TEST_F(EventTracker, FiltersRefuseEvents)
{
    // Made inside a kit with default settings: no markers, every notification.
    qxEvent marker = qxEvent::marker(qxEventTracker::kSceneStart, 1, "scene", nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0);
    EXPECT_EQ(tracker->recordEvent(&marker, -1), -1);
    for (uint32_t type : {0u, 1u, 3u, 15u})
        for (uint32_t code : {0u, 5u, 63u}) {
            qxEvent n = qxEvent::notification(type, code, "message", nullptr, nullptr, nullptr, nullptr, nullptr, 0);
            EXPECT_GE(tracker->recordEvent(&n, -1), 0) << type << " " << code;
        }
    // Each event type has one bit in the mask. With the allocation bit cleared the allocation is
    // refused, but the free of the same address is still recorded.
    tracker->_eventTypeFilterFlags &= ~(1u << qxEventTracker::kMemoryAllocation);
    EXPECT_EQ(allocate(0x1000, 10), -1);
    EXPECT_GE(release(0x1000, 10), 0);
    tracker->_markerTypeFilterFlags = 1u << qxEventTracker::kSceneStart;
    EXPECT_GE(tracker->recordEvent(&marker, -1), 0);
    marker.markerType = qxEventTracker::kSceneEnd;
    EXPECT_EQ(tracker->recordEvent(&marker, -1), -1);
    // Code 32 falls on bit 0 and passes; 33 falls on bit 1 and is refused.
    tracker->_notificationCodeFilterFlags = 1u;   // codes are taken modulo 32
    qxEvent n = qxEvent::notification(1, 32, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_GE(tracker->recordEvent(&n, -1), 0);
    n.notificationCode = 33;
    EXPECT_EQ(tracker->recordEvent(&n, -1), -1);
    // A busy tracker refuses even the release that passed the filters above.
    tracker->_flags |= qxEventTracker::kBusy;
    EXPECT_EQ(release(0x1000, 10), -1);
    tracker->_flags &= ~qxEventTracker::kBusy;
}

TEST_F(EventTracker, LiveAllocationsFollowTheLatestEventOfEachAddress)
{
    allocate(0x1000, 100);
    int freed = release(0x1000, 0);
    qxEvent back;
    ASSERT_EQ(tracker->getEvent(freed, &back), kSuccess);
    EXPECT_EQ(back.size, 100);   // the size of the allocation
    EXPECT_EQ(tracker->countLiveAllocations(), 0);
    int live = allocate(0x2000, 30);
    EXPECT_EQ(tracker->countLiveAllocations(), 1);
    EXPECT_EQ(tracker->findEventByAddress(0x2000), live);
    EXPECT_EQ(tracker->findEventByAddress(0x1000), freed);
    EXPECT_EQ(tracker->findEventByAddress(0x3000), -1);
    // A detach takes a block out of the live count without a free, so 0x2000 no longer counts
    // although it was never deallocated.
    qxEvent detach = qxEvent::memory(qxEventTracker::kObjectDetach, 0x2000, 0, 0, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 0);
    tracker->recordEvent(&detach, -1);
    EXPECT_EQ(tracker->countLiveAllocations(), 0);
    // Many blocks: the index doubles and every block stays findable.
    std::vector<int> offsets;
    // Sizes run from 0 to 499, so the block of size 0 has to count as live too.
    for (uint64_t i = 0; i < 500; ++i)
        offsets.push_back(allocate(0x100000 + 48 * i, int64_t(i)));
    EXPECT_EQ(tracker->countLiveAllocations(), 500);
    for (uint64_t i = 0; i < 500; ++i)
        ASSERT_EQ(tracker->findEventByAddress(0x100000 + 48 * i), offsets[i]) << i;
    // An allocation made while the counter is raised is followed by a detach event. That makes 4
    // events from above, 500 blocks and 2 events for 0x9000, which is 506, with 500 blocks still
    // live.
    tracker->raiseDetachAllocations();
    allocate(0x9000, 8);
    tracker->lowerDetachAllocations();
    EXPECT_EQ(tracker->countLiveAllocations(), 500);
    EXPECT_EQ(tracker->getCount(), 506);   // the raised counter adds a detach
    tracker->reset();
    EXPECT_EQ(tracker->getCount(), 0);
    EXPECT_EQ(tracker->countLiveAllocations(), 0);
    EXPECT_EQ(tracker->getRecordBytes(), 0);
}

// Names come from the same buffers again and again, which may hold another
// text by the next event; blocks are freed right after they are made, and the
// tracker may be emptied in between: each event keeps what it was given.
TEST_F(EventTracker, EachEventKeepsItsOwnTextsAndTheSizeOfItsOwnBlock)
{
    char group[32], file[32];
    struct Step {
        const char* group;
        const char* file;
        uint64_t address;
        int64_t size;
        bool resetFirst;
    };
    // Address 0x1000 comes back with sizes 100, 40, 24 and 300, so a free that found an older
    // allocation would show the wrong size. The group text changes between steps while its pointer
    // stays the same, and the fifth step starts from an emptied tracker.
    const Step steps[] = {
        {"tiles", "a.cpp", 0x1000, 100, false}, {"tiles", "a.cpp", 0x1000, 40, false},
        {"meshes", "a.cpp", 0x2000, 64, false}, {"tiles", "b.cpp", 0x1000, 24, false},
        {"tiles", "b.cpp", 0x1000, 300, true},  {"texts", "b.cpp", 0x3000, 8, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.group) + " " + step.file + " " + std::to_string(step.size));
        if (step.resetFirst)
            tracker->reset();
        std::snprintf(group, sizeof group, "%s", step.group);
        std::snprintf(file, sizeof file, "%s", step.file);
        qxEvent a = qxEvent::memory(qxEventTracker::kMemoryAllocation, step.address, step.size, 0, group, nullptr,
                                    nullptr, nullptr, file, 1);
        const int made = tracker->recordEvent(&a, -1);
        const int freed = release(step.address, 0);
        ASSERT_GE(made, 0);
        ASSERT_GE(freed, 0);
        qxEvent back, gone;
        ASSERT_EQ(tracker->getEvent(made, &back), kSuccess);
        ASSERT_EQ(tracker->getEvent(freed, &gone), kSuccess);
        EXPECT_STREQ(back.group, step.group);
        EXPECT_STREQ(back.sourceFile, step.file);
        EXPECT_EQ(gone.size, step.size);
        EXPECT_EQ(tracker->findEventByAddress(step.address), freed);
    }
    EXPECT_EQ(tracker->_groups->countStrings(), 2);   // since the reset: tiles, texts
    EXPECT_EQ(tracker->countLiveAllocations(), 0);
}

// The bytes a run of events leaves in the stream and the string tables, as the
// tracker wrote them before it remembered texts by pointer: names from the
// program's constant data and from buffers that change under the same
// pointer, more names than it remembers, tables emptied behind its back, a
// reset, and frees of blocks indexed long before.
std::string recordingDump(qxEventTracker* tracker)
{
    static const char* const kFiles[] = {"a.cpp", "b.cpp", "c.cpp", "d.cpp", "e.cpp", "f.cpp",
                                         "g.cpp", "h.cpp", "i.cpp", "j.cpp", "k.cpp", "l.cpp"};
    char group[16], note[16];
    auto memory = [&](int type, uint64_t address, uint64_t size, const char* g, const char* className,
                      const char* n, const char* file, int line) {
        qxMemoryEvent e = {type, reinterpret_cast<const void*>(uintptr_t(address)), size, 16, g, className,
                           className ? "_child" : nullptr, n, file, line};
        return tracker->recordMemoryEvent(&e, -1);
    };
    // Default settings refuse markers, so without this the draw marker below would leave no
    // record.
    tracker->_markerTypeFilterFlags = ~0u;
    memory(kMemoryAllocation, 0x10000, 64, "tiles", nullptr, nullptr, "src/tile.cpp", 10);
    memory(kMemoryDeallocation, 0x10000, 0, "tiles", nullptr, nullptr, "src/tile.cpp", 11);
    // The three texts pass through the same two buffers, so a lookup by pointer alone would file
    // meshes under tiles. Nothing is freed in between: three allocations at 0x20000 leave one live
    // block there.
    for (const char* text : {"tiles", "meshes", "tiles"}) {
        std::snprintf(group, sizeof group, "%s", text);
        std::snprintf(note, sizeof note, "note %s", text);
        memory(kMemoryAllocation, 0x20000, 8, group, nullptr, note, "src/tile.cpp", 12);
        memory(kObjectAllocation, 0x30000, 40, group, "qxThing", note, "src/thing.cpp", 13);
    }
    // Twelve file names go by twice, each block freed right after it is made. The second round
    // comes back to names that later ones may have displaced from what the tracker remembers.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 12; ++i) {
            memory(kMemoryAllocation, 0x40000 + 64 * uint64_t(i), 24 + uint64_t(i), "files", nullptr, nullptr,
                   kFiles[i], i);
            memory(kMemoryDeallocation, 0x40000 + 64 * uint64_t(i), 0, "files", nullptr, nullptr, kFiles[i], i);
        }
    tracker->setEventTag("frame");
    memory(kMemoryAllocation, 0x50000, 100, "tagged", nullptr, nullptr, nullptr, 0);
    tracker->setEventTag(nullptr);
    qxEvent marker = qxEvent::marker(qxEventTracker::kDrawStart, 3, "draw", "tiles", nullptr, nullptr, nullptr,
                                     "src/draw.cpp", 20);
    tracker->recordEvent(&marker, -1);
    std::snprintf(note, sizeof note, "%s", "low memory");
    qxEvent notice = qxEvent::notification(qxEventTracker::kWarning, 33, note, nullptr, nullptr, nullptr, nullptr,
                                           "src/draw.cpp", 21);
    tracker->recordEvent(&notice, -1);
    qxEvent custom = qxEvent::plain(qxEventTracker::kCustom, "tiles", nullptr, nullptr, nullptr, nullptr, 0);
    // The cast to uint32_t keeps -5 from being sign-extended into the upper half of the argument.
    custom.setArgument(0, qxEvent::kIntArgument, uintptr_t(uint32_t(-5)));
    custom.setArgument(1, qxEvent::kUnsignedArgument, 300);
    custom.setArgument(2, qxEvent::kTextArgument, reinterpret_cast<uintptr_t>("draw"));
    custom.setArgument(3, qxEvent::kTextArgument, reinterpret_cast<uintptr_t>(note));
    tracker->recordEvent(&custom, -1);
    tracker->raiseDetachAllocations();
    memory(kObjectAllocation, 0x60000, 16, "kept", "qxThing", nullptr, "src/thing.cpp", 30);
    tracker->lowerDetachAllocations();
    // Many blocks between a block's allocation and its free grow the index.
    memory(kMemoryAllocation, 0x70000, 48, "tiles", nullptr, nullptr, "src/tile.cpp", 40);
    for (int i = 0; i < 150; ++i)
        memory(kMemoryAllocation, 0x100000 + 32 * uint64_t(i), 32, "tiles", nullptr, nullptr, "src/tile.cpp", 41);
    memory(kMemoryDeallocation, 0x70000, 0, "tiles", nullptr, nullptr, "src/tile.cpp", 42);
    memory(kMemoryDeallocation, 0x20000, 0, "tiles", nullptr, nullptr, "src/tile.cpp", 43);
    memory(kObjectDeallocation, 0x30000, 0, "tiles", "qxThing", nullptr, "src/thing.cpp", 44);
    // A table copied over from another, and tables emptied and refilled by
    // hand: the same names land elsewhere.
    qxStringTable* copied = qxStringTable::instantiateFromPool(nullptr);
    copied->setCapacity(64);
    copied->allocateStorage();
    copied->add("src/copied.cpp");
    copied->add("src/thing.cpp");
    tracker->_sourceFileNames->deepCopy(copied);
    copied->unref();
    memory(kObjectAllocation, 0x90000, 8, "tiles", "qxThing", nullptr, "src/thing.cpp", 45);
    memory(kObjectDeallocation, 0x90000, 0, "tiles", "qxThing", nullptr, "src/tile.cpp", 46);
    // After the refill other stands at 0 in the groups and elsewhere.cpp at 0 in the files. tiles
    // then lands at 6 and src/tile.cpp at 14, and the two events below must use these new offsets.
    tracker->_groups->clear();
    tracker->_groups->add("other");
    tracker->_sourceFileNames->clear();
    tracker->_sourceFileNames->add("elsewhere.cpp");
    memory(kMemoryAllocation, 0x80000, 8, "tiles", nullptr, nullptr, "src/tile.cpp", 50);
    memory(kMemoryDeallocation, 0x80000, 0, "tiles", nullptr, nullptr, "src/tile.cpp", 51);
    std::string dump;
    auto add = [&dump](const char* name, const void* data, int bytes) {
        dump += std::string(name) + ":";
        char hex[3];
        for (int i = 0; i < bytes; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", static_cast<const uint8_t*>(data)[i]);
            dump += hex;
        }
        dump += "\n";
    };
    auto table = [&](const char* name, qxStringTable* t) { add(name, t->_strings->data(), t->getSize()); };
    // Called twice, before and after the reset, so the dump covers both the long run and a fresh
    // start of the same tracker.
    auto state = [&] {
        add("records", tracker->_eventRecords->data(), tracker->getRecordBytes());
        table("groups", tracker->_groups);
        table("classes", tracker->_classNames);
        table("members", tracker->_memberNames);
        table("annotations", tracker->_annotations);
        table("files", tracker->_sourceFileNames);
        dump += "count:" + std::to_string(tracker->getCount()) +
                " live:" + std::to_string(tracker->countLiveAllocations()) + "\n";
    };
    state();
    tracker->reset();
    memory(kMemoryAllocation, 0x10000, 64, "tiles", nullptr, nullptr, "src/tile.cpp", 60);
    memory(kMemoryDeallocation, 0x10000, 0, "tiles", nullptr, nullptr, "src/tile.cpp", 61);
    state();
    return dump;
}

TEST_F(EventTracker, RecordsAndTablesKeepTheirBytes)
{
    const std::string dump = recordingDump(tracker);
    // The stream is 3.9 KB: its digest (FNV-1a, 64 bits) stands for it.
    uint64_t digest = 0xcbf29ce484222325ull;
    for (unsigned char c : dump)
        digest = (digest ^ c) * 0x100000001b3ull;
    EXPECT_EQ(dump.size(), 8304u);
    EXPECT_EQ(digest, 0x382303d919432338ull) << dump;
    // What each table holds, readably.
    EXPECT_NE(dump.find("groups:6f746865720074696c657300\n"), std::string::npos);   // other, tiles
    EXPECT_NE(dump.find("files:656c736577686572652e637070007372632f74696c652e63707000\n"), std::string::npos);
    // The 220 events are 8 up to the shared buffers, 48 for the file names, 7 from the tagged
    // block to the one at 0x70000 (a detach among them), 150 blocks, and 7 after those. Live are
    // the 150 blocks and the tagged one. The kept object does not count, because it was detached.
    EXPECT_NE(dump.find("count:220 live:151\n"), std::string::npos);
    EXPECT_NE(dump.find("count:2 live:0\n"), std::string::npos);
}

// Copies the frames out up to the terminating zero, so the result does not depend on the stack
// table, which the test below empties. An event without a stack gives an empty vector.
std::vector<uint64_t> stackOf(qxEventTracker* tracker, int offset)
{
    qxEvent e;
    std::vector<uint64_t> frames;
    if (tracker->getEvent(offset, &e) == kSuccess && e.callStack)
        for (const uint64_t* p = e.callStack; *p; ++p)
            frames.push_back(*p);
    return frames;
}

// An allocation and its free from one place, rounds on end, keep their two
// stacks, also once the stack table was emptied and given a stack much like
// one of them behind the tracker's back.
TEST_F(EventTracker, PoolEventsKeepTheirCallStacksRoundAfterRound)
{
    qxMemoryPool* pool = qxGetDefaultMemoryPool();
    pool->setEventTracker(tracker);
    constexpr int kRounds = 7, kEmptiedBefore = 4;
    std::vector<uint64_t> made[kRounds], freed[kRounds];
    int storedBefore = 0;
    for (int i = 0; i < kRounds; ++i) {
        if (i == kEmptiedBefore) {
            // Where the allocation's stack was: one that differs from it in its outermost frame.
            std::vector<uint64_t> foreign = made[0];
            // The copied frames carry no terminating zero, so back() is the outermost frame; the
            // zero the table needs is appended after the change.
            foreign.back() += 1;
            foreign.push_back(0);
            // Counted before the clear, the table holds one stack for the allocations and one for
            // the frees. Afterwards it gets the foreign stack and those two again, which makes 3.
            storedBefore = tracker->_callStacks->getCount();
            tracker->_callStacks->clear();
            tracker->_callStacks->addCallStack(foreign.data());
        }
        // The allocation has one call site for all rounds and the free another. So the stacks of
        // one kind are expected to be equal in each round, while the two kinds differ in their
        // return address.
        void* block = pool->mallocTracked(32, 0, "stacks", nullptr, "stacks.cpp", 1, 0);
        const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(block));
        made[i] = stackOf(tracker, tracker->findEventByAddress(address));
        pool->freeTracked(block, 0, "stacks", nullptr, "stacks.cpp", 2, 0);
        freed[i] = stackOf(tracker, tracker->findEventByAddress(address));
    }
    // Detached before the checks, so nothing done from here on can add to the stack count.
    pool->setEventTracker(nullptr);
    ASSERT_FALSE(made[0].empty());
    EXPECT_NE(made[0], freed[0]);
    for (int i = 1; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(made[i], made[0]);
        EXPECT_EQ(freed[i], freed[0]);
    }
    EXPECT_EQ(storedBefore, 2);
    EXPECT_EQ(tracker->_callStacks->getCount(), 3);
}

TEST_F(EventTracker, MarkerWithoutValuesStoresOnlyItsFlagsAndIndex)
{
    tracker->_markerTypeFilterFlags = ~0u;
    qxEvent marker = qxEvent::marker(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    int offset = tracker->recordEvent(&marker, -1);
    ASSERT_GE(offset, 0);
    // Type, length 2, no flags, index 0: fields without a value take no bytes, but the event index
    // is stored even when it is 0.
    EXPECT_EQ(record(offset), (std::vector<uint8_t>{qxEventTracker::kMarker, 2, 0, 0}));
    qxEvent full = qxEvent::marker(qxEventTracker::kDrawStart, -3, "frame", "g", nullptr, nullptr, nullptr,
                                   "draw.cpp", 4);
    offset = tracker->recordEvent(&full, -1);
    qxEvent back;
    ASSERT_EQ(tracker->getEvent(offset, &back), kSuccess);
    EXPECT_EQ(back.markerType, uint32_t(qxEventTracker::kDrawStart));
    EXPECT_EQ(back.markerIndex, -3);
    EXPECT_STREQ(back.markerLabel, "frame");
    EXPECT_EQ(back.index, 1);
    // The default marker format shows the event index, the marker type, the marker index and the
    // label; the group and file given above are left out.
    EXPECT_EQ(format(offset), "m[1] kDrawStart -3 frame\n");
}

TEST_F(EventTracker, ArgumentsRoundTrip)
{
    qxEvent e = qxEvent::bare(qxEventTracker::kCustom);
    // The kinds repeat every three arguments, with a text at 2, 5, 8, 11 and 14. The numbers are
    // -i cut to 32 bits, so argument 3 reads back as -3 and argument 1 as the unsigned form of -1.
    for (int i = 0; i < 16; ++i)
        e.setArgument(i, qxEvent::ArgumentKind(1 + i % 3),
                      i % 3 == 2 ? reinterpret_cast<uintptr_t>(i == 5 ? "" : "text") : uintptr_t(uint32_t(-i)));
    EXPECT_EQ(e.getArgumentCount(), 16);
    int offset = tracker->recordEvent(&e, -1);
    ASSERT_GE(offset, 0);
    qxEvent back;
    ASSERT_EQ(tracker->getEvent(offset, &back), kSuccess);
    EXPECT_EQ(back.getArgumentCount(), 16);
    EXPECT_EQ(int32_t(back.arguments[3]), -3);
    EXPECT_EQ(uint32_t(back.arguments[1]), uint32_t(-1));
    EXPECT_STREQ(reinterpret_cast<const char*>(back.arguments[2]), "text");
    EXPECT_EQ(back.arguments[5], 0u);   // an empty text is stored as none
    qxEvent few = qxEvent::bare(qxEventTracker::kCustom);
    few.setArgument(0, qxEvent::kIntArgument, uintptr_t(uint32_t(-7)));
    few.setArgument(1, qxEvent::kTextArgument, reinterpret_cast<uintptr_t>("seven"));
    few.setArgument(3, qxEvent::kUnsignedArgument, 9);   // after a gap: not an argument
    EXPECT_EQ(few.getArgumentCount(), 2);
    offset = tracker->recordEvent(&few, -1);
    EXPECT_EQ(format(offset), "c[1] kCustom -7 seven\n");
    // d with a digit is the argument of that number and t the event type; quoted text is copied,
    // with \t turned into a tab. A line feed ends the result although the format has none.
    tracker->setEventFormat(qxEventTracker::kCustom, "d1|d0'<%d>'|\"q\\t\"|t");
    EXPECT_EQ(format(offset), "seven|<-7>|q\t|kCustom\n");
}

TEST_F(EventTracker, MemoryEventsFormatByTheirFormats)
{
    int offset = allocate(0x1234, 0x40);
    EXPECT_EQ(format(offset), "+0x00001234(0x000040)[0]: src/file.cpp(12)\n");
    // k gives + for an allocation, g the group, n the annotation, f the file name without its
    // directory, e the extra value and j the tag.
    tracker->setDefaultMemoryEventFormat("k g n f e j");
    tracker->setEventTag("tagged");
    offset = allocate(0x1240, 1);
    EXPECT_EQ(format(offset), "+ group note file.cpp 16 tagged\n");
    // The range reaches beyond the event types 0 to 31. The part inside gets the format, and type
    // 32 has none to ask for.
    tracker->setEventFormats(-5, 40, "t:s'%d'");
    EXPECT_EQ(format(offset), "kMemoryAllocation:1\n");
    EXPECT_EQ(tracker->getEventFormat(32), nullptr);
    // A buffer too small keeps its line feed and terminating zero.
    qxEvent e;
    ASSERT_EQ(tracker->getEvent(offset, &e), kSuccess);
    char small[8];
    tracker->formatEvent(&e, small, sizeof small);
    EXPECT_EQ(std::string(small), "kMemor\n");
    // Null brings the default formats back. The notification is the third event, hence [2], and
    // code 40 prints as kNotificationCodeUser.
    tracker->setEventFormats(0, 31, nullptr);
    qxEvent n = qxEvent::notification(qxEventTracker::kWarning, 40, "disk", nullptr, nullptr, nullptr, nullptr,
                                      "a/io.cpp", 9);
    offset = tracker->recordEvent(&n, -1);
    EXPECT_EQ(format(offset), "a/io.cpp(9)[2]: Warning: kNotificationCodeUser - disk\n");
}

TEST_F(EventTracker, DamagedRecordsAreRefused)
{
    allocate(0x1000, 4);
    int second = allocate(0x2000, 4);
    qxCharList* records = tracker->_eventRecords;
    const int size = records->getCount();
    qxEvent e;
    // These offsets lie before the stream, at its end, and on its last byte, where no whole record
    // header fits.
    EXPECT_EQ(tracker->getEvent(-1, &e), kFailure);
    EXPECT_EQ(tracker->getEvent(size, &e), kFailure);
    EXPECT_EQ(tracker->getEvent(size - 1, &e), kFailure);
    EXPECT_EQ(tracker->nextEvent(0), second);
    EXPECT_EQ(tracker->nextEvent(second), -1);
    // The byte after the type holds the length of the record. The saved value goes back in before
    // the type byte is damaged, so the later refusals come from the type alone.
    int8_t savedLength = records->get(second + 1);
    records->set(second + 1, int8_t(65));
    EXPECT_EQ(tracker->getEvent(second, &e), kFailure);
    EXPECT_EQ(tracker->nextEvent(second), -1);   // the walk stops at the damaged record
    records->set(second + 1, int8_t(savedLength + 1));   // passes the end of the stream
    EXPECT_EQ(tracker->getEvent(second, &e), kFailure);
    // Three payload bytes hold the flags and only two of the eight address bytes.
    records->set(second + 1, int8_t(3));   // cuts the address
    EXPECT_EQ(tracker->getEvent(second, &e), kFailure);
    records->set(second + 1, savedLength);
    // Event types run from 0 to 31, so 32 is the first value that is none, and getEventType
    // refuses it as well.
    records->set(second, int8_t(32));
    EXPECT_EQ(tracker->getEvent(second, &e), kFailure);
    uint32_t type = 0;
    EXPECT_EQ(tracker->getEventType(second, &type), kFailure);
    records->set(second, int8_t(qxEventTracker::kMemoryAllocation));
    EXPECT_EQ(tracker->getEvent(second, &e), kSuccess);
    // A text offset outside its table reads as no text.
    records->set(second + 2 + 1 + 8 + 1 + 1 + 1, int8_t(0x3F));
    // The byte just changed is the group's offset: it follows 2 header bytes, 1 of flags, 8 of
    // address and one each for size 4, extra 16 and index 1. 0x3F is 63, past the six bytes of the
    // group table, so the event still decodes but has no group.
    ASSERT_EQ(tracker->getEvent(second, &e), kSuccess);
    EXPECT_EQ(e.group, nullptr);
}

TEST_F(EventTracker, OlderRecordsWithFourByteAddressesStayReadable)
{
    tracker->_addressBytes = 0;   // a file written before the width was recorded
    EXPECT_EQ(tracker->getAddressBytes(), 4);
    // Type, length 8, flags, four address bytes with the lowest first, then size 0x20, extra 0 and
    // index 5.
    const uint8_t old[] = {qxEventTracker::kMemoryAllocation, 8, 1, 0x78, 0x56, 0x34, 0x12, 0x20, 0x00, 0x05};
    tracker->_eventRecords->appendElements(int(sizeof old), old, 1);
    qxEvent e;
    ASSERT_EQ(tracker->getEvent(0, &e), kSuccess);
    EXPECT_EQ(e.address, 0x12345678u);
    EXPECT_EQ(e.size, 0x20);
    EXPECT_EQ(e.index, 5);
    // The record was appended behind the tracker's back, so the address index does not know it
    // until it is rebuilt.
    tracker->rebuildIndex(16);
    EXPECT_EQ(tracker->findEventByAddress(0x12345678u), 0);
    EXPECT_EQ(tracker->countLiveAllocations(), 1);
}

TEST_F(EventTracker, StatisticsOverRanges)
{
    tracker->_markerTypeFilterFlags = ~0u;
    qxEvent scene = qxEvent::marker(qxEventTracker::kSceneStart, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, 0);
    qxEvent sceneEnd = scene;
    sceneEnd.markerType = qxEventTracker::kSceneEnd;
    tracker->recordEvent(&scene, -1);       // 0
    allocate(0x10, 100);                    // 1
    tracker->recordEvent(&sceneEnd, -1);    // 2
    tracker->recordEvent(&scene, -1);       // 3
    allocate(0x20, 300);                    // 4
    release(0x10, 0);                       // 5
    tracker->recordEvent(&sceneEnd, -1);    // 6
    int count = 0, types[32], live = 0;
    int64_t allocated = 0, freed = 0, current = 0, peak = 0, largest = 0, atA = 0, atB = 0;
    // The range 0 to -1 takes in all events. kSceneStart with 1 asks for the memory in use at the
    // second scene start, as occurrences count from 0, and kSceneEnd with -1 asks for the last
    // scene end.
    tracker->computeStatistics(0, -1, &count, types, &live, &allocated, &freed, &current, &peak, &largest, &atA,
                               qxEventTracker::kSceneStart, 1, &atB, qxEventTracker::kSceneEnd, -1);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(types[qxEventTracker::kMarker], 4);
    EXPECT_EQ(types[qxEventTracker::kMemoryAllocation], 2);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(allocated, 400);
    EXPECT_EQ(freed, 100);
    EXPECT_EQ(current, 300);
    // Memory in use is 100 after event 1, 400 after event 4 and 300 after the free in event 5, so
    // the peak lies above the final value.
    EXPECT_EQ(peak, 400);
    EXPECT_EQ(largest, 300);
    EXPECT_EQ(atA, 100);   // at the second scene start
    EXPECT_EQ(atB, 300);   // at the last scene end
    // Events 2 to 4, both ends included, are a scene end, a scene start and the allocation of 300.
    // The 100 bytes of event 1 do not count here.
    tracker->computeStatistics(2, 4, &count, types, &live, &allocated, &freed, &current, &peak, &largest, &atA,
                               qxEventTracker::kSceneStart, 0, &atB, qxEventTracker::kSceneEnd, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(allocated, 300);
    qxEvent object = qxEvent::memory(qxEventTracker::kObjectAllocation, 0x50, 24, 0, nullptr, "qxThing", nullptr,
                                     nullptr, nullptr, 0);
    tracker->recordEvent(&object, -1);
    object.type = qxEventTracker::kObjectDeallocation;
    object.size = 0;
    tracker->recordEvent(&object, -1);
    int allocations = 0, deallocations = 0;
    tracker->computeClassStatistics(0, -1, "qxThing", &allocations, &deallocations, &allocated, &freed);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(deallocations, 1);
    EXPECT_EQ(allocated, 24);
    EXPECT_EQ(freed, 24);
}

TEST_F(EventTracker, CallStacksAreRecordedAndNamed)
{
    ASSERT_EQ(qxLoadCoreSymbolTable(nullptr, nullptr), kSuccess);
    // A second tracker is needed because the fixture's was initialized before the symbols were
    // loaded, and initialize turns the location table on only with symbols present.
    qxEventTracker* named = qxEventTracker::instantiateFromPool(nullptr);
    named->setCapacity(16);
    named->initialize();   // with symbols: the location table is on
    EXPECT_TRUE(named->_locations->isEnabled());
    // The same stack is stored once. One frame deep: the compiler may copy
    // the loop, which makes the callers' frames differ.
    qxEventTracker::setCallStackDepth(1);
    int offset = recordFromProbe(named, 0x40);
    for (int i = 1; i < 4; ++i)
        recordFromProbe(named, 0x40 + uint64_t(i));
    // The depth is static and outlasts this test, so it goes back to 18 for the tests that follow.
    qxEventTracker::setCallStackDepth(18);
    qxEvent back;
    ASSERT_EQ(named->getEvent(offset, &back), kSuccess);
    ASSERT_NE(back.callStack, nullptr);
    ASSERT_NE(back.callStack[0], 0u);
    EXPECT_EQ(back.callStack[1], 0u);
    // Four events share one stored stack, which is one frame and its terminating zero.
    EXPECT_EQ(named->_callStacks->getWordCount(), 2);
    char frame[256];
    ASSERT_EQ(named->formatFrame(back.callStack[0], "s", frame, sizeof frame), kSuccess);
    EXPECT_STREQ(frame, "recordFromProbe");
    EXPECT_EQ(named->_locations->getCount(), 1);   // cached
    named->formatFrame(back.callStack[0], "s", frame, sizeof frame);
    EXPECT_EQ(named->_locations->getCount(), 1);
    // The text is looked for within the names of the recorded stack. This one occurs in none, so
    // all four blocks stay live, while FromProbe is part of recordFromProbe and detaches them all.
    named->detachAllocationsMatching("nothing of the stack");
    EXPECT_EQ(named->countLiveAllocations(), 4);
    named->detachAllocationsMatching("FromProbe");
    EXPECT_EQ(named->countLiveAllocations(), 0);
    named->unref();
    qxSetCoreSymbolTable(nullptr, 0);
}

TEST_F(EventTracker, SavedTrackerReloadsWithTheSameEvents)
{
    tracker->_markerTypeFilterFlags = ~0u;
    allocate(0x1000, 100);
    allocate(0x2000, 200);
    release(0x1000, 0);
    qxEvent e = qxEvent::memory(qxEventTracker::kObjectAllocation, 0x3000, 40, 8, "objects", "qxThing", "_member",
                                "an object", "src/thing.cpp", 77);
    // Recorded with 0 instead of -1, so that one event takes a call stack into the file.
    tracker->recordEvent(&e, 0);
    qxEvent marker = qxEvent::marker(qxEventTracker::kFunctionStart, 2, "label", nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0);
    tracker->recordEvent(&marker, -1);
    qxEvent custom = qxEvent::bare(qxEventTracker::kCustom);
    custom.setArgument(0, qxEvent::kTextArgument, reinterpret_cast<uintptr_t>("argument"));
    tracker->recordEvent(&custom, -1);
    std::string path = tempPath("saved.qxm");
    ASSERT_EQ(tracker->saveToFile(path.c_str()), kSuccess);
    // A busy flag left set by the save would make the tracker refuse later events.
    EXPECT_FALSE(tracker->_flags & qxEventTracker::kBusy);
    EXPECT_TRUE(tracker->_flags & qxEventTracker::kLocationsPrimed);

    qxEventTracker* loaded = qxEventTracker::loadEventTracker(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->_flags & qxEventTracker::kBusy);
    EXPECT_EQ(loaded->getAddressBytes(), 8);
    EXPECT_EQ(loaded->getCount(), tracker->getCount());
    // The stream lengths must agree before the walk below, which uses the offsets of the first
    // tracker in both.
    ASSERT_EQ(loaded->getRecordBytes(), tracker->getRecordBytes());
    EXPECT_EQ(loaded->countLiveAllocations(), 2);
    auto same = [](const char* a, const char* b) { return std::string(a ? a : "") == std::string(b ? b : ""); };
    int events = 0;
    for (int offset = 0; offset >= 0; offset = tracker->nextEvent(offset), ++events) {
        qxEvent a, b;
        ASSERT_EQ(tracker->getEvent(offset, &a), kSuccess);
        ASSERT_EQ(loaded->getEvent(offset, &b), kSuccess);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.index, b.index);
        EXPECT_EQ(a.address, b.address);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.extra, b.extra);
        EXPECT_EQ(a.markerType, b.markerType);
        EXPECT_EQ(a.markerIndex, b.markerIndex);
        EXPECT_EQ(a.line, b.line);
        EXPECT_EQ(a.argumentKinds, b.argumentKinds);
        // Each pointer to a text field of a is moved by its byte distance from the start of a to
        // the same field of b, so one list of members serves both events.
        for (const char* const* pair : {&a.group, &a.className, &a.memberName, &a.annotation, &a.sourceFile,
                                        &a.markerLabel})
            EXPECT_TRUE(same(*pair, *(reinterpret_cast<const char* const*>(
                                        reinterpret_cast<const char*>(&b) +
                                        (reinterpret_cast<const char*>(pair) - reinterpret_cast<const char*>(&a))))));
        ASSERT_EQ(a.callStack == nullptr, b.callStack == nullptr);
        // Goes on until the previous frame was 0, so the terminating zeros are compared too.
        for (int i = 0; a.callStack && (i == 0 || a.callStack[i - 1]); ++i)
            EXPECT_EQ(a.callStack[i], b.callStack[i]);
        char textA[1024], textB[1024];
        tracker->formatEvent(&a, textA, sizeof textA);
        loaded->formatEvent(&b, textB, sizeof textB);
        EXPECT_STREQ(textA, textB);
    }
    EXPECT_EQ(events, 6);
    EXPECT_EQ(loaded->findEventByAddress(0x2000), tracker->findEventByAddress(0x2000));
    // The loaded tracker records on.
    qxEvent more = qxEvent::memory(qxEventTracker::kMemoryAllocation, 0x5000, 1, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0);
    EXPECT_GE(loaded->recordEvent(&more, -1), 0);
    loaded->unref();
    EXPECT_EQ(qxEventTracker::loadEventTracker(tempPath("missing.qxm").c_str()), nullptr);
}

TEST_F(EventTracker, TagScopeTagsThePoolsEvents)
{
    qxMemoryPool* pool = qxGetDefaultMemoryPool();
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->getEventTracker(), nullptr);
    pool->setEventTracker(tracker);
    tracker->setEventTag("outer");
    {
        // The scope sets the tag on the tracker of the given pool and puts the former tag back
        // when the block ends, as the check after the block expects.
        qxEventTagScope scope("inner", pool);
        EXPECT_STREQ(tracker->getEventTag(), "inner");
        void* block = qxMallocTracked(12, 0, "g", nullptr, "scope.cpp", 3, 0);
        int offset = tracker->findEventByAddress(uint64_t(reinterpret_cast<uintptr_t>(block)));
        qxEvent e;
        ASSERT_EQ(tracker->getEvent(offset, &e), kSuccess);
        EXPECT_STREQ(e.tag, "inner");
        EXPECT_EQ(e.size, 12);
        EXPECT_NE(e.callStack, nullptr);
        qxFreeTracked(block, 0, nullptr, nullptr, nullptr, 0, 0);
        EXPECT_EQ(tracker->countLiveAllocations(), 0);
    }
    EXPECT_STREQ(tracker->getEventTag(), "outer");
    // The pool is still there when TearDown releases the tracker, so the tracker is detached
    // first.
    pool->setEventTracker(nullptr);
}

TEST_F(EventTracker, PrintedEventsGoOutWhole)
{
    tracker->setDefaultMemoryEventFormat("k n");
    std::string note(300, 'x');
    qxEvent e = qxEvent::memory(qxEventTracker::kMemoryAllocation, 0x10, 1, 0, nullptr, nullptr, nullptr,
                                note.c_str(), nullptr, 0);
    tracker->recordEvent(&e, -1);
    release(0x10, 0);
    testing::internal::CaptureStdout();
    tracker->printAllEvents();
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "+ " + note + "\n- \n");
    testing::internal::CaptureStdout();
    tracker->printLiveAllocations();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(EventTracker, PoolEventsFromSeveralThreadsAreAllRecorded)
{
    qxMemoryPool* pool = qxGetDefaultMemoryPool();
    pool->setEventTracker(tracker);
    // Two threads with 500 rounds of one allocation and one free give 2 * 500 * 2 = 2000 events.
    auto work = [pool] {
        for (int i = 0; i < 500; ++i) {
            void* block = pool->mallocTracked(32, 0, "threads", nullptr, "threads.cpp", 1, 0);
            pool->freeTracked(block, 0, "threads", nullptr, "threads.cpp", 2, 0);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    pool->setEventTracker(nullptr);
    EXPECT_EQ(tracker->getCount(), 2000);
    EXPECT_EQ(tracker->countLiveAllocations(), 0);
    // The walk steps from record to record by their lengths, so records written into each other by
    // the two threads would break the chain even if the counter were right.
    int walked = 0;
    for (int offset = 0; offset >= 0; offset = tracker->nextEvent(offset))
        ++walked;
    EXPECT_EQ(walked, 2000);
}

// ---------------------------------------------------------------- the global tracker

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using GlobalEventTracker = DiagnosticsTest;

// Needs its own settings before start-up and two nested starts, so it does without the fixture and
// clears the settings itself.
TEST(GlobalEventTrackerStartUp, TheCoreMakesAttachesTagsAndReleasesIt)
{
    qxCoreSetSettingsText("[CORE]\nuseGlobalEventTracker = true\neventTrackerInitialCapacity = 256\n"
                          "eventTrackerMaxCallStackDepth = 3\nmarkerEventFormat = k:u\n");
    qxCoreInit(kQxHeaderVersion);
    // The kit has to be exited as often as it was started. The first qxCoreExit returns non-zero
    // and leaves the tracker alive with the tag exitPre; the second returns 0, and the global
    // tracker is gone.
    qxCoreInit(kQxHeaderVersion);
    qxEventTracker* tracker = qxEventTracker::getGlobalEventTracker();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(qxCore::get()->_rootPool->getEventTracker(), tracker);
    EXPECT_EQ(tracker->_detachAllocationsCounter, 0);   // lowered when start-up ended
    EXPECT_EQ(tracker->_markerTypeFilterFlags, 0u);
    EXPECT_STREQ(tracker->getEventFormat(qxEventTracker::kMarker), "k:u");
    EXPECT_EQ(qxEventTracker::getCallStackDepth(), 3);
    void* block = qxMallocTracked(24, 0, "g", nullptr, "core.cpp", 1, 0);
    qxEvent e;
    ASSERT_EQ(tracker->getEvent(tracker->findEventByAddress(uint64_t(reinterpret_cast<uintptr_t>(block))), &e),
              kSuccess);
    ASSERT_NE(e.callStack, nullptr);
    int depth = 0;
    while (e.callStack[depth])
        ++depth;
    EXPECT_EQ(depth, 3);
    qxFreeTracked(block, 0, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_NE(qxCoreExit(), 0);
    EXPECT_STREQ(tracker->getEventTag(), "exitPre");
    EXPECT_EQ(qxCoreExit(), 0);
    EXPECT_EQ(qxEventTracker::getGlobalEventTracker(), nullptr);
    EXPECT_EQ(qxGetCoreSymbolTable(), nullptr);
    qxCoreSetSettingsText(nullptr);
    // The settings changed the static depth, which outlasts the kit, so it is put back by hand.
    qxEventTracker::setCallStackDepth(18);
}

TEST_F(GlobalEventTracker, LeaksAreReportedAtExitAndTheSavedEventsReload)
{
    std::string events = tempPath("leaks.qxm"), output = tempPath("leaks.out");
    // Removes the file of an earlier run, so that a successful reload shows that this run wrote
    // it.
    std::remove(events.c_str());
    std::string command = std::string(EVENT_TRACKER_LEAKS) + " " + events + " > " + output + " 2>&1";
    int status = std::system(command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so that is asserted first. The program
    // returns the result of qxCoreExit, so 0 also says that its kit shut down.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << readAll(output);
    std::string text = readAll(output);
    // The leak report: both blocks with their source lines and the call stack up to main.
    size_t first = text.find("+0x"), report = text.find("(0x000064)");
    // 0x64 is 100 and 0xc8 is 200, the sizes of the two leaks. The positions after the file name
    // are those of the calls in eventTrackerLeaks.cpp, so moving a call there changes the texts
    // expected here.
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(report, std::string::npos) << text;
    EXPECT_NE(text.find("eventTrackerLeaks.cpp(13), leakFirstBlock+0x"), std::string::npos) << text;
    EXPECT_NE(text.find("eventTrackerLeaks.cpp(20), leakSecondBlock+0x"), std::string::npos) << text;
    EXPECT_NE(text.find("(0x0000c8)"), std::string::npos) << text;
    EXPECT_NE(text.find(", main+0x"), std::string::npos) << text;
    EXPECT_EQ(text.find("eventTrackerLeaks.cpp(36)"), std::string::npos) << text;   // freed
    EXPECT_NE(text.find("    Leak count:                      2\n"), std::string::npos) << text;
    // One object created and one destroyed, with 24 bytes each way: the destruction passed size 0
    // and got the size from the creation.
    EXPECT_NE(text.find("    qxCountedThing,                                   1,        1,       24,       24\n"),
              std::string::npos)
        << text;

    qxEventTracker* loaded = qxEventTracker::loadEventTracker(events.c_str());
    ASSERT_NE(loaded, nullptr) << text;
    std::vector<std::string> leaked;
    for (int cursor = 0, offset; (offset = loaded->nextLiveAllocation(&cursor)) >= 0;) {
        qxEvent e;
        ASSERT_EQ(loaded->getEvent(offset, &e), kSuccess);
        if (e.annotation && std::strstr(e.annotation, "leaked block")) {
            leaked.push_back(e.annotation);
            EXPECT_EQ(e.size, std::strstr(e.annotation, "first") ? 100 : 200);
            char frame[256];
            ASSERT_NE(e.callStack, nullptr);
            loaded->formatFrame(e.callStack[0], "s", frame, sizeof frame);
            EXPECT_TRUE(std::strstr(frame, "leakFirstBlock") || std::strstr(frame, "leakSecondBlock")) << frame;
        }
    }
    EXPECT_EQ(leaked.size(), 2u);
    // The freed block's events reloaded too.
    int freedEvents = 0;
    // An empty stream has no record at 0, so the walk then starts at -1 and ends at once.
    for (int offset = loaded->getRecordBytes() ? 0 : -1; offset >= 0; offset = loaded->nextEvent(offset)) {
        qxEvent e;
        ASSERT_EQ(loaded->getEvent(offset, &e), kSuccess);
        // 36 is where the helper program allocates the block it frees, and 38 is where it frees
        // it, so both events of that block are counted.
        if (e.sourceFile && std::strcmp(e.sourceFile, "eventTrackerLeaks.cpp") == 0 && (e.line == 36 || e.line == 38))
            ++freedEvents;
    }
    EXPECT_EQ(freedEvents, 2);
    loaded->unref();
}

}  // namespace
