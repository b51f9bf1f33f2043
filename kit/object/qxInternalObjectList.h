// __internalObjectList: the minimal pointer list of the registration code,
// usable before the list classes exist. It takes no references on its elements.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"

class qxMetaField;

class qxInternalObjectList : public qxObject {
    QX_DECLARE_CLASS(qxInternalObjectList, qxObject)

public:
    void destruct() override;

    // A new empty list with a block of 4 slots, made directly in a pool (also
    // before the class is registered).
    static qxInternalObjectList* create(qxMemoryPool* pool);

    int append(void* element);
    int insert(int index, void* element);
    // Answers index, or -1 when index >= count.
    int removeAt(int index);
    // Removes the last occurrence; its index or -1.
    int removeValue(void* element);
    // Releases every element from start on (they are kit objects), without clearing.
    void releaseFrom(int start);
    // The same, last element first.
    void releaseBackTo(int start);
    void clearTail();
    int indexOf(const void* element) const;
    // The first element whose string field equals the text.
    qxObject* findByStringField(qxMetaField* field, const char* text) const;
    // Capacity from the block's recorded size.
    int getCapacity() const;
    // Makes room for at least capacity slots.
    bool reserve(int capacity);
    void setCount(int count);

    int getCount() const { return _count; }
    void* get(int index) const { return _data[index]; }
    void set(int index, void* element) { _data[index] = element; }
    template <class T>
    T* at(int index) const
    {
        return static_cast<T*>(_data[index]);
    }

    void** _data;
    int32_t _count;

private:
    bool growFor(int index);
};
