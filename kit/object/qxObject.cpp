/*
 * Gives kit objects their life cycle, driven by the field lists of their meta objects instead of
 * C++ constructors and destructors. Creation prepares, constructs and resets the fields, runs the
 * hooks and enters the object in its class's instance list; release takes it off that list, tears
 * the fields down and frees the block. Copying, comparing, traversing and printing walk the same
 * field list, past the built-in fields at its front. One 32-bit word packs the reference count
 * with a pool code, through which the object's own memory calls find their pool.
 */
#include "qxObject.h"

#include <cinttypes>
#include <cstring>

#include "qxInternalObjectList.h"
#include "qxMemoryPool.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
static_assert(sizeof(uint32_t) == 4);

namespace {

// Index at which the generic passes start, 0 until installBuiltInFields sets it to 3. It is
// applied to every class alike, so a class's list must begin with the three qxObject fields;
// otherwise the passes would skip fields of its own.
int gBuiltInFieldCount = 0;

inline int fieldCount(const qxMetaObject* meta)
{
    // A null meta object or a missing list counts as no fields, which turns the field loops into
    // no-ops.
    return meta && meta->_metaFields ? meta->_metaFields->_count : 0;
}

inline qxMetaField* fieldAt(const qxMetaObject* meta, int i) { return meta->_metaFields->at<qxMetaField>(i); }

// The fields the generic passes walk: those after qxObject's own.
#define QX_FOR_EACH_FIELD(meta, f)                                          \
    for (int qxI = gBuiltInFieldCount, qxN = fieldCount(meta); qxI < qxN; ++qxI) \
        if (qxMetaField* f = fieldAt(meta, qxI))

// Objects of one class are created and released on several threads.
inline void countInstance(qxMetaObject* meta, int delta)
{
    // Relaxed order is enough: the addition must be atomic, but no other data is published through
    // the count.
    std::atomic_ref<int>(meta->_instanceCount).fetch_add(delta, std::memory_order_relaxed);
}

// Finds the code from the block alone, for objects whose pool the caller does not know. Code 0
// stands in both before registration and, after a report, when no registered pool owns the block.
int poolCodeOfBlock(const void* block)
{
    if (!qxIsCoreRegistered())
        return 0;
    qxMemoryPool* pool = qxFindMemoryPoolOfBlock(block);
    int code = pool ? qxGetMemoryPoolIndex(pool) : -1;
    if (code < 0) {
        qxReportInternalError("No registered memory pool owns the object at %p", block);
        return 0;
    }
    return code;
}

}  // namespace

// ---- Root-class stubs -----------------------------------------------------

qxMetaObject* qxObject::sMetaObject = nullptr;

// Placement new sets the dispatch pointer in memory that is already allocated; virtual calls on
// the object depend on it.
void qxObject::constructInPlace(void* memory) { ::new (memory) qxObject(qxNoInit{}); }

const qxFieldDecl* qxObject::getFieldDecls(int* count)
{
    *count = 0;
    // The root class declares nothing here, since its fields are made by hand and arrive through
    // installBuiltInFields.
    return nullptr;
}

qxInternalObjectList* qxObject::registerMetaObject()
{
    qxMetaObject* meta = qxMetaObject::ensureMetaObject(&sMetaObject);
    if (!meta)
        return nullptr;
    // The kInternals bit makes the setup run once, however often the class is registered. It is
    // set last, after completeInternals. The name is set before the meta object joins the core
    // list, where lookups go by class name.
    if (!(meta->_validity & qxMetaObject::kInternals)) {
        meta->setName("qxObject");
        meta->_sizeofSize = int(sizeof(qxObject));
        meta->_instanceFunction = &qxObject::instanceFunction;
        meta->_vTablePointer = &qxObject::constructInPlace;
        meta->_getMetaObjectFunction = &qxObject::getMetaObject;
        meta->_fieldDeclFunction = &qxObject::getFieldDecls;
        // Marked as done by hand: the root has no parent to inherit from and no declared fields to
        // build.
        meta->_validity |= qxMetaObject::kInheritance | qxMetaObject::kFields;
        qxAddMetaObjectToCore(meta);
        meta->completeInternals();
        meta->_validity |= qxMetaObject::kInternals;
    }
    return qxInternalObjectList::create(qxGetMetaPool());
}

void qxObject::registerClass() { qxMetaObject::registerWithDependencies(&qxObject::registerMetaObject); }

qxMetaObject* qxObject::getMetaObject()
{
    if (!qxMetaObject::isComplete(sMetaObject))
        registerClass();
    return sMetaObject;
}

// Returns the pointer as it stands, so it may be null or not yet complete; getMetaObject is the
// call that registers the class first.
qxMetaObject* qxObject::peekMetaObject() { return sMetaObject; }
qxMetaObject* qxObject::placeholderMetaObject() { return qxMetaObject::ensureMetaObject(&sMetaObject); }

qxObject* qxObject::instantiateFromPool(qxMemoryPool* pool)
{
    // Must come first, because sMetaObject is read as an argument on the next line.
    registerClass();
    return qxMetaObject::createInstanceOf(sMetaObject, pool);
}

qxObject* qxObject::instanceFunction(qxMemoryPool* pool)
{
    return qxCreateDirectInstance(pool, uint32_t(sizeof(qxObject)), &qxObject::constructInPlace, sMetaObject);
}

// Part of the bootstrap: gives the root meta object its three hand-made fields. It refuses to run
// when fields are already present, as the passes rely on these three holding positions 0 to 2.
void qxObject::installBuiltInFields(qxMetaField* meta, qxMetaField* refCount, qxMetaField* memPoolIndex)
{
    qxMetaObject* object = qxMetaObject::ensureMetaObject(&sMetaObject);
    if (!object || object->getMetaFieldCount() != 0 || !meta || !refCount || !memPoolIndex) {
        qxReportInternalError("qxObject's built-in fields can only be installed once, before any subclass");
        return;
    }
    qxMetaField* fields[3] = {meta, refCount, memPoolIndex};
    const char* names[3] = {"_meta", "_refCount", "_memPoolIndex"};
    // _refCount and _memPoolIndex share one offset because both live in _countWord, the count in
    // the low bits and the pool code above it.
    int offsets[3] = {QX_OFFSETOF(qxObject, _meta), QX_OFFSETOF(qxObject, _countWord),
                      QX_OFFSETOF(qxObject, _countWord)};
    for (int i = 0; i < 3; ++i) {
        object->_metaFields->append(fields[i]);
        fields[i]->place(names[i], nullptr, offsets[i], object);
        // The two settings below follow this call so that they stand whatever it sets. The generic
        // passes skip these fields anyway, but resetField can be handed one directly, and
        // resetting it would damage the object's type or count.
        fields[i]->initializeAttributes();
        fields[i]->_persistent = false;
        fields[i]->_resetMethod = qxMetaField::kResetByNoReset;
    }
    gBuiltInFieldCount = 3;
}

int qxObject::getBuiltInFieldCount() { return gBuiltInFieldCount; }

// Makes an object without the field passes, hooks or instance count of initializeInstance. The
// size must cover at least a qxObject, since the header members are written below. A null pool
// means the default pool.
qxObject* qxCreateDirectInstance(qxMemoryPool* pool, uint32_t size, void (*construct)(void*), qxMetaObject* meta)
{
    if (!pool)
        pool = qxGetDefaultMemoryPool();
    if (!pool || !construct || size < sizeof(qxObject))
        return nullptr;
    void* block = pool->malloc(size);
    if (!block)
        return nullptr;
    construct(block);
    qxObject* object = static_cast<qxObject*>(block);
    // Everything after the dispatch pointer starts cleared.
    std::memset(reinterpret_cast<char*>(block) + sizeof(void*), 0, size - sizeof(void*));
    // _meta and the count word are set after the clearing, which wipes whatever construct wrote
    // beyond the dispatch pointer.
    object->_meta = meta;
    int code = qxIsCoreRegistered() ? qxGetMemoryPoolIndex(pool) : 0;
    // The object starts with one reference. A pool without an index (negative code) is stored as
    // 0, so the sign bits cannot spill into the packed word.
    object->_countWord = 1u | (uint32_t(code < 0 ? 0 : code) << qxObject::kPoolCodeShift);
    return object;
}

// ---- Hooks ----------------------------------------------------------------

void qxObject::afterFieldsConstructed(bool) {}
void qxObject::beforeFieldsDestroyed() {}
void qxObject::afterDeepCopy(qxObject*) {}
void qxObject::afterShallowCopy(qxObject*) {}
// The two comparison hooks answer true by default, which leaves the verdict to the fields alone.
bool qxObject::isAlikeDeepExtra(qxObject*) { return true; }
bool qxObject::isAlikeShallowExtra(qxObject*) { return true; }
void qxObject::afterCreated(bool) {}
void qxObject::beforeRelease() {}
void qxObject::construct() {}
void qxObject::destruct() {}
void qxObject::afterFieldsReset(bool) {}
void qxObject::beforeFieldsWritten() {}
void qxObject::afterFieldsRead() {}
void qxObject::postProcessRead() {}
void qxObject::prepareFieldAccess() {}
void qxObject::beforeDataUpdate(qxMetaObject*) {}
void qxObject::afterDataUpdate(qxMetaObject*) {}

void qxObject::refOverflow()
{
    qxReportInternalError("The reference count of the %s at %p would pass %u; the reference is not taken",
                          _meta ? _meta->getName() : "object", static_cast<void*>(this), unsigned(kRefCountMask));
}

// ---- Creation and destruction ---------------------------------------------

void qxObject::initializeInstance(qxMetaObject* meta)
{
    // _meta has to be set before getBlockAddress is called, which takes the prefix size from it;
    // without it the address would be wrong for a class with a prefix.
    _meta = meta;
    _countWord = 1u | (uint32_t(poolCodeOfBlock(getBlockAddress())) << kPoolCodeShift);
    // During the bootstrap, fields of a meta object that is not yet complete skip this step. It is
    // a pass of its own, so the memory of all fields is ready before the first one is constructed.
    if (qxIsCoreRegistered() || qxMetaObject::isComplete(meta)) {
        QX_FOR_EACH_FIELD(meta, f) f->initializeFieldMemory(this);
    }
    QX_FOR_EACH_FIELD(meta, f) f->constructField(this);
    afterFieldsConstructed(true);
    QX_FOR_EACH_FIELD(meta, f)
    {
        // Fields that construct an object of their own are left out here, whereas resetFields
        // resets them too.
        if (!f->_constructsObject)
            f->resetByMethod(this);
    }
    afterFieldsReset(true);
    construct();
    afterCreated(false);
    // Counted and listed last, so the object enters the instance list only after its fields and
    // hooks are done.
    countInstance(meta, 1);
    meta->addInstance(this);
}

// First half of creating an object from stored data: it prepares field memory but constructs and
// resets nothing. finishRead completes the job once the values are in.
void qxObject::initializeForRead(qxMetaObject* meta)
{
    _meta = meta;
    _countWord = 1u | (uint32_t(poolCodeOfBlock(getBlockAddress())) << kPoolCodeShift);
    QX_FOR_EACH_FIELD(meta, f) f->initializeFieldMemory(this);
}

void qxObject::finishRead(qxMetaObject* entryMeta)
{
    // For an abstract proxy entry the data update hook runs first, so the later hooks see the
    // updated object.
    if (entryMeta && entryMeta->_abstractProxy)
        afterDataUpdate(entryMeta);
    // The flags are the reverse of those in initializeInstance, which lets a hook tell a read
    // object from a new one. Neither a field reset nor construct() runs here, so the values read
    // are kept.
    afterFieldsConstructed(false);
    afterFieldsReset(false);
    afterCreated(true);
    if (_meta) {
        countInstance(_meta, 1);
        _meta->addInstance(this);
    }
}

void qxObject::internalRelease()
{
    // Objects that outlive the kit core are left alone.
    if (!qxMetaSystemExists())
        return;
    // Hooks and passes may take and drop references to the object: keep the
    // count at 1 meanwhile so that it is not released twice.
    countWord().store((getCountWord() & kPoolCodeMask) | 1u, std::memory_order_relaxed);
    qxMetaObject* meta = _meta;
    if (meta) {
        // Undoes the count and the listing made at creation, before any hook runs, so the instance
        // list no longer offers an object that is being torn down.
        countInstance(meta, -1);
        meta->removeInstance(this);
    }
    // The hooks run while the fields are still intact. No C++ destructor is called, so a subclass
    // must let go of its own members in destruct(), as qxNamedObject does with its name.
    prepareFieldAccess();
    beforeRelease();
    destruct();
    beforeFieldsDestroyed();
    // Two passes, so that no field's memory is finalized before all fields have been destructed.
    QX_FOR_EACH_FIELD(meta, f) f->destructField(this);
    QX_FOR_EACH_FIELD(meta, f) f->finalizeFieldMemory(this);
    // getBlockAddress still needs _meta here; it survives the passes because they skip the
    // built-in fields. The block start is freed, not the object address, as the two differ when
    // there is a prefix.
    qxFree(getBlockAddress());
}

// Steps back over the prefix that allocateInstanceMemory puts before the object. With a
// _runTimeSize of 16 and a block at 0x1000 the object lies at 0x1010, and this returns 0x1000.
// Without _meta the prefix counts as 0.
void* qxObject::getBlockAddress() const
{
    int prefix = _meta && _meta->_runTimeSize > 0 ? _meta->_runTimeSize : 0;
    return const_cast<char*>(reinterpret_cast<const char*>(this)) - prefix;
}

void* qxObject::allocateInstanceMemory(uint64_t size, uint64_t prefixSize)
{
    return allocateInstanceMemoryInPool(size, prefixSize, nullptr);
}

void* qxObject::allocateInstanceMemoryInPool(uint64_t size, uint64_t prefixSize, qxMemoryPool* pool)
{
    if (!pool)
        pool = qxGetDefaultMemoryPool();
    uint64_t total;
    // A sum that overflows gives null instead of a block that is too small for the object.
    if (!pool || !qxCheckedAdd(size, prefixSize, &total, "qxObject::allocateInstanceMemory"))
        return nullptr;
    char* block = static_cast<char*>(pool->malloc(total));
    return block ? block + prefixSize : nullptr;
}

void* qxObject::allocateInstanceMemoryTracked(uint64_t size, uint64_t prefixSize, qxMemoryPool* pool,
                                              uint32_t scopeFlags, const char* group, const char* annotation,
                                              const char* sourceFile, int line, int depth)
{
    if (!pool)
        pool = qxGetDefaultMemoryPool();
    uint64_t total;
    if (!pool || !qxCheckedAdd(size, prefixSize, &total, "qxObject::allocateInstanceMemory"))
        return nullptr;
    char* block =
        static_cast<char*>(pool->mallocTracked(total, scopeFlags, group, annotation, sourceFile, line, depth + 1));
    return block ? block + prefixSize : nullptr;
}

// prefixSize must be the value used for the allocation. Null is tested first, because subtracting
// the prefix would make it look like a real address.
void qxObject::freeInstanceMemory(void* address, uint64_t prefixSize)
{
    if (address)
        qxFree(static_cast<char*>(address) - prefixSize);
}

// ---- Copies and comparison ------------------------------------------------

static bool copyableFrom(const qxObject* self, qxObject* source)
{
    // Copying an object onto itself is quietly ignored; a class mismatch is reported. The source
    // may be of a derived class, but not of a base class, which would lack some of the fields.
    if (!source || source == self)
        return false;
    // The source must have every field of this class at the same place.
    if (!source->isOfType(self->_meta)) {
        qxReportError("Cannot copy a %s into a %s", source->_meta ? source->_meta->getName() : "object",
                      self->_meta ? self->_meta->getName() : "object");
        return false;
    }
    return true;
}

void qxObject::shallowCopy(qxObject* source)
{
    if (!copyableFrom(this, source))
        return;
    QX_FOR_EACH_FIELD(_meta, f) f->shallowCopyField(this, source);
    afterShallowCopy(source);
}

void qxObject::deepCopy(qxObject* source)
{
    if (!copyableFrom(this, source))
        return;
    // Both sides are prepared before the first field is copied. shallowCopy and constructCopy do
    // without this step, and constructCopy calls no hook afterwards either.
    prepareFieldAccess();
    source->prepareFieldAccess();
    QX_FOR_EACH_FIELD(_meta, f) f->deepCopyField(this, source);
    afterDeepCopy(source);
}

void qxObject::constructCopy(qxObject* source)
{
    if (!copyableFrom(this, source))
        return;
    QX_FOR_EACH_FIELD(_meta, f) f->constructCopyField(this, source);
}

void qxObject::copyFrom(qxObject* source, int copyKind)
{
    // An unknown copy kind leaves the object unchanged, so createCopy then returns the new
    // instance as it was created.
    switch (copyKind) {
    case kShallowCopy: shallowCopy(source); break;
    case kDeepCopy: deepCopy(source); break;
    case kConstructCopy: constructCopy(source); break;
    default: break;
    }
}

qxObject* qxObject::createCopy(int copyKind) { return createCopyInPool(nullptr, copyKind); }

qxObject* qxObject::createCopyInPool(qxMemoryPool* pool, int copyKind)
{
    // The copy is made from this object's own class, so the type test in copyableFrom holds. The
    // result is null without a meta object or when no instance can be made.
    qxObject* copy = _meta ? _meta->createInstance(pool) : nullptr;
    if (copy)
        copy->copyFrom(this, copyKind);
    return copy;
}

void qxObject::createCopyRef(qxObject** out, int copyKind) { *out = createCopy(copyKind); }

qxObject* qxObject::createCopyOf(qxObject* object, int copyKind)
{
    return object ? object->createCopy(copyKind) : nullptr;
}

bool qxObject::isAlikeExactly(qxObject* other)
{
    // The classes must be identical here, while copying also accepts a derived source. The other
    // two comparisons ask the same and call their hook only after all fields agree.
    if (!other || other->_meta != _meta)
        return false;
    QX_FOR_EACH_FIELD(_meta, f)
    {
        if (!f->isAlikeExactlyByMethod(this, other))
            return false;
    }
    return true;
}

bool qxObject::isAlikeShallow(qxObject* other)
{
    if (!other || other->_meta != _meta)
        return false;
    QX_FOR_EACH_FIELD(_meta, f)
    {
        if (!f->isAlikeShallowByMethod(this, other))
            return false;
    }
    return isAlikeShallowExtra(other);
}

bool qxObject::isAlikeDeep(qxObject* other)
{
    if (!other || other->_meta != _meta)
        return false;
    QX_FOR_EACH_FIELD(_meta, f)
    {
        if (!f->isAlikeDeepByMethod(this, other))
            return false;
    }
    return isAlikeDeepExtra(other);
}

// ---- Fields and type --------------------------------------------------------

bool qxObject::isOfType(const qxMetaObject* meta) const
{
    // Walks from the object's class up through its parents, so a qxNamedObject is also of type
    // qxObject. A null meta never matches, because the loop ends before comparing it.
    for (const qxMetaObject* m = _meta; m; m = m->_parent)
        if (m == meta)
            return true;
    return false;
}

void qxObject::resetFields()
{
    QX_FOR_EACH_FIELD(_meta, f) f->resetByMethod(this);
    afterFieldsReset(true);
}

void qxObject::resetField(qxMetaField* field)
{
    if (field)
        field->resetByMethod(this);
}

void qxObject::traverseFields(qxFieldTraverseCallback callback, void* userData)
{
    // The first call, with a null field, announces the object itself; kTerminate then ends the
    // whole traversal of this object.
    if (!callback || callback(this, nullptr, userData) == qxMetaField::kTerminate)
        return;
    prepareFieldAccess();
    QX_FOR_EACH_FIELD(_meta, f)
    {
        // For a field, kTerminate only keeps the walk from descending into it; the fields after it
        // are still visited.
        if (callback(this, f, userData) != qxMetaField::kTerminate)
            f->traverse(this, callback, userData);
    }
}

// Prints a heading line, then the fields in braces with one level less of depth. Depth 0 stops
// after the heading, and so does a failed allocation of the inner prefix.
void qxObject::print(int depth, const char* prefix)
{
    if (!prefix)
        prefix = "";
    qxOutputPrintf("%s0x%" PRIxPTR " (type %s)\n", prefix, reinterpret_cast<uintptr_t>(this),
                   _meta ? _meta->getName() : "");
    qxOutputFlush();
    if (depth == 0)
        return;
    size_t length = std::strlen(prefix);
    // Two bytes more than the prefix: one for the leading tab, one for the closing zero. The
    // prefix "\t" has length 1, so 3 bytes are taken. The buffer comes from the object's pool and
    // is returned through this->free.
    char* inner = static_cast<char*>(this->malloc(length + 2));
    if (!inner)
        return;
    inner[0] = '\t';
    std::memcpy(inner + 1, prefix, length + 1);
    prepareFieldAccess();
    qxOutputPrintf("%s{\n", prefix);
    qxOutputFlush();
    QX_FOR_EACH_FIELD(_meta, f) f->printField(this, depth - 1, inner);
    qxOutputPrintf("%s}\n", prefix);
    qxOutputFlush();
    this->free(inner);
}

void qxObject::readFieldText(const char* fieldName, const char* text)
{
    // A name that the class does not have is ignored without a report.
    qxMetaField* field = _meta ? _meta->getMetaFieldByName(fieldName) : nullptr;
    if (field)
        field->readTextField(this, text, nullptr);
}

const char* qxObject::getFieldText(qxMetaField* field)
{
    qxStringRef text = qxStringRef::null();
    if (field)
        field->writeTextField(&text, this, nullptr);
    return text._text;
}

// ---- Memory in the object's pool --------------------------------------------

qxMemoryPool* qxObject::getMemoryPool() const
{
    // When the stored code leads to no pool, the default pool serves instead.
    qxMemoryPool* pool = qxGetMemoryPoolFromIndex(getMemPoolIndex());
    return pool ? pool : qxGetDefaultMemoryPool();
}

void* qxObject::malloc(uint64_t size)
{
    qxMemoryPool* pool = getMemoryPool();
    return pool ? pool->malloc(size) : nullptr;
}

void* qxObject::mallocAligned(uint64_t size, uint16_t alignment)
{
    qxMemoryPool* pool = getMemoryPool();
    return pool ? pool->mallocAligned(size, alignment) : nullptr;
}

void* qxObject::calloc(uint64_t count, uint64_t size) { return qxCallocInPool(count, size, getMemoryPool()); }

void* qxObject::realloc(void* block, uint64_t size)
{
    qxMemoryPool* pool = getMemoryPool();
    return pool ? pool->realloc(block, size) : nullptr;
}

void qxObject::free(void* block)
{
    qxMemoryPool* pool = getMemoryPool();
    // The block must come from this object's pool, for example from its malloc, since it is handed
    // back to that pool without looking up its owner.
    if (block && pool)
        pool->free(block);
}

void qxObject::freeMemory(void* block) { free(block); }

char* qxObject::strdup(const char* text)
{
    qxMemoryPool* pool = getMemoryPool();
    return pool && text ? pool->strdup(text) : nullptr;
}

void* qxObject::mallocTracked(uint64_t size, uint32_t scopeFlags, const char* group, const char* annotation,
                              const char* sourceFile, int line, int depth)
{
    qxMemoryPool* pool = getMemoryPool();
    // depth + 1 accounts for this extra call level; the other tracked forms do the same.
    return pool ? pool->mallocTracked(size, scopeFlags, group, annotation, sourceFile, line, depth + 1) : nullptr;
}

void* qxObject::callocTracked(uint64_t count, uint64_t size, uint32_t scopeFlags, const char* group,
                              const char* annotation, const char* sourceFile, int line, int depth)
{
    qxMemoryPool* pool = getMemoryPool();
    return pool ? pool->callocTracked(count, size, scopeFlags, group, annotation, sourceFile, line, depth + 1)
                : nullptr;
}

void* qxObject::reallocTracked(void* block, uint64_t size, uint32_t scopeFlags, const char* group,
                               const char* annotation, const char* sourceFile, int line, int depth)
{
    qxMemoryPool* pool = getMemoryPool();
    return pool ? pool->reallocTracked(block, size, scopeFlags, group, annotation, sourceFile, line, depth + 1)
                : nullptr;
}

void qxObject::freeTracked(void* block, uint32_t scopeFlags, const char* group, const char* annotation,
                           const char* sourceFile, int line, int depth)
{
    qxMemoryPool* pool = getMemoryPool();
    if (block && pool)
        pool->freeTracked(block, scopeFlags, group, annotation, sourceFile, line, depth + 1);
}
