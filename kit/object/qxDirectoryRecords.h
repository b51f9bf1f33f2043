// The records a directory keeps for the entries added past its list's slots
// (see qxDirectory.h). Only qxDirectory.cpp and qxQXBFile.cpp use them.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "qxDirectory.h"

class qxMemoryPool;
class qxMetaObject;
class qxObjectDirEntry;

// One added entry: an object entry not made yet (no name, resolved locally),
// or with kMade the entry object itself.
struct qxAddedRecord {
    void* pointer;    // the target object, counted; with kMade the entry, counted
    int32_t index;    // the entry's _index while no entry object exists
    uint16_t plan;    // the class plan of the target (records without kMade)
    uint16_t flags;

    static constexpr uint16_t kMade = 1;
    // A file was written with the record in it: the plan's file index is the entry's _typeMetaIndex.
    static constexpr uint16_t kWritten = 2;
};
static_assert(sizeof(qxAddedRecord) == 16);

// Records in chunks of 64 KB: growing never copies the records made so far,
// and a directory's chunks serve the next directory (a few are kept), so a
// scene saved again touches no memory fresh from the system.
class qxAddedRecords {
public:
    static constexpr int kChunkShift = 12;
    static constexpr int kChunkRecords = 1 << kChunkShift;

    qxAddedRecords() = default;
    qxAddedRecords(const qxAddedRecords&) = delete;
    qxAddedRecords& operator=(const qxAddedRecords&) = delete;
    ~qxAddedRecords() { clear(); }

    int count() const { return _count; }
    qxAddedRecord& at(int i) const { return _chunks[size_t(i) >> kChunkShift][i & (kChunkRecords - 1)]; }
    // False (nothing changed) when no memory is left or the count would pass INT32_MAX.
    bool insert(int place, const qxAddedRecord& record);
    void erase(int place);
    // Forgets every record (their counts are the caller's) and gives the chunks back.
    void clear();

private:
    std::vector<qxAddedRecord*> _chunks;
    int _count = 0;
};

// What the records of one class share: the class, and its index in the files written.
struct qxAddedClassPlan {
    qxMetaObject* meta;
    int32_t fileIndex;   // in the last file written
    // During a write: the class's index in the file (-1 before its first
    // record) and its stored fields.
    int32_t writeIndex;
    const std::vector<int>* stored;
};

struct qxDirectory::Added {
    static constexpr int kMaxPlans = 0xFFFF;

    qxAddedRecords records;
    std::vector<qxAddedClassPlan> plans;
    std::unordered_map<const qxMetaObject*, int> planOf;
    const qxMetaObject* lastMeta = nullptr;
    int lastPlan = -1;

    // The plan of the class, made at its first record; -1 when no more fit.
    int planFor(qxMetaObject* meta);
};

// An object entry as the directory makes it for an object it is given (the
// target is set apart): the records' entries, and the entry their shared
// record is written from.
qxObjectDirEntry* qxNewObjectEntry(qxMemoryPool* pool, qxMetaObject* meta, const char* name, int resolveMethod);
