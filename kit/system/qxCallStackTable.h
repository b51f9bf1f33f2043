// qxCallStackTable: call stacks stored one after another, each a run of code
// addresses ended by a 0 word, found by an open-addressed hash of their start
// words. Words are 64 bits wide: code addresses of this platform.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxResult.h"

class qxUnsignedLongList;
class qxIntList;

class qxCallStackTable : public qxObject {
    QX_DECLARE_CLASS(qxCallStackTable, qxObject)

public:
    void afterFieldsReset(bool newObject) override;
    // Whatever writes the fields gives the table a new stamp.
    void afterShallowCopy(qxObject* source) override;
    void afterDeepCopy(qxObject* source) override;
    void afterFieldsRead() override;
    void afterDataUpdate(qxMetaObject* meta) override;

    int getCapacity() const { return _capacity; }
    void setCapacity(int capacity) { _capacity = capacity < 0 ? 0 : capacity; }
    int getHashCapacity() const { return _hashCapacity; }
    void setHashCapacity(int capacity) { _hashCapacity = capacity < 0 ? 0 : capacity; }
    qxResult reserve();
    void freeStorage();
    bool isAllocated() const;
    void clear();
    // Words held, the 0 words included.
    int getWordCount() const;
    // The table's stamp (qxTableStamp.h): a start word known under it begins
    // the same stack while it is unchanged.
    uint64_t getStamp() const { return _stamp; }

    virtual int getCount() const;
    virtual qxResult truncate(int n);
    // The stack starting at that word; null out of range or not a stack start.
    virtual const uint64_t* getCallStack(int index) const;
    virtual int addCallStack(const uint64_t* addresses);
    virtual int findOrAdd(const uint64_t* addresses);
    virtual int find(const uint64_t* addresses) const;
    virtual unsigned hash(const uint64_t* addresses) const;
    virtual bool insertIndex(const uint64_t* addresses, int start);
    virtual void rebuildIndex(int capacity);

    // Fields, in order.
    int32_t _capacity;
    int32_t _hashCapacity;
    qxUnsignedLongList* _callStacks;
    qxIntList* _hashIndex;

private:
    uint64_t _stamp = 0;
};
