/*
 * Saves a directory of entries, objects and memory blocks as one binary file and loads such a file
 * again. The writer first lets each entry prepare and add up its sizes, then builds the whole
 * image in memory and hands it to the file layer at the end. The reader takes all bytes in, walks
 * the sections in order, makes the objects while it reads the entries, and fills them from their
 * records afterwards. Entries call back into the file during both passes: a write keeps its state
 * in a thread-local record, a read in a heap record that ends with it.
 */
#include "qxQXBFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qxDataList.h"
#include "qxDirectoryRecords.h"
#include "qxFile.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxObjectList.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxResource.h"
#include "qxTypedMetaFields.h"

namespace {

bool gBlindObjects = false;

// Hook named in the class options below. The local starts as false, so without a registry the flag
// ends up off whatever it was before.
void qxbExtraRegistration()
{
    bool value = false;
    if (qxRegistry* registry = qxGetCoreRegistry())
        registry->getBool(qxRegistry::kCore, "blindObjects", &value, false, false);
    gBlindObjects = value;
    qxInstallDirectoryOperations();
}

const qxClassOptions kQXBOptions = {nullptr, &qxbExtraRegistration, nullptr, nullptr, nullptr, nullptr};

void notPersistent(qxMetaField* field) { field->_persistent = false; }

// Turns a reference field into a bare pointer: it is not counted, both kinds of copy share it, and
// it stays out of files. Code that owns what such a field points to must release it by hand, as
// readFile does with _entryPool.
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

// Sets no more than the class and the persistence, so counting stays as the field type has it,
// unlike plainReference.
void countedFile(qxMetaField* field)
{
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxFile::getMetaObject();
    field->_persistent = false;
}

// The value is a template argument because the hook is handed nothing but the field. For instance
// intDefault<-1> gives _infoListPlace a default that means there is no information list.
template <int32_t Value>
void intDefault(qxMetaField* field)
{
    int32_t value = Value;
    field->setDefault(&value);
    field->_persistent = false;
}

uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }

// Appends four bytes in the machine's own order, or reversed when swap is set. On a little-endian
// machine 0x00000102 goes out as 02 01 00 00, and with swap as 00 00 01 02.
void putWord(std::vector<uint8_t>& out, uint32_t value, bool swap)
{
    if (swap)
        value = bswap(value);
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

void putShort(std::vector<uint8_t>& out, uint16_t value, bool swap)
{
    if (swap)
        value = uint16_t((value >> 8) | (value << 8));
    uint8_t bytes[2];
    std::memcpy(bytes, &value, 2);
    out.insert(out.end(), bytes, bytes + 2);
}

// Fills a slot of fixed size with text and zeros. The slot must be at least 1, since one byte is
// kept for the closing zero: "abc" in a slot of 4 is stored whole, in a slot of 3 it is cut to
// "ab". A null text leaves a slot of zeros.
void putText(std::vector<uint8_t>& out, const char* text, size_t slot)
{
    size_t length = text ? std::strlen(text) : 0;
    size_t start = out.size();
    out.resize(start + slot, 0);
    std::memcpy(out.data() + start, text ? text : "", length < slot ? length : slot - 1);
}

int builtIns() { return qxObject::getBuiltInFieldCount(); }

// The single test for whether a field has a value in a record. Record sizes, record contents and
// the class section's field lists all go by it, so they agree with each other.
bool isStored(qxMetaField* field) { return field && field->_persistent && !field->_isRunTime; }

// A bounds-checked reader over one section.
struct Cursor {
    // Borrowed bytes; the cursor does not own them and must not outlive the buffer behind them.
    const uint8_t* data;
    size_t size;
    size_t place;
    bool swap;

    // Depends on place never passing size, or the subtraction would wrap to a huge number. Code
    // that moves place by hand has to compare with this first.
    size_t left() const { return size - place; }
    // On too few bytes it returns false and leaves both the place and the output untouched. The
    // value is copied with memcpy because sections such as the alignment names have odd lengths,
    // so a word may stand at any address.
    bool word(uint32_t* out)
    {
        if (left() < 4)
            return false;
        uint32_t v;
        std::memcpy(&v, data + place, 4);
        place += 4;
        *out = swap ? bswap(v) : v;
        return true;
    }
    bool half(uint16_t* out)
    {
        if (left() < 2)
            return false;
        uint16_t v;
        std::memcpy(&v, data + place, 2);
        place += 2;
        *out = swap ? uint16_t((v >> 8) | (v << 8)) : v;
        return true;
    }
    const uint8_t* take(size_t n)
    {
        if (left() < n)
            return nullptr;
        const uint8_t* p = data + place;
        place += n;
        return p;
    }
    // A zero-terminated text of exactly n bytes (its zero within them).
    const char* text(size_t n)
    {
        // A length of 0 is refused, since even an empty text has its zero. The pointer returned
        // leads into the section's own bytes, so a caller that needs the text for longer must copy
        // it.
        const uint8_t* p = n ? take(n) : nullptr;
        if (!p || !std::memchr(p, 0, n))
            return nullptr;
        return reinterpret_cast<const char*>(p);
    }
};

// One field record of the class section.
struct BlindField {
    // Index into the file's own list of field types, not the running kit's; 0xFFFF stands for no
    // type.
    uint16_t type;
    // The field's place among the class's fields that are not run-time, counted from the root
    // class on.
    uint16_t internal;
    // Bytes the field takes inside an object, which also tells the element count of array forms.
    uint16_t size;
};

qxMetaObject* makeBlindClass(qxQXBFile* file, const char* className, uint32_t major, uint32_t minor,
                             qxMetaObject* parent, uint32_t parentBase, const std::vector<BlindField>& recorded,
                             const std::vector<qxMetaField*>& fieldTypes);

}  // namespace

// The state of one read: the file's bytes and what its sections describe.
struct qxQXBFile::ReadState {
    struct Field {
        int kitIndex;         // index in the running class, -1: the value is skipped
        qxMetaField* type;    // the kit's prototype of the recorded type, null when unknown
    };
    struct Class {
        // The running class that stands for the recorded one, found by name or made by
        // makeBlindClass.
        qxMetaObject* meta;
        // Position of the parent in the same list, -1 for the root class; a parent always stands
        // before its children.
        int parent;
        std::vector<Field> fields;
    };
    // The cursors below point into this buffer, so it must not change size once the sections are
    // being read.
    std::vector<uint8_t> bytes;
    bool swap = false;
    // In the file's order, with null for a type the kit does not know, so that recorded indices
    // need no translation.
    std::vector<qxMetaField*> fieldTypes;
    std::vector<int> alignments;
    std::vector<Class> classes;
    // Read position in the object section. While entries are read it is replaced for a moment by a
    // cursor over a single entry record.
    Cursor objects{nullptr, 0, 0, false};
    Cursor memory{nullptr, 0, 0, false};
    std::vector<qxObject*> unfinished;   // objects read whose read completion has not run
    uint64_t memoryReserved = 0;         // bytes of the memory section the entries read so far claim
};

// Each hook used in this table clears _persistent, so none of these fields is stored as a value;
// the counts and sizes travel in the file's header instead. The default of _magicCookie is also
// what a read compares the header with.
QX_BEGIN_FIELDS(qxQXBFile)
    QX_FIELD_WITH(_magicCookie, qxIntMetaField, (intDefault<int32_t(0xFADA)>))
    QX_FIELD_WITH(_magicVersion, qxIntMetaField, (intDefault<5>))
    QX_FIELD_WITH(_file, qxObjectRefMetaField, countedFile)
    QX_FIELD_WITH(_majorVersion, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_minorVersion, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_hasTemplates, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_entryCount, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_entryBufferSize, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_metaObjectCount, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_metaObjectBufferSize, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_metaFieldCount, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_metaFieldBufferSize, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_objectCount, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_objectBufferSize, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_memoryRefCount, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_memoryRefBufferSize, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_userLoadFunction, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_forceChunkSize, qxIntMetaField, (intDefault<-1>))
    QX_FIELD_WITH(_endianSwap, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_metaFieldListInFile, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_metaObjectListInFile, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_autoOpened, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_hasInfo, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_hasExternal, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_hasVersion1Cruft, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_version1CruftMultiply, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_infoListPlace, qxIntMetaField, (intDefault<-1>))
    QX_FIELD_WITH(_basePath, qxStringMetaField, notPersistent)
    QX_FIELD_WITH(_previousResourceFilePath, qxStringMetaField, notPersistent)
    QX_FIELD_WITH(_alignmentListInFile, qxObjectRefMetaField, plainReference)
    QX_FIELD_WITH(_alignmentCount, qxIntMetaField, notPersistent)
    QX_FIELD_WITH(_hasCriticalFailure, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_autoReadFilePostProcessState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_autoWriteFilePostProcessState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_readFilePostProcessedState, qxBoolMetaField, notPersistent)
    QX_FIELD_WITH(_temporaryMemoryPool, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_dataMemoryPool, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_objectMemoryPool, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_entryPool, qxObjectRefMetaField, plainReference)
QX_END_FIELDS()

namespace {
}  // namespace

QX_DEFINE_CLASS_WITH(qxQXBFile, &kQXBOptions)

bool qxQXBFile::blindObjects() { return gBlindObjects; }

// Returns the former setting so that a caller can put it back. The flag is one for the whole
// process and so applies to reads of other files as well.
bool qxQXBFile::setBlindObjects(bool on)
{
    registerClass();   // reads the setting first, so that it does not overwrite this later
    bool previous = gBlindObjects;
    gBlindObjects = on;
    return previous;
}

// The base class goes first, then the members the field table does not list (_reading, the buffer
// pointers and _corrupt) get their start values here. _autoReadFilePostProcessState is set by hand
// because its registration gives no default.
void qxQXBFile::afterFieldsReset(bool newObject)
{
    qxDirectory::afterFieldsReset(newObject);
    qxMemoryPool* pool = qxGetDefaultMemoryPool();
    _temporaryMemoryPool = pool;
    _dataMemoryPool = pool;
    _objectMemoryPool = pool;
    _reading = nullptr;
    _objectBufferPlace = nullptr;
    _objectBufferEnd = nullptr;
    _corrupt = false;
    _autoReadFilePostProcessState = true;
}

void qxQXBFile::beforeFieldsDestroyed()
{
    // Comes before the base class's step, because ending a read calls into objects that the
    // directory's entries may still hold.
    endRead();
    qxDirectory::beforeFieldsDestroyed();
}

// The write position in the object section, valid while writeFile fills that section and null
// after it. An entry that writes its object has to move it on by exactly the record's size, since
// writeFile compares it with the section's end.
void qxQXBFile::setBufferPointer(uint8_t* address) { _objectBufferPlace = address; }
uint8_t* qxQXBFile::getBufferPointer() { return _objectBufferPlace; }

qxMemoryPool* qxQXBFile::getObjectPool() const { return _objectMemoryPool; }
qxMemoryPool* qxQXBFile::getDataPool() const { return _dataMemoryPool; }

// Remembers an object made for the current read, so that it still gets its completion call when
// the read breaks off. Outside a read, or for null, it does nothing.
void qxQXBFile::noteCreatedForRead(qxObject* object)
{
    if (_reading && object)
        _reading->unfinished.push_back(object);
}

// Reports the first problem alone, so one bad spot does not cause a chain of messages. The flag
// stays set until the next readFile, and code that carried on after the call is stopped by a later
// test of it.
void qxQXBFile::markCorrupt(const char* what)
{
    if (!_corrupt)
        qxReportError("qxQXBFile::readFile(%s) - corrupt file: %s", _name.c_str(), what);
    _corrupt = true;
}

qxDirEntry* qxQXBFile::entryAt(int index) const
{
    if (index < 0 || index >= getEntryCount())
        return nullptr;
    return get(index);
}

// Hands a memory block to one owner. The first claim clears _blockOwned, so the entry no longer
// counts as the owner; a second claim on the same block gets false, as does an index that is out
// of range or not a memory entry.
bool qxQXBFile::claimBlock(int index)
{
    qxDirEntry* entry = entryAt(index);
    if (!entry || !entry->isOfType(qxMemoryDirEntry::peekMetaObject()))
        return false;
    auto* memory = static_cast<qxMemoryDirEntry*>(entry);
    if (memory->_claims > 0)
        return false;
    memory->_claims = 1;
    memory->_blockOwned = false;
    return true;
}

// ------------------------------------------------------------------ classes

namespace {

// Stored fields of a class: persistent, not run-time, after qxObject's.
std::vector<int> storedFields(qxMetaObject* meta)
{
    std::vector<int> out;
    for (int i = builtIns(); meta && i < meta->getMetaFieldCount(); ++i)
        if (isStored(meta->getMetaField(i)))
            out.push_back(i);
    return out;
}

// A field's index among the class's fields that are not run-time.
int internalIndexOf(qxMetaObject* meta, int kitIndex)
{
    // Counts from index 0, so qxObject's fields are included. If field 3 is the one run-time
    // field, field 5 has the number 4.
    int n = 0;
    for (int i = 0; i < kitIndex; ++i) {
        qxMetaField* field = meta->getMetaField(i);
        if (field && !field->_isRunTime)
            ++n;
    }
    return n;
}

// The class field that is the h-th field that is not run-time, or -1.
int kitIndexOfInternal(qxMetaObject* meta, int h)
{
    // Inverse of internalIndexOf: with field 3 run-time, number 4 gives field 5 back. A number
    // past the last such field gives -1, which readers take as a value to skip.
    int n = 0;
    for (int i = 0; i < meta->getMetaFieldCount(); ++i) {
        qxMetaField* field = meta->getMetaField(i);
        if (!field || field->_isRunTime)
            continue;
        if (n == h)
            return i;
        ++n;
    }
    return -1;
}

// Bytes one stored value takes in a record, read from the record where the
// size depends on it (strings); SIZE_MAX when the value does not fit.
size_t valueExtent(qxMetaField* field, const uint8_t* p, size_t left, bool swap)
{
    // A string takes a length word and its bytes, and the sum is filled up to 4 at the end, not
    // after each string. One string of length 5 needs 4 + 5 = 9, so 12 bytes; two of lengths 5 and
    // 3 need 9 + 7 = 16, with the second length word at offset 9. That is why the word is copied
    // out and not read in place.
    size_t need;
    if (field->isOfType(qxStringMetaField::peekMetaObject())) {
        need = 0;
        int n = static_cast<qxRefMetaField*>(field)->getReferenceCount();
        for (int i = 0; i < n; ++i) {
            if (left - need < 4 || left < need)
                return SIZE_MAX;
            uint32_t word;
            std::memcpy(&word, p + need, 4);
            if (swap)
                word = bswap(word);
            int32_t length = int32_t(word);
            need += 4;
            // A length of zero or less has no bytes behind its word.
            if (length > 0) {
                if (size_t(length) > left - need)
                    return SIZE_MAX;
                need += size_t(length);
            }
        }
    } else {
        // No object exists to ask at this point, so the size has to follow from the field alone.
        need = field->getRawFieldMemSize(nullptr);
    }
    need = (need + 3) & ~size_t(3);
    return need <= left ? need : SIZE_MAX;
}

}  // namespace

// Translates a class index from the file for entries and fields being read. There is no such list
// outside a read, so the answer is null then.
qxMetaObject* qxQXBFile::getFileMetaObject(int index) const
{
    if (_reading)
        return index >= 0 && size_t(index) < _reading->classes.size() ? _reading->classes[size_t(index)].meta
                                                                        : nullptr;
    return nullptr;
}

// The meaning of the index depends on the state: during a read it counts the file's types,
// otherwise the kit's prototypes. During a read null can also mean a type the kit does not know.
qxMetaField* qxQXBFile::getFileFieldType(int index) const
{
    if (_reading)
        return index >= 0 && size_t(index) < _reading->fieldTypes.size() ? _reading->fieldTypes[size_t(index)]
                                                                          : nullptr;
    return qxGetFieldTypePrototype(index);
}

// Falls back to 16 for an index out of range and outside a read, the same value the reader gives
// to alignment names it cannot find.
int qxQXBFile::getFileAlignment(int index) const
{
    if (_reading && index >= 0 && size_t(index) < _reading->alignments.size())
        return _reading->alignments[size_t(index)];
    return 16;
}

int qxQXBStoredFieldCount(qxMetaObject* meta) { return int(storedFields(meta).size()); }

// ---------------------------------------------------------------- writing

namespace {

// Shared by writeFile and the calls that entries make back into the file. The totals are summed
// before anything is written and fix the size of the image.
struct WriteState {
    // A class's position here is its index in the file, so the list may grow but not be reordered
    // during a write.
    std::vector<qxMetaObject*> classes;
    // The stored fields of each class met, asked for once per class.
    std::unordered_map<qxMetaObject*, std::vector<int>> stored;
    // The last class asked for and its fields, since runs of equal classes are common. The pointer
    // leads into the map above and stays valid while the map grows, because unordered_map does not
    // move its elements.
    qxMetaObject* lastMeta = nullptr;
    const std::vector<int>* lastStored = nullptr;
    uint32_t objectBytes = 0;
    uint32_t objectCount = 0;
    uint32_t memoryBytes = 0;
    uint32_t memoryCount = 0;
    // Set once a total would pass 0x7FFFFFFF; writeFile then gives up before it builds the image.
    bool overflow = false;
};

// Set for the length of one writeFile on this thread. Null tells the counting and record calls
// that no write is running.
thread_local WriteState* tWriting = nullptr;

// Must be called during a write, as it uses the thread's state without a test.
const std::vector<int>& storedFieldsWhileWriting(qxMetaObject* meta)
{
    WriteState* w = tWriting;
    if (w->lastMeta == meta && w->lastStored)
        return *w->lastStored;
    auto found = w->stored.find(meta);
    if (found == w->stored.end())
        found = w->stored.emplace(meta, storedFields(meta)).first;
    w->lastMeta = meta;
    w->lastStored = &found->second;
    return found->second;
}

int classIndex(const std::vector<qxMetaObject*>& classes, qxMetaObject* meta)
{
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i] == meta)
            return int(i);
    return -1;
}

// Puts a class after its parents, because the reader refuses a class whose parent does not stand
// before it. For a class C under B under qxObject the list becomes B, C. The root is left out as a
// parent but can still be added for itself, and a class already in the list keeps its index.
int addWithParents(std::vector<qxMetaObject*>& classes, qxMetaObject* meta)
{
    if (!meta)
        return -1;
    int index = classIndex(classes, meta);
    if (index >= 0)
        return index;
    if (meta->_parent && meta->_parent != qxObject::peekMetaObject())
        addWithParents(classes, meta->_parent);
    classes.push_back(meta);
    return int(classes.size() - 1);
}

// Sums in 64 bits and leaves the total as it was when the result would pass 0x7FFFFFFF, the most a
// signed 32-bit count can hold.
bool addSum(uint32_t* total, uint64_t add)
{
    uint64_t sum = uint64_t(*total) + add;
    if (sum > 0x7FFFFFFFu)
        return false;
    *total = uint32_t(sum);
    return true;
}

}  // namespace

int qxQXBFile::addFileMetaObject(qxMetaObject* meta)
{
    return tWriting ? addWithParents(tWriting->classes, meta) : -1;
}

// Called by entries while writeFile measures. The size must equal what the record takes later,
// since the object section has to be filled to the last byte.
void qxQXBFile::addObjectCount(uint32_t recordSize)
{
    if (!tWriting)
        return;
    tWriting->overflow |= !addSum(&tWriting->objectBytes, recordSize);
    ++tWriting->objectCount;
}

// Like addObjectCount, for a block. writeFile fills each block up to 4 bytes and compares the end
// with this total, so the size passed must have that padding in it.
void qxQXBFile::addMemoryCount(uint32_t size)
{
    if (!tWriting)
        return;
    tWriting->overflow |= !addSum(&tWriting->memoryBytes, size);
    ++tWriting->memoryCount;
}

namespace {

// Eight bytes of head, then each stored value filled up to 4. A one-byte field and a string value
// of 9 bytes give 8 + 4 + 12 = 24. A class that is not persistent gives a bare head of 8.
uint32_t recordSize(qxObject* object, qxMetaObject* meta, const std::vector<int>& stored)
{
    uint64_t size = 8;
    if (meta->_persistent)
        for (int i : stored)
            size += (uint64_t(meta->getMetaField(i)->getRawFieldMemSize(object)) + 3u) & ~uint64_t(3);
    return size > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(size);
}

// Writes the class index, the record's whole size with its head, and the stored values in field
// order. Each value must take just the bytes its field announced, and the sum must equal the size
// measured before; a difference fails the write, as the reader finds the next record by that size.
bool writeRecord(qxQXBFile* file, qxObject* object, qxMetaObject* meta, int metaIndex,
                 const std::vector<int>& stored, uint8_t* destination, uint32_t size)
{
    if (metaIndex < 0 || size < 8)
        return false;
    uint32_t words[2] = {uint32_t(metaIndex), size};
    for (uint32_t& w : words)
        if (file->_endianSwap)
            w = bswap(w);
    std::memcpy(destination, words, 8);
    uint32_t place = 8;
    if (meta->_persistent)
        for (int i : stored) {
            qxMetaField* field = meta->getMetaField(i);
            uint32_t expected = (field->getRawFieldMemSize(object) + 3u) & ~3u;
            if (place + expected > size)
                return false;
            uint32_t n = field->writeFieldRecord(object, destination + place, file, file->_endianSwap);
            if (n != expected)
                return false;
            place += n;
        }
    return place == size;
}

}  // namespace

// A missing object or class counts as a bare head. During a write the cached field list is used,
// so that many objects of one class do not search its fields again.
uint32_t qxQXBFile::objectRecordSize(qxObject* object, qxMetaObject* meta)
{
    if (!object || !meta)
        return 8;
    if (tWriting)
        return recordSize(object, meta, storedFieldsWhileWriting(meta));
    return recordSize(object, meta, storedFields(meta));
}

// Fails outside a write, and for a class that was not put in the class list before.
bool qxQXBFile::writeObjectRecord(qxObject* object, qxMetaObject* meta, uint8_t* destination, uint32_t size)
{
    int metaIndex = tWriting ? classIndex(tWriting->classes, meta) : -1;
    if (metaIndex < 0)
        return false;
    return writeRecord(this, object, meta, metaIndex, storedFieldsWhileWriting(meta), destination, size);
}

namespace {

// The file name without its folder.
const char* baseName(const char* path)
{
    // Both kinds of slash are looked for and the later one counts, so "a/b\c.qxb" gives "c.qxb" on
    // any platform.
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    return last ? last + 1 : path;
}

// With a path the file is opened under that name and marked as opened here, so the caller closes
// it when done. Without one the file object already set is opened and _autoOpened stays 0, which
// leaves closing it to whoever supplied it.
qxFile* openFile(qxQXBFile* self, const char* path, int mode)
{
    if (path) {
        if (!self->_file) {
            self->_file = qxCreateFile();
            self->_autoOpened = 1;
        } else {
            self->_autoOpened = 1;
        }
        if (!self->_file)
            return nullptr;
        self->_file->storeFileName(path);
    } else {
        self->_autoOpened = 0;
    }
    if (!self->_file || self->_file->open(mode) != kSuccess)
        return nullptr;
    return self->_file;
}

// A short write ends the loop with false, and total then counts the parts that went out in full.
// An image of 2.5 GB leaves in three calls.
bool writeBytes(qxFile* file, const uint8_t* bytes, size_t size, uint64_t* total)
{
    // The file layer counts in int: the whole file goes in parts of 1 GB.
    constexpr size_t kPart = size_t(1) << 30;
    for (size_t done = 0; done < size;) {
        int part = int(std::min(kPart, size - done));
        int n = file->write(bytes + done, 1, part);
        if (n != part)
            return false;
        done += size_t(part);
        *total += uint64_t(n);
    }
    return true;
}

void appendSection(std::vector<uint8_t>& out, const std::vector<uint8_t>& section)
{
    out.insert(out.end(), section.begin(), section.end());
}

}  // namespace

// Returns the number of entries, or 0 on failure, so an empty directory also gives 0. The file is
// opened after the image is complete, which means that a failure while measuring or filling leaves
// an existing file as it was.
int qxQXBFile::writeFile(const char* path)
{
    if (_reading)
        return 0;
    // Its entries point at other directories' targets between accesses.
    if (_refList) {
        qxReportError("qxQXBFile::writeFile(%s) - a directory read in sharing mode cannot be written",
                      _name.c_str());
        return 0;
    }
    if (!path && !_file)
        return 0;
    if (path && (!_name.get() || !*_name.get()))
        _name.assign(baseName(path));
    bool swap = _endianSwap;

    // The information objects travel as one more object.
    _infoListPlace = -1;
    _hasInfo = false;
    // Done before the entries are sorted and counted, so that the list gets an index like any
    // other object.
    if (_infoList && _infoList->getCount() > 0 && addObject(_infoList, nullptr) >= 0)
        _hasInfo = true;

    // Entries in address order; an entry's index is its position.
    auto byAddress = [](qxObject* a, qxObject* b) {
        return reinterpret_cast<uintptr_t>(static_cast<qxDirEntry*>(a)->_ref) <
               reinterpret_cast<uintptr_t>(static_cast<qxDirEntry*>(b)->_ref);
    };
    // A directory filled by adding is in that order already.
    if (_addedCount > 0) {
        // Looks across the entry objects and the added records behind them. When the order is
        // broken, the records have to become entry objects first, since the sort below moves entry
        // objects alone.
        bool ordered = true;
        for (int i = 1; i < getEntryCount() && ordered; ++i)
            ordered = reinterpret_cast<uintptr_t>(getEntryRef(i - 1)) <= reinterpret_cast<uintptr_t>(getEntryRef(i));
        if (!ordered)
            makeEntryObjects();
    }
    if (!std::is_sorted(slots(), slots() + _count, byAddress))
        std::sort(slots(), slots() + _count, byAddress);
    // Taken after the steps that can add or rearrange entries; from here on an index is a position
    // below this count.
    const int count = getEntryCount();
    _entryCount = count;

    WriteState state;
    tWriting = &state;
    // Clears the thread's pointer on every way out of the function, as the state it points to
    // lives on this stack.
    struct Clear {
        ~Clear() { tWriting = nullptr; }
    } clear;

    // Entries are written as records of their own classes, and writing a record fails for a class
    // that is not listed. So the entry class and its descendants go in first.
    qxMetaObject* entryClass = qxDirEntry::getMetaObject();
    addWithParents(state.classes, entryClass);
    for (int i = 1; entryClass && i < entryClass->getHierarchySize(); ++i)
        addWithParents(state.classes, entryClass->getDescendant(i));

    // An added record stands for an object entry without name, resolved here:
    // its entry record is the same for every object of its class (when the
    // entries store neither their index nor their target).
    qxMetaObject* objectEntryClass = qxObjectDirEntry::getMetaObject();
    // If either field is stored, the records of two entries would differ and could not be shared,
    // so each added record gets an entry object of its own.
    if (_addedCount > 0) {
        qxMetaField* refField = objectEntryClass->getMetaFieldByName("_ref");
        qxMetaField* indexField = objectEntryClass->getMetaFieldByName("_index");
        if (isStored(refField) || isStored(indexField))
            makeEntryObjects();
    }
    Added* added = _addedCount > 0 ? _added : nullptr;
    // A writeIndex of -1 marks a plan whose class has not been met in this write. The stored
    // pointer is cleared because it would lead into the state of an earlier write, which no longer
    // exists.
    if (added)
        for (qxAddedClassPlan& plan : added->plans) {
            plan.writeIndex = -1;
            plan.stored = nullptr;
        }
    auto recordAt = [&](int i) -> qxAddedRecord& { return added->records.at(i - _count); };

    // First pass: each entry gets its index and prepares itself before any size is taken. An added
    // record can go without an entry object as long as its object still has the class of its plan
    // and that class has no _writeProxy; otherwise getEntry makes one, which then takes the normal
    // way.
    for (int i = 0; i < count; ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (!entry) {
            qxAddedRecord& record = recordAt(i);
            record.index = i;
            qxMetaObject* meta = added->plans[record.plan].meta;
            // The entry would take the object's class now: the same unless it changed since.
            if (static_cast<qxObject*>(record.pointer)->getMeta() == meta && !meta->_writeProxy)
                continue;
            entry = getEntry(i);
            if (!entry) {
                qxReportError("qxQXBFile::writeFile(%s) - no memory for entry %d", _name.c_str(), i);
                return 0;
            }
        }
        entry->_index = i;
        entry->prepareWrite(this);
    }
    if (_hasInfo) {
        // Looked up after the indices were given out, because the word in the file is the entry's
        // index.
        int place = findPosition(_infoList);
        if (place >= 0)
            _infoListPlace = indexValueAt(place);
    }
    // Second pass: measures every record. Each object's beforeFieldsWritten runs ahead of its
    // measuring, since it may change values and with them the size.
    for (int i = 0; i < count; ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (!entry) {
            qxAddedRecord& record = recordAt(i);
            qxObject* object = static_cast<qxObject*>(record.pointer);
            object->beforeFieldsWritten();
            // Taken after the object's own step, which may add objects (and plans).
            qxAddedClassPlan& plan = added->plans[record.plan];
            // The first record of a plan enters its class in the file and fetches the field list;
            // later records of the plan reuse both.
            if (plan.writeIndex < 0) {
                plan.writeIndex = addFileMetaObject(plan.meta);
                plan.stored = &storedFieldsWhileWriting(plan.meta);
            }
            addObjectCount(recordSize(object, plan.meta, *plan.stored));
            record.flags |= qxAddedRecord::kWritten;
            continue;
        }
        if (entry->isOfType(qxObjectDirEntry::peekMetaObject()))
            if (qxObject* object = static_cast<qxObjectDirEntry*>(entry)->getObject())
                object->beforeFieldsWritten();
        if (!entry->addSize(this)) {
            qxReportError("qxQXBFile::writeFile(%s) - entry %d cannot be written", _name.c_str(), i);
            // The records before this entry took this file's class index; those after keep the last file's.
            for (int j = _count; j < i; ++j)
                if (!peekEntry(j)) {
                    int index = added->plans[recordAt(j).plan].writeIndex;
                    if (qxDirEntry* made = getEntry(j))
                        static_cast<qxObjectDirEntry*>(made)->_typeMetaIndex = index;
                }
            return 0;
        }
    }
    // The new class indices are taken over once every entry has been measured. Plans without a
    // record in this write keep the index they had.
    if (added)
        for (qxAddedClassPlan& plan : added->plans)
            if (plan.writeIndex >= 0)
                plan.fileIndex = plan.writeIndex;
    if (state.overflow)
        return 0;

    // Meta-field type section.
    std::vector<uint8_t> fieldTypes;
    // Three words per type (name length with its zero, major and minor version), then the names. A
    // missing prototype still takes a place with an empty name, so that the indices used by the
    // class section do not shift.
    int typeCount = qxGetFieldTypePrototypeCount();
    std::vector<std::string> typeNames;
    for (int i = 0; i < typeCount; ++i) {
        qxMetaField* prototype = qxGetFieldTypePrototype(i);
        qxMetaObject* meta = prototype ? prototype->getMeta() : nullptr;
        typeNames.push_back(meta ? meta->getName() : "");
        putWord(fieldTypes, uint32_t(typeNames.back().size() + 1), swap);
        putWord(fieldTypes, uint32_t(meta ? meta->_majorVersion : 0), swap);
        putWord(fieldTypes, uint32_t(meta ? meta->_minorVersion : 0), swap);
    }
    for (const std::string& name : typeNames)
        putText(fieldTypes, name.c_str(), name.size() + 1);

    // Alignment section: the resource manager's named types.
    std::vector<uint8_t> alignment;
    {
        // Stores names without their values; the reader asks its own resource manager what each
        // name means.
        qxResource* resource = qxGetResourceManager();
        int count = resource ? resource->getAlignmentTypeCount() : 0;
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const char* name = resource->getAlignmentTypeName(i);
            names.push_back(name ? name : "");
        }
        // The total counts its own three head words, a length word per name and the texts. Names
        // "A" and "BB" give 12 + 8 + 2 + 3 = 25, with no padding after them.
        uint32_t total = 12 + 4 * uint32_t(count);
        for (const std::string& name : names)
            total += uint32_t(name.size() + 1);
        putWord(alignment, total, swap);
        putWord(alignment, 1, swap);
        putWord(alignment, uint32_t(count), swap);
        for (const std::string& name : names)
            putWord(alignment, uint32_t(name.size() + 1), swap);
        for (const std::string& name : names)
            putText(alignment, name.c_str(), name.size() + 1);
    }

    // Meta-object section: the records, then each class's name and fields.
    std::vector<uint8_t> classes;
    for (qxMetaObject* meta : state.classes) {
        size_t length = std::strlen(meta->getName());
        std::vector<int> stored = storedFields(meta);
        // qxObject is every record's implied root (-1), even when the file also
        // lists it for a plain object after the classes that derive from it.
        int parent = meta->_parent == qxObject::peekMetaObject() ? -1 : classIndex(state.classes, meta->_parent);
        // Number of fields that are not run-time, the root's included. For a child class this is
        // where its own fields begin, and the reader subtracts it to place the fields of a class
        // it does not know.
        int base = builtIns();
        for (int i = builtIns(); i < meta->getMetaFieldCount(); ++i)
            if (meta->getMetaField(i) && !meta->getMetaField(i)->_isRunTime)
                ++base;
        // Length of the name's slot with its zero, made even: names of 4 and of 5 letters both get
        // 6 bytes.
        putWord(classes, uint32_t((length + 2) & ~size_t(1)), swap);
        putWord(classes, uint32_t(meta->_majorVersion), swap);
        putWord(classes, uint32_t(meta->_minorVersion), swap);
        putWord(classes, uint32_t(stored.size()), swap);
        putWord(classes, uint32_t(parent), swap);
        putWord(classes, uint32_t(base), swap);
    }
    // Names and field records follow in a second run, in the same class order, since the reader
    // expects all the fixed-size records first.
    for (qxMetaObject* meta : state.classes) {
        size_t length = std::strlen(meta->getName());
        putText(classes, meta->getName(), (length + 2) & ~size_t(1));
        for (int i : storedFields(meta)) {
            qxMetaField* field = meta->getMetaField(i);
            qxMetaField* type = field->getTypePrototype();
            // A field without a type prototype is stored as 0xFFFF, which the reader knows as no
            // type.
            putShort(classes, uint16_t(type ? type->_internalIndex : -1), swap);
            putShort(classes, uint16_t(internalIndexOf(meta, i)), swap);
            putShort(classes, field->_size, swap);
        }
    }

    // External directories.
    std::vector<uint8_t> external;
    _hasExternal = _externalDirectoryList && _externalDirectoryList->getCount() > 0;
    if (_hasExternal) {
        std::vector<std::string> names;
        for (int i = 0; i < _externalDirectoryList->getCount(); ++i) {
            qxDirectory* directory = _externalDirectoryList->getAt(i);
            names.push_back(directory && directory->getName() ? directory->getName() : "");
        }
        uint32_t total = 12 + 4 * uint32_t(names.size());
        for (const std::string& name : names)
            total += uint32_t(name.size() + 1);
        putWord(external, total, swap);
        putWord(external, 1, swap);
        putWord(external, uint32_t(names.size()), swap);
        for (const std::string& name : names)
            putWord(external, uint32_t(name.size() + 1), swap);
        for (const std::string& name : names)
            putText(external, name.c_str(), name.size() + 1);
    }

    // Entry section: each entry as an object of its own class. The records of
    // one class share the record of an entry made as theirs would be.
    std::vector<std::vector<uint8_t>> shared(added ? added->plans.size() : 0);
    // Makes the common record of a plan on first use: a short-lived entry without name or object
    // is written into the buffer and released. An empty buffer means not made yet. The pointer
    // returned stays good because the outer vector keeps its size.
    auto sharedRecord = [&](int plan) -> const std::vector<uint8_t>* {
        std::vector<uint8_t>& bytes = shared[size_t(plan)];
        if (!bytes.empty())
            return &bytes;
        const qxAddedClassPlan& p = added->plans[size_t(plan)];
        qxObjectDirEntry* entry = qxNewObjectEntry(getMemoryPool(), p.meta, nullptr, qxDirEntry::kLocal);
        if (!entry)
            return nullptr;
        entry->_typeMetaIndex = p.writeIndex;
        uint32_t size = objectRecordSize(entry, objectEntryClass);
        bytes.resize(size);
        bool ok = writeObjectRecord(entry, objectEntryClass, bytes.data(), size);
        entry->unref();
        if (!ok) {
            bytes.clear();
            return nullptr;
        }
        return &bytes;
    };
    // Besides adding up, this fills the shared records, so the copy loop further down can use them
    // without a test.
    uint64_t entryBytes = 0;
    for (int i = 0; i < count; ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (entry) {
            entryBytes += objectRecordSize(entry, entry->getMeta());
        } else {
            const std::vector<uint8_t>* bytes = sharedRecord(recordAt(i).plan);
            if (!bytes)
                return 0;
            entryBytes += bytes->size();
        }
    }
    if (entryBytes > 0x7FFFFFFFu) {
        qxReportError("qxQXBFile::writeFile(%s) - the entries pass the 2 GB a file holds", _name.c_str());
        return 0;
    }

    // The whole file in one block, written at once.
    std::vector<uint8_t> info;
    // One word, or nothing at all when there is no information list; it stands between the entries
    // and the objects.
    if (_infoListPlace >= 0)
        putWord(info, uint32_t(_infoListPlace), swap);
    // Twelve header words of 4 bytes. With 100 bytes of types, 25 of alignments, 200 of classes
    // and no external directories the entries start at 48 + 325 = 373; 80 bytes of entries and the
    // info word put the objects at 457.
    const size_t headBytes = 48;
    const size_t entriesAt = headBytes + fieldTypes.size() + alignment.size() + classes.size() + external.size();
    const size_t objectsAt = entriesAt + size_t(entryBytes) + info.size();
    const size_t memoryAt = objectsAt + state.objectBytes;
    std::vector<uint8_t> out;
    out.reserve(memoryAt + state.memoryBytes);
    out.resize(headBytes);
    appendSection(out, fieldTypes);
    appendSection(out, alignment);
    appendSection(out, classes);
    appendSection(out, external);
    // The growth is filled with zeros, which later serve as padding. The vector must not grow
    // after this, since the steps below keep raw pointers into it.
    out.resize(memoryAt + state.memoryBytes);

    uint8_t* place = out.data() + entriesAt;
    uint8_t* const entriesEnd = place + entryBytes;
    for (int i = 0; i < count; ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (!entry) {
            const std::vector<uint8_t>& bytes = shared[recordAt(i).plan];
            std::memcpy(place, bytes.data(), bytes.size());
            place += bytes.size();
            continue;
        }
        // A block's size in the file counts its reference elements as 4 bytes.
        qxMemoryDirEntry* block = entry->isOfType(qxMemoryDirEntry::peekMetaObject())
                                      ? static_cast<qxMemoryDirEntry*>(entry)
                                      : nullptr;
        // The size in memory is swapped for the file's while the record is written and put back
        // even when that fails. With 8-byte pointers, a block of 10 references has 80 bytes in
        // memory and 40 in the file.
        int32_t memorySize = block ? block->_memSize : 0;
        if (block)
            block->_memSize = int32_t(block->fileSize());
        uint32_t size = objectRecordSize(entry, entry->getMeta());
        bool ok = size <= uint64_t(entriesEnd - place) && writeObjectRecord(entry, entry->getMeta(), place, size);
        if (block)
            block->_memSize = memorySize;
        if (!ok)
            return 0;
        place += size;
    }
    // A gap would make the info word and all later sections start at the wrong place, so the
    // entries must end exactly here.
    if (place != entriesEnd)
        return 0;
    if (!info.empty())
        std::memcpy(place, info.data(), info.size());

    // Object section.
    _objectBufferPlace = out.data() + objectsAt;
    _objectBufferEnd = out.data() + memoryAt;
    for (int i = 0; i < count; ++i) {
        qxDirEntry* entry = peekEntry(i);
        bool ok;
        if (!entry) {
            const qxAddedRecord& record = recordAt(i);
            const qxAddedClassPlan& plan = added->plans[record.plan];
            qxObject* object = static_cast<qxObject*>(record.pointer);
            uint32_t size = recordSize(object, plan.meta, *plan.stored);
            // The size is taken again and compared with the room left, because an object may have
            // changed since it was measured.
            ok = size <= uint64_t(_objectBufferEnd - _objectBufferPlace) &&
                 writeRecord(this, object, plan.meta, plan.writeIndex, *plan.stored, _objectBufferPlace, size);
            if (ok)
                _objectBufferPlace += size;
        } else if (entry->isOfType(qxObjectDirEntry::peekMetaObject())) {
            auto* objectEntry = static_cast<qxObjectDirEntry*>(entry);
            uint32_t size = objectRecordSize(objectEntry->getObject(), objectEntry->_typeMeta);
            ok = size <= uint64_t(_objectBufferEnd - _objectBufferPlace) && entry->writeData(this);
        } else {
            continue;
        }
        if (!ok) {
            _objectBufferPlace = nullptr;
            _objectBufferEnd = nullptr;
            return 0;
        }
    }
    // Objects that became smaller since measuring are noticed here: the position then stops short
    // of the end.
    bool objectsFilled = _objectBufferPlace == _objectBufferEnd;
    _objectBufferPlace = nullptr;
    _objectBufferEnd = nullptr;
    if (!objectsFilled)
        return 0;

    // Memory section: blocks padded to 4 bytes; reference elements as entry indices.
    uint8_t* memory = out.data() + memoryAt;
    uint8_t* const memoryEnd = memory + state.memoryBytes;
    const qxFieldDirectoryOperations* ops = qxGetFieldDirectoryOperations();
    for (int i = 0; i < count; ++i) {
        qxDirEntry* entry = peekEntry(i);
        if (!entry || !entry->isOfType(qxMemoryDirEntry::peekMetaObject()))
            continue;
        auto* block = static_cast<qxMemoryDirEntry*>(entry);
        if (block->holdsReferences()) {
            bool strings = block->_memType->isOfType(qxStringMetaField::peekMetaObject());
            // A pointer cannot mean anything in another process, so each one becomes the index of
            // the entry it leads to. The count comes from the size in memory, where an element is
            // a whole pointer.
            uint32_t n = uint32_t(block->_memSize) / uint32_t(sizeof(void*));
            if (uint64_t(n) * 4u > uint64_t(memoryEnd - memory))
                return 0;
            for (uint32_t k = 0; k < n; ++k) {
                void* pointer;
                std::memcpy(&pointer, static_cast<char*>(block->_ref) + k * sizeof(void*), sizeof pointer);
                // Stays -1 for a null pointer and for each element of a string block.
                int index = -1;
                if (pointer && !strings && ops)
                    index = ops->findIndex(this, pointer);
                uint32_t word = swap ? bswap(uint32_t(index)) : uint32_t(index);
                std::memcpy(memory, &word, 4);
                memory += 4;
            }
        } else {
            size_t size = size_t(uint32_t(block->_memSize));
            if (size > size_t(memoryEnd - memory))
                return 0;
            // Copied first and swapped in the image, so the block in memory keeps its own byte
            // order. A block without a type counts as single bytes, which need no swap.
            std::memcpy(memory, block->_ref, size);
            int element = block->_memType ? block->_memType->getElementSize() : 1;
            if (swap && element > 1)
                block->_memType->swapEndian(memory, block->_memSize / element);
            memory += size;
        }
        // The padding is zero already.
        size_t padded = (size_t(memory - (out.data() + memoryAt)) + 3) & ~size_t(3);
        // Padding is measured from the start of the section, not of the image: a first block of 6
        // bytes is followed by the next one at 8.
        if (padded > state.memoryBytes)
            return 0;
        memory = out.data() + memoryAt + padded;
    }
    if (memory != memoryEnd)
        return 0;

    // Header.
    uint32_t version = uint32_t(kVersion) | (_infoListPlace >= 0 ? kHasInfoBit : 0) |
                       (_hasExternal ? kHasExternalBit : 0);
    // Sizes stand at even places and counts at odd ones, up to the last pair of magic and version.
    // The reader addresses the words by these positions and checks the sizes by stepping over
    // every second word.
    uint32_t header[12] = {uint32_t(entryBytes),         uint32_t(count),
                           uint32_t(classes.size()),     uint32_t(state.classes.size()),
                           state.objectBytes,            state.objectCount,
                           state.memoryBytes,            state.memoryCount,
                           uint32_t(fieldTypes.size()),  uint32_t(typeCount),
                           kMagic,                       version};
    for (int w = 0; w < 12; ++w) {
        uint32_t word = swap ? bswap(header[w]) : header[w];
        std::memcpy(out.data() + 4 * w, &word, 4);
    }

    // The members take the values of the file just built, as they would after reading it.
    _magicVersion = kVersion;
    _entryBufferSize = int32_t(entryBytes);
    _metaObjectCount = int32_t(state.classes.size());
    _metaObjectBufferSize = int32_t(classes.size());
    _metaFieldCount = typeCount;
    _metaFieldBufferSize = int32_t(fieldTypes.size());
    _objectCount = int32_t(state.objectCount);
    _objectBufferSize = int32_t(state.objectBytes);
    _memoryRefCount = int32_t(state.memoryCount);
    _memoryRefBufferSize = int32_t(state.memoryBytes);

    qxFile* file = openFile(this, path, qxFile::kWriteBinary);
    if (!file)
        return 0;
    uint64_t written = 0;
    bool ok = writeBytes(file, out.data(), out.size(), &written);
    if (_autoOpened) {
        file->close();
        _autoOpened = 0;
    }
    if (!ok || written == 0)
        return 0;
    if (_autoWriteFilePostProcessState)
        makeConcreteIfNeeded();
    return count;
}

// The memory section is already part of the image that writeFile builds, so nothing is left to do
// here.
bool qxQXBFile::writeMemory() { return true; }

// ---------------------------------------------------------------- reading

bool qxQXBFile::reserveMemoryBytes(uint32_t size)
{
    // Lets a memory entry announce its size, so that the sum of all claims can be held against the
    // section before the blocks are filled. Each size is rounded up to 4, as in the file: blocks
    // of 6 and 4 bytes claim 8 + 4 = 12. The sum is kept in 64 bits and cannot wrap.
    if (!_reading)
        return false;
    uint64_t total = _reading->memoryReserved + ((uint64_t(size) + 3u) & ~uint64_t(3));
    if (total > uint64_t(uint32_t(_memoryRefBufferSize))) {
        markCorrupt("the memory entries claim more than the memory section holds");
        return false;
    }
    _reading->memoryReserved = total;
    return true;
}

// Moves on by exactly the size asked for, so the padding after a block has to be part of the
// request. The bytes belong to the read and are gone after endRead.
const uint8_t* qxQXBFile::takeMemoryBytes(uint32_t size)
{
    if (!_reading)
        return nullptr;
    const uint8_t* p = _reading->memory.take(size);
    if (!p)
        markCorrupt("the memory section ends inside a block");
    return p;
}

// Blocks have no offsets in the file; they follow each other in entry order, so the entries must
// be asked in that order too.
bool qxQXBFile::readMemory()
{
    for (int i = 0; i < getEntryCount(); ++i) {
        qxDirEntry* entry = entryAt(i);
        if (entry->isOfType(qxMemoryDirEntry::peekMetaObject()) && !entry->readMemory(this))
            return false;
    }
    return true;
}

namespace {

// A list's counts must fit the block it owns.
bool listFitsItsBlock(qxObject* object)
{
    // No list class registered means that the object cannot be a list.
    qxMetaObject* listClass = qxDataList::peekMetaObject();
    if (!listClass || !object->isOfType(listClass))
        return true;
    auto* list = static_cast<qxDataList*>(object);
    int element = list->getElementSize();
    if (element < 1)
        element = 1;
    if (list->_count < 0 || list->_capacity < 0 || list->_count > list->_capacity)
        return false;
    if (list->_capacity == 0)
        return true;
    if (!list->_data)
        return false;
    // A capacity of 4 with 8-byte elements needs a block of at least 32 bytes. The product is made
    // in 64 bits so that it cannot wrap.
    return uint64_t(list->_capacity) * uint64_t(element) <= qxGetMemorySize(list->_data);
}

// The elements of a list of objects are of its element class, and its free slots are empty.
bool objectListElementsFit(qxObject* object)
{
    // Goes through the whole capacity, not just the count, so the list must have passed
    // listFitsItsBlock before. Its references must also be settled, as each element is asked for
    // its class.
    qxMetaObject* counted = qxObjectList::peekMetaObject();
    qxMetaObject* plain = qxNonRefCountedObjectList::peekMetaObject();
    qxMetaObject* element = nullptr;
    if (counted && object->isOfType(counted))
        element = static_cast<qxObjectList*>(object)->getElementMetaObject();
    else if (plain && object->isOfType(plain))
        element = static_cast<qxNonRefCountedObjectList*>(object)->getElementMetaObject();
    else
        return true;
    auto* list = static_cast<qxDataListOf<qxObject*>*>(static_cast<qxDataList*>(object));
    for (int i = 0; i < list->_capacity; ++i) {
        qxObject* e = list->get(i);
        if (e && (i >= list->_count || (element && !e->isOfType(element))))
            return false;
    }
    return true;
}

}  // namespace

// For objects whose fields are still raw: those without a value in the record are constructed on
// the way.
bool qxQXBFile::readObjectRecord(qxObject* object, qxMetaObject* recordedMeta)
{
    return readRecordInto(object, recordedMeta, false);
}

// The item form of files before version 4: a count word, then items of a
// 16-bit field number, 2 bytes of no meaning and the value, each filled to 4
// bytes. The items stand in field order; a field takes the next item when
// its number (its index less the run-time fields after qxObject's) is the
// item's. Marks where each field's value starts in the record.
namespace {
bool findOldItems(qxQXBFile* file, qxMetaObject* meta, Cursor& record, int* valueAt)
{
    uint32_t items;
    if (!record.word(&items) || uint64_t(items) * 4u > record.left()) {
        file->markCorrupt("an object record's item count runs past the record");
        return false;
    }
    // Counts the run-time fields passed so far. With one of them before it, field 7 goes by the
    // number 6.
    int runTime = 0;
    for (int i = builtIns(); i < meta->getMetaFieldCount() && items > 0; ++i) {
        qxMetaField* field = meta->getMetaField(i);
        if (!field)
            continue;
        if (field->_isRunTime) {
            ++runTime;
            continue;
        }
        uint16_t number;
        size_t item = record.place;
        if (!record.half(&number) || !record.take(2)) {
            file->markCorrupt("an item runs past its object record");
            return false;
        }
        if (number != uint16_t(i - runTime)) {
            // The item belongs to a later field. Its place is restored so that the next field can
            // compare itself with the same item, and this field stays without a value.
            record.place = item;
            continue;
        }
        size_t extent = valueExtent(field, record.data + record.place, record.left(), record.swap);
        if (extent == SIZE_MAX) {
            file->markCorrupt("a value runs past its object record");
            return false;
        }
        valueAt[i] = int(record.place);
        record.place += extent;
        --items;
    }
    return true;
}
}  // namespace

// Reads the next record of the object cursor into an object that already exists. It first finds
// where each value starts, then goes through the fields in class order. With constructed set,
// fields without a value are left as they are; otherwise they are constructed and brought to their
// defaults.
bool qxQXBFile::readRecordInto(qxObject* object, qxMetaObject* recordedMeta, bool constructed)
{
    ReadState* state = _reading;
    Cursor& c = state->objects;
    uint32_t metaIndex, size;
    size_t start = c.place;
    // The recorded size includes the 8 bytes of the head, so anything smaller is refused before 8
    // is subtracted.
    if (!c.word(&metaIndex) || !c.word(&size) || size < 8 || size - 8 > c.left()) {
        markCorrupt("an object record runs past the object section");
        return false;
    }
    if (metaIndex >= state->classes.size() || state->classes[metaIndex].meta != recordedMeta) {
        markCorrupt("an object record's class differs from its entry's");
        return false;
    }
    // The values get a cursor of their own that ends with the record, so a wrong length cannot
    // reach into the next one. The main cursor already moves to the next record, however many
    // bytes the fields use.
    Cursor record{c.data + c.place, size - 8, 0, c.swap};
    c.place = start + size;
    qxMetaObject* meta = object->getMeta();
    const ReadState::Class& info = state->classes[metaIndex];
    // Indexed by the fields of the object's own class, while kitIndex was looked up in the
    // recorded class. The object must therefore be of that class or derive from it.
    std::vector<int> valueAt(size_t(meta->getMetaFieldCount()), -1);
    if (_magicVersion < 4 && !findOldItems(this, meta, record, valueAt.data()))
        return false;
    // Classes from files before version 4 have no field records, so this loop has nothing to do
    // for them. A field the running class lacks is measured by its recorded type and passed over.
    for (const ReadState::Field& f : info.fields) {
        qxMetaField* field = f.kitIndex >= 0 ? meta->getMetaField(f.kitIndex) : f.type;
        if (!field)
            break;
        size_t extent = valueExtent(field, record.data + record.place, record.left(), record.swap);
        if (extent == SIZE_MAX) {
            // A record without values (a class that stores none) leaves every field at its default.
            if (record.size == 0)
                break;
            markCorrupt("a value runs past its object record");
            return false;
        }
        if (f.kitIndex >= 0)
            valueAt[size_t(f.kitIndex)] = int(record.place);
        record.place += extent;
    }
    for (int i = builtIns(); i < meta->getMetaFieldCount(); ++i) {
        qxMetaField* field = meta->getMetaField(i);
        if (!field)
            continue;
        // An offset of 0 is a real value at the start of the record; -1 is what marks a missing
        // one.
        if (valueAt[size_t(i)] >= 0) {
            field->readFieldRecord(object, record.data + valueAt[size_t(i)], this, record.swap);
        } else if (!constructed) {
            field->constructField(object);
            if (!field->_constructsObject)
                field->resetByMethod(object);
        }
    }
    object->afterFieldsRead();
    if (!listFitsItsBlock(object)) {
        auto* list = static_cast<qxDataList*>(object);
        // Emptied so that later code that walks the list, such as the cleanup of the failed read,
        // does not go past its block.
        list->_count = 0;
        list->_capacity = 0;
        markCorrupt("a list's count exceeds its block");
    }
    return !_corrupt;
}

namespace {

// A filler has no value in the file, so it must not be stored, or the record layout would change
// on the next write.
void fakeField(qxMetaField* field) { field->_persistent = false; }

// A class the kit does not know, made from its record: the recorded parent's
// fields, then for every recorded field of its own a "Generated" field of the
// recorded type and size at the recorded index, one-byte "fakeField" fillers
// in the gaps. Objects of it keep their values and are written back alike.
qxMetaObject* makeBlindClass(qxQXBFile* file, const char* className, uint32_t major, uint32_t minor,
                             qxMetaObject* parent, uint32_t parentBase, const std::vector<BlindField>& recorded,
                             const std::vector<qxMetaField*>& fieldTypes)
{
    const char* fileName = file->getName();
    // Objects of the new class are built on the parent, so a parent that is abstract or has no
    // _vTablePointer cannot serve.
    if (!parent || parent->_abstractState || !parent->_vTablePointer) {
        qxReportError("qxQXBFile::readFile(%s) - class %s is unknown and its parent %s cannot be instantiated",
                      fileName, className, parent ? parent->getName() : "(none)");
        return nullptr;
    }
    // The class's own fields by their place after the parent's.
    const int parentFields = parent->getNonRunTimeFieldCount();
    // Bounds the table of own fields, which is resized to the highest place a record names.
    constexpr int kMostFields = 1024;
    std::vector<const BlindField*> own;
    for (const BlindField& f : recorded) {
        if (f.internal < parentBase)
            continue;
        // With a parent base of 5, recorded numbers 5 and 7 give places 0 and 2; place 1 stays
        // null and becomes a filler. Numbers below the base belong to the parent and were skipped
        // above.
        uint32_t place = f.internal - parentBase;
        if (place >= uint32_t(kMostFields) || f.type >= fieldTypes.size() || !fieldTypes[f.type] || f.size == 0) {
            file->markCorrupt("a field of an unknown class cannot be made");
            return nullptr;
        }
        if (own.size() <= place)
            own.resize(place + 1, nullptr);
        if (own[place]) {
            file->markCorrupt("two fields of an unknown class have one index");
            return nullptr;
        }
        own[place] = &f;
    }
    // With another number of parent fields here, each generated field would land on a different
    // index from the recorded one.
    if (parentFields != int(parentBase)) {
        qxReportError("qxQXBFile::readFile(%s) - class %s is unknown and its parent %s has other fields here",
                      fileName, className, parent->getName());
        return nullptr;
    }
    // Every instance is made this large: a file does not get to ask for more than a megabyte.
    uint64_t ownBytes = 0;
    // An upper estimate: each field's size plus 16 bytes for alignment, and one byte for a filler.
    for (const BlindField* f : own)
        ownBytes += f ? f->size + 16u : 1u;
    if (uint64_t(parent->_sizeofSize) + ownBytes > (1u << 20)) {
        file->markCorrupt("an unknown class's fields are larger than an object may be");
        return nullptr;
    }
    // The fields first: a class is made only when all of them can be.
    qxMemoryPool* pool = qxGetMetaPool();
    std::vector<qxMetaField*> fields;
    // Until the class takes them over, the fields made so far belong to this function, and each
    // failure on the way has to release them.
    auto dropFields = [&fields]() {
        for (qxMetaField* field : fields)
            qxRelease(field);
    };
    for (const BlindField* f : own) {
        qxMetaObject* typeClass = f ? fieldTypes[f->type]->getMeta() : qxUnsignedCharMetaField::getMetaObject();
        qxMetaField* field = static_cast<qxMetaField*>(typeClass->createInstance(pool));
        if (field && f && field->getSize() != f->size) {
            // An array form: the recorded size gives the element count.
            int element = field->getElementSize();
            qxMetaField* num = typeClass->getMetaFieldByName("_num");
            // A recorded size of 12 with elements of 4 gives a count of 3. A size that does not
            // divide evenly gives 0, leaves the field alone and fails the comparison below.
            int32_t count = element > 0 && f->size % element == 0 ? int32_t(f->size / element) : 0;
            if (num && count > 0)
                num->setFieldFromMemory(field, &count);
            if (field->getSize() != f->size) {
                qxRelease(field);
                file->markCorrupt("a field of an unknown class has a size its type cannot have");
                dropFields();
                return nullptr;
            }
        }
        if (!field) {
            dropFields();
            return nullptr;
        }
        // A reference read into the class is counted (or owned): its objects release it.
        if (field->isOfType(qxRefMetaField::peekMetaObject()))
            static_cast<qxRefMetaField*>(field)->_destruct = true;
        fields.push_back(field);
    }
    qxMetaObject* meta = qxMetaObject::createEmpty(pool);
    if (!meta) {
        dropFields();
        return nullptr;
    }
    meta->inheritFrom(parent);
    meta->setName(className);
    meta->_majorVersion = int(major);
    meta->_minorVersion = int(minor);
    meta->_abstractState = false;
    // The validity bits for fields and internals follow at the end, after the fields are in place.
    meta->_validity |= qxMetaObject::kInheritance;
    // The new fields lie past the parent's instance, reached by their offsets.
    int offset = parent->_sizeofSize;
    for (size_t k = 0; k < fields.size(); ++k) {
        qxMetaField* field = fields[k];
        // Each field starts at the next offset its alignment allows: after a parent of 20 bytes, a
        // field aligned to 8 goes to 24.
        offset = field->alignOffset(offset);
        meta->addMetaField(field);   // the class keeps the creation count
        field->place(own[k] ? "Generated" : "fakeField", nullptr, offset, meta);
        field->initializeAttributes();
        if (!own[k])
            fakeField(field);
        offset += int(field->_size);
    }
    meta->completeInternals();
    int alignment = meta->_requiredAlignment > 0 ? meta->_requiredAlignment : 1;
    // Rounds the size up to the class's alignment: an offset of 29 with alignment 8 gives 32. The
    // alignment is read after the first completeInternals, and the second call follows the change
    // of size.
    meta->_sizeofSize = (offset + alignment - 1) / alignment * alignment;
    meta->completeInternals();
    // From now on the class can be found by name, so a later file that names it takes the ordinary
    // way.
    qxAddMetaObjectToCore(meta);
    meta->_validity |= qxMetaObject::kFields | qxMetaObject::kInternals;
    qxReportNotice("qxQXBFile::readFile(%s) - class %s is not known here: read as a class of %d generated fields",
                   fileName, className, int(own.size()));
    return meta;
}

bool readHeaderWords(Cursor& c, uint32_t* words)
{
    for (int i = 0; i < 12; ++i)
        if (!c.word(&words[i]))
            return false;
    return true;
}

}  // namespace

// Wraps readFileInternal with the state flags and the cleanup. Returns the number of entries, or a
// negative number on failure, when the directory is left empty. The cleanup needs the read state,
// so endRead comes after it.
int qxQXBFile::readFile(const char* path)
{
    // The read fills the list as a list.
    makeEntryObjects();
    _loadPendingState = true;
    _validState = false;
    _concreteState = false;
    _corrupt = false;
    _hasCriticalFailure = false;
    int result = readFileInternal(path);
    // The entry pool serves one read; the resource manager keeps its own count on a pool it hands out.
    qxRelease(_entryPool);
    _entryPool = nullptr;
    if (result < 0) {
        // Free what the read made: objects first (their fields own the blocks they claimed).
        if (_reading) {
            // A reference block that was not converted yet does not hold usable pointers. It is
            // zeroed so that destroying the fields below finds nulls and follows nothing.
            for (int i = 0; i < _count; ++i) {
                qxDirEntry* entry = entryAt(i);
                if (!entry || !entry->isOfType(qxMemoryDirEntry::peekMetaObject()))
                    continue;
                auto* block = static_cast<qxMemoryDirEntry*>(entry);
                if (block->_ref && block->holdsReferences() && !block->_blockConverted)
                    std::memset(block->_ref, 0, size_t(qxGetMemorySize(block->_ref)));
            }
            for (qxObject* object : _reading->unfinished)
                object->finishRead(nullptr);
            // Each of these objects has had its completion call now; clearing the list keeps
            // endRead from making it a second time.
            _reading->unfinished.clear();
            // Fields first, so that objects that refer to each other are freed too.
            for (int i = 0; i < _count; ++i) {
                qxDirEntry* entry = entryAt(i);
                if (!entry || !entry->isOfType(qxObjectDirEntry::peekMetaObject()))
                    continue;
                if (qxObject* object = static_cast<qxObjectDirEntry*>(entry)->getObject()) {
                    qxMetaObject* meta = object->getMeta();
                    for (int f = builtIns(); meta && f < meta->getMetaFieldCount(); ++f)
                        if (qxMetaField* field = meta->getMetaField(f))
                            field->destructField(object);
                }
            }
        }
        // The entries go last, after the objects' fields have let go of what they refer to.
        clear();
        _loadPendingState = false;
        _validState = false;
    }
    endRead();
    if (_autoOpened && _file) {
        _file->close();
        _autoOpened = 0;
    }
    return result;
}

// May be called at any time, also twice. Objects still listed get their completion call with a
// null argument, then the bytes and all cursors into them are freed. After a successful read the
// list is already empty.
void qxQXBFile::endRead()
{
    if (_reading) {
        for (qxObject* object : _reading->unfinished)
            object->finishRead(nullptr);
        delete _reading;
        _reading = nullptr;
    }
}

int qxQXBFile::readFileInternal(const char* path)
{
    if (!path && !_file)
        return -1;
    const char* name = path ? path : (_file->getFileName() ? _file->getFileName() : "");
    if (!_name.get() || !*_name.get())
        _name.assign(baseName(name));
    {
        // The folder without its last slash, so "a/b/c.qxb" gives "a/b" and a bare name gives an
        // empty text. External directories are loaded relative to it.
        const char* slash = std::strrchr(name, '/');
        const char* backslash = std::strrchr(name, '\\');
        const char* last = slash > backslash ? slash : backslash;
        _basePath.assign(last ? std::string(name, size_t(last - name)).c_str() : "");
    }
    qxFile* file = openFile(this, path, qxFile::kReadBinary);
    if (!file)
        return -1;

    // State left from an earlier read would be lost when the pointer is overwritten.
    endRead();
    _reading = new ReadState;
    ReadState& state = *_reading;
    // Order of choice: a size forced on this object, the file's own preference, then 64 KB.
    int chunk = _forceChunkSize > 0 ? _forceChunkSize
                                    : (file->_optimalReadChunkSize > 0 ? file->_optimalReadChunkSize : 0x10000);
    // A file that can tell its length is read in one read of that length;
    // staging a whole chunk for a small file costs more than the read itself.
    long here = file->tell();
    // Stays -1 when the file cannot seek, which selects the loop over chunks. The length is taken
    // from the current position, so data that starts further into a file is read from there.
    long length = -1;
    if (here >= 0 && file->seek(0, SEEK_END) == 0) {
        length = file->tell();
        if (file->seek(here, SEEK_SET) != 0)
            return -1;
    }
    if (length >= here && here >= 0) {
        if (uint64_t(length - here) > 0x7FFFFFFFu) {
            qxReportError("qxQXBFile::readFile(%s) - the file is larger than a qxb file can be", name);
            return -1;
        }
        size_t want = size_t(length - here);
        state.bytes.resize(want);
        int n = want ? file->read(state.bytes.data(), 1, int(want)) : 0;
        // Shrinks the buffer to what really arrived. A short read is no error by itself; the
        // header and section checks find out whether something is missing.
        state.bytes.resize(size_t(n > 0 ? n : 0));
    } else {
        // Reads until a chunk comes back short. The buffer grows ahead of each read and is cut
        // back to the bytes received.
        for (;;) {
            size_t start = state.bytes.size();
            if (start > 0x7FFFFFFFu - size_t(chunk))
                return -1;
            state.bytes.resize(start + size_t(chunk));
            int n = file->read(state.bytes.data() + start, 1, chunk);
            state.bytes.resize(start + size_t(n > 0 ? n : 0));
            if (n < chunk)
                break;
        }
    }

    Cursor all{state.bytes.data(), state.bytes.size(), 0, false};
    uint32_t h[12];
    if (!readHeaderWords(all, h)) {
        qxReportError("qxQXBFile::readFile(%s) - the file is shorter than a qxb header", name);
        return -1;
    }
    bool swap = false;
    // The magic word tells the byte order. A file from a machine of the other order shows
    // 0x0000FADA as 0xDAFA0000, so the words are turned round and compared once more before the
    // file is refused.
    if (h[10] != uint32_t(_magicCookie)) {
        for (uint32_t& w : h)
            w = bswap(w);
        if (h[10] != uint32_t(_magicCookie)) {
            qxReportError("qxQXBFile::readFile(%s) - not a qxb file (bad magic)", name);
            return -1;
        }
        swap = true;
    }
    _endianSwap = swap;
    // Later cursors are made with this flag, so code that reads words need not know the file's
    // order.
    state.swap = swap;
    all.swap = swap;
    // The version shares its word with the flags, so the low 16 bits are cut out before it is
    // compared.
    uint32_t version = h[11] & 0xFFFFu;
    _hasInfo = (h[11] & kHasInfoBit) != 0;
    _hasExternal = (h[11] & kHasExternalBit) != 0;
    _hasVersion1Cruft = h[11] == 1;
    _version1CruftMultiply = _hasVersion1Cruft ? 1 : 0;
    if (version > uint32_t(kVersion)) {
        qxReportError("qxQXBFile::readFile(%s) - qxb version %u is newer than this kit reads", name, version);
        return -1;
    }
    _magicVersion = int32_t(version);
    if (version < 5 && _hasExternal) {
        int answer = qxReportError("qxQXBFile::readFile(%s) - unable to read this oldversion of qxb file format with "
                                   "external references.Run qxbUpdate %s on this file (or re-export) to fix.",
                                   name, name);
        if (answer == kDebug)
            qxDebugBreak();
        return -1;
    }
    _entryBufferSize = int32_t(h[0]);
    _entryCount = int32_t(h[1]);
    _metaObjectBufferSize = int32_t(h[2]);
    _metaObjectCount = int32_t(h[3]);
    _objectBufferSize = int32_t(h[4]);
    _objectCount = int32_t(h[5]);
    _memoryRefBufferSize = int32_t(h[6]);
    _memoryRefCount = int32_t(h[7]);
    _metaFieldBufferSize = int32_t(h[8]);
    _metaFieldCount = int32_t(h[9]);
    // Compares the five sizes one by one with the bytes after the header. Their sum is not checked
    // here; each take() further down tests the bytes really left.
    for (int i = 0; i < 10; i += 2)
        if (h[i] > all.left()) {
            qxReportError("qxQXBFile::readFile(%s) - a section is larger than the file", name);
            return -1;
        }

    // Versions before 3 have no alignment section and keep the field types after the memory section.
    const bool typesLast = version <= 2;
    Cursor typeSection = all;
    if (typesLast) {
        // The old order is classes, entries, objects, memory, then types. The sum is made in 64
        // bits because five values of 32 bits could wrap.
        uint64_t place = 48u + uint64_t(h[2]) + uint64_t(h[0]) + uint64_t(h[4]) + uint64_t(h[6]);
        if (place > all.size) {
            qxReportError("qxQXBFile::readFile(%s) - a section is larger than the file", name);
            return -1;
        }
        typeSection.place = size_t(place);
    }

    // Meta-field types.
    {
        const uint8_t* p = typeSection.take(h[8]);
        Cursor c{p, h[8], 0, swap};
        // This one test covers all the records of 12 bytes, so the word calls in the loop below
        // cannot run out.
        if (!p || uint64_t(h[9]) * 12u > h[8]) {
            markCorrupt("the field type section is too short for its count");
            return -1;
        }
        std::vector<uint32_t> lengths(h[9]);
        for (uint32_t i = 0; i < h[9]; ++i) {
            uint32_t major, minor;
            c.word(&lengths[i]);
            c.word(&major);
            c.word(&minor);
        }
        for (uint32_t i = 0; i < h[9]; ++i) {
            const char* typeName = c.text(lengths[i]);
            if (!typeName) {
                markCorrupt("a field type name runs past its section");
                return -1;
            }
            // A type the kit does not know keeps its place as null and is no error yet. It becomes
            // one when a field that the running class lacks needs it to be measured.
            qxMetaField* found = nullptr;
            for (int k = 0; k < qxGetFieldTypePrototypeCount() && !found; ++k) {
                qxMetaField* prototype = qxGetFieldTypePrototype(k);
                if (prototype && prototype->getMeta() && std::strcmp(prototype->getMeta()->getName(), typeName) == 0)
                    found = prototype;
            }
            state.fieldTypes.push_back(found);
        }
        // With the types at the front the main cursor steps over them. In the old order it stays
        // at the classes, and the position behind the types is used later.
        if (!typesLast)
            all.place = typeSection.place;
    }

    // Alignment types.
    if (version >= 3) {
        uint32_t total, one, count;
        size_t start = all.place;
        // The total counts the three words just read, so what remains of the section is 12 less.
        // Values below 12 are refused first, or the subtraction would wrap.
        if (!all.word(&total) || !all.word(&one) || !all.word(&count) || total < 12 || total - 12 > all.left() ||
            uint64_t(count) * 4u > total - 12) {
            markCorrupt("the alignment section is malformed");
            return -1;
        }
        Cursor c{all.data + all.place, total - 12, 0, swap};
        // Goes by the recorded total and not by the names read, so extra bytes in the section are
        // stepped over.
        all.place = start + total;
        std::vector<uint32_t> lengths(count);
        for (uint32_t i = 0; i < count; ++i)
            c.word(&lengths[i]);
        qxResource* resource = qxGetResourceManager();
        for (uint32_t i = 0; i < count; ++i) {
            const char* typeName = c.text(lengths[i]);
            if (!typeName) {
                markCorrupt("an alignment name runs past its section");
                return -1;
            }
            int index = resource ? resource->findAlignmentType(typeName) : -1;
            state.alignments.push_back(index >= 0 ? resource->getAlignmentTypeValue(index) : 16);
        }
        _alignmentCount = int32_t(count);
    }

    // Classes.
    {
        const uint8_t* p = all.take(h[2]);
        Cursor c{p, h[2], 0, swap};
        // Before version 4 a class record is its name and versions only.
        const bool fieldRecords = version >= 4;
        // Six words for each class, or three in the old form that has neither fields nor parent.
        const uint64_t recordBytes = fieldRecords ? 24u : 12u;
        if (!p || uint64_t(h[3]) * recordBytes > h[2]) {
            markCorrupt("the class section is too short for its count");
            return -1;
        }
        struct Record {
            uint32_t slot, major, minor, fields, parent, base;
        };
        std::vector<Record> records(h[3]);
        for (Record& r : records) {
            c.word(&r.slot);
            c.word(&r.major);
            c.word(&r.minor);
            r.fields = 0;
            // Becomes -1 as a signed number, the mark for a class right under the root.
            r.parent = 0xFFFFFFFFu;
            r.base = 0;
            if (fieldRecords) {
                c.word(&r.fields);
                c.word(&r.parent);
                c.word(&r.base);
            }
        }
        for (uint32_t i = 0; i < h[3]; ++i) {
            const Record& r = records[i];
            const char* className = c.text(r.slot);
            if (!className || uint64_t(r.fields) * 6u > c.left()) {
                markCorrupt("a class record runs past its section");
                return -1;
            }
            int32_t parent = int32_t(r.parent);
            // The parent has to be in the list already, because its class and base are looked up
            // by this index just below.
            if (parent < -1 || parent >= int32_t(i)) {
                markCorrupt("a class names a parent that does not stand before it");
                return -1;
            }
            std::vector<BlindField> recorded(r.fields);
            for (BlindField& f : recorded) {
                c.half(&f.type);
                c.half(&f.internal);
                c.half(&f.size);
            }
            qxMetaObject* meta = qxFindMetaObject(className);
            // Making a class needs the field records, so files before version 4 cannot use it even
            // with the setting on.
            if (!meta && gBlindObjects && fieldRecords) {
                qxMetaObject* parentMeta = parent >= 0 ? state.classes[size_t(parent)].meta : qxObject::getMetaObject();
                uint32_t parentBase = parent >= 0 ? records[size_t(parent)].base : uint32_t(builtIns());
                meta = makeBlindClass(this, className, r.major, r.minor, parentMeta, parentBase, recorded,
                                      state.fieldTypes);
                if (!meta)
                    return -1;
            }
            if (!meta) {
                qxReportError("qxQXBFile::readFile(%s) - class %s is unknown", name, className);
                return -1;
            }
            // Both version numbers must match exactly. A class made a moment ago carries the
            // recorded ones and passes.
            if (uint32_t(meta->_majorVersion) != r.major || uint32_t(meta->_minorVersion) != r.minor) {
                qxReportError("qxQXBFile::readFile(%s) - class %s has version %u.%u in the file, %d.%d here", name,
                              className, r.major, r.minor, meta->_majorVersion, meta->_minorVersion);
                return -1;
            }
            if (parent >= 0 && !meta->isSubclassOf(state.classes[size_t(parent)].meta)) {
                markCorrupt("a class names a parent it does not derive from");
                return -1;
            }
            ReadState::Class info{meta, parent, {}};
            for (const BlindField& f : recorded) {
                uint16_t type = f.type, internal = f.internal;
                qxMetaField* typeField = nullptr;
                if (type != 0xFFFF) {
                    if (type >= state.fieldTypes.size()) {
                        markCorrupt("a field names a type outside the type section");
                        return -1;
                    }
                    typeField = state.fieldTypes[type];
                }
                // -1 when the running class has no such field; the value is then skipped by means
                // of its recorded type, which is why that type must be known.
                int kitIndex = kitIndexOfInternal(meta, internal);
                if (kitIndex >= 0 && kitIndex < builtIns()) {
                    markCorrupt("a field record names a field of the root class");
                    return -1;
                }
                if (kitIndex >= 0) {
                    qxMetaField* kitField = meta->getMetaField(kitIndex);
                    qxMetaField* kitType = kitField ? kitField->getTypePrototype() : nullptr;
                    // Both sides must agree on the type's class, or both must have none, since the
                    // running field is going to read the recorded bytes as its own.
                    if (!kitField || (typeField && (!kitType || kitType->getMeta() != typeField->getMeta())) ||
                        (!typeField && kitType)) {
                        // The number in the message joins both parts of the record: field 7 with
                        // type 3 is shown as 7003.
                        qxReportError("qxQXBFile::readFile(%s) - field %d of class %s is a %s in the file, a %s here",
                                      name, int(internal) * 1000 + int(type), className,
                                      typeField ? typeField->getMeta()->getName() : "field of unknown type",
                                      kitType ? kitType->getMeta()->getName() : "field of unknown type");
                        return -1;
                    }
                } else if (!typeField) {
                    markCorrupt("a field that cannot be placed has no known type");
                    return -1;
                }
                info.fields.push_back({kitIndex, typeField});
            }
            // Added in file order, so that the position equals the index used by the entry and
            // object records.
            state.classes.push_back(std::move(info));
        }
    }

    // External directories.
    if (_hasExternal) {
        uint32_t total, one, count;
        size_t start = all.place;
        if (!all.word(&total) || !all.word(&one) || !all.word(&count) || total < 12 || total - 12 > all.left() ||
            uint64_t(count) * 4u > total - 12) {
            markCorrupt("the external directory section is malformed");
            return -1;
        }
        Cursor c{all.data + all.place, total - 12, 0, swap};
        all.place = start + total;
        std::vector<uint32_t> lengths(count);
        for (uint32_t i = 0; i < count; ++i)
            c.word(&lengths[i]);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i) {
            const char* directoryName = c.text(lengths[i]);
            if (!directoryName) {
                markCorrupt("an external directory name runs past its section");
                return -1;
            }
            names.push_back(directoryName);
        }
        qxResource* resource = _managingResource ? _managingResource : qxGetResourceManager();
        if (!_managingResource)
            _managingResource = resource;
        if (resource) {
            // The manager's relative path is turned to this file's folder while the directories
            // load and is put back afterwards, so that the caller's setting survives. A directory
            // that does not load is left out without ending the read.
            std::string previous = resource->getRelativeFilePath() ? resource->getRelativeFilePath() : "";
            _previousResourceFilePath.assign(previous.c_str());
            resource->setRelativeFilePath(_basePath.get());
            for (const std::string& directoryName : names)
                if (qxDirectory* directory = resource->loadDirectory(directoryName.c_str()))
                    addExternalDirectory(directory);
            resource->setRelativeFilePath(previous.c_str());
        } else {
            qxReportWarning("qxQXBFile::readFile(%s) - no resource manager for the external directories", name);
        }
    }

    // Entries.
    {
        const uint8_t* p = all.take(h[0]);
        Cursor c{p, h[0], 0, swap};
        if (!p || uint64_t(h[1]) * 8u > h[0]) {
            markCorrupt("the entry section is too short for its count");
            return -1;
        }
        qxMetaObject* entryClass = qxDirEntry::peekMetaObject();
        // Makes room for all entries at once; the test above has already tied the count to the
        // section's size at 8 bytes an entry.
        setCapacity(int(h[1]), int(sizeof(void*)));
        for (uint32_t i = 0; i < h[1]; ++i) {
            uint32_t metaIndex, size;
            size_t start = c.place;
            if (!c.word(&metaIndex) || !c.word(&size) || size < 8 || size - 8 > c.left() ||
                metaIndex >= state.classes.size()) {
                markCorrupt("an entry record runs past its section or names no class");
                return -1;
            }
            qxMetaObject* meta = state.classes[metaIndex].meta;
            if (!meta->isSubclassOf(entryClass)) {
                qxReportError("qxQXBFile::readFile(%s) - entry %u is a %s, not a directory entry", name, i,
                              meta->getName());
                return -1;
            }
            // The head was read to choose the class. readRecordInto reads it once more through its
            // own cursor, which starts at the same place.
            c.place = start;
            qxObject* created = meta->createInstance(_temporaryMemoryPool);
            if (!created) {
                qxReportError("qxQXBFile::readFile(%s) - no room for entry %u in the temporary pool", name, i);
                return -1;
            }
            auto* entry = static_cast<qxDirEntry*>(created);
            // The entry record is read like an object record.
            Cursor saved = state.objects;
            // readRecordInto takes its bytes from the object cursor, so that cursor covers this
            // one entry record for the call and is restored right after it.
            state.objects = Cursor{c.data + start, size, 0, swap};
            c.place = start + size;
            // Version 1 follows every entry record with 4 bytes of no meaning.
            if (_hasVersion1Cruft && !c.take(4u * uint32_t(_version1CruftMultiply))) {
                entry->unref();
                markCorrupt("an entry record runs past its section");
                return -1;
            }
            // The instance comes from createInstance with its fields in place, hence true: those
            // without a recorded value keep what they have.
            bool read = readRecordInto(entry, meta, true);
            state.objects = saved;
            entry->_index = int32_t(i);
            // Put in the list before the result is tested, so that a failed read frees this entry
            // together with the others. The list's reference also keeps it alive after the unref.
            append(entry);
            entry->unref();
            if (!read || !entry->afterEntryRead(this))
                return -1;
        }
        // Tested once after the loop, so that entries behind the first failed object are read too.
        if (_hasCriticalFailure) {
            qxReportError("qxQXBFile::readFile(%s) - an object of the file cannot be created", name);
            return -1;
        }
    }

    Cursor objects{nullptr, 0, 0, swap};
    Cursor memory{nullptr, 0, 0, swap};
    // The information word stands between entries and objects from version 5 on, and at the end of
    // the file before that; the two calls below cover both places. It is an entry index and must
    // lie below the count.
    auto readInfoWord = [&]() -> bool {
        uint32_t place;
        if (!all.word(&place) || place >= uint32_t(_count)) {
            markCorrupt("the info word names no entry");
            return false;
        }
        _infoListPlace = int32_t(place);
        return true;
    };
    if (version >= 5 && _hasInfo && !readInfoWord())
        return -1;
    objects.data = all.take(h[4]);
    objects.size = h[4];
    memory.data = all.take(h[6]);
    memory.size = h[6];
    // A size of zero is fine, as there is nothing to read from such a section.
    if ((h[4] && !objects.data) || (h[6] && !memory.data)) {
        markCorrupt("the file ends inside the object or memory section");
        return -1;
    }
    if (typesLast)
        all.place = typeSection.place;
    if (version < 5 && _hasInfo && !readInfoWord())
        return -1;
    // Set after the entries are done, since their loop borrowed this cursor.
    state.objects = objects;
    state.memory = memory;

    // Objects: all are made (done with the entries), then each reads its record.
    for (int i = 0; i < _count; ++i) {
        // Object records have no offsets and follow each other in entry order, so the loop has to
        // keep that order. The records come before the memory blocks, and the remaining entries
        // are resolved after both.
        qxDirEntry* entry = entryAt(i);
        if (entry->isOfType(qxObjectDirEntry::peekMetaObject()) && !entry->readData(this))
            return -1;
    }
    if (!readMemory())
        return -1;
    for (int i = 0; i < _count; ++i) {
        qxDirEntry* entry = entryAt(i);
        if (entry->isOfType(qxObjectDirEntry::peekMetaObject()))
            continue;
        if (!entry->resolve(this) || !entry->readData(this))
            return -1;
    }
    // Some checks mark the file as corrupt without stopping at once, so the flag is asked again
    // before the data is used.
    if (_corrupt)
        return -1;
    // Waits until references are settled, because it looks at the class of each element in the
    // lists.
    for (int i = 0; i < _count; ++i) {
        qxDirEntry* entry = entryAt(i);
        if (entry->isOfType(qxObjectDirEntry::peekMetaObject()))
            if (qxObject* object = static_cast<qxObjectDirEntry*>(entry)->getObject())
                if (!objectListElementsFit(object)) {
                    markCorrupt("a list of objects holds an object of another class");
                    return -1;
                }
    }

    if (_infoListPlace >= 0) {
        qxObject* info = static_cast<qxObject*>(getEntryRef(_infoListPlace));
        qxDirEntry* infoEntry = entryAt(_infoListPlace);
        if (!info || !infoEntry->isOfType(qxObjectDirEntry::peekMetaObject()) ||
            !info->isOfType(qxInfoList::getMetaObject())) {
            markCorrupt("the info word names no information list");
            return -1;
        }
        // The new list is counted before the old one is released, which also holds when both are
        // the same object.
        info->ref();
        qxRelease(_infoList);
        _infoList = static_cast<qxInfoList*>(info);
        for (int i = 0; i < _infoList->getCount(); ++i)
            if (qxInfo* element = _infoList->getAt(i))
                element->_directory = this;
    }

    // Read completion; the recorded class is the proxy argument the first time.
    bool first = !_concreteState;
    // The entries complete their objects in the loop below. An object left in this list would get
    // the call again from endRead.
    state.unfinished.clear();
    for (int i = 0; i < _count; ++i)
        entryAt(i)->finishRead(first);
    _concreteState = true;

    // Sharing: entries equal to those of files read before (the pool the
    // resource manager hands every file it reads) replace this file's own.
    if (_sharingState) {
        static std::mutex sharing;
        // One lock for all files, since several reads may work on the same pool at a time. A pool
        // is made here when none was handed in, and readFile releases it in either case.
        std::lock_guard<std::mutex> hold(sharing);
        if (!_entryPool)
            _entryPool = qxObjectList::instantiateFromPool(_temporaryMemoryPool);
        shareEntries();
    }

    if (_autoReadFilePostProcessState && !postProcessReadFile())
        return -1;
    // Reached when every step has succeeded; until here the directory counts as pending and not
    // valid.
    _validState = true;
    _loadPendingState = false;
    return _count;
}

bool qxQXBFile::postProcessReadFile()
{
    if (_readFilePostProcessedState)
        return true;
    // Set before the entries are visited, so that a call that comes back to this file during the
    // loop returns at once.
    _readFilePostProcessedState = true;
    for (int i = 0; i < getEntryCount(); ++i)
        if (qxDirEntry* entry = entryAt(i))
            entry->postProcessRead(this);
    // The manager hears of the file by name, after each entry has had its own step.
    if (_managingResource)
        _managingResource->finishDirectory(_name.get());
    return true;
}

bool qxQXBFile::postProcessReadAll()
{
    bool ok = true;
    if (_externalDirectoryList)
        for (int i = 0; i < _externalDirectoryList->getCount(); ++i) {
            qxDirectory* directory = _externalDirectoryList->getAt(i);
            // The call stands before the && so that the other directories are still processed
            // after one has failed. The same order in the return statement makes sure that this
            // file takes its turn.
            if (directory && directory->isOfType(qxQXBFile::peekMetaObject()))
                ok = static_cast<qxQXBFile*>(directory)->postProcessReadAll() && ok;
        }
    return postProcessReadFile() && ok;
}

void qxQXBFile::makeConcreteIfNeeded()
{
    if (!_concreteState)
        makeConcrete();
}
