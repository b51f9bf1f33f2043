// The image library's linked lists, named nodes and name table.
#include <gtest/gtest.h>

#include <vector>

#include "qxQuantLists.h"

namespace {

// Adds a number to a node and counts its destructions through a shared counter, which must outlive
// the node. Without a counter nothing is counted.
struct Value : qxQuantNode {
    explicit Value(int v, int* deaths = nullptr) : value(v), deaths(deaths) {}
    ~Value() override { if (deaths) ++*deaths; }
    int value;
    int* deaths;
};

// The downcast is valid only while each node in the list is a Value.
std::vector<int> values(const qxQuantList& list)
{
    std::vector<int> out;
    for (qxQuantNode* n = list.head(); n; n = n->next()) out.push_back(static_cast<Value*>(n)->value);
    return out;
}

}  // namespace

// A linked node belongs to the list, and one taken out belongs to the caller. The death counter
// checks both sides of that rule.
TEST(qxQuantLists, LinkedListOperations)
{
    int deaths = 0;
    {
        qxQuantList list;
        Value* a = new Value(1, &deaths);
        Value* b = new Value(2, &deaths);
        Value* c = new Value(3, &deaths);
        EXPECT_FALSE(a->isLinked());
        ASSERT_TRUE(list.insertHead(a));
        EXPECT_FALSE(list.insertHead(a)) << "already in a list";
        ASSERT_TRUE(list.insertAfter(a, c));
        // Goes in directly after a, hence before c, which was linked there first.
        ASSERT_TRUE(list.insertAfter(a, b));
        EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(list.indexOf(c), 2);
        EXPECT_EQ(list.nth(1), b);
        EXPECT_EQ(list.nth(3), nullptr);
        EXPECT_EQ(list.nth(-1), nullptr);
        EXPECT_EQ(list.takeTail(), c);
        EXPECT_FALSE(c->isLinked()) << "an unlinked node carries the marker";
        EXPECT_EQ(list.indexOf(c), -1);
        EXPECT_FALSE(list.unlink(c));
        // At this point c is free to be linked, so the refusal can only come from the outsider.
        Value outsider(9);
        EXPECT_FALSE(list.insertAfter(&outsider, c)) << "after a node of no list";
        EXPECT_EQ(list.takeHead(), a);
        EXPECT_EQ(list.count(), 1);
        // Both were taken out, so they are deleted by hand. Only b is left for the list, which
        // makes the third death.
        delete a;
        delete c;
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_EQ(deaths, 3) << "the list deletes what it still holds";

    // Sorting by passes in both directions keeps equal values in order.
    qxQuantList list;
    const int input[] = {5, 1, 4, 1, 3, 9, 2, 6};
    std::vector<Value*> nodes;
    for (int v : input) {
        nodes.push_back(new Value(v));
        // On the first pass the list is empty, so its tail is passed before any node exists;
        // insertAfter has to accept that and start the list.
        list.insertAfter(list.tail(), nodes.back());
    }
    list.sort([](const qxQuantNode& x, const qxQuantNode& y) {
        return static_cast<const Value&>(x).value < static_cast<const Value&>(y).value;
    });
    EXPECT_EQ(values(list), (std::vector<int>{1, 1, 2, 3, 4, 5, 6, 9}));
    // The input has its 1s at positions 1 and 3; swapping equal values would put nodes[3] at the
    // head.
    EXPECT_EQ(list.head(), nodes[1]) << "the first 1 stays first";
    EXPECT_EQ(list.tail()->previous()->next(), list.tail());
}

TEST(qxQuantLists, NamesAndTheNameTable)
{
    // h = (h << 4) + upper case; the top nibble folds into bits 4-7.
    EXPECT_EQ(qxQuantNameHash("a"), uint32_t('A'));
    // 0x410 + 0x42 = 0x452, still too small to fold.
    EXPECT_EQ(qxQuantNameHash("ab"), uint32_t('A' << 4) + 'B');
    EXPECT_EQ(qxQuantNameHash("Mixed"), qxQuantNameHash("MIXED"));
    // Works the hash out separately. Subtracting 32 gives upper case only for the letters a to z,
    // and the seventh letter is the first to reach the top nibble.
    uint32_t h = 0;
    for (char ch : std::string("abcdefgh")) {
        h = (h << 4) + uint32_t(ch - 32);
        if (uint32_t g = h & 0xF0000000u) h = (h ^ (g >> 24)) & ~g;
    }
    EXPECT_EQ(qxQuantNameHash("abcdefgh"), h);
    // Folding clears the top four bits after each character, so 28 bits remain at any length.
    EXPECT_LT(qxQuantNameHash("a much longer name than eight"), 1u << 28);

    qxQuantNameTable table(7);
    auto* red = new qxQuantNamedNode("Red");
    auto* green = new qxQuantNamedNode("green");
    ASSERT_TRUE(table.insert(red));
    ASSERT_TRUE(table.insert(green));
    EXPECT_FALSE(table.insert(red));
    EXPECT_EQ(table.find("RED"), red);
    EXPECT_EQ(table.find("blue"), nullptr);
    // Afterwards the old name must find nothing and the new one the same node, with the count
    // unchanged.
    ASSERT_TRUE(table.rename(green, "Blue"));
    EXPECT_EQ(table.find("green"), nullptr);
    EXPECT_EQ(table.find("blue"), green);
    EXPECT_EQ(table.entries().count(), 2);
    ASSERT_TRUE(table.remove(red));
    EXPECT_FALSE(table.remove(red));
    EXPECT_EQ(table.find("red"), nullptr);
    EXPECT_EQ(table.count(), 1);
    // The table gave this node up in remove, so it is deleted here.
    delete red;
}
