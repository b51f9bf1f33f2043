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

// Records in address order, in leaves of at most kChunkRecords: an insert or
// an erase moves records of one leaf only, whatever the place, and a
// place is found through the counts of the leaves before it (a binary indexed
// tree). A directory's leaves serve the next directory (a few are kept), so a
// scene saved again touches little memory fresh from the system.
class qxAddedRecords {
public:
    static constexpr int kChunkRecords = 256;
    // Every kSampleStep-th target of each leaf is kept in one table beside
    // the leaves (small enough to stay cached): a search reads a leaf's
    // samples and one run of its records, not a binary search's many lines.
    // The samples are taken again after kMaxDrift changes of the leaf; until
    // then a sample's record is at most that many places from where it was.
    static constexpr int kSampleStep = 16;
    static constexpr int kSamples = kChunkRecords / kSampleStep;
    static constexpr int kMaxDrift = 8;
    struct Leaf {
        qxAddedRecord records[kChunkRecords];
    };

    qxAddedRecords() = default;
    qxAddedRecords(const qxAddedRecords&) = delete;
    qxAddedRecords& operator=(const qxAddedRecords&) = delete;
    ~qxAddedRecords() { clear(); }

    int count() const { return _count; }
    qxAddedRecord& at(int i) const
    {
        if (i - _seenStart >= 0 && i - _seenStart < _sizes[size_t(_seenLeaf)])
            return recordsOf(_seenLeaf)[i - _seenStart];
        return recordsOf(seek(i))[i - _seenStart];
    }
    // As at, but the first and the last records leave the leaf seen as it is
    // (they are looked at before every search).
    const qxAddedRecord& peek(int i) const
    {
        if (i == _count - 1) {
            size_t last = _sizes.size() - 1;
            return recordsOf(int(last))[_sizes[last] - 1];
        }
        if (i == 0)
            return recordsOf(0)[0];
        return at(i);
    }
    // The targets of the first and the last record (looked at before every search).
    uintptr_t firstTarget() const { return _firsts[0]; }
    uintptr_t lastTarget() const { return _lastTarget; }
    // False (nothing changed) when no memory is left or the count would pass INT32_MAX.
    bool insert(int place, const qxAddedRecord& record);
    void erase(int place);
    // Forgets every record (their counts are the caller's) and gives the leaves back.
    void clear();
    // The place of the first record whose target is not below the address
    // (count() when none is).
    int lowerBound(uintptr_t address) const;
    // What the record refers to: its object, or with kMade its entry's target.
    static uintptr_t targetOf(const qxAddedRecord& record)
    {
        return reinterpret_cast<uintptr_t>(record.flags & qxAddedRecord::kMade
                                               ? static_cast<qxDirEntry*>(record.pointer)->_ref
                                               : record.pointer);
    }

private:
    // Makes the leaf holding place i the one seen (i below count()); returns it.
    int seek(int i) const;
    int startOf(int leaf) const;
    void addToCounts(int leaf, int delta);
    void rebuildCounts();
    bool roomForOneLeaf();
    bool splitLeaf(int leaf, int& target, int& offset);
    void dropLeaf(int leaf);
    void mergeIfSmall(int leaf);
    // Takes the leaf's samples again.
    void resample(int leaf);
    // A record went in or out of the leaf.
    void noteChange(int leaf)
    {
        if (++_sampling[size_t(leaf)].drift >= kMaxDrift)
            resample(leaf);
    }

    // A leaf's records stand from _begins[leaf] on: a record goes in (or
    // comes out) moving the records on the shorter side of its place.
    qxAddedRecord* recordsOf(int leaf) const { return _leaves[size_t(leaf)]->records + _begins[size_t(leaf)]; }
    uintptr_t* samplesOf(int leaf) const
    {
        return const_cast<uintptr_t*>(_samples.data()) + size_t(_slots[size_t(leaf)]) * kSamples;
    }

    std::vector<Leaf*> _leaves;
    std::vector<int32_t> _slots;       // each leaf's place in _samples, in kSamples
    std::vector<uintptr_t> _samples;
    std::vector<int32_t> _freeSlots;
    struct Sampling {
        int16_t count;   // samples taken
        int16_t drift;   // records put in or taken out of the leaf since
    };
    std::vector<Sampling> _sampling;
    std::vector<int32_t> _sizes;
    std::vector<int32_t> _begins;
    std::vector<uintptr_t> _firsts;   // the target of each leaf's first record
    std::vector<int32_t> _tree;       // 1-based binary indexed tree of _sizes
    int _count = 0;
    uintptr_t _lastTarget = 0;
    // The leaf last used and the place of its first record: walks in order
    // and a place just searched for cost no descent.
    mutable int _seenLeaf = 0;
    mutable int _seenStart = 0;
    // The last search: the address and its answer, while nothing changed.
    mutable uintptr_t _soughtAddress = 0;
    mutable int _soughtPlace = -1;
    mutable int _soughtLeaf = 0;
    mutable int _soughtStart = 0;
    mutable bool _soughtExact = false;   // the record at the place has the address
    // The leaf and offset of the last insert.
    int _runLeaf = -1;
    int _runOffset = -1;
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
