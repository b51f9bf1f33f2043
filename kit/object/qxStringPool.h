// The string pool: interned, reference-counted texts in chunks of a memory pool.
//
// A record is [4 bytes: offset of the record in its chunk block][4 bytes: count]
// [characters, zero, padded to 4]; a reference points at the characters. The
// chunk block starts with a pointer to its chunk, so the 8-byte record header
// stays as small as on 32-bit machines.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxMemoryPool;
class qxStringPoolStore;
class qxStringPoolTable;

inline constexpr uint32_t kStringRecordHeaderSize = 8;
inline constexpr uint32_t kStringPoolDefaultChunkSize = 16384;
inline constexpr uint32_t kStringPoolDefaultCapacity = 1024;
// A run and a chunk hold at most 65535 four-byte units.
inline constexpr uint32_t kStringPoolMaxUnits = 65535;

// Bytes a record of a text of this length occupies.
inline constexpr uint64_t qxStringRecordSize(uint64_t length)
{
    return ((length + 1 + 3) & ~uint64_t(3)) + kStringRecordHeaderSize;
}

class qxStringPoolChunk {
public:
    qxStringPoolTable* _table;
    qxStringPoolChunk* _next;
    qxStringPoolChunk* _previous;
    uint32_t _size;             // bytes of records the chunk holds
    char* _block;               // the allocation: a chunk pointer, then the records
    char* _memory;              // the first record byte
    char* _end;
    char* _freeHead;            // the end of the first free run, or null
    int32_t _largestFree;       // bytes of the largest run recorded, -1 when none is
    bool _empty;

    // Returns a record (its count reached 0) to the chunk.
    void freeString(char* record);
    // First-fit allocation of n bytes (a multiple of 4); null when no run fits.
    char* allocate(uint32_t n);
    // Free runs in address order: (start, bytes) pairs for checks; answers the count.
    int listFreeRuns(uint32_t* starts, uint32_t* sizes, int capacity) const;
};

class qxStringPoolTable {
public:
    qxStringPoolStore* _store;
    int32_t _count;
    int32_t _step;
    int32_t _capacity;
    char** _records;            // record addresses sorted by text
    int32_t _spareChunks;
};

// The pool proper (not a kit object).
class qxStringPoolStore {
public:
    qxStringPoolStore();
    qxStringPoolStore(uint32_t chunkSize, uint32_t capacity);
    ~qxStringPoolStore();
    qxStringPoolStore(const qxStringPoolStore&) = delete;
    qxStringPoolStore& operator=(const qxStringPoolStore&) = delete;

    // One count for the caller; null text gives null; a text too long for a
    // chunk is refused with a report (null).
    qxStringRef intern(const char* text);

    // For statistics and checks.
    int getStringCount() const { return _table ? _table->_count : 0; }
    int getChunkCount() const;
    qxStringPoolChunk* getFirstChunk() const { return _firstChunk; }
    uint32_t getChunkSize() const { return _chunkSize; }
    qxMemoryPool* getMemoryPool() const { return _pool; }
    qxStringPoolTable* getTable() const { return _table; }
    // The record of a reference, and the chunk that holds it.
    static char* recordOf(const char* characters) { return const_cast<char*>(characters) - kStringRecordHeaderSize; }
    static qxStringPoolChunk* chunkOf(const char* record);

    qxStringPoolTable* _table;
    qxStringPoolChunk* _firstChunk;
    uint32_t _chunkSize;
    qxMemoryPool* _pool;
    // The record interned last: the same text asked again (a class's default
    // text for every new object) is found without a search.
    char* _lastRecord;

private:
    void init(uint32_t chunkSize, uint32_t capacity);
    char* allocateRecord(uint32_t n);
    qxStringPoolChunk* newChunk(uint32_t size, qxStringPoolChunk* after);
    friend class qxStringPoolChunk;
    void removeRecord(char* record);
    void unlinkChunk(qxStringPoolChunk* chunk);
};

// The default store: created on the first interning request, destroyed by the
// kit's final shut-down.
qxStringPoolStore* qxGetDefaultStringPool();
qxStringPoolStore* qxPeekDefaultStringPool();
void qxDestroyDefaultStringPool();

// A kit object that owns a store of its own.
class qxStringPool : public qxObject {
    QX_DECLARE_CLASS(qxStringPool, qxObject)

public:
    // A released pool destroys its store.
    void destruct() override;

    void setSizes(uint32_t containerSize, uint32_t initialCapacity);
    qxStringPoolStore* createStore();
    void destroyStore();
    qxStringPoolStore* getStore() const { return _pool; }

    qxStringPoolStore* _pool;
    uint32_t _containerSize;
    uint32_t _initialCapacity;
};
