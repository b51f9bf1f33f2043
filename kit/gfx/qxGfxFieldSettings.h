// Field settings used by the field tables of the graphics classes and the
// back end's classes: defaults, persistence, reference targets, blocks; and
// the definition macros of a graphics class.
#pragma once

#include "qxGfxClasses.h"
#include "qxFile.h"
#include "qxListFields.h"
#include "qxMathMetaFields.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxMemoryPool.h"
#include "qxThread.h"
#include "qxTypedMetaFields.h"

namespace qxGfxField {

inline void np(qxMetaField* f) { f->_persistent = false; }
template <int V>
inline void intDef(qxMetaField* f) { static_cast<qxIntMetaField*>(f)->setDefault(int32_t(V)); }
template <unsigned V>
inline void uintDef(qxMetaField* f) { static_cast<qxUnsignedIntMetaField*>(f)->setDefault(uint32_t(V)); }
inline void boolTrue(qxMetaField* f) { static_cast<qxBoolMetaField*>(f)->setDefault(true); }
inline void boolTrueNp(qxMetaField* f) { boolTrue(f); np(f); }
inline void floatOne(qxMetaField* f) { static_cast<qxFloatMetaField*>(f)->setDefault(1.0f); }
template <qxMetaEnum* (*G)(), int D>
inline void enumOf(qxMetaField* f)
{
    qxEnumMetaField* e = static_cast<qxEnumMetaField*>(f);
    e->setEnumFunction(G);
    e->setDefault(int32_t(D));
}
template <class C>
inline void refTo(qxMetaField* f)
{
    qxObjectRefMetaField* r = static_cast<qxObjectRefMetaField*>(f);
    r->_metaObject = C::placeholderMetaObject();
    r->_refCounted = true;
}
template <class C>
inline void refNp(qxMetaField* f) { refTo<C>(f); np(f); }
template <class C>
inline void owned(qxMetaField* f) { refTo<C>(f); static_cast<qxObjectRefMetaField*>(f)->_construct = true; }
template <class C>
inline void ownedNp(qxMetaField* f) { owned<C>(f); np(f); }
template <class C>
inline void weakNp(qxMetaField* f) { refNp<C>(f); static_cast<qxObjectRefMetaField*>(f)->_refCounted = false; }
// The context a device buffer belongs to: the buffer does not keep it alive
// (a context makes its buffers leave before it goes), and a copy points at the
// same context rather than cloning it.
template <class C>
inline void contextLink(qxMetaField* f)
{
    refTo<C>(f);
    auto* ref = static_cast<qxObjectRefMetaField*>(f);
    ref->_refCounted = false;
    ref->_shallowCopyMethod = qxMetaField::kCopyByReference;
    ref->_deepCopyMethod = qxMetaField::kCopyByReference;
}
inline void anyRef(qxMetaField* f) { refTo<qxObject>(f); }
inline void anyRefNp(qxMetaField* f) { refNp<qxObject>(f); }
inline void vertexArray2Slots(qxMetaField* f)
{
    qxObjectRefArrayMetaField* r = static_cast<qxObjectRefArrayMetaField*>(f);
    r->setNum(16);
    r->_metaObject = qxVertexArray2::placeholderMetaObject();
    r->_refCounted = true;
    np(f);
}
// A memory block of elements of field class F, freed on destruction, copy and reset.
template <class F>
inline void block(qxMetaField* f)
{
    qxMemoryRefMetaField* m = static_cast<qxMemoryRefMetaField*>(f);
    m->_memType = qxListElementPrototype<F>();
    m->_memSize = 0;
    m->_destruct = true;
    m->_releaseOnCopy = true;
    m->_releaseOnReset = true;
}
template <class F>
inline void blockNp(qxMetaField* f) { block<F>(f); np(f); }
template <class F>
inline void plainBlock(qxMetaField* f)
{
    qxMemoryRefMetaField* m = static_cast<qxMemoryRefMetaField*>(f);
    m->_memType = qxListElementPrototype<F>();
    m->_memSize = 0;
    m->_destruct = true;
}
inline void imageBlock(qxMetaField* f)
{
    plainBlock<qxUnsignedCharMetaField>(f);
    static_cast<qxMemoryRefMetaField*>(f)->_construct = true;
}
inline void vertexBlocks(qxMetaField* f) { plainBlock<qxMemoryRefMetaField>(f); }
inline void identityNp(qxMetaField* f)
{
    qxMatrix44f identity;
    identity.makeIdentity();
    static_cast<qxMatrix44fMetaField*>(f)->setDefault(identity);
    np(f);
}
inline void vecOnes(qxMetaField* f) { static_cast<qxVec4fMetaField*>(f)->setDefault(qxVec4f(1, 1, 1, 1)); }

// The prototype of a compound field class at its place in the kit's
// prototype list; the place is checked against the class, since a new kit
// lifetime starts a new list.
template <class X>
inline qxMetaField* compoundPrototype(int index)
{
    qxMetaField* p = qxGetFieldTypePrototype(index);
    return p && X::sMetaObject && p->_meta == X::sMetaObject ? p : nullptr;
}
template <class X>
inline void createCompoundPrototype(int* index)
{
    if (compoundPrototype<X>(*index) || !qxMetaObject::isComplete(X::sMetaObject))
        return;
    qxObject* object = X::sMetaObject->createInstance(qxGetMetaPool());
    if (!object)
        return;
    auto* prototype = static_cast<qxMetaField*>(object);
    int place = qxAddFieldTypePrototype(prototype);  // the list keeps the count
    if (place < 0) {
        object->unref();
        return;
    }
    *index = place;
    // Its type index is its own place.
    prototype->initializeAttributes();
}

}  // namespace qxGfxField

// A graphics class's options: the extension prerequisites first, then an
// extra function, zero-ended dependencies, a proxy getter and a set-up.
typedef void (*qxGfxDependency)();
#define QX_GFX_DEPS(X, ...) const qxGfxDependency kDeps_##X[] = {__VA_ARGS__, nullptr};
#define QX_GFX_OPTIONS(X, EXTRA, DEPS, PROXY, SETUP) \
    static const qxClassOptions k##X##Options = {&qxRegisterGfxPrerequisiteClasses, EXTRA, DEPS, PROXY, SETUP, nullptr};
#define QX_GFX_CLASS(X, EXTRA, DEPS, PROXY, SETUP) \
    QX_GFX_OPTIONS(X, EXTRA, DEPS, PROXY, SETUP)   \
    QX_DEFINE_CLASS_WITH(X, &k##X##Options)
#define QX_GFX_ABSTRACT(X, EXTRA, DEPS, PROXY, SETUP) \
    QX_GFX_OPTIONS(X, EXTRA, DEPS, PROXY, SETUP)      \
    QX_DEFINE_ABSTRACT_CLASS_WITH(X, &k##X##Options)
#define QX_GFX_SIMPLE(X) QX_NO_FIELDS(X) QX_GFX_CLASS(X, nullptr, nullptr, nullptr, nullptr)
