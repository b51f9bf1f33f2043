// qxSymbolTable: code address ranges with their symbol and source-file names,
// four words per symbol, hashed by address bucket. Addresses are those of the
// program file (link-time addresses, before the load bias).
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxResult.h"

class qxUnsignedIntList;
class qxIntList;
class qxStringTable;

class qxSymbolTable : public qxObject {
    QX_DECLARE_CLASS(qxSymbolTable, qxObject)

public:
    void afterFieldsReset(bool newObject) override;

    int getCapacity() const { return _capacity; }
    void setCapacity(int capacity) { _capacity = capacity < 0 ? 0 : capacity; }
    int getHashCapacity() const { return _hashCapacity; }
    void setHashCapacity(int capacity) { _hashCapacity = capacity < 0 ? 0 : capacity; }
    void setAddressRange(uint32_t low, uint32_t high);
    qxResult allocateStorage();
    void freeStorage();
    void clear();

    virtual int getCount() const;
    virtual qxResult truncate(int n);
    virtual qxResult getSymbol(int index, char* name, int nameLength, uint32_t* address, uint32_t* size,
                               char* file, int fileLength) const;
    virtual qxResult lookup(uint32_t address, char* name, int nameLength, uint32_t* symbolAddress,
                            uint32_t* size, char* file, int fileLength) const;
    virtual int findIndex(uint32_t address) const;
    virtual int findOrAdd(const char* name, uint32_t address, uint32_t size, const char* file);
    virtual int add(const char* name, uint32_t address, uint32_t size, const char* file);
    virtual unsigned hash(uint32_t address) const;
    virtual bool insertIndex(uint32_t address, uint32_t size, int symbol);
    virtual void rebuildIndex(int capacity);

    // Fields, in order.
    int32_t _capacity;
    int32_t _hashCapacity;
    uint32_t _lowAddress;
    uint32_t _highAddress;
    uint32_t _hashIncrement;
    qxUnsignedIntList* _symbols;
    qxIntList* _hashIndex;
    qxStringTable* _symbolNames;
    qxStringTable* _sourceFileNames;

private:
    bool contains(int symbol, uint32_t address) const;
    void computeIncrement();
};

// The kit core's symbol table, consulted by the call-stack tracers; null
// until one is given. The load bias is added to the table's addresses to
// give the running program's addresses. The setter takes a count.
qxSymbolTable* qxGetCoreSymbolTable();
void qxSetCoreSymbolTable(qxSymbolTable* table, uint64_t loadBias);
uint64_t qxGetCoreSymbolLoadBias();
// Fills the core's symbol table from the running program's own ELF file
// (all its symbols, so that local functions are named too), mapping through its load bias; kFailure when the
// file or its symbols cannot be read.
// The table and the reader live in the given pool (null: the default pool).
qxResult qxLoadCoreSymbolTable(const char* programFile, qxMemoryPool* pool);
