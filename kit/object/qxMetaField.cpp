/*
 * Implements the part of a field description that works on raw bytes: a field knows its offset and
 * size, and copying, resetting, comparing and storing come down to handling _size bytes at
 * fieldAddress. Typed fields can override the virtual steps, while the non-virtual operations near
 * the end choose a step by the method codes stored in the field. A field must be placed, which
 * gives it name, offset and owner, before initializeAttributes works out its size, allocates its
 * default block and publishes its pointer.
 */
#include "qxMetaField.h"

#include <cstring>

#include "qxMemoryPool.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"

namespace {

// qxMetaField is registered before the field classes that describe its own
// fields: those fields are made directly by their classes' constructors, and
// the bootstrap resolves their type indexes once the field classes exist.
template <class F>
qxMetaField* directField(qxMemoryPool* pool)
{
    return F::createDirect(pool);
}

// Value is a template argument and has no address, so a local copy is passed on. Its type must
// have the field's size, because setDefault copies _size bytes from it.
template <class F, auto Value>
void defaultOf(qxMetaField* field)
{
    auto value = Value;
    field->setDefault(&value);
}

void notPersistent(qxMetaField* field) { field->_persistent = false; }

void definingClass(qxMetaField* field)
{
    // A class holds counts on its own fields, so this reference back to the class is not counted,
    // which would form a cycle, and copies take the pointer as it is. ensureMetaObject supplies
    // the meta object even when qxMetaObject is not registered yet.
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_metaObject = qxMetaObject::ensureMetaObject(&qxMetaObject::sMetaObject);
    ref->_refCounted = false;
    ref->_shallowCopyMethod = qxMetaField::kCopyByReference;
    ref->_deepCopyMethod = qxMetaField::kCopyByReference;
}

}  // namespace

#define QX_BOOT_FIELD(member, FieldClass, configure) \
    QX_FIELD_FULL(member, &directField<FieldClass>, nullptr, configure, nullptr)

QX_BEGIN_FIELDS(qxMetaField)
    QX_BOOT_FIELD(_offset, qxIntMetaField, nullptr)
    QX_BOOT_FIELD(_fieldName, qxStringMetaField, nullptr)
    QX_BOOT_FIELD(_typeIndex, qxShortMetaField, (defaultOf<qxShortMetaField, int16_t(-1)>))
    QX_BOOT_FIELD(_internalIndex, qxShortMetaField, (defaultOf<qxShortMetaField, int16_t(-1)>))
    QX_BOOT_FIELD(_size, qxUnsignedShortMetaField, nullptr)
    QX_BOOT_FIELD(_parentMetaObject, qxObjectRefMetaField, definingClass)
    QX_BOOT_FIELD(_externalEnumStorage, qxRawRefMetaField, notPersistent)
    QX_BOOT_FIELD(_default, qxMemoryRefMetaField, notPersistent)
    QX_BOOT_FIELD(_resetMethod, qxCharMetaField, nullptr)
    QX_BOOT_FIELD(_isRunTime, qxBoolMetaField, nullptr)
    QX_BOOT_FIELD(_persistent, qxBoolMetaField, (defaultOf<qxBoolMetaField, true>))
    QX_BOOT_FIELD(_shallowCopyMethod, qxCharMetaField, (defaultOf<qxCharMetaField, uint8_t(kCopyByReference)>))
    QX_BOOT_FIELD(_deepCopyMethod, qxCharMetaField, nullptr)
    QX_BOOT_FIELD(_constructCopyMethod, qxCharMetaField, nullptr)
    QX_BOOT_FIELD(_isAlikeExactlyMethod, qxCharMetaField, nullptr)
    QX_BOOT_FIELD(_isAlikeDeepMethod, qxCharMetaField, (defaultOf<qxCharMetaField, uint8_t(kIsAlikeCompareDeep)>))
    QX_BOOT_FIELD(_isAlikeShallowMethod, qxCharMetaField,
                  (defaultOf<qxCharMetaField, uint8_t(kIsAlikeCompareShallow)>))
    QX_BOOT_FIELD(_invarianceFunction, qxRawRefMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS(qxMetaField)

qxMetaField::qxMetaField()
{
    setTableDefaults();
    _shallowCopyMethod = kCopyByValue;
    _internalIndex = 0;
}

// Overwrites _fieldName and _default without releasing them, so a caller must have freed both
// first, as construct does; in the constructor the members are new. Keep the values in step with
// the defaults in the field table above.
void qxMetaField::setTableDefaults()
{
    _offset = 0;
    _fieldName = qxStringRef::null();
    _typeIndex = -1;
    _internalIndex = -1;
    _size = 0;
    _parentMetaObject = nullptr;
    _externalEnumStorage = nullptr;
    _default = nullptr;
    _resetMethod = kResetByValue;
    _isRunTime = false;
    _persistent = true;
    _shallowCopyMethod = kCopyByReference;
    _deepCopyMethod = kCopyByValue;
    _constructCopyMethod = kCopyByValue;
    _isAlikeExactlyMethod = kIsAlikeCompareExactly;
    _isAlikeDeepMethod = kIsAlikeCompareDeep;
    _isAlikeShallowMethod = kIsAlikeCompareShallow;
    _invarianceFunction = nullptr;
    _constructsObject = false;
}

void qxMetaField::construct()
{
    qxObject::construct();
    // The same values the field table's defaults give, also while the field
    // classes that describe them are not registered.
    qxFree(_default);
    _fieldName.clear();
    setTableDefaults();
}

void qxMetaField::destruct()
{
    // Released here and cleared, so that fields describing them find nothing left.
    qxFree(_default);
    _default = nullptr;
    _fieldName.clear();
    qxObject::destruct();
}

void qxMetaField::afterFieldsRead()
{
    qxObject::afterFieldsRead();
    // _default is not persistent, so reading brings no block for it; one of the size that getSize
    // reports is allocated here, zeroed.
    ensureDefaultStorage();
}

qxMetaField* qxMetaField::getTypePrototype() { return nullptr; }

void qxMetaField::setFieldFromMemory(qxObject* object, const void* source)
{
    if (source && _size)
        std::memcpy(fieldAddress(object), source, _size);
}

uint16_t qxMetaField::getSize() { return 0; }
int qxMetaField::getElementSize() { return getSize(); }
// Zero or less means no alignment demand: alignOffset returns the offset unchanged, and the layout
// of run-time fields steps by single bytes.
int qxMetaField::getAlignment() { return -1; }

void qxMetaField::resetByValue(qxObject* object)
{
    if (_default && _size)
        std::memcpy(fieldAddress(object), _default, _size);
}

void qxMetaField::resetByNoReset(qxObject*) {}

void qxMetaField::resetByReference(qxObject* object) { resetByValue(object); }

void qxMetaField::constructField(qxObject*) {}
void qxMetaField::destructField(qxObject*) {}
void qxMetaField::initializeFieldMemory(qxObject*) {}
void qxMetaField::finalizeFieldMemory(qxObject*) {}

void qxMetaField::setDefault(const void* value)
{
    // A null value asks just for the storage: initializeAttributes uses that to get a block
    // without changing a default set earlier.
    ensureDefaultStorage();
    if (value && _default && _size)
        std::memcpy(_default, value, _size);
}

void qxMetaField::copyByValue(qxObject* destination, qxObject* source)
{
    if (_size)
        std::memmove(fieldAddress(destination), fieldAddress(source), _size);
}

void qxMetaField::copyByReference(qxObject* destination, qxObject* source) { copyByValue(destination, source); }
void qxMetaField::copyByValueShallow(qxObject* destination, qxObject* source) { copyByValue(destination, source); }
void qxMetaField::copyByReset(qxObject* destination, qxObject*) { resetByMethod(destination); }
void qxMetaField::copyByNoCopy(qxObject*, qxObject*) {}

void qxMetaField::printField(qxObject* object, int, const char* prefix)
{
    // The text starts as null because writeText releases what it finds in *out; the reference it
    // leaves is released after printing.
    qxStringRef text = qxStringRef::null();
    writeText(&text, fieldAddress(object), nullptr);
    qxOutputPrintf("%s%s = %s\n", prefix ? prefix : "", _fieldName.c_str(), text.c_str());
    qxOutputFlush();
    text.release();
}

void qxMetaField::traverse(qxObject*, qxFieldTraverseCallback, void*) {}

int qxMetaField::addToDirectory(qxObject*, qxDirectory*) { return _persistent ? 0 : -1; }

int qxMetaField::compare(qxObject* a, qxObject* b) { return isAlikeByType(a, b, _isAlikeExactlyMethod) ? 0 : 1; }

bool qxMetaField::isAlikeCompareExactly(qxObject* a, qxObject* b)
{
    return _size == 0 || std::memcmp(fieldAddress(a), fieldAddress(b), _size) == 0;
}

bool qxMetaField::isAlikeCompareDeep(qxObject* a, qxObject* b) { return isAlikeCompareExactly(a, b); }
bool qxMetaField::isAlikeCompareShallow(qxObject* a, qxObject* b) { return isAlikeCompareExactly(a, b); }
bool qxMetaField::isAlikeCompareNoCompare(qxObject*, qxObject*) { return true; }

uint32_t qxMetaField::getRawFieldMemSize(qxObject*)
{
    if (!_persistent || _isRunTime)
        return 0;
    // Rounds up to a multiple of four, as writeFieldRecord does: a size of 5 gives (5 + 3) & ~3 =
    // 8.
    return (uint32_t(_size) + 3) & ~3u;
}

uint32_t qxMetaField::writeRawFieldMem(const void* source, void* destination, qxDirectory*, bool swap)
{
    if (_size)
        std::memcpy(destination, source, _size);
    if (swap)
        swapEndian(destination, 1);
    return _size;
}

uint32_t qxMetaField::readRawFieldMem(void* destination, const void* source, qxDirectory*, bool swap)
{
    if (_size)
        std::memcpy(destination, source, _size);
    if (swap)
        swapEndian(destination, 1);
    return _size;
}

// Reverses the bytes of count values that lie _size bytes apart. With _size 4 the inner loop
// exchanges bytes 0 and 3, then 1 and 2; the middle byte of an odd size stays in place.
void qxMetaField::swapEndian(void* memory, int count)
{
    unsigned char* p = static_cast<unsigned char*>(memory);
    int size = _size;
    if (size <= 1 || !p)
        return;
    for (int e = 0; e < count; ++e, p += size)
        for (int i = 0; i < size / 2; ++i) {
            unsigned char t = p[i];
            p[i] = p[size - 1 - i];
            p[size - 1 - i] = t;
        }
}

void qxMetaField::swapEndianInObject(qxObject* object) { swapEndian(fieldAddress(object), 1); }

int qxMetaField::readTextField(qxObject* object, const char* text, qxDirectory* directory)
{
    if (!object && _offset == 0)
        return 0;
    return readText(fieldAddress(object), text, directory);
}

void qxMetaField::writeTextField(qxStringRef* out, qxObject* object, qxDirectory* directory)
{
    writeText(out, fieldAddress(object), directory);
}

// Stores nothing and claims the whole text as read. The result is the number of characters
// consumed, and readTextElements takes 0 as failure, so a typed field must return the length it
// used.
int qxMetaField::readText(void*, const char* text, qxDirectory*) { return text ? int(std::strlen(text)) : 0; }

void qxMetaField::writeText(qxStringRef* out, const void*, qxDirectory*)
{
    out->assignRef(_fieldName);
}

// Writes each element as text and joins them without a separator, so whatever stands between
// values must come from writeText itself. The prefix and width are not used here. When memory runs
// out, *out keeps what it had.
void qxMetaField::writeTextElements(qxStringRef* out, const void* memory, int count, qxDirectory* directory,
                                    const char*, int)
{
    const char* p = static_cast<const char*>(memory);
    int step = getElementSize();
    size_t total = 0;
    size_t capacity = 64;
    char* text = static_cast<char*>(this->malloc(capacity));
    if (!text)
        return;
    text[0] = 0;
    for (int i = 0; i < count; ++i, p += step) {
        qxStringRef element = qxStringRef::null();
        writeText(&element, p, directory);
        size_t length = std::strlen(element.c_str());
        if (total + length + 1 > capacity) {
            // One byte is kept for the terminator. With 60 characters in 64 bytes and 10 more to
            // add, 71 does not fit and the capacity doubles to 128.
            while (total + length + 1 > capacity)
                capacity *= 2;
            char* grown = static_cast<char*>(this->realloc(text, capacity));
            if (!grown) {
                element.release();
                this->free(text);
                return;
            }
            text = grown;
        }
        std::memcpy(text + total, element.c_str(), length + 1);
        total += length;
        element.release();
    }
    out->assign(text);
    this->free(text);
}

// Each element starts where the one before stopped reading. A failing element gives 0 for the
// whole call, though elements before it have already been stored.
int qxMetaField::readTextElements(const char* text, void* memory, int count, qxDirectory* directory)
{
    char* p = static_cast<char*>(memory);
    int step = getElementSize();
    int consumed = 0;
    for (int i = 0; i < count; ++i, p += step) {
        int n = readText(p, text + consumed, directory);
        if (n == 0)
            return 0;
        consumed += n;
    }
    return consumed;
}

// ---- Non-virtual operations ---------------------------------------------------

void qxMetaField::setFieldName(qxStringRef name) { _fieldName.assignRef(name); }

// Must come before initializeAttributes, which writes the field's address through the publication
// pointer stored here. The offset counts from the object's address, and the owner is kept without
// a count.
void qxMetaField::place(const char* name, qxMetaField** publication, int offset, qxMetaObject* owner)
{
    _fieldName.assign(name);
    _externalEnumStorage = publication;
    _offset = offset;
    _parentMetaObject = owner;
    ensureDefaultStorage();
}

// Takes the type index from the prototype of the field's class, so that prototype must have its
// index by then. The null default allocates a block if there is none and keeps one that was filled
// earlier.
void qxMetaField::initializeAttributes()
{
    qxMetaField* prototype = getTypePrototype();
    _typeIndex = prototype ? prototype->_internalIndex : -1;
    _size = getSize();
    setDefault(nullptr);
    if (_externalEnumStorage)
        *_externalEnumStorage = this;
}

void qxMetaField::ensureDefaultStorage()
{
    // Objects are released on kit threads while the main thread resets
    // others: the size is stored only when it changes.
    const auto size = getSize();
    if (_size != size)
        _size = size;
    if (_size == 0)
        return;
    // A block that is large enough is kept with its contents, which is how a default set before
    // place survives the later calls. One that is too small is replaced by a zeroed block, and the
    // old default is lost.
    if (!_default || qxGetMemorySize(_default) < _size) {
        qxFree(_default);
        _default = this->calloc(1, _size);
    }
}

// Rounds up to the next multiple of the alignment, which must be a power of two: 13 with alignment
// 8 gives (13 + 7) & -8 = 16, and 16 stays 16.
int qxMetaField::alignOffset(int offset)
{
    int a = getAlignment();
    if (a <= 0)
        return offset;
    return (offset + a - 1) & -a;
}

void qxMetaField::resetByMethod(qxObject* object)
{
    switch (_resetMethod) {
    case kResetByValue: resetByValue(object); break;
    case kResetByReference: resetByReference(object); break;
    case kResetByNoReset: resetByNoReset(object); break;
    default: break;  // kResetByValueShallow keeps what is there
    }
}

// The virtual step is picked by number; an unknown number copies nothing, so the destination keeps
// its value.
void qxMetaField::copyByType(qxObject* destination, qxObject* source, int copyType)
{
    switch (copyType) {
    case kCopyByValue: copyByValue(destination, source); break;
    case kCopyByReference: copyByReference(destination, source); break;
    case kCopyByValueShallow: copyByValueShallow(destination, source); break;
    case kCopyByReset: copyByReset(destination, source); break;
    case kCopyByNoCopy: copyByNoCopy(destination, source); break;
    default: break;
    }
}

void qxMetaField::shallowCopyField(qxObject* d, qxObject* s) { copyByType(d, s, _shallowCopyMethod); }
void qxMetaField::deepCopyField(qxObject* d, qxObject* s) { copyByType(d, s, _deepCopyMethod); }
void qxMetaField::constructCopyField(qxObject* d, qxObject* s) { copyByType(d, s, _constructCopyMethod); }

// An unknown compare type counts as different, even for an object compared with itself.
bool qxMetaField::isAlikeByType(qxObject* a, qxObject* b, int compareType)
{
    switch (compareType) {
    case kIsAlikeCompareExactly: return isAlikeCompareExactly(a, b);
    case kIsAlikeCompareDeep: return isAlikeCompareDeep(a, b);
    case kIsAlikeCompareShallow: return isAlikeCompareShallow(a, b);
    case kIsAlikeCompareNoCompare: return isAlikeCompareNoCompare(a, b);
    default: return false;
    }
}

bool qxMetaField::isAlikeExactlyByMethod(qxObject* a, qxObject* b) { return isAlikeByType(a, b, _isAlikeExactlyMethod); }
bool qxMetaField::isAlikeDeepByMethod(qxObject* a, qxObject* b) { return isAlikeByType(a, b, _isAlikeDeepMethod); }
bool qxMetaField::isAlikeShallowByMethod(qxObject* a, qxObject* b) { return isAlikeByType(a, b, _isAlikeShallowMethod); }

// The return value is the distance to the next record: a value of 5 bytes takes 8, with 3 zero
// bytes after it. The destination must have room for the padded length. A non-persistent field
// writes nothing.
uint32_t qxMetaField::writeFieldRecord(qxObject* object, void* destination, qxDirectory* directory, bool swap)
{
    if (!_persistent)
        return 0;
    uint32_t n = writeRawFieldMem(fieldAddress(object), destination, directory, swap);
    uint32_t padded = (n + 3) & ~3u;
    // The padding goes into files: it must not carry stale memory.
    std::memset(static_cast<char*>(destination) + n, 0, padded - n);
    return padded;
}

uint32_t qxMetaField::readFieldRecord(qxObject* object, const void* source, qxDirectory* directory, bool swap)
{
    return (readRawFieldMem(fieldAddress(object), source, directory, swap) + 3) & ~3u;
}

// Skips a header of 4 bytes without looking at it and counts it in the result: a value of 2 bytes
// gives 4 + 4 = 8.
uint32_t qxMetaField::readFieldRecordAfterHeader(qxObject* object, const void* source, qxDirectory* directory,
                                                 bool swap)
{
    const char* value = static_cast<const char*>(source) + 4;
    return 4 + ((readRawFieldMem(fieldAddress(object), value, directory, swap) + 3) & ~3u);
}

// Goes through the virtual setFieldFromMemory, so a typed field can do more than copy bytes, while
// getFieldToMemory below hands out the raw bytes.
void qxMetaField::copyFieldFrom(qxObject* object, qxObject* source) { setFieldFromMemory(object, fieldAddress(source)); }

void qxMetaField::getFieldToMemory(qxObject* object, void* buffer)
{
    if (_size)
        std::memcpy(buffer, fieldAddress(object), _size);
}
