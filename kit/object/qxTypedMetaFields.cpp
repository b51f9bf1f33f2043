/*
 * Describes object fields by type: how a field of a given type is set up, reset, copied, compared,
 * printed and moved to and from raw records. Scalar and array classes are stamped out by macros;
 * the reference, object, memory and string classes carry the logic, sharing pointer storage and
 * differing in what they count and free. In a record a reference is a 32-bit directory index,
 * translated by the installed directory operations, while a string is a length word and padded
 * characters. Ownership rests on a few flags, so construction, copying, reading and destruction
 * have to agree on them.
 */
#include "qxTypedMetaFields.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxResource.h"

// ------------------------------------------------------------ class stubs

namespace {

// Borrowed table shared by the reference fields; null until qxSetFieldDirectoryOperations installs
// one.
const qxFieldDirectoryOperations* gDirectoryOperations = nullptr;
// Keeps the missing table from being reported more than once.
bool gDirectoryUnavailableReported = false;
// The two "not in directory" messages, each silenced by a "do not show again".
bool gNotInDirectorySilenced[2] = {false, false};

// Makes a field by its C++ constructor alone and fills in the object header by hand; construct()
// is not called here. Answers null for an abstract class, a missing pool or a failed allocation.
template <class X>
qxObject* makeDirectField(qxMemoryPool* pool)
{
    if constexpr (std::is_abstract_v<X>) {
        (void)pool;
        return nullptr;
    } else {
    if (!pool)
        pool = qxGetDefaultMemoryPool();
    if (!pool)
        return nullptr;
    // The meta object must exist before its pointer is copied into the header below.
    qxMetaObject::ensureMetaObject(&X::sMetaObject);
    void* block = pool->malloc(sizeof(X));
    if (!block)
        return nullptr;
    X* field = ::new (block) X();
    field->_meta = X::sMetaObject;
    // The pool's index is asked for once the core is registered; before that, or for a negative
    // index, code 0 is used. The header word packs it above the count: code 2 gives 1 | (2 <<
    // kPoolCodeShift), a count of one.
    int code = qxIsCoreRegistered() ? qxGetMemoryPoolIndex(pool) : 0;
    field->_countWord = 1u | (uint32_t(code < 0 ? 0 : code) << qxObject::kPoolCodeShift);
    return field;
    }
}

// The slot is checked against the class's own meta object, so an index whose slot holds another
// class's prototype gives null.
template <class X>
qxMetaField* findPrototype()
{
    qxMetaField* p = qxGetFieldTypePrototype(X::sPrototypeIndex);
    return p && X::sMetaObject && p->_meta == X::sMetaObject ? p : nullptr;
}

template <class X>
void createPrototypeOf()
{
    // Does nothing when the prototype exists, so it can be called again. While the meta object is
    // incomplete it does nothing either, and a later call has to make the prototype.
    if (findPrototype<X>() || !qxMetaObject::isComplete(X::sMetaObject))
        return;
    qxObject* object = X::sMetaObject->createInstance(qxGetDefaultMemoryPool());
    if (!object)
        return;
    X::sPrototypeIndex = qxAddFieldTypePrototype(static_cast<qxMetaField*>(object));
}

// For a reference field this means a raw size of 0 and no directory entry.
void notPersistent(qxMetaField* field) { field->_persistent = false; }

void defaultTrue(qxMetaField* field)
{
    bool value = true;
    field->setDefault(&value);
}

void defaultMinusOne(qxMetaField* field)
{
    int32_t value = -1;
    field->setDefault(&value);
}

void defaultOne(qxMetaField* field)
{
    int32_t value = 1;
    field->setDefault(&value);
}

// A reference to a meta object or a meta field: not counted, copied by reference.
void uncountedReference(qxMetaField* field)
{
    // The cast holds because the fields passed here are made by
    // qxObjectRefMetaField::createDirect. Copying by reference keeps a copied field pointing at
    // the same meta object instead of cloning it.
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_refCounted = false;
    ref->_shallowCopyMethod = qxMetaField::kCopyByReference;
    ref->_deepCopyMethod = qxMetaField::kCopyByReference;
}

}  // namespace

// Ties a class to its prototype slot, its direct creation and its registration options, in which
// createPrototype is listed as a dependency. An abstract class answers null for its type
// prototype.
#define QX_DEFINE_FIELD_CLASS_FULL(X, ABSTRACT)                                               \
    int X::sPrototypeIndex = -1;                                                             \
    qxMetaField* X::prototype() { return findPrototype<X>(); }                               \
    void X::createPrototype() { createPrototypeOf<X>(); }                                    \
    qxMetaField* X::getTypePrototype() { return ABSTRACT ? nullptr : findPrototype<X>(); }   \
    qxObject* X::directInstance(qxMemoryPool* pool) { return makeDirectField<X>(pool); }     \
    qxMetaField* X::createDirect(qxMemoryPool* pool)                                         \
    {                                                                                        \
        return static_cast<qxMetaField*>(makeDirectField<X>(pool));                          \
    }                                                                                        \
    namespace {                                                                              \
    void (*const X##Dependencies[])() = {&X::createPrototype, nullptr};                      \
    const qxClassOptions X##Options = {nullptr, nullptr, X##Dependencies, nullptr, nullptr,  \
                                       &X::directInstance};                                  \
    }                                                                                        \
    QX_DEFINE_CLASS_FULL(X, #X, ABSTRACT, &X##Options)

#define QX_DEFINE_FIELD_CLASS(X) QX_DEFINE_FIELD_CLASS_FULL(X, false)

#define QX_DEFINE_SCALAR_FIELD(X) \
    X::X() {}                     \
    QX_NO_FIELDS(X)               \
    QX_DEFINE_FIELD_CLASS(X)

QX_DEFINE_SCALAR_FIELD(qxBoolMetaField)
QX_DEFINE_SCALAR_FIELD(qxCharMetaField)
QX_DEFINE_SCALAR_FIELD(qxUnsignedCharMetaField)
QX_DEFINE_SCALAR_FIELD(qxShortMetaField)
QX_DEFINE_SCALAR_FIELD(qxUnsignedShortMetaField)
QX_DEFINE_SCALAR_FIELD(qxIntMetaField)
QX_DEFINE_SCALAR_FIELD(qxUnsignedIntMetaField)
QX_DEFINE_SCALAR_FIELD(qxLongMetaField)
QX_DEFINE_SCALAR_FIELD(qxUnsignedLongMetaField)
QX_DEFINE_SCALAR_FIELD(qxFloatMetaField)
QX_DEFINE_SCALAR_FIELD(qxDoubleMetaField)

qxEnumMetaField::qxEnumMetaField() : _getMetaEnumFunction(nullptr) {}
// An address has meaning only in the running process, so this field is marked as not persistent.
QX_BEGIN_FIELDS(qxEnumMetaField)
    QX_FIELD_WITH(_getMetaEnumFunction, qxRawRefMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_FIELD_CLASS(qxEnumMetaField)

#define QX_DEFINE_ARRAY_FIELD(X)           \
    X::X() {}                              \
    QX_BEGIN_FIELDS(X)                     \
        QX_FIELD_WITH(_num, qxIntMetaField, defaultOne) \
    QX_END_FIELDS()                        \
    QX_DEFINE_FIELD_CLASS(X)

QX_DEFINE_ARRAY_FIELD(qxBoolArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxCharArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxUnsignedCharArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxShortArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxUnsignedShortArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxIntArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxUnsignedIntArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxLongArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxUnsignedLongArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxFloatArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxDoubleArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxEnumArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxRawRefArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxObjectRefArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxMemoryRefArrayMetaField)
QX_DEFINE_ARRAY_FIELD(qxStringArrayMetaField)

qxRefMetaField::qxRefMetaField() : _construct(false), _destruct(false) { _size = uint16_t(sizeof(void*)); }
// With these flags off, constructField and destructField of the classes below leave the target
// alone.
QX_BEGIN_FIELDS(qxRefMetaField)
    QX_FIELD(_construct, qxBoolMetaField)
    QX_FIELD(_destruct, qxBoolMetaField)
QX_END_FIELDS()
QX_DEFINE_FIELD_CLASS_FULL(qxRefMetaField, true)

qxRawRefMetaField::qxRawRefMetaField() {}
QX_NO_FIELDS(qxRawRefMetaField)
QX_DEFINE_FIELD_CLASS(qxRawRefMetaField)

qxObjectRefMetaField::qxObjectRefMetaField() : _metaObject(nullptr), _refCounted(true) {}
// This class describes one of its own fields: _metaObject is itself an object reference, made by
// createDirect.
QX_BEGIN_FIELDS(qxObjectRefMetaField)
    QX_FIELD_FULL(_metaObject, &qxObjectRefMetaField::createDirect, nullptr, uncountedReference, nullptr)
    QX_FIELD_WITH(_refCounted, qxBoolMetaField, defaultTrue)
QX_END_FIELDS()
QX_DEFINE_FIELD_CLASS(qxObjectRefMetaField)

qxMemoryRefMetaField::qxMemoryRefMetaField()
    : _memSize(0), _memType(nullptr), _releaseOnCopy(false), _releaseOnReset(false), _refCounted(true),
      _alignmentType(-1), _memTypeRef(nullptr)
{
    // createDirect runs this constructor and not construct(), so a field made that way starts with
    // both release flags off; construct() turns them on.
    _resetMethod = kResetByNoReset;
    _shallowCopyMethod = kCopyByValueShallow;
}
QX_BEGIN_FIELDS(qxMemoryRefMetaField)
    QX_FIELD(_memSize, qxIntMetaField)
    QX_FIELD_FULL(_memType, &qxObjectRefMetaField::createDirect, nullptr, uncountedReference, nullptr)
    QX_FIELD_WITH(_releaseOnCopy, qxBoolMetaField, defaultTrue)
    QX_FIELD_WITH(_releaseOnReset, qxBoolMetaField, defaultTrue)
    QX_FIELD_WITH(_refCounted, qxBoolMetaField, defaultTrue)
    QX_FIELD_WITH(_alignmentType, qxIntMetaField, defaultMinusOne)
    QX_FIELD_FULL(_memTypeRef, &qxObjectRefMetaField::createDirect, nullptr, uncountedReference, nullptr)
QX_END_FIELDS()
QX_DEFINE_FIELD_CLASS(qxMemoryRefMetaField)

qxStringMetaField::qxStringMetaField() : _refCounted(true)
{
    // Unlike the other references, a string field drops its count on destruction without being
    // told to.
    _destruct = true;
    _shallowCopyMethod = kCopyByValueShallow;
}
QX_BEGIN_FIELDS(qxStringMetaField)
    QX_FIELD_WITH(_refCounted, qxBoolMetaField, defaultTrue)
QX_END_FIELDS()
QX_DEFINE_FIELD_CLASS(qxStringMetaField)

void qxCreateBootstrapFieldMetaObjects()
{
    // Pairs the address of a class's static pointer, which ensureMetaObject fills, with the name
    // to give it.
    struct Entry {
        qxMetaObject** staticMeta;
        const char* name;
    };
    static const Entry entries[] = {
        {&qxBoolMetaField::sMetaObject, "qxBoolMetaField"},
        {&qxCharMetaField::sMetaObject, "qxCharMetaField"},
        {&qxShortMetaField::sMetaObject, "qxShortMetaField"},
        {&qxUnsignedShortMetaField::sMetaObject, "qxUnsignedShortMetaField"},
        {&qxIntMetaField::sMetaObject, "qxIntMetaField"},
        {&qxUnsignedIntMetaField::sMetaObject, "qxUnsignedIntMetaField"},
        {&qxUnsignedLongMetaField::sMetaObject, "qxUnsignedLongMetaField"},
        {&qxRefMetaField::sMetaObject, "qxRefMetaField"},
        {&qxRawRefMetaField::sMetaObject, "qxRawRefMetaField"},
        {&qxEnumMetaField::sMetaObject, "qxEnumMetaField"},
        {&qxMemoryRefMetaField::sMetaObject, "qxMemoryRefMetaField"},
        {&qxStringMetaField::sMetaObject, "qxStringMetaField"},
        {&qxObjectRefMetaField::sMetaObject, "qxObjectRefMetaField"},
    };
    // A name is set only where none is held yet, so calling this again renames nothing.
    for (const Entry& e : entries)
        if (qxMetaObject* meta = qxMetaObject::ensureMetaObject(e.staticMeta))
            if (!meta->_name._text)
                meta->setName(e.name);
}

// Makes the three fields that describe an object's own header: class pointer, count and pool
// index. Either all three are handed to qxObject or, when one cannot be made, the others are
// released and false is answered.
bool qxInstallObjectBuiltInFields()
{
    qxMemoryPool* pool = qxGetMetaPool();
    qxObjectRefMetaField* meta = static_cast<qxObjectRefMetaField*>(qxObjectRefMetaField::createDirect(pool));
    qxMetaField* refCount = qxUnsignedIntMetaField::createDirect(pool);
    qxMetaField* poolIndex = qxUnsignedIntMetaField::createDirect(pool);
    if (!meta || !refCount || !poolIndex) {
        qxRelease(meta);
        qxRelease(refCount);
        qxRelease(poolIndex);
        return false;
    }
    // The class pointer: refers to qxMetaObject, not counted, copied by reference.
    meta->_metaObject = qxMetaObject::ensureMetaObject(&qxMetaObject::sMetaObject);
    // createDirect leaves the field counting, so counting has to be turned off before the field is
    // installed.
    uncountedReference(meta);
    qxObject::installBuiltInFields(meta, refCount, poolIndex);
    return true;
}

// The same thirteen classes, in the same order, as the table in qxCreateBootstrapFieldMetaObjects;
// keep the two in step.
void qxRegisterBootstrapFieldClasses()
{
    qxBoolMetaField::registerClass();
    qxCharMetaField::registerClass();
    qxShortMetaField::registerClass();
    qxUnsignedShortMetaField::registerClass();
    qxIntMetaField::registerClass();
    qxUnsignedIntMetaField::registerClass();
    qxUnsignedLongMetaField::registerClass();
    qxRefMetaField::registerClass();
    qxRawRefMetaField::registerClass();
    qxEnumMetaField::registerClass();
    qxMemoryRefMetaField::registerClass();
    qxStringMetaField::registerClass();
    qxObjectRefMetaField::registerClass();
}

// The remaining concrete classes: four scalars and the sixteen array forms.
void qxRegisterTypedFieldClasses()
{
    qxFloatMetaField::registerClass();
    qxLongMetaField::registerClass();
    qxUnsignedCharMetaField::registerClass();
    qxDoubleMetaField::registerClass();
    qxBoolArrayMetaField::registerClass();
    qxCharArrayMetaField::registerClass();
    qxUnsignedCharArrayMetaField::registerClass();
    qxShortArrayMetaField::registerClass();
    qxUnsignedShortArrayMetaField::registerClass();
    qxIntArrayMetaField::registerClass();
    qxUnsignedIntArrayMetaField::registerClass();
    qxLongArrayMetaField::registerClass();
    qxUnsignedLongArrayMetaField::registerClass();
    qxFloatArrayMetaField::registerClass();
    qxDoubleArrayMetaField::registerClass();
    qxEnumArrayMetaField::registerClass();
    qxRawRefArrayMetaField::registerClass();
    qxObjectRefArrayMetaField::registerClass();
    qxMemoryRefArrayMetaField::registerClass();
    qxStringArrayMetaField::registerClass();
}

// Keeps the pointer and not a copy, so the table has to stay alive while it is installed. With
// null, references are written as -1 and read as null.
void qxSetFieldDirectoryOperations(const qxFieldDirectoryOperations* operations)
{
    gDirectoryOperations = operations;
}

const qxFieldDirectoryOperations* qxGetFieldDirectoryOperations() { return gDirectoryOperations; }

namespace {

// A null directory is a normal case and stays silent; a missing table is reported the first time a
// directory is in use.
const qxFieldDirectoryOperations* directoryOperations(qxDirectory* directory)
{
    if (!directory)
        return nullptr;
    if (!gDirectoryOperations && !gDirectoryUnavailableReported) {
        gDirectoryUnavailableReported = true;
        qxReportDetail("Reference fields: no qxb directory operations are installed");
    }
    return gDirectoryOperations;
}

// memcpy allows memory of any alignment. The index counts pointers, so index 2 lies 16 bytes in on
// a 64-bit machine.
void* readPointer(const void* memory, int index)
{
    void* p;
    std::memcpy(&p, static_cast<const char*>(memory) + index * sizeof(void*), sizeof p);
    return p;
}

void writePointer(void* memory, int index, void* p)
{
    std::memcpy(static_cast<char*>(memory) + index * sizeof(void*), &p, sizeof p);
}

// Reverses the byte order: 0x01020304 becomes 0x04030201, and a second pass restores it.
uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The value goes through uint32_t so that the shifts of the swap act on unsigned bits. The null
// index -1 has the same bytes in either order.
void writeWord(void* destination, int32_t value, bool swap)
{
    uint32_t word = uint32_t(value);
    if (swap)
        word = swap32(word);
    std::memcpy(destination, &word, 4);
}

int32_t readWord(const void* source, bool swap)
{
    uint32_t word;
    std::memcpy(&word, source, 4);
    if (swap)
        word = swap32(word);
    return int32_t(word);
}

// Answers an empty text and not null when there is no class, so the result can go straight to a
// %s.
const char* className(const qxObject* object)
{
    const qxMetaObject* meta = object ? object->getMeta() : nullptr;
    return meta ? meta->getName() : "";
}

// Avoids a subtraction, whose result might not fit an int for distant 64-bit addresses.
int threeWay(uintptr_t a, uintptr_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// One element of a pointer array's default, stored as it is (not counted).
// An element index within both the count and the default block (_size bytes).
bool isDefaultElement(const qxMetaField* field, int num, int index)
{
    // Both limits apply, as the field size and num can differ: with _size 24 three 8-byte pointers
    // are held, and index 3 is refused even when num is 5.
    int held = field->_default ? int(field->_size / sizeof(void*)) : 0;
    return index >= 0 && index < num && index < held;
}

void setElementDefault(qxMetaField* field, int num, int index, void* value)
{
    // The qualified call reaches the base version past the derived overloads and virtual dispatch.
    // It comes before the range check, which reads _default. An index out of range is dropped
    // without a report.
    field->qxMetaField::setDefault(nullptr);
    if (isDefaultElement(field, num, index))
        writePointer(field->_default, index, value);
}

// Stores a string pointer whose count the caller hands over, releasing the one it replaces.
void replaceString(void* memory, int index, const char* text)
{
    // The slot is rewritten before the release, so it never points at a text whose count is gone.
    // When old and new are the same text, the count handed over keeps the record alive.
    qxStringRef old = qxStringRef::fromPointer(static_cast<const char*>(readPointer(memory, index)));
    writePointer(memory, index, const_cast<char*>(text));
    old.release();
}

}  // namespace

// ------------------------------------------------------------- references

void qxRefMetaField::construct()
{
    qxMetaField::construct();
    _construct = false;
    _destruct = false;
    // The constructor assumes one pointer; this takes the width that getSize() answers, on which
    // the memset calls below rely.
    _size = getSize();
}

void qxRefMetaField::initializeFieldMemory(qxObject* object)
{
    // Clears without releasing, so it is meant for memory that holds no owned reference yet.
    std::memset(fieldAddress(object), 0, _size);
}

void qxRefMetaField::finalizeFieldMemory(qxObject* object)
{
    // Wipes the pointers only; a class that counts has to drop its references before calling this,
    // as the object reference does.
    std::memset(fieldAddress(object), 0, _size);
}

int qxRefMetaField::compare(qxObject* a, qxObject* b)
{
    // The sign of the pointer difference, without truncating it.
    return threeWay(reinterpret_cast<uintptr_t>(getPointer(a)), reinterpret_cast<uintptr_t>(getPointer(b)));
}

// In a record a reference is a 4-byte directory index whatever the pointer size, so three
// references take 12 bytes, not 24. Fields that are not persistent, or are run-time fields, take
// none.
uint32_t qxRefMetaField::getRawFieldMemSize(qxObject*)
{
    if (!_persistent || _isRunTime)
        return 0;
    return 4u * uint32_t(getReferenceCount());
}

// Translates a pointer into the index written in its place. Null, no directory or no operations
// give -1 quietly; a pointer the directory does not know is reported and also becomes -1, so it
// reads back as null.
int qxRefMetaField::directoryIndexOf(const void* memory, const void* pointer, qxDirectory* directory)
{
    if (!directory || !pointer)
        return -1;
    const qxFieldDirectoryOperations* ops = directoryOperations(directory);
    if (!ops)
        return -1;
    int index = ops->findIndex(directory, pointer);
    if (index >= 0)
        return index;
    // Fields that belong to a class and free-standing ones are reported in different words and
    // silenced separately.
    int kind = _parentMetaObject ? 0 : 1;
    if (gNotInDirectorySilenced[kind])
        return -1;
    int answer;
    if (kind == 0)
        answer = qxReportError("%s->%s(%s)->writeRawFieldMem()0x%" PRIxPTR "[0] = 0x%" PRIxPTR
                               ",Not in directory\nDid you modify the object after adding it to the directory ?\n",
                               _parentMetaObject->getName(), getFieldName(), className(this),
                               reinterpret_cast<uintptr_t>(memory), reinterpret_cast<uintptr_t>(pointer));
    else
        answer = qxReportError("%s->writeRawFieldMem()0x%" PRIxPTR "[0] = 0x%" PRIxPTR
                               ",Not in directory\nDid you modify an object after adding it to the directory ?\n",
                               className(this), reinterpret_cast<uintptr_t>(memory),
                               reinterpret_cast<uintptr_t>(pointer));
    // The answer can silence this kind for the rest of the run or stop in the debugger; the write
    // goes on either way.
    if (answer == kNotAgain)
        gNotInDirectorySilenced[kind] = true;
    else if (answer == kDebug)
        qxDebugBreak();
    return -1;
}

uint32_t qxRefMetaField::writeRawFieldMem(const void* source, void* destination, qxDirectory* directory, bool swap)
{
    int count = getReferenceCount();
    for (int i = 0; i < count; ++i) {
        // The element's address serves the error message alone; the pointer itself is read by
        // readPointer.
        const void* element = static_cast<const char*>(source) + i * sizeof(void*);
        int index = directoryIndexOf(element, readPointer(source, i), directory);
        writeWord(static_cast<char*>(destination) + 4 * i, index, swap);
    }
    return 4u * uint32_t(count);
}

// The destination is overwritten, not released, so a count held by its old contents would be lost.
// The object reference adds counts for the new pointers afterwards.
uint32_t qxRefMetaField::readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap)
{
    int count = getReferenceCount();
    const qxFieldDirectoryOperations* ops = directoryOperations(directory);
    for (int i = 0; i < count; ++i) {
        int32_t index = readWord(static_cast<const char*>(source) + 4 * i, swap);
        void* pointer = nullptr;
        // pointerFor is preferred when the table has it, because it also receives the field;
        // pointerAt is the fallback. Without operations the reference becomes null.
        if (index != -1 && ops)
            pointer = ops->pointerFor ? ops->pointerFor(directory, index, this) : ops->pointerAt(directory, index);
        writePointer(destination, i, pointer);
    }
    return 4u * uint32_t(count);
}

// A single reference is not read from text; 0 says that no characters were used.
int qxRefMetaField::readText(void*, const char*, qxDirectory*) { return 0; }

void qxRefMetaField::writeText(qxStringRef* out, const void*, qxDirectory*) { *out = qxStringRef::null(); }

void qxRefMetaField::swapEndian(void*, int)
{
    // Pointers live only in memory; their records are swapped when written and read.
}

// Writes the elements as directory indices, with Reference[ -1 ] standing for null or an unknown
// pointer. *out is overwritten without a release and then owns one count of the result, or is null
// when the buffer cannot be allocated.
void qxRefMetaField::writeTextElements(qxStringRef* out, const void* memory, int count, qxDirectory* directory,
                                       const char* prefix, int width)
{
    if (!prefix)
        prefix = "";
    // A width of -1 asks for the default column: a prefix of 3 characters gives width 8 and the
    // format %-8s.
    if (width == -1)
        width = int(std::strlen(prefix)) + 5;
    char format[32];
    std::snprintf(format, sizeof format, "%%-%ds", width);
    // An upper estimate per element: the padded prefix plus 128 for the brace and the number. A
    // prefix of 3 at width 8 gives 4 + 128 + 8 + 3 = 143, so two elements get 287 bytes.
    size_t pieceSize = std::strlen(format) + 128 + size_t(width > 0 ? width : 0) + std::strlen(prefix);
    size_t total = size_t(count > 0 ? count : 0) * pieceSize + 1;
    char* buffer = static_cast<char*>(qxMalloc(total));
    if (!buffer) {
        *out = qxStringRef::null();
        return;
    }
    size_t used = 0;
    buffer[0] = 0;
    const qxFieldDirectoryOperations* ops = directory ? directoryOperations(directory) : nullptr;
    for (int i = 0; i < count; ++i) {
        void* pointer = readPointer(memory, i);
        int index = -1;
        if (ops && pointer)
            index = ops->findIndex(directory, pointer);
        used += size_t(std::snprintf(buffer + used, total - used, format, prefix));
        used += size_t(std::snprintf(buffer + used, total - used, "%s", i == 0 && count > 1 ? "{{ " : "{ "));
        used += size_t(std::snprintf(buffer + used, total - used, "Reference[ %d ]", index < 0 ? -1 : index));
        // snprintf answers the length it wanted, so used can pass the end of the buffer; the loop
        // must stop before total - used wraps round in the next turn.
        if (used >= total)
            break;
    }
    *out = qxStringRef::intern(buffer);
    qxFree(buffer);
}

// Answers how many characters were used. Elements the text does not reach are set to null, so the
// whole array is defined afterwards. The pointers are stored without counting.
int qxRefMetaField::readTextElements(const char* text, void* memory, int count, qxDirectory* directory)
{
    const char* p = text;
    const qxFieldDirectoryOperations* ops = directory ? directoryOperations(directory) : nullptr;
    // Moves p behind the next c. It stops at the terminating zero or a byte 0xFF and answers
    // false, which ends the reading.
    auto skipPast = [&p](char c) {
        while (*p && static_cast<unsigned char>(*p) != 0xFF && *p != c)
            ++p;
        if (*p != c)
            return false;
        ++p;
        return true;
    };
    int i = 0;
    for (; i < count; ++i) {
        if (!p || !skipPast('{'))
            break;
        void* pointer = nullptr;
        if (directory) {
            if (!skipPast('['))
                break;
            char* end = nullptr;
            // A bracket with no number after it, a negative index or one past the directory's
            // entries leaves this element null, and the reading goes on with the next.
            long index = std::strtol(p, &end, 10);
            if (end != p) {
                p = end;
                if (ops && index >= 0 && index < ops->entryCount(directory))
                    pointer = ops->pointerAt(directory, int(index));
            }
        }
        writePointer(memory, i, pointer);
    }
    for (; i < count; ++i)
        writePointer(memory, i, nullptr);
    return int(p - text);
}

// Raw references.

void qxRawRefMetaField::printField(qxObject* object, int, const char* prefix)
{
    int count = getReferenceCount();
    for (int i = 0; i < count; ++i)
        qxOutputPrintf("%s%s = 0x%" PRIxPTR "\n", prefix ? prefix : "", getFieldName(),
                       reinterpret_cast<uintptr_t>(getPointer(object, i)));
    qxOutputFlush();
}

namespace {

// Adds each pointer that is set to the directory; answers the first entry's index.
template <typename Add>
int addReferencesToDirectory(qxRefMetaField* field, qxObject* object, qxDirectory* directory, Add add)
{
    // A field that is not persistent adds nothing, and null references are passed over. The answer
    // is the first index that was not negative, or -1.
    if (!field->_persistent || !directory)
        return -1;
    const qxFieldDirectoryOperations* ops = directoryOperations(directory);
    int first = -1;
    for (int i = 0; ops && i < field->getReferenceCount(); ++i) {
        void* pointer = field->getPointer(object, i);
        if (!pointer)
            continue;
        int index = add(ops, pointer);
        if (first < 0)
            first = index;
    }
    return first;
}

}  // namespace

int qxRawRefMetaField::addToDirectory(qxObject* object, qxDirectory* directory)
{
    // The target's type is not known here, so it is entered as a plain pointer.
    auto add = [directory](const qxFieldDirectoryOperations* ops, void* pointer) {
        return ops->addPlain(directory, pointer);
    };
    return addReferencesToDirectory(this, object, directory, add);
}

void qxRawRefArrayMetaField::setDefault(int index, void* value)
{
    setElementDefault(this, _num, index, value);
}

// Object references.

void qxObjectRefMetaField::construct()
{
    qxRefMetaField::construct();
    _metaObject = nullptr;
    _refCounted = true;
    ensureDefaultStorage();
}

void qxObjectRefMetaField::destruct()
{
    // Only the single field counts its default object; array defaults are plain.
    if (_default && !dynamic_cast<qxObjectRefArrayMetaField*>(this)) {
        // The slot is cleared before the unref, since dropping the last count may run further code
        // while this field still exists.
        qxObject* old = static_cast<qxObject*>(readPointer(_default, 0));
        writePointer(_default, 0, nullptr);
        if (old)
            old->unref();
    }
    qxRefMetaField::destruct();
}

void qxObjectRefMetaField::setDefault(qxObject* value)
{
    // ref comes before unref: setting the object that is already the default would otherwise free
    // it when the field holds its last count.
    ensureDefaultStorage();
    qxObject* old = static_cast<qxObject*>(readPointer(_default, 0));
    if (value)
        value->ref();
    writePointer(_default, 0, value);
    if (old)
        old->unref();
}

void qxObjectRefArrayMetaField::setDefault(int index, qxObject* value)
{
    // Not counted, unlike the single field's default, which is why destruct() leaves array
    // defaults alone.
    setElementDefault(this, _num, index, value);
}

// Replaces one reference. When assignCounts() is false this is a bare store. Otherwise the new
// target is counted and stored before the old one is dropped, so assigning the same object is
// harmless and a destruction started by the unref finds the field already updated.
void qxObjectRefMetaField::assign(qxObject* object, qxObject* value, int index)
{
    if (!assignCounts()) {
        storePointer(object, value, index);
        return;
    }
    qxObject* old = getObject(object, index);
    if (value)
        value->ref();
    storePointer(object, value, index);
    if (old)
        old->unref();
}

void qxObjectRefMetaField::setFieldFromMemory(qxObject* object, const void* source)
{
    // source holds object pointers side by side, one per reference; where the field counts, assign
    // takes the counts.
    for (int i = 0; i < getReferenceCount(); ++i)
        assign(object, static_cast<qxObject*>(readPointer(source, i)), i);
}

void qxObjectRefMetaField::constructField(qxObject* object)
{
    if (!_construct || !_metaObject)
        return;
    // A new object comes with one count for its maker. assign adds the field's, giving 2, and the
    // unref brings it back to 1; in a field that does not count, the maker's count stays. A failed
    // creation stores null.
    for (int i = 0; i < getReferenceCount(); ++i) {
        qxObject* created = _metaObject->createInstance(object->getMemoryPool());
        assign(object, created, i);
        if (created && assignCounts())
            created->unref();
    }
}

namespace {

// Drops the field's references, each cleared before its count goes, so that
// a later pass does not release it a second time.
void releaseReferences(qxObjectRefMetaField* field, qxObject* object)
{
    for (int i = 0; i < field->getReferenceCount(); ++i) {
        qxObject* referenced = field->getObject(object, i);
        field->storePointer(object, nullptr, i);
        if (referenced)
            referenced->unref();
    }
}

}  // namespace

void qxObjectRefMetaField::destructField(qxObject* object)
{
    // Depends on _destruct even when the field does not count, which is why readRawFieldMem takes
    // a count in that case too.
    if (_destruct)
        releaseReferences(this, object);
}

void qxObjectRefMetaField::finalizeFieldMemory(qxObject* object)
{
    // destructField may have run before this; the slots it cleared are null and are passed over.
    if (_refCounted)
        releaseReferences(this, object);
    qxRefMetaField::finalizeFieldMemory(object);
}

void qxObjectRefMetaField::resetByValue(qxObject* object)
{
    // Keeps the reference and resets the target in place, so other holders of that object see the
    // change.
    for (int i = 0; i < getReferenceCount(); ++i)
        if (qxObject* referenced = getObject(object, i))
            referenced->resetFields();
}

void qxObjectRefMetaField::resetByReference(qxObject* object)
{
    // Objects reset this way share the default target, each with a count of its own where the
    // field counts.
    ensureDefaultStorage();
    for (int i = 0; i < getReferenceCount(); ++i)
        assign(object, static_cast<qxObject*>(readPointer(_default, i)), i);
}

void qxObjectRefMetaField::copyElement(qxObject* destination, qxObject* source, int index, bool deep)
{
    // With neither side set nothing happens; with a null source the destination's reference is
    // dropped. With both set the contents go into the existing object, whose address and other
    // holders stay. With a null destination a clone is made in the destination's pool.
    qxObject* s = getObject(source, index);
    qxObject* d = getObject(destination, index);
    if (!s && !d)
        return;
    if (!s) {
        assign(destination, nullptr, index);
        return;
    }
    if (deep)
        s->prepareFieldAccess();
    if (d) {
        // Both sides may refer to one object, which need not be copied onto itself.
        if (d != s) {
            if (deep)
                d->deepCopy(s);
            else
                d->shallowCopy(s);
        }
        return;
    }
    qxObject* clone = s->createCopyInPool(destination->getMemoryPool(),
                                          deep ? qxObject::kDeepCopy : qxObject::kShallowCopy);
    assign(destination, clone, index);
    // The clone's first count goes once assign has added the field's, from 2 back to 1.
    if (clone && assignCounts())
        clone->unref();
}

void qxObjectRefMetaField::copyByValue(qxObject* destination, qxObject* source)
{
    for (int i = 0; i < getReferenceCount(); ++i)
        copyElement(destination, source, i, true);
}

void qxObjectRefMetaField::copyByValueShallow(qxObject* destination, qxObject* source)
{
    for (int i = 0; i < getReferenceCount(); ++i)
        copyElement(destination, source, i, false);
}

void qxObjectRefMetaField::copyByReference(qxObject* destination, qxObject* source)
{
    // Shares the target instead of cloning it, with counts as assign handles them.
    for (int i = 0; i < getReferenceCount(); ++i)
        assign(destination, getObject(source, i), i);
}

void qxObjectRefMetaField::copyByReset(qxObject* destination, qxObject*)
{
    // The source is ignored: the destination's targets are reset in place and stay referenced.
    for (int i = 0; i < getReferenceCount(); ++i)
        if (qxObject* d = getObject(destination, i))
            d->resetFields();
}

bool qxObjectRefMetaField::isAlikeElement(qxObject* a, qxObject* b, int index, int kind)
{
    qxObject* x = getObject(a, index);
    qxObject* y = getObject(b, index);
    // A shared target, or null on both sides, is alike without a comparison; null against an
    // object is not.
    if (x == y)
        return true;
    if (!x || !y)
        return false;
    switch (kind) {
    case kIsAlikeCompareExactly: return x->isAlikeExactly(y);
    case kIsAlikeCompareDeep: return x->isAlikeDeep(y);
    default: return x->isAlikeShallow(y);
    }
}

bool qxObjectRefMetaField::isAlikeAll(qxObject* a, qxObject* b, int kind)
{
    for (int i = 0; i < getReferenceCount(); ++i)
        if (!isAlikeElement(a, b, i, kind))
            return false;
    return true;
}

bool qxObjectRefMetaField::isAlikeCompareExactly(qxObject* a, qxObject* b) { return isAlikeAll(a, b, kIsAlikeCompareExactly); }

bool qxObjectRefMetaField::isAlikeCompareDeep(qxObject* a, qxObject* b) { return isAlikeAll(a, b, kIsAlikeCompareDeep); }

bool qxObjectRefMetaField::isAlikeCompareShallow(qxObject* a, qxObject* b) { return isAlikeAll(a, b, kIsAlikeCompareShallow); }

void qxObjectRefMetaField::printField(qxObject* object, int depth, const char* prefix)
{
    for (int i = 0; i < getReferenceCount(); ++i) {
        qxObject* referenced = getObject(object, i);
        qxOutputPrintf("%s%s = 0x%" PRIxPTR "\n", prefix ? prefix : "", getFieldName(),
                       reinterpret_cast<uintptr_t>(referenced));
        qxOutputFlush();
        // At depth 0 the address is shown and the target is not entered.
        if (depth != 0 && referenced)
            referenced->print(depth, prefix);
    }
}

void qxObjectRefMetaField::traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData)
{
    // Goes straight into the target's fields; the callback is not called here for the reference
    // itself.
    for (int i = 0; i < getReferenceCount(); ++i)
        if (qxObject* referenced = getObject(object, i))
            referenced->traverseFields(callback, userData);
}

int qxObjectRefMetaField::addToDirectory(qxObject* object, qxDirectory* directory)
{
    auto add = [directory](const qxFieldDirectoryOperations* ops, void* pointer) {
        return ops->addObject(directory, static_cast<qxObject*>(pointer));
    };
    return addReferencesToDirectory(this, object, directory, add);
}

uint32_t qxObjectRefMetaField::readRawFieldMem(void* destination, const void* source, qxDirectory* directory,
                                               bool swap)
{
    // The base has stored bare pointers. A count is added when the field counts or when
    // destructField will drop one; otherwise destruction would take away a count the field never
    // had.
    uint32_t n = qxRefMetaField::readRawFieldMem(destination, source, directory, swap);
    if (assignCounts() || _destruct)
        for (int i = 0; i < getReferenceCount(); ++i)
            if (qxObject* read = static_cast<qxObject*>(readPointer(destination, i)))
                read->ref();
    return n;
}

// Memory references.

void qxMemoryRefMetaField::construct()
{
    qxRefMetaField::construct();
    _memSize = 0;
    _memType = nullptr;
    _memTypeRef = nullptr;
    _releaseOnCopy = true;
    _releaseOnReset = true;
    _refCounted = true;
    _alignmentType = -1;
    // By default a reset leaves the block alone, and a shallow copy duplicates the block but
    // shares what its elements refer to.
    _resetMethod = kResetByNoReset;
    _shallowCopyMethod = kCopyByValueShallow;
}

// The class of _memType decides, and classes derived from the tested one match as well. Without
// _memType the block is treated as plain bytes and this test and the three below are false.
bool qxMemoryRefMetaField::elementsAreObjects() const
{
    return _memType && dynamic_cast<qxObjectRefMetaField*>(_memType);
}

bool qxMemoryRefMetaField::elementsAreBlocks() const
{
    return _memType && dynamic_cast<qxMemoryRefMetaField*>(_memType);
}

bool qxMemoryRefMetaField::elementsAreStrings() const
{
    return _memType && dynamic_cast<qxStringMetaField*>(_memType);
}

// The widest of the tests: object, block and string fields derive from qxRefMetaField, so it holds
// for them and for raw pointers too.
bool qxMemoryRefMetaField::elementsAreReferences() const
{
    return _memType && dynamic_cast<qxRefMetaField*>(_memType);
}

// Allocates one block per reference, large enough for _memSize bytes. A failed allocation leaves
// that slot as it was, the other references are still tried, and kFailure is answered at the end.
qxResult qxMemoryRefMetaField::constructBlock(qxObject* object)
{
    if (!_construct)
        return kSuccess;
    int elementSize = _memType ? _memType->getSize() : 1;
    if (elementSize <= 0)
        elementSize = 1;
    // Rounds up to whole elements: _memSize 10 with 4-byte elements gives (10 + 3) / 4 = 3
    // elements, 12 bytes. A size of zero or less gives 0 elements and a null reference.
    uint64_t count = (uint64_t(_memSize > 0 ? _memSize : 0) + uint64_t(elementSize) - 1) / uint64_t(elementSize);
    qxResult result = kSuccess;
    for (int i = 0; i < getReferenceCount(); ++i) {
        if (count == 0) {
            storePointer(object, nullptr, i);
            continue;
        }
        int alignment = _memType ? _memType->getAlignment() : 1;
        // A named alignment can raise the element's own but not lower it: 16 over 8 gives 16,
        // while 4 over 8 stays 8.
        if (qxResource* resource = _alignmentType >= 0 ? qxGetResourceManager() : nullptr) {
            const int named = resource->getAlignmentTypeValue(_alignmentType);
            if (named > alignment)
                alignment = named;
        }
        if (alignment < 1)
            alignment = 1;
        void* block = object->mallocAligned(count * uint64_t(elementSize), uint16_t(alignment));
        if (!block) {
            result = kFailure;
            continue;
        }
        // Release and copy walk the block by its reported size, so the whole of it must start as
        // null pointers and not as leftover bytes.
        if (elementsAreReferences())
            std::memset(block, 0, qxGetMemorySize(block));
        storePointer(object, block, i);
    }
    return result;
}

void qxMemoryRefMetaField::constructField(qxObject* object) { constructBlock(object); }

void qxMemoryRefMetaField::releaseElementObjects(void* block) const
{
    // Drops the counts held by the block's elements, not the block itself. A slot is nulled before
    // its count goes, so a second walk finds nothing to drop.
    if (!block || !_refCounted)
        return;
    // The number of slots comes from the block's own size and not from _memSize: 24 bytes are
    // three pointers.
    uint64_t n = qxGetMemorySize(block) / sizeof(void*);
    if (elementsAreStrings()) {
        for (uint64_t i = 0; i < n; ++i) {
            qxStringRef element = qxStringRef::fromPointer(static_cast<const char*>(readPointer(block, int(i))));
            writePointer(block, int(i), nullptr);
            element.release();
        }
        return;
    }
    if (!elementsAreObjects())
        return;
    for (uint64_t i = 0; i < n; ++i) {
        qxObject* element = static_cast<qxObject*>(readPointer(block, int(i)));
        if (element) {
            writePointer(block, int(i), nullptr);
            element->unref();
        }
    }
}

// Counterpart of releaseElementObjects: after a bytewise copy two blocks hold the elements but one
// count exists for them, and this adds the second. Both functions depend on _refCounted, so
// changing it between them upsets the balance.
void qxMemoryRefMetaField::takeElementReferences(void* block) const
{
    if (!block || !_refCounted)
        return;
    uint64_t n = qxGetMemorySize(block) / sizeof(void*);
    if (elementsAreStrings()) {
        // The returned handle can be dropped, because the count sits in the text's record and not
        // in the handle.
        for (uint64_t i = 0; i < n; ++i)
            qxStringRef::fromPointer(static_cast<const char*>(readPointer(block, int(i)))).copyConstruct();
        return;
    }
    if (!elementsAreObjects())
        return;
    for (uint64_t i = 0; i < n; ++i)
        if (qxObject* element = static_cast<qxObject*>(readPointer(block, int(i))))
            element->ref();
}

void qxMemoryRefMetaField::destructField(qxObject* object)
{
    if (!_destruct)
        return;
    for (int i = 0; i < getReferenceCount(); ++i) {
        void* block = getPointer(object, i);
        // The elements go before the block, since their pointers cannot be read after qxFree.
        releaseElementObjects(block);
        if (block)
            qxFree(block);
        storePointer(object, nullptr, i);
    }
}

namespace {

// Replaces an element's block with a copy of from (null for none): the old
// block's element references go, and the block too when freeOld.
void* replaceWithCopy(qxMemoryRefMetaField* field, qxObject* object, int index, void* from, bool freeOld)
{
    // Copy first: from may be the very block that is freed here.
    void* copy = from ? qxMemDup(from) : nullptr;
    // With freeOld off the old block stays allocated, but its counted elements are released and
    // nulled all the same. The elements of the copy are not counted yet; the callers settle that.
    void* old = field->getPointer(object, index);
    field->releaseElementObjects(old);
    if (freeOld && old)
        qxFree(old);
    field->storePointer(object, copy, index);
    return copy;
}

}  // namespace

void qxMemoryRefMetaField::resetByValue(qxObject* object)
{
    // Each reference gets its own copy of the default block, and _releaseOnReset decides whether
    // the previous block is freed.
    ensureDefaultStorage();
    for (int i = 0; i < getReferenceCount(); ++i)
        takeElementReferences(replaceWithCopy(this, object, i, readPointer(_default, i), _releaseOnReset));
}

void qxMemoryRefMetaField::copyByValue(qxObject* destination, qxObject* source)
{
    // Goes one level below the block: object elements are cloned, block elements duplicated, and
    // strings shared with a further count.
    for (int i = 0; i < getReferenceCount(); ++i) {
        void* copy = replaceWithCopy(this, destination, i, getPointer(source, i), _releaseOnCopy);
        if (!copy)
            continue;
        uint64_t n = qxGetMemorySize(copy) / sizeof(void*);
        if (elementsAreObjects()) {
            for (uint64_t k = 0; k < n; ++k) {
                qxObject* element = static_cast<qxObject*>(readPointer(copy, int(k)));
                // The slot holds the source's pointer, for which no count was taken, so it is
                // overwritten without an unref. The count of the new copy belongs to this block.
                writePointer(copy, int(k), element ? element->createCopy(qxObject::kDeepCopy) : nullptr);
            }
        } else if (elementsAreBlocks()) {
            for (uint64_t k = 0; k < n; ++k) {
                void* element = readPointer(copy, int(k));
                // The inner block is copied bytewise; pointers inside it are not followed.
                writePointer(copy, int(k), element ? qxMemDup(element) : nullptr);
            }
        } else {
            takeElementReferences(copy);
        }
    }
}

void qxMemoryRefMetaField::copyByValueShallow(qxObject* destination, qxObject* source)
{
    // The block is duplicated but its elements are shared; object and string elements get a
    // further count when _refCounted is set.
    for (int i = 0; i < getReferenceCount(); ++i)
        takeElementReferences(replaceWithCopy(this, destination, i, getPointer(source, i), _releaseOnCopy));
}

bool qxMemoryRefMetaField::isAlikeCompareExactly(qxObject* a, qxObject* b)
{
    // Exact means the same block, not equal contents.
    for (int i = 0; i < getReferenceCount(); ++i)
        if (getPointer(a, i) != getPointer(b, i))
            return false;
    return true;
}

bool qxMemoryRefMetaField::isAlikeCompareShallow(qxObject* a, qxObject* b)
{
    for (int i = 0; i < getReferenceCount(); ++i) {
        void* x = getPointer(a, i);
        void* y = getPointer(b, i);
        if (x == y)
            continue;
        if (!x || !y)
            return false;
        // Asks for equal size and equal bytes. Object pointers inside are compared as addresses,
        // which sets this apart from the deep test.
        uint64_t size = qxGetMemorySize(x);
        if (size != qxGetMemorySize(y) || std::memcmp(x, y, size) != 0)
            return false;
    }
    return true;
}

bool qxMemoryRefMetaField::isAlikeCompareDeep(qxObject* a, qxObject* b)
{
    // Only object elements are followed; other element types are compared by their bytes.
    if (!elementsAreObjects())
        return isAlikeCompareShallow(a, b);
    for (int i = 0; i < getReferenceCount(); ++i) {
        void* x = getPointer(a, i);
        void* y = getPointer(b, i);
        if (x == y)
            continue;
        if (!x || !y)
            return false;
        uint64_t size = qxGetMemorySize(x);
        if (size != qxGetMemorySize(y))
            return false;
        for (uint64_t k = 0; k < size / sizeof(void*); ++k) {
            qxObject* p = static_cast<qxObject*>(readPointer(x, int(k)));
            qxObject* q = static_cast<qxObject*>(readPointer(y, int(k)));
            // Identical pointers, two nulls included, need no descent; null against an object
            // makes the blocks differ.
            if (p == q)
                continue;
            if (!p || !q || !p->isAlikeDeep(q))
                return false;
        }
    }
    return true;
}

int qxMemoryRefMetaField::addToDirectory(qxObject* object, qxDirectory* directory)
{
    if (!_persistent || !directory)
        return -1;
    const qxFieldDirectoryOperations* ops = directoryOperations(directory);
    if (!ops)
        return -1;
    int first = -1;
    for (int i = 0; i < getReferenceCount(); ++i) {
        void* block = getPointer(object, i);
        if (!block)
            continue;
        int index;
        // A block of blocks is entered first and its inner blocks after it, these without an
        // element type. The index kept for the answer is the outer block's.
        if (elementsAreBlocks()) {
            index = ops->addMemory(directory, block, _memType, _alignmentType, true);
            uint64_t n = qxGetMemorySize(block) / sizeof(void*);
            for (uint64_t k = 0; k < n; ++k)
                if (void* element = readPointer(block, int(k)))
                    ops->addMemory(directory, element, nullptr, _alignmentType, true);
        } else {
            index = ops->addMemory(directory, block, _memType, _alignmentType,
                                   elementsAreObjects() ? _refCounted : true);
        }
        if (first < 0)
            first = index;
    }
    return first;
}

uint32_t qxMemoryRefMetaField::readRawFieldMem(void* destination, const void* source, qxDirectory* directory,
                                               bool swap)
{
    uint32_t n = qxRefMetaField::readRawFieldMem(destination, source, directory, swap);
    const qxFieldDirectoryOperations* ops = directoryOperations(directory);
    // A field without an element type learns it from the directory through its first index. The
    // type's prototype is left out, as it stands for the type and should not take on what one
    // block holds.
    if (!_memType && ops && ops->memTypeAt && this != getTypePrototype()) {
        int32_t index = readWord(source, swap);
        if (index >= 0)
            _memType = ops->memTypeAt(directory, index);
    }
    return n;
}

void qxMemoryRefMetaField::printField(qxObject* object, int depth, const char* prefix)
{
    for (int i = 0; i < getReferenceCount(); ++i) {
        void* block = getPointer(object, i);
        qxOutputPrintf("%s%s = 0x%" PRIxPTR "\n", prefix ? prefix : "", getFieldName(),
                       reinterpret_cast<uintptr_t>(block));
        qxOutputFlush();
        if (depth == 0 || !block || !elementsAreObjects())
            continue;
        uint64_t n = qxGetMemorySize(block) / sizeof(void*);
        for (uint64_t k = 0; k < n; ++k)
            if (qxObject* element = static_cast<qxObject*>(readPointer(block, int(k))))
                element->print(depth, prefix);
    }
}

void qxMemoryRefMetaField::traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData)
{
    // How many slots ahead an object is prefetched. In a block of ten, the turns for slots 0 and 1
    // fetch 8 and 9, and the later turns fetch nothing.
    constexpr uint64_t kAhead = 8;
    if (!elementsAreObjects())
        return;
    for (int i = 0; i < getReferenceCount(); ++i) {
        void* block = getPointer(object, i);
        if (!block)
            continue;
        uint64_t n = qxGetMemorySize(block) / sizeof(void*);
        for (uint64_t k = 0; k < n; ++k) {
            // The elements ahead are fetched while this one is walked: a
            // list's objects are seldom in address order, and each walk
            // reads its object first.
            if (k + kAhead < n)
                if (auto* ahead = static_cast<const qxObject*>(readPointer(block, int(k + kAhead))))
                    qxPrefetchObject(ahead);
            if (qxObject* element = static_cast<qxObject*>(readPointer(block, int(k)))) {
                element->prepareFieldAccess();
                element->traverseFields(callback, userData);
            }
        }
    }
}

void qxMemoryRefMetaField::setAlignmentType(const char* name)
{
    // The named alignment types are kept by the resource manager.
    qxResource* resource = qxGetResourceManager();
    // A null name or no resource manager gives -1, and constructBlock then uses the element's own
    // alignment.
    _alignmentType = name && resource ? resource->findAlignmentType(name) : -1;
}

const char* qxMemoryRefMetaField::getAlignmentType() const
{
    qxResource* resource = qxGetResourceManager();
    // Null means that no named alignment is set or no manager exists; an index the manager has no
    // name for gives an empty text instead.
    if (_alignmentType < 0 || !resource)
        return nullptr;
    const char* name = resource->getAlignmentTypeName(_alignmentType);
    return name ? name : "";
}

// Adds the type and then looks it up by name, so the answer is the index that _alignmentType
// stores; -1 without a name or a manager.
int qxAddMemoryAlignmentType(const char* name, int alignment)
{
    qxResource* resource = qxGetResourceManager();
    if (!name || !resource)
        return -1;
    resource->addAlignmentType(name, alignment);
    return resource->findAlignmentType(name);
}

void qxMemoryRefArrayMetaField::setDefault(int index, void* value)
{
    setElementDefault(this, _num, index, value);
}

// Strings.

void qxStringMetaField::construct()
{
    qxRefMetaField::construct();
    // The base has just cleared _destruct, so it is set after that call; set before it,
    // destructField would leave the string counts in place.
    _destruct = true;
    _refCounted = true;
    _shallowCopyMethod = kCopyByValueShallow;
    ensureDefaultStorage();
}

void qxStringMetaField::destruct()
{
    // The default block may be older (smaller) than the element count.
    int count = _default ? int(qxGetMemorySize(_default) / sizeof(void*)) : 0;
    if (count > getReferenceCount())
        count = getReferenceCount();
    if (_default)
        for (int i = 0; i < count; ++i) {
            qxStringRef old = qxStringRef::fromPointer(static_cast<const char*>(readPointer(_default, i)));
            writePointer(_default, i, nullptr);
            old.release();
        }
    qxRefMetaField::destruct();
}

void qxStringMetaField::setDefault(const char* text)
{
    ensureDefaultStorage();
    // The count from intern is handed to replaceString, so none is left over here; a null text
    // makes the default null.
    replaceString(_default, 0, qxStringRef::intern(text).get());
}

// Checks that an array's bytes fit a 16-bit field size: 8191 pointers of 8 bytes are 65528 and
// pass, 8192 are 65536 and are refused with a report. The product is taken in 64 bits so that a
// large num does not wrap in 32. A negative num is refused, zero passes.
bool qxArrayFieldCountFits(const qxMetaField* field, int num, size_t elementSize)
{
    if (num >= 0 && uint64_t(num) * elementSize <= 0xFFFF)
        return true;
    qxReportError("The array field \"%s\" cannot hold %d elements of %zu bytes: a field holds at most 65535 bytes",
                  field ? field->getFieldName() : "", num, elementSize);
    return false;
}

void qxStringArrayMetaField::setDefault(int index, qxStringRef value)
{
    // The base call comes first, as in setElementDefault. The value is then counted, because
    // string defaults own their texts even in arrays and destruct() gives them back.
    qxMetaField::setDefault(nullptr);
    if (!isDefaultElement(this, _num, index))
        return;
    replaceString(_default, index, value.copyConstruct().get());
}

// Takes over the caller's count of value, so the caller must not release it afterwards. The slot
// changes before the old text is released.
void qxStringMetaField::adopt(qxObject* object, qxStringRef value, int index) const
{
    qxStringRef old = getString(object, index);
    storePointer(object, const_cast<char*>(value.get()), index);
    old.release();
}

// The new count is taken before the old one goes, so storing the text already held is harmless.
// The caller keeps its own count.
void qxStringMetaField::assign(qxObject* object, qxStringRef value, int index) const
{
    adopt(object, value.copyConstruct(), index);
}

void qxStringMetaField::setFieldFromMemory(qxObject* object, const void* source)
{
    // source holds character pointers that need not be pooled; intern supplies the pooled text and
    // the count that adopt takes over.
    for (int i = 0; i < getReferenceCount(); ++i)
        adopt(object, qxStringRef::intern(static_cast<const char*>(readPointer(source, i))), i);
}

void qxStringMetaField::resetByValue(qxObject* object)
{
    ensureDefaultStorage();
    for (int i = 0; i < getReferenceCount(); ++i)
        assign(object, qxStringRef::fromPointer(static_cast<const char*>(readPointer(_default, i))), i);
}

void qxStringMetaField::destructField(qxObject* object)
{
    if (!_destruct)
        return;
    // Adopting null releases the text and leaves null behind, so a second call does nothing.
    for (int i = 0; i < getReferenceCount(); ++i)
        adopt(object, qxStringRef::null(), i);
}

void qxStringMetaField::copyByValue(qxObject* destination, qxObject* source)
{
    // The pooled text is shared under a further count and its characters are not duplicated, so
    // the shallow copy can use this too.
    for (int i = 0; i < getReferenceCount(); ++i)
        assign(destination, getString(source, i), i);
}

void qxStringMetaField::copyByValueShallow(qxObject* destination, qxObject* source)
{
    copyByValue(destination, source);
}

int qxStringMetaField::compare(qxObject* a, qxObject* b)
{
    // The first element that differs decides. Equal pointers skip the character comparison, and
    // null sorts before any text.
    for (int i = 0; i < getReferenceCount(); ++i) {
        const char* x = getString(a, i).get();
        const char* y = getString(b, i).get();
        if (x == y)
            continue;
        if (!x)
            return -1;
        if (!y)
            return 1;
        int r = std::strcmp(x, y);  // unsigned byte order
        if (r != 0)
            return r < 0 ? -1 : 1;
    }
    return 0;
}

bool qxStringMetaField::isAlikeCompareExactly(qxObject* a, qxObject* b)
{
    // Equal pointers settle it at once; the characters are compared as well because equal texts
    // from separate pools have different addresses.
    for (int i = 0; i < getReferenceCount(); ++i) {
        const char* x = getString(a, i).get();
        const char* y = getString(b, i).get();
        if (x == y)
            continue;
        if (!x || !y || std::strcmp(x, y) != 0)
            return false;
    }
    return true;
}

bool qxStringMetaField::isAlikeCompareDeep(qxObject* a, qxObject* b) { return isAlikeCompareExactly(a, b); }

bool qxStringMetaField::isAlikeCompareShallow(qxObject* a, qxObject* b) { return isAlikeCompareExactly(a, b); }

void qxStringMetaField::printField(qxObject* object, int, const char* prefix)
{
    // c_str() turns a null reference into an empty text, so the two look alike in the output.
    for (int i = 0; i < getReferenceCount(); ++i)
        qxOutputPrintf("%s%s = %s\n", prefix ? prefix : "", getFieldName(), getString(object, i).c_str());
    qxOutputFlush();
}

// A length word, then the characters with their zero, padded to 4: "abc" takes 4 + 4 = 8 bytes and
// "abcd" 4 + 8 = 12. Null is the length word alone. writeRecord has to follow the same sums.
uint32_t qxStringMetaField::recordSize(qxStringRef value)
{
    if (!value.get())
        return 4;
    return 4 + ((uint32_t(std::strlen(value.get())) + 4) & ~3u);
}

uint32_t qxStringMetaField::writeRecord(qxStringRef value, void* destination, bool swap)
{
    char* out = static_cast<char*>(destination);
    if (!value.get()) {
        // Length 0 marks null. An empty text gets length 4 for its zero and padding, so the two
        // stay apart when read.
        writeWord(out, 0, swap);
        return 4;
    }
    uint32_t length = uint32_t(std::strlen(value.get()));
    uint32_t padded = (length + 4) & ~3u;
    // The stored length includes the padding; the reader finds the real end at the zero.
    writeWord(out, int32_t(padded), swap);
    std::memcpy(out + 4, value.get(), length);
    // The zero and the padding: no stale bytes go into a file.
    std::memset(out + 4 + length, 0, padded - length);
    return 4 + padded;
}

uint32_t qxStringMetaField::readRecord(qxStringRef* value, const void* source, bool swap)
{
    const char* in = static_cast<const char*>(source);
    int32_t length = readWord(in, swap);
    if (length <= 0) {
        *value = qxStringRef::null();
        return 4;
    }
    const char* text = in + 4;
    // The search stays within the record's length. Characters without a zero cannot go to intern
    // as they stand, so they are copied and terminated first.
    const void* zero = std::memchr(text, 0, size_t(length));
    if (zero) {
        *value = qxStringRef::intern(text);
    } else {
        char* copy = static_cast<char*>(std::malloc(size_t(length) + 1));
        if (!copy) {
            *value = qxStringRef::null();
        } else {
            std::memcpy(copy, text, size_t(length));
            copy[length] = 0;
            *value = qxStringRef::intern(copy);
            std::free(copy);
        }
    }
    // The record is passed over in full even when the copy could not be allocated, so the next one
    // is read from its right place.
    return uint32_t(length) + 4;
}

uint32_t qxStringMetaField::getRawFieldMemSize(qxObject* object)
{
    if (!_persistent || _isRunTime)
        return 0;
    // The size depends on the texts, so it is valid only until one of the strings changes.
    uint32_t total = 0;
    for (int i = 0; i < getReferenceCount(); ++i)
        total += recordSize(getString(object, i));
    return total;
}

uint32_t qxStringMetaField::writeRawFieldMem(const void* source, void* destination, qxDirectory*, bool swap)
{
    uint32_t total = 0;
    for (int i = 0; i < getReferenceCount(); ++i) {
        qxStringRef value = qxStringRef::fromPointer(static_cast<const char*>(readPointer(source, i)));
        total += writeRecord(value, static_cast<char*>(destination) + total, swap);
    }
    // Records are multiples of 4 already, so the rounding leaves the total as it is.
    return (total + 3) & ~3u;
}

uint32_t qxStringMetaField::readRawFieldMem(void* destination, const void* source, qxDirectory*, bool swap)
{
    uint32_t total = 0;
    for (int i = 0; i < getReferenceCount(); ++i) {
        qxStringRef value;
        total += readRecord(&value, static_cast<const char*>(source) + total, swap);
        // The count from readRecord passes to the slot and the text held before is released, so
        // the destination must hold valid references or nulls on entry.
        replaceString(destination, i, value.get());
    }
    return total;
}

// The length word is swapped as it is written or read, and the characters are copied byte by byte,
// so nothing in memory needs a swap.
void qxStringMetaField::swapEndian(void*, int) {}

void qxStringMetaField::swapEndianInObject(qxObject*) {}

int qxStringMetaField::readText(void* memory, const char* text, qxDirectory*)
{
    if (!memory || !text)
        return 0;
    // The whole text becomes the first element, with no quotes or end mark looked for, and the
    // answer is its full length.
    replaceString(memory, 0, qxStringRef::intern(text).get());
    return int(std::strlen(text));
}

// The caller gets a count of its own to release; whatever *out held before is not released.
void qxStringMetaField::writeText(qxStringRef* out, const void* memory, qxDirectory*)
{
    *out = qxStringRef::fromPointer(static_cast<const char*>(readPointer(memory, 0))).copyConstruct();
}

void qxStringMetaField::writeTextElements(qxStringRef* out, const void* memory, int count, qxDirectory* directory,
                                          const char* prefix, int width)
{
    // Goes past qxRefMetaField's version, which would write directory indices instead of the
    // characters.
    qxMetaField::writeTextElements(out, memory, count, directory, prefix, width);
}

int qxStringMetaField::readTextElements(const char* text, void* memory, int count, qxDirectory* directory)
{
    // Passes over the reference version here too, which would store bare pointers taken from the
    // directory.
    return qxMetaField::readTextElements(text, memory, count, directory);
}
