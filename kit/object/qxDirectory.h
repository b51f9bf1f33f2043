// qxb directories: the table of contents of a qxb file or a loaded resource.
// A directory is an object list of entries sorted by the address of what each
// refers to; a reference field being written finds its target's entry index
// there, a field being read turns an index back into a pointer.
//
// Saving a scene adds many plain objects: such an entry (no name, resolved
// locally) past the end of the list's own slots is kept as a small record and
// becomes its entry object only when someone asks for it (getEntry, findEntry,
// a name search that reaches it, any change of the list as a list). The
// entries past the slots follow them in address order; getEntryCount counts
// both.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxNamedObject.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxStringRef.h"

class qxDirectory;
class qxDirEntry;
class qxInfo;
class qxMetaField;
class qxMetaObject;
class qxPointerList;
class qxQXBFile;
class qxResource;
class qxShortListList;

QX_DECLARE_OBJECT_LIST(qxInfoList, qxInfo)
QX_DECLARE_OBJECT_LIST(qxDirectoryList, qxDirectory)

class qxDirEntry : public qxNamedObject {
    QX_DECLARE_CLASS(qxDirEntry, qxNamedObject)

public:
    enum ResolveMethod { kLocal = 0, kNameSpace = 1, kGlobal = 2 };
    enum RefType { kObjectRef = 0, kMemoryRef = 1, kRawRef = 2 };

    void construct() override;
    // The object's own post-read step stays visible beside the file's.
    using qxNamedObject::postProcessRead;

    virtual void setRef(void* ref);
    // For entries whose reference is a counted object: take the new one,
    // release the old; and release it at destruction.
    void holdObjectRef(void* ref);
    void dropObjectRef();
    virtual qxDirEntry* findShared(qxQXBFile* file);
    virtual void retainRef(void* ref);
    virtual void releaseRef(void* ref);
    virtual bool afterEntryRead(qxQXBFile* file);
    virtual bool resolve(qxQXBFile* file);
    virtual bool readDataOld(qxQXBFile* file);
    virtual bool readData(qxQXBFile* file);
    virtual bool readMemory(qxQXBFile* file);
    virtual void finishRead(bool first);
    virtual void postProcessRead(qxQXBFile* file);
    virtual void prepareWrite(qxQXBFile* file);
    virtual bool addSize(qxQXBFile* file);
    virtual bool writeData(qxQXBFile* file);
    virtual bool writeMemory(qxQXBFile* file);
    virtual bool holdsReferences();

    // Fields, in order (none is stored; the inherited _name is).
    int32_t _index;
    int32_t _resolveMethod;
    int32_t _refType;
    void* _ref;
    // Not a field: the entry is shared between directories read in sharing
    // mode; its reference then only points, each directory counts its own.
    bool _borrowedRef;
};

// An object of the directory; the entry holds one count on it.
class qxObjectDirEntry : public qxDirEntry {
    QX_DECLARE_CLASS(qxObjectDirEntry, qxDirEntry)

public:
    void construct() override;
    void destruct() override;
    void setRef(void* ref) override;
    qxDirEntry* findShared(qxQXBFile* file) override;
    void retainRef(void* ref) override;
    void releaseRef(void* ref) override;
    bool afterEntryRead(qxQXBFile* file) override;
    bool readData(qxQXBFile* file) override;
    void finishRead(bool first) override;
    void postProcessRead(qxQXBFile* file) override;
    void prepareWrite(qxQXBFile* file) override;
    bool addSize(qxQXBFile* file) override;
    bool writeData(qxQXBFile* file) override;

    qxObject* getObject() const { return static_cast<qxObject*>(_ref); }

    // Fields, in order.
    qxMetaObject* _typeMeta;
    qxStringRef _typeMetaName;
    int32_t _majorVersion;
    int32_t _minorVersion;
    int32_t _typeMetaIndex;
    // Not a field: the class recorded in the file (the proxy argument of the read completion).
    qxMetaObject* _recordedMeta;
};

// A memory block of the directory.
class qxMemoryDirEntry : public qxDirEntry {
    QX_DECLARE_CLASS(qxMemoryDirEntry, qxDirEntry)

public:
    void construct() override;
    void destruct() override;
    qxDirEntry* findShared(qxQXBFile* file) override;
    bool afterEntryRead(qxQXBFile* file) override;
    bool readData(qxQXBFile* file) override;
    bool readMemory(qxQXBFile* file) override;
    bool addSize(qxQXBFile* file) override;
    bool writeMemory(qxQXBFile* file) override;
    bool holdsReferences() override;

    // Bytes of the block in a file: reference elements take 4 bytes each there.
    uint32_t fileSize() const;

    // Fields, in order.
    int32_t _memSize;
    int32_t _memTypeSize;
    qxMetaField* _memType;
    int32_t _memTypeIndex;
    bool _refCounted;
    int32_t _alignmentTypeIndex;
    // Not fields: read state of the block.
    bool _blockOwned;       // allocated by a read and not yet handed to an object
    bool _blockConverted;   // reference elements hold their pointers (and counts)
    int32_t _claims;        // owning memory references that point at the block
};

// An object of another directory, found by directory and entry name.
class qxExternalDirEntry : public qxDirEntry {
    QX_DECLARE_CLASS(qxExternalDirEntry, qxDirEntry)

public:
    typedef bool (*UserLoadFunction)(qxExternalDirEntry* entry);

    void construct() override;
    void destruct() override;
    void setRef(void* ref) override;
    bool afterEntryRead(qxQXBFile* file) override;
    virtual bool load(UserLoadFunction function);
    virtual bool loadFile(UserLoadFunction function);

    void setDirectoryName(const char* text);
    void setEntryName(const char* text);

    // Fields, in order.
    qxStringRef _directoryName;
    qxStringRef _entryName;
    int32_t _entryIndex;
    qxStringRef _externalFilePath;
};

// An object held in a field of an information object of an external directory.
class qxExternalInfoEntry : public qxDirEntry {
    QX_DECLARE_CLASS(qxExternalInfoEntry, qxDirEntry)

public:
    void construct() override;
    void destruct() override;
    void setRef(void* ref) override;
    bool afterEntryRead(qxQXBFile* file) override;

    // Fields, in order.
    qxStringRef _key;
    int32_t _directoryIndex;
    qxStringRef _infoName;
};

// An entry of an external directory, by directory and entry index.
class qxExternalIndexedEntry : public qxDirEntry {
    QX_DECLARE_CLASS(qxExternalIndexedEntry, qxDirEntry)

public:
    void construct() override;
    void destruct() override;
    void setRef(void* ref) override;
    bool resolve(qxQXBFile* file) override;

    // Fields, in order.
    int32_t _directoryIndex;
    int32_t _entryIndex;
    qxMetaObject* _entryType;
    int32_t _entryTypeIndex;
    qxMetaObject* _objectType;
    int32_t _objectTypeIndex;
};

// Information about a directory's content.
class qxInfo : public qxNamedObject {
    QX_DECLARE_CLASS(qxInfo, qxNamedObject)

public:
    virtual bool addReference(qxDirectory* directory, qxObject* object);
    virtual qxObject* getReference(const char* fieldName);

    // Fields, in order.
    qxDirectory* _directory;   // the owning directory, not counted
    bool _resolveState;
};

class qxNamedObjectInfo : public qxInfo {
    QX_DECLARE_CLASS(qxNamedObjectInfo, qxInfo)

public:
    bool addReference(qxDirectory* directory, qxObject* object) override;
    qxObject* getReference(const char* key) override;
    void addNamedObject(qxNamedObject* object);
    void removeNamedObject(qxNamedObject* object);
    void removeNamedObjectByName(const char* name);

    qxNamedObjectList* _objects;
};

class qxDirectory : public qxObjectListOf<qxDirEntry> {
    typedef qxObjectListOf<qxDirEntry> qxBase;
    QX_DECLARE_CLASS(qxDirectory, qxBase)

public:
    qxMetaObject* getElementMetaObject() override;
    void beforeFieldsDestroyed() override;
    // The entries are written as the list's elements: every entry object is made first.
    void beforeFieldsWritten() override;
    virtual bool resolveExternalEntry(qxExternalDirEntry* entry);

    int addObject(qxObject* object, const char* name);
    int addObjectEntry(qxObject* object, const char* name, int resolveMethod);
    int addMemory(void* block, qxMetaField* elementType, int alignmentType, const char* name, int resolveMethod,
                  bool counted);
    int addRawEntry(void* pointer, const char* name, int resolveMethod);
    int addGlobalEntry(const char* name, qxObject* object);
    int addExternalEntry(const char* directoryName, const char* name, qxObject* object);
    int addExternalIndexedEntry(int directoryIndex, int entryIndex, qxObject* object);
    bool addExternalInfoEntry(qxInfo* info, const char* fieldName, qxObject* object);
    int addEntry(qxDirEntry* entry);
    bool contains(const void* pointer) const;
    int getEntryCount() const { return _count + _addedCount; }
    qxDirEntry* getEntry(int index);
    void* getEntryRef(int index) const;
    // The entry object at the index when it has one already (an added object
    // not asked for yet has none); never makes one.
    qxDirEntry* peekEntry(int index) const;
    // The _index of the entry whose target is exactly the address, else -1;
    // never makes an entry object.
    int findEntryIndex(const void* address) const;
    qxDirEntry* getEntryByName(const char* name) const;
    qxDirEntry* getEntryByRef(const void* pointer) const;
    void* getRefByName(const char* name) const;
    qxObject* getObjectByName(const char* name) const;
    void* getMemoryByName(const char* name) const;
    qxNamedObject* findNamedObject(const char* name) const;
    int removeEntryByName(const char* name);
    int removeEntryByRef(const void* pointer);
    int replaceReference(qxObject* oldTarget, qxObject* newTarget);
    void appendInfo(qxInfo* info);
    void insertInfo(int index, qxInfo* info);
    void removeInfo(qxInfo* info);
    void removeInfoByName(const char* name);
    qxInfo* findInfo(const char* name) const;
    qxInfo* getInfo(int index) const;
    int getInfoCount() const;
    void addExternalDirectory(qxDirectory* directory);
    void setName(const char* text);
    const char* getName() const { return _name.c_str(); }
    void makeConcrete();
    // Makes the entry object of every added record and moves it to the list's
    // own slots; afterwards the directory is the plain list it always was.
    void makeEntryObjects();

    // The list's accessors seen through a directory cover every entry: those
    // that read make the entry object they answer; those that change the list
    // as a list first make every entry object (makeEntryObjects).
    qxDirEntry* get(int index) const
    {
        return index < _count ? static_cast<qxDirEntry*>(qxBase::get(index)) : makeRecordEntry(index);
    }
    qxDirEntry* getAt(int index) const { return get(index); }
    int getCount() const { return getEntryCount(); }
    int indexOf(const qxObject* object, int start = 0) const;
    qxObject** data() const;
    int append(qxObject* object);
    qxResult insert(int index, qxObject* object);
    void set(int index, qxObject* object);
    void removeAt(int index);

    // The entry whose target is exactly the address (binary search), else null.
    qxDirEntry* findEntry(const void* address) const;
    // Where an entry for the address belongs in the sorted list.
    int findInsertionIndex(const void* address) const;
    // The place of the entry whose target is exactly the address, else -1.
    int findPosition(const void* address) const;
    // Whether an entry has the address as target, and where an entry for it
    // belongs (-1 when the list is not known to be in order).
    int findPlace(const void* address, bool* present) const;
    // addObjectEntry of an object known to be absent, with its place when known (else -1).
    int addAbsentObject(qxObject* object, const char* name, int resolveMethod, int place);
    // The add walk's step for an object that belongs among the added records
    // (unnamed, resolved here): its index, -1 when present, and
    // kNotWithinRecords when the steps above must answer.
    static constexpr int kNotWithinRecords = -2;
    int addWithinRecords(qxObject* object);

    // Fields, in order.
    qxStringRef _name;
    qxDirectoryList* _externalDirectoryList;
    qxInfoList* _infoList;
    qxResource* _managingResource;
    bool _loadPendingState;
    bool _validState;
    bool _compatibleState;
    int32_t _loadedRefCount;
    qxShortListList* _metaFieldPerObjectIndices;
    bool _concreteState;
    bool _sharingState;
    qxPointerList* _refList;

    // The records of the entries past the list's slots (qxDirectoryRecords.h).
    struct Added;

protected:
    int insertEntry(qxDirEntry* entry, void* target);

private:
    friend class qxQXBFile;

    qxObject** slots() const { return qxBase::data(); }
    // Not fields: the entries were in address order when the list last had
    // this block and count, as the directory's own inserts leave it; a list
    // changed any other way (a read, a removal) is checked again. Added
    // records always follow the slots in address order.
    bool knownSorted() const { return _sortedCount == _count && _sortedBlock == slots() && !_refList; }
    void noteSorted() const
    {
        _sortedBlock = slots();
        _sortedCount = _count;
    }
    void forgetSorted();
    // Sorts the slots when they are not known to be in order; false when the
    // added records are not above them (every entry object is then made).
    bool sortSlots();
    int addRecord(qxObject* object, qxMetaObject* meta, int place);
    qxDirEntry* makeRecordEntry(int index) const;
    int indexValueAt(int position) const;
    void releaseAdded();
    mutable const void* _sortedBlock = nullptr;
    mutable int _sortedCount = -1;
    mutable Added* _added = nullptr;
    mutable int32_t _addedCount = 0;
};

// Installs the directory operations the reference fields use.
void qxInstallDirectoryOperations();
