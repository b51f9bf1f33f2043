// qxStringTable: strings stored one after another, each with its 0, and
// found by an open-addressed hash index of their byte offsets.
#pragma once

#include "qxClass.h"
#include "qxObject.h"
#include "qxResult.h"

class qxCharList;
class qxIntList;

class qxStringTable : public qxObject {
    QX_DECLARE_CLASS(qxStringTable, qxObject)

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
    // Reserves _capacity bytes and rebuilds the hash with _hashCapacity.
    qxResult allocateStorage();
    void freeStorage();
    bool isAllocated() const;
    void clear();
    int countStrings() const;
    // 0 empties the text and rebuilds the hash; otherwise keeps the first n strings.
    qxResult truncate(int n);
    // The string starting at that offset; null out of range or inside a string.
    const char* getString(int offset) const;
    int add(const char* text);
    int findOrAdd(const char* text);
    int find(const char* text) const;
    int nextString(int offset) const;
    // Bytes of text held (every string with its 0).
    int getSize() const;
    // The table's stamp (qxTableStamp.h): an offset known under it holds the
    // same string while it is unchanged.
    uint64_t getStamp() const { return _stamp; }

    virtual unsigned hash(const char* text) const;
    virtual bool insertIndex(const char* text, int offset);
    virtual void rebuildIndex(int capacity);

    // Fields, in order.
    int32_t _capacity;
    int32_t _hashCapacity;
    qxCharList* _strings;
    qxIntList* _hashIndex;

private:
    uint64_t _stamp = 0;
};

// Copies the string at that offset into the buffer, cut to fit and ended by
// its 0; "" without a table or a string there. Nothing without a buffer.
void qxCopyTableString(const qxStringTable* table, int offset, char* buffer, int length);
