/*
 * Holds a directory's entries for objects, memory blocks and raw pointers, kept by target address
 * so that a pointer is found by binary search. An unnamed object met by the walk of addObject can
 * stay a small record in qxAddedRecords, placed after the list's slots; its entry object is made
 * on demand, and makeEntryObjects moves the records into the list. On reading, afterEntryRead
 * creates or looks up an entry's target before readMemory and readData fill it; on writing,
 * prepareWrite chooses the class that addSize and writeData use. The field code reaches the
 * directory through the operations table at the end.
 */
#include "qxDirectory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "qxDataList.h"
#include "qxDirectoryRecords.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxReport.h"
#include "qxResource.h"
#include "qxTypedMetaFields.h"

namespace {

void notPersistent(qxMetaField* field) { field->_persistent = false; }

// An index left at -1 means that there is none. The entries test for >= 0 and otherwise fall back:
// to the class by its name, to plain bytes, or to a default alignment.
void minusOne(qxMetaField* field)
{
    int32_t value = -1;
    field->setDefault(&value);
}

void minusOneNotPersistent(qxMetaField* field)
{
    minusOne(field);
    notPersistent(field);
}

void trueDefault(qxMetaField* field)
{
    bool value = true;
    field->setDefault(&value);
}

// A reference that the C++ code counts itself (or not at all): the field only describes it.
void plainReference(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_refCounted = false;
    ref->_shallowCopyMethod = qxMetaField::kCopyByReference;
    ref->_deepCopyMethod = qxMetaField::kCopyByReference;
    // A reset sets the pointer to null; it never resets the object referred to.
    ref->_resetMethod = qxMetaField::kResetByReference;
    ref->_persistent = false;
}

template <class List>
void ownedList(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = List::getMetaObject();
}

// Declares the class of the list without asking for its construction, unlike ownedList.
// addExternalDirectory and shareEntries make their lists on first use, so the pointer is null
// until then and has to be tested.
template <class List>
void listReference(qxMetaField* field)
{
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = List::getMetaObject();
}

template <const char* Text>
void stringDefault(qxMetaField* field)
{
    static_cast<qxStringMetaField*>(field)->setDefault(Text);
}
template <const char* Text>
void stringDefaultNotPersistent(qxMetaField* field)
{
    static_cast<qxStringMetaField*>(field)->setDefault(Text);
    field->_persistent = false;
}
// Named arrays, because a string literal cannot be a template argument while an array with static
// storage can.
constexpr char kNoMeta[] = "NoMeta";
constexpr char kVornic[] = "Vornic";
constexpr char kDefault[] = "default";

void stringNotPersistent(qxMetaField* field) { field->_persistent = false; }

void (*const kDirectoryDependencies[])() = {&qxDirEntry::registerClass, nullptr};
void directoryExtraRegistration();
const qxClassOptions kDirectoryOptions = {nullptr, &directoryExtraRegistration, kDirectoryDependencies, nullptr,
                                          nullptr, nullptr};

// Registering the directory class pulls in the classes of its entries and infos and installs the
// table through which reference fields look up and add targets.
void directoryExtraRegistration()
{
    void (*const registrations[])() = {&qxDirEntry::registerClass,           &qxObjectDirEntry::registerClass,
                                       &qxMemoryDirEntry::registerClass,     &qxExternalDirEntry::registerClass,
                                       &qxExternalIndexedEntry::registerClass, &qxExternalInfoEntry::registerClass,
                                       &qxInfo::registerClass,               &qxResource::registerClass};
    for (auto registration : registrations)
        registration();
    qxInstallDirectoryOperations();
}

uintptr_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// False when either side is null, so an unnamed entry matches no name, and a search for null finds
// nothing.
bool nameIs(const qxStringRef& name, const char* text)
{
    return text && name.get() && std::strcmp(name.get(), text) == 0;
}

}  // namespace

QX_DEFINE_OBJECT_LIST(qxInfoList, "qxInfo")
QX_DEFINE_OBJECT_LIST(qxDirectoryList, "qxDirectory")

// ------------------------------------------------------------- entries

QX_BEGIN_FIELDS(qxDirEntry)
    QX_FIELD_WITH(_index, qxIntMetaField, minusOneNotPersistent)
    QX_FIELD_WITH(_resolveMethod, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_refType, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_ref, qxRawRefMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDirEntry)

void qxDirEntry::construct()
{
    qxNamedObject::construct();
    _name.clear();
    _borrowedRef = false;
}

void qxDirEntry::setRef(void* ref) { _ref = ref; }

void qxDirEntry::holdObjectRef(void* ref)
{
    // After shareEntries the count on the target belongs to the directory, next to _refList. The
    // entry then just points; counting here as well would leave the object with a count that
    // nobody gives back.
    if (_borrowedRef) {
        _ref = ref;
        return;
    }
    // The new count is taken before the old one is given back: for the same object, releasing
    // first could destroy it. _ref already names the new object when the release runs.
    qxObject* object = static_cast<qxObject*>(ref);
    if (object)
        object->ref();
    qxObject* old = static_cast<qxObject*>(_ref);
    _ref = object;
    qxRelease(old);
}

void qxDirEntry::dropObjectRef()
{
    if (_borrowedRef) {
        _ref = nullptr;
        return;
    }
    qxObject* object = static_cast<qxObject*>(_ref);
    _ref = nullptr;
    qxRelease(object);
}
// The defaults make a plain entry pass through reading and writing without work: the steps
// succeed, nothing is counted, and findShared answers the entry itself, which means that no other
// stands in for it.
qxDirEntry* qxDirEntry::findShared(qxQXBFile*) { return this; }
void qxDirEntry::retainRef(void*) {}
void qxDirEntry::releaseRef(void*) {}
bool qxDirEntry::afterEntryRead(qxQXBFile*) { return true; }
bool qxDirEntry::resolve(qxQXBFile*) { return true; }
bool qxDirEntry::readDataOld(qxQXBFile*) { return true; }
bool qxDirEntry::readData(qxQXBFile*) { return true; }
bool qxDirEntry::readMemory(qxQXBFile*) { return true; }
void qxDirEntry::finishRead(bool) {}
void qxDirEntry::postProcessRead(qxQXBFile*) {}
void qxDirEntry::prepareWrite(qxQXBFile*) {}
bool qxDirEntry::addSize(qxQXBFile*) { return true; }
bool qxDirEntry::writeData(qxQXBFile*) { return true; }
bool qxDirEntry::writeMemory(qxQXBFile*) { return true; }
bool qxDirEntry::holdsReferences() { return false; }

// Object entries.

QX_BEGIN_FIELDS(qxObjectDirEntry)
    QX_FIELD_WITH(_typeMeta, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_typeMetaName, qxStringMetaField, (stringDefaultNotPersistent<kNoMeta>))
    QX_FIELD_WITH(_majorVersion, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_minorVersion, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_typeMetaIndex, qxIntMetaField, minusOne)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxObjectDirEntry)

void qxObjectDirEntry::construct()
{
    qxDirEntry::construct();
    _refType = kObjectRef;
    // Set by a read to the class whose layout the file holds. It is kept apart from _typeMeta,
    // which prepareWrite may later point at a write proxy.
    _recordedMeta = nullptr;
    // The name of the stored class is run-time state: only the index is stored.
    _typeMetaName.assign(kNoMeta);
}

void qxObjectDirEntry::destruct()
{
    dropObjectRef();
    qxDirEntry::destruct();
}

void qxObjectDirEntry::setRef(void* ref) { holdObjectRef(ref); }

// Looks for a pooled entry of the same entry class, object class and name, which can then stand at
// several positions. Names are compared as pointers because they are pooled, and two unnamed
// entries match with null on both sides. Without a match this entry joins the pool for later ones.
qxDirEntry* qxObjectDirEntry::findShared(qxQXBFile* file)
{
    qxObjectList* pool = file->_entryPool;
    if (!pool)
        return this;
    for (int i = 0; i < pool->getCount(); ++i) {
        qxObject* candidate = pool->get(i);
        if (!candidate || candidate->_meta != _meta)
            continue;
        auto* other = static_cast<qxObjectDirEntry*>(candidate);
        if (other != this && other->_typeMeta == _typeMeta &&
            other->_name.get() == _name.get())
            return other;
    }
    pool->append(this);
    return this;
}

// Counts on behalf of the directory's _refList and leaves _ref alone. The pair is used for an
// entry that has given up its own count.
void qxObjectDirEntry::retainRef(void* ref)
{
    if (ref)
        static_cast<qxObject*>(ref)->ref();
}

void qxObjectDirEntry::releaseRef(void* ref) { qxRelease(static_cast<qxObject*>(ref)); }

bool qxObjectDirEntry::afterEntryRead(qxQXBFile* file)
{
    // A stored index takes precedence over the name. An index that yields no class makes the file
    // corrupt, while an unknown name merely leaves the entry without an object.
    qxMetaObject* meta = _typeMetaIndex >= 0 ? file->getFileMetaObject(_typeMetaIndex)
                                             : (_typeMetaName.get() ? qxFindMetaObject(_typeMetaName.get()) : nullptr);
    if (_typeMetaIndex >= 0 && !meta) {
        file->markCorrupt("an object entry names a class outside the file's class list");
        return false;
    }
    _typeMeta = meta;
    _recordedMeta = meta;
    if (!meta)
        return true;
    _typeMetaName.assign(meta->getName());
    // An abstract class is created as its proxy; one without proxy cannot be.
    qxObject* object = meta->resolveConcrete() ? meta->resolveConcrete()->createInstanceForRead(file->getObjectPool())
                                               : nullptr;
    // A class that cannot be instantiated does not stop the read here: the file is flagged and the
    // entry keeps a null target, which readData, finishRead and postProcessRead accept.
    if (!object) {
        file->_hasCriticalFailure = true;
        return true;
    }
    _ref = object;   // the creation count is the entry's
    file->noteCreatedForRead(object);
    return true;
}

bool qxObjectDirEntry::readData(qxQXBFile* file)
{
    qxObject* object = getObject();
    if (!object)
        return true;
    // The record is laid out by the class named in the file. For an abstract class the object
    // itself is of the proxy's class, so its own class would be the wrong guide.
    return file->readObjectRecord(object, _recordedMeta);
}

// Passes on the recorded class in the first call for the object and null otherwise, so that the
// object can tell the two apart.
void qxObjectDirEntry::finishRead(bool first)
{
    if (qxObject* object = getObject())
        object->finishRead(first ? _recordedMeta : nullptr);
}

void qxObjectDirEntry::postProcessRead(qxQXBFile*)
{
    if (qxObject* object = getObject())
        object->postProcessRead();
}

void qxObjectDirEntry::prepareWrite(qxQXBFile*)
{
    qxObject* object = getObject();
    _typeMeta = object ? object->getMeta() : nullptr;
    // _writeProxy holds the address of a function that answers the class to write as. A null
    // answer keeps the object's own class.
    if (_typeMeta && _typeMeta->_writeProxy) {
        qxMetaObject* proxy = reinterpret_cast<qxMetaObject* (*)()>(_typeMeta->_writeProxy)();
        if (proxy)
            _typeMeta = proxy;
    }
}

bool qxObjectDirEntry::addSize(qxQXBFile* file)
{
    qxObject* object = getObject();
    if (!object || !_typeMeta)
        return false;
    // Relies on the class chosen by prepareWrite. The class gets its number in the file here, and
    // the record's size is counted towards the buffer that writeData fills later.
    _typeMetaIndex = file->addFileMetaObject(_typeMeta);
    if (_typeMetaIndex < 0)
        return false;
    file->addObjectCount(file->objectRecordSize(object, _typeMeta));
    return true;
}

bool qxObjectDirEntry::writeData(qxQXBFile* file)
{
    qxObject* object = getObject();
    uint8_t* place = file->getBufferPointer();
    // Computed by the same call as in addSize, so the pointer moves on by what was counted. It
    // moves only after the record was written.
    uint32_t size = file->objectRecordSize(object, _typeMeta);
    if (!place || !file->writeObjectRecord(object, _typeMeta, place, size))
        return false;
    file->setBufferPointer(place + size);
    return true;
}

// Memory entries.

namespace {
void unsignedCharType(qxMetaField*) {}
}  // namespace

QX_BEGIN_FIELDS(qxMemoryDirEntry)
    QX_FIELD(_memSize, qxIntMetaField)
    QX_FIELD_WITH(_memTypeSize, qxIntMetaField, minusOneNotPersistent)
    QX_FIELD_WITH(_memType, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_memTypeIndex, qxIntMetaField, minusOne)
    QX_FIELD_WITH(_refCounted, qxBoolMetaField, trueDefault)
    QX_FIELD_WITH(_alignmentTypeIndex, qxIntMetaField, minusOne)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMemoryDirEntry)

void qxMemoryDirEntry::construct()
{
    qxDirEntry::construct();
    (void)unsignedCharType;
    _refType = kMemoryRef;
    _memType = qxUnsignedCharMetaField::prototype();
    _blockOwned = false;
    _blockConverted = false;
    _claims = 0;
}

void qxMemoryDirEntry::destruct()
{
    // A block that no object of the read took over is freed with its entry.
    if (_blockOwned && _ref) {
        // Elements converted by readData hold a count each when the block counts its references.
        // These are given back before the block goes; an unconverted block still holds file
        // indices, which must not be taken for pointers. The slot is zeroed before the release, so
        // code run by it finds no stale pointer.
        if (_blockConverted && _refCounted && _memType && _memType->isOfType(qxObjectRefMetaField::peekMetaObject())) {
            uint64_t n = qxGetMemorySize(_ref) / sizeof(void*);
            for (uint64_t k = 0; k < n; ++k) {
                qxObject* object;
                std::memcpy(&object, static_cast<char*>(_ref) + k * sizeof(void*), sizeof object);
                std::memset(static_cast<char*>(_ref) + k * sizeof(void*), 0, sizeof object);
                qxRelease(object);
            }
        }
        qxFree(_ref);
    }
    _ref = nullptr;
    _blockOwned = false;
    qxDirEntry::destruct();
}

bool qxMemoryDirEntry::holdsReferences()
{
    qxMetaObject* ref = qxRefMetaField::peekMetaObject();
    return _memType && ref && _memType->isOfType(ref);
}

// The block's size in the file, where a reference takes 4 bytes whatever its width in memory. With
// 8-byte pointers, 40 bytes of references are 5 elements and count as 20 bytes.
uint32_t qxMemoryDirEntry::fileSize() const
{
    if (const_cast<qxMemoryDirEntry*>(this)->holdsReferences())
        return uint32_t(_memSize) / uint32_t(sizeof(void*)) * 4u;
    return uint32_t(_memSize);
}

// Blocks share an entry when element type, size and counting agree; the target itself differs and
// comes from the directory's _refList.
qxDirEntry* qxMemoryDirEntry::findShared(qxQXBFile* file)
{
    qxObjectList* pool = file->_entryPool;
    // A block no object took over is freed with its entry: that entry stays this directory's own.
    if (!pool || _blockOwned)
        return this;
    for (int i = 0; i < pool->getCount(); ++i) {
        qxObject* candidate = pool->get(i);
        if (!candidate || candidate->_meta != _meta)
            continue;
        auto* other = static_cast<qxMemoryDirEntry*>(candidate);
        if (other != this && other->_memTypeIndex == _memTypeIndex &&
            other->_memSize == _memSize && other->_refCounted == _refCounted)
            return other;
    }
    pool->append(this);
    return this;
}

bool qxMemoryDirEntry::addSize(qxQXBFile* file)
{
    if (!_ref)
        return false;
    qxMetaField* type = _memType ? _memType : qxUnsignedCharMetaField::prototype();
    _memTypeIndex = type ? type->_internalIndex : -1;
    // Blocks start at multiples of 4 in the file: 10 bytes are counted as 12. readMemory takes the
    // same rounded size, so both sides stay in step.
    file->addMemoryCount((fileSize() + 3u) & ~3u);
    return true;
}

bool qxMemoryDirEntry::writeMemory(qxQXBFile*) { return true; }

bool qxMemoryDirEntry::afterEntryRead(qxQXBFile* file)
{
    _memType = _memTypeIndex >= 0 ? file->getFileFieldType(_memTypeIndex) : nullptr;
    // A type missing for an index inside the file's type list is let through, and the block is
    // then treated as plain bytes. An index past the list makes the file corrupt.
    if (_memTypeIndex >= 0 && !_memType && _memTypeIndex >= file->_metaFieldCount) {
        file->markCorrupt("a memory entry names a field type outside the file's type list");
        return false;
    }
    if (_memSize < 0) {
        file->markCorrupt("a memory entry has a negative size");
        return false;
    }
    // Asked before the allocation, so that a refused size allocates nothing.
    if (!file->reserveMemoryBytes(uint32_t(_memSize)))
        return false;
    int alignment = _alignmentTypeIndex >= 0 ? file->getFileAlignment(_alignmentTypeIndex)
                                             : (_memType ? _memType->getAlignment() : 16);
    if (alignment <= 0 || alignment > 4096)
        alignment = 16;
    // In memory a reference element takes a pointer; in the file 4 bytes.
    uint64_t bytes = uint64_t(uint32_t(_memSize));
    // The opposite of fileSize: 20 bytes in the file are 5 references and need 40 bytes with
    // 8-byte pointers. readData relies on this room when it widens the elements in place.
    if (holdsReferences())
        bytes = bytes / 4u * sizeof(void*);
    // An empty block still gets an address of its own, since a null target would read as no block
    // at all.
    if (bytes == 0)
        bytes = 1;
    void* block = qxMallocAlignedInPool(bytes, uint16_t(alignment > 4 ? alignment : 4), file->getDataPool());
    if (!block) {
        file->markCorrupt("a memory block could not be allocated");
        return false;
    }
    std::memset(block, 0, size_t(bytes));
    _ref = block;
    _blockOwned = true;
    return true;
}

bool qxMemoryDirEntry::readMemory(qxQXBFile* file)
{
    uint32_t size = uint32_t(_memSize);
    // Taken from the file even if there is no block to fill: the read position has to pass these
    // bytes so that the next entry finds its own.
    const uint8_t* source = file->takeMemoryBytes((size + 3u) & ~3u);
    if (!source)
        return false;
    if (!_ref)
        return true;
    if (!holdsReferences())
        std::memcpy(_ref, source, size);
    else
        std::memcpy(_ref, source, size / 4u * 4u);   // indices, converted by readData
    return true;
}

bool qxMemoryDirEntry::readData(qxQXBFile* file)
{
    if (!_ref)
        return true;
    if (!holdsReferences()) {
        // Swapping goes by element, so the byte size is turned into an element count first: 12
        // bytes of 4-byte elements are 3 swaps. Single-byte elements and blocks of unknown type
        // stay as they are.
        if (file->isSwapping() && _memType) {
            int element = _memType->getElementSize();
            if (element > 1)
                _memType->swapEndian(_ref, int(uint32_t(_memSize) / uint32_t(element)));
        }
        return true;
    }
    // Entry indices to pointers, in place, from the last element down (pointers are wider).
    uint32_t count = uint32_t(_memSize) / 4u;
    uint8_t* bytes = static_cast<uint8_t*>(_ref);
    bool objects = _memType->isOfType(qxObjectRefMetaField::peekMetaObject());
    bool blocks = _memType->isOfType(qxMemoryRefMetaField::peekMetaObject());
    bool strings = _memType->isOfType(qxStringMetaField::peekMetaObject());
    // Going down, a pointer is written over words already read. With 3 elements and 8-byte
    // pointers, the word at byte 8 becomes the pointer at 16, the one at 4 goes to 8, and the one
    // at 0 stays at 0; going up, the first pointer would overwrite the second word.
    for (uint32_t k = count; k-- > 0;) {
        uint32_t word;
        std::memcpy(&word, bytes + 4u * k, 4);
        if (file->isSwapping())
            word = __builtin_bswap32(word);
        int32_t index = int32_t(word);
        void* pointer = nullptr;
        // An index of -1 is a null reference. A bad index marks the file corrupt but the loop goes
        // on, so that the block ends up holding pointers and nulls throughout and no leftover
        // indices.
        if (index != -1 && !strings) {
            qxDirEntry* target = file->entryAt(index);
            if (!target) {
                file->markCorrupt("a memory block refers to an entry that does not exist");
            } else if (objects) {
                if (target->_refType == kObjectRef && !target->isOfType(qxMemoryDirEntry::peekMetaObject()))
                    pointer = file->getEntryRef(index);
                else
                    file->markCorrupt("an object reference in a memory block names a memory block");
            } else if (blocks) {
                // A block can be claimed by one reference. A block naming itself, or one that is
                // claimed already, would otherwise be freed twice by its holders.
                if (target->isOfType(qxMemoryDirEntry::peekMetaObject()) && target != this && file->claimBlock(index))
                    pointer = file->getEntryRef(index);
                else
                    file->markCorrupt("a block reference in a memory block is not an unshared block");
            }
            // A raw pointer means nothing outside the process that wrote it: it reads as null.
        }
        std::memcpy(bytes + sizeof(void*) * k, &pointer, sizeof pointer);
    }
    // Counted in a pass of its own after the conversion and before _blockConverted is set. This
    // runs for a corrupt file too, so that destruct releases just what was counted here.
    if (objects && _refCounted)
        for (uint32_t k = 0; k < count; ++k) {
            qxObject* object;
            std::memcpy(&object, bytes + sizeof(void*) * k, sizeof object);
            if (object)
                object->ref();
        }
    _blockConverted = true;
    // From here on the size is the one in memory. A second call would take the pointers for
    // indices, so the conversion may run once per read.
    _memSize = int32_t(count * sizeof(void*));
    return !file->isCorrupt();
}

// External entries.

QX_BEGIN_FIELDS(qxExternalDirEntry)
    QX_FIELD_WITH(_directoryName, qxStringMetaField, (stringDefault<kVornic>))
    QX_FIELD_WITH(_entryName, qxStringMetaField, (stringDefault<kDefault>))
    QX_FIELD(_entryIndex, qxIntMetaField)
    QX_FIELD_WITH(_externalFilePath, qxStringMetaField, stringNotPersistent)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxExternalDirEntry)

void qxExternalDirEntry::construct()
{
    qxDirEntry::construct();
    _resolveMethod = kGlobal;
    _refType = kObjectRef;
}

void qxExternalDirEntry::destruct()
{
    dropObjectRef();
    qxDirEntry::destruct();
}

void qxExternalDirEntry::setRef(void* ref) { holdObjectRef(ref); }

void qxExternalDirEntry::setDirectoryName(const char* text) { _directoryName.assign(text); }
void qxExternalDirEntry::setEntryName(const char* text) { _entryName.assign(text); }

// A target that cannot be loaded is reported as a warning and leaves _ref null; the read of the
// file itself goes on. The base path is stored first because loadFile uses it for its second
// attempt.
bool qxExternalDirEntry::afterEntryRead(qxQXBFile* file)
{
    _externalFilePath.assign(file->_basePath.get() ? file->_basePath.get() : "");
    load(reinterpret_cast<UserLoadFunction>(file->_userLoadFunction));
    if (!_ref) {
        int answer = qxReportWarning("qxQXBFile::readFile() - External Entry \"%s\" failed to load with base path "
                                     "(\"%s\")\n",
                                     _entryName.c_str(), _externalFilePath.c_str());
        if (answer == kDebug)
            qxDebugBreak();
    }
    return true;
}

bool qxExternalDirEntry::load(UserLoadFunction function)
{
    qxResource* resource = qxGetResourceManager();
    // Without a resource manager or a directory name there is nowhere to look, so the answer of
    // the user's function is final, if there is one.
    if (!resource || !_directoryName.get())
        return function ? function(this) : false;
    qxDirectory* directory = resource->getDirectory(_directoryName.get());
    if (!directory) {
        directory = qxDirectory::instantiateFromPool(nullptr);
        if (!directory)
            return false;
        directory->setName(_directoryName.get());
        resource->addDirectory(directory);
    }
    // The directory in memory is asked first and the file is read only if that fails. A successful
    // call has set _ref through setRef, which takes a count.
    bool found = directory->resolveExternalEntry(this) || loadFile(function);
    if (found && _ref) {
        // Later entries naming the same object resolve from the directory itself.
        if (!directory->getEntryByName(_entryName.get())) {
            // A copy goes into the directory rather than this entry, which belongs to the file
            // being read. It gets the external name as its own name, since getEntryByName compares
            // that one.
            qxObject* copy = createCopy(qxObject::kDeepCopy);
            if (copy) {
                auto* entry = static_cast<qxExternalDirEntry*>(copy);
                entry->_name.assign(_entryName.get());
                entry->_refType = kObjectRef;
                entry->_index = directory->getEntryCount();
                entry->_ref = nullptr;   // the copy took the pointer without its count
                entry->setRef(_ref);
                directory->append(entry);
                copy->unref();
            }
        }
    } else if (!found && function) {
        // The user's function is the last resort, after both the directory and the file failed. It
        // has to set the entry's target as well: without _ref the result is false.
        found = function(this);
    }
    // Gives back the count that came with the directory, whether it was looked up or just made.
    directory->unref();
    return found && _ref;
}

bool qxExternalDirEntry::loadFile(UserLoadFunction function)
{
    qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
    if (!file)
        return false;
    file->_userLoadFunction = reinterpret_cast<void*>(function);
    // Tries the directory name as a path of its own first and then below the base path. With the
    // base path "data" and the name "a.qxb" the second attempt reads "data/a.qxb". A count of 0 is
    // treated like a failure.
    int count = file->readFile(_directoryName.get());
    if (count <= 0 && _externalFilePath.get() && *_externalFilePath.get()) {
        std::string path = std::string(_externalFilePath.get()) + "/" + _directoryName.get();
        count = file->readFile(path.c_str());
    }
    void* target = nullptr;
    if (count > 0) {
        // If the file has no entry of the wanted name, its entry named "root" is taken instead.
        target = file->getRefByName(_entryName.get());
        if (!target)
            target = file->getRefByName("root");
    }
    bool found = target != nullptr;
    // The target's count is taken while the file still holds the object. Releasing the file first
    // could destroy it.
    if (found)
        setRef(target);
    file->unref();
    return found;
}

QX_BEGIN_FIELDS(qxExternalInfoEntry)
    QX_FIELD(_key, qxStringMetaField)
    QX_FIELD_WITH(_directoryIndex, qxIntMetaField, minusOne)
    QX_FIELD(_infoName, qxStringMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxExternalInfoEntry)

void qxExternalInfoEntry::construct()
{
    qxDirEntry::construct();
    _refType = kObjectRef;
}

void qxExternalInfoEntry::destruct()
{
    dropObjectRef();
    qxDirEntry::destruct();
}

void qxExternalInfoEntry::setRef(void* ref) { holdObjectRef(ref); }

bool qxExternalInfoEntry::afterEntryRead(qxQXBFile* file)
{
    qxDirectoryList* list = file->_externalDirectoryList;
    // An index outside the external directories leaves the entry without a target and does not
    // fail the read. With a valid index the info is found by name and asked for the object behind
    // the key, the counterpart of addExternalInfoEntry.
    if (!list || _directoryIndex < 0 || _directoryIndex >= list->getCount())
        return true;
    qxDirectory* directory = list->getAt(_directoryIndex);
    qxInfo* info = directory ? directory->findInfo(_infoName.get()) : nullptr;
    setRef(info ? info->getReference(_key.get()) : nullptr);
    return true;
}

QX_BEGIN_FIELDS(qxExternalIndexedEntry)
    QX_FIELD(_directoryIndex, qxIntMetaField)
    QX_FIELD(_entryIndex, qxIntMetaField)
    QX_FIELD_WITH(_entryType, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_entryTypeIndex, qxIntMetaField, minusOne)
    QX_FIELD_WITH(_objectType, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_objectTypeIndex, qxIntMetaField, minusOne)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxExternalIndexedEntry)

void qxExternalIndexedEntry::construct()
{
    qxDirEntry::construct();
    _refType = kObjectRef;
}

void qxExternalIndexedEntry::destruct()
{
    dropObjectRef();
    qxDirEntry::destruct();
}

void qxExternalIndexedEntry::setRef(void* ref) { holdObjectRef(ref); }

bool qxExternalIndexedEntry::resolve(qxQXBFile* file)
{
    qxDirectoryList* list = file->_externalDirectoryList;
    // The external directory and the entry in it are found by position, so the external list has
    // to be in the order it had when the indices were stored. Positions out of range leave the
    // target null.
    if (!list || _directoryIndex < 0 || _directoryIndex >= list->getCount())
        return true;
    qxDirectory* directory = list->getAt(_directoryIndex);
    if (!directory || _entryIndex < 0 || _entryIndex >= directory->getEntryCount())
        return true;
    qxDirEntry* target = directory->getEntry(_entryIndex);
    // Only objects are counted references here; anything else stays unresolved.
    if (target && target->_refType == kObjectRef && !target->isOfType(qxMemoryDirEntry::peekMetaObject()))
        setRef(directory->getEntryRef(_entryIndex));
    return true;
}

// ---------------------------------------------------------------- infos

QX_BEGIN_FIELDS(qxInfo)
    QX_FIELD_WITH(_directory, qxObjectRefMetaField, plainReference)
    QX_FIELD(_resolveState, qxBoolMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxInfo)

bool qxInfo::addReference(qxDirectory* directory, qxObject* object)
{
    if (!directory || !object || !_meta)
        return false;
    qxMetaObject* refClass = qxRefMetaField::peekMetaObject();
    // Looks for a reference field of this info that holds the object, past the built-in fields. On
    // a hit the directory records the field's name as key, and getReference turns that key back
    // into the object on reading.
    for (int i = qxObject::getBuiltInFieldCount(); i < _meta->getMetaFieldCount(); ++i) {
        qxMetaField* field = _meta->getMetaField(i);
        if (!field || !refClass || !field->isOfType(refClass))
            continue;
        if (static_cast<qxRefMetaField*>(field)->getPointer(this) == object)
            return directory->addExternalInfoEntry(this, field->getFieldName(), object);
    }
    return false;
}

// Accepts object references alone, since the caller counts the result as an object. A key naming
// another kind of field gives null.
qxObject* qxInfo::getReference(const char* fieldName)
{
    qxMetaField* field = _meta && fieldName ? _meta->getMetaFieldByName(fieldName) : nullptr;
    qxMetaObject* objectRef = qxObjectRefMetaField::peekMetaObject();
    if (!field || !objectRef || !field->isOfType(objectRef))
        return nullptr;
    return static_cast<qxObjectRefMetaField*>(field)->getObject(this);
}

QX_BEGIN_FIELDS(qxNamedObjectInfo)
    QX_FIELD_WITH(_objects, qxObjectRefMetaField, ownedList<qxNamedObjectList>)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxNamedObjectInfo)

bool qxNamedObjectInfo::addReference(qxDirectory* directory, qxObject* object)
{
    // A listed object is recorded under its own name instead of a field name. Anything else falls
    // back to the search through the fields.
    if (_objects && object && _objects->indexOf(object) >= 0) {
        auto* named = static_cast<qxNamedObject*>(object);
        return directory->addExternalInfoEntry(this, named->getName(), object);
    }
    return qxInfo::addReference(directory, object);
}

// Asks the listed objects first and the fields afterwards. An object named like one of the fields
// therefore hides that field.
qxObject* qxNamedObjectInfo::getReference(const char* key)
{
    if (!key)
        return nullptr;
    if (_objects)
        for (int i = 0; i < _objects->getCount(); ++i) {
            qxNamedObject* object = _objects->getAt(i);
            if (object && nameIs(object->_name, key))
                return object;
        }
    return qxInfo::getReference(key);
}

void qxNamedObjectInfo::addNamedObject(qxNamedObject* object)
{
    // Refuses objects without a name and names already taken: getReference answers the first
    // match, so a second object of the same name could not be reached by its key.
    if (!object || !object->_name.get() || !*object->_name.get() || !_objects || _objects->indexOf(object) >= 0)
        return;
    for (int i = 0; i < _objects->getCount(); ++i) {
        qxNamedObject* other = _objects->getAt(i);
        if (other && nameIs(other->_name, object->_name.get()))
            return;
    }
    _objects->append(object);
}

void qxNamedObjectInfo::removeNamedObject(qxNamedObject* object)
{
    int index = _objects ? _objects->indexOf(object) : -1;
    if (index >= 0)
        _objects->removeAt(index);
}

void qxNamedObjectInfo::removeNamedObjectByName(const char* name)
{
    if (!_objects || !name)
        return;
    for (int i = 0; i < _objects->getCount(); ++i) {
        qxNamedObject* object = _objects->getAt(i);
        if (object && nameIs(object->_name, name)) {
            _objects->removeAt(i);
            return;
        }
    }
}

// ----------------------------------------------------------- directory

QX_BEGIN_FIELDS(qxDirectory)
    QX_FIELD(_name, qxStringMetaField)
    QX_FIELD_WITH(_externalDirectoryList, qxObjectRefMetaField, listReference<qxDirectoryList>)
    QX_FIELD_WITH(_infoList, qxObjectRefMetaField, ownedList<qxInfoList>)
    QX_FIELD_WITH(_managingResource, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_loadPendingState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_validState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_compatibleState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_loadedRefCount, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_metaFieldPerObjectIndices, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_concreteState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_sharingState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_refList, qxObjectRefMetaField, listReference<qxPointerList>)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxDirectory, &kDirectoryOptions)

qxMetaObject* qxDirectory::getElementMetaObject() { return qxDirEntry::getMetaObject(); }

// ------------------------------------------------------- added records

namespace {

typedef qxAddedRecords::Leaf Leaf;
typedef qxAddedRecords::Waiting Waiting;
// Leaves kept for the next directory: up to 8 MB, about 350,000 records.
constexpr size_t kSpareLeaves = (8 << 20) / sizeof(Leaf);
// The room of the waiting records, kept as the leaves are (up to 8 MB): a
// new room would be grown and every page of it faulted in.
constexpr size_t kSpareWaitingBytes = 8 << 20;

// Shared by the directories of the whole process, hence the lock around each use of the two
// stores.
struct Spares {
    std::mutex lock;
    std::vector<void*> leaves;
    std::vector<Waiting> room;
};

// Never destroyed: a directory may be released while the process ends.
Spares& spares()
{
    static Spares* kept = new Spares;
    return *kept;
}

// The leaf comes back uninitialised, whether kept or newly allocated; the caller's sizes say which
// slots count. The lock is released before malloc is called. Null when memory is out.
Leaf* takeLeaf()
{
    Spares& kept = spares();
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        if (!kept.leaves.empty()) {
            void* leaf = kept.leaves.back();
            kept.leaves.pop_back();
            return static_cast<Leaf*>(leaf);
        }
    }
    return static_cast<Leaf*>(std::malloc(sizeof(Leaf)));
}

// Leaves beyond the limit are freed instead of kept. The leaves must be unlinked from their node,
// or the node about to go, since another directory may take them at once.
void giveLeaves(Leaf* const* leaves, size_t count)
{
    Spares& kept = spares();
    std::lock_guard<std::mutex> hold(kept.lock);
    for (size_t i = 0; i < count; ++i) {
        if (kept.leaves.size() < kSpareLeaves)
            kept.leaves.push_back(leaves[i]);
        else
            std::free(leaves[i]);
    }
}

// Takes the kept room in place of an empty one that is smaller.
void takeWaitingRoom(std::vector<Waiting>& waiting)
{
    if (!waiting.empty())
        return;
    Spares& kept = spares();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.room.capacity() > waiting.capacity())
        waiting.swap(kept.room);
}

// Empties the room, and keeps it when it is larger than the one kept.
void giveWaitingRoom(std::vector<Waiting>& waiting)
{
    waiting.clear();
    if (waiting.capacity() * sizeof(Waiting) <= kSpareWaitingBytes) {
        Spares& kept = spares();
        std::lock_guard<std::mutex> hold(kept.lock);
        // After the swap the smaller room is left in the argument. It is freed below, outside the
        // lock.
        if (kept.room.capacity() < waiting.capacity())
            waiting.swap(kept.room);
    }
    std::vector<Waiting>().swap(waiting);
}

// Makes the first n slots of a 1-based binary indexed tree, which hold the
// counts, hold the tree.
void buildCountTree(int32_t* tree, size_t n)
{
    for (size_t k = 1; k <= n; ++k) {
        // k & (~k + 1) is the lowest set bit of k, and k plus that bit is the next slot whose
        // range includes k. Counts of 1, 1, 1, 1 become 1, 2, 1, 4: slot 2 covers two nodes, slot
        // 4 all four.
        const size_t up = k + (k & (~k + 1));
        if (up <= n)
            tree[up] += tree[k];
    }
}

// The sum of the first n sizes, in four running sums (the adds need not wait on each other).
int sumOf(const int32_t* sizes, int n)
{
    int a = 0, b = 0, c = 0, d = 0, k = 0;
    for (; k + 4 <= n; k += 4) {
        a += sizes[k];
        b += sizes[k + 1];
        c += sizes[k + 2];
        d += sizes[k + 3];
    }
    for (; k < n; ++k)
        a += sizes[k];
    return a + b + c + d;
}

// How many of the n ascending targets (a leaf's or a node's, at most 64) are
// below the address: counted, not searched, so that no branch is mispredicted
// and the loads of the run go out together.
int countBelow(const uintptr_t* targets, int n, uintptr_t address)
{
    int below = 0;
    for (int k = 0; k < n; ++k)
        below += targets[k] < address;
    return below;
}

// As std::lower_bound over many targets, without branches on the comparisons.
int lowerBoundOf(const uintptr_t* targets, int n, uintptr_t address)
{
    // Halves the range with a conditional move. For the targets 10, 20, 30, 40, 50 and the address
    // 35, base goes to 30 and then to 40, where the last comparison adds nothing: the result is 3,
    // the place of 40.
    const uintptr_t* base = targets;
    while (n > 1) {
        const int half = n / 2;
        base = base[half - 1] < address ? base + half : base;
        n -= half;
    }
    return int(base - targets) + (n == 1 && *base < address);
}

}  // namespace

// The number of leaf records before a node, as a prefix sum of the tree. For node 6 the slots 6
// and 4 are added: clearing the lowest set bit leads from one to the next.
int qxAddedRecords::nodeStart(int node) const
{
    int sum = 0;
    for (int k = node; k > 0; k -= k & -k)
        sum += _nodeTree[size_t(k)];
    return sum;
}

// The plain count and the tree change together, because rebuildNodeCounts starts again from the
// plain ones. With 8 nodes, a change in node 2 goes to the slots 3, 4 and 8.
void qxAddedRecords::addToNodeCount(int node, int delta)
{
    _nodeCounts[size_t(node)] += delta;
    const int nodes = int(_nodes.size());
    for (int k = node + 1; k <= nodes; k += k & -k)
        _nodeTree[size_t(k)] += delta;
}

// Needed when a node was inserted or taken out: the later nodes get new numbers, so the tree
// cannot be patched. Remembered spots hold node numbers too and are forgotten for the same reason.
void qxAddedRecords::rebuildNodeCounts()
{
    const size_t nodes = _nodes.size();
    _nodeTree.assign(nodes + 1, 0);
    std::copy(_nodeCounts.begin(), _nodeCounts.end(), _nodeTree.begin() + 1);
    buildCountTree(_nodeTree.data(), nodes);
    forgetSearch();
}

// Points _seen at the leaf that holds record i of the leaves and sets its start. i must be below
// _count; callers handle the place past the end themselves. The offset is not filled in for i:
// callers work it out as i minus start.
void qxAddedRecords::seek(int i) const
{
    const int nodes = int(_nodes.size());
    // The next leaf of a walk in order.
    if (_seen.node >= 0 && i == _seen.start + sizeOf(_seen)) {
        const Node* node = _nodes[size_t(_seen.node)];
        _seen.start = i;
        if (_seen.leaf + 1 < node->leaves) {
            ++_seen.leaf;
            return;
        }
        if (_seen.node + 1 < nodes) {
            ++_seen.node;
            _seen.leaf = 0;
            return;
        }
    }
    // Descends the tree by powers of two and skips as many whole nodes as fit into i. With nodes
    // of 100, 50 and 70 records and i = 120, step 2 covers 150 and is refused, step 1 covers 100
    // and is taken: node 1 with a rest of 20.
    int n = 0, rest = i;
    int step = 1;
    while (step * 2 <= nodes)
        step *= 2;
    for (; step > 0; step /= 2)
        if (n + step <= nodes && _nodeTree[size_t(n + step)] <= rest) {
            n += step;
            rest -= _nodeTree[size_t(n)];
        }
    const Node* node = _nodes[size_t(n)];
    // What remains is walked off leaf by leaf inside the node. At the end rest is the offset in
    // the leaf, so i - rest is the leaf's first place.
    int leaf = 0;
    while (leaf + 1 < node->leaves && rest >= node->sizes[leaf])
        rest -= node->sizes[leaf++];
    _seen.node = n;
    _seen.leaf = leaf;
    _seen.start = i - rest;
    _seen.offset = 0;
}

// A leaf's first target is repeated in its node, and the first leaf's again in _nodeFirsts. The
// searches read these copies, so a change at offset 0 has to be carried up.
void qxAddedRecords::noteFirst(int node, int leaf)
{
    Node* n = _nodes[size_t(node)];
    n->firsts[leaf] = n->leaf[leaf]->targets[0];
    if (leaf == 0)
        _nodeFirsts[size_t(node)] = n->firsts[0];
}

// A full node gives its upper half of leaves to a new node after it.
bool qxAddedRecords::splitNode(Spot& spot)
{
    Node* fresh = nullptr;
    if (!_spareNodes.empty()) {
        fresh = _spareNodes.back();
        _spareNodes.pop_back();
    } else {
        fresh = new (std::nothrow) Node;
    }
    if (!fresh)
        return false;
    // A split may spend a spare that reserveFor had promised to the waiting records. Setting this
    // to 0 makes the next call count the spares again.
    _reservedFor = 0;
    try {
        // All the room is obtained before anything is moved. The inserts below then cannot throw
        // half way through and leave the four tables with different lengths.
        _nodes.reserve(_nodes.size() + 1);
        _nodeFirsts.reserve(_nodes.size() + 1);
        _nodeCounts.reserve(_nodes.size() + 1);
        _nodeTree.reserve(_nodes.size() + 2);
    } catch (const std::bad_alloc&) {
        delete fresh;
        return false;
    }
    Node* node = _nodes[size_t(spot.node)];
    // The lower half stays and the rest moves to the new node, which goes right behind it, so the
    // order of the records does not change.
    constexpr int half = kLeavesPerNode / 2;
    const int moved = node->leaves - half;
    std::memcpy(fresh->firsts, node->firsts + half, size_t(moved) * sizeof(uintptr_t));
    std::memcpy(fresh->sizes, node->sizes + half, size_t(moved) * sizeof(int32_t));
    std::memcpy(fresh->leaf, node->leaf + half, size_t(moved) * sizeof(Leaf*));
    fresh->leaves = moved;
    node->leaves = half;
    const int movedRecords = sumOf(fresh->sizes, moved);
    const size_t at = size_t(spot.node) + 1;
    _nodes.insert(_nodes.begin() + long(at), fresh);
    _nodeFirsts.insert(_nodeFirsts.begin() + long(at), fresh->firsts[0]);
    _nodeCounts.insert(_nodeCounts.begin() + long(at), movedRecords);
    _nodeCounts[at - 1] -= movedRecords;
    rebuildNodeCounts();
    // The spot's leaf keeps its place among the records.
    if (spot.leaf >= half) {
        // The leaf may have moved with the upper half: leaf half + 3 of the old node is now leaf 3
        // of the next one.
        ++spot.node;
        spot.leaf -= half;
    }
    return true;
}

// Makes room in the full leaf of the spot for the record going to its
// offset: appending at its end or its front starts a leaf of its own (records
// added in order fill their leaves); elsewhere the leaf's upper half moves to
// a new one.
bool qxAddedRecords::splitLeaf(Spot& spot)
{
    Leaf* fresh = nullptr;
    if (!_spareLeaves.empty()) {
        fresh = _spareLeaves.back();
        _spareLeaves.pop_back();
    } else {
        fresh = takeLeaf();
    }
    if (!fresh)
        return false;
    _reservedFor = 0;
    // A full node is split first, as the new leaf needs a slot in it. This may move the spot to
    // the next node, so the node is looked up afterwards. On failure nothing has changed and the
    // leaf goes back.
    if (_nodes[size_t(spot.node)]->leaves == kLeavesPerNode && !splitNode(spot)) {
        giveLeaves(&fresh, 1);
        return false;
    }
    Node* node = _nodes[size_t(spot.node)];
    Leaf* full = node->leaf[spot.leaf];
    // By default the new leaf goes behind the full one and starts empty. At offset 0 it goes in
    // front instead, and for an offset inside the leaf it takes over the upper half.
    int at = spot.leaf + 1, moved = 0;
    constexpr int half = kChunkRecords / 2;
    if (spot.offset == 0)
        at = spot.leaf;
    else if (spot.offset < kChunkRecords)
        moved = kChunkRecords - half;
    const int tail = node->leaves - at;
    std::memmove(node->firsts + at + 1, node->firsts + at, size_t(tail) * sizeof(uintptr_t));
    std::memmove(node->sizes + at + 1, node->sizes + at, size_t(tail) * sizeof(int32_t));
    std::memmove(node->leaf + at + 1, node->leaf + at, size_t(tail) * sizeof(Leaf*));
    ++node->leaves;
    node->leaf[at] = fresh;
    ++_leafCount;
    node->sizes[at] = moved;
    node->firsts[at] = 0;
    if (moved) {
        std::memcpy(fresh->targets, full->targets + half, size_t(moved) * sizeof(uintptr_t));
        std::memcpy(fresh->records, full->records + half, size_t(moved) * sizeof(qxAddedRecord));
        node->sizes[spot.leaf] = half;
        node->firsts[at] = fresh->targets[0];
        // An offset of half + 5 becomes offset 5 of the new leaf. An offset of exactly half stays
        // in the old leaf, whose end is the same place.
        if (spot.offset > half) {
            spot.leaf = at;
            spot.offset -= half;
            spot.start += half;
        }
    } else if (at > spot.leaf) {
        spot.leaf = at;
        spot.offset = 0;
        spot.start += kChunkRecords;
    }
    // (A leaf put in front keeps the spot's leaf number, start and offset 0.)
    _seen.node = -1;
    return true;
}

// Puts a record at a place among the leaves' records, where waiting ones do not count. The caller
// is responsible for the address order: a place that does not fit the target would mislead the
// searches. False, with the records unchanged, when the place is out of range or memory is out.
bool qxAddedRecords::leafInsert(int place, const qxAddedRecord& record, uintptr_t target)
{
    if (place < 0 || place > _count || _count == INT32_MAX)
        return false;
    if (_nodes.empty()) {
        Leaf* leaf = takeLeaf();
        Node* node = leaf ? new (std::nothrow) Node : nullptr;
        if (!node) {
            if (leaf)
                giveLeaves(&leaf, 1);
            return false;
        }
        try {
            // Reserved first, so that the push_back calls below cannot throw once the node and its
            // leaf are linked.
            _nodes.reserve(16);
            _nodeFirsts.reserve(16);
            _nodeCounts.reserve(16);
            _nodeTree.reserve(17);
        } catch (const std::bad_alloc&) {
            giveLeaves(&leaf, 1);
            delete node;
            return false;
        }
        node->leaves = 1;
        node->leaf[0] = leaf;
        _leafCount = 1;
        node->sizes[0] = 0;
        node->firsts[0] = target;
        _nodes.push_back(node);
        _nodeFirsts.push_back(target);
        _nodeCounts.push_back(0);
        rebuildNodeCounts();
    }
    Spot spot;
    // The three ways to the spot, cheapest first: the end of the last leaf, the spot a search has
    // just left for this same place, or a descent through the tree.
    if (place == _count) {
        const Node* last = _nodes.back();
        spot.node = int(_nodes.size()) - 1;
        spot.leaf = last->leaves - 1;
        spot.offset = last->sizes[spot.leaf];
        spot.start = _count - spot.offset;
    } else if (_soughtPlace == place && _soughtSpot.node >= 0) {
        spot = _soughtSpot;
    } else {
        seek(place);
        spot = _seen;
        spot.offset = place - spot.start;
    }
    Node* node = _nodes[size_t(spot.node)];
    // At a leaf's first place with room at the end of the one before.
    if (spot.offset == 0 && spot.leaf > 0 && node->sizes[spot.leaf - 1] < kChunkRecords) {
        // The end of one leaf and the start of the next are the same place. Using the end needs no
        // records moved and can save a split.
        --spot.leaf;
        spot.offset = node->sizes[spot.leaf];
        spot.start -= spot.offset;
    }
    if (node->sizes[spot.leaf] == kChunkRecords) {
        if (!splitLeaf(spot))
            return false;
        node = _nodes[size_t(spot.node)];
    }
    Leaf* leaf = node->leaf[spot.leaf];
    int32_t& size = node->sizes[spot.leaf];
    const int offset = spot.offset;
    std::memmove(leaf->targets + offset + 1, leaf->targets + offset, size_t(size - offset) * sizeof(uintptr_t));
    std::memmove(leaf->records + offset + 1, leaf->records + offset, size_t(size - offset) * sizeof(qxAddedRecord));
    leaf->targets[offset] = target;
    leaf->records[offset] = record;
    ++size;
    if (offset == 0)
        noteFirst(spot.node, spot.leaf);
    addToNodeCount(spot.node, 1);
    ++_count;
    _seen = spot;
    // Searched for again next (is it there, which index): the answer is known.
    _soughtAddress = target;
    _soughtPlace = place;
    _soughtSpot = spot;
    _soughtExact = true;
    _lastRecord = leaf->records + offset;
    return true;
}

// Unlinks a leaf whose records are gone already, either erased or moved to its neighbour. The
// node's record count is therefore not touched here.
void qxAddedRecords::removeLeaf(int node, int leaf)
{
    Node* n = _nodes[size_t(node)];
    giveLeaves(&n->leaf[leaf], 1);
    --_leafCount;
    const int tail = n->leaves - leaf - 1;
    std::memmove(n->firsts + leaf, n->firsts + leaf + 1, size_t(tail) * sizeof(uintptr_t));
    std::memmove(n->sizes + leaf, n->sizes + leaf + 1, size_t(tail) * sizeof(int32_t));
    std::memmove(n->leaf + leaf, n->leaf + leaf + 1, size_t(tail) * sizeof(Leaf*));
    --n->leaves;
    if (n->leaves > 0) {
        _nodeFirsts[size_t(node)] = n->firsts[0];
        return;
    }
    // A node without leaves has no first target, which the searches rely on, so it is taken out of
    // the tables and the later nodes are renumbered.
    delete n;
    _nodes.erase(_nodes.begin() + node);
    _nodeFirsts.erase(_nodeFirsts.begin() + node);
    _nodeCounts.erase(_nodeCounts.begin() + node);
    rebuildNodeCounts();
}

// A leaf emptied to a quarter joins a neighbour in its node when both fit in
// half a leaf: a directory that shrank keeps no leaves of a few records each.
void qxAddedRecords::mergeIfSmall(int node, int leaf)
{
    Node* n = _nodes[size_t(node)];
    const int size = n->sizes[leaf];
    // The limits leave a gap: a leaf must be down to a quarter and the joined one at most half
    // full. A few inserts after a join do not split the leaf again at once.
    if (size > kChunkRecords / 4)
        return;
    int left;
    if (leaf > 0 && n->sizes[leaf - 1] + size <= kChunkRecords / 2)
        left = leaf - 1;
    else if (leaf + 1 < n->leaves && n->sizes[leaf + 1] + size <= kChunkRecords / 2)
        left = leaf;
    else
        return;
    const int right = left + 1;
    const int kept = n->sizes[left];
    const int joined = n->sizes[right];
    std::memcpy(n->leaf[left]->targets + kept, n->leaf[right]->targets, size_t(joined) * sizeof(uintptr_t));
    std::memcpy(n->leaf[left]->records + kept, n->leaf[right]->records, size_t(joined) * sizeof(qxAddedRecord));
    n->sizes[left] = kept + joined;
    n->sizes[right] = 0;
    removeLeaf(node, right);
}

void qxAddedRecords::erase(int place)
{
    if (place < 0 || place >= count())
        return;
    // The place counts the waiting records too, while the leaves know nothing of them. After the
    // join the place is valid in the leaves.
    if (!_waiting.empty())
        joinWaiting();
    seek(place);
    const Spot spot = _seen;
    const int offset = place - spot.start;
    Node* node = _nodes[size_t(spot.node)];
    Leaf* leaf = node->leaf[spot.leaf];
    int32_t& size = node->sizes[spot.leaf];
    const uintptr_t target = leaf->targets[offset];
    std::memmove(leaf->targets + offset, leaf->targets + offset + 1, size_t(size - offset - 1) * sizeof(uintptr_t));
    std::memmove(leaf->records + offset, leaf->records + offset + 1,
                 size_t(size - offset - 1) * sizeof(qxAddedRecord));
    --size;
    --_count;
    addToNodeCount(spot.node, -1);
    forgetSearch();
    // The target was read before the records moved over it. Its bit has to go, or a later insert
    // of the same address would be taken for present.
    if (_windowBuilt && windowHolds(target))
        windowMark(target, -1);
    // The last record takes the leaves, the nodes and the window with it. An empty set then starts
    // again as if new.
    if (_count == 0) {
        clear();
        return;
    }
    if (size == 0) {
        removeLeaf(spot.node, spot.leaf);
    } else {
        if (offset == 0)
            noteFirst(spot.node, spot.leaf);
        mergeIfSmall(spot.node, spot.leaf);
    }
    noteEnds();
}

void qxAddedRecords::clear()
{
    for (Node* node : _nodes) {
        giveLeaves(node->leaf, size_t(node->leaves));
        delete node;
    }
    giveLeaves(_spareLeaves.data(), _spareLeaves.size());
    for (Node* node : _spareNodes)
        delete node;
    _spareLeaves.clear();
    _spareNodes.clear();
    _reservedFor = 0;
    _count = 0;
    _leafCount = 0;
    _nodes.clear();
    _nodeFirsts.clear();
    _nodeCounts.clear();
    _nodeTree.clear();
    giveWaitingRoom(_waiting);
    std::vector<Leaf*>().swap(_leafList);
    _firstTarget = 0;
    _lastTarget = 0;
    forgetSearch();
    // dropWindow turns the window off for good, so the flag has to be set after it to let the
    // emptied records use a window again.
    dropWindow();
    _windowed = true;
}

int qxAddedRecords::leafLowerBound(uintptr_t address) const
{
    if (_count == 0)
        return 0;
    // The same question asked twice in a row, first whether an address is there and then where it
    // goes, is answered from the first search.
    if (_soughtPlace >= 0 && _soughtAddress == address) {
        _seen = _soughtSpot;
        return _soughtPlace;
    }
    // Next to the record just put in, as objects made one after another come.
    if (_soughtPlace >= 0 && _soughtExact) {
        // Works from a spot known to hold _soughtAddress. Without that knowledge a neighbour could
        // not be judged by comparing with a single target.
        const Spot spot = _soughtSpot;
        const Node* node = _nodes[size_t(spot.node)];
        const uintptr_t* targets = node->leaf[spot.leaf]->targets;
        const int size = node->sizes[spot.leaf];
        Spot found;
        int place = -1;
        // Just above the known target, the place is the next one if the following target is not
        // below the address. That one is in the same leaf, first in the next leaf of the node, or
        // absent because the records end here. At the end of a node with others after it the full
        // search runs.
        if (address > _soughtAddress) {
            if (spot.offset + 1 < size ? targets[spot.offset + 1] >= address
                                       : spot.leaf + 1 < node->leaves ? node->firsts[spot.leaf + 1] >= address
                                                                      : _soughtPlace + 1 == _count) {
                place = _soughtPlace + 1;
                found = spot;
                ++found.offset;
            }
        } else if (spot.offset > 0 && targets[spot.offset - 1] < address) {
            place = _soughtPlace;
            found = spot;
        }
        if (place >= 0) {
            _soughtAddress = address;
            _soughtPlace = place;
            _soughtSpot = found;
            _soughtExact = false;
            _seen = found;
            return place;
        }
    }
    // The last node, and in it the last leaf, whose first target is below
    // the address holds the place (or it is the next one's first).
    int n = lowerBoundOf(_nodeFirsts.data(), int(_nodeFirsts.size()), address) - 1;
    // The address is not above the first target of all, so the place is 0 in the first node.
    // Otherwise, with nodes starting at 10, 50 and 90, the address 50 leads to the first node,
    // whose end is the same place as the start of the second.
    if (n < 0)
        n = 0;
    const Node* node = _nodes[size_t(n)];
    int leaf = countBelow(node->firsts, node->leaves, address) - 1;
    if (leaf < 0)
        leaf = 0;
    const Leaf* found = node->leaf[leaf];
    const int size = node->sizes[leaf];
    Spot spot;
    spot.node = n;
    spot.leaf = leaf;
    // The place is the records of the nodes before, plus those of the leaves before in this node,
    // plus the offset. The offset may equal the leaf's size, in which case the place belongs to
    // the next leaf.
    spot.start = nodeStart(n) + sumOf(node->sizes, leaf);
    spot.offset = countBelow(found->targets, size, address);
    _soughtAddress = address;
    _soughtPlace = spot.start + spot.offset;
    _soughtSpot = spot;
    _soughtExact = false;
    _seen = spot;
    return _soughtPlace;
}

// Reads the two ends from the leaves alone. It is called when no record waits, so they are the
// ends of the whole set.
void qxAddedRecords::noteEnds()
{
    if (_count == 0) {
        _firstTarget = 0;
        _lastTarget = 0;
        return;
    }
    const Node* node = _nodes.back();
    _firstTarget = _nodeFirsts[0];
    _lastTarget = node->leaf[node->leaves - 1]->targets[node->sizes[node->leaves - 1] - 1];
}

// Chooses among three ways. Ascending targets go straight to the leaves without a window; once one
// comes out of order, a window of bits answers searches while such records wait unsorted; and if a
// window cannot serve, the leaves are kept in order at each insert.
bool qxAddedRecords::insert(int place, const qxAddedRecord& record)
{
    const int total = count();
    if (place < 0 || place > total || total == INT32_MAX)
        return false;
    const uintptr_t target = targetOf(record);
    if (_windowed && !_windowBuilt) {
        // Records put in order need no window: it is made when one comes out of order.
        const bool aligned = target != 0 && (target & 7) == 0;
        // Above every other target the place can be only the end, so comparing with _lastTarget is
        // enough and no search is needed.
        if (aligned && place == total && (total == 0 || target > _lastTarget)) {
            if (!leafInsert(place, record, target))
                return false;
            if (total == 0)
                _firstTarget = target;
            _lastTarget = target;
            _lastPlace = place;
            // The targets are spread wider than half of the largest window, so none will be built
            // for them. The leaves answer alone until clear().
            if (target - _firstTarget > kMaxWindow / 2)
                _windowed = false;
            return true;
        }
        // The first record out of order. An address that is no multiple of 8 has no bit of its
        // own, and a window that cannot be built is given up as well.
        if (!aligned || !buildWindow())
            dropWindow();
    }
    if (_windowed) {
        // Kept by the window when it goes where its target belongs and is not there yet.
        const bool held = target != 0 && (target & 7) == 0 && (windowHolds(target) || widenWindow(target));
        const bool outside = total == 0 || target > _lastTarget || target < _firstTarget;
        // The window stores one bit for an address and implies the place from it. A place other
        // than the one the addresses give, or a second record with the same target, cannot be
        // expressed this way and goes to the leaves below.
        if (held &&
            place == (total == 0 || target > _lastTarget ? total : target < _firstTarget ? 0 : windowRank(target)) &&
            (outside || !windowHas(target))) {
            if (total > 0 && target <= _lastTarget) {
                if (!insertWithin(place, target, record))
                    return false;
                if (target < _firstTarget)
                    _firstTarget = target;
                return true;
            }
            // After every other: straight to the end of the leaves.
            if (!_waiting.empty() && !reserveFor(_waiting.size()))
                return false;
            // Inserted at _count, not at place: the waiting records all have targets below the
            // last one, which is in the leaves, so the end of the leaves is the end of the whole
            // set.
            if (!leafInsert(_count, record, target))
                return false;
            windowMark(target, 1);
            if (total == 0)
                _firstTarget = target;
            _lastTarget = target;
            _lastPlace = place;
            // Set after windowMark, which forgets the remembered rank.
            _rankAddress = target;
            _rankPlace = place;
            return true;
        }
        // The leaves alone answer from now on.
        joinWaiting();
        // The order matters: joinWaiting sorts by offsets from _windowBase, which dropWindow sets
        // to 0.
        dropWindow();
    }
    if (!leafInsert(place, record, target))
        return false;
    noteEnds();
    _lastPlace = place;
    return true;
}

// The number of records with targets below the address, waiting ones included. In a window the
// targets are multiples of 8, so for 0x1001 the search may ask for 0x1008: no target can lie
// between the two.
int qxAddedRecords::lowerBound(uintptr_t address) const
{
    if (!_windowBuilt)
        return leafLowerBound(address);
    const int total = count();
    if (total == 0 || address <= _firstTarget)
        return 0;
    if (address > _lastTarget)
        return total;
    // Between the first and the last target: inside the window. The records
    // below an address are those below its next multiple of 8.
    return windowRank((address + 7) & ~uintptr_t(7));
}

// Appends to the waiting records in constant time and marks the window, which alone knows the
// order until the join. The target must be inside the window, not marked yet and below
// _lastTarget; place is taken as given and kept as the answer for the next search.
bool qxAddedRecords::insertWithin(int place, uintptr_t target, const qxAddedRecord& record)
{
    if (!reserveFor(_waiting.size() + 1))
        return false;
    _waiting.push_back(Waiting{target, record});   // room reserved: cannot throw
    _lastRecord = &_waiting.back().record;
    windowMark(target, 1);
    _lastPlace = place;
    // Asked next (is it there, which index): the records below it are the same.
    _rankAddress = target;
    _rankPlace = place;
    return true;
}

bool qxAddedRecords::contains(uintptr_t address) const
{
    // With a window the answer is a single bit. Null and addresses that are no multiple of 8 are
    // sorted out first, because their bit would be that of a neighbouring target.
    if (_windowBuilt)
        return count() > 0 && address && (address & 7) == 0 && windowHolds(address) && windowHas(address);
    const int place = leafLowerBound(address);
    if (place >= _count)
        return false;
    // The place may be the end of the leaf that was searched, in which case the record stands
    // first in the next leaf and has to be sought.
    if (_seen.node < 0 || place - _seen.start < 0 || place - _seen.start >= sizeOf(_seen))
        seek(place);
    return leafOf(_seen)->targets[place - _seen.start] == address;
}

// ------------------------------------------------------- the window

namespace {

// The set bits of a word (the build assumes no population-count instruction).
inline int bitsIn(uint64_t x)
{
    // Adds neighbouring fields in parallel: pairs, then groups of four, then bytes, and the
    // multiplication sums the bytes into the top one. The four bits 1011 become 0110, counts of 1
    // and 2, and then 3.
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return int((x * 0x0101010101010101u) >> 56);
}

// The records in the first blocks of a group. Without a loop as long as the
// count: shuffled addresses would make its end a mispredicted branch.
// A group has 16 blocks.
inline int blocksBefore(const uint16_t* counts, int blocks)
{
#ifdef __SSE2__
    // Lanes numbered below blocks keep their count and the others become 0. For blocks = 10 the
    // whole low half stays, and from the high half the lanes 8 and 9.
    const __m128i limit = _mm_set1_epi16(int16_t(blocks));
    const __m128i low = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts)),
                                      _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), limit));
    const __m128i high = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 8)),
                                       _mm_cmplt_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), limit));
    // A block counts at most 512, so two of them still fit a signed 16-bit lane.
    __m128i sum = _mm_madd_epi16(_mm_add_epi16(low, high), _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
#else
    int sum = 0;
    for (int b = 0; b < blocks; ++b)
        sum += counts[b];
    return sum;
#endif
}

// The set bits of a block of 8 words before a word and a bit in it, again
// with no loop as long as the count.
inline int bitsBefore(const uint64_t* words, int word, int bit)
{
#ifdef __SSE2__
    // For word = 2 and bit = 5 the mask keeps the words 0 and 1 whole and the bits 0 to 4 of word
    // 2. The later words are masked to 0, so the loop has the same length for any position.
    const __m128i at = _mm_set1_epi32(word);
    const __m128i part = _mm_set1_epi64x(int64_t((uint64_t(1) << bit) - 1));
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    __m128i bytes = _mm_setzero_si128();
    for (int pair = 0; pair < 4; ++pair) {
        // Both halves of a word's lane hold its index: 32-bit compares give 64-bit masks.
        const __m128i index = _mm_setr_epi32(2 * pair, 2 * pair, 2 * pair + 1, 2 * pair + 1);
        const __m128i mask = _mm_or_si128(_mm_cmplt_epi32(index, at), _mm_and_si128(_mm_cmpeq_epi32(index, at), part));
        __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * pair)), mask);
        v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi64(v, 1), m1));
        v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi64(v, 2), m2));
        // A byte gains at most 8 in each of the 4 rounds, so it stays at or below 32 and cannot
        // overflow before the bytes are summed.
        bytes = _mm_add_epi8(bytes, _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi64(v, 4)), m4));
    }
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
#else
    int sum = 0;
    for (int w = 0; w < word; ++w)
        sum += bitsIn(words[w]);
    return sum + bitsIn(words[word] & ((uint64_t(1) << bit) - 1));
#endif
}

}  // namespace

bool qxAddedRecords::widenWindow(uintptr_t address)
{
    // The window starts and ends on whole groups. When it grows, the old words and block counts
    // therefore fall on whole positions in the new tables and can be copied as they are.
    constexpr uintptr_t group = uintptr_t(kGroupBlocks) << kBlockShift;
    // The sums below go a few window sizes past the address at most. Refusing the topmost
    // addresses keeps them from wrapping around.
    if (address > UINTPTR_MAX - 4 * kMaxWindow)
        return false;
    const uintptr_t at = address & ~(group - 1);
    uintptr_t base = at, end = at + group;
    if (_windowBytes) {
        base = std::min(_windowBase, at);
        end = std::max(_windowBase + _windowBytes, at + group);
        // Grown by at least as much again, towards the address.
        if (end - base < 2 * _windowBytes) {
            // The window at least doubles, so repeated growth copies its tables a few times only.
            // Downwards the new start may wrap below 0; the comparison with end detects this and
            // starts the window at 0.
            if (at < _windowBase)
                base = end - 2 * _windowBytes > end ? 0 : end - 2 * _windowBytes;
            else
                end = base + 2 * _windowBytes;
        }
        // Doubling overshoots the limit here. The window gets the largest allowed size if that
        // still covers both the old range and the address, and otherwise the caller is told no and
        // drops the window.
        if (end - base > kMaxWindow) {
            // As much as the window may hold, still covering the address.
            if (std::max(_windowBase + _windowBytes, at + group) - std::min(_windowBase, at) > kMaxWindow)
                return false;
            const uintptr_t oldEnd = _windowBase + _windowBytes;
            if (at < _windowBase)
                base = oldEnd > kMaxWindow ? oldEnd - kMaxWindow : 0;
            else
                end = _windowBase + kMaxWindow;
        }
    }
    // A word has 64 bits for targets 8 bytes apart, so it covers 512 bytes, hence the shift by 9.
    const size_t words = size_t((end - base) >> 9);
    const size_t blocks = size_t((end - base) >> kBlockShift);
    // The new tables are complete before they are swapped in. If memory runs out, the old window
    // is still whole and in use.
    try {
        std::vector<uint64_t> bits(words, 0);
        std::vector<uint16_t> counts(blocks, 0);
        std::vector<int32_t> tree(blocks / kGroupBlocks + 2, 0);
        if (_windowBytes) {
            // The old bits move up by the distance between the two starts: a start lowered by
            // 65536 bytes shifts them by 128 words.
            std::memcpy(bits.data() + ((_windowBase - base) >> 9), _bits.data(), _bits.size() * sizeof(uint64_t));
            std::memcpy(counts.data() + ((_windowBase - base) >> kBlockShift), _blockCounts.data(),
                        _blockCounts.size() * sizeof(uint16_t));
        }
        _bits.swap(bits);
        _blockCounts.swap(counts);
        _groupTree.swap(tree);
    } catch (const std::bad_alloc&) {
        return false;
    }
    _windowBase = base;
    _windowBytes = end - base;
    rebuildGroups();
    return true;
}

// The window over the records in the leaves (all of them: none waits yet).
bool qxAddedRecords::buildWindow()
{
    // Stretched over both ends first, so that the loop below can mark every target in between
    // without a range test.
    if (_count > 0 && (!widenWindow(_firstTarget) || !widenWindow(_lastTarget)))
        return false;
    for (const Node* node : _nodes)
        for (int l = 0; l < node->leaves; ++l) {
            const uintptr_t* targets = node->leaf[l]->targets;
            for (int s = 0; s < node->sizes[l]; ++s) {
                // The target's number in steps of 8 bytes. Six bits further up is its word, nine
                // bits further up its block of 512 targets.
                const uintptr_t granule = (targets[s] - _windowBase) >> 3;
                _bits[size_t(granule >> 6)] |= uint64_t(1) << (granule & 63);
                ++_blockCounts[size_t(granule >> 9)];
            }
        }
    rebuildGroups();
    _rankPlace = -1;
    _windowBuilt = true;
    return true;
}

void qxAddedRecords::rebuildGroups()
{
    const size_t groups = _blockCounts.size() / kGroupBlocks;
    // One slot more, past the tree: where an update's steps beyond it land.
    _groupTree.assign(groups + 2, 0);
    // The number of bits needed to write groups, which is the longest path through the tree: 5
    // groups need 3 levels. groupAdd and windowRank take that many steps each time.
    _groupLevels = 0;
    while ((size_t(1) << _groupLevels) <= groups)
        ++_groupLevels;
    for (size_t g = 0; g < groups; ++g)
        for (int b = 0; b < kGroupBlocks; ++b)
            _groupTree[g + 1] += _blockCounts[g * kGroupBlocks + size_t(b)];
    buildCountTree(_groupTree.data(), groups);
}

void qxAddedRecords::groupAdd(int group, int delta)
{
    // As many steps whatever the group: shuffled addresses would make a loop
    // of its own length a mispredicted branch at each add.
    const size_t groups = _blockCounts.size() / kGroupBlocks;
    int32_t* tree = _groupTree.data();
    size_t k = size_t(group) + 1;
    // With 5 groups and 3 levels, a change in group 2 goes to the slots 3 and 4; the next step
    // would be 8, past the tree, and lands in the spare slot 6, which no sum reads.
    for (int level = 0; level < _groupLevels; ++level) {
        tree[k <= groups ? k : groups + 1] += delta;
        k += k & (~k + 1);
    }
}

// Counts the records below an address in three parts: the whole groups before it from the tree,
// the whole blocks before it in its group, and the set bits before it in its block. No waiting
// record has to be sorted for this.
int qxAddedRecords::windowRank(uintptr_t address) const
{
    // The subtraction is unsigned, so an address below the window also looks too large and gets
    // count(). lowerBound and insert answer addresses below the first target themselves.
    if (address - _windowBase >= _windowBytes)
        return count();
    if (_rankPlace >= 0 && _rankAddress == address)
        return _rankPlace;
    // An address 0x12348 above the base has number 9321. That is bit 41 of word 145, in block 18,
    // so the rank sums group 0, two blocks of group 1, one whole word and the 41 bits before it.
    const uintptr_t granule = (address - _windowBase) >> 3;
    const size_t word = size_t(granule >> 6);
    const size_t block = word >> 3;
    const size_t group = block / kGroupBlocks;
    int rank = 0;
    // As many steps whatever the group (the tree's slot 0 holds nothing).
    const int32_t* tree = _groupTree.data();
    // k &= k - 1 clears the lowest set bit and so walks the prefix sum. Once k is 0, the remaining
    // steps add slot 0, which is kept at 0.
    for (int level = 0, k = int(group); level < _groupLevels; ++level, k &= k - 1)
        rank += tree[k];
    static_assert(kGroupBlocks == 16);
    rank += blocksBefore(&_blockCounts[group * kGroupBlocks], int(block % kGroupBlocks));
    rank += bitsBefore(&_bits[block * 8], int(word % 8), int(granule & 63));
    _rankAddress = address;
    _rankPlace = rank;
    return rank;
}

bool qxAddedRecords::windowHas(uintptr_t address) const
{
    const uintptr_t granule = (address - _windowBase) >> 3;
    return (_bits[size_t(granule >> 6)] >> (granule & 63)) & 1;
}

// Flips the bit, so delta has to match its state: +1 for a target not marked yet, -1 for one that
// is. The bit, the block's count and the group tree have to change together, since windowRank adds
// up all three.
void qxAddedRecords::windowMark(uintptr_t address, int delta)
{
    const uintptr_t granule = (address - _windowBase) >> 3;
    const size_t word = size_t(granule >> 6);
    const size_t block = word >> 3;
    _bits[word] ^= uint64_t(1) << (granule & 63);
    _rankPlace = -1;
    _blockCounts[block] = uint16_t(_blockCounts[block] + delta);
    groupAdd(int(block / kGroupBlocks), delta);
}

// Frees the tables and turns the window off until clear(). Waiting records must have been joined
// before, as their order is known to the window alone.
void qxAddedRecords::dropWindow()
{
    std::vector<uint64_t>().swap(_bits);
    std::vector<uint16_t>().swap(_blockCounts);
    std::vector<int32_t>().swap(_groupTree);
    _groupLevels = 0;
    _windowBase = 0;
    _windowBytes = 0;
    _windowed = false;
    _windowBuilt = false;
    _rankPlace = -1;
}

// Room for the waiting records to join the leaves without asking for
// memory: a leaf for every kChunkRecords of them (and one more), a node for
// every kLeavesPerNode leaves, and the tables of leaves and nodes.
bool qxAddedRecords::reserveFor(size_t waiting)
{
    _lastPlace = -1;   // the waiting records may move
    // Taken for whole leaves of waiting records at a time, until a split
    // takes a spare or a join uses them.
    if (waiting <= _reservedFor)
        return true;
    // Rounded up to whole leaves, so the work below is done once for a leaf's worth of records and
    // the test above answers the calls in between.
    waiting = (waiting + kChunkRecords - 1) / kChunkRecords * kChunkRecords;
    try {
        if (_waiting.capacity() < waiting)
            takeWaitingRoom(_waiting);
        if (_waiting.capacity() < waiting) {
            // Four times as much: room not yet written takes no memory, and
            // each growth copies every record waiting and writes fresh pages.
            try {
                // Where four times the room is refused, just what is needed is tried. A failure of
                // that one reaches the outer handler and the insert is refused.
                _waiting.reserve(std::max(waiting, _waiting.capacity() * 4));
            } catch (const std::bad_alloc&) {
                _waiting.reserve(waiting);
            }
        }
        // The spares' tables also take back every leaf and node the join frees.
        const size_t leaves = waiting / kChunkRecords + 2;
        if (_spareLeaves.capacity() < size_t(_leafCount) + leaves + 2)
            _spareLeaves.reserve((size_t(_leafCount) + leaves + 2) * 2);
        while (_spareLeaves.size() < leaves) {
            Leaf* leaf = takeLeaf();
            // What was taken before a failure is not lost: it stays among the spares, is counted
            // by the next call and is given back by clear().
            if (!leaf)
                return false;
            _spareLeaves.push_back(leaf);
        }
        const size_t nodes = _spareLeaves.size() / kLeavesPerNode + 2;
        if (_spareNodes.capacity() < _nodes.size() + nodes + 2)
            _spareNodes.reserve((_nodes.size() + nodes + 2) * 2);
        while (_spareNodes.size() < nodes) {
            Node* node = new (std::nothrow) Node;
            if (!node)
                return false;
            _spareNodes.push_back(node);
        }
        // joinSorted fills these tables without looking for errors. Their room is therefore made
        // here, where a failure can still be reported.
        const size_t allNodes = _nodes.size() + _spareNodes.size() + 2;
        if (_nodes.capacity() < allNodes || _nodeFirsts.capacity() < allNodes || _nodeCounts.capacity() < allNodes ||
            _nodeTree.capacity() < allNodes + 1) {
            _nodes.reserve(allNodes * 2);
            _nodeFirsts.reserve(allNodes * 2);
            _nodeCounts.reserve(allNodes * 2);
            _nodeTree.reserve(allNodes * 2 + 1);
        }
        const size_t allLeaves = size_t(_leafCount) + _spareLeaves.size() + 2;
        if (_leafList.capacity() < allLeaves)
            _leafList.reserve(allLeaves * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Written last, so that a call that failed part way does not promise room that is not there.
    _reservedFor = waiting;
    return true;
}

namespace {

// Sorts the waiting records by target: in order already, or in reverse, as
// objects made one after another come; else by their offsets in the window,
// two digits of 13 bits (a window of 2^28 bytes has 2^25 targets).
void sortWaiting(std::vector<Waiting>& waiting, uintptr_t base)
{
    const size_t n = waiting.size();
    auto below = [](const Waiting& a, const Waiting& b) { return a.target < b.target; };
    bool ascending = true, descending = true;
    // Stops at the first pair that rules out both orders, which for shuffled records comes after a
    // few comparisons.
    for (size_t i = 1; i < n && (ascending || descending); ++i) {
        ascending = ascending && waiting[i - 1].target < waiting[i].target;
        descending = descending && waiting[i - 1].target > waiting[i].target;
    }
    if (ascending)
        return;
    if (descending) {
        std::reverse(waiting.begin(), waiting.end());
        return;
    }
    constexpr int kDigit = 13;
    constexpr size_t kBuckets = size_t(1) << kDigit;
    std::vector<Waiting> space;
    std::vector<uint32_t> low, high;
    // The counting sort needs a second array of n records and two tables of 8192 counters. Short
    // lists, and cases where that memory is refused, go to std::sort; the targets are distinct, so
    // both ways give the same order.
    bool spaced = n >= 4096;
    if (spaced) {
        try {
            space.resize(n);
            low.assign(kBuckets, 0);
            high.assign(kBuckets, 0);
        } catch (const std::bad_alloc&) {
            spaced = false;
        }
    }
    if (!spaced) {
        std::sort(waiting.begin(), waiting.end(), below);
        return;
    }
    // One pass counts both digits. An offset of 0x12348 has the number 9321, which gives the low
    // digit 1129 and the high digit 1.
    for (const Waiting& w : waiting) {
        const uintptr_t key = (w.target - base) >> 3;
        ++low[key & (kBuckets - 1)];
        ++high[(key >> kDigit) & (kBuckets - 1)];
    }
    // Turns counts into first positions: 2, 0, 3 becomes 0, 2, 2. The passes below advance these
    // positions as they place records.
    auto toStarts = [](std::vector<uint32_t>& counts) {
        uint32_t sum = 0;
        for (uint32_t& c : counts) {
            uint32_t k = c;
            c = sum;
            sum += k;
        }
    };
    toStarts(low);
    toStarts(high);
    // Sorted by the low digit into space, then by the high digit back. Both passes keep the
    // sequence of equal digits, which is what lets the second one preserve the work of the first.
    for (const Waiting& w : waiting)
        space[low[((w.target - base) >> 3) & (kBuckets - 1)]++] = w;
    for (const Waiting& w : space)
        waiting[high[(((w.target - base) >> 3) >> kDigit) & (kBuckets - 1)]++] = w;
}

}  // namespace

// Const although it moves records: which records there are and in what order stays the same, only
// their storage changes. The window has to be in place still, because the sort takes offsets from
// its base.
void qxAddedRecords::joinWaiting() const
{
    auto* self = const_cast<qxAddedRecords*>(this);
    if (self->_waiting.empty())
        return;
    sortWaiting(self->_waiting, _windowBase);
    self->joinSorted();
}

// The waiting records (sorted) and the leaves' records, merged in place over
// the leaves in order and the spare ones: the leaves' records are first
// packed to the front, then both runs are merged from the back.
void qxAddedRecords::joinSorted()
{
    const int n = _count;
    const int k = int(_waiting.size());
    const int total = n + k;
    std::vector<Leaf*>& list = _leafList;
    // The leaves in use in their order and the spare ones behind them form one long array,
    // addressed by place / kChunkRecords and place % kChunkRecords.
    list.clear();
    for (Node* node : _nodes)
        for (int l = 0; l < node->leaves; ++l)
            list.push_back(node->leaf[l]);
    for (Leaf* leaf : _spareLeaves)
        list.push_back(leaf);
    _spareLeaves.clear();
    // Pack: the write place never passes the read place.
    int w = 0;
    for (const Node* node : _nodes)
        for (int l = 0; l < node->leaves; ++l) {
            const Leaf* from = node->leaf[l];
            for (int s = 0; s < node->sizes[l]; ++s, ++w) {
                Leaf* to = list[size_t(w / kChunkRecords)];
                const int t = w % kChunkRecords;
                // As long as the leaves are full, records are where they belong already and are
                // not copied.
                if (to != from || t != s) {
                    to->targets[t] = from->targets[s];
                    to->records[t] = from->records[s];
                }
            }
        }
    // Merge from the back.
    int i = n - 1, j = k - 1;
    // place is i + j + 1 throughout, so a write cannot hit a leaf record still to be read. For 10,
    // 30, 50 in the leaves and 20, 40 waiting, the places 4 to 1 get 50, 40, 30, 20; the loop ends
    // with the last waiting record and 10 has not moved.
    for (int place = total - 1; j >= 0; --place) {
        Leaf* to = list[size_t(place / kChunkRecords)];
        const int t = place % kChunkRecords;
        if (i >= 0 && list[size_t(i / kChunkRecords)]->targets[i % kChunkRecords] > _waiting[size_t(j)].target) {
            const Leaf* from = list[size_t(i / kChunkRecords)];
            to->targets[t] = from->targets[i % kChunkRecords];
            to->records[t] = from->records[i % kChunkRecords];
            --i;
        } else {
            to->targets[t] = _waiting[size_t(j)].target;
            to->records[t] = _waiting[size_t(j)].record;
            --j;
        }
    }
    giveWaitingRoom(_waiting);
    // The nodes again: full leaves, full nodes.
    const int leaves = (total + kChunkRecords - 1) / kChunkRecords;
    // Leaves that are not needed return to the spares while these have room, and else to the store
    // of the process. push_back so has no need to allocate in the middle of the join.
    for (size_t l = size_t(leaves); l < list.size(); ++l) {
        if (_spareLeaves.size() < _spareLeaves.capacity())
            _spareLeaves.push_back(list[l]);
        else
            giveLeaves(&list[l], 1);
    }
    for (Node* node : _nodes)
        _spareNodes.push_back(node);   // room reserved with the tables
    _nodes.clear();
    _nodeFirsts.clear();
    _nodeCounts.clear();
    // The old nodes are recycled through the spares and filled again from the start. sizes, firsts
    // and the node tables are derived anew from the places, since the merge moved records across
    // leaf borders.
    for (int l = 0; l < leaves; l += kLeavesPerNode) {
        Node* node = _spareNodes.back();
        _spareNodes.pop_back();
        node->leaves = std::min(kLeavesPerNode, leaves - l);
        int sum = 0;
        for (int m = 0; m < node->leaves; ++m) {
            Leaf* leaf = list[size_t(l + m)];
            const int size = std::min(kChunkRecords, total - (l + m) * kChunkRecords);
            node->leaf[m] = leaf;
            node->sizes[m] = size;
            node->firsts[m] = leaf->targets[0];
            sum += size;
        }
        _nodes.push_back(node);
        _nodeFirsts.push_back(node->firsts[0]);
        _nodeCounts.push_back(sum);
    }
    list.clear();
    _reservedFor = 0;
    _count = total;
    _leafCount = leaves;
    rebuildNodeCounts();
    noteEnds();
}

// Gives a class its number in the directory's table, adding it at first sight. Records store the
// number in 16 bits, hence the limit; -1 tells the caller to make an entry object instead. The
// last class is remembered because objects of one class often follow each other.
int qxDirectory::Added::planFor(qxMetaObject* meta)
{
    if (meta == lastMeta && lastPlan >= 0)
        return lastPlan;
    auto found = planOf.find(meta);
    int plan;
    if (found != planOf.end()) {
        plan = found->second;
    } else {
        if (int(plans.size()) >= kMaxPlans)
            return -1;
        plan = int(plans.size());
        plans.push_back(qxAddedClassPlan{meta, -1, -1, nullptr});
        planOf.emplace(meta, plan);
    }
    lastMeta = meta;
    lastPlan = plan;
    return plan;
}

// The entry comes back with the caller's count and without a target. The caller sets _ref itself,
// since makeRecordEntry hands over a count that exists while addAbsentObject takes a new one.
qxObjectDirEntry* qxNewObjectEntry(qxMemoryPool* pool, qxMetaObject* meta, const char* name, int resolveMethod)
{
    qxObjectDirEntry* entry = qxObjectDirEntry::instantiateFromPool(pool);
    if (!entry)
        return nullptr;
    entry->_name.assign(name);
    entry->_resolveMethod = resolveMethod;
    entry->_typeMeta = meta;
    // The class name is interned already: share it instead of a new search.
    if (meta && meta->_name)
        entry->_typeMetaName.assignRef(meta->_name);
    else
        entry->_typeMetaName.assign(meta ? meta->getName() : kNoMeta);
    return entry;
}

namespace {

bool byTarget(qxObject* a, qxObject* b)
{
    return addressOf(static_cast<qxDirEntry*>(a)->_ref) < addressOf(static_cast<qxDirEntry*>(b)->_ref);
}

}  // namespace

// Looks without making anything: a record that has no entry object yet gives null, as does an
// empty slot. Callers that walk all entries use it to leave the records small.
qxDirEntry* qxDirectory::peekEntry(int index) const
{
    if (index < 0 || index >= getEntryCount())
        return nullptr;
    if (index < _count)
        return static_cast<qxDirEntry*>(qxBase::get(index));
    const qxAddedRecord& record = _added->records.at(index - _count);
    return record.flags & qxAddedRecord::kMade ? static_cast<qxDirEntry*>(record.pointer) : nullptr;
}

// The entry object of an added record, made as addObjectEntry would have
// made it, with what the directory did to it since (a write's index and class index).
qxDirEntry* qxDirectory::makeRecordEntry(int index) const
{
    if (index < 0 || index >= getEntryCount())
        return nullptr;
    if (index < _count)
        return static_cast<qxDirEntry*>(qxBase::get(index));
    qxAddedRecord& record = _added->records.at(index - _count);
    if (record.flags & qxAddedRecord::kMade)
        return static_cast<qxDirEntry*>(record.pointer);
    const qxAddedClassPlan& plan = _added->plans[record.plan];
    qxObjectDirEntry* entry = qxNewObjectEntry(getMemoryPool(), plan.meta, nullptr, qxDirEntry::kLocal);
    if (!entry)
        return nullptr;
    entry->_ref = record.pointer;   // the record's count is the entry's now
    entry->_index = record.index;
    // The number of the class in the file is kept once in its plan. The entry gets it if this
    // record was part of a write.
    if (record.flags & qxAddedRecord::kWritten)
        entry->_typeMetaIndex = plan.fileIndex;
    record.pointer = entry;
    record.flags = qxAddedRecord::kMade;
    return entry;
}

// The stored index, which can differ from the position: an entry inserted further ahead shifts the
// later ones without changing their stored index.
int qxDirectory::indexValueAt(int position) const
{
    if (position < _count) {
        qxDirEntry* entry = const_cast<qxDirectory*>(this)->getEntry(position);
        return entry ? entry->_index : -1;
    }
    const qxAddedRecord& record = _added->records.at(position - _count);
    return record.flags & qxAddedRecord::kMade ? static_cast<qxDirEntry*>(record.pointer)->_index : record.index;
}

void qxDirectory::makeEntryObjects()
{
    if (_addedCount == 0)
        return;
    // Asked before the appends, which change the list, so that a known order can be noted again at
    // the end.
    bool sorted = knownSorted();
    // Every entry object first: when one cannot be made, nothing moves.
    for (int i = _count; i < getEntryCount(); ++i)
        if (!makeRecordEntry(i)) {
            qxReportError("qxDirectory::makeEntryObjects() - no memory for the entries of \"%s\"", _name.c_str());
            return;
        }
    // The room for all of them is made in advance, so the appends cannot fail after some records
    // have moved to the list.
    if (_count + _addedCount > getCapacity() && setCapacity(_count + _addedCount, int(sizeof(qxObject*))) != kSuccess) {
        qxReportError("qxDirectory::makeEntryObjects() - no memory for the entries of \"%s\"", _name.c_str());
        return;
    }
    qxAddedRecords& records = _added->records;
    for (int k = 0; k < records.count(); ++k) {
        qxObject* entry = static_cast<qxObject*>(records.at(k).pointer);
        qxBase::append(entry);
        entry->unref();   // the record's count went to the list
    }
    records.clear();
    _addedCount = 0;
    if (sorted && !_refList)
        noteSorted();
}

void qxDirectory::releaseAdded()
{
    if (!_added)
        return;
    if (_addedCount > 0) {
        // In index order, as the list releases its own: the slots, then the records.
        for (int i = 0; i < _count; ++i) {
            qxObject* entry = slots()[i];
            // An emptied slot keeps the list from releasing the same entry a second time.
            slots()[i] = nullptr;
            qxRelease(entry);
        }
        qxAddedRecords& records = _added->records;
        for (int k = 0; k < records.count(); ++k)
            qxRelease(static_cast<qxObject*>(records.at(k).pointer));
        records.clear();
        _addedCount = 0;
    }
    delete _added;
    _added = nullptr;
}

void qxDirectory::forgetSorted()
{
    _sortedCount = -1;
    // The added records stand above the slots in address order: an order that
    // may have changed puts everything back into the list.
    makeEntryObjects();
}

// The field code sees the list's slots and not the added records, so these have to be in the list
// before the fields are written.
void qxDirectory::beforeFieldsWritten()
{
    makeEntryObjects();
    qxBase::beforeFieldsWritten();
}

void qxDirectory::beforeFieldsDestroyed()
{
    // Gives back the counts that shareEntries took through retainRef, one for a position in
    // _refList. An entry standing at several positions is asked once for each.
    if (_refList) {
        for (int i = 0; i < _refList->getCount() && i < _count; ++i)
            if (qxDirEntry* entry = static_cast<qxDirEntry*>(qxBase::get(i)))
                entry->releaseRef(_refList->get(i));
        _refList->unref();
        _refList = nullptr;
    }
    if (_managingResource && _externalDirectoryList)
        for (int i = 0; i < _externalDirectoryList->getCount(); ++i)
            if (qxDirectory* external = _externalDirectoryList->getAt(i))
                if (external->_name.get())
                    _managingResource->unloadDirectory(external->_name.get());
    // An info can outlive the directory, and its pointer back is not counted. It is cleared if it
    // still names this directory.
    if (_infoList)
        for (int i = 0; i < _infoList->getCount(); ++i)
            if (qxInfo* info = _infoList->getAt(i))
                if (info->_directory == this)
                    info->_directory = nullptr;
    qxBase::beforeFieldsDestroyed();
    releaseAdded();
}

bool qxDirectory::resolveExternalEntry(qxExternalDirEntry* entry)
{
    if (!entry)
        return false;
    void* target = nullptr;
    // The name decides if there is one, and the index is used otherwise. An entry that finds
    // itself under the name is no answer, as its own target is what is being looked for.
    if (entry->_entryName.get() && *entry->_entryName.get()) {
        qxDirEntry* found = getEntryByName(entry->_entryName.get());
        if (found && found != entry)
            target = getEntryRef(found->_index >= 0 && found->_index < getEntryCount() ? found->_index
                                                                                        : indexOf(found));
        if (found && !target)
            target = found->_ref;
    } else if (entry->_entryIndex >= 0 && entry->_entryIndex < getEntryCount()) {
        target = getEntryRef(entry->_entryIndex);
    }
    if (!target)
        return false;
    entry->setRef(target);
    forgetSorted();  // the entry's place in the address order may change
    return true;
}

// The place of the first target not below the address, which is the target's own place if it is
// present. This holds for a directory in address order; for another the answer is a guess that
// findPosition checks.
int qxDirectory::findInsertionIndex(const void* address) const
{
    const int count = getEntryCount();
    // Objects made one after another mostly come in address order: past the
    // last entry (or before the first) needs no search.
    if (count > 0 && addressOf(getEntryRef(count - 1)) < addressOf(address))
        return count;
    if (count > 0 && addressOf(address) <= addressOf(getEntryRef(0)))
        return 0;
    // The added records follow the slots in address order: searched on their own.
    if (_addedCount > 0 && (_count == 0 || addressOf(getEntryRef(_count - 1)) < addressOf(address)))
        return _count + _added->records.lowerBound(addressOf(address));
    // When there are added records, the address is known here to belong among the slots, so the
    // range ends there.
    int low = 0, high = _addedCount > 0 ? _count : count;
    while (low < high) {
        int middle = (low + high) / 2;
        if (addressOf(getEntryRef(middle)) < addressOf(address))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Answers a position, or -1 when the address is null or not present. The binary search comes
// first, and its failure is final only if the order is known to hold.
int qxDirectory::findPosition(const void* address) const
{
    if (!address)
        return -1;
    const int count = getEntryCount();
    // The object just added is the last entry: found without a search.
    if (knownSorted() && count > 0 && getEntryRef(count - 1) == address &&
        (count == 1 || addressOf(getEntryRef(count - 2)) < addressOf(address)))
        return count - 1;
    int index = findInsertionIndex(address);
    if (index >= _count && index < count) {
        // Among the added records the target is looked up, not fetched.
        if (_added->records.contains(addressOf(address)))
            return index;
    } else if (index < count && getEntryRef(index) == address) {
        return index;
    }
    if (knownSorted())
        return -1;
    // A directory filled by a read keeps the file's order: search it all.
    for (int i = 0; i < count; ++i)
        if (getEntryRef(i) == address)
            return i;
    return -1;
}

// Hands out an entry object, and so makes one if the target is still a record. findEntryIndex
// gives the index without doing that.
qxDirEntry* qxDirectory::findEntry(const void* address) const
{
    int position = findPosition(address);
    return position >= 0 ? const_cast<qxDirectory*>(this)->getEntry(position) : nullptr;
}

int qxDirectory::findEntryIndex(const void* address) const
{
    int position = findPosition(address);
    return position >= 0 ? indexValueAt(position) : -1;
}

// Brings the entries into address order if they are not. False means that memory ran out while the
// records were moved to the list, and that nothing may be inserted.
bool qxDirectory::sortSlots()
{
    if (knownSorted())
        return true;
    auto target = [this](int i) { return addressOf(static_cast<qxDirEntry*>(slots()[i])->_ref); };
    if (_addedCount > 0) {
        // Still in order (a trimmed block, a removal): the records may stay.
        bool ordered = true;
        for (int i = 1; i < _count && ordered; ++i)
            ordered = target(i - 1) <= target(i);
        if (ordered && _count > 0)
            ordered = target(_count - 1) <= addressOf(getEntryRef(_count));
        if (ordered && !_refList) {
            noteSorted();
            return true;
        }
        // The slots and the records no longer form one ascending sequence. They are put together
        // in the list and sorted as a whole.
        makeEntryObjects();
        if (_addedCount > 0)
            return false;
    }
    bool sorted = true;
    for (int i = 1; i < _count && sorted; ++i)
        sorted = target(i - 1) <= target(i);
    if (!sorted)
        std::sort(slots(), slots() + _count, byTarget);
    return true;
}

// Adds an entry at the place its target's address calls for and answers that index. A target that
// has an entry already, or is null, gives -1. The directory takes its own count, so the caller
// still has to give back the one from creating the entry.
int qxDirectory::insertEntry(qxDirEntry* entry, void* target)
{
    if (!entry || !target || findPosition(target) >= 0)
        return -1;
    // The list refuses a count it cannot hold; with records the sum is the directory's to refuse.
    if (_addedCount > 0 && getEntryCount() == INT32_MAX)
        return -1;
    // Keep the order by address (a read directory is sorted first).
    if (!sortSlots())
        return -1;
    int index = findInsertionIndex(target);
    if (_addedCount > 0 && index >= _count) {
        // Among the added records: the entry object is a record of its own.
        if (!_added->records.insert(index - _count, qxAddedRecord{entry, index, 0, qxAddedRecord::kMade}))
            return -1;
        entry->ref();
        ++_addedCount;
        entry->_index = index;
        if (!_refList)
            noteSorted();
        return index;
    }
    // A large directory grows by half its size, not by the lists' steps of
    // 1024: saving a scene of many objects copies its entries a few times only.
    if (_count == getCapacity() && _count >= 1024) {
        // A full list of 2000 entries grows to 3000. Where count plus half would pass the range of
        // int, the largest value is used.
        int grown = _count > INT32_MAX / 3 * 2 ? INT32_MAX : _count + _count / 2;
        if (grown > _count && setCapacity(grown, int(sizeof(qxObject*))) != kSuccess)
            return -1;
    }
    // Called on the base class, because insert of the directory would first move all records into
    // the list.
    if (qxBase::insert(index, entry) != kSuccess) {
        forgetSorted();
        return -1;
    }
    entry->_index = index;
    if (!_refList)
        noteSorted();
    return index;
}

// An unnamed, locally resolved object entry past the slots stays a record;
// kUseEntry when it must be an entry object (it belongs among the slots, or
// the classes of the directory pass what a record can name).
namespace {
constexpr int kUseEntry = -2;
}

// place is a position found earlier, or -1. The answer is the new index, -1 for a failure, or
// kUseEntry, after which the caller goes on with an entry object.
int qxDirectory::addRecord(qxObject* object, qxMetaObject* meta, int place)
{
    if (!_added) {
        _added = new (std::nothrow) Added;
        if (!_added)
            return kUseEntry;
    }
    // A place found while the list was in order holds while it still is (nothing was added since).
    const bool known = place >= 0 && knownSorted();
    if (getEntryCount() == INT32_MAX || !sortSlots())
        return -1;
    int index = known ? place : findInsertionIndex(object);
    if (index < _count)
        return kUseEntry;
    int plan = _added->planFor(meta);
    if (plan < 0)
        return kUseEntry;
    if (!_added->records.insert(index - _count, qxAddedRecord{object, index, uint16_t(plan), 0}))
        return -1;
    // Counted once the record is in: a refused insert leaves the object's count as it was.
    object->ref();
    ++_addedCount;
    if (!_refList)
        noteSorted();
    return index;
}

// A shortcut that answers the index, -1 if the object is present, or kNotWithinRecords. The last
// one changes nothing and sends the caller the long way through findPlace and addAbsentObject,
// which also covers the cases refused here.
int qxDirectory::addWithinRecords(qxObject* object)
{
    // What addAbsentObject and addRecord would find, for a walk's unnamed
    // object that goes between the first and the last added record.
    if (!_added || !_added->records.windowBuilt())
        return kNotWithinRecords;
    // Between two records is above every slot: the records follow the slots in address order.
    const uintptr_t target = addressOf(object);
    qxAddedRecords& records = _added->records;
    const int place = records.placeWithin(target);
    // External directories have to be asked whether they hold the object, which this way does not
    // do. Without a known order the place from the records would mean nothing for the directory.
    if (place == qxAddedRecords::kNoAnswer || _externalDirectoryList || !knownSorted() || getEntryCount() == INT32_MAX)
        return kNotWithinRecords;
    if (place == qxAddedRecords::kPresent)
        return -1;
    object->prepareFieldAccess();
    qxMetaObject* meta = object->getMeta();
    if (!meta || meta->_writeProxy)
        return kNotWithinRecords;
    const int plan = _added->planFor(meta);
    if (plan < 0)
        return kNotWithinRecords;
    const int index = _count + place;
    // If memory is refused here, the long way tries once more and gives the final answer.
    if (!records.insertWithin(place, target, qxAddedRecord{object, index, uint16_t(plan), 0}))
        return kNotWithinRecords;
    object->ref();
    ++_addedCount;
    return index;
}

int qxDirectory::addEntry(qxDirEntry* entry)
{
    if (!entry)
        return -1;
    return insertEntry(entry, entry->_ref);
}

int qxDirectory::addObjectEntry(qxObject* object, const char* name, int resolveMethod)
{
    if (!object || findPosition(object) >= 0)
        return -1;
    return addAbsentObject(object, name, resolveMethod, -1);
}

// Tells whether the address is present and where it would go, in one search. The place is -1 if
// the directory is not in order, and addRecord then searches again after sorting.
int qxDirectory::findPlace(const void* address, bool* present) const
{
    *present = false;
    if (!address)
        return -1;
    if (!knownSorted()) {
        *present = findPosition(address) >= 0;
        return -1;
    }
    const int index = findInsertionIndex(address);
    if (index < _count)
        *present = getEntryRef(index) == address;
    else if (index < getEntryCount())
        *present = _added->records.contains(addressOf(address));
    return index;
}

// The caller has made sure that the object is absent. place may be -1; a known one spares the
// second search.
int qxDirectory::addAbsentObject(qxObject* object, const char* name, int resolveMethod, int place)
{
    object->prepareFieldAccess();
    qxMetaObject* meta = object->getMeta();
    // In a file, an object written as another class is told to bring its data into that form
    // first. Clearing _concreteState gives makeConcrete work again.
    if (isOfType(qxQXBFile::peekMetaObject()) && meta && meta->_writeProxy) {
        _concreteState = false;
        if (qxMetaObject* proxy = reinterpret_cast<qxMetaObject* (*)()>(meta->_writeProxy)())
            object->beforeDataUpdate(proxy);
    }
    // A record has no room for a name, another resolve method or a write proxy, and shareEntries
    // needs entry objects. In these cases, and after kUseEntry, an entry is made.
    if (!name && resolveMethod == qxDirEntry::kLocal && meta && !meta->_writeProxy && !_refList) {
        int index = addRecord(object, meta, place);
        if (index != kUseEntry)
            return index;
    }
    qxObjectDirEntry* entry = qxNewObjectEntry(getMemoryPool(), meta, name, resolveMethod);
    if (!entry)
        return -1;
    entry->setRef(object);
    int index = insertEntry(entry, object);
    // Gives back the count from creating the entry. If the insert failed, this destroys the entry,
    // which in turn releases the object.
    entry->unref();
    return index;
}

namespace {

struct AddWalk {
    qxDirectory* directory;
    qxObject* root;
    int rootIndex;   // what the root's add answered, -1 when it was not added
};

// Asks the information objects of the external directories whether they hold the object.
bool heldExternally(qxDirectory* directory, qxObject* object)
{
    // Not a mere question: an info that holds the object adds an external entry for it to this
    // directory. The object is then referred to by info and key and not added as its own object
    // entry.
    qxDirectoryList* list = directory->_externalDirectoryList;
    if (!list)
        return false;
    for (int d = 0; d < list->getCount(); ++d) {
        qxDirectory* external = list->getAt(d);
        if (!external || !external->_infoList)
            continue;
        for (int i = 0; i < external->_infoList->getCount(); ++i) {
            qxInfo* info = external->_infoList->getAt(i);
            if (info && info->_resolveState && info->addReference(directory, object))
                return true;
        }
    }
    return false;
}

// Called with a null field for an object and with a field for its references. kTerminate stops the
// walk below that point, and since a present object gives it, objects that refer to each other in
// a circle do not keep the walk going.
int addWalkCallback(qxObject* object, qxMetaField* field, void* user)
{
    qxDirectory* directory = static_cast<AddWalk*>(user)->directory;
    if (!field) {
        AddWalk* walk = static_cast<AddWalk*>(user);
        // Among the added records, in one step where it can be.
        const int added = directory->addWithinRecords(object);
        if (added != qxDirectory::kNotWithinRecords) {
            if (added < 0)
                return qxMetaField::kTerminate;   // present
            if (object == walk->root)
                walk->rootIndex = added;
            return qxMetaField::kContinue;
        }
        bool present;
        // Its place is searched for once: the add takes it from here.
        int place = directory->findPlace(object, &present);
        if (present || heldExternally(directory, object))
            return qxMetaField::kTerminate;
        int index = directory->addAbsentObject(object, nullptr, qxDirEntry::kLocal, place);
        if (object == walk->root)
            walk->rootIndex = index;
        return qxMetaField::kContinue;
    }
    // The field asks the directory through the operations table; -1 means that there is nothing
    // new behind it.
    return field->addToDirectory(object, directory) == -1 ? qxMetaField::kTerminate : qxMetaField::kContinue;
}

}  // namespace

// Adds the object and what it refers to, as far as it is new. It answers the object's index even
// if it was present before; a name is given to its entry in either case.
int qxDirectory::addObject(qxObject* object, const char* name)
{
    if (!object)
        return -1;
    // The object is read once the directory has searched for it: fetched
    // meanwhile, as objects given in no particular order are seldom cached.
    qxPrefetchObject(object);
    AddWalk walk{this, object, -1};
    object->traverseFields(&addWalkCallback, &walk);
    // The index its add answered (nothing renumbers entries meanwhile): the
    // object's record need not be fetched by its place.
    if (!name && walk.rootIndex >= 0)
        return walk.rootIndex;
    int position = findPosition(object);
    if (position < 0)
        return -1;
    if (!name)
        return indexValueAt(position);
    // A name needs an entry object, so a record is turned into one here.
    qxDirEntry* entry = getEntry(position);
    if (!entry)
        return -1;
    entry->_name.assign(name);
    return entry->_index;
}

// Describes a block without owning it: _ref is set directly, and destruct frees blocks created by
// a read alone. The block has to outlive the entry's use.
int qxDirectory::addMemory(void* block, qxMetaField* elementType, int alignmentType, const char* name,
                           int resolveMethod, bool counted)
{
    if (!block || findPosition(block) >= 0)
        return -1;
    qxMemoryDirEntry* entry = qxMemoryDirEntry::instantiateFromPool(getMemoryPool());
    if (!entry)
        return -1;
    entry->_name.assign(name);
    entry->_resolveMethod = resolveMethod;
    entry->_memType = elementType ? elementType : qxUnsignedCharMetaField::prototype();
    // The size field is a signed 32-bit number, so a larger block is recorded with the largest
    // value it can hold.
    entry->_memSize = int32_t(std::min<uint64_t>(qxGetMemorySize(block), 0x7FFFFFFF));
    entry->_alignmentTypeIndex = alignmentType;
    entry->_refCounted = counted;
    entry->_ref = block;
    int index = insertEntry(entry, block);
    entry->unref();
    return index;
}

// The pointer is noted as it is, with no count and no knowledge of what it points to.
int qxDirectory::addRawEntry(void* pointer, const char* name, int resolveMethod)
{
    if (!pointer || findPosition(pointer) >= 0)
        return -1;
    qxDirEntry* entry = qxDirEntry::instantiateFromPool(getMemoryPool());
    if (!entry)
        return -1;
    entry->_name.assign(name);
    entry->_resolveMethod = resolveMethod;
    entry->_refType = qxDirEntry::kRawRef;
    entry->_ref = pointer;
    int index = insertEntry(entry, pointer);
    entry->unref();
    return index;
}

// Uses the plain entry class, whose setRef and destruct do not count. The directory therefore does
// not keep the object alive; somebody else has to.
int qxDirectory::addGlobalEntry(const char* name, qxObject* object)
{
    if (!object || findPosition(object) >= 0)
        return -1;
    qxDirEntry* entry = qxDirEntry::instantiateFromPool(getMemoryPool());
    if (!entry)
        return -1;
    entry->_name.assign(name);
    entry->_resolveMethod = qxDirEntry::kGlobal;
    entry->_refType = qxDirEntry::kObjectRef;
    entry->_ref = object;
    int index = insertEntry(entry, object);
    entry->unref();
    return index;
}

// Records where the object can be found again, by directory and entry name, and counts it. On
// reading, qxExternalDirEntry::load follows these two names.
int qxDirectory::addExternalEntry(const char* directoryName, const char* name, qxObject* object)
{
    if (!object || findPosition(object) >= 0)
        return -1;
    qxExternalDirEntry* entry = qxExternalDirEntry::instantiateFromPool(getMemoryPool());
    if (!entry)
        return -1;
    entry->setDirectoryName(directoryName);
    entry->setEntryName(name);
    entry->_name.assign(name);
    entry->_resolveMethod = qxDirEntry::kNameSpace;
    entry->setRef(object);
    int index = insertEntry(entry, object);
    entry->unref();
    return index;
}

int qxDirectory::addExternalIndexedEntry(int directoryIndex, int entryIndex, qxObject* object)
{
    if (!object || findPosition(object) >= 0)
        return -1;
    qxExternalIndexedEntry* entry = qxExternalIndexedEntry::instantiateFromPool(getMemoryPool());
    if (!entry)
        return -1;
    entry->_directoryIndex = directoryIndex;
    entry->_entryIndex = entryIndex;
    // The classes are filled in when the external entry can be looked up. If the directory or the
    // entry is out of range, the two indices are all that is stored.
    if (_externalDirectoryList && directoryIndex >= 0 && directoryIndex < _externalDirectoryList->getCount())
        if (qxDirectory* external = _externalDirectoryList->getAt(directoryIndex))
            if (qxDirEntry* target = entryIndex >= 0 && entryIndex < external->getEntryCount()
                                         ? external->getEntry(entryIndex)
                                         : nullptr) {
                entry->_entryType = target->getMeta();
                if (target->isOfType(qxObjectDirEntry::peekMetaObject()))
                    entry->_objectType = object->getMeta();
            }
    entry->setRef(object);
    int index = insertEntry(entry, object);
    entry->unref();
    return index;
}

bool qxDirectory::addExternalInfoEntry(qxInfo* info, const char* fieldName, qxObject* object)
{
    if (!info || !object || findPosition(object) >= 0)
        return false;
    qxExternalInfoEntry* entry = qxExternalInfoEntry::instantiateFromPool(getMemoryPool());
    if (!entry)
        return false;
    entry->_key.assign(fieldName);
    entry->_infoName.assign(info->getName());
    // The position of the info's directory in the external list, which afterEntryRead uses to find
    // it again. For a directory that is not in the list it is -1, and the entry would stay without
    // a target.
    entry->_directoryIndex = _externalDirectoryList ? _externalDirectoryList->indexOf(info->_directory) : -1;
    entry->setRef(object);
    int index = insertEntry(entry, object);
    entry->unref();
    return index >= 0;
}

bool qxDirectory::contains(const void* pointer) const { return findPosition(pointer) >= 0; }

// Makes the entry object of an added record if needed, so a plain lookup can allocate; null means
// that this failed or the index is out of range.
qxDirEntry* qxDirectory::getEntry(int index)
{
    if (index >= _count)
        return makeRecordEntry(index);
    if (index < 0)
        return nullptr;
    qxDirEntry* entry = static_cast<qxDirEntry*>(qxBase::get(index));
    // One shared entry can stand at several positions. Its target and index are filled in for the
    // position asked for, so they hold until the same entry is fetched for another one.
    if (_sharingState && _refList && entry && index < _refList->getCount()) {
        entry->_ref = _refList->get(index);
        entry->_index = index;
    }
    return entry;
}

void* qxDirectory::getEntryRef(int index) const
{
    if (index < 0 || index >= getEntryCount())
        return nullptr;
    // The two ends are kept at hand by the records, and searches ask for them often. The others
    // are fetched from their record.
    if (index >= _count) {
        const qxAddedRecords& records = _added->records;
        const int i = index - _count;
        if (i == records.count() - 1)
            return reinterpret_cast<void*>(records.lastTarget());
        return reinterpret_cast<void*>(i == 0 ? records.firstTarget() : qxAddedRecords::targetOf(records.at(i)));
    }
    if (_sharingState && _refList && index < _refList->getCount())
        return _refList->get(index);
    const qxDirEntry* entry = static_cast<const qxDirEntry*>(qxBase::get(index));
    return entry ? entry->_ref : nullptr;
}

qxDirEntry* qxDirectory::getEntryByName(const char* name) const
{
    if (!name)
        return nullptr;
    // An added record not made yet has no name.
    for (int i = 0; i < getEntryCount(); ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (entry && nameIs(entry->_name, name))
            return entry;
    }
    return nullptr;
}

qxDirEntry* qxDirectory::getEntryByRef(const void* pointer) const { return findEntry(pointer); }

// The target is taken by position and not from the entry: a shared entry may still carry the
// target of another position.
void* qxDirectory::getRefByName(const char* name) const
{
    for (int i = 0; name && i < getEntryCount(); ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (entry && nameIs(entry->_name, name))
            return getEntryRef(i);
    }
    return nullptr;
}

qxObject* qxDirectory::getObjectByName(const char* name) const
{
    for (int i = 0; name && i < getEntryCount(); ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (entry && nameIs(entry->_name, name) && entry->isOfType(qxObjectDirEntry::peekMetaObject()))
            return static_cast<qxObject*>(getEntryRef(i));
    }
    return nullptr;
}

void* qxDirectory::getMemoryByName(const char* name) const
{
    for (int i = 0; name && i < getEntryCount(); ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (entry && nameIs(entry->_name, name) && entry->isOfType(qxMemoryDirEntry::peekMetaObject()))
            return getEntryRef(i);
    }
    return nullptr;
}

// Compares the objects' own names, not those of the entries, so it finds objects whose entry is
// unnamed and those that are still records.
qxNamedObject* qxDirectory::findNamedObject(const char* name) const
{
    qxMetaObject* named = qxNamedObject::peekMetaObject();
    for (int i = 0; name && named && i < getEntryCount(); ++i) {
        // An added record not made yet is an object entry.
        qxDirEntry* entry = peekEntry(i);
        // Entries that are no object entries are passed over. A null from peekEntry is an empty
        // slot below _count and an added object above it.
        if (entry ? !entry->isOfType(qxObjectDirEntry::peekMetaObject()) : i < _count)
            continue;
        qxObject* object = static_cast<qxObject*>(getEntryRef(i));
        if (object && object->isOfType(named) && nameIs(static_cast<qxNamedObject*>(object)->_name, name))
            return static_cast<qxNamedObject*>(object);
    }
    return nullptr;
}

namespace {

// Takes the entry at the position out of the list or the added records.
void removeEntryAt(qxObjectList* list, qxAddedRecords* records, int position)
{
    if (position < list->_count) {
        list->removeAt(position);
        return;
    }
    // The pointer is read before erase removes the record and released after it, so the release
    // cannot run into a record half removed. It is the object or its entry; the record holds one
    // count either way.
    qxObject* entry = static_cast<qxObject*>(records->at(position - list->_count).pointer);
    records->erase(position - list->_count);
    qxRelease(entry);
}

}  // namespace

// Answers the index stored in the entry, read before the removal, which may destroy the entry.
// Only the first entry of that name goes.
int qxDirectory::removeEntryByName(const char* name)
{
    for (int i = 0; name && i < getEntryCount(); ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (entry && nameIs(entry->_name, name)) {
            int index = entry->_index;
            if (i >= _count)
                --_addedCount;
            removeEntryAt(this, _added ? &_added->records : nullptr, i);
            return index;
        }
    }
    return -1;
}

int qxDirectory::removeEntryByRef(const void* pointer)
{
    // Found by its place (no scan of the list, no entry object made for a record).
    int position = findPosition(pointer);
    // A position found through _refList may have no entry in its slot, and there is nothing to
    // remove then.
    if (position < 0 || (position < _count && !getEntry(position)))
        return -1;
    int index = indexValueAt(position);
    if (position >= _count)
        --_addedCount;
    removeEntryAt(this, _added ? &_added->records : nullptr, position);
    return index;
}

namespace {

// The elements of blocks of object references (the lists' elements) that hold the old target.
int replaceInBlocks(qxMemoryRefMetaField* field, qxObject* object, qxObject* oldTarget, qxObject* newTarget)
{
    if (!field->elementsAreObjects())
        return 0;
    int changed = 0;
    for (int k = 0; k < field->getReferenceCount(); ++k) {
        void* block = field->getPointer(object, k);
        // The elements are counted by the size of the memory block and not by a length the object
        // may keep, so unused slots are looked at too.
        uint64_t n = block ? qxGetMemorySize(block) / sizeof(void*) : 0;
        for (uint64_t e = 0; e < n; ++e) {
            void** slot = static_cast<void**>(block) + e;
            if (*slot != oldTarget)
                continue;
            // The new target is counted before the old one is let go, so replacing an object by
            // itself does no harm.
            if (field->_refCounted && newTarget)
                newTarget->ref();
            *slot = newTarget;
            if (field->_refCounted)
                oldTarget->unref();
            ++changed;
        }
    }
    return changed;
}

}  // namespace

// Exchanges a target in the entries and in the reference fields and blocks of the directory's
// objects, and answers the number of places changed. References from objects outside the directory
// are not seen. newTarget may be null, which clears the places.
int qxDirectory::replaceReference(qxObject* oldTarget, qxObject* newTarget)
{
    if (!oldTarget)
        return 0;
    makeEntryObjects();
    int changed = 0;
    qxMetaObject* objectRef = qxObjectRefMetaField::peekMetaObject();
    qxMetaObject* memoryRef = qxMemoryRefMetaField::peekMetaObject();
    for (int i = 0; i < _count; ++i) {
        qxDirEntry* entry = static_cast<qxDirEntry*>(qxBase::get(i));
        if (!entry)
            continue;
        if (getEntryRef(i) == oldTarget) {
            if (_refList && entry->_borrowedRef) {
                // Sharing: the directory's own count moves; the shared entry only points.
                entry->retainRef(newTarget);
                _refList->set(i, newTarget);
                entry->_ref = newTarget;
                entry->releaseRef(oldTarget);
            } else {
                entry->setRef(newTarget);
                if (_refList)
                    _refList->set(i, newTarget);
            }
            ++changed;
        }
        if (!entry->isOfType(qxObjectDirEntry::peekMetaObject()) || !getEntryRef(i))
            continue;
        qxObject* object = static_cast<qxObject*>(getEntryRef(i));
        qxMetaObject* meta = object->getMeta();
        // The built-in fields of the object class are passed over. Blocks of references go to
        // replaceInBlocks, since their elements are no fields of their own.
        for (int f = meta ? qxObject::getBuiltInFieldCount() : 0; meta && f < meta->getMetaFieldCount(); ++f) {
            qxMetaField* field = meta->getMetaField(f);
            if (field && memoryRef && field->isOfType(memoryRef)) {
                changed += replaceInBlocks(static_cast<qxMemoryRefMetaField*>(field), object, oldTarget, newTarget);
                continue;
            }
            if (!field || !objectRef || !field->isOfType(objectRef))
                continue;
            auto* ref = static_cast<qxObjectRefMetaField*>(field);
            for (int k = 0; k < ref->getReferenceCount(); ++k)
                if (ref->getObject(object, k) == oldTarget) {
                    ref->assign(object, newTarget, k);
                    ++changed;
                }
        }
    }
    // The list is sorted by address: the new target's place differs. (A
    // directory that shares its entries keeps its order; lookups search it all.)
    if (!_refList)
        std::sort(slots(), slots() + _count, byTarget);
    return changed;
}

// The list is made on first use. The pointer back to the directory is not counted;
// beforeFieldsDestroyed clears it.
void qxDirectory::appendInfo(qxInfo* info)
{
    if (!info)
        return;
    if (!_infoList)
        _infoList = qxInfoList::instantiateFromPool(getMemoryPool());
    if (!_infoList)
        return;
    _infoList->append(info);
    info->_directory = this;
}

void qxDirectory::insertInfo(int index, qxInfo* info)
{
    if (!info)
        return;
    if (!_infoList)
        _infoList = qxInfoList::instantiateFromPool(getMemoryPool());
    if (!_infoList || index < 0 || index > _infoList->getCount())
        return;
    _infoList->insert(index, info);
    info->_directory = this;
}

void qxDirectory::removeInfo(qxInfo* info)
{
    int index = _infoList ? _infoList->indexOf(info) : -1;
    if (index >= 0)
        _infoList->removeAt(index);
}

void qxDirectory::removeInfoByName(const char* name) { removeInfo(findInfo(name)); }

qxInfo* qxDirectory::findInfo(const char* name) const
{
    for (int i = 0; name && _infoList && i < _infoList->getCount(); ++i) {
        qxInfo* info = _infoList->getAt(i);
        if (info && nameIs(info->_name, name))
            return info;
    }
    return nullptr;
}

qxInfo* qxDirectory::getInfo(int index) const
{
    if (!_infoList || index < 0 || index >= _infoList->getCount())
        return nullptr;
    return _infoList->getAt(index);
}

int qxDirectory::getInfoCount() const { return _infoList ? _infoList->getCount() : 0; }

// New directories go to the end. External entries store positions in this list, so the sequence of
// the calls decides whether stored indices still fit.
void qxDirectory::addExternalDirectory(qxDirectory* directory)
{
    if (!directory)
        return;
    if (!_externalDirectoryList)
        _externalDirectoryList = qxDirectoryList::instantiateFromPool(getMemoryPool());
    if (_externalDirectoryList)
        _externalDirectoryList->append(directory);
}

void qxDirectory::setName(const char* text) { _name.assign(text); }

// Lets equal entries stand at several positions to save memory. The targets move to _refList,
// position by position, along with the counts on them, and the entries keep what equal ones have
// in common. It runs once, and only for a file with an entry pool.
void qxQXBFile::shareEntries()
{
    if (!_entryPool || _refList)
        return;
    makeEntryObjects();
    _refList = qxPointerList::instantiateFromPool(getMemoryPool());
    if (!_refList)
        return;
    qxMetaObject* objectEntry = qxObjectDirEntry::peekMetaObject();
    qxMetaObject* memoryEntry = qxMemoryDirEntry::peekMetaObject();
    for (int i = 0; i < _count; ++i) {
        qxDirEntry* entry = static_cast<qxDirEntry*>(qxBase::get(i));
        void* target = entry ? entry->_ref : nullptr;
        // The directory's own count on the target, whoever's entry stands at i.
        if (entry)
            entry->retainRef(target);
        // Appended for empty slots as well, so that position i in _refList belongs to slot i. The
        // directory's count was taken before the entry gives up its own below, which keeps the
        // object alive in between.
        _refList->append(target);
        if (!entry || !(entry->isOfType(objectEntry) || entry->isOfType(memoryEntry)))
            continue;
        if (entry->isOfType(memoryEntry) && static_cast<qxMemoryDirEntry*>(entry)->_blockOwned)
            continue;
        // The entry gives up its own count: from now on it only points.
        entry->setRef(nullptr);
        entry->_borrowedRef = true;
        entry->_ref = target;
        // If an equal entry is in the pool it takes this slot, and the list lets go of the entry
        // that stood there.
        qxDirEntry* shared = entry->findShared(this);
        if (shared && shared != entry) {
            shared->_ref = target;
            shared->_index = i;
            qxBase::set(i, shared);
        }
    }
    // From here on getEntry and getEntryRef take the targets from _refList.
    _sharingState = true;
}

// The counterpart of the update that addAbsentObject asks for before a write: objects recorded as
// a class with an abstract proxy are told that the data step is over. The flag keeps it from
// running twice.
void qxDirectory::makeConcrete()
{
    if (_concreteState)
        return;
    for (int i = 0; i < getEntryCount(); ++i) {
        qxMetaObject* recorded;
        qxObject* object;
        if (qxDirEntry* entry = peekEntry(i)) {
            if (!entry->isOfType(qxObjectDirEntry::peekMetaObject()))
                continue;
            auto* objectEntry = static_cast<qxObjectDirEntry*>(entry);
            recorded = objectEntry->_typeMeta;
            object = objectEntry->getObject();
        } else if (i >= _count) {
            // A record's entry holds the class the object was added as.
            const qxAddedRecord& record = _added->records.at(i - _count);
            recorded = _added->plans[record.plan].meta;
            object = static_cast<qxObject*>(record.pointer);
        } else {
            continue;
        }
        if (recorded && recorded->_abstractProxy && object)
            object->afterDataUpdate(recorded);
    }
    _concreteState = true;
}

// Searches for an entry object, not for a target. Records without an entry object cannot match, so
// none are made for the search.
int qxDirectory::indexOf(const qxObject* object, int start) const
{
    if (start < _count) {
        int found = qxBase::indexOf(object, start);
        if (found >= 0 || !object)
            return found;
    }
    for (int i = std::max(start, _count); object && i < getEntryCount(); ++i)
        if (peekEntry(i) == object)
            return i;
    return -1;
}

// Callers get the bare array of slots, so the added records have to be in it first. The changes to
// the list below do the same: their positions refer to the slots, and a record behind them would
// be misplaced.
qxObject** qxDirectory::data() const
{
    const_cast<qxDirectory*>(this)->makeEntryObjects();
    return slots();
}

int qxDirectory::append(qxObject* object)
{
    makeEntryObjects();
    return qxBase::append(object);
}

qxResult qxDirectory::insert(int index, qxObject* object)
{
    makeEntryObjects();
    return qxBase::insert(index, object);
}

void qxDirectory::set(int index, qxObject* object)
{
    makeEntryObjects();
    qxBase::set(index, object);
}

void qxDirectory::removeAt(int index)
{
    makeEntryObjects();
    qxBase::removeAt(index);
}

// ------------------------------------------------ field directory operations

namespace {

qxDirectory* asDirectory(qxDirectory* directory) { return directory; }

int opsFindIndex(qxDirectory* directory, const void* address)
{
    return asDirectory(directory)->findEntryIndex(address);
}

void* opsPointerAt(qxDirectory* directory, int index) { return directory->getEntryRef(index); }

int opsEntryCount(qxDirectory* directory) { return directory->getEntryCount(); }

int opsAddPlain(qxDirectory* directory, void* address)
{
    return directory->addRawEntry(address, nullptr, qxDirEntry::kLocal);
}

// The walk of addObject adds the object when it visits it; the field only says whether to go there.
int opsAddObject(qxDirectory* directory, qxObject* object)
{
    // -1 tells the walk to stop at an object that is present, 0 to go on to it. 0 is no index
    // here.
    if (!object || directory->findPosition(object) >= 0)
        return -1;
    return 0;
}

int opsAddMemory(qxDirectory* directory, void* block, qxMetaField* memType, int alignmentType, bool lastFlag)
{
    return directory->addMemory(block, memType, alignmentType, nullptr, qxDirEntry::kLocal, lastFlag);
}

qxMetaField* opsMemTypeAt(qxDirectory* directory, int index)
{
    // An added record not made yet is an object entry: no block type.
    qxDirEntry* entry = directory->peekEntry(index);
    if (!entry || !entry->isOfType(qxMemoryDirEntry::peekMetaObject()))
        return nullptr;
    // A field that declares no element type learns it for its whole class:
    // from a file only plain values, never references (see opsPointerFor).
    qxMetaField* type = static_cast<qxMemoryDirEntry*>(entry)->_memType;
    return type && !type->isOfType(qxRefMetaField::peekMetaObject()) ? type : nullptr;
}

// While a file is read, a reference field takes only a target of its own kind:
// an object field an object, a block field an unshared block.
void* opsPointerFor(qxDirectory* directory, int index, qxRefMetaField* field)
{
    qxQXBFile* file = directory->isOfType(qxQXBFile::peekMetaObject()) ? static_cast<qxQXBFile*>(directory) : nullptr;
    // Outside a read the entries were made by this process, and the target is handed out without
    // the tests for files.
    if (!file || !file->isReading())
        return directory->getEntryRef(index);
    qxDirEntry* entry = file->entryAt(index);
    if (!entry) {
        file->markCorrupt("a reference names an entry that does not exist");
        return nullptr;
    }
    bool isBlock = entry->isOfType(qxMemoryDirEntry::peekMetaObject());
    if (field->isOfType(qxRawRefMetaField::peekMetaObject()))
        return nullptr;   // a raw pointer means nothing outside the process that wrote it
    if (field->isOfType(qxObjectRefMetaField::peekMetaObject())) {
        if (isBlock || entry->_refType != qxDirEntry::kObjectRef) {
            file->markCorrupt("an object reference names an entry that is no object");
            return nullptr;
        }
        qxMetaObject* expected = static_cast<qxObjectRefMetaField*>(field)->_metaObject;
        qxObject* target = static_cast<qxObject*>(file->getEntryRef(index));
        // A null target passes, since an entry whose class could not be instantiated has none. An
        // object of the wrong class would be used through the field's type with the wrong layout.
        if (expected && target && !target->isOfType(expected)) {
            file->markCorrupt("an object reference names an object of another class");
            return nullptr;
        }
    } else if (field->isOfType(qxMemoryRefMetaField::peekMetaObject())) {
        if (!isBlock) {
            file->markCorrupt("a memory reference names an entry that is no memory block");
            return nullptr;
        }
        // The block's elements are of the kind the field reads them as: references
        // of the same class, or plain values.
        qxMetaField* wanted = static_cast<qxMemoryRefMetaField*>(field)->_memType;
        qxMetaField* held = static_cast<qxMemoryDirEntry*>(entry)->_memType;
        qxMetaObject* referenceKind = qxRefMetaField::peekMetaObject();
        bool wantsReferences = wanted && wanted->isOfType(referenceKind);
        bool holdsReferences = held && held->isOfType(referenceKind);
        // A field without a declared element type accepts plain values only. With one, both sides
        // have to be references or both plain, and references of the same kind: a field for
        // objects refuses a block of raw pointers.
        if ((!wanted && holdsReferences) ||
            (wanted && (wantsReferences != holdsReferences ||
                        (wantsReferences && wanted->getMeta() != held->getMeta())))) {
            file->markCorrupt("a memory reference names a block of another element kind");
            return nullptr;
        }
        // The field releases the elements it counts: the block's elements must have been counted alike.
        if (holdsReferences && held->isOfType(qxObjectRefMetaField::peekMetaObject()) &&
            static_cast<qxMemoryDirEntry*>(entry)->_refCounted != static_cast<qxMemoryRefMetaField*>(field)->_refCounted) {
            file->markCorrupt("a memory reference counts the objects of its block otherwise than the block");
            return nullptr;
        }
        // Classes may free their blocks themselves: every memory reference owns its block.
        if (!file->claimBlock(index)) {
            file->markCorrupt("two memory references name the same block");
            return nullptr;
        }
    }
    return file->getEntryRef(index);
}

// The functions are matched by position, so their sequence has to follow the members of
// qxFieldDirectoryOperations.
const qxFieldDirectoryOperations kOperations = {&opsFindIndex, &opsPointerAt, &opsEntryCount, &opsAddPlain,
                                                &opsAddObject, &opsAddMemory, &opsMemTypeAt, &opsPointerFor};

}  // namespace

void qxInstallDirectoryOperations() { qxSetFieldDirectoryOperations(&kOperations); }
