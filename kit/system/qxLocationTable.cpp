/*
 * Each entry is five consecutive 64-bit words in _locations: address, symbol offset, value, file
 * offset and line. The texts sit in two string tables and an entry holds only their offsets, so
 * entries and tables have to be emptied together. Adding appends the words first and then enters
 * the entry's number in the hash index, which lookups probe by address; when the index has size 0
 * they scan the entries instead. The table is sized and emptied by reset, and clear releases the
 * storage.
 */
#include "qxLocationTable.h"

#include "qxDataList.h"
#include "qxHashIndex.h"
#include "qxMetaObject.h"
#include "qxOwnedFields.h"
#include "qxStringTable.h"
#include "qxTypedMetaFields.h"

QX_BEGIN_FIELDS(qxLocationTable)
    QX_FIELD(_capacity, qxIntMetaField)
    QX_FIELD(_hashCapacity, qxIntMetaField)
    QX_FIELD_WITH(_locations, qxObjectRefMetaField, qxOwnedField<qxUnsignedLongList>)
    QX_FIELD_WITH(_hashIndex, qxObjectRefMetaField, qxOptionalHashIndexField)
    QX_FIELD_WITH(_symbolNames, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_sourceFileNames, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxLocationTable)

void qxLocationTable::afterFieldsReset(bool newObject)
{
    qxObject::afterFieldsReset(newObject);
    qxKeepOwnedOfType(_locations, getMemoryPool());
    qxDropIfNotOfType(_hashIndex);
    qxKeepOwnedOfType(_symbolNames, getMemoryPool());
    qxKeepOwnedOfType(_sourceFileNames, getMemoryPool());
}

int qxLocationTable::getCount() const { return _locations ? _locations->_count / 5 : 0; }

qxResult qxLocationTable::setCount(int n)
{
    // The upper bound keeps 5 * n within an int: 0x7FFFFFFF / 5 is 429496729, and five times that
    // is 2147483645.
    if (!_locations || n < 0 || n > 0x7FFFFFFF / 5)
        return kFailure;
    if (_locations->setCount(5 * n) != kSuccess)
        return kFailure;
    // Entries cut off must leave the index and entries gained must enter it, so it is built again
    // from the words.
    rebuildIndex(_hashCapacity);
    return kSuccess;
}

qxResult qxLocationTable::getLocation(int index, uint64_t* address, char* symbol, int symbolLength,
                                      int64_t* value, char* file, int fileLength, int* line) const
{
    // A failed lookup arrives here as index -1. The numeric outputs are then left unwritten, so
    // callers must test the result before using them.
    if (index < 0 || index >= getCount()) {
        qxCopyTableString(nullptr, -1, symbol, symbolLength);
        qxCopyTableString(nullptr, -1, file, fileLength);
        return kFailure;
    }
    const uint64_t* w = _locations->data() + 5 * index;
    if (address)
        *address = w[0];
    // The offset was stored sign-extended, so cutting it back to 32 bits restores the -1 that
    // stands for no text.
    qxCopyTableString(_symbolNames, int(int32_t(w[1])), symbol, symbolLength);
    if (value)
        *value = int64_t(w[2]);
    qxCopyTableString(_sourceFileNames, int(int32_t(w[3])), file, fileLength);
    if (line)
        *line = int(w[4]);
    return kSuccess;
}

qxResult qxLocationTable::findLocation(uint64_t address, char* symbol, int symbolLength, int64_t* value,
                                       char* file, int fileLength, int* line) const
{
    return getLocation(indexOf(address), nullptr, symbol, symbolLength, value, file, fileLength, line);
}

unsigned qxLocationTable::hashKey(uint64_t address) const
{
    // Size 0 is answered first because the modulo would divide by zero. With 256 slots, address
    // 4099 hashes to 3.
    int size = qxHashIndexSize(_hashIndex);
    return size == 0 ? 0 : unsigned(address % uint64_t(size));
}

int qxLocationTable::indexOf(uint64_t address) const
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0) {
        // Where an address was added twice, this scan returns the earlier entry.
        for (int i = 0, n = getCount(); i < n; ++i)
            if (_locations->get(5 * i) == address)
                return i;
        return -1;
    }
    // Different addresses can share a slot, so the stored address decides; the range test comes
    // first to keep the read inside the list.
    return qxProbeHashIndex(_hashIndex, hashKey(address), [&](int entry) {
        return entry >= 0 && entry < getCount() && _locations->get(5 * entry) == address;
    });
}

bool qxLocationTable::insertIndex(uint64_t address, int entry)
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0 || qxPlaceInHashIndex(_hashIndex, hashKey(address), entry))
        return true;
    // The rebuild reads the entries from _locations, so the new entry must already be appended
    // there. False tells a caller looping over entries to stop, since the larger index was filled
    // by the nested rebuild.
    rebuildIndex(size * 2);
    return false;
}

void qxLocationTable::rebuildIndex(int capacity)
{
    if (!qxResetHashIndex(_hashIndex, _hashCapacity, capacity, getMemoryPool()))
        return;
    for (int i = 0, n = getCount(); i < n; ++i)
        if (!insertIndex(_locations->get(5 * i), i))
            break;
}

int qxLocationTable::add(uint64_t address, const char* symbol, int64_t value, const char* file, int line)
{
    if (!_locations || getCount() >= 0x7FFFFFFF / 5 - 1)
        return -1;
    int symbolOffset = symbol && *symbol && _symbolNames ? _symbolNames->findOrAdd(symbol) : -1;
    int fileOffset = file && *file && _sourceFileNames ? _sourceFileNames->findOrAdd(file) : -1;
    // Line passes through uint32_t, so its word holds just the low 32 bits, with no sign
    // extension.
    const uint64_t words[5] = {address, uint64_t(int64_t(symbolOffset)), uint64_t(value),
                               uint64_t(int64_t(fileOffset)), uint64_t(uint32_t(line))};
    if (qxReserveFor(_locations, 5, 8) != kSuccess || _locations->appendArray(5, words) != kSuccess)
        return -1;
    int entry = getCount() - 1;
    insertIndex(address, entry);
    return entry;
}

int qxLocationTable::findOrAdd(uint64_t address, const char* symbol, int64_t value, const char* file, int line)
{
    // A known address keeps its stored symbol, value, file and line, even when the arguments
    // differ.
    int entry = indexOf(address);
    return entry >= 0 ? entry : add(address, symbol, value, file, line);
}

qxResult qxLocationTable::reset()
{
    if (!_locations || !_symbolNames || !_sourceFileNames || _capacity > 0x7FFFFFFF / 5)
        return kFailure;
    if (_locations->setCapacity(5 * _capacity, 8) != kSuccess)
        return kFailure;
    // The count goes to 0 before the rebuild, so that no old entry is put back into the index.
    _locations->_count = 0;
    rebuildIndex(_hashCapacity);
    _symbolNames->setCapacity(4 * _capacity);
    _symbolNames->setHashCapacity(256);
    _sourceFileNames->setCapacity(4096);
    _sourceFileNames->setHashCapacity(256);
    _symbolNames->clear();
    _sourceFileNames->clear();
    if (_symbolNames->allocateStorage() != kSuccess || _sourceFileNames->allocateStorage() != kSuccess)
        return kFailure;
    return kSuccess;
}

void qxLocationTable::clear()
{
    qxFreeListStorage(_locations, 8);
    qxFreeListStorage(_hashIndex, 4);
    if (_symbolNames)
        _symbolNames->freeStorage();
    if (_sourceFileNames)
        _sourceFileNames->freeStorage();
}
