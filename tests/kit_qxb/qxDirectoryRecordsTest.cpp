#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qxDirectoryRecords.h"

namespace {

constexpr int kChunk = qxAddedRecords::kChunkRecords;

qxAddedRecord recordOf(int32_t n) { return qxAddedRecord{nullptr, n, uint16_t(n & 0xFFFF), 0}; }

void expectSame(const qxAddedRecords& records, const std::vector<int32_t>& model, const char* when)
{
    ASSERT_EQ(records.count(), int(model.size())) << when;
    for (int i = 0; i < records.count(); ++i)
        ASSERT_EQ(records.at(i).index, model[size_t(i)]) << when << ", record " << i;
}

struct Case {
    const char* name;
    int inserts;
    // Where the n-th insert goes (count is the records so far), and which
    // record the n-th erase takes, -1 for none.
    int (*insertAt)(int n, int count);
    int (*eraseAt)(int n, int count);
};

// A pseudo-random place in [0, count].
int scattered(int n, int count) { return int((uint32_t(n) * 2654435761u) % uint32_t(count + 1)); }

const Case kCases[] = {
    {"appends past two chunks", 2 * kChunk + 7, [](int, int count) { return count; },
     [](int, int) { return -1; }},
    {"inserts at the front", 2 * kChunk + 3, [](int, int) { return 0; }, [](int, int) { return -1; }},
    {"inserts at chunk boundaries", 3 * kChunk,
     [](int n, int count) { return count < kChunk ? count : (n % 2 ? kChunk : kChunk - 1); },
     [](int, int) { return -1; }},
    {"scattered inserts and erases", 3 * kChunk, scattered,
     [](int n, int count) { return n % 3 == 0 && count > 0 ? scattered(n * 7, count - 1) : -1; }},
    {"erases from the front", 2 * kChunk + 11, [](int, int count) { return count; },
     [](int n, int count) { return n % 2 == 0 && count > 0 ? 0 : -1; }},
};

}  // namespace

// Records keep their order through inserts and erases that move them across
// chunk boundaries, whatever the place.
TEST(AddedRecords, InsertsAndErasesKeepTheOrderAcrossChunks)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        qxAddedRecords records;
        std::vector<int32_t> model;
        for (int n = 0; n < c.inserts; ++n) {
            int place = c.insertAt(n, int(model.size()));
            ASSERT_TRUE(records.insert(place, recordOf(n)));
            model.insert(model.begin() + place, n);
            int gone = c.eraseAt(n, int(model.size()));
            if (gone >= 0) {
                records.erase(gone);
                model.erase(model.begin() + gone);
            }
        }
        expectSame(records, model, "after the inserts");
        // Emptied from the middle: every chunk boundary is crossed again.
        while (!model.empty()) {
            int place = int(model.size() / 2);
            records.erase(place);
            model.erase(model.begin() + place);
            if (model.size() % size_t(kChunk / 2) == 0)
                expectSame(records, model, "while emptying");
        }
        expectSame(records, model, "emptied");
        // The chunks given back serve again.
        for (int n = 0; n < kChunk + 1; ++n)
            ASSERT_TRUE(records.insert(n, recordOf(n)));
        EXPECT_EQ(records.at(kChunk).index, kChunk);
    }
}

TEST(AddedRecords, RefusesPlacesOutsideTheRecords)
{
    qxAddedRecords records;
    EXPECT_FALSE(records.insert(1, recordOf(1)));
    EXPECT_FALSE(records.insert(-1, recordOf(1)));
    ASSERT_TRUE(records.insert(0, recordOf(5)));
    EXPECT_FALSE(records.insert(2, recordOf(6)));
    records.erase(1);
    records.erase(-1);
    ASSERT_EQ(records.count(), 1);
    EXPECT_EQ(records.at(0).index, 5);
    records.clear();
    EXPECT_EQ(records.count(), 0);
}

// The place of an address among records of ascending targets: below, at and
// between every target, whichever order the records were put in, and after
// erases that empty whole leaves.
TEST(AddedRecords, LowerBoundFindsThePlaceOfEveryAddress)
{
    const int count = 5 * kChunk + 9;
    auto addressOf = [](int n) { return uintptr_t(0x10000) + uintptr_t(n) * 32; };
    std::vector<int> ascending(static_cast<size_t>(count)), descending, shuffled;
    for (int n = 0; n < count; ++n)
        ascending[size_t(n)] = n;
    descending.assign(ascending.rbegin(), ascending.rend());
    shuffled = ascending;
    for (size_t i = 0; i < shuffled.size(); ++i)
        std::swap(shuffled[i], shuffled[(i * 2654435761u) % shuffled.size()]);
    const std::pair<const char*, const std::vector<int>*> orders[] = {
        {"ascending", &ascending}, {"descending", &descending}, {"shuffled", &shuffled}};
    for (const auto& [name, order] : orders) {
        SCOPED_TRACE(name);
        qxAddedRecords records;
        std::vector<uintptr_t> model;
        auto check = [&](const char* when) {
            ASSERT_EQ(records.count(), int(model.size())) << when;
            for (int n = -1; n <= count; ++n)
                for (uintptr_t address : {addressOf(n), addressOf(n) + 1}) {
                    int expected = int(std::lower_bound(model.begin(), model.end(), address) - model.begin());
                    ASSERT_EQ(records.lowerBound(address), expected) << when << ", address of " << n;
                }
        };
        for (int n : *order) {
            uintptr_t address = addressOf(n);
            int place = records.lowerBound(address);
            ASSERT_TRUE(records.insert(place, qxAddedRecord{reinterpret_cast<void*>(address), n, 0, 0}));
            model.insert(model.begin() + place, address);
        }
        check("after the inserts");
        // Two leaves' worth from the middle, then every third.
        for (int k = 0; k < 2 * kChunk; ++k) {
            int place = records.lowerBound(addressOf(count / 2 + k));
            records.erase(place);
            model.erase(model.begin() + place);
        }
        for (int n = 0; n < count; n += 3) {
            int place = records.lowerBound(addressOf(n));
            if (place < records.count() && qxAddedRecords::targetOf(records.at(place)) == addressOf(n)) {
                records.erase(place);
                model.erase(model.begin() + place);
            }
        }
        check("after the erases");
    }
}

// Targets put in by their places (as the directory puts them) keep the
// order, the places and the lookups of a sorted list, whichever way the
// records are kept: waiting for their turn within the address window, which
// grows down and up, or back in the leaves alone once a target comes that the
// window cannot hold (not a multiple of 8, too far away) while others wait.
TEST(AddedRecords, TargetsKeepTheirOrderInAndOutOfTheWindow)
{
    constexpr uintptr_t kBase = uintptr_t(1) << 36;
    auto at = [](int n) { return kBase + uintptr_t(n) * 24; };   // 3,000 of them span 72 KB
    std::vector<uintptr_t> ascending;
    for (int n = 0; n < 3000; ++n)
        ascending.push_back(at(n));
    std::vector<uintptr_t> shuffled = ascending, descending(ascending.rbegin(), ascending.rend());
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    auto followedBy = [](std::vector<uintptr_t> v, std::initializer_list<uintptr_t> more) {
        v.insert(v.end(), more);
        return v;
    };
    // Far below and far above: the window grows both ways, then cannot reach.
    const uintptr_t far = kBase + (uintptr_t(1) << 30);
    const std::pair<const char*, std::vector<uintptr_t>> cases[] = {
        {"shuffled", shuffled},
        {"descending", descending},
        {"shuffled, then one not a multiple of 8", followedBy(shuffled, {at(1500) + 4, at(7) + 12})},
        {"shuffled, then one beyond the window's reach", followedBy(shuffled, {far, at(3) + 8})},
        {"shuffled, then lower and higher within reach",
         followedBy(shuffled, {kBase - (uintptr_t(1) << 20), at(5000) + (uintptr_t(1) << 22), at(2) + 8})},
    };
    for (const auto& [name, targets] : cases) {
        SCOPED_TRACE(name);
        qxAddedRecords records;
        std::vector<uintptr_t> model;
        auto check = [&](const char* when) {
            ASSERT_EQ(records.count(), int(model.size())) << when;
            for (int i = 0; i < records.count(); ++i)
                ASSERT_EQ(qxAddedRecords::targetOf(records.at(i)), model[size_t(i)]) << when << ", record " << i;
        };
        int n = 0;
        for (uintptr_t target : targets) {
            const int place = records.lowerBound(target);
            const int expected = int(std::lower_bound(model.begin(), model.end(), target) - model.begin());
            ASSERT_EQ(place, expected) << "target " << n;
            ASSERT_FALSE(records.contains(target)) << "target " << n;
            ASSERT_TRUE(records.insert(place, qxAddedRecord{reinterpret_cast<void*>(target), place, 0, 0}));
            model.insert(model.begin() + place, target);
            ASSERT_TRUE(records.contains(target));
            ASSERT_EQ(records.at(place).index, place) << "the record put in last, at its place";
            // Now and then: records asked for by their places, and one taken out and put back.
            if (++n % 700 == 0) {
                check("between the inserts");
                const int gone = int(model.size() / 3);
                const uintptr_t back = model[size_t(gone)];
                records.erase(gone);
                model.erase(model.begin() + gone);
                ASSERT_FALSE(records.contains(back));
                ASSERT_EQ(records.lowerBound(back), gone);
                ASSERT_TRUE(records.insert(gone, qxAddedRecord{reinterpret_cast<void*>(back), gone, 0, 0}));
                model.insert(model.begin() + gone, back);
            }
        }
        for (uintptr_t probe : {kBase - 8, at(0), at(0) + 1, at(1499) + 3, at(2999), at(2999) + 8, far + 8})
            ASSERT_EQ(records.lowerBound(probe),
                      int(std::lower_bound(model.begin(), model.end(), probe) - model.begin()))
                << std::hex << probe;
        check("after the inserts");
    }
}
