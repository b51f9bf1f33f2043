/*
 * Stores call stacks back to back in one list of words and names a stack by the index of its first
 * word. findOrAdd looks a stack up and appends it when absent; the lookup goes through a hash
 * index of start words if there is one, and otherwise walks the list. insertIndex and rebuildIndex
 * call each other to grow a full index. Operations that can remove or replace stacks renew the
 * stamp, while appending leaves it, since earlier start words stay valid.
 */
#include "qxCallStackTable.h"

#include "qxDataList.h"
#include "qxHashIndex.h"
#include "qxMetaObject.h"
#include "qxOwnedFields.h"
#include "qxTableStamp.h"
#include "qxTypedMetaFields.h"

namespace {

// Words of a 0-ended stack, its 0 included.
int stackLength(const uint64_t* addresses)
{
    int n = 0;
    while (addresses[n])
        ++n;
    return n + 1;
}

// The ending 0 is compared too, so a stack that is a prefix of another differs from it: 5 7 0 and
// 5 0 part at the second word.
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
    QX_FIELD_WITH(_callStacks, qxObjectRefMetaField, qxOwnedField<qxUnsignedLongList>)
    QX_FIELD_WITH(_hashIndex, qxObjectRefMetaField, qxOptionalHashIndexField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxCallStackTable)

void qxCallStackTable::afterShallowCopy(qxObject* source)
{
    _stamp = qxNextTableStamp();
    qxObject::afterShallowCopy(source);
}

void qxCallStackTable::afterDeepCopy(qxObject* source)
{
    _stamp = qxNextTableStamp();
    qxObject::afterDeepCopy(source);
}

void qxCallStackTable::afterFieldsRead()
{
    _stamp = qxNextTableStamp();
    qxObject::afterFieldsRead();
}

void qxCallStackTable::afterDataUpdate(qxMetaObject* meta)
{
    _stamp = qxNextTableStamp();
    qxObject::afterDataUpdate(meta);
}

void qxCallStackTable::afterFieldsReset(bool newObject)
{
    _stamp = qxNextTableStamp();
    qxObject::afterFieldsReset(newObject);
    qxKeepOwnedOfType(_callStacks, getMemoryPool());
    qxDropIfNotOfType(_hashIndex);
}

int qxCallStackTable::getWordCount() const { return _callStacks ? _callStacks->_count : 0; }

qxResult qxCallStackTable::reserve()
{
    if (!_callStacks)
        return kFailure;
    if (_callStacks->_capacity < _capacity && _callStacks->setCapacity(_capacity, 8) != kSuccess)
        return kFailure;
    // Rebuilt even when the list was already large enough, so a changed hash capacity is passed
    // on. The index is optional, and its outcome does not affect the result.
    rebuildIndex(_hashCapacity);
    return kSuccess;
}

void qxCallStackTable::freeStorage()
{
    _stamp = qxNextTableStamp();
    qxFreeListStorage(_callStacks, 8);
    qxFreeListStorage(_hashIndex, 4);
}

bool qxCallStackTable::isAllocated() const { return _callStacks && _callStacks->_capacity > 0; }

// The hash index keeps its old slots. They do no harm to find, which compares the stored words at
// a start before accepting it.
void qxCallStackTable::clear()
{
    _stamp = qxNextTableStamp();
    if (_callStacks)
        _callStacks->_count = 0;
}

int qxCallStackTable::getCount() const
{
    return qxCountZeroEnded(_callStacks);
}

qxResult qxCallStackTable::truncate(int n)
{
    int length = _callStacks && n >= 0 ? qxZeroEndedLength(_callStacks, n) : -1;
    // A negative length leaves both the words and the stamp as they were.
    if (length < 0)
        return kFailure;
    _stamp = qxNextTableStamp();
    _callStacks->_count = length;
    return kSuccess;
}

const uint64_t* qxCallStackTable::getCallStack(int index) const
{
    int size = getWordCount();
    if (index < 0 || index >= size)
        return nullptr;
    const uint64_t* words = _callStacks->data();
    // A start is word 0 or a word right after a 0: in 5 7 0 9 0, indexes 0 and 3 are starts and 1
    // is not.
    if (index > 0 && words[index - 1] != 0)
        return nullptr;
    // A table read from a file may lack its last 0.
    if (words[size - 1] != 0)
        return nullptr;
    return words + index;
}

// The sum wraps at 64 bits and ignores order, so the same addresses in another order share a slot.
// With 5 and 7 and an index of 8 the slot is 4. The result depends on the index size and is stale
// after a rebuild.
unsigned qxCallStackTable::hash(const uint64_t* addresses) const
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0 || !addresses)
        return 0;
    uint64_t sum = 0;
    for (const uint64_t* p = addresses; *p; ++p)
        sum += *p;
    return unsigned(sum % uint64_t(size));
}

bool qxCallStackTable::insertIndex(const uint64_t* addresses, int start)
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0 || qxPlaceInHashIndex(_hashIndex, hash(addresses), start))
        return true;
    // The rebuild enters the stacks from the list itself, this one included, so the caller must
    // have appended the words first. False tells a rebuild in progress that a larger one has done
    // its work.
    rebuildIndex(size * 2);
    return false;
}

void qxCallStackTable::rebuildIndex(int capacity)
{
    if (!qxResetHashIndex(_hashIndex, _hashCapacity, capacity, getMemoryPool()))
        return;
    int size = getWordCount();
    // Without a final 0, stackLength would read past the end of the list.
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
    // Start words are ints, so the total word count must stay within 31 bits.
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
    if (qxHashIndexSize(_hashIndex) > 0)
        return qxProbeHashIndex(_hashIndex, hash(addresses), [&](int start) {
            // getCallStack answers null for a slot whose start has been cut off or is no longer a
            // start.
            const uint64_t* stored = getCallStack(start);
            return stored && sameStack(stored, addresses);
        });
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
