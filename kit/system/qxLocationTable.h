// qxLocationTable: a cache of code addresses with their symbol, displacement,
// source file and line, five words per entry, hashed by address.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxResult.h"

class qxUnsignedLongList;
class qxIntList;
class qxStringTable;

// An entry is named by its number, not by its word position: entry 3 starts at word 15. Numbers
// run from 0 to getCount() - 1.
class qxLocationTable : public qxObject {
    QX_DECLARE_CLASS(qxLocationTable, qxObject)

public:
    void afterFieldsReset(bool newObject) override;

    virtual int getCount() const;
    virtual qxResult setCount(int n);
    virtual qxResult getLocation(int index, uint64_t* address, char* symbol, int symbolLength, int64_t* value,
                                 char* file, int fileLength, int* line) const;
    virtual qxResult findLocation(uint64_t address, char* symbol, int symbolLength, int64_t* value, char* file,
                                  int fileLength, int* line) const;
    virtual int indexOf(uint64_t address) const;
    virtual int findOrAdd(uint64_t address, const char* symbol, int64_t value, const char* file, int line);
    // Does not look for the address first, so duplicates are possible; returns the new entry's
    // number, or -1 on failure.
    virtual int add(uint64_t address, const char* symbol, int64_t value, const char* file, int line);
    virtual unsigned hashKey(uint64_t address) const;
    // Returns false when it had to rebuild the whole index instead of placing the one entry.
    virtual bool insertIndex(uint64_t address, int entry);
    virtual void rebuildIndex(int capacity);

    // Only records the number of entries, with negatives taken as 0; storage follows at reset.
    void setCapacity(int capacity) { _capacity = capacity < 0 ? 0 : capacity; }
    void setHashCapacity(int capacity) { _hashCapacity = capacity < 0 ? 0 : capacity; }
    qxResult reset();
    void clear();
    // Tests the configured capacity, which clear leaves as it is.
    bool isEnabled() const { return _capacity != 0; }

    // Fields, in order.
    int32_t _capacity;
    int32_t _hashCapacity;
    qxUnsignedLongList* _locations;
    // Holds entry numbers, so it must be rebuilt whenever entries are renumbered or removed.
    qxIntList* _hashIndex;
    qxStringTable* _symbolNames;
    qxStringTable* _sourceFileNames;
};
