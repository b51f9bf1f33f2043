/*
 * Maps code addresses to symbols. Each symbol is four words in _symbols: name offset, start
 * address, size and file offset, the offsets pointing into two string tables. The hash index
 * places a symbol by the bucket of its start address, so findIndex probes from the bucket of the
 * wanted address and then searches downwards for a symbol that began earlier. The address range
 * and the hash capacity set the bucket width, so the range belongs before the symbols. The last
 * part holds one process-wide table, filled from the program's ELF file and kept together with its
 * load bias.
 */
#include "qxSymbolTable.h"

#include <cstring>

#include "qxDataList.h"
#include "qxElfFile.h"
#include "qxHashIndex.h"
#include "qxMetaObject.h"
#include "qxOwnedFields.h"
#include "qxStringTable.h"
#include "qxTypedMetaFields.h"

// Last: it defines the ELF constants as macros.
#include <link.h>

namespace {

qxSymbolTable* gCoreSymbolTable = nullptr;
uint64_t gCoreLoadBias = 0;

}  // namespace

QX_BEGIN_FIELDS(qxSymbolTable)
    QX_FIELD(_capacity, qxIntMetaField)
    QX_FIELD(_hashCapacity, qxIntMetaField)
    QX_FIELD(_lowAddress, qxUnsignedIntMetaField)
    QX_FIELD(_highAddress, qxUnsignedIntMetaField)
    QX_FIELD(_hashIncrement, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_symbols, qxObjectRefMetaField, qxOwnedField<qxUnsignedIntList>)
    QX_FIELD_WITH(_hashIndex, qxObjectRefMetaField, qxOptionalHashIndexField)
    QX_FIELD_WITH(_symbolNames, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_sourceFileNames, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxSymbolTable)

void qxSymbolTable::afterFieldsReset(bool newObject)
{
    qxObject::afterFieldsReset(newObject);
    qxKeepOwnedOfType(_symbols, getMemoryPool());
    qxDropIfNotOfType(_hashIndex);
    qxKeepOwnedOfType(_symbolNames, getMemoryPool());
    qxKeepOwnedOfType(_sourceFileNames, getMemoryPool());
    if (newObject) {
        _highAddress = 0xFFFFFFFFu;
        _hashIncrement = 1;
    }
}

void qxSymbolTable::computeIncrement()
{
    if (_hashCapacity == 0 || _highAddress <= _lowAddress) {
        _hashIncrement = 1;
        return;
    }
    uint64_t span = uint64_t(_highAddress) - _lowAddress;
    // Bucket width, rounded up so that the range fits in the capacity: from 0x1000 to 0x5000 with
    // 256 buckets it is 16384 / 256 = 64 bytes. The sum is made in 64 bits, where it cannot
    // overflow.
    uint64_t increment = (span + uint64_t(_hashCapacity) - 1) / uint64_t(_hashCapacity);
    _hashIncrement = uint32_t(increment ? increment : 1);
}

// Changes the bucket width without moving symbols already indexed; those need a rebuildIndex to be
// found by the new hash.
void qxSymbolTable::setAddressRange(uint32_t low, uint32_t high)
{
    _lowAddress = low;
    _highAddress = high;
    computeIncrement();
}

qxResult qxSymbolTable::allocateStorage()
{
    if (!_symbols || !_symbolNames || !_sourceFileNames)
        return kFailure;
    // Four words a symbol must still count in an int: 4 * 0x1FFFFFFF is 0x7FFFFFFC.
    if (_capacity > 0x1FFFFFFF)
        return kFailure;
    if (_symbols->_capacity < 4 * _capacity && _symbols->setCapacity(4 * _capacity, 4) != kSuccess)
        return kFailure;
    rebuildIndex(_hashCapacity);
    _symbolNames->setCapacity(4 * _capacity);
    _symbolNames->setHashCapacity(_capacity);
    _sourceFileNames->setCapacity(4096);
    _sourceFileNames->setHashCapacity(256);
    if (_symbolNames->allocateStorage() != kSuccess || _sourceFileNames->allocateStorage() != kSuccess)
        return kFailure;
    return kSuccess;
}

void qxSymbolTable::freeStorage()
{
    qxFreeListStorage(_symbols, 4);
    qxFreeListStorage(_hashIndex, 4);
    if (_symbolNames)
        _symbolNames->freeStorage();
    if (_sourceFileNames)
        _sourceFileNames->freeStorage();
}

void qxSymbolTable::clear()
{
    if (_symbols)
        _symbols->_count = 0;
    if (_symbolNames)
        _symbolNames->clear();
    if (_sourceFileNames)
        _sourceFileNames->clear();
    rebuildIndex(_hashCapacity);
}

int qxSymbolTable::getCount() const { return _symbols ? _symbols->_count / 4 : 0; }

qxResult qxSymbolTable::truncate(int n)
{
    if (!_symbols || n < 0 || n > getCount())
        return kFailure;
    // The dropped symbols' names stay in the string tables, so the offsets in the kept entries
    // remain good.
    _symbols->_count = 4 * n;
    rebuildIndex(_hashCapacity);
    return kSuccess;
}

qxResult qxSymbolTable::getSymbol(int index, char* name, int nameLength, uint32_t* address, uint32_t* size,
                                  char* file, int fileLength) const
{
    if (index < 0 || index >= getCount()) {
        qxCopyTableString(nullptr, -1, name, nameLength);
        qxCopyTableString(nullptr, -1, file, fileLength);
        if (address)
            *address = 0;
        if (size)
            *size = 0;
        return kFailure;
    }
    const uint32_t* words = _symbols->data() + 4 * index;
    // A missing name was stored as -1; the cast brings the -1 back from the unsigned word and the
    // copy gives an empty string.
    qxCopyTableString(_symbolNames, int32_t(words[0]), name, nameLength);
    qxCopyTableString(_sourceFileNames, int32_t(words[3]), file, fileLength);
    if (address)
        *address = words[1];
    if (size)
        *size = words[2];
    return kSuccess;
}

qxResult qxSymbolTable::lookup(uint32_t address, char* name, int nameLength, uint32_t* symbolAddress,
                               uint32_t* size, char* file, int fileLength) const
{
    return getSymbol(findIndex(address), name, nameLength, symbolAddress, size, file, fileLength);
}

bool qxSymbolTable::contains(int symbol, uint32_t address) const
{
    if (symbol < 0 || symbol >= getCount())
        return false;
    const uint32_t* words = _symbols->data() + 4 * symbol;
    // A symbol of size 0 is given a span of 1, and the 64-bit sum keeps one near the top of the
    // address range from wrapping.
    uint64_t start = words[1], span = words[2] ? words[2] : 1;
    return start <= address && address <= start + span;
}

unsigned qxSymbolTable::hash(uint32_t address) const
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0 || _hashIncrement == 0)
        return 0;
    // With a low address of 0x1000, 64-byte buckets and 256 slots, 0x1234 gives 564 / 64 = bucket
    // 8. An address below the low one wraps to a large value, and the remainder still keeps it
    // within the index.
    return unsigned((address - _lowAddress) / _hashIncrement % uint32_t(size));
}

int qxSymbolTable::findIndex(uint32_t address) const
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0) {
        for (int i = 0, n = getCount(); i < n; ++i)
            if (contains(i, address))
                return i;
        return -1;
    }
    unsigned start = hash(address);
    int found = qxProbeHashIndex(_hashIndex, start, [&](int symbol) { return contains(symbol, address); });
    if (found != -1)
        return found;
    // A symbol that starts in an earlier bucket: walk down the run of filled
    // slots that ends before the start bucket.
    int below = int(start);
    // Passes over the empty slots below the start. If bucket 12 missed and 11 and 10 are empty,
    // the search stops at a filled slot 9; the step count ends it when the whole index is empty.
    for (int steps = 0; steps < size; ++steps) {
        below = below == 0 ? size - 1 : below - 1;
        if (_hashIndex->get(below) != -1)
            break;
    }
    for (int steps = 0; steps < size; ++steps) {
        int symbol = _hashIndex->get(below);
        if (symbol == -1)
            break;
        if (contains(symbol, address))
            return symbol;
        below = below == 0 ? size - 1 : below - 1;
    }
    return -1;
}

bool qxSymbolTable::insertIndex(uint32_t address, uint32_t, int symbol)
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0 || qxPlaceInHashIndex(_hashIndex, hash(address), symbol))
        return true;
    // The symbol is already in _symbols, so the rebuild with twice the slots indexes it too; false
    // makes the outer rebuild loop stop.
    rebuildIndex(size * 2);
    return false;
}

void qxSymbolTable::rebuildIndex(int capacity)
{
    if (capacity < 0)
        capacity = 0;
    _hashCapacity = capacity;
    // The width follows the capacity, so it must be set before the loop below hashes the addresses
    // again.
    computeIncrement();
    if (!qxResetHashIndex(_hashIndex, _hashCapacity, capacity, getMemoryPool()))
        return;
    for (int i = 0, n = getCount(); i < n; ++i) {
        const uint32_t* words = _symbols->data() + 4 * i;
        if (!insertIndex(words[1], words[2], i))
            break;
    }
}

int qxSymbolTable::add(const char* name, uint32_t address, uint32_t size, const char* file)
{
    if (!_symbols || getCount() >= 0x1FFFFFFF)
        return -1;
    // Symbols with the same name share one stored string; a null or empty name is kept as -1.
    int nameOffset = name && *name && _symbolNames ? _symbolNames->findOrAdd(name) : -1;
    int fileOffset = file && *file && _sourceFileNames ? _sourceFileNames->findOrAdd(file) : -1;
    const uint32_t words[4] = {uint32_t(nameOffset), address, size, uint32_t(fileOffset)};
    if (qxReserveFor(_symbols, 4, 4) != kSuccess || _symbols->appendArray(4, words) != kSuccess)
        return -1;
    int symbol = getCount() - 1;
    insertIndex(address, size, symbol);
    return symbol;
}

int qxSymbolTable::findOrAdd(const char* name, uint32_t address, uint32_t size, const char* file)
{
    // Only the address decides: a match returns the symbol already there even if its name or size
    // differs.
    int symbol = findIndex(address);
    return symbol >= 0 ? symbol : add(name, address, size, file);
}

// ---------------------------------------------------------------- core table

qxSymbolTable* qxGetCoreSymbolTable() { return gCoreSymbolTable; }
uint64_t qxGetCoreSymbolLoadBias() { return gCoreLoadBias; }

void qxSetCoreSymbolTable(qxSymbolTable* table, uint64_t loadBias)
{
    // Counted before the old table is released, so setting the same table again cannot free it.
    if (table)
        table->ref();
    qxSymbolTable* old = gCoreSymbolTable;
    gCoreSymbolTable = table;
    gCoreLoadBias = table ? loadBias : 0;
    if (old)
        old->unref();
}

namespace {

// The load bias of the main program: the first object dl_iterate_phdr lists.
int firstObjectBias(dl_phdr_info* info, size_t, void* data)
{
    *static_cast<uint64_t*>(data) = uint64_t(info->dlpi_addr);
    // A nonzero result ends the iteration after this first object.
    return 1;
}

}  // namespace

qxResult qxLoadCoreSymbolTable(const char* programFile, qxMemoryPool* pool)
{
    qxElfFile* elf = qxElfFile::instantiateFromPool(pool);
    qxSymbolTable* table = qxSymbolTable::instantiateFromPool(pool);
    qxResult result = kFailure;
    if (elf && table && elf->open(programFile && *programFile ? programFile : "/proc/self/exe") == kSuccess &&
        elf->fillSymbolTable(table, false) == kSuccess) {
        uint64_t bias = 0;
        dl_iterate_phdr(&firstObjectBias, &bias);
        qxSetCoreSymbolTable(table, bias);
        result = kSuccess;
    }
    if (elf) {
        elf->close();
        elf->unref();
    }
    // Drops the reference made here. After a success the core's own reference keeps the table;
    // after a failure the previous core table is untouched.
    if (table)
        table->unref();
    return result;
}
