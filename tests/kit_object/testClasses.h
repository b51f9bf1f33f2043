// Small field classes and a class tree for the tests of the object model.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxObject.h"

// The log the hooks and field passes of the test classes write to.
std::vector<std::string>& eventLog();

// A plain value field of N bytes and alignment N.
template <int N>
class TestValueField : public qxMetaField {
public:
    explicit TestValueField(qxNoInit n) : qxMetaField(n) {}
    uint16_t getSize() override { return N; }
    int getAlignment() override { return N; }
};

class TestIntField : public TestValueField<4> {
    QX_DECLARE_CLASS(TestIntField, TestValueField<4>)
public:
    void writeText(qxStringRef* out, const void* memory, qxDirectory*) override;
    int readText(void* memory, const char* text, qxDirectory*) override;
};

class TestShortField : public TestValueField<2> {
    QX_DECLARE_CLASS(TestShortField, TestValueField<2>)
};

class TestDoubleField : public TestValueField<8> {
    QX_DECLARE_CLASS(TestDoubleField, TestValueField<8>)
};

// A pointer to another kit object, with the class it refers to. It logs the
// field passes it takes part in.
class TestRefField : public qxMetaField {
    QX_DECLARE_CLASS(TestRefField, qxMetaField)
public:
    uint16_t getSize() override { return sizeof(void*); }
    int getAlignment() override { return alignof(void*); }
    void initializeFieldMemory(qxObject*) override { eventLog().push_back("initializeFieldMemory"); }
    void constructField(qxObject*) override { eventLog().push_back("constructField"); }
    void resetByValue(qxObject* object) override
    {
        eventLog().push_back("reset");
        qxMetaField::resetByValue(object);
    }
    void destructField(qxObject*) override { eventLog().push_back("destructField"); }
    void finalizeFieldMemory(qxObject*) override { eventLog().push_back("finalizeFieldMemory"); }
    void traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData) override;

    // Not a described field: set by the field's configuration.
    qxMetaObject* _referencedClass;
};

class TestOther;

class TestBase : public qxObject {
    QX_DECLARE_CLASS(TestBase, qxObject)
public:
    int32_t _a;
    int16_t _b;
};

class TestDerived : public TestBase {
    QX_DECLARE_CLASS(TestDerived, TestBase)
public:
    int32_t _c;
    TestOther* _other;
};

// Refers back to TestDerived: the two classes refer to each other.
class TestOther : public qxObject {
    QX_DECLARE_CLASS(TestOther, qxObject)
public:
    TestDerived* _back;
    int32_t _x;
};

// Abstract for the meta system; creating it creates a TestConcrete.
class TestAbstract : public qxObject {
    QX_DECLARE_CLASS(TestAbstract, qxObject)
public:
    int32_t _kind;
};

class TestConcrete : public TestAbstract {
    QX_DECLARE_CLASS(TestConcrete, TestAbstract)
public:
    int32_t _extra;
};

// Abstract without a proxy, and abstract in C++ as well.
class TestPureAbstract : public qxObject {
    QX_DECLARE_CLASS(TestPureAbstract, qxObject)
public:
    virtual void mustOverride() = 0;
};

// Pure virtual functions under the plain class declaration: abstract for the
// meta system too, and the base of a concrete class with fields of its own.
class TestShape : public qxObject {
    QX_DECLARE_CLASS(TestShape, qxObject)
public:
    virtual int corners() const = 0;
    virtual const char* kind() const = 0;
    int32_t _scale;
};

class TestSquare : public TestShape {
    QX_DECLARE_CLASS(TestSquare, TestShape)
public:
    int corners() const override { return 4 * _scale; }
    const char* kind() const override { return "square"; }
    int32_t _side;
};

// Counts its destructions (from any thread).
class TestCounted : public qxObject {
    QX_DECLARE_CLASS(TestCounted, qxObject)
public:
    void destruct() override;
    static std::atomic<int> sDestructs;
    int32_t _value;
};

// Logs every hook.
class TestHooks : public qxObject {
    QX_DECLARE_CLASS(TestHooks, qxObject)
public:
    void afterFieldsConstructed(bool newObject) override;
    void beforeFieldsDestroyed() override;
    void afterDeepCopy(qxObject*) override;
    void afterShallowCopy(qxObject*) override;
    bool isAlikeDeepExtra(qxObject*) override;
    bool isAlikeShallowExtra(qxObject*) override;
    void afterCreated(bool loaded) override;
    void beforeRelease() override;
    void construct() override;
    void destruct() override;
    void afterFieldsReset(bool newObject) override;
    void prepareFieldAccess() override;

    int32_t _value;
    qxObject* _link;
};

// Only inherited fields.
class TestHooksLeaf : public TestHooks {
    QX_DECLARE_CLASS(TestHooksLeaf, TestHooks)
};

// Gets run-time fields added by a test.
class TestRunTime : public qxObject {
    QX_DECLARE_CLASS(TestRunTime, qxObject)
public:
    int32_t _fixed;
};

// Its dependency appends a further dependency while the list runs.
class TestWithDependencies : public qxObject {
    QX_DECLARE_CLASS(TestWithDependencies, qxObject)
};
extern int gDependencyCalls;
