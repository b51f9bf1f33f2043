/*
 * Keeps strings as one run of zero-ended bytes and names each by the byte offset where it starts.
 * add appends the bytes first and then puts the offset in the hash index; find probes that index,
 * or walks the strings one by one when there is none. getString refuses an offset that is not a
 * string start, and the walk goes through it. The hooks that replace the fields, and the calls
 * that drop text, take a new stamp, while add keeps the old one because earlier offsets still hold
 * the same strings.
 */
#include "qxStringTable.h"

#include <cstdio>
#include <cstring>

#include "qxDataList.h"
#include "qxHashIndex.h"
#include "qxMetaObject.h"
#include "qxOwnedFields.h"
#include "qxTableStamp.h"
#include "qxTypedMetaFields.h"

QX_BEGIN_FIELDS(qxStringTable)
    QX_FIELD(_capacity, qxIntMetaField)
    QX_FIELD(_hashCapacity, qxIntMetaField)
    QX_FIELD_WITH(_strings, qxObjectRefMetaField, qxOwnedField<qxCharList>)
    QX_FIELD_WITH(_hashIndex, qxObjectRefMetaField, qxOptionalHashIndexField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxStringTable)

void qxStringTable::afterShallowCopy(qxObject* source)
{
    _stamp = qxNextTableStamp();
    qxObject::afterShallowCopy(source);
}

void qxStringTable::afterDeepCopy(qxObject* source)
{
    _stamp = qxNextTableStamp();
    qxObject::afterDeepCopy(source);
}

void qxStringTable::afterFieldsRead()
{
    _stamp = qxNextTableStamp();
    qxObject::afterFieldsRead();
}

void qxStringTable::afterDataUpdate(qxMetaObject* meta)
{
    _stamp = qxNextTableStamp();
    qxObject::afterDataUpdate(meta);
}

void qxStringTable::afterFieldsReset(bool newObject)
{
    _stamp = qxNextTableStamp();
    qxObject::afterFieldsReset(newObject);
    qxKeepOwnedOfType(_strings, getMemoryPool());
    qxDropIfNotOfType(_hashIndex);
}

int qxStringTable::getSize() const { return _strings ? _strings->_count : 0; }

qxResult qxStringTable::allocateStorage()
{
    if (!_strings)
        return kFailure;
    if (_strings->_capacity < _capacity && _strings->setCapacity(_capacity, 1) != kSuccess)
        return kFailure;
    rebuildIndex(_hashCapacity);
    return kSuccess;
}

void qxStringTable::freeStorage()
{
    _stamp = qxNextTableStamp();
    qxFreeListStorage(_strings, 1);
    qxFreeListStorage(_hashIndex, 4);
}

bool qxStringTable::isAllocated() const { return _strings && _strings->_capacity > 0; }

void qxStringTable::clear() { truncate(0); }

int qxStringTable::countStrings() const
{
    return qxCountZeroEnded(_strings);
}

qxResult qxStringTable::truncate(int n)
{
    // The byte length of the first n strings, or -1 without a list or for a negative n. With ab
    // and c held, each with its 0, n = 1 gives 3.
    int length = _strings && n >= 0 ? qxZeroEndedLength(_strings, n) : -1;
    if (length < 0)
        return kFailure;
    _stamp = qxNextTableStamp();
    _strings->_count = length;
    rebuildIndex(_hashCapacity);
    return kSuccess;
}

const char* qxStringTable::getString(int offset) const
{
    int size = getSize();
    if (offset < 0 || offset >= size)
        return nullptr;
    const char* text = reinterpret_cast<const char*>(_strings->data());
    // A string can start only at 0 or just after a 0 byte. With ab and c held, offsets 0 and 3
    // pass, while 1 follows the a and gives null.
    if (offset > 0 && text[offset - 1] != 0)
        return nullptr;
    // A table read from a file may lack its last 0 (only then is it sought).
    if (text[size - 1] != 0 && !std::memchr(text + offset, 0, size_t(size - offset)))
        return nullptr;
    return text + offset;
}

int qxStringTable::nextString(int offset) const
{
    const char* text = getString(offset);
    if (!text)
        return -1;
    int next = offset + int(std::strlen(text)) + 1;
    return next < getSize() && getString(next) ? next : -1;
}

unsigned qxStringTable::hash(const char* text) const
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0 || !text)
        return 0;
    uint32_t h = 0;
    // Bytes are read as signed and widened with their sign, so a byte above 127 hashes alike
    // whether plain char is signed or not. The sum wraps at 32 bits. For ab, h goes 97, then 97 ^
    // (3104 + 24 + 98) = 3323, which is slot 59 of 64.
    for (const signed char* p = reinterpret_cast<const signed char*>(text); *p; ++p)
        h = h ^ (h * 32 + h / 4 + uint32_t(int32_t(*p)));
    return h % uint32_t(size);
}

bool qxStringTable::insertIndex(const char* text, int offset)
{
    int size = qxHashIndexSize(_hashIndex);
    if (size == 0 || qxPlaceInHashIndex(_hashIndex, hash(text), offset))
        return true;
    // No slot was found, so the index doubles and is filled afresh from the stored text, which
    // already holds this string. False tells the loop in rebuildIndex to stop, since this nested
    // rebuild did the rest.
    rebuildIndex(size * 2);
    return false;
}

void qxStringTable::rebuildIndex(int capacity)
{
    if (!qxResetHashIndex(_hashIndex, _hashCapacity, capacity, getMemoryPool()))
        return;
    for (int offset = getSize() ? 0 : -1; offset >= 0; offset = nextString(offset))
        if (!insertIndex(getString(offset), offset))
            break;
}

int qxStringTable::add(const char* text)
{
    if (!_strings || !text)
        return -1;
    size_t length = std::strlen(text);
    int offset = getSize();
    // The end of the text, offset + length + 1, must still fit in an int.
    if (length >= size_t(0x7FFFFFFF - offset))
        return -1;
    if (qxReserveFor(_strings, int(length + 1), 1) != kSuccess ||
        _strings->appendElements(int(length + 1), text, 1) != kSuccess)
        return -1;
    insertIndex(text, offset);
    return offset;
}

int qxStringTable::find(const char* text) const
{
    if (!text)
        return -1;
    auto same = [&](int offset) {
        const char* stored = getString(offset);
        return stored && std::strcmp(stored, text) == 0;
    };
    // With an index its answer is final: a miss is not checked by the slower walk.
    if (qxHashIndexSize(_hashIndex) > 0)
        return qxProbeHashIndex(_hashIndex, hash(text), same);
    for (int offset = getSize() ? 0 : -1; offset >= 0; offset = nextString(offset))
        if (same(offset))
            return offset;
    return -1;
}

int qxStringTable::findOrAdd(const char* text)
{
    int offset = find(text);
    return offset >= 0 ? offset : add(text);
}

void qxCopyTableString(const qxStringTable* table, int offset, char* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    const char* text = table ? table->getString(offset) : nullptr;
    std::snprintf(buffer, size_t(length), "%s", text ? text : "");
}
