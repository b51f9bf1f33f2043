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
// targets beside them, so that a search reads no record and no entry. A
// directory's leaves serve the next directory (a few are kept), so a scene
// saved again touches little memory fresh from the system.
class qxAddedRecords {
public:
    static constexpr int kChunkRecords = 64;
    static constexpr int kLeavesPerNode = 64;
    struct Leaf {
        uintptr_t targets[kChunkRecords];
        qxAddedRecord records[kChunkRecords];
    };

    qxAddedRecords() = default;
    qxAddedRecords(const qxAddedRecords&) = delete;
    qxAddedRecords& operator=(const qxAddedRecords&) = delete;
    ~qxAddedRecords() { clear(); }

    int count() const { return _count; }
    qxAddedRecord& at(int i) const
    {
        if (_seen.node < 0 || i - _seen.start < 0 || i - _seen.start >= sizeOf(_seen))
            seek(i);
        return leafOf(_seen)->records[i - _seen.start];
    }
    // As at, but the first and the last records leave the leaf seen as it is
    // (they are looked at before every search).
    const qxAddedRecord& peek(int i) const
    {
        if (i == _count - 1) {
            const Node* node = _nodes.back();
            return node->leaf[node->leaves - 1]->records[node->sizes[node->leaves - 1] - 1];
        }
        if (i == 0)
            return _nodes.front()->leaf[0]->records[0];
        return at(i);
    }
    // The targets of the first and the last record (looked at before every search).
    uintptr_t firstTarget() const { return _nodeFirsts[0]; }
    uintptr_t lastTarget() const
    {
        const Node* node = _nodes.back();
        return node->leaf[node->leaves - 1]->targets[node->sizes[node->leaves - 1] - 1];
    }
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

    Leaf* leafOf(const Spot& spot) const { return _nodes[size_t(spot.node)]->leaf[spot.leaf]; }
    int sizeOf(const Spot& spot) const { return _nodes[size_t(spot.node)]->sizes[spot.leaf]; }
    // Makes the leaf holding place i (below count()) the one seen.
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
    }

    std::vector<Node*> _nodes;
    std::vector<uintptr_t> _nodeFirsts;   // each node's first target
    std::vector<int32_t> _nodeCounts;
    std::vector<int32_t> _nodeTree;       // 1-based binary indexed tree of _nodeCounts
    int _count = 0;
    // The leaf last used: walks in order cost no descent.
    mutable Spot _seen;
    // The last search or insert: the address, its place and spot, while nothing else changed.
    mutable uintptr_t _soughtAddress = 0;
    mutable int _soughtPlace = -1;
    mutable Spot _soughtSpot;
    mutable bool _soughtExact = false;   // the record at the place has the address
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
