// One declaration per kit class: QX_DECLARE_CLASS in the class body,
// QX_DEFINE_CLASS (or a variant) and a field table in the source file. They
// generate the per-class stubs of the meta system: registerMetaObject,
// registerClass, getMetaObject, peekMetaObject, instantiateFromPool, the
// construct function (placement construction with a constructor that sets no
// field) and the field-definition callback.
//
//   // X.h
//   class X : public qxObject {
//       QX_DECLARE_CLASS(X, qxObject)
//   public:
//       int _count;
//   };
//
//   // X.cpp
//   QX_BEGIN_FIELDS(X)
//       QX_FIELD(_count, qxIntMetaField)
//   QX_END_FIELDS()
//   QX_DEFINE_CLASS(X)
//
// Members described by fields are trivially copyable and have no default
// member initialisers: the field passes give them their values. Kit objects
// are never destroyed by a C++ destructor; the release runs the hooks and the
// field passes and frees the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <new>

class qxObject;
class qxMetaObject;
class qxMetaField;
class qxMemoryPool;
class qxInternalObjectList;

// Tag of the constructor that sets no field.
struct qxNoInit {};

// One field of a class as its definition table gives it.
struct qxFieldDecl {
    const char* name;
    int offset;
    int memberSize;                               // sizeof the C++ member
    qxMetaField* (*create)(qxMemoryPool* pool);   // creates a field of the field class
    const char* fieldClassName;                   // used when create is null: the class found by name
    void (*configure)(qxMetaField* field);        // defaults, persistence, methods; may be null
    qxMetaField** publication;                    // receives the field once complete; may be null
};

// What a class passes to its registration beyond the generated stubs.
struct qxClassOptions {
    void (*prerequisite)();                       // run once before the first registration step
    void (*extraRegistration)();                  // appended to the dependencies when fields were defined
    void (*const* dependencies)();                // zero-terminated; registered after the class
    qxMetaObject* (*abstractProxy)();             // the class to create for an abstract one
    void (*setupFunction)(qxMetaObject* meta);    // at the end of every completed registration step
    qxObject* (*instanceFunction)(qxMemoryPool* pool);  // creation before the meta system is up
};

struct qxClassInfo {
    const char* name;
    bool isAbstract;
    qxMetaObject** staticMeta;
    qxInternalObjectList* (*parentRegisterMetaObject)();
    qxMetaObject* (*parentPeekMetaObject)();
    qxMetaObject* (*getMetaObject)();
    uint32_t instanceSize;
    void (*construct)(void* memory);              // null for a class C++ cannot instantiate
    const qxFieldDecl* (*fieldDecls)(int* count);
    const qxClassOptions* options;                // may be null
};

// Placement construction with the constructor that sets no field: installs
// the class's dispatch. The stubs are not templates, so a class with pure
// virtual functions must not see the new expression at all: it lives in the
// template's discarded branch, and such a class gets no construct function.
template <class X>
void qxConstructInPlace(void* memory)
{
    if constexpr (!std::is_abstract_v<X>)
        ::new (memory) X(qxNoInit{});
}

template <class X>
constexpr void (*qxConstructFunctionOf())(void*)
{
    if constexpr (std::is_abstract_v<X>)
        return nullptr;
    else
        return &qxConstructInPlace<X>;
}

// offsetof on the kit's polymorphic classes (supported by the compilers the kit is built with).
#define QX_OFFSETOF(X, member)                                      \
    ([]() constexpr {                                               \
        _Pragma("GCC diagnostic push")                              \
        _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")    \
        return int(offsetof(X, member));                            \
        _Pragma("GCC diagnostic pop")                               \
    }())

template <class F>
qxMetaField* qxCreateMetaField(qxMemoryPool* pool)
{
    return F::instantiateFromPool(pool);
}

// Allocates an object in a pool and gives it its class's dispatch, meta object,
// count 1 and pool code, without field passes (bootstrap instance functions).
qxObject* qxCreateDirectInstance(qxMemoryPool* pool, uint32_t size, void (*construct)(void*),
                                 qxMetaObject* meta);

template <class X>
qxObject* qxDirectInstanceFunction(qxMemoryPool* pool)
{
    return qxCreateDirectInstance(pool, uint32_t(sizeof(X)), &X::constructInPlace, X::sMetaObject);
}

#define QX_DECLARE_CLASS(X, Parent)                                 \
public:                                                             \
    typedef Parent qxParentClass;                                   \
    explicit X(qxNoInit noInit) : Parent(noInit) {}                 \
    static qxMetaObject* sMetaObject;                               \
    static qxInternalObjectList* registerMetaObject();              \
    static void registerClass();                                    \
    static qxMetaObject* getMetaObject();                           \
    static qxMetaObject* peekMetaObject();                          \
    static qxMetaObject* placeholderMetaObject();                   \
    static X* instantiateFromPool(qxMemoryPool* pool);              \
    static void constructInPlace(void* memory);                     \
    static const qxFieldDecl* getFieldDecls(int* count);

// The field table of a class: QX_BEGIN_FIELDS(X), one QX_FIELD line per own
// field in declaration order, QX_END_FIELDS(). A class without own fields
// says QX_NO_FIELDS(X).
#define QX_BEGIN_FIELDS(X)                                          \
    const qxFieldDecl* X::getFieldDecls(int* count)                 \
    {                                                               \
        typedef X qxThisClass;                                      \
        _Pragma("GCC diagnostic push")                              \
        _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")    \
        static const qxFieldDecl decls[] = {

#define QX_FIELD_FULL(member, create, className, configure, publication)                      \
    {#member, int(offsetof(qxThisClass, member)), int(sizeof(qxThisClass::member)), create,   \
     className, configure, publication},
// A field of a field class whose header is included.
#define QX_FIELD(member, FieldClass) QX_FIELD_FULL(member, &qxCreateMetaField<FieldClass>, nullptr, nullptr, nullptr)
#define QX_FIELD_WITH(member, FieldClass, configure) \
    QX_FIELD_FULL(member, &qxCreateMetaField<FieldClass>, nullptr, configure, nullptr)
#define QX_FIELD_PUBLISHED(member, FieldClass, configure, publication) \
    QX_FIELD_FULL(member, &qxCreateMetaField<FieldClass>, nullptr, configure, publication)
// A field whose field class is found by name when the class registers.
#define QX_FIELD_BY_NAME(member, fieldClassName, configure) \
    QX_FIELD_FULL(member, nullptr, fieldClassName, configure, nullptr)

#define QX_END_FIELDS()                                             \
        };                                                          \
        _Pragma("GCC diagnostic pop")                               \
        *count = int(sizeof decls / sizeof decls[0]);               \
        return decls;                                               \
    }

#define QX_NO_FIELDS(X)                                             \
    const qxFieldDecl* X::getFieldDecls(int* count)                 \
    {                                                               \
        *count = 0;                                                 \
        return nullptr;                                             \
    }

// The stubs. NAME is the class name the meta system knows; ABSTRACT makes
// createInstance refuse the class (or follow its proxy), and a class with pure
// virtual functions is abstract whatever ABSTRACT says; OPTIONS points at a
// qxClassOptions or is nullptr.
#define QX_DEFINE_CLASS_FULL(X, NAME, ABSTRACT, OPTIONS)                                   \
    qxMetaObject* X::sMetaObject = nullptr;                                                \
    void X::constructInPlace(void* memory) { qxConstructInPlace<X>(memory); }              \
    qxInternalObjectList* X::registerMetaObject()                                          \
    {                                                                                      \
        static const qxClassInfo info = {                                                  \
            NAME, (ABSTRACT) || std::is_abstract_v<X>, &X::sMetaObject,                    \
            &qxParentClass::registerMetaObject, &qxParentClass::peekMetaObject,            \
            &X::getMetaObject, uint32_t(sizeof(X)), qxConstructFunctionOf<X>(),            \
            &X::getFieldDecls, OPTIONS};                                                   \
        return qxMetaObject::registerClassMeta(info);                                      \
    }                                                                                      \
    void X::registerClass() { qxMetaObject::registerWithDependencies(&X::registerMetaObject); } \
    qxMetaObject* X::getMetaObject()                                                       \
    {                                                                                      \
        if (!qxMetaObject::isComplete(X::sMetaObject))                                     \
            X::registerClass();                                                            \
        return X::sMetaObject;                                                             \
    }                                                                                      \
    qxMetaObject* X::peekMetaObject() { return X::sMetaObject; }                           \
    qxMetaObject* X::placeholderMetaObject() { return qxMetaObject::ensureMetaObject(&X::sMetaObject); } \
    X* X::instantiateFromPool(qxMemoryPool* pool)                                          \
    {                                                                                      \
        X::registerClass();                                                                \
        return static_cast<X*>(qxMetaObject::createInstanceOf(X::sMetaObject, pool));      \
    }

#define QX_DEFINE_CLASS(X) QX_DEFINE_CLASS_FULL(X, #X, false, nullptr)
#define QX_DEFINE_CLASS_WITH(X, OPTIONS) QX_DEFINE_CLASS_FULL(X, #X, false, OPTIONS)
#define QX_DEFINE_ABSTRACT_CLASS(X) QX_DEFINE_CLASS_FULL(X, #X, true, nullptr)
#define QX_DEFINE_ABSTRACT_CLASS_WITH(X, OPTIONS) QX_DEFINE_CLASS_FULL(X, #X, true, OPTIONS)
