/*
 * Checks lists and maps that hold objects, and above all the reference counts they keep. The tests
 * make small keyed objects, put them into a container, and compare the keys in order and the
 * counts after each step. An object starts with one reference, owned by the test, and a counting
 * container adds one for each slot that holds it. When the container is released the count must be
 * back at what the test itself holds, so a lost or doubled reference shows as a wrong number.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kitCoreTestSupport.h"
#include "qxMetaObject.h"
#include "qxNamedObject.h"
#include "qxObjectList.h"
#include "qxObjectStringMap.h"
#include "qxSmartPointer.h"
#include "qxTypedMetaFields.h"

// A small kit class with a 32-bit key, for the field searches.
class KeyedItem : public qxObject {
    QX_DECLARE_CLASS(KeyedItem, qxObject)

public:
    // The searches and the sort reach this member through its meta field, which is looked up by
    // the text "_key", so renaming the member means changing that text too.
    int32_t _key;
    float _weight;
};

QX_BEGIN_FIELDS(KeyedItem)
    QX_FIELD(_key, qxIntMetaField)
    QX_FIELD(_weight, qxFloatMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(KeyedItem)

namespace {

class ObjectLists : public KitTest {
protected:
    // The caller owns the one reference of the result and must give it back with unref(). The
    // weight is half the key, so key 10 can also be found by the float 5.0.
    KeyedItem* item(int key)
    {
        KeyedItem* i = KeyedItem::instantiateFromPool(nullptr);
        EXPECT_NE(i, nullptr);
        if (i) {
            i->_key = key;
            i->_weight = float(key) / 2;
        }
        return i;
    }
    qxMetaField* keyField() { return KeyedItem::getMetaObject()->getMetaFieldByName("_key"); }
};

// Shows a null slot as -1, so the tests use no negative keys. The cast is unchecked: each object
// in the list must be a KeyedItem.
std::vector<int> keys(qxObjectList* list)
{
    std::vector<int> out;
    for (int i = 0; i < list->_count; ++i)
        out.push_back(list->get(i) ? static_cast<KeyedItem*>(list->get(i))->_key : -1);
    return out;
}

// Slots past the count are null, as destroying the block relies on.
void expectClearTail(qxObjectList* list)
{
    for (int i = list->_count; i < list->_capacity; ++i)
        EXPECT_EQ(list->get(i), nullptr) << "slot " << i;
}

}  // namespace

// The object starts at 1 and two appends of the same pointer make it 3. Removing it takes out one
// occurrence and one reference, which leaves 2.
TEST_F(ObjectLists, ElementsAreCounted)
{
    qxObjectList* list = qxObjectList::instantiateFromPool(nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getElementSize(), int(sizeof(void*)));
    KeyedItem* a = item(1);
    EXPECT_EQ(list->append(a), 0);
    EXPECT_EQ(list->append(a), 1);
    EXPECT_EQ(a->getRefCount(), 3u);
    EXPECT_EQ(list->remove(a), kSuccess);
    EXPECT_EQ(a->getRefCount(), 2u);
    EXPECT_EQ(list->_count, 1);
    KeyedItem* absent = item(9);
    // Removing an object that is not in the list fails and must leave its count alone.
    EXPECT_EQ(list->remove(absent), kFailure);
    absent->unref();
    expectClearTail(list);
    // Null is accepted as an element and takes a slot, so releasing the list has to cope with it.
    EXPECT_EQ(list->append(nullptr), 1);
    list->unref();  // releases its elements
    EXPECT_EQ(a->getRefCount(), 1u);
    a->unref();
}

TEST_F(ObjectLists, RemovalClearsVacatedSlots)
{
    qxObjectList* list = qxObjectList::instantiateFromPool(nullptr);
    ASSERT_NE(list, nullptr);
    for (int k = 0; k < 7; ++k) {
        KeyedItem* i = item(k);
        list->append(i);
        // Hands the item over: from here on the list holds its reference, and removing it from the
        // list may destroy it.
        i->unref();
    }
    // Takes out keys 1, 2 and 3. The later elements move down, and the slots they leave at the end
    // must become null, or the same object would be released twice.
    list->removeRange(1, 3);
    EXPECT_EQ(keys(list), (std::vector<int>{0, 4, 5, 6}));
    expectClearTail(list);
    KeyedItem* four = static_cast<KeyedItem*>(list->get(1));
    // Keeps the object alive through removeAll(), which gives up the reference of the list while
    // the test still needs the pointer.
    four->ref();
    EXPECT_EQ(list->prependUnique(four), 1) << "present: nothing changes";
    EXPECT_EQ(list->removeAll(four), 1);
    EXPECT_EQ(list->prependUnique(four), 0);
    EXPECT_EQ(keys(list), (std::vector<int>{4, 0, 5, 6}));
    // Answers the index where the object already stands, 0, and does not move it to the end.
    EXPECT_EQ(list->appendUnique(four), 0);
    four->unref();
    // Growing the count fills the new slots with null, which keys() prints as -1.
    ASSERT_EQ(list->setCount(6), kSuccess);
    EXPECT_EQ(keys(list), (std::vector<int>{4, 0, 5, 6, -1, -1}));
    // Cuts off two objects and two null slots, so clearing has to handle both kinds.
    ASSERT_EQ(list->setCount(2), kSuccess);
    expectClearTail(list);
    list->setCount(0);
    EXPECT_EQ(list->_count, 0);
    expectClearTail(list);
    list->unref();
}

// Searches by the value of a field, first in the unsorted list 30 10 20 40 and then with the calls
// that rely on order, which is why sortByField() stands between them.
TEST_F(ObjectLists, FieldSearchesAndSorting)
{
    qxObjectList* list = qxObjectList::instantiateFromPool(nullptr);
    ASSERT_NE(list, nullptr);
    for (int k : {30, 10, 20, 40}) {
        KeyedItem* i = item(k);
        list->append(i);
        i->unref();
    }
    qxMetaField* key = keyField();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(static_cast<KeyedItem*>(list->findByFieldValue(key, 20))->_key, 20);
    EXPECT_EQ(list->findByFieldValue(key, 21), nullptr);
    // A null field finds nothing. The object search answers null for it, and the index search
    // below answers -1.
    EXPECT_EQ(list->findByFieldValue(nullptr, 20), nullptr);
    qxMetaField* weight = KeyedItem::getMetaObject()->getMetaFieldByName("_weight");
    EXPECT_EQ(static_cast<KeyedItem*>(list->findByFloatField(weight, 5.0f))->_key, 10);
    list->sortByField(key);
    EXPECT_EQ(keys(list), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(list->findInsertionIndexByField(key, 25), 2);
    EXPECT_EQ(list->findInsertionIndexByField(nullptr, 25), -1);
    EXPECT_EQ(static_cast<KeyedItem*>(list->findSortedByField(key, 30))->_key, 30);
    // The place for 50 would be index 4, one past the last element, so the search must check the
    // bound before it looks at an element.
    EXPECT_EQ(list->findSortedByField(key, 50), nullptr) << "above every element";
    EXPECT_EQ(list->findSortedByField(key, 25), nullptr);
    KeyedItem* i = item(25);
    EXPECT_EQ(list->insertSortedByField(i, key), 2);
    // A second insert of the same object answers its index and adds nothing, so 25 appears once in
    // the keys below.
    EXPECT_EQ(list->insertSortedByField(i, key), 2) << "already there";
    i->unref();
    EXPECT_EQ(keys(list), (std::vector<int>{10, 20, 25, 30, 40}));
    list->unref();
}

// Here sorted means ordered by address. The two objects are therefore ranked by address before
// they are appended, and the run of three hi pointers stands together at the end.
TEST_F(ObjectLists, SortedRunsAndCopies)
{
    qxObjectList* list = qxObjectList::instantiateFromPool(nullptr);
    ASSERT_NE(list, nullptr);
    KeyedItem* a = item(1);
    KeyedItem* b = item(2);
    KeyedItem* lo = reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? a : b;
    KeyedItem* hi = lo == a ? b : a;
    for (KeyedItem* o : {lo, hi, hi, hi})
        list->append(o);
    EXPECT_EQ(list->removeAllSorted(hi), 3);
    EXPECT_EQ(list->_count, 1);
    EXPECT_EQ(list->removeAllSorted(hi), 0);
    expectClearTail(list);
    EXPECT_EQ(hi->getRefCount(), 1u);

    list->append(hi);
    qxObjectList* other = qxObjectList::instantiateFromPool(nullptr);
    other->appendList(list);
    // Appends a list to itself. The two elements it had must be added once more, giving 4,
    // although the source grows during the call.
    other->appendList(other);
    EXPECT_EQ(other->_count, 4);
    EXPECT_EQ(hi->getRefCount(), 4u);
    qxObjectList* copy = static_cast<qxObjectList*>(other->createCopy(qxObject::kShallowCopy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->_count, 4);
    // The count of hi is made of 1 for the test, 1 for list, 2 for other and 2 for the copy.
    EXPECT_EQ(hi->getRefCount(), 6u) << "a shallow copy shares the objects, counted";
    copy->unref();
    other->unref();
    list->unref();
    EXPECT_EQ(hi->getRefCount(), 1u);
    EXPECT_EQ(lo->getRefCount(), 1u);
    a->unref();
    b->unref();
}

// The list stores bare pointers, so appending and releasing leave the count at 1. The owner has to
// keep an object alive for as long as such a list refers to it.
TEST_F(ObjectLists, NonCountedListTakesNoReferences)
{
    qxNonRefCountedObjectList* list = qxNonRefCountedObjectList::instantiateFromPool(nullptr);
    ASSERT_NE(list, nullptr);
    KeyedItem* a = item(1);
    list->append(a);
    list->append(a);
    EXPECT_EQ(a->getRefCount(), 1u);
    EXPECT_EQ(list->indexOf(a), 0);
    list->unref();
    EXPECT_EQ(a->getRefCount(), 1u);
    a->unref();
}

// A list answers the class of its elements, which is separate from its own class: qxMetaObjectList
// holds qxMetaObject elements and is still a qxObjectList by type.
TEST_F(ObjectLists, TypedListsKnowTheirElementClass)
{
    qxMetaObjectList* metas = qxMetaObjectList::instantiateFromPool(nullptr);
    ASSERT_NE(metas, nullptr);
    EXPECT_EQ(metas->getElementMetaObject(), qxMetaObject::getMetaObject());
    EXPECT_TRUE(metas->isOfType(qxObjectList::getMetaObject()));
    metas->unref();
    qxObjectList* plain = qxObjectList::instantiateFromPool(nullptr);
    EXPECT_EQ(plain->getElementMetaObject(), qxObject::getMetaObject());
    plain->unref();
}

TEST_F(ObjectLists, StringMap)
{
    qxObjectStringMap* map = qxObjectStringMap::instantiateFromPool(nullptr);
    ASSERT_NE(map, nullptr);
    KeyedItem* items[3] = {item(1), item(2), item(3)};
    const char* names[3] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(map->add(names[i], items[i]), kSuccess);
    EXPECT_EQ(map->getCount(), 3);
    EXPECT_EQ(map->get("second"), items[1]);
    EXPECT_EQ(map->get("fourth"), nullptr);
    EXPECT_EQ(map->getIndex("third"), 2);
    EXPECT_EQ(items[1]->getRefCount(), 2u);
    // Names and objects must move down together: "third" goes from index 2 to 1 and still leads to
    // items[2]. The removed object loses the reference of the map, and the moved one keeps its
    // count of 2.
    map->removeAt(1);
    ASSERT_EQ(map->getCount(), 2);
    EXPECT_STREQ(map->getNameAt(0), "first");
    EXPECT_STREQ(map->getNameAt(1), "third");
    EXPECT_EQ(map->getObjectAt(1), items[2]);
    EXPECT_EQ(items[1]->getRefCount(), 1u);
    EXPECT_EQ(items[2]->getRefCount(), 2u);
    EXPECT_EQ(map->remove("missing"), kFailure);
    EXPECT_EQ(map->remove("first"), kSuccess);
    map->unref();
    for (KeyedItem* i : items) {
        EXPECT_EQ(i->getRefCount(), 1u);
        i->unref();
    }
}

// Each smart pointer adds one reference to the one the test holds. Two pointers to a make 3, and
// assigning b to q takes a back to 2 and b up to 2.
TEST_F(ObjectLists, SmartPointerOwnsOneReference)
{
    KeyedItem* a = item(1);
    KeyedItem* b = item(2);
    {
        qxSmartPointer p(a);
        EXPECT_EQ(a->getRefCount(), 2u);
        qxSmartPointer q(p);
        EXPECT_EQ(a->getRefCount(), 3u);
        q = b;
        EXPECT_EQ(a->getRefCount(), 2u);
        EXPECT_EQ(b->getRefCount(), 2u);
        qxSmartPointer& same = q;  // self-assignment, through an alias
        // The count must not change. For an object with no other owner, letting go before taking
        // the new reference would destroy it halfway through the assignment.
        q = same;
        EXPECT_EQ(b->getRefCount(), 2u);
        EXPECT_EQ(q.get(), b);
    }
    // Leaving the block ended both smart pointers, so just the references of the test remain.
    EXPECT_EQ(a->getRefCount(), 1u);
    EXPECT_EQ(b->getRefCount(), 1u);
    a->unref();
    b->unref();
}
