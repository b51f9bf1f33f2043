/*
 * Defines the field classes and the class tree that object model tests run on. Each field table
 * ties members to a field class and, where needed, to a small function that configures the field
 * with a default or a referenced class. Hooks and field passes append their names to one shared
 * log, so a test can compare the order in which they ran. Two further counters record destructions
 * and dependency calls.
 */
#include "testClasses.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The static local is built on the first call, so the log is usable even during static
// initialisation elsewhere. Callers share one vector by reference, and entries stay until someone
// clears them.
std::vector<std::string>& eventLog()
{
    static std::vector<std::string> log;
    return log;
}

// ---- Field classes --------------------------------------------------------

QX_NO_FIELDS(TestIntField)
QX_DEFINE_CLASS(TestIntField)
QX_NO_FIELDS(TestShortField)
QX_DEFINE_CLASS(TestShortField)
QX_NO_FIELDS(TestDoubleField)
QX_DEFINE_CLASS(TestDoubleField)
QX_NO_FIELDS(TestRefField)
QX_DEFINE_CLASS(TestRefField)

void TestIntField::writeText(qxStringRef* out, const void* memory, qxDirectory*)
{
    // Copied bytewise because the memory is untyped. The longest value, -2147483648, needs 12
    // characters with its terminator and fits the buffer.
    int32_t v;
    std::memcpy(&v, memory, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%d", v);
    out->assign(text);
}

// Returns how many characters were used, leading spaces included: "42,7" stores 42 and returns 2.
// Without a number it returns 0 and leaves the memory untouched. The base is fixed at 10, so "010"
// reads as ten.
int TestIntField::readText(void* memory, const char* text, qxDirectory*)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text)
        return 0;
    int32_t value = int32_t(v);
    std::memcpy(memory, &value, 4);
    return int(end - text);
}

void TestRefField::traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData)
{
    qxObject* target;
    // The field holds a pointer, so its value is read first; a null reference ends the traversal
    // here, otherwise it goes on into the target's own fields.
    std::memcpy(&target, fieldAddress(object), sizeof target);
    if (target)
        target->traverseFields(callback, userData);
}

// ---- The class tree -----------------------------------------------------------

namespace {

// The cast holds because this is attached only to TestRefField entries. A placeholder is asked for
// since TestDerived and TestOther name each other, so neither can wait for the other to be
// complete.
void referToOther(qxMetaField* field) { static_cast<TestRefField*>(field)->_referencedClass = TestOther::placeholderMetaObject(); }
void referToDerived(qxMetaField* field) { static_cast<TestRefField*>(field)->_referencedClass = TestDerived::placeholderMetaObject(); }
void shortDefault(qxMetaField* field)
{
    // The type must match the two-byte field, as setDefault() gets just an untyped pointer.
    int16_t v = 42;
    field->setDefault(&v);
}
void valueDefault(qxMetaField* field)
{
    int32_t v = 7;
    field->setDefault(&v);
}

// Passed as a function, so TestConcrete's meta object is looked up when the proxy is called, not
// when the options table is initialised.
qxMetaObject* concreteProxy() { return TestConcrete::getMetaObject(); }
const qxClassOptions kAbstractOptions = {nullptr, nullptr, nullptr, &concreteProxy, nullptr, nullptr};

}  // namespace

QX_BEGIN_FIELDS(TestBase)
    QX_FIELD(_a, TestIntField)
    QX_FIELD_WITH(_b, TestShortField, &shortDefault)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestBase)

QX_BEGIN_FIELDS(TestDerived)
    QX_FIELD(_c, TestIntField)
    QX_FIELD_WITH(_other, TestRefField, &referToOther)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestDerived)

QX_BEGIN_FIELDS(TestOther)
    QX_FIELD_WITH(_back, TestRefField, &referToDerived)
    QX_FIELD(_x, TestIntField)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestOther)

QX_BEGIN_FIELDS(TestAbstract)
    QX_FIELD(_kind, TestIntField)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(TestAbstract, &kAbstractOptions)

QX_BEGIN_FIELDS(TestConcrete)
    QX_FIELD(_extra, TestIntField)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestConcrete)

QX_NO_FIELDS(TestPureAbstract)
QX_DEFINE_ABSTRACT_CLASS(TestPureAbstract)

QX_BEGIN_FIELDS(TestShape)
    QX_FIELD_WITH(_scale, TestIntField, &valueDefault)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestShape)

QX_BEGIN_FIELDS(TestSquare)
    QX_FIELD(_side, TestIntField)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestSquare)

QX_BEGIN_FIELDS(TestCounted)
    QX_FIELD(_value, TestIntField)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestCounted)
std::atomic<int> TestCounted::sDestructs{0};
void TestCounted::destruct()
{
    // Atomic because the last reference may be dropped on any thread. The base version still runs
    // afterwards.
    sDestructs.fetch_add(1);
    qxObject::destruct();
}

// `_link` has no configuring function, so nothing in this table sets its referenced class, while
// `_value` gets the default 7.
QX_BEGIN_FIELDS(TestHooks)
    QX_FIELD_WITH(_value, TestIntField, &valueDefault)
    QX_FIELD(_link, TestRefField)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestHooks)

QX_NO_FIELDS(TestHooksLeaf)
QX_DEFINE_CLASS(TestHooksLeaf)

QX_BEGIN_FIELDS(TestRunTime)
    QX_FIELD(_fixed, TestIntField)
QX_END_FIELDS()
QX_DEFINE_CLASS(TestRunTime)

int gDependencyCalls = 0;


namespace {
void firstDependency();
// The null entry ends the list.
void (*const kDependencies[])() = {&firstDependency, nullptr};
const qxClassOptions kDependencyOptions = {nullptr, nullptr, kDependencies, nullptr, nullptr, nullptr};
}  // namespace

QX_NO_FIELDS(TestWithDependencies)
QX_DEFINE_CLASS_WITH(TestWithDependencies, &kDependencyOptions)

namespace {
void firstDependency()
{
    // Counted before the nested registration, so a test can tell how often the dependency ran.
    ++gDependencyCalls;
    // Registering another class from a dependency: its list is a new one.
    TestHooksLeaf::registerClass();
}
}  // namespace

#define LOG_HOOK(name) eventLog().push_back(name)
// The flag is written into the logged text, which lets a test tell a new object from a reused one.
void TestHooks::afterFieldsConstructed(bool n) { LOG_HOOK(n ? "afterFieldsConstructed(new)" : "afterFieldsConstructed"); }
void TestHooks::beforeFieldsDestroyed() { LOG_HOOK("beforeFieldsDestroyed"); }
void TestHooks::afterDeepCopy(qxObject*) { LOG_HOOK("afterDeepCopy"); }
void TestHooks::afterShallowCopy(qxObject*) { LOG_HOOK("afterShallowCopy"); }
// Returns true so that this extra check does not make two objects differ; the log shows that it
// was asked.
bool TestHooks::isAlikeDeepExtra(qxObject*)
{
    LOG_HOOK("isAlikeDeepExtra");
    return true;
}
bool TestHooks::isAlikeShallowExtra(qxObject*)
{
    LOG_HOOK("isAlikeShallowExtra");
    return true;
}
void TestHooks::afterCreated(bool loaded) { LOG_HOOK(loaded ? "afterCreated(loaded)" : "afterCreated"); }
void TestHooks::beforeRelease() { LOG_HOOK("beforeRelease"); }
void TestHooks::construct() { LOG_HOOK("construct"); }
void TestHooks::destruct() { LOG_HOOK("destruct"); }
void TestHooks::afterFieldsReset(bool n) { LOG_HOOK(n ? "afterFieldsReset(new)" : "afterFieldsReset"); }
void TestHooks::prepareFieldAccess() { LOG_HOOK("prepareFieldAccess"); }
