/*
 * Interns texts so that equal texts in one store share a single counted record. A store looks a
 * text up in a table of record pointers sorted by text; on a miss it carves a record out of a free
 * run in one of its chunks and inserts the pointer. When the last reference goes, releaseLast
 * steps from the characters to the record and from there to its chunk, which takes the record out
 * of the table and merges its space with neighbouring free runs. One recursive lock, shared by all
 * stores, covers interning and that last release.
 */
#include "qxStringPool.h"

#include <cstring>
#include <mutex>
#include <new>

#include "qxMemoryPool.h"
#include "qxMetaObject.h"
#include "qxReport.h"

namespace {

// Null until qxGetDefaultStringPool first builds it, and again after it is destroyed.
qxStringPoolStore* gDefaultStore;

// A free run ends at `end`; its trailer is the 4 bytes before: the distance
// to the next run's end and the run size, both in 4-byte units.
inline uint16_t runNext(const char* end)
{
    uint16_t v;
    std::memcpy(&v, end - 4, 2);
    return v;
}
inline uint16_t runUnits(const char* end)
{
    uint16_t v;
    std::memcpy(&v, end - 2, 2);
    return v;
}
inline void setRun(char* end, uint16_t next, uint16_t units)
{
    std::memcpy(end - 4, &next, 2);
    std::memcpy(end - 2, &units, 2);
}
inline void setRunNext(char* end, uint16_t next) { std::memcpy(end - 4, &next, 2); }
inline char* nextRun(char* end)
{
    // Runs are linked in rising address order, so a forward distance is enough and 0 can mark the
    // last run.
    uint16_t next = runNext(end);
    return next ? end + size_t(next) * 4 : nullptr;
}

// The count follows the 4-byte offset that chunkOf reads at the start of the record.
inline int32_t* recordCount(char* record) { return reinterpret_cast<int32_t*>(record + 4); }

// Interning and the last release of a text take this lock, so threads that
// share the pools (the background loader) never see a record half made or
// half freed. Recursive: a pool's own hooks may intern while it is held.
std::recursive_mutex& stringPoolLock()
{
    static std::recursive_mutex lock;
    return lock;
}
inline const char* recordText(const char* record) { return record + kStringRecordHeaderSize; }

}  // namespace

// ---- Chunks -------------------------------------------------------------------

char* qxStringPoolChunk::allocate(uint32_t n)
{
    uint32_t units = n / 4;
    char* previous = nullptr;
    int32_t largest = 0;
    for (char* run = _freeHead; run; previous = run, run = nextRun(run)) {
        uint32_t size = runUnits(run);
        if (size < units) {
            // Remembers the largest run seen; if the whole walk fails, this is the exact maximum
            // and lets allocateRecord skip the chunk.
            if (int32_t(size * 4) > largest)
                largest = int32_t(size * 4);
            continue;
        }
        char* start = run - size_t(size) * 4;
        if (size == units) {
            // An exact fit removes the run, so the previous run's distance must span both gaps: 5
            // units to this run and 3 to the next become 8.
            uint16_t next = runNext(run);
            if (previous)
                setRunNext(previous, next ? uint16_t(runNext(previous) + next) : 0);
            else
                _freeHead = next ? run + size_t(next) * 4 : nullptr;
        } else {
            // The run's end, and with it the trailer and the links to it, stays in place; only the
            // size shrinks. Taking 4 units from a run of 10 leaves 6.
            setRun(run, runNext(run), uint16_t(size - units));
        }
        // -1 means unknown: the run just used may have been the largest.
        _largestFree = -1;
        _empty = false;
        return start;
    }
    _largestFree = largest;
    return nullptr;
}

// Gives a record's bytes back as a free run, joined with a run that touches it on either side.
// With runs at 0-20 and 32-60, freeing the record at 20-32 leaves one run 0-60 of 15 units.
void qxStringPoolChunk::freeString(char* record)
{
    qxStringPoolStore* store = _table->_store;
    uint32_t n = uint32_t(qxStringRecordSize(std::strlen(recordText(record))));
    // Must come before any trailer is written: the table search reads the record's text, which a
    // trailer may overwrite.
    store->removeRecord(record);

    char* prevPrev = nullptr;
    char* prev = nullptr;
    char* cur = _freeHead;
    // Leaves prev as the last run ending at or before the record and cur as the first one after
    // it.
    while (cur && cur <= record) {
        prevPrev = prev;
        prev = cur;
        cur = nextRun(cur);
    }
    char* start = record;
    char* end = record + n;
    char* linkFrom = prev;
    if (prev == record) {  // the run before ends where the record starts
        start = prev - size_t(runUnits(prev)) * 4;
        // The merged run replaces prev, so the link to it has to come from the run before prev.
        linkFrom = prevPrev;
    }
    if (cur && cur - size_t(runUnits(cur)) * 4 == end) {  // the run after starts where it ends
        end = cur;
        cur = nextRun(cur);
    }
    uint32_t units = uint32_t(end - start) / 4;
    setRun(end, cur ? uint16_t((cur - end) / 4) : 0, uint16_t(units));
    if (linkFrom)
        setRunNext(linkFrom, uint16_t((end - linkFrom) / 4));
    else
        _freeHead = end;
    // A known maximum can only grow here; an unknown one stays unknown until a failed allocation
    // measures it again.
    if (_largestFree != -1 && int32_t(units * 4) > _largestFree)
        _largestFree = int32_t(units * 4);

    if (start == _memory && end == _end) {
        _empty = true;
        // The first chunk that empties in the store's life is kept as a spare;
        // every later empty chunk goes back to the memory pool.
        if (_table->_spareChunks == 0)
            _table->_spareChunks = 1;
        else
            store->unlinkChunk(this);
    }
}

// Reports runs as byte offsets and sizes. The answer counts all runs even when capacity is
// smaller, so a caller can tell that its arrays were too short.
int qxStringPoolChunk::listFreeRuns(uint32_t* starts, uint32_t* sizes, int capacity) const
{
    int count = 0;
    for (char* run = _freeHead; run; run = nextRun(run), ++count) {
        if (count < capacity) {
            starts[count] = uint32_t(run - size_t(runUnits(run)) * 4 - _memory);
            sizes[count] = uint32_t(runUnits(run)) * 4;
        }
    }
    return count;
}

// ---- Store ----------------------------------------------------------------------

qxStringPoolStore::qxStringPoolStore() { init(kStringPoolDefaultChunkSize, kStringPoolDefaultCapacity); }

qxStringPoolStore::qxStringPoolStore(uint32_t chunkSize, uint32_t capacity) { init(chunkSize, capacity); }

// Zero sizes select the defaults. If no memory pool or no table can be had, _table stays null and
// intern answers null references.
void qxStringPoolStore::init(uint32_t chunkSize, uint32_t capacity)
{
    _pool = qxGetDefaultMemoryPool();
    _firstChunk = nullptr;
    _table = nullptr;
    _lastRecord = nullptr;
    // A chunk holds whole 4-byte units, at most 65535 of them.
    chunkSize = (chunkSize + 3) & ~3u;
    if (chunkSize == 0)
        chunkSize = kStringPoolDefaultChunkSize;
    // Sizes and distances in a run trailer are 16-bit unit counts, so a larger chunk could not be
    // described.
    if (chunkSize > kStringPoolMaxUnits * 4)
        chunkSize = kStringPoolMaxUnits * 4;
    _chunkSize = chunkSize;
    if (capacity == 0)
        capacity = kStringPoolDefaultCapacity;
    if (!_pool)
        return;
    _table = static_cast<qxStringPoolTable*>(_pool->calloc(1, sizeof(qxStringPoolTable)));
    if (!_table)
        return;
    _table->_store = this;
    _table->_capacity = int32_t(capacity);
    _table->_records = static_cast<char**>(_pool->calloc(capacity, sizeof(char*)));
    if (!_table->_records)
        _table->_capacity = 0;
    // A failure here is not fatal, as allocateRecord makes a chunk when it finds none.
    newChunk(_chunkSize, nullptr);
}

// Frees the blocks whatever the records' counts are, so no reference into this store may be used
// or released afterwards.
qxStringPoolStore::~qxStringPoolStore()
{
    if (!_pool)
        return;
    qxStringPoolChunk* chunk = _firstChunk;
    while (chunk) {
        qxStringPoolChunk* next = chunk->_next;
        _pool->free(chunk->_block);
        _pool->free(chunk);
        chunk = next;
    }
    _firstChunk = nullptr;
    if (_table) {
        if (_table->_records)
            _pool->free(_table->_records);
        _pool->free(_table);
        _table = nullptr;
    }
}

int qxStringPoolStore::getChunkCount() const
{
    int count = 0;
    for (qxStringPoolChunk* c = _firstChunk; c; c = c->_next)
        ++count;
    return count;
}

// A record begins with its distance from the start of the block, and the block begins with a
// pointer to its chunk. With 8-byte pointers the first record has offset 8.
qxStringPoolChunk* qxStringPoolStore::chunkOf(const char* record)
{
    uint32_t offset;
    std::memcpy(&offset, record, 4);
    qxStringPoolChunk* chunk;
    std::memcpy(&chunk, record - offset, sizeof chunk);
    return chunk;
}

// The chunk description and its block are separate allocations. The whole block after the back
// pointer starts as a single free run. The new chunk becomes the tail, so after must be the last
// chunk, or null for an empty list.
qxStringPoolChunk* qxStringPoolStore::newChunk(uint32_t size, qxStringPoolChunk* after)
{
    qxStringPoolChunk* chunk = static_cast<qxStringPoolChunk*>(_pool->calloc(1, sizeof(qxStringPoolChunk)));
    if (!chunk)
        return nullptr;
    char* block = static_cast<char*>(_pool->malloc(uint64_t(size) + sizeof(qxStringPoolChunk*)));
    if (!block) {
        _pool->free(chunk);
        return nullptr;
    }
    std::memcpy(block, &chunk, sizeof chunk);
    chunk->_table = _table;
    chunk->_size = size;
    chunk->_block = block;
    chunk->_memory = block + sizeof(qxStringPoolChunk*);
    chunk->_end = chunk->_memory + size;
    setRun(chunk->_end, 0, uint16_t(size / 4));
    chunk->_freeHead = chunk->_end;
    chunk->_largestFree = -1;
    chunk->_empty = true;
    chunk->_previous = after;
    chunk->_next = nullptr;
    if (after)
        after->_next = chunk;
    else
        _firstChunk = chunk;
    return chunk;
}

void qxStringPoolStore::unlinkChunk(qxStringPoolChunk* chunk)
{
    if (chunk->_previous)
        chunk->_previous->_next = chunk->_next;
    else
        _firstChunk = chunk->_next;
    if (chunk->_next)
        chunk->_next->_previous = chunk->_previous;
    _pool->free(chunk->_block);
    _pool->free(chunk);
}

// Tries the chunks in list order and adds one at the end when none has room. The new chunk is at
// least as large as the first chunk and the record; n must already be within the 16-bit unit
// limit, which intern checks.
char* qxStringPoolStore::allocateRecord(uint32_t n)
{
    qxStringPoolChunk* last = nullptr;
    for (qxStringPoolChunk* chunk = _firstChunk; chunk; last = chunk, chunk = chunk->_next) {
        if (chunk->_largestFree != -1 && uint32_t(chunk->_largestFree) < n)
            continue;
        if (char* record = chunk->allocate(n))
            return record;
    }
    uint32_t size = _firstChunk && _firstChunk->_size > _chunkSize ? _firstChunk->_size : _chunkSize;
    if (size < n)
        size = n;
    qxStringPoolChunk* chunk = newChunk(size, last);
    return chunk ? chunk->allocate(n) : nullptr;
}

// Binary search over the sorted table: true with the index of the equal
// record, else false with the insertion index.
static bool searchTable(const qxStringPoolTable* table, const char* text, int32_t* index)
{
    // b counts the records known to sort before the text. _step is the largest power of two not
    // above the count: with 5 records the steps are 4, 2, 1, and the 2 is skipped once b is 4,
    // because 6 exceeds 5.
    int32_t b = 0;
    for (int32_t s = table->_step; s > 0; s >>= 1) {
        if (b + s <= table->_count) {
            int c = std::strcmp(text, recordText(table->_records[b + s - 1]));
            if (c == 0) {
                *index = b + s - 1;
                return true;
            }
            if (c > 0)
                b += s;
        }
    }
    *index = b;
    return false;
}

// Answers a reference already counted for the caller, or null for a null text, a text that is too
// long or failed memory.
qxStringRef qxStringPoolStore::intern(const char* text)
{
    if (!text || !_table)
        return qxStringRef::null();
    std::lock_guard<std::recursive_mutex> hold(stringPoolLock());
    // Repeated interning of the same text skips the table search.
    if (_lastRecord && std::strcmp(text, recordText(_lastRecord)) == 0) {
        __atomic_add_fetch(recordCount(_lastRecord), 1, __ATOMIC_RELAXED);
        return qxStringRef::fromPointer(recordText(_lastRecord));
    }
    int32_t index;
    if (searchTable(_table, text, &index)) {
        char* record = _table->_records[index];
        __atomic_add_fetch(recordCount(record), 1, __ATOMIC_RELAXED);
        _lastRecord = record;
        return qxStringRef::fromPointer(recordText(record));
    }
    size_t length = std::strlen(text);
    if (qxStringRecordSize(length) > uint64_t(kStringPoolMaxUnits) * 4) {
        qxReportError("A text of %zu characters is too long for the string pool (at most %u); it is not interned",
                      length, unsigned(kStringPoolMaxUnits * 4 - kStringRecordHeaderSize - 1));
        return qxStringRef::null();
    }
    // The table grows before the record is carved, so a failure here leaves no record to undo.
    if (_table->_count == _table->_capacity) {
        int32_t capacity = _table->_capacity ? _table->_capacity * 2 : int32_t(kStringPoolDefaultCapacity);
        char** grown = static_cast<char**>(qxRealloc(_table->_records, uint64_t(capacity) * sizeof(char*)));
        if (!_table->_records)
            grown = static_cast<char**>(_pool->calloc(uint64_t(capacity), sizeof(char*)));
        if (!grown)
            return qxStringRef::null();
        _table->_records = grown;
        _table->_capacity = capacity;
    }
    uint32_t n = uint32_t(qxStringRecordSize(length));
    char* record = allocateRecord(n);
    if (!record)
        return qxStringRef::null();
    // allocateRecord does not tell which chunk it used, so the address range finds it.
    qxStringPoolChunk* chunk = nullptr;
    for (qxStringPoolChunk* c = _firstChunk; c; c = c->_next)
        if (record >= c->_memory && record < c->_end) {
            chunk = c;
            break;
        }
    // Measured from the block, not from _memory, since chunkOf subtracts it to reach the back
    // pointer.
    uint32_t offset = uint32_t(record - chunk->_block);
    std::memcpy(record, &offset, 4);
    *recordCount(record) = 1;
    std::memcpy(record + kStringRecordHeaderSize, text, length + 1);
    // Zero the padding: records are compared and dumped by bytes.
    std::memset(record + kStringRecordHeaderSize + length + 1, 0, n - kStringRecordHeaderSize - length - 1);
    // Opens a gap at the insertion index to keep the table sorted: with 5 records and index 2,
    // three pointers move up.
    std::memmove(_table->_records + index + 1, _table->_records + index,
                 size_t(_table->_count - index) * sizeof(char*));
    _table->_records[index] = record;
    ++_table->_count;
    // Keeps _step <= count < 2 * _step, which the search needs to reach every record; the first
    // record sets it to 1.
    if (_table->_count >= 2 * _table->_step)
        _table->_step = _table->_step ? _table->_step * 2 : 1;
    chunk->_empty = false;
    _lastRecord = record;
    return qxStringRef::fromPointer(recordText(record));
}

void qxStringPoolStore::removeRecord(char* record)
{
    // The shortcut in intern would otherwise read a freed record.
    if (record == _lastRecord)
        _lastRecord = nullptr;
    int32_t index;
    // The pointer is compared as well, so only this very record is taken out, not another with
    // equal text.
    if (!searchTable(_table, recordText(record), &index) || _table->_records[index] != record)
        return;
    std::memmove(_table->_records + index, _table->_records + index + 1,
                 size_t(_table->_count - index - 1) * sizeof(char*));
    --_table->_count;
    // Mirrors the doubling in intern: dropping from 4 records to 3 lowers the step from 4 to 2,
    // and an empty table has step 0.
    if (_table->_count < _table->_step)
        _table->_step >>= 1;
}

qxStringPoolStore* qxGetDefaultStringPool()
{
    if (!gDefaultStore) {
        void* memory = qxMalloc(sizeof(qxStringPoolStore));
        if (!memory)
            return nullptr;
        gDefaultStore = ::new (memory) qxStringPoolStore(kStringPoolDefaultChunkSize, kStringPoolDefaultCapacity);
    }
    return gDefaultStore;
}

// Unlike qxGetDefaultStringPool, this does not build the store.
qxStringPoolStore* qxPeekDefaultStringPool() { return gDefaultStore; }

void qxDestroyDefaultStringPool()
{
    if (!gDefaultStore)
        return;
    // The store was constructed in raw memory, so its destructor is called by hand before that
    // memory is freed.
    gDefaultStore->~qxStringPoolStore();
    qxFree(gDefaultStore);
    gDefaultStore = nullptr;
}

// ---- qxStringPool -------------------------------------------------------------

QX_BEGIN_FIELDS(qxStringPool)
    QX_FIELD_BY_NAME(_pool, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_containerSize, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_initialCapacity, "qxUnsignedIntMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxStringPool)

void qxStringPool::setSizes(uint32_t containerSize, uint32_t initialCapacity)
{
    // Only recorded here; a store that already exists keeps its sizes until createStore runs
    // again.
    _containerSize = containerSize;
    _initialCapacity = initialCapacity;
}

// Replaces an existing store, which frees its records, so references into the old one must be gone
// by then.
qxStringPoolStore* qxStringPool::createStore()
{
    destroyStore();
    void* memory = qxMalloc(sizeof(qxStringPoolStore));
    if (!memory)
        return nullptr;
    _pool = ::new (memory) qxStringPoolStore(_containerSize, _initialCapacity);
    return _pool;
}

void qxStringPool::destroyStore()
{
    if (!_pool)
        return;
    _pool->~qxStringPoolStore();
    qxFree(_pool);
    _pool = nullptr;
}

void qxStringPool::destruct()
{
    destroyStore();
    qxObject::destruct();
}

// ---- qxStringRef ----------------------------------------------------------------

qxStringRef::qxStringRef(const char* text) : _text(intern(text)._text) {}

qxStringRef qxStringRef::intern(const char* text)
{
    if (!text)
        return null();
    qxStringPoolStore* store = qxGetDefaultStringPool();
    return store ? store->intern(text) : null();
}

// Answers the count that remains. The decrement happens under the lock intern takes, so no thread
// can find the record in the table between its count reaching 0 and its removal.
int qxStringRef::releaseLast(const char* characters)
{
    std::lock_guard<std::recursive_mutex> hold(stringPoolLock());
    int32_t count = __atomic_sub_fetch(fromPointer(characters).countWord(), 1, __ATOMIC_ACQ_REL);
    if (count == 0) {
        char* record = qxStringPoolStore::recordOf(characters);
        qxStringPoolStore::chunkOf(record)->freeString(record);
    }
    return count;
}

void qxStringRef::assign(const char* text)
{
    // Interned before the release because text may be the characters this reference holds, and
    // releasing first could free them. The counted reference then passes to _text.
    qxStringRef next = intern(text);
    release();
    _text = next._text;
}

void qxStringRef::assign(const char* text, qxStringPool* pool)
{
    // A null pool, or one without a store, leaves this reference null; the default pool is not
    // used instead.
    qxStringPoolStore* store = pool ? pool->getStore() : nullptr;
    qxStringRef next = store && text ? store->intern(text) : null();
    release();
    _text = next._text;
}

void qxStringRef::assignRef(qxStringRef other)
{
    // Comes before the release for the case where both share a record with a count of 1, which
    // would otherwise be freed.
    other.copyConstruct();
    release();
    _text = other._text;
}
