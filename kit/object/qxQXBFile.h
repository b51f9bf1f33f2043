// qxQXBFile: a directory that writes its entries to a qxb object file and
// fills itself from one. Every number of the file is a 32-bit word in the
// writer's byte order (16-bit in the class field records); pointers are
// stored as 4-byte entry indices whatever the pointer size, so a file written
// by one build reads back in another, on a machine of either byte order.
#pragma once

#include <cstdint>

#include "qxDirectory.h"

class qxFile;
class qxIntList;
class qxMemoryPool;
class qxMetaFieldList;
class qxMetaObjectList;
class qxObjectList;

class qxQXBFile : public qxDirectory {
    QX_DECLARE_CLASS(qxQXBFile, qxDirectory)

public:
    static constexpr uint32_t kMagic = 0xFADA;
    static constexpr int kVersion = 5;
    static constexpr uint32_t kHasInfoBit = 0x80000000u;
    static constexpr uint32_t kHasExternalBit = 0x40000000u;

    void afterFieldsReset(bool newObject) override;
    void beforeFieldsDestroyed() override;

    virtual void setBufferPointer(uint8_t* address);
    virtual uint8_t* getBufferPointer();
    // The number of entries written, 0 on failure (or for an empty directory).
    virtual int writeFile(const char* path);
    // The number of entries read, -1 on failure.
    virtual int readFile(const char* path);
    // The read post-processing of the whole file (the objects' own postProcessRead, then the resource's pass).
    virtual bool postProcessReadFile();
    virtual bool postProcessReadAll();
    virtual void makeConcreteIfNeeded();
    virtual bool readMemory();
    virtual bool writeMemory();

    // Used by the entries while a file is read or written.
    bool isReading() const { return _reading != nullptr; }
    // Bytes of the file being read, 0 when none: no block of it is larger.
    uint64_t getReadingSize() const;
    bool isSwapping() const { return _endianSwap; }
    int getVersion() const { return _magicVersion; }
    qxMetaObject* getFileMetaObject(int index) const;
    int addFileMetaObject(qxMetaObject* meta);
    qxMetaField* getFileFieldType(int index) const;
    int getFileAlignment(int index) const;
    qxMemoryPool* getObjectPool() const;
    qxMemoryPool* getDataPool() const;
    // Reads one object record of the object section at the cursor into the object.
    bool readObjectRecord(qxObject* object, qxMetaObject* recordedMeta);
    // The size of an object's record as the class writes it.
    uint32_t objectRecordSize(qxObject* object, qxMetaObject* meta);
    bool writeObjectRecord(qxObject* object, qxMetaObject* meta, uint8_t* destination, uint32_t size);
    // The next memory block of the memory section (bounds checked), or null.
    const uint8_t* takeMemoryBytes(uint32_t size);
    void addObjectCount(uint32_t recordSize);
    void addMemoryCount(uint32_t size);
    // Notes a corrupt file found by an entry; the read then fails.
    void markCorrupt(const char* what);
    // An object made for reading gets its read completion even when the read fails.
    void noteCreatedForRead(qxObject* object);
    bool isCorrupt() const { return _corrupt; }
    // Claims a memory entry's block for an owning reference; false when it is claimed already.
    bool claimBlock(int index);
    qxDirEntry* entryAt(int index) const;

    // The switch read from the CORE setting "blindObjects".
    static bool blindObjects();

    // Fields, in order.
    int32_t _magicCookie;
    int32_t _magicVersion;
    qxFile* _file;
    int32_t _majorVersion;
    int32_t _minorVersion;
    bool _hasTemplates;
    int32_t _entryCount;
    int32_t _entryBufferSize;
    int32_t _metaObjectCount;
    int32_t _metaObjectBufferSize;
    int32_t _metaFieldCount;
    int32_t _metaFieldBufferSize;
    int32_t _objectCount;
    int32_t _objectBufferSize;
    int32_t _memoryRefCount;
    int32_t _memoryRefBufferSize;
    void* _userLoadFunction;
    int32_t _forceChunkSize;
    bool _endianSwap;
    qxMetaFieldList* _metaFieldListInFile;
    qxMetaObjectList* _metaObjectListInFile;
    int32_t _autoOpened;
    bool _hasInfo;
    bool _hasExternal;
    int32_t _infoListPlace;
    qxStringRef _basePath;
    qxStringRef _previousResourceFilePath;
    qxIntList* _alignmentListInFile;
    int32_t _alignmentCount;
    bool _hasCriticalFailure;
    bool _autoReadFilePostProcessState;
    bool _autoWriteFilePostProcessState;
    bool _readFilePostProcessedState;
    qxMemoryPool* _temporaryMemoryPool;
    qxMemoryPool* _dataMemoryPool;
    qxMemoryPool* _objectMemoryPool;
    qxObjectList* _entryPool;

    // Not fields: the state of one read or write.
    struct ReadState;
    ReadState* _reading;
    uint8_t* _objectBufferPlace;
    uint8_t* _objectBufferEnd;
    bool _corrupt;

private:
    // An object made for reading gets every field; a constructed one (an entry) only the stored values.
    bool readRecordInto(qxObject* object, qxMetaObject* recordedMeta, bool constructed);
    int readFileInternal(const char* path);
    void endRead();
};

// Field indices of a class's stored fields as a file records them.
int qxQXBStoredFieldCount(qxMetaObject* meta);
