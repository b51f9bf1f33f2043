/*
 * Checks how classes are described and created at run time: registration, creation by class, name
 * or index, the layout of fields, the class tree with its instance lists, and enums. getMetaObject
 * registers a class on demand together with its parents, while peekMetaObject just reads the
 * class's static pointer, which may lead to a placeholder. The registry is shared by the whole
 * process and keeps what earlier tests registered, so tests ask for the classes they use and
 * compare with counts taken beforehand. Instances are reference counted, and a test gives back the
 * reference it received with unref.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kitObjectEnvironment.h"
#include "qxInternalObjectList.h"
#include "qxMemoryPool.h"
#include "qxMetaEnum.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxStringRefList.h"
#include "qxTypedMetaFields.h"
#include "testClasses.h"

namespace {

// Lists the names by field index, inherited fields first, so that one comparison catches a wrong
// order as well as a missing or extra field.
std::vector<std::string> fieldNames(const qxMetaObject* meta)
{
    std::vector<std::string> names;
    for (int i = 0; i < meta->getMetaFieldCount(); ++i)
        names.push_back(meta->getMetaField(i)->getFieldName());
    return names;
}

// Every class starts with qxObject's three built-in fields.
constexpr int kBuiltIn = 3;

// Linear search for the position in the registry, or -1 if the class is not there. Positions
// follow the order of registration, and qxCreateInstanceByIndex takes the same number.
int coreIndex(const qxMetaObject* meta)
{
    for (int i = 0; i < qxGetMetaObjectCount(); ++i)
        if (qxGetMetaObjectByIndex(i) == meta)
            return i;
    return -1;
}

TEST(MetaRegistration, ParentFirstWithInheritedFieldsInOrder)
{
    // Registering the subclass must bring in its parent, which is why the base is only peeked at
    // afterwards.
    qxMetaObject* derived = TestDerived::getMetaObject();
    ASSERT_NE(derived, nullptr);
    qxMetaObject* base = TestBase::peekMetaObject();
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->_validity & qxMetaObject::kInternals);
    EXPECT_EQ(derived->_parent, base);
    // A parent has to stand before its subclasses in the registry, since a subclass takes over the
    // field list of a finished parent.
    EXPECT_LT(coreIndex(base), coreIndex(derived));
    EXPECT_EQ(fieldNames(base), (std::vector<std::string>{"_meta", "_refCount", "_memPoolIndex", "_a", "_b"}));
    EXPECT_EQ(fieldNames(derived),
              (std::vector<std::string>{"_meta", "_refCount", "_memPoolIndex", "_a", "_b", "_c", "_other"}));
    // Inherited fields are the parent's own field objects.
    EXPECT_EQ(derived->getMetaField(0), qxObject::peekMetaObject()->getMetaField(0));
    // A shared field keeps the class that declared it as its parent meta object, even when it is
    // reached through a subclass.
    EXPECT_EQ(derived->getMetaField(0)->_parentMetaObject, qxObject::peekMetaObject());
    EXPECT_EQ(derived->getMetaField(kBuiltIn), base->getMetaField(kBuiltIn));
    EXPECT_EQ(derived->getMetaField(kBuiltIn + 2)->_parentMetaObject, derived);
    EXPECT_EQ(derived->getMetaField(kBuiltIn)->_parentMetaObject, base);
    // Indexes count from the root class: 0 to 2 are the built-in fields, 3 and 4 are _a and _b, 5
    // is _c and 6 is _other.
    EXPECT_EQ(derived->getMetaField(kBuiltIn + 3)->_internalIndex, kBuiltIn + 3);
    EXPECT_STREQ(derived->getName(), "TestDerived");
    EXPECT_EQ(derived->_sizeofSize, int(sizeof(TestDerived)));
    // findChild looks below the class it is called on, so TestDerived, which has no subclass,
    // finds nothing.
    EXPECT_EQ(derived->findChild("x"), nullptr);
    EXPECT_EQ(base->findChild("TestDerived"), derived);
    EXPECT_TRUE(derived->isSubclassOf(qxObject::peekMetaObject()));
    EXPECT_FALSE(base->isSubclassOf(derived));
    EXPECT_EQ(derived->getMetaFieldByName("_c"), derived->getMetaField(kBuiltIn + 2));
    // Field names are matched with their case.
    EXPECT_EQ(derived->getMetaFieldByName("_C"), nullptr);
    EXPECT_EQ(qxFindMetaObject("TestDerived"), derived);
    EXPECT_EQ(qxFindMetaObject("NoSuchClass"), nullptr);
}

TEST(MetaRegistration, ReferencedClassesGetPlaceholdersThatRegistrationFills)
{
    // TestOther is only referred to by TestDerived's field until now.
    TestDerived::getMetaObject();
    qxMetaObject* placeholder = TestOther::peekMetaObject();
    ASSERT_NE(placeholder, nullptr);
    auto* ref = static_cast<TestRefField*>(TestDerived::getMetaObject()->getMetaFieldByName("_other"));
    // The field already points to the placeholder, so registration has to fill that same object; a
    // new one would leave this pointer on an empty description.
    EXPECT_EQ(ref->_referencedClass, placeholder);
    qxMetaObject* other = TestOther::getMetaObject();
    EXPECT_EQ(other, placeholder);
    EXPECT_TRUE(other->_validity & qxMetaObject::kInternals);
    // The busy bit must be clear once registration has finished.
    EXPECT_FALSE(other->_validity & qxMetaObject::kBusy);
    // Mutual references: TestOther refers back to the complete TestDerived.
    auto* back = static_cast<TestRefField*>(other->getMetaFieldByName("_back"));
    EXPECT_EQ(back->_referencedClass, TestDerived::peekMetaObject());
}

TEST(MetaRegistration, RegisteringTwiceChangesNothing)
{
    TestBase::registerClass();
    // Read after the first registerClass, which may still add the class and its parents if no
    // earlier test did.
    int count = qxGetMetaObjectCount();
    int fields = TestBase::peekMetaObject()->getMetaFieldCount();
    // Null means that there was nothing left to register; the existing meta object is still
    // reached through peekMetaObject.
    EXPECT_EQ(TestBase::registerMetaObject(), nullptr);
    TestBase::registerClass();
    EXPECT_EQ(qxGetMetaObjectCount(), count);
    EXPECT_EQ(TestBase::peekMetaObject()->getMetaFieldCount(), fields);
}

TEST(MetaRegistration, DependenciesRunOnceAfterTheClass)
{
    // The count of 1 needs TestWithDependencies to be unregistered up to here, because its
    // dependency step runs with the first registration only.
    gDependencyCalls = 0;
    TestWithDependencies::registerClass();
    EXPECT_EQ(gDependencyCalls, 1);
    // This test never asks for TestHooksLeaf itself; it is complete as a result of registering the
    // class above.
    EXPECT_TRUE(qxMetaObject::isComplete(TestHooksLeaf::peekMetaObject()));
    TestWithDependencies::registerClass();
    EXPECT_EQ(gDependencyCalls, 1);
}

TEST(MetaCreation, AbstractClassesAreRefusedOrFollowTheirProxy)
{
    qxObject* viaProxy = TestAbstract::getMetaObject()->createInstance(nullptr);
    ASSERT_NE(viaProxy, nullptr);
    // The abstract class was asked, but the instance is a TestConcrete and says so in its meta
    // object.
    EXPECT_EQ(viaProxy->getMeta(), TestConcrete::peekMetaObject());
    EXPECT_TRUE(viaProxy->isOfType(TestAbstract::peekMetaObject()));
    viaProxy->unref();
    // Without a proxy an abstract class yields null from both ways of creating it.
    EXPECT_EQ(TestPureAbstract::getMetaObject()->createInstance(nullptr), nullptr);
    EXPECT_EQ(TestPureAbstract::instantiateFromPool(nullptr), nullptr);
    EXPECT_TRUE(TestPureAbstract::peekMetaObject()->_abstractState);
    // A placeholder that was never registered creates nothing.
    static qxMetaObject* unregistered = nullptr;
    // The address of the static pointer is handed over, so the pointer must outlive this test: the
    // teardown of the meta system clears the static pointers of its classes.
    qxMetaObject* empty = qxMetaObject::ensureMetaObject(&unregistered);
    EXPECT_EQ(empty->createInstance(nullptr), nullptr);
}

TEST(MetaCreation, PureVirtualClassesDefineAndCreateTheirConcreteSubclasses)
{
    // Needed for the check below that refusing an abstract class adds no report.
    clearReports();
    qxMetaObject* shape = TestShape::getMetaObject();
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(shape->_abstractState);
    EXPECT_EQ(shape->createInstance(nullptr), nullptr);
    EXPECT_EQ(TestShape::instantiateFromPool(nullptr), nullptr);
    EXPECT_EQ(qxCreateInstanceByName("TestShape"), nullptr);
    EXPECT_TRUE(capturedReports().empty()) << "an abstract class is refused quietly";

    TestSquare* square = TestSquare::instantiateFromPool(nullptr);
    ASSERT_NE(square, nullptr);
    // The abstract state is not inherited: a concrete subclass of an abstract class can be
    // created.
    EXPECT_FALSE(TestSquare::peekMetaObject()->_abstractState);
    EXPECT_EQ(square->getMeta()->_parent, shape);
    // The field passes ran: the parent's default, then the dispatch of the subclass.
    EXPECT_EQ(square->_scale, 7);
    EXPECT_EQ(square->_side, 0);
    TestShape* asShape = square;
    // Called through the base pointer, so the answer comes from the override in TestSquare. The
    // copy below must give the same 28, which shows that it has a working virtual table of its
    // own.
    EXPECT_EQ(asShape->corners(), 28);
    EXPECT_STREQ(asShape->kind(), "square");
    // The caller owns one reference to the copy, apart from the one it holds to the original.
    qxObject* copy = square->createCopy(qxObject::kDeepCopy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<TestShape*>(copy)->corners(), 28);
    copy->unref();
    square->unref();
}

TEST(MetaCreation, ByNameInAGivenPool)
{
    // Registered by hand instead of through a set, so the test itself must unregister it before it
    // goes out of scope.
    TestPool pool(true);
    pool.activate();
    ASSERT_EQ(qxRegisterMemoryPool(&pool), kSuccess);
    TestDerived::registerClass();
    qxObject* object = qxCreateInstanceByName("TestDerived", &pool);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getMeta(), TestDerived::peekMetaObject());
    // The object does not store a pointer to its pool but the pool's table code, from which
    // getMemoryPool finds the pool.
    EXPECT_EQ(object->getMemPoolIndex(), qxGetMemoryPoolIndex(&pool));
    EXPECT_EQ(object->getMemoryPool(), &pool);
    EXPECT_EQ(qxFindMemoryPoolOfBlock(object), &pool);
    EXPECT_EQ(object->getRefCount(), 1u);
    // The object is the only block in the pool, so the count must be back at 0 after its release.
    EXPECT_EQ(pool.liveBlocks(), 1u);
    // Blocks an object allocates share its pool.
    void* data = object->malloc(40);
    EXPECT_EQ(qxFindMemoryPoolOfBlock(data), &pool);
    object->free(data);
    object->unref();
    EXPECT_EQ(pool.liveBlocks(), 0u);
    EXPECT_EQ(qxCreateInstanceByName("NoSuchClass", &pool), nullptr);
    // TestBase was registered along with TestDerived, so it has a position in the registry.
    int index = coreIndex(TestBase::peekMetaObject());
    qxObject* byIndex = qxCreateInstanceByIndex(index, &pool);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(byIndex->getMeta(), TestBase::peekMetaObject());
    // Goes before the unregistering: the object knows its pool by code, and that code means
    // nothing once the slot is empty.
    byIndex->unref();
    qxUnregisterMemoryPool(&pool);
}

TEST(MetaLayout, RunTimeFieldsLiveBeforeTheObject)
{
    qxMetaObject* meta = TestRunTime::getMetaObject();
    // Made in the pool for meta data, because these fields stay with the class long after this
    // test.
    qxMetaField* small = TestShortField::instantiateFromPool(qxGetMetaPool());
    qxMetaField* wide = TestDoubleField::instantiateFromPool(qxGetMetaPool());
    small->place("_rtSmall", nullptr, 0, meta);
    wide->place("_rtWide", nullptr, 0, meta);
    // Adding assigns the offset, growing downwards from the object. The 2-byte field ends at 0 and
    // so starts at -2. The 8-byte field would start at -10, which is rounded down to -16 for its
    // alignment, and the run-time size becomes 16.
    meta->addRunTimeField(small);
    meta->addRunTimeField(wide);
    small->unref();  // the meta object keeps its own reference
    wide->unref();
    EXPECT_EQ(small->_offset, -2);
    EXPECT_EQ(wide->_offset, -16);
    EXPECT_EQ(meta->_runTimeSize, 16);
    EXPECT_EQ(meta->_requiredAlignment, 8);
    // The three built-in fields and one declared field; the two added here are not counted.
    EXPECT_EQ(meta->getNonRunTimeFieldCount(), kBuiltIn + 1);
    EXPECT_EQ(small->getRawFieldMemSize(nullptr), 0u);
    qxObject* object = meta->createInstance(nullptr);
    ASSERT_NE(object, nullptr);
    // The memory block starts 16 bytes before the object. Code that frees or measures the block
    // must use getBlockAddress and not the object pointer.
    EXPECT_EQ(static_cast<char*>(static_cast<void*>(object)) - static_cast<char*>(object->getBlockAddress()), 16);
    EXPECT_EQ(qxGetMemorySize(object->getBlockAddress()), uint64_t(16 + sizeof(TestRunTime)));
    object->unref();
}

TEST(MetaTree, PreOrderWalkAndInstances)
{
    qxMetaObject* base = TestBase::getMetaObject();
    TestDerived::registerClass();
    // Index 0 is the class itself, 1 its first descendant, and an index past the end gives null.
    // The size of the hierarchy counts the class itself, so a class without subclasses has size 1.
    EXPECT_EQ(base->getDescendant(0), base);
    EXPECT_EQ(base->getHierarchySize(), 2);
    EXPECT_EQ(base->getDescendant(1), TestDerived::peekMetaObject());
    EXPECT_EQ(base->getDescendant(2), nullptr);
    EXPECT_EQ(TestDerived::peekMetaObject()->getHierarchySize(), 1);
    // Both lists are attached before the instances are made, so that creation can record them.
    base->attachInstanceList();
    TestDerived::peekMetaObject()->attachInstanceList();
    qxObject* b = base->createInstance(nullptr);
    qxObject* d = base->createDescendantInstance(1, nullptr);
    ASSERT_TRUE(b && d);
    // False looks at this class's own list only; true adds the lists of its subclasses, so one
    // TestBase and one TestDerived make 2.
    EXPECT_EQ(base->getInstanceCount(false), 1);
    EXPECT_EQ(base->getInstanceCount(true), 2);
    EXPECT_EQ(base->getInstance(0, false), b);
    EXPECT_EQ(base->getInstance(1, false), nullptr);
    // With subclasses the index runs on from one list to the next: b is 0 in the list of TestBase
    // and d follows as 1.
    EXPECT_EQ(base->getInstance(1, true), d);
    base->removeInstance(d);  // not in this class's list: nothing changes
    EXPECT_EQ(base->getInstanceCount(true), 2);
    b->unref();
    d->unref();
    EXPECT_EQ(base->getInstanceCount(true), 0);
    EXPECT_EQ(base->getInstance(0, true), nullptr);
}

TEST(MetaTree, AddWithParentsPutsAncestorsFirst)
{
    qxInternalObjectList* list = qxInternalObjectList::create(rootPool());
    qxMetaObject* derived = TestDerived::getMetaObject();
    // Walks up to the root class and returns the position of the class asked for: qxObject 0,
    // TestBase 1, TestDerived 2.
    int index = qxAddMetaObjectWithParents(list, derived);
    ASSERT_EQ(list->getCount(), 3);
    EXPECT_EQ(list->get(0), qxObject::peekMetaObject());
    EXPECT_EQ(list->get(1), TestBase::peekMetaObject());
    EXPECT_EQ(index, 2);
    // A class already in the list is not added again; its existing position is returned.
    EXPECT_EQ(qxAddMetaObjectWithParents(list, derived), 2);
    EXPECT_EQ(qxAddMetaObjectWithParents(list, TestBase::peekMetaObject()), 1);
    // One reference for each entry has to be given back here, while the list can still be read.
    for (int i = 0; i < list->getCount(); ++i)
        list->at<qxMetaObject>(i)->unref();  // the references the list took
    list->unref();
}

// Every registered class: each declared field's meta field sits at the
// member's offset with the member's size, inside a live instance.
TEST(MetaLayout, EveryRegisteredFieldMatchesItsMember)
{
    // Ensures that there are classes with declared fields to check. Classes that earlier tests
    // registered are visited as well.
    TestDerived::registerClass();
    TestHooks::registerClass();
    TestConcrete::registerClass();
    int checked = 0;
    for (int i = 0; i < qxGetMetaObjectCount(); ++i) {
        qxMetaObject* meta = qxGetMetaObjectByIndex(i);
        int count = 0;
        const qxFieldDecl* decls = meta->getDeclaredFields(&count);
        // Without an instance, as for an abstract class, only offsets and sizes are compared.
        qxObject* live = meta->_abstractState || !meta->_vTablePointer ? nullptr : meta->createInstance(nullptr);
        for (int k = 0; k < count; ++k) {
            qxMetaField* field = meta->getMetaFieldByName(decls[k].name);
            if (!field)
                continue;  // its field class is not registered in this program
            SCOPED_TRACE(std::string(meta->getName()) + "::" + decls[k].name);
            EXPECT_EQ(field->_offset, decls[k].offset);
            EXPECT_EQ(int(field->_size), decls[k].memberSize);
            // The field must end inside the object, whatever the declaration says.
            EXPECT_LE(field->_offset + field->_size, meta->_sizeofSize);
            if (live) {
                // Each byte of the pattern differs from its neighbours (A0, A1, A2, A3 for an
                // int), so a shifted or swapped copy does not go unnoticed.
                std::vector<unsigned char> pattern(field->_size), back(field->_size);
                for (size_t b = 0; b < pattern.size(); ++b)
                    pattern[b] = static_cast<unsigned char>(0xA0 + b);
                // Holds the member's real value while the pattern is in place.
                std::vector<unsigned char> saved(field->_size);
                // The base class's raw copy: a string or reference field's own
                // form would take the pattern for a pointer.
                field->getFieldToMemory(live, saved.data());
                field->qxMetaField::setFieldFromMemory(live, pattern.data());
                // Reads through the declared offset and not through the field, so the two
                // descriptions check each other.
                std::memcpy(back.data(), reinterpret_cast<char*>(live) + decls[k].offset, back.size());
                EXPECT_EQ(back, pattern);
                // The real value must be back before the object is released, or its fields would
                // be destroyed with the pattern in them.
                field->qxMetaField::setFieldFromMemory(live, saved.data());
            }
            ++checked;
        }
        if (live)
            live->unref();
    }
    // Fields can be skipped above; this keeps the test from passing with next to nothing checked.
    EXPECT_GE(checked, 10);
}

TEST(MetaEnum, LookupsAndBounds)
{
    qxMetaEnum* e = qxGetCopyTypeEnum();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qxGetCopyTypeEnum(), e);
    EXPECT_EQ(e->getCount(), 5);
    int v = -1;
    EXPECT_EQ(e->findValue("kCopyByReset", &v), kSuccess);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(e->findValue("kcopybyreset", &v), kFailure);
    // An index out of range gives 0, which cannot be told from a stored 0, so callers have to
    // check against getCount.
    EXPECT_EQ(e->getValue(-1), 0);
    EXPECT_EQ(e->getValue(5), 0);
    EXPECT_TRUE(e->getName(5).isNull());
    // The returned reference holds a count of its own, which the caller must release.
    qxStringRef name = e->getNameOfValue(4);
    EXPECT_STREQ(name.get(), "kCopyByNoCopy");
    name.release();
    EXPECT_EQ(qxFindMetaEnum("CopyType"), e);
    const char* names[] = {"kOne", nullptr};
    int values[] = {1, 2};
    // The second entry has no name but keeps its value 2, so it can be reached by index only.
    qxMetaEnum* custom = qxMetaEnum::registerEnum("Custom", names, values, 2);
    EXPECT_TRUE(custom->getName(1).isNull());
    EXPECT_EQ(custom->getValue(1), 2);
    EXPECT_TRUE(custom->getNameOfValue(3).isNull());
}

// The names and values are typed kit lists, described by the enum's fields.
TEST(MetaEnum, NamesAndValuesAreTypedLists)
{
    const char* names[] = {"kLow", nullptr, "kHigh"};
    int values[] = {10, 20, 30};
    qxMetaEnum* e = qxMetaEnum::registerEnum("Levels", names, values, 3);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->_names, nullptr);
    ASSERT_NE(e->_values, nullptr);
    // The lists are looked up by class name to show that they are typed lists and not plain object
    // lists.
    EXPECT_EQ(e->_names->getMeta(), qxFindMetaObject("qxStringRefList"));
    EXPECT_EQ(e->_values->getMeta(), qxFindMetaObject("qxIntList"));
    EXPECT_EQ(e->_names->getCount(), 3);
    EXPECT_EQ(e->_values->getCount(), 3);
    EXPECT_EQ(e->_names->getRefCount(), 1u) << "the enum holds the only count";
    EXPECT_STREQ(e->_names->getText(0), "kLow");
    EXPECT_EQ(e->_names->getText(1), nullptr);
    EXPECT_EQ(e->_values->get(2), 30);
    int v = 0;
    EXPECT_EQ(e->findValue("kHigh", &v), kSuccess);
    EXPECT_EQ(v, 30);

    qxMetaObject* meta = qxMetaEnum::getMetaObject();
    // The three built-in fields and three of the enum's own.
    EXPECT_EQ(meta->getMetaFieldCount(), 3 + 3);
    auto* namesField = static_cast<qxObjectRefMetaField*>(meta->getMetaFieldByName("_names"));
    auto* valuesField = static_cast<qxObjectRefMetaField*>(meta->getMetaFieldByName("_values"));
    ASSERT_TRUE(namesField && valuesField);
    // The field records which list class it refers to, so code that walks the fields knows the
    // type without an instance.
    EXPECT_EQ(namesField->_metaObject, qxStringRefList::peekMetaObject());
    EXPECT_EQ(valuesField->_metaObject, qxIntList::peekMetaObject());
    // Reads the member through its field and must arrive at the same list object.
    EXPECT_EQ(namesField->getObject(e), e->_names);
    EXPECT_EQ(meta->getMetaFieldByName("_count"), nullptr);

    // An enum without values has two empty lists.
    qxMetaEnum* empty = qxMetaEnum::registerEnum("NoValues", nullptr, nullptr, 0);
    // Null arrays are accepted with a count of 0. Lookups then fail in the ordinary way instead of
    // reading a missing list.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getCount(), 0);
    EXPECT_TRUE(empty->getName(0).isNull());
    EXPECT_EQ(empty->findValue("kLow", &v), kFailure);
}

}  // namespace
