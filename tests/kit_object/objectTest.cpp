/*
 * Follows objects through their life: the word that joins reference count and pool code, creation
 * and release with their hooks, copying, comparing, traversing, printing, text access and the raw
 * forms of single fields. The TestHooks classes write the name of each hook to a shared event log,
 * which takeLog reads and empties, so an expected list covers just the steps since the last call.
 * Meta fields belong to the class and not to an object, so a test that changes a setting on one
 * sets it back for the tests after it. The thread tests rely on a reference held by the main
 * thread, or on one given to each thread beforehand.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kitObjectEnvironment.h"
#include "qxMemoryPool.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxNamedObject.h"
#include "testClasses.h"

namespace {

// Returns the events so far and leaves the shared log empty. Tests also call it just for the
// emptying, to drop events from setting up or cleaning up.
std::vector<std::string> takeLog()
{
    std::vector<std::string> log;
    log.swap(eventLog());
    return log;
}

TEST(ObjectCountWord, PoolCodeSurvivesCountingAndOneReleaseDestroys)
{
    TestBase* object = TestBase::instantiateFromPool(nullptr);
    ASSERT_NE(object, nullptr);
    // Taken after creation, so it includes this object.
    int instances = TestBase::peekMetaObject()->_instanceCount;
    EXPECT_EQ(object->getCountWord(), 1u);  // the root pool has code 0
    // Overwrites the whole word: the top byte is the pool code, here 255, and the low bits are the
    // count, here 1. Three more references make 0xFF000004, with the top byte unchanged.
    object->_countWord = 0xFF000001u;
    EXPECT_EQ(object->getMemPoolIndex(), 255);
    EXPECT_EQ(object->getRefCount(), 1u);
    for (int i = 0; i < 3; ++i)
        object->ref();
    EXPECT_EQ(object->getCountWord(), 0xFF000004u);
    for (int i = 0; i < 3; ++i)
        object->unref();
    EXPECT_EQ(object->getCountWord(), 0xFF000001u);
    object->unref();
    EXPECT_EQ(TestBase::peekMetaObject()->_instanceCount, instances - 1);
}

TEST(ObjectCountWord, CountNeverReachesThePoolCode)
{
    TestBase* object = TestBase::instantiateFromPool(nullptr);
    // The count is at its maximum, 0x7FFFFF. Another reference is reported and not counted, so the
    // word stays as it is instead of growing towards the pool code.
    object->_countWord = 0x0A000000u | qxObject::kRefCountMask;
    clearReports();
    object->ref();
    EXPECT_EQ(object->getCountWord(), 0x0A7FFFFFu);
    EXPECT_TRUE(reportsContain("would pass"));
    // Puts the count back to 1 so that a single release destroys the object.
    object->_countWord = 0x0A000001u;
    object->unref();
}

// Two threads take and drop references to the same objects, as a kit
// thread's clean-up and its owner do. Run under ThreadSanitizer too.
TEST(ObjectCountWordThreads, TakesAndReleasesFromTwoThreadsKeepTheWord)
{
    TestCounted* object = TestCounted::instantiateFromPool(nullptr);
    ASSERT_NE(object, nullptr);
    // A code other than 0 in the top byte, so that damage to it by the counting would show.
    object->_countWord = 0x5A000001u;
    TestCounted::sDestructs = 0;
    constexpr int kRounds = 200000;
    auto churn = [object] {
        // Each round takes two references and drops two. With the main thread's own reference the
        // count moves between 1 and 5, so no release inside the threads can be the last one.
        for (int i = 0; i < kRounds; ++i) {
            object->ref();
            object->ref();
            object->unref();
            object->unref();
        }
    };
    std::thread a(churn), b(churn);
    // The word and the destruct counter are read only after both threads have ended.
    a.join();
    b.join();
    EXPECT_EQ(object->getCountWord(), 0x5A000001u) << "no count lost and the pool code untouched";
    EXPECT_EQ(TestCounted::sDestructs, 0);
    object->unref();
    EXPECT_EQ(TestCounted::sDestructs, 1);
}

TEST(ObjectCountWordThreads, TheLastOfTwoConcurrentReleasesDestroysOnce)
{
    constexpr int kObjects = 2000;
    std::vector<TestCounted*> objects;
    for (int i = 0; i < kObjects; ++i) {
        TestCounted* object = TestCounted::instantiateFromPool(nullptr);
        ASSERT_NE(object, nullptr);
        object->ref();  // one reference for each thread
        objects.push_back(object);
    }
    // Taken once all objects exist, so the fall in the count is exactly the number destroyed.
    int instances = TestCounted::peekMetaObject()->_instanceCount;
    TestCounted::sDestructs = 0;
    std::atomic<int> ready{0};
    auto dropAll = [&](bool backwards) {
        // Each thread signs in and then spins until the other has arrived, so that the releases
        // overlap instead of running one thread after the other.
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kObjects; ++i)
            objects[size_t(backwards ? kObjects - 1 - i : i)]->unref();
    };
    // The threads walk in opposite directions, so either can be the one that drops the last
    // reference. Both touch every object exactly once.
    std::thread a(dropAll, false), b(dropAll, true);
    a.join();
    b.join();
    // A lower number would mean an object that was never destroyed, a higher one an object
    // destroyed twice.
    EXPECT_EQ(TestCounted::sDestructs, kObjects);
    EXPECT_EQ(TestCounted::peekMetaObject()->_instanceCount, instances - kObjects);
}

TEST(ObjectCreation, HooksAndFieldPassesInOrder)
{
    takeLog();
    TestHooks* object = TestHooks::instantiateFromPool(nullptr);
    ASSERT_NE(object, nullptr);
    // Field memory is built first, then the reset writes the defaults, and construct follows, so
    // it can rely on finished fields.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"initializeFieldMemory", "constructField",
                                                   "afterFieldsConstructed(new)", "reset", "afterFieldsReset(new)",
                                                   "construct", "afterCreated"}));
    EXPECT_EQ(object->_value, 7);  // the field's default
    EXPECT_EQ(object->_link, nullptr);
    object->unref();
    // Release runs the other way round: destruct comes before the fields are destroyed and can
    // still read them.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"prepareFieldAccess", "beforeRelease", "destruct",
                                                   "beforeFieldsDestroyed", "destructField",
                                                   "finalizeFieldMemory"}));
}

TEST(ObjectCreation, ResetMethodsOfFields)
{
    qxMetaField* value = TestHooks::getMetaObject()->getMetaFieldByName("_value");
    TestHooks* object = TestHooks::instantiateFromPool(nullptr);
    object->_value = 99;
    // A shallow reset method is passed over by the plain resetFields, so the 99 stays.
    value->_resetMethod = qxMetaField::kResetByValueShallow;
    object->resetFields();
    EXPECT_EQ(object->_value, 99);
    // With this method even a direct reset of the field does nothing.
    value->_resetMethod = qxMetaField::kResetByNoReset;
    object->resetField(value);
    EXPECT_EQ(object->_value, 99);
    // Brings back the default of 7. The field is shared by all TestHooks objects, so the test ends
    // on the method that gives new objects their default.
    value->_resetMethod = qxMetaField::kResetByValue;
    object->resetField(value);
    EXPECT_EQ(object->_value, 7);
    object->unref();
    takeLog();
}

TEST(ObjectCopies, DeepCopyWithoutOwnFieldsOnlyRunsTheHooks)
{
    TestHooksLeaf* a = TestHooksLeaf::instantiateFromPool(nullptr);
    TestHooksLeaf* b = TestHooksLeaf::instantiateFromPool(nullptr);
    a->_value = 5;
    // Drops the events from creating both objects, so the next list shows the copy alone.
    takeLog();
    b->deepCopy(a);
    EXPECT_EQ(b->_value, 5);  // inherited fields are copied
    // Access is prepared twice before the copy, and the hook for the finished copy comes last.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"prepareFieldAccess", "prepareFieldAccess", "afterDeepCopy"}));
    b->copyFrom(a, 7);  // not a copy kind: nothing
    EXPECT_TRUE(takeLog().empty());
    qxObject* c = a->createCopy(qxObject::kShallowCopy);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(static_cast<TestHooksLeaf*>(c)->_value, 5);
    EXPECT_TRUE(a->isAlikeExactly(c));
    c->unref();
    a->unref();
    b->unref();
    takeLog();
}

TEST(ObjectCopies, CopyFromAnUnrelatedClassIsRefused)
{
    TestBase* base = TestBase::instantiateFromPool(nullptr);
    TestOther* other = TestOther::instantiateFromPool(nullptr);
    clearReports();
    // A marker: the refusal must come before any field is written, so the 1 is still there
    // afterwards.
    base->_a = 1;
    base->deepCopy(other);
    EXPECT_EQ(base->_a, 1);
    EXPECT_TRUE(reportsContain("Cannot copy"));
    base->unref();
    other->unref();
}

TEST(ObjectComparison, FieldsThenTheExtraHook)
{
    TestHooks* a = TestHooks::instantiateFromPool(nullptr);
    TestHooks* b = TestHooks::instantiateFromPool(nullptr);
    TestHooksLeaf* leaf = TestHooksLeaf::instantiateFromPool(nullptr);
    takeLog();
    // The classes must match exactly; an object of a subclass is not alike, even with equal
    // inherited fields.
    EXPECT_FALSE(a->isAlikeDeep(leaf));  // different classes: no hook
    EXPECT_FALSE(a->isAlikeShallow(nullptr));
    EXPECT_TRUE(takeLog().empty());
    // The extra hook is asked only after all fields have matched. With 7 against 8 below, the
    // fields decide and the hook is not called.
    EXPECT_TRUE(a->isAlikeDeep(b));
    EXPECT_EQ(takeLog(), std::vector<std::string>{"isAlikeDeepExtra"});
    b->_value = 8;
    EXPECT_FALSE(a->isAlikeShallow(b));
    EXPECT_TRUE(takeLog().empty());
    EXPECT_FALSE(a->isAlikeExactly(b));
    qxMetaField* value = TestHooks::peekMetaObject()->getMetaFieldByName("_value");
    // 7 against 8 gives 1, so a positive result signals a difference and does not mean that the
    // first value is greater.
    EXPECT_EQ(value->compare(a, b), 1);
    a->unref();
    b->unref();
    leaf->unref();
    takeLog();
}

// Passed to visitor as its user data: the names seen so far and the name at which it asks to stop.
struct Visit {
    std::vector<std::string> seen;
    std::string stopAt;
};

// A call without a field stands for the object itself and is recorded as its class name in angle
// brackets. The name is stored before the decision, so the one that stops the walk is in the list
// too.
int visitor(qxObject* object, qxMetaField* field, void* userData)
{
    auto* v = static_cast<Visit*>(userData);
    std::string name = field ? field->getFieldName() : std::string("<") + object->getMeta()->getName() + ">";
    v->seen.push_back(name);
    return name == v->stopAt ? qxMetaField::kTerminate : qxMetaField::kContinue;
}

TEST(ObjectTraversal, TerminateSkipsTheObjectOrOneField)
{
    TestHooks* outer = TestHooks::instantiateFromPool(nullptr);
    TestHooks* inner = TestHooks::instantiateFromPool(nullptr);
    // Assigned directly, without taking a reference.
    outer->_link = inner;
    Visit all;
    outer->traverseFields(visitor, &all);
    // The walk goes depth first: the linked object is visited right after the field that leads to
    // it.
    EXPECT_EQ(all.seen, (std::vector<std::string>{"<TestHooks>", "_value", "_link", "<TestHooks>", "_value",
                                                  "_link"}));
    // Terminating at the object leaves out its fields, and with them the linked object.
    Visit none{{}, "<TestHooks>"};
    outer->traverseFields(visitor, &none);
    EXPECT_EQ(none.seen, std::vector<std::string>{"<TestHooks>"});
    // Terminating at the field leaves out just what it refers to, so the inner object does not
    // appear.
    Visit skipLink{{}, "_link"};
    outer->traverseFields(visitor, &skipLink);
    EXPECT_EQ(skipLink.seen, (std::vector<std::string>{"<TestHooks>", "_value", "_link"}));
    // The link never took a reference, so it is cleared before the release; otherwise destroying
    // the field could give up a count that belongs to this test.
    outer->_link = nullptr;
    outer->unref();
    inner->unref();
    takeLog();
}

TEST(ObjectPrinting, DepthZeroIsOneLineDepthOneAddsTheFields)
{
    TestBase* object = TestBase::instantiateFromPool(nullptr);
    object->_a = 12;
    testing::internal::CaptureStdout();
    object->print(0, "> ");
    std::string one = testing::internal::GetCapturedStdout();
    // The address changes from run to run, so the expected line is put together from the live
    // pointer.
    char head[64];
    std::snprintf(head, sizeof head, "> 0x%" PRIxPTR " (type TestBase)\n", reinterpret_cast<uintptr_t>(object));
    EXPECT_EQ(one, head);
    testing::internal::CaptureStdout();
    // Depth 1 repeats the line and adds the class's own fields in braces; the built-in fields do
    // not appear.
    object->print(1, "> ");
    std::string two = testing::internal::GetCapturedStdout();
    // The short field class has no text form of its own: it prints its name.
    EXPECT_EQ(two, std::string(head) + "> {\n\t> _a = 12\n\t> _b = _b\n> }\n");
    object->unref();
}

TEST(ObjectFieldText, ReadAndWriteByName)
{
    TestBase* object = TestBase::instantiateFromPool(nullptr);
    object->readFieldText("_a", "321");
    EXPECT_EQ(object->_a, 321);
    // An unknown name is ignored and leaves the object as it is.
    object->readFieldText("_missing", "1");
    // The text arrives as a bare pointer with a count to give back, so it is wrapped here and
    // released by hand.
    qxStringRef text = qxStringRef::fromPointer(object->getFieldText(TestBase::peekMetaObject()->getMetaFieldByName("_a")));
    EXPECT_STREQ(text.get(), "321");
    text.release();
    object->unref();
}

TEST(MetaFieldBase, RawForms)
{
    TestIntField* field = TestIntField::instantiateFromPool(nullptr);
    TestShortField* tiny = TestShortField::instantiateFromPool(nullptr);
    unsigned char bytes[4] = {0x11, 0x22, 0x33, 0x44};
    // The field was made on its own and not by a class, so its attributes, such as the element
    // size, have to be set before it handles raw data.
    field->initializeAttributes();
    // One element of 4 bytes: 11 22 33 44 becomes 44 33 22 11.
    field->swapEndian(bytes, 1);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    tiny->initializeAttributes();
    unsigned char two[2] = {1, 2};
    tiny->swapEndian(two, 1);
    EXPECT_EQ(two[0], 2);
    // Records are padded to 4 bytes, with zeros.
    TestBase* object = TestBase::instantiateFromPool(nullptr);
    object->_b = 0x1234;
    qxMetaField* b = TestBase::peekMetaObject()->getMetaFieldByName("_b");
    unsigned char record[8];
    // Filled with a value other than zero, so zeros found later must have been written as padding.
    std::memset(record, 0xEE, sizeof record);
    // The 2-byte value 0x1234 is stored low byte first as 34 12, followed by two zero bytes, which
    // makes 4.
    EXPECT_EQ(b->writeFieldRecord(object, record, nullptr, false), 4u);
    EXPECT_EQ(record[0], 0x34);
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(record[3], 0);
    EXPECT_EQ(b->getRawFieldMemSize(object), 4u);
    // A field that is not persistent writes no record and takes no space. It belongs to the class,
    // so the flag is restored below.
    b->_persistent = false;
    EXPECT_EQ(b->writeFieldRecord(object, record, nullptr, false), 0u);
    EXPECT_EQ(b->getRawFieldMemSize(object), 0u);
    b->_persistent = true;
    object->unref();
    field->unref();
    tiny->unref();
}

TEST(MetaFieldBase, TextElementsStopAtTheFirstEmptyElement)
{
    TestIntField* field = TestIntField::instantiateFromPool(nullptr);
    field->initializeAttributes();
    int32_t values[3] = {0, 0, 0};
    // The result is the number of characters read, here the whole text, and not the number of
    // elements.
    EXPECT_EQ(field->readTextElements("1 2 3", values, 3, nullptr), 5);
    EXPECT_EQ(values[2], 3);
    // Reading stops at the x and returns 0, but the 4 before it is already stored. The array now
    // holds 4, 2, 3.
    EXPECT_EQ(field->readTextElements("4 x 6", values, 3, nullptr), 0);
    EXPECT_EQ(values[0], 4);
    qxStringRef text = qxStringRef::null();
    // No separator is written between the elements, so 4, 2, 3 comes out as 423.
    field->writeTextElements(&text, values, 3, nullptr, nullptr, 0);
    EXPECT_STREQ(text.get(), "423");
    text.release();
    field->unref();
}

TEST(MetaFieldBase, PublicationAndDefaults)
{
    static qxMetaField* published = nullptr;
    TestIntField* field = TestIntField::instantiateFromPool(nullptr);
    // Placing only remembers where to publish the field; the pointer is filled in by
    // initializeAttributes.
    field->place("_published", &published, 0, nullptr);
    EXPECT_EQ(published, nullptr);
    field->initializeAttributes();
    EXPECT_EQ(published, field);
    int32_t nine = 9;
    field->setDefault(&nine);
    EXPECT_EQ(published, field);
    int32_t d;
    // The default is raw memory without a type, so it is copied out instead of being read through
    // a cast.
    std::memcpy(&d, field->getDefault(), 4);
    EXPECT_EQ(d, 9);
    // The field aligns to 4 bytes, so 5 is rounded up to 8.
    EXPECT_EQ(field->alignOffset(5), 8);
    EXPECT_EQ(field->getTypePrototype(), nullptr);
    EXPECT_EQ(field->_typeIndex, -1);
    EXPECT_TRUE(field->_persistent);
    EXPECT_EQ(field->_shallowCopyMethod, qxMetaField::kCopyByReference);
    field->unref();
}

TEST(NamedObject, NameIsInternedAndReleased)
{
    qxNamedObject* named = qxNamedObject::instantiateFromPool(nullptr);
    ASSERT_NE(named, nullptr);
    named->setName("first");
    qxStringRef probe = qxStringRef::intern("first");
    // One count for the object's name and one for the probe, as equal texts share one string.
    // Renaming gives back the object's count, which leaves the probe's.
    EXPECT_EQ(probe.getCount(), 2);
    named->setName("second");
    EXPECT_EQ(probe.getCount(), 1);
    probe.release();
    named->unref();
}

TEST(ObjectMemory, OwnPoolFamily)
{
    TestBase* object = TestBase::instantiateFromPool(nullptr);
    char* s = object->strdup("abc");
    EXPECT_STREQ(s, "abc");
    void* z = object->calloc(4, 4);
    // Grows the 16 bytes to 64; z must not be used afterwards.
    void* r = object->realloc(z, 64);
    EXPECT_EQ(qxGetMemorySize(r), 64u);
    object->free(s);
    object->freeMemory(r);
    // Null is accepted and does nothing.
    object->freeMemory(nullptr);
    void* t = object->mallocTracked(8, 0, "g", "a", __FILE__, __LINE__, 0);
    object->freeTracked(t, 0, "g", "a", __FILE__, __LINE__, 0);
    object->unref();
}

}  // namespace
