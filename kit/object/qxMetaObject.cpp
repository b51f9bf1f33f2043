/*
 * Builds the run-time description of classes and creates objects from it. Registration takes a
 * class through stages recorded in _validity: take over the parent's fields, define its own, then
 * lay out run-time fields; functions for other classes it needs are returned as a list, to be run
 * afterwards. Creation follows proxies to a concrete class, allocates a cleared block with room
 * for run-time fields ahead of the object, installs the dispatch pointers and runs a field pass.
 * The tree of _parent and _children, with inherited fields first in a subclass's list, carries the
 * searches and the ownership of fields.
 */
#include "qxMetaObject.h"

#include <cstring>

#include "qxInternalObjectList.h"
#include "qxMemoryPool.h"
#include "qxMetaField.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"

// The meta object's own fields are described by the typed field classes,
// found by name: they exist once the kit core's bootstrap has made them.
QX_BEGIN_FIELDS(qxMetaObject)
    QX_FIELD_BY_NAME(_id, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_index, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_majorVersion, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_minorVersion, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_volatile, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_persistent, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_abstractState, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_name, "qxStringMetaField", nullptr)
    QX_FIELD_BY_NAME(_runTimeSize, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_validity, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_metaFields, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_instanceCount, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_instances, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_children, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_parent, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_abstractProxy, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_writeProxy, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_templateObject, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_sizeofSize, "qxIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_setupFunction, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_cleanupFunction, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_instanceFunction, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_getMetaObjectFunction, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_requiredAlignment, "qxUnsignedShortMetaField", nullptr)
    QX_FIELD_BY_NAME(_vTablePointer, "qxRawRefMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMetaObject)

namespace {

// Bounds the chain followed by resolveConcrete, so proxies that lead back to each other end in
// null instead of looping.
constexpr int kMaxProxyHops = 32;

void reportMissingFieldClass(const char* fieldClass, const char* field, const char* owner)
{
    static bool suppressed = false;
    if (suppressed)
        return;
    if (qxReportError("The field class %s is not registered: field %s of %s is not described", fieldClass,
                      field, owner) == kNotAgain)
        suppressed = true;
}

inline qxMemoryPool* metaPool() { return qxGetMetaPool(); }

}  // namespace

// ---- Creation of meta objects -----------------------------------------------

qxMetaObject* qxMetaObject::createEmpty(qxMemoryPool* pool)
{
    if (!pool)
        pool = metaPool();
    qxObject* object = qxCreateDirectInstance(pool, uint32_t(sizeof(qxMetaObject)), &qxMetaObject::constructInPlace,
                                              sMetaObject);
    if (!object)
        return nullptr;
    qxMetaObject* meta = static_cast<qxMetaObject*>(object);
    // Starting values are set by hand, since the field classes that would supply them may not
    // exist yet. -1 marks an id, index or size not yet known; completeInternals leaves
    // _runTimeSize alone while _sizeofSize is -1.
    meta->_id = -1;
    meta->_index = -1;
    meta->_majorVersion = qxIsCoreRegistered() ? 0 : 1;
    meta->_minorVersion = 0;
    meta->_volatile = false;
    meta->_persistent = true;
    meta->_abstractState = false;
    meta->_name = qxStringRef::null();
    meta->_runTimeSize = -1;
    meta->_validity = 0;
    meta->_metaFields = qxInternalObjectList::create(pool);
    meta->_instanceCount = 0;
    meta->_sizeofSize = -1;
    meta->_requiredAlignment = 4;
    if (!meta->_metaFields) {
        qxFree(meta->getBlockAddress());
        return nullptr;
    }
    qxNoteMetaObjectCreated(meta);
    return meta;
}

// Fills the class's static slot on first use. The meta object may still be an empty shell, which
// other classes can point to before its registration has run. After a failed creation the slot
// stays null and the next call tries again.
qxMetaObject* qxMetaObject::ensureMetaObject(qxMetaObject** staticMeta)
{
    if (!*staticMeta) {
        qxMetaObject* meta = createEmpty(metaPool());
        if (meta)
            meta->_staticMeta = staticMeta;
        *staticMeta = meta;
    }
    return *staticMeta;
}

// ---- Registration -----------------------------------------------------------

qxInternalObjectList* qxMetaObject::registerClassMeta(const qxClassInfo& info)
{
    // A complete class is only read from here on: every creation registers
    // first, and threads that create objects of one class at once must not
    // write its meta object (its busy mark) each time.
    if (isComplete(*info.staticMeta))
        return nullptr;
    const qxClassOptions* options = info.options;
    // The prerequisite runs before the busy mark is set and may itself register this class; the
    // stage bits below are read after it, so work already done is skipped.
    if (options && options->prerequisite)
        options->prerequisite();
    qxMetaObject* meta = ensureMetaObject(info.staticMeta);
    if (!meta)
        return nullptr;
    // A registration of this class is already running further up: this breaks
    // the cycles of classes whose fields refer to each other.
    if (meta->_validity & kBusy)
        return nullptr;
    // Each stage sets its bit when finished, and a later run takes up where the bits say. Clearing
    // kInternals alone, as addRunTimeField does, lets the class be completed again without
    // defining its fields twice.
    meta->_validity |= kBusy;
    qxInternalObjectList* dependencies = nullptr;
    if (!(meta->_validity & kInternals)) {
        bool fieldsDefined = false;
        if (!(meta->_validity & kFields)) {
            if (!(meta->_validity & kInheritance)) {
                // The parent is registered first because its field list is copied. Its dependency
                // list is taken over and extended here, so those functions wait until this class
                // is complete too. A parent that is already complete returns null, and a list is
                // created further down.
                if (info.parentRegisterMetaObject)
                    dependencies = info.parentRegisterMetaObject();
                qxMetaObject* parent = info.parentPeekMetaObject ? info.parentPeekMetaObject() : nullptr;
                if (parent)
                    meta->inheritFrom(parent);
                meta->_validity |= kInheritance;
            }
            meta->setName(info.name);
            meta->_getMetaObjectFunction = info.getMetaObject;
            meta->_sizeofSize = int(info.instanceSize);
            meta->_abstractState = info.isAbstract;
            meta->_fieldDeclFunction = info.fieldDecls;
            if (!info.isAbstract) {
                meta->_vTablePointer = info.construct;
                meta->_instanceFunction = options ? options->instanceFunction : nullptr;
            }
            if (options) {
                if (options->abstractProxy)
                    meta->_abstractProxy = options->abstractProxy;
                if (options->setupFunction)
                    meta->_setupFunction = options->setupFunction;
            }
            if (info.fieldDecls) {
                int count = 0;
                const qxFieldDecl* decls = info.fieldDecls(&count);
                if (count > 0)
                    defineFields(meta, decls, count);
            }
            qxAddMetaObjectToCore(meta);
            meta->_validity |= kFields;
            fieldsDefined = true;
        }
        meta->completeInternals();
        if (meta->_setupFunction)
            meta->_setupFunction(meta);
        if (!dependencies)
            dependencies = qxInternalObjectList::create(metaPool());
        if (dependencies && options) {
            // A null entry ends the array. The functions are queued, not called: the class is
            // still busy, and a dependency that refers back to it would find it incomplete.
            if (options->dependencies)
                for (void (*const* d)() = options->dependencies; *d; ++d)
                    dependencies->append(reinterpret_cast<void*>(*d));
            // Queued just in the run that defined the fields, so a completion repeated later does
            // not register the extras again.
            if (fieldsDefined && options->extraRegistration)
                dependencies->append(reinterpret_cast<void*>(options->extraRegistration));
        }
        meta->_validity |= kInternals;
    }
    meta->_validity &= ~kBusy;
    return dependencies;
}

// Runs the queued functions once the busy mark is off, so a dependency that needs this class finds
// it complete. A null list leaves nothing to run, as when the class was complete or is being
// registered further up.
void qxMetaObject::registerWithDependencies(qxInternalObjectList* (*registerMetaObject)())
{
    qxInternalObjectList* list = registerMetaObject();
    if (!list)
        return;
    // Functions appended while these run belong to a later run.
    int count = list->_count;
    for (int i = 0; i < count; ++i)
        reinterpret_cast<void (*)()>(list->get(i))();
    list->unref();
}

// A declaration that cannot be turned into a field is reported and left out; later fields move up
// one index and the class still registers.
void qxMetaObject::defineFields(qxMetaObject* meta, const qxFieldDecl* decls, int count)
{
    qxMemoryPool* pool = metaPool();
    for (int i = 0; i < count; ++i) {
        const qxFieldDecl& d = decls[i];
        qxMetaField* field = nullptr;
        if (d.create) {
            field = d.create(pool);
        } else if (d.fieldClassName) {
            // The lookup also returns classes in an unfinished state, so the class is fetched
            // again through its own function and must then be complete. The subclass test guards
            // the cast to qxMetaField.
            qxMetaObject* fieldClass = qxFindMetaObjectAnyState(d.fieldClassName);
            if (fieldClass && fieldClass->_getMetaObjectFunction)
                fieldClass = fieldClass->_getMetaObjectFunction();
            if (fieldClass && isComplete(fieldClass) && fieldClass->isSubclassOf(qxMetaField::peekMetaObject()))
                field = static_cast<qxMetaField*>(fieldClass->createInstance(pool));
            else {
                reportMissingFieldClass(d.fieldClassName, d.name, meta->getName());
                continue;
            }
        }
        if (!field) {
            qxReportError("The field %s of %s could not be created", d.name, meta->getName());
            continue;
        }
        int index = meta->_metaFields->append(field);
        // Configuring comes first because it can set the default; place and initializeAttributes
        // keep a default block that is large enough. The field's pointer is published last, when
        // name, offset and size are set.
        if (d.configure)
            d.configure(field);
        field->place(d.name, d.publication, d.offset, meta);
        field->initializeAttributes();
        (void)index;
    }
}

// Lays out the run-time fields below the object's address, at negative offsets, and numbers the
// class's own fixed fields. The parent's fields must stand first in the list, at the same indexes.
void qxMetaObject::completeInternals()
{
    int prefix = 0, runTime = 0, largest = 4, largestFixed = 4;
    int count = getMetaFieldCount();
    int parentCount = _parent ? _parent->getMetaFieldCount() : 0;
    for (int i = 0; i < count; ++i) {
        qxMetaField* field = getMetaField(i);
        if (!field)
            continue;
        int a = field->getAlignment();
        if (a > largest)
            largest = a;
        if (field->_isRunTime) {
            int step = a > 0 ? a : 1;
            // Moves down by the size, then down to the alignment. A 4-byte field with alignment 4
            // gets -4; an 8-byte one with alignment 8 after it gets (-4 - 8) & ~7 = -16.
            prefix = (prefix - int(field->_size)) & ~(step - 1);
            field->_offset = prefix;
            ++runTime;
        } else {
            // A field that the parent holds at the same index is inherited and keeps its owner and
            // index. For the others run-time fields are not counted: index 5 with two run-time
            // fields before it gives 3.
            if (i >= parentCount || _parent->getMetaField(i) != field) {
                field->_parentMetaObject = this;
                field->_internalIndex = int16_t(i - runTime);
            }
            if (a > largestFixed)
                largestFixed = a;
        }
    }
    _requiredAlignment = uint16_t(largest);
    // The prefix is rounded so that the object behind it stays aligned for its fixed fields: a
    // prefix of -4 with a fixed alignment of 8 gives 8. While the object size is unknown, no
    // prefix size is stored.
    if (_sizeofSize != -1)
        _runTimeSize = -(prefix & ~(largestFixed - 1));
    _validity |= kInternals;
    qxRunMetaObjectCallbacks(this);
}

// ---- Instances --------------------------------------------------------------

qxMetaObject* qxMetaObject::resolveConcrete()
{
    qxMetaObject* meta = this;
    // Each proxy may lead to another. A proxy that returns its own class ends the chain there; a
    // null or incomplete class, or too long a chain, gives null.
    for (int hops = 0; meta->_abstractProxy; ++hops) {
        qxMetaObject* next = meta->_abstractProxy();
        if (!next || !isComplete(next) || hops >= kMaxProxyHops)
            return nullptr;
        if (next == meta)
            break;
        meta = next;
    }
    return meta;
}

static qxObject* allocateAndConstruct(qxMetaObject* meta, qxMemoryPool* pool)
{
    if (!meta->_vTablePointer) {
        qxReportError("The class %s cannot be instantiated", meta->getName());
        return nullptr;
    }
    // The block holds the run-time prefix and then the object: with a prefix of 8 and an object
    // size of 40 it has 48 bytes and the object starts at byte 8. The object's address is then not
    // the one to free.
    int prefix = meta->_runTimeSize > 0 ? meta->_runTimeSize : 0;
    uint64_t size = uint64_t(prefix) + uint64_t(meta->_sizeofSize);
    char* block = static_cast<char*>(meta->_requiredAlignment > 16 ? pool->mallocAligned(size, meta->_requiredAlignment)
                                                                    : pool->malloc(size));
    if (!block)
        return nullptr;
    char* address = block + prefix;
    // The prefix and every field start cleared; the field passes set them.
    // The construct function sets no field, so it runs on the cleared block
    // and installs every dispatch pointer (a second base's included).
    std::memset(block, 0, size_t(size));
    meta->_vTablePointer(address);
    qxObject* object = reinterpret_cast<qxObject*>(address);
    object->_meta = meta;
    return object;
}

static qxMetaObject* creatableClass(qxMetaObject* meta)
{
    if (!qxMetaObject::isComplete(meta))
        return nullptr;
    // Abstractness is tested after the proxies are followed, so a request for an abstract class
    // succeeds when its proxy leads to a concrete one.
    meta = meta->resolveConcrete();
    if (!meta || meta->_abstractState)
        return nullptr;
    return meta;
}

namespace {

// Both creation forms differ only in the field pass run on the new object.
qxObject* createWith(qxMetaObject* requested, qxMemoryPool* pool, void (qxObject::*fieldPass)(qxMetaObject*))
{
    qxMetaObject* meta = creatableClass(requested);
    if (!meta)
        return nullptr;
    if (!pool)
        pool = qxGetDefaultMemoryPool();
    if (!pool)
        return nullptr;
    // Until the core is registered the field pass is not run here; a class needs a direct instance
    // function, like the one in qxMetaEnum's options, or the result is null.
    if (!qxIsCoreRegistered())
        return meta->_instanceFunction ? meta->_instanceFunction(pool) : nullptr;
    qxObject* object = allocateAndConstruct(meta, pool);
    if (object)
        (object->*fieldPass)(meta);
    return object;
}

}  // namespace

qxObject* qxMetaObject::createInstance(qxMemoryPool* pool)
{
    return createWith(this, pool, &qxObject::initializeInstance);
}

qxObject* qxMetaObject::createInstanceInDefaultPool() { return createInstance(nullptr); }

qxObject* qxMetaObject::createInstanceForRead(qxMemoryPool* pool)
{
    return createWith(this, pool, &qxObject::initializeForRead);
}

qxObject* qxMetaObject::createInstanceForReadInDefaultPool() { return createInstanceForRead(nullptr); }

static void trackCreation(qxObject* object, qxMemoryPool* pool, uint32_t scopeFlags, const char* group,
                          const char* annotation, const char* sourceFile, int line, int depth)
{
    if (!object)
        return;
    // The object's own class is used, not the one requested, because a proxy may have led
    // elsewhere. The size is computed as in allocateAndConstruct, and depth grows by one for each
    // call level in between.
    qxMetaObject* meta = object->_meta;
    if (!pool)
        pool = qxGetDefaultMemoryPool();
    qxTrackObjectEvent(pool, true, object->getBlockAddress(),
                       uint64_t(meta->_runTimeSize > 0 ? meta->_runTimeSize : 0) + uint64_t(meta->_sizeofSize),
                       pool ? pool->getAlignment() : 0, scopeFlags, group, meta->getName(), annotation, sourceFile,
                       line, depth + 1);
}

qxObject* qxMetaObject::createInstanceTracked(qxMemoryPool* pool, uint32_t scopeFlags, const char* group,
                                              const char* annotation, const char* sourceFile, int line, int depth)
{
    qxObject* object = createInstance(pool);
    trackCreation(object, pool, scopeFlags, group, annotation, sourceFile, line, depth + 1);
    return object;
}

qxObject* qxMetaObject::createInstanceForReadTracked(qxMemoryPool* pool, uint32_t scopeFlags, const char* group,
                                                     const char* annotation, const char* sourceFile, int line,
                                                     int depth)
{
    qxObject* object = createInstanceForRead(pool);
    trackCreation(object, pool, scopeFlags, group, annotation, sourceFile, line, depth + 1);
    return object;
}

void qxMetaObject::createInstanceRef(qxObject** out, qxMemoryPool* pool) { *out = createInstance(pool); }
void qxMetaObject::createInstanceForReadRef(qxObject** out, qxMemoryPool* pool) { *out = createInstanceForRead(pool); }

qxObject* qxMetaObject::createInstanceOf(qxMetaObject* meta, qxMemoryPool* pool)
{
    return meta ? meta->createInstance(pool) : nullptr;
}

// ---- Hooks --------------------------------------------------------------------

void qxMetaObject::destruct()
{
    if (_metaFields) {
        // Releases this class's own fields, last first; a field found at the same index in the
        // parent is the parent's to release. The parent must therefore still have its field list,
        // so subclasses are destructed before it.
        int parentCount = _parent ? _parent->getMetaFieldCount() : 0;
        for (int i = _metaFields->_count - 1; i >= 0; --i) {
            qxMetaField* field = getMetaField(i);
            if (field && (i >= parentCount || _parent->getMetaField(i) != field))
                field->unref();
        }
        _metaFields->setCount(0);
    }
    qxRelease(_children);
    _children = nullptr;
    _name.clear();
    qxObject::destruct();
}

void qxMetaObject::postProcessRead()
{
    // Takes counts on the lists and on the fields this class owns, to match the releases when it
    // is destructed; inherited fields are counted by their own class.
    if (_children)
        _children->ref();
    if (_metaFields) {
        _metaFields->ref();
        for (int i = 0; i < _metaFields->_count; ++i) {
            qxMetaField* field = getMetaField(i);
            if (field && field->_parentMetaObject == this)
                field->ref();
        }
    }
    qxObject::postProcessRead();
}

// ---- Class tree and fields ----------------------------------------------------

void qxMetaObject::setName(const char* name) { _name.assign(name); }

int qxMetaObject::getMetaFieldCount() const { return _metaFields ? _metaFields->_count : 0; }

// Needs a field list: loops bound the index by getMetaFieldCount, which is 0 without one. An entry
// may be null, since setMetaField stores a null as given.
qxMetaField* qxMetaObject::getMetaField(int index) const { return _metaFields->at<qxMetaField>(index); }

qxMetaField* qxMetaObject::getMetaFieldByName(const char* name) const
{
    if (!name)
        return nullptr;
    // Inherited fields stand first, so of two fields with the same name the parent's is found.
    for (int i = 0; i < getMetaFieldCount(); ++i) {
        qxMetaField* field = getMetaField(i);
        if (field && field->_fieldName._text && std::strcmp(field->_fieldName._text, name) == 0)
            return field;
    }
    return nullptr;
}

void qxMetaObject::setMetaField(int index, qxMetaField* field)
{
    if (index < 0 || !_metaFields)
        return;
    if (field)
        field->initializeAttributes();
    if (index >= _metaFields->_count)
        _metaFields->setCount(index + 1);
    _metaFields->set(index, field);
}

void qxMetaObject::addMetaField(qxMetaField* field)
{
    if (!field || !_metaFields)
        return;
    field->initializeAttributes();
    _metaFields->append(field);
}

qxResult qxMetaObject::appendMetaFields(qxMetaField* (*const* create)(qxMemoryPool*), int count)
{
    qxResult result = kSuccess;
    for (int i = 0; i < count; ++i) {
        // A failed creation appends nothing and the rest move up one index. setMetaFieldNames
        // pairs by position, so it depends on a kSuccess from here.
        qxMetaField* field = create[i] ? create[i](metaPool()) : nullptr;
        if (field)
            _metaFields->append(field);
        else
            result = kFailure;
    }
    return result;
}

void qxMetaObject::setMetaFieldNames(const char* const* names, qxMetaField** const* publications, const int* offsets,
                                     int firstIndex)
{
    // The arrays are indexed from firstIndex: with firstIndex 5, field 7 takes entry 2. They need
    // an entry for each field from there to the end of the list; publications may be null as a
    // whole.
    for (int i = firstIndex; i < getMetaFieldCount(); ++i) {
        qxMetaField* field = getMetaField(i);
        int k = i - firstIndex;
        field->place(names[k], publications ? publications[k] : nullptr, offsets[k], this);
        field->initializeAttributes();
    }
}

int qxMetaObject::getNonRunTimeFieldCount() const
{
    int count = 0;
    for (int i = 0; i < getMetaFieldCount(); ++i) {
        qxMetaField* field = getMetaField(i);
        if (field && !field->_isRunTime)
            ++count;
    }
    return count;
}

void qxMetaObject::removeAllMetaFields()
{
    if (_metaFields)
        _metaFields->setCount(0);
}

// Must run while this class has no fields: the parent's are added by pointer and keep their
// indexes, which completeInternals and destruct compare to tell inherited fields from own ones.
void qxMetaObject::inheritFrom(qxMetaObject* parent)
{
    if (!parent)
        return;
    if (!parent->_children)
        parent->_children = qxInternalObjectList::create(metaPool());
    if (parent->_children && parent->_children->indexOf(this) < 0)
        parent->_children->append(this);
    _parent = parent;
    _vTablePointer = parent->_vTablePointer;
    _requiredAlignment = parent->_requiredAlignment;
    _runTimeSize = parent->_runTimeSize;
    _sizeofSize = parent->_sizeofSize;
    for (int i = 0; i < parent->getMetaFieldCount(); ++i)
        _metaFields->append(parent->getMetaField(i));
}

bool qxMetaObject::isSubclassOf(const qxMetaObject* meta) const
{
    for (const qxMetaObject* m = this; m; m = m->_parent)
        if (m == meta)
            return true;
    return false;
}

int qxMetaObject::getChildCount() const { return _children ? _children->_count : 0; }

qxMetaObject* qxMetaObject::getChild(int index) const
{
    return index >= 0 && index < getChildCount() ? _children->at<qxMetaObject>(index) : nullptr;
}

qxMetaObject* qxMetaObject::findChild(const char* name) const
{
    for (int i = 0; i < getChildCount(); ++i) {
        qxMetaObject* child = getChild(i);
        if (child->_name._text && name && std::strcmp(child->_name._text, name) == 0)
            return child;
    }
    return nullptr;
}

int qxMetaObject::getHierarchySize() const
{
    int size = 1;
    for (int i = 0; i < getChildCount(); ++i)
        size += getChild(i)->getHierarchySize();
    return size;
}

// Numbers the tree depth first, this class being 0. With a first child whose subtree has 3
// classes, index 4 becomes 3, then 0 after that subtree is skipped, and so means the second child.
qxMetaObject* qxMetaObject::getDescendant(int index) const
{
    if (index < 0)
        return nullptr;
    if (index == 0)
        return const_cast<qxMetaObject*>(this);
    --index;
    for (int i = 0; i < getChildCount(); ++i) {
        qxMetaObject* child = getChild(i);
        int size = child->getHierarchySize();
        if (index < size)
            return child->getDescendant(index);
        index -= size;
    }
    return nullptr;
}

qxObject* qxMetaObject::createDescendantInstance(int index, qxMemoryPool* pool)
{
    qxMetaObject* meta = getDescendant(index);
    return meta ? meta->createInstance(pool) : nullptr;
}

qxObject* qxMetaObject::createDescendantInstanceInDefaultPool(int index) { return createDescendantInstance(index, nullptr); }

void qxMetaObject::createDescendantInstanceRef(qxObject** out, int index, qxMemoryPool* pool)
{
    *out = createDescendantInstance(index, pool);
}

// Listing starts with this call; instances created earlier are not added, and without a list
// addInstance and removeInstance do nothing.
void qxMetaObject::attachInstanceList()
{
    if (!_instances)
        _instances = qxInternalObjectList::create(metaPool());
}

void qxMetaObject::addInstance(qxObject* object)
{
    if (_instances)
        _instances->append(object);
}

void qxMetaObject::removeInstance(qxObject* object)
{
    if (_instances)
        _instances->removeValue(object);
}

int qxMetaObject::getInstanceCount(bool recursive) const
{
    int count = _instanceCount;
    if (recursive)
        for (int i = 0; i < getChildCount(); ++i)
            count += getChild(i)->getInstanceCount(true);
    return count;
}

qxObject* qxMetaObject::getInstance(int index, bool recursive) const
{
    if (index < 0)
        return nullptr;
    int own = _instances ? _instances->_count : 0;
    if (index < own)
        return _instances->at<qxObject>(index);
    if (!recursive)
        return nullptr;
    // The index goes on through the children in order. With 2 listed here and 1 in the first
    // child, index 3 becomes 1, is not found there, and becomes 0 for the second child.
    index -= own;
    for (int i = 0; i < getChildCount(); ++i) {
        qxMetaObject* child = getChild(i);
        qxObject* found = child->getInstance(index, true);
        if (found)
            return found;
        // Skip the child's listed instances and those of its subtree.
        int listed = 0;
        for (int k = 0; k < child->getHierarchySize(); ++k) {
            qxMetaObject* d = child->getDescendant(k);
            listed += d->_instances ? d->_instances->_count : 0;
        }
        index -= listed;
    }
    return nullptr;
}

qxObject* qxMetaObject::findInstance(qxMetaField* field, const char* text, bool recursive) const
{
    qxObject* found = _instances ? _instances->findByStringField(field, text) : nullptr;
    for (int i = 0; !found && recursive && i < getChildCount(); ++i)
        found = getChild(i)->findInstance(field, text, true);
    return found;
}

// Adds a field that lives ahead of the object. An object created earlier was allocated without
// room for it, so call this before instances exist.
void qxMetaObject::addRunTimeField(qxMetaField* field)
{
    if (!field)
        return;
    _validity &= ~kInternals;
    field->_isRunTime = true;
    field->_parentMetaObject = this;
    field->initializeAttributes();
    int n = getMetaFieldCount();
    _metaFields->append(field);
    int size = getHierarchySize();
    for (int i = 1; i < size; ++i) {
        qxMetaObject* d = getDescendant(i);
        d->_validity &= ~kInternals;
        // Inserted at the index it has in this class, so inherited fields still line up. With 3
        // fields here and 5 in a subclass, it gets index 3 in both, and the subclass's own fields
        // move from 3 and 4 to 4 and 5.
        d->_metaFields->insert(n, field);
    }
    // This class's own count, given up in destruct; the caller keeps the one it had.
    field->ref();
    // The lists are all changed before the first completion, because completeInternals compares a
    // class's list with its parent's.
    for (int i = 0; i < size; ++i)
        getDescendant(i)->completeInternals();
}

const qxFieldDecl* qxMetaObject::getDeclaredFields(int* count) const
{
    *count = 0;
    return _fieldDeclFunction ? _fieldDeclFunction(count) : nullptr;
}

// ---- Free forms -----------------------------------------------------------------

int qxAddMetaObjectWithParents(qxInternalObjectList* list, qxMetaObject* meta)
{
    if (!list || !meta)
        return -1;
    int index = list->indexOf(meta);
    if (index >= 0)
        return index;
    // The insert position stays fixed, so each parent pushes its subclasses back and the root
    // comes first. With 4 entries and a chain of three new classes, the class asked for ends at
    // index 6. Each added class gains a count.
    int end = list->_count;
    for (qxMetaObject* m = meta; m; m = m->_parent) {
        if (list->indexOf(m) >= 0)
            continue;
        list->insert(end, m);
        m->ref();
    }
    return list->indexOf(meta);
}

qxObject* qxCreateInstanceByName(const char* className, qxMemoryPool* pool)
{
    qxMetaObject* meta = qxFindMetaObject(className);
    return meta ? meta->createInstance(pool) : nullptr;
}

qxObject* qxCreateInstanceByIndex(int index, qxMemoryPool* pool)
{
    qxMetaObject* meta = qxGetMetaObjectByIndex(index);
    return meta ? meta->createInstance(pool) : nullptr;
}

qxObject* qxCreateInstanceByNameTracked(const char* className, qxMemoryPool* pool, uint32_t scopeFlags,
                                        const char* group, const char* annotation, const char* sourceFile, int line,
                                        int depth)
{
    // An unknown name gives null and nothing is tracked; depth + 1 accounts for this extra call
    // level.
    qxMetaObject* meta = qxFindMetaObject(className);
    return meta ? meta->createInstanceTracked(pool, scopeFlags, group, annotation, sourceFile, line, depth + 1)
                : nullptr;
}

void qxCreateInstanceByNameRef(qxObject** out, const char* className, qxMemoryPool* pool)
{
    *out = qxCreateInstanceByName(className, pool);
}

void qxCreateInstanceByIndexRef(qxObject** out, int index, qxMemoryPool* pool)
{
    *out = qxCreateInstanceByIndex(index, pool);
}
