/*
 * Checks the growable lists of the kit: plain value lists, counted object lists, interned string
 * lists and the list that orders pointers by dependency. Each test builds its lists with make(),
 * drives them through their calls and compares contents, counts and often the raw _count,
 * _capacity and _data members with values worked out by hand. The lists are reference counted, so
 * a test ends by giving back the reference that make() handed it. Searches and sorts take a
 * comparison callback plus the element size in bytes, which is why 4 and 8 appear beside the
 * callbacks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kitCoreTestSupport.h"
#include "qxDataList.h"
#include "qxDependencyOrderedList.h"
#include "qxListAlgorithms.h"
#include "qxObjectList.h"
#include "qxStringRefList.h"

namespace {

class DataLists : public KitTest {};

// Follows the callback order of the list searches: element first, key second, negative when the
// element sorts before the key. It compares instead of subtracting because a difference such as
// INT32_MIN - 1 overflows int32_t.
int compareInts(const void* element, const void* key)
{
    int32_t a = *static_cast<const int32_t*>(element);
    int32_t b = *static_cast<const int32_t*>(key);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// An element with a tag, to see that equal keys keep their order.
struct Tagged {
    int32_t key;
    // Set to the element's position in the unsorted input, and ignored by the comparison, so it
    // reveals whether equal keys were swapped.
    int32_t tag;
};

// Works because key is the first member of Tagged: a pointer to the pair is also a pointer to its
// key. Moving tag in front would make the sort order by tag without any compile error.
int compareTagged(const void* element, const void* key)
{
    return compareInts(element, key);
}

// Hands the caller one reference, to be given back with unref(). A fatal ASSERT cannot be used in
// a function that returns a value, so a null result is recorded here and the callers assert on it
// again before they use the list.
template <class L>
L* make()
{
    L* list = L::instantiateFromPool(nullptr);
    EXPECT_NE(list, nullptr);
    return list;
}

}  // namespace

// Capacity starts at 4 and doubles up to 2048, then rises in steps of 1024. The 2049th element
// therefore leads to 3072 and not 4096, and the 3073rd to 4096.
TEST_F(DataLists, AppendingGrowsGeometricallyThenLinearly)
{
    qxIntList* list = make<qxIntList>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->_count, 0);
    EXPECT_EQ(list->_capacity, 0);
    EXPECT_EQ(list->_data, nullptr);
    std::vector<std::pair<int, int>> seen;  // (count, capacity) whenever the capacity changes
    int capacity = 0;
    for (int i = 0; i < 3100; ++i) {
        // append() answers the index of the new element, which equals the count before the call.
        EXPECT_EQ(list->append(i), i);
        if (list->_capacity != capacity) {
            capacity = list->_capacity;
            seen.push_back({list->_count, capacity});
        }
    }
    // Each pair is the count that forced a growth and the capacity it led to. A count is one above
    // the previous capacity, so the list grows when it is full and not earlier.
    std::vector<std::pair<int, int>> expected = {{1, 4},      {5, 8},       {9, 16},      {17, 32},
                                                 {33, 64},    {65, 128},    {129, 256},   {257, 512},
                                                 {513, 1024}, {1025, 2048}, {2049, 3072}, {3073, 4096}};
    EXPECT_EQ(seen, expected);
    for (int i = 0; i < 3100; ++i)
        ASSERT_EQ(list->get(i), i);
    list->unref();
}

TEST_F(DataLists, CapacityAndCount)
{
    qxIntList* list = make<qxIntList>();
    ASSERT_NE(list, nullptr);
    int32_t values[] = {1, 2, 3, 4, 5, 6};
    // Six elements do not fit into 4, so the capacity goes to 8 in one step.
    ASSERT_EQ(list->appendArray(6, values), kSuccess);
    EXPECT_EQ(list->_capacity, 8);
    // Shrinking the count keeps the capacity but moves the block.
    void* block = list->_data;
    // The arguments are the new count and the element size in bytes. The elements that stay must
    // be carried into the new block, which the get(1) check below confirms.
    ASSERT_EQ(list->resize(2, 4), kSuccess);
    EXPECT_EQ(list->_count, 2);
    EXPECT_EQ(list->_capacity, 8);
    EXPECT_NE(list->_data, block);
    EXPECT_EQ(list->get(1), 2);
    // Capacity 0 frees the block and leaves the count to the caller.
    ASSERT_EQ(list->setCapacity(0, 4), kSuccess);
    EXPECT_EQ(list->_data, nullptr);
    EXPECT_EQ(list->_capacity, 0);
    EXPECT_EQ(list->_count, 2);
    // The count still says 2 with no block behind it, so it is set to 0 by hand to make the list
    // consistent again before it is released.
    list->_count = 0;
    list->unref();
}

// Covers growCapacity() on its own, since lists near the largest count would need too much memory
// to build. A request far above the capacity is rounded up to a multiple of 1024: 5000 gives 5 *
// 1024 = 5120. Rounding INT32_MAX up that way would give 2147483648, one more than int32_t holds,
// so the result stops at INT32_MAX. A request that already fits, 3072 in 3072, changes nothing.
TEST_F(DataLists, GrowthStopsAtTheLargestCount)
{
    struct Case {
        int capacity, newCount, expected;
    } cases[] = {
        {0, 1, 4},           {4, 5, 8},
        {1024, 1025, 2048},  {2048, 2049, 3072},
        {0, 5000, 5120},     {3072, 3072, 3072},
        {1024, INT32_MAX, INT32_MAX},
        {INT32_MAX - 100, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qxListAlgorithms::growCapacity(c.capacity, c.newCount), c.expected)
            << c.capacity << " -> " << c.newCount;
}

// Counts a caller gives are checked before any arithmetic: a sum that wraps
// or a negative count is refused with a report, and the list stays as it was.
TEST_F(DataLists, CountsThatDoNotFitAreRefused)
{
    qxIntList* ints = make<qxIntList>();
    qxObjectList* objects = make<qxObjectList>();
    qxStringRefList* strings = make<qxStringRefList>();
    ASSERT_TRUE(ints && objects && strings);
    int32_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(ints->appendArray(10, values), kSuccess);
    ASSERT_EQ(objects->setCount(3), kSuccess);
    ASSERT_EQ(strings->setCount(3), kSuccess);

    // Created after the lists are filled, so that the set-up is over before reports are collected.
    ReportCapture reports;
    struct Case {
        const char* what;
        std::function<qxResult()> call;
        qxDataList* list;
        // The count the list had before the refused call and must still have after it. With 10
        // elements present, appending INT32_MAX - 5 more would need INT32_MAX + 5, which wraps to
        // a negative sum. The values array holds ten numbers, so a refusal that came after the
        // copying had begun would already have read past it.
        int count;
    } cases[] = {
        {"append past the largest count", [&] { return ints->appendArray(INT32_MAX - 5, values); }, ints, 10},
        {"insert past the largest count", [&] { return ints->insertArray(2, INT32_MAX, values); }, ints, 10},
        {"negative value-list count", [&] { return ints->setCount(-1); }, ints, 10},
        {"negative object-list count", [&] { return objects->setCount(-1); }, objects, 3},
        {"negative string-list count", [&] { return strings->setCount(-1); }, strings, 3},
        {"object list of the largest count", [&] { return objects->setCount(INT32_MAX); }, objects, 3},
        {"negative resize", [&] { return ints->resize(-2, 4); }, ints, 10},
    };
    for (const Case& c : cases) {
        // Drops the reports of the case before, so that each refusal has to produce its own.
        reports.clear();
        EXPECT_EQ(c.call(), kFailure) << c.what;
        EXPECT_GE(int(reports.reports().size()), 1) << c.what << ": refused without a report";
        EXPECT_EQ(c.list->_count, c.count) << c.what;
    }
    // The lists still work, and their elements are where they were.
    EXPECT_EQ(ints->append(11), 10);
    EXPECT_EQ(ints->get(9), 10);
    EXPECT_EQ(ints->get(10), 11);
    EXPECT_EQ(objects->setCount(0), kSuccess);
    ints->unref();
    objects->unref();
    strings->unref();
}

// Follows one list through inserts and removals. From 1 2 3, inserting 8 9 at index 1 gives 1 8 9
// 2 3, and inserting them again at index 5, the count, gives 1 8 9 2 3 8 9. Removing the last
// element and then two from the front leaves 9 2 3 8.
TEST_F(DataLists, InsertAndRemove)
{
    qxIntList* list = make<qxIntList>();
    ASSERT_NE(list, nullptr);
    int32_t values[] = {1, 2, 3};
    list->appendArray(3, values);
    int32_t more[] = {8, 9};
    list->insertArray(1, 2, more);
    std::vector<int> got(list->data(), list->data() + list->_count);
    EXPECT_EQ(got, (std::vector<int>{1, 8, 9, 2, 3}));
    list->insertArray(5, 2, more);  // at the end: appends
    EXPECT_EQ(list->_count, 7);
    EXPECT_EQ(list->get(6), 9);
    EXPECT_EQ(list->removeAt(6), 6) << "the last element: nothing moves";
    list->removeRange(0, 2);
    got.assign(list->data(), list->data() + list->_count);
    EXPECT_EQ(got, (std::vector<int>{9, 2, 3, 8}));
    EXPECT_EQ(list->indexOf(3), 2);
    // The second argument is where the search starts. The 3 sits at index 2, so a search from
    // index 3 misses it.
    EXPECT_EQ(list->indexOf(3, 3), -1);
    int32_t nine = 9;
    // This overload swaps the roles: the start index comes first and the value is passed by
    // address. Both forms take an integer first, so mixing them up is easy.
    EXPECT_EQ(list->indexOf(0, &nine), 0);
    // Overwrites the 2 at index 1 and leaves the count alone, giving 9 9 3 8.
    list->set(1, &nine);
    EXPECT_EQ(list->get(1), 9);
    EXPECT_EQ(list->indexOf(10, &nine), -1) << "a start past the end";
    list->unref();
}

// Compares exact search with insertion search on 1 3 5. Key 4 is absent, so binarySearch() answers
// -1 while findInsertionIndex() answers 2, the place between 3 and 5. Key 6 gives 3, which equals
// the count and is therefore a valid place to insert but not to read.
TEST_F(DataLists, SearchingSortedLists)
{
    qxIntList* list = make<qxIntList>();
    ASSERT_NE(list, nullptr);
    struct Case {
        int key;
        int found;
        int insertion;
    } cases[] = {{1, 0, 0}, {3, 1, 1}, {5, 2, 2}, {4, -1, 2}, {0, -1, 0}, {6, -1, 3}};
    // Empty first: nothing found, insertion at 0.
    int32_t key = 3;
    EXPECT_EQ(list->binarySearch(&key, compareInts, 4), -1);
    EXPECT_EQ(list->findInsertionIndex(&key, compareInts, 4), 0);
    int32_t values[] = {1, 3, 5};
    list->appendArray(3, values);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        int32_t k = c.key;
        EXPECT_EQ(list->binarySearch(&k, compareInts, 4), c.found);
        EXPECT_EQ(list->findInsertionIndex(&k, compareInts, 4), c.insertion);
        // The typed search takes the key by value and needs no callback, yet must agree with the
        // generic one.
        EXPECT_EQ(list->findSorted(c.key), c.found);
    }
    EXPECT_EQ(list->findFirstUnsorted(compareInts, 4), -1);
    int32_t two = 2;
    list->append(two);
    // With 2 appended the list is 1 3 5 2. The answer is the index of the first element that is
    // lower than the one before it, here 3, while a sorted list gives -1.
    EXPECT_EQ(list->findFirstUnsorted(compareInts, 4), 3);
    // Finds the 2 although the list is no longer in order, which the binary searches above depend
    // on. The last two arguments are the start index and the element size.
    EXPECT_EQ(list->findElement(&two, compareInts, 0, 4), 3);
    list->unref();
}

// Packs a key and its original position into one 8-byte element and sorts by the key alone. Keys 3
// 1 2 1 0 3 carry tags 0 to 5, so a stable sort must give tags 1, 3 for key 1 and 0, 5 for key 3.
TEST_F(DataLists, SortIsStable)
{
    qxUnsignedLongList* list = make<qxUnsignedLongList>();  // 8-byte elements hold a Tagged pair
    ASSERT_NE(list, nullptr);
    Tagged items[] = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}, {3, 5}};
    for (const Tagged& t : items) {
        uint64_t packed;
        // Copies the bytes instead of casting the pointer, because reading a Tagged through a
        // uint64_t pointer would break the aliasing rules of C++.
        std::memcpy(&packed, &t, 8);
        list->append(packed);
    }
    ASSERT_EQ(list->sort(compareTagged, 8), kSuccess);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < list->_count; ++i) {
        Tagged t;
        uint64_t packed = list->get(i);
        std::memcpy(&t, &packed, 8);
        got.push_back({t.key, t.tag});
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 4}, {1, 1}, {1, 3}, {2, 2}, {3, 0}, {3, 5}}));
    list->unref();
}

// Shows a side effect on the source: making a copy cuts its spare capacity from 8 down to the 5
// elements in use. Code that keeps a pointer to the block across createCopy() cannot rely on it.
TEST_F(DataLists, TrimmedBeforeGenericAccess)
{
    qxIntList* list = make<qxIntList>();
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 5; ++i)
        list->append(i * 10);
    EXPECT_EQ(list->_capacity, 8);
    qxIntList* copy = static_cast<qxIntList*>(list->createCopy(qxObject::kDeepCopy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(list->_capacity, 5) << "the source was trimmed";
    EXPECT_EQ(copy->_count, 5);
    EXPECT_NE(copy->_data, list->_data) << "a deep copy owns its block";
    EXPECT_EQ(copy->get(4), 40);
    // Writes to the copy and then reads the source, which must still hold its 0.
    copy->set(0, 7);
    EXPECT_EQ(list->get(0), 0);
    EXPECT_TRUE(list->isAlikeExactly(list));
    copy->unref();
    list->unref();
}

// Follows the count of one interned string. The local handle holds 1, and appending it as a
// reference and as text brings it to 3, since equal text is interned to the same string.
TEST_F(DataLists, StringRefListsCountTheirStrings)
{
    qxStringRefList* list = make<qxStringRefList>();
    ASSERT_NE(list, nullptr);
    qxStringRef abc = qxStringRef::intern("abc");
    list->appendRef(abc);
    list->appendText("abc");
    // A null text still takes a slot. It is the one element left after removeAll() below.
    list->appendText(nullptr);
    EXPECT_EQ(abc.getCount(), 3);
    EXPECT_EQ(list->findText("abc"), 0);
    EXPECT_EQ(list->indexOf(abc, 1), 1);
    EXPECT_EQ(list->prependUnique(abc), 0) << "present: its index";
    EXPECT_EQ(list->removeAll(abc), 2);
    EXPECT_EQ(abc.getCount(), 1);
    EXPECT_EQ(list->_count, 1);
    // Back to 2, the handle and the list, so that the copy must bring the count to 3.
    list->appendRef(abc);
    qxStringRefList* copy = static_cast<qxStringRefList*>(list->createCopy(qxObject::kDeepCopy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(abc.getCount(), 3) << "the copy holds its own count";
    copy->unref();
    // Emptying the list has to give back its strings at once, without waiting for the list to be
    // released.
    list->setCount(0);
    EXPECT_EQ(abc.getCount(), 1);
    list->appendRef(abc);
    list->unref();
    EXPECT_EQ(abc.getCount(), 1) << "a released list releases its strings";
    // Gives back the count taken by intern(), which belongs to this test and not to a list.
    abc.release();
}

// The first argument of addDependency() must come before the second. Adding B before C and then A
// before B must give A, B, C, although A arrived last.
TEST_F(DataLists, DependencyOrder)
{
    qxDependencyOrderedList* ordered = make<qxDependencyOrderedList>();
    ASSERT_NE(ordered, nullptr);
    ASSERT_NE(ordered->_order, nullptr);
    // Just the addresses matter here; the integers are never read.
    static int a, b, c;
    void* A = &a;
    void* B = &b;
    void* C = &c;
    ordered->addDependency(B, C);
    ordered->addDependency(A, B);
    EXPECT_FALSE(ordered->hasCircularDependencies());
    ASSERT_EQ(ordered->_order->_count, 3);
    EXPECT_EQ(ordered->_order->get(0), A);
    EXPECT_EQ(ordered->_order->get(1), B);
    EXPECT_EQ(ordered->_order->get(2), C);
    // The pair C before A was never added, so there is nothing to remove and the call fails.
    EXPECT_EQ(ordered->removeDependency(C, A), kFailure);
    EXPECT_EQ(ordered->removeDependency(B, C), kSuccess);

    ordered->clearDependencies();
    ordered->addDependency(A, B);
    // Closes a cycle, so no order can satisfy both pairs. The list still keeps both pointers, with
    // the lower address in front.
    ordered->addDependency(B, A);
    EXPECT_TRUE(ordered->hasCircularDependencies());
    // Compares as integers because the order of unrelated pointers under < is unspecified in C++.
    void* smaller = reinterpret_cast<uintptr_t>(A) < reinterpret_cast<uintptr_t>(B) ? A : B;
    EXPECT_EQ(ordered->_order->get(0), smaller);
    EXPECT_EQ(ordered->_order->_count, 2);

    ordered->addCheckPoint("draw");
    EXPECT_EQ(ordered->getCheckPointIndex("draw"), 0);
    EXPECT_STREQ(ordered->findCheckPoint("draw"), "draw");
    EXPECT_EQ(ordered->findCheckPoint("update"), nullptr);
    ordered->unref();
}

// Applies the dependencies to objects in the list that the ordered list itself owns, which is why
// objects is never released here.
TEST_F(DataLists, DependencyOrderSortsObjects)
{
    qxDependencyOrderedList* ordered = make<qxDependencyOrderedList>();
    ASSERT_NE(ordered, nullptr);
    qxObjectList* objects = ordered->getObjectList();
    ASSERT_NE(objects, nullptr);
    qxIntList* items[4];
    for (qxIntList*& item : items) {
        item = make<qxIntList>();
        objects->append(item);
        // Leaves the object list holding the item. The raw pointers in items stay usable as long
        // as the item remains in that list.
        item->unref();
    }
    // 3 before 0, 2 before 3: 2, 3 then 0; 1 is unconstrained.
    ordered->addDependency(items[3], items[0]);
    ordered->addDependency(items[2], items[3]);
    EXPECT_TRUE(ordered->isOrderValid());
    // Looks the position up anew at each call, since the objects may have been moved. The tests
    // compare positions and not fixed indices because items[1] is free to stand anywhere.
    auto position = [&](qxObject* o) { return objects->indexOf(o); };
    EXPECT_LT(position(items[2]), position(items[3]));
    EXPECT_LT(position(items[3]), position(items[0]));
    EXPECT_EQ(objects->_count, 4);
    // The test gave up its own reference earlier, so items[1] must not be touched after this call.
    EXPECT_EQ(ordered->removeObject(items[1]), kSuccess);
    EXPECT_EQ(objects->_count, 3);
    ordered->unref();
}
