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

// Records in address order, in leaves of at most kChunkRecords under nodes
// of at most kLeavesPerNode leaves: an insert or an erase moves records of
// one leaf only, and a place is found from the leaves' first targets and
// counts kept in their node, and the nodes' in one short table (with a
// binary indexed tree of the nodes' counts). Each leaf keeps its records'
// targets beside them, so that a search reads no record and no entry.
//
// Objects given in no particular order would make every insert fetch a leaf
// from memory. While every target is a multiple of 8 within a window of
// kMaxWindow bytes, a bitmap of the window (one bit for each 8 bytes, with
// counts of its blocks: small enough to stay cached) answers where a target
// belongs and whether it is there; a record that does not go after every
// other waits in arrival order and the waiting records join the leaves at
// once, sorted, when a record is asked for by its place or one is taken out.
// Records put in ascending order need no window: it is made when the first
// comes out of order. A target the window cannot hold puts the records back
// to the leaves alone.
//
// A directory's leaves serve the next directory (a few are kept), so a scene
// saved again touches little memory fresh from the system.
class qxAddedRecords {
public:
    static constexpr int kChunkRecords = 64;
    static constexpr int kLeavesPerNode = 64;
    static constexpr uintptr_t kMaxWindow = uintptr_t(1) << 28;
    struct Leaf {
        uintptr_t targets[kChunkRecords];
        qxAddedRecord records[kChunkRecords];
    };
    // A record waiting to join the leaves, with its target.
    struct Waiting {
        uintptr_t target;
        qxAddedRecord record;
    };

    qxAddedRecords() = default;
    qxAddedRecords(const qxAddedRecords&) = delete;
    qxAddedRecords& operator=(const qxAddedRecords&) = delete;
    ~qxAddedRecords() { clear(); }

    int count() const { return _count + int(_waiting.size()); }
    qxAddedRecord& at(int i) const
    {
        if (i == _lastPlace)
            return *_lastRecord;
        if (!_waiting.empty())
            joinWaiting();
        if (_seen.node < 0 || i - _seen.start < 0 || i - _seen.start >= sizeOf(_seen))
            seek(i);
        return leafOf(_seen)->records[i - _seen.start];
    }
    // The targets of the first and the last record (looked at before every search).
    uintptr_t firstTarget() const { return _firstTarget; }
    uintptr_t lastTarget() const { return _lastTarget; }
    // False (nothing changed) when no memory is left or the count would pass INT32_MAX.
    bool insert(int place, const qxAddedRecord& record);
    void erase(int place);
    // Forgets every record (their counts are the caller's) and gives the leaves back.
    void clear();
    // The place of the first record whose target is not below the address
    // (count() when none is).
    int lowerBound(uintptr_t address) const;
    // Whether a record has exactly this target.
    bool contains(uintptr_t address) const;
    // Whether the window holds every target (placeWithin may answer).
    bool windowBuilt() const { return _windowBuilt; }
    // Where a target strictly between the first and the last belongs, as the
    // window alone answers it (while built): the place, kPresent when a
    // record has the target, kNoAnswer when the window does not hold it.
    static constexpr int kPresent = -1;
    static constexpr int kNoAnswer = -2;
    int placeWithin(uintptr_t target) const
    {
        if (target <= _firstTarget || target >= _lastTarget || (target & 7) || !windowHolds(target))
            return kNoAnswer;
        return windowHas(target) ? kPresent : windowRank(target);
    }
    // Puts the record among those waiting, at the place the window gives its
    // target (placeWithin's answer, or 0 below the first); false (nothing
    // changed) when no memory is left.
    bool insertWithin(int place, uintptr_t target, const qxAddedRecord& record);
    // What the record refers to: its object, or with kMade its entry's target.
    static uintptr_t targetOf(const qxAddedRecord& record)
    {
        return reinterpret_cast<uintptr_t>(record.flags & qxAddedRecord::kMade
                                               ? static_cast<qxDirEntry*>(record.pointer)->_ref
                                               : record.pointer);
    }

private:
    struct Node {
        int32_t leaves;
        uintptr_t firsts[kLeavesPerNode];   // the target of each leaf's first record
        int32_t sizes[kLeavesPerNode];
        Leaf* leaf[kLeavesPerNode];
    };
    // A leaf and a place in it; start is the place of its first record. The
    // offset may be the leaf's size (just after its last record).
    struct Spot {
        int node = -1;
        int leaf = 0;
        int offset = 0;
        int start = 0;
    };
    // The window: blocks of 512 bits (4 KB of addresses), 16 blocks a group.
    static constexpr int kBlockShift = 12;
    static constexpr int kGroupBlocks = 16;

    Leaf* leafOf(const Spot& spot) const { return _nodes[size_t(spot.node)]->leaf[spot.leaf]; }
    int sizeOf(const Spot& spot) const { return _nodes[size_t(spot.node)]->sizes[spot.leaf]; }
    // Makes the leaf holding place i (below the leaves' count) the one seen.
    void seek(int i) const;
    int nodeStart(int node) const;
    void addToNodeCount(int node, int delta);
    void rebuildNodeCounts();
    // Room for one more leaf at the spot (a new leaf, and a new node when its
    // node is full); the spot then names where the record goes.
    bool splitLeaf(Spot& spot);
    bool splitNode(Spot& spot);
    void removeLeaf(int node, int leaf);
    void mergeIfSmall(int node, int leaf);
    void noteFirst(int node, int leaf);
    void forgetSearch() const
    {
        _seen.node = -1;
        _soughtPlace = -1;
        _lastPlace = -1;
    }
    // The leaves alone.
    bool leafInsert(int place, const qxAddedRecord& record, uintptr_t target);
    int leafLowerBound(uintptr_t address) const;
    void noteEnds();

    // The window.
    bool windowHolds(uintptr_t address) const
    {
        return address >= _windowBase && address - _windowBase < _windowBytes;
    }
    // Grows the window to hold the address; false when it cannot.
    bool widenWindow(uintptr_t address);
    int windowRank(uintptr_t address) const;
    bool windowHas(uintptr_t address) const;
    void windowMark(uintptr_t address, int delta);
    void groupAdd(int group, int delta);
    void rebuildGroups();
    void dropWindow();
    bool buildWindow();
    // Sorts the waiting records into the leaves (no memory is needed: the
    // leaves and nodes were taken as the records came).
    void joinWaiting() const;
    void joinSorted();
    bool reserveFor(size_t waiting);

    // What an add out of order reads and writes comes first, together.
    int _count = 0;                       // records in the leaves
    uintptr_t _firstTarget = 0;
    uintptr_t _lastTarget = 0;
    // The record put in last and its place, while nothing else changed.
    mutable int _lastPlace = -1;
    mutable qxAddedRecord* _lastRecord = nullptr;
    bool _windowed = true;      // every target is a multiple of 8, near the others
    bool _windowBuilt = false;  // the window holds every target
    // The last place the window answered, while nothing changed.
    mutable uintptr_t _rankAddress = 0;
    mutable int _rankPlace = -1;
    uintptr_t _windowBase = 0;
    uintptr_t _windowBytes = 0;
    std::vector<uint64_t> _bits;
    std::vector<uint16_t> _blockCounts;
    std::vector<int32_t> _groupTree;   // 1-based binary indexed tree of the groups' counts
    int _groupLevels = 0;              // the tree's levels: the steps of a search
    mutable std::vector<Waiting> _waiting;
    size_t _reservedFor = 0;   // waiting records the spares and tables have room for

    std::vector<Node*> _nodes;
    std::vector<uintptr_t> _nodeFirsts;   // each node's first target
    std::vector<int32_t> _nodeCounts;
    std::vector<int32_t> _nodeTree;       // 1-based binary indexed tree of _nodeCounts
    int _leafCount = 0;
    // The leaf last used: walks in order cost no descent.
    mutable Spot _seen;
    // The last search of the leaves: the address, its place and spot, while nothing else changed.
    mutable uintptr_t _soughtAddress = 0;
    mutable int _soughtPlace = -1;
    mutable Spot _soughtSpot;
    mutable bool _soughtExact = false;   // the record at the place has the address
    // Leaves and nodes taken for the waiting records.
    mutable std::vector<Leaf*> _spareLeaves;
    mutable std::vector<Node*> _spareNodes;
    // Every leaf in order while the waiting records join them (room kept as they come).
    mutable std::vector<Leaf*> _leafList;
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
