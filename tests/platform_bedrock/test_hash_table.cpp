#include "bedrock/HashTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Elem {
    uint32_t key;
};

// Keys that differ only in their high bits, as packed ids do.
struct HighBitsTraits {
    static uint32_t key(const Elem& e) { return e.key; }
    static uint32_t hash(uint32_t k) { return k << 12; }
    static bool equal(uint32_t a, uint32_t b) { return a == b; }
};

// Every key on one hash: a lookup must still tell them apart.
struct OneHashTraits {
    static uint32_t key(const Elem& e) { return e.key; }
    static uint32_t hash(uint32_t) { return 77; }
    static bool equal(uint32_t a, uint32_t b) { return a == b; }
};

template <class Traits>
void expectOnly(const ku::HashTable<Elem, Traits>& t, const std::vector<std::unique_ptr<Elem>>& all,
                const std::vector<bool>& present)
{
    for (size_t i = 0; i < all.size(); ++i) {
        Elem* found = t.find(all[i]->key);
        if (present[i])
            ASSERT_EQ(found, all[i].get()) << "key " << all[i]->key;
        else
            ASSERT_EQ(found, nullptr) << "removed key " << all[i]->key;
    }
}

TEST(HashTable, GrowsWithItsElementsAndSpreadsHighBitHashes)
{
    ku::HashTable<Elem, HighBitsTraits> t(100);
    std::vector<std::unique_ptr<Elem>> all;
    for (uint32_t k = 0; k < 100000; ++k) {
        all.push_back(std::make_unique<Elem>(Elem{k}));
        ASSERT_TRUE(t.insert(all.back().get()));
    }
    EXPECT_GE(t.bucketCount(), all.size());
    EXPECT_LE(t.longestRun(), 64u) << "of " << t.bucketCount() << " buckets";
    expectOnly(t, all, std::vector<bool>(all.size(), true));
}

// Removals between inserts, across several growths: each element is found
// until it is removed and never after, whatever moved when the table grew or
// when a removal closed a gap.
TEST(HashTable, RemovalsBetweenGrowthsKeepEveryOtherElementFindable)
{
    auto run = [](auto& t, uint32_t n) {
        std::vector<std::unique_ptr<Elem>> all;
        std::vector<bool> present;
        for (uint32_t k = 0; k < n; ++k) {
            all.push_back(std::make_unique<Elem>(Elem{k}));
            present.push_back(true);
            ASSERT_TRUE(t.insert(all.back().get()));
            ASSERT_FALSE(t.insert(all.back().get())) << "inserted twice";
            if (k % 3 == 2) { // drop an older one
                const uint32_t victim = k / 2;
                ASSERT_EQ(t.remove(all[victim].get()), present[victim]) << victim;
                present[victim] = false;
                ASSERT_FALSE(t.remove(all[victim].get())) << "removed twice";
            }
        }
        // No element is null: neither goes in nor comes out.
        const uint32_t size = t.size();
        ASSERT_FALSE(t.insertElem(HighBitsTraits::hash(1), nullptr));
        ASSERT_FALSE(t.removeElem(HighBitsTraits::hash(1), nullptr));
        ASSERT_EQ(t.size(), size);
        expectOnly(t, all, present);
        t.clear();
        expectOnly(t, all, std::vector<bool>(all.size(), false));
        ASSERT_TRUE(t.insert(all[0].get()));
        EXPECT_EQ(t.find(0u), all[0].get());
    };
    ku::HashTable<Elem, HighBitsTraits> spread(16);
    run(spread, 20000);
    ku::HashTable<Elem, OneHashTraits> clustered(16);
    run(clustered, 600);
}

} // namespace
