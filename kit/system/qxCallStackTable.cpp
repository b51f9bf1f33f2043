#include "qxCallStackTable.h"

#include "qxDataList.h"
#include "qxMetaObject.h"
#include "qxOwnedFields.h"
#include "qxTypedMetaFields.h"

namespace {

void ownedStacks(qxMetaField* field)
{
    auto* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = qxUnsignedLongList::getMetaObject();
}

void optionalIndex(qxMetaField* field) { static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxIntList::getMetaObject(); }

// Words of a 0-ended stack, its 0 included.
int stackLength(const uint64_t* addresses)
{
    int n = 0;
    while (addresses[n])
        ++n;
    return n + 1;
}

bool sameStack(const uint64_t* a, const uint64_t* b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return false;
        if (*a == 0)
            return true;
    }
}

}  // namespace

QX_BEGIN_FIELDS(qxCallStackTable)
    QX_FIELD(_capacity, qxIntMetaField)
    QX_FIELD(_hashCapacity, qxIntMetaField)
    QX_FIELD_WITH(_callStacks, qxObjectRefMetaField, ownedStacks)
    QX_FIELD_WITH(_hashIndex, qxObjectRefMetaField, optionalIndex)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxCallStackTable)

void qxCallStackTable::afterFieldsReset(bool newObject)
{
    qxObject::afterFieldsReset(newObject);
    qxDropIfNotOfType(_callStacks);
    qxDropIfNotOfType(_hashIndex);
    if (!_callStacks)
        _callStacks = qxUnsignedLongList::instantiateFromPool(getMemoryPool());
}

int qxCallStackTable::getWordCount() const { return _callStacks ? _callStacks->_count : 0; }

qxResult qxCallStackTable::reserve()
{
    if (!_callStacks)
        return kFailure;
    if (_callStacks->_capacity < _capacity && _callStacks->setCapacity(_capacity, 8) != kSuccess)
        return kFailure;
    rebuildIndex(_hashCapacity);
    return kSuccess;
}

void qxCallStackTable::freeStorage()
{
    if (_callStacks) {
        _callStacks->setCapacity(0, 8);
        _callStacks->_count = 0;
    }
    if (_hashIndex) {
        _hashIndex->setCapacity(0, 4);
        _hashIndex->_count = 0;
    }
}

bool qxCallStackTable::isAllocated() const { return _callStacks && _callStacks->_capacity > 0; }

void qxCallStackTable::clear()
{
    if (_callStacks)
        _callStacks->_count = 0;
}

int qxCallStackTable::getCount() const
{
    int n = 0;
    for (int i = 0, size = getWordCount(); i < size; ++i)
        if (_callStacks->get(i) == 0)
            ++n;
    return n;
}

qxResult qxCallStackTable::truncate(int n)
{
    if (!_callStacks || n < 0)
        return kFailure;
    if (n == 0) {
        _callStacks->_count = 0;
        return kSuccess;
    }
    int seen = 0;
    for (int i = 0, size = getWordCount(); i < size; ++i)
        if (_callStacks->get(i) == 0 && ++seen == n) {
            _callStacks->_count = i + 1;
            return kSuccess;
        }
    return kFailure;
}

const uint64_t* qxCallStackTable::getCallStack(int index) const
{
    int size = getWordCount();
    if (index < 0 || index >= size)
        return nullptr;
    const uint64_t* words = _callStacks->data();
    if (index > 0 && words[index - 1] != 0)
        return nullptr;
    // A table read from a file may lack its last 0.
    if (words[size - 1] != 0)
        return nullptr;
    return words + index;
}

unsigned qxCallStackTable::hash(const uint64_t* addresses) const
{
    int size = _hashIndex ? _hashIndex->_count : 0;
    if (size == 0 || !addresses)
        return 0;
    uint64_t sum = 0;
    for (const uint64_t* p = addresses; *p; ++p)
        sum += *p;
    return unsigned(sum % uint64_t(size));
}

bool qxCallStackTable::insertIndex(const uint64_t* addresses, int start)
{
    int size = _hashIndex ? _hashIndex->_count : 0;
    if (size == 0)
        return true;
    unsigned slot = hash(addresses);
    for (int probes = 0;; ++probes) {
        if (probes >= size / 2) {
            rebuildIndex(size * 2);
            return false;
        }
        if (_hashIndex->get(int(slot)) == -1) {
            _hashIndex->set(int(slot), start);
            return true;
        }
        slot = (slot + 1) % unsigned(size);
    }
}

void qxCallStackTable::rebuildIndex(int capacity)
{
    if (capacity < 0)
        capacity = 0;
    _hashCapacity = capacity;
    if (capacity == 0) {
        if (_hashIndex)
            _hashIndex->setCount(0);
        return;
    }
    if (!_hashIndex) {
        _hashIndex = qxIntList::instantiateFromPool(getMemoryPool());
        if (!_hashIndex)
            return;
    }
    if (_hashIndex->setCount(capacity) != kSuccess) {
        _hashIndex->setCount(0);
        _hashCapacity = 0;
        return;
    }
    for (int i = 0; i < capacity; ++i)
        _hashIndex->set(i, -1);
    int size = getWordCount();
    if (size == 0 || _callStacks->get(size - 1) != 0)
        return;
    for (int start = 0; start < size; start += stackLength(_callStacks->data() + start))
        if (!insertIndex(_callStacks->data() + start, start))
            break;
}

int qxCallStackTable::addCallStack(const uint64_t* addresses)
{
    if (!_callStacks || !addresses)
        return -1;
    int length = stackLength(addresses);
    int start = getWordCount();
    if (length > 0x7FFFFFFF - start)
        return -1;
    if (qxReserveFor(_callStacks, length, 8) != kSuccess || _callStacks->appendArray(length, addresses) != kSuccess)
        return -1;
    insertIndex(_callStacks->data() + start, start);
    return start;
}

int qxCallStackTable::find(const uint64_t* addresses) const
{
    if (!addresses)
        return -1;
    int size = _hashIndex ? _hashIndex->_count : 0;
    if (size > 0) {
        unsigned slot = hash(addresses);
        for (int probes = 0; probes < size; ++probes) {
            int start = _hashIndex->get(int(slot));
            if (start == -1)
                return -1;
            const uint64_t* stored = getCallStack(start);
            if (stored && sameStack(stored, addresses))
                return start;
            slot = (slot + 1) % unsigned(size);
        }
        return -1;
    }
    int words = getWordCount();
    if (words == 0 || _callStacks->get(words - 1) != 0)
        return -1;
    for (int start = 0; start < words; start += stackLength(_callStacks->data() + start))
        if (sameStack(_callStacks->data() + start, addresses))
            return start;
    return -1;
}

int qxCallStackTable::findOrAdd(const uint64_t* addresses)
{
    int start = find(addresses);
    return start >= 0 ? start : addCallStack(addresses);
}
