/*
 * Keeps an array of raw pointers in one pool block and tracks only the count, since the capacity
 * is read back from the block's own size. Additions go through growFor, which enlarges and zeroes
 * the block before anything is written, so a failed allocation leaves the list as it was. Removals
 * close the gap and null the freed slot. Releasing elements is a separate step for the caller:
 * neither removal nor destruct does it.
 */
#include "qxInternalObjectList.h"

#include <cstring>

#include "qxMemoryPool.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"

QX_BEGIN_FIELDS(qxInternalObjectList)
    QX_FIELD_BY_NAME(_data, "qxMemoryRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_count, "qxIntMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS_FULL(qxInternalObjectList, "__internalObjectList", false, nullptr)

namespace {
constexpr int kInitialSlots = 4;
constexpr int kDoublingLimit = 512;
}  // namespace

qxInternalObjectList* qxInternalObjectList::create(qxMemoryPool* pool)
{
    qxObject* object = qxCreateDirectInstance(pool, uint32_t(sizeof(qxInternalObjectList)),
                                              &qxInternalObjectList::constructInPlace, sMetaObject);
    if (!object)
        return nullptr;
    qxInternalObjectList* list = static_cast<qxInternalObjectList*>(object);
    list->_count = 0;
    list->_data = static_cast<void**>(pool->calloc(kInitialSlots, sizeof(void*)));
    if (!list->_data) {
        // No destruct here: the list has no slots yet, so only the object's own block goes back.
        qxFree(list->getBlockAddress());
        return nullptr;
    }
    return list;
}

void qxInternalObjectList::destruct()
{
    // The block goes back to its pool here; a memory-reference field that
    // describes _data then finds it cleared.
    if (_data) {
        qxFree(_data);
        _data = nullptr;
    }
    _count = 0;
    qxObject::destruct();
}

int qxInternalObjectList::getCapacity() const
{
    if (!_data)
        return 0;
    return int(qxGetMemorySize(_data) / sizeof(void*));
}

// Takes an index, not a count, and succeeds when that slot exists afterwards. Sizes double up to
// 512, then rise by 512: index 4 on 4 slots gives 8, index 1024 on 1024 slots gives 1536.
bool qxInternalObjectList::growFor(int index)
{
    int capacity = getCapacity();
    if (index < capacity)
        return true;
    int grown = capacity > 0 ? capacity : kInitialSlots;
    while (grown <= index)
        grown = grown < kDoublingLimit ? grown * 2 : grown + kDoublingLimit;
    void** block;
    if (_data)
        block = static_cast<void**>(qxRealloc(_data, uint64_t(grown) * sizeof(void*)));
    else
        block = static_cast<void**>(this->malloc(uint64_t(grown) * sizeof(void*)));
    if (!block)
        return false;
    // Only the added slots are zeroed; with no earlier block the capacity is 0 and this covers the
    // whole block.
    std::memset(block + capacity, 0, size_t(grown - capacity) * sizeof(void*));
    _data = block;
    return true;
}

// The last wanted slot is passed on, so reserve(5) on 4 slots makes 8.
bool qxInternalObjectList::reserve(int capacity) { return capacity <= 0 || growFor(capacity - 1); }

int qxInternalObjectList::append(void* element)
{
    if (!growFor(_count))
        return -1;
    _data[_count] = element;
    return _count++;
}

int qxInternalObjectList::insert(int index, void* element)
{
    if (index < 0)
        index = 0;
    // An index past the end leaves no hole: insert(10, e) on 3 elements stores at 3 and returns 3.
    if (index >= _count)
        return append(element);
    if (!growFor(_count))
        return -1;
    std::memmove(_data + index + 1, _data + index, size_t(_count - index) * sizeof(void*));
    _data[index] = element;
    ++_count;
    return index;
}

int qxInternalObjectList::removeAt(int index)
{
    if (index < 0 || index >= _count)
        return -1;
    std::memmove(_data + index, _data + index + 1, size_t(_count - index - 1) * sizeof(void*));
    --_count;
    _data[_count] = nullptr;
    return index;
}

int qxInternalObjectList::removeValue(void* element)
{
    // Searching from the back, removing A from A, B, A returns 2 and moves nothing.
    for (int i = _count - 1; i >= 0; --i)
        if (_data[i] == element)
            return removeAt(i);
    return -1;
}

void qxInternalObjectList::releaseFrom(int start)
{
    for (int i = start < 0 ? 0 : start; i < _count; ++i)
        qxRelease(static_cast<qxObject*>(_data[i]));
}

void qxInternalObjectList::releaseBackTo(int start)
{
    for (int i = _count - 1; i >= (start < 0 ? 0 : start); --i)
        qxRelease(static_cast<qxObject*>(_data[i]));
}

void qxInternalObjectList::clearTail()
{
    int capacity = getCapacity();
    for (int i = _count; i < capacity; ++i)
        _data[i] = nullptr;
}

int qxInternalObjectList::indexOf(const void* element) const
{
    for (int i = 0; i < _count; ++i)
        if (_data[i] == element)
            return i;
    return -1;
}

void qxInternalObjectList::setCount(int count)
{
    if (count < 0)
        count = 0;
    // When growth fails, the count and elements stay unchanged and the caller gets no signal;
    // getCount tells.
    if (count > _count && !growFor(count - 1))
        return;
    // Only one of these two loops runs: this one when shrinking, the next when growing.
    for (int i = count; i < _count; ++i)
        _data[i] = nullptr;
    for (int i = _count; i < count; ++i)
        _data[i] = nullptr;
    _count = count;
}

qxObject* qxInternalObjectList::findByStringField(qxMetaField* field, const char* text) const
{
    if (!field || !text)
        return nullptr;
    for (int i = 0; i < _count; ++i) {
        qxObject* object = static_cast<qxObject*>(_data[i]);
        if (!object)
            continue;
        // The field's address is read as a qxStringRef without a check, so the caller must pass a
        // string field.
        const qxStringRef* value = static_cast<const qxStringRef*>(field->fieldAddress(object));
        if (value->_text && std::strcmp(value->_text, text) == 0)
            return object;
    }
    return nullptr;
}
