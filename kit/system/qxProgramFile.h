// qxProgramFile: reads blocks at offsets of a program file; the base of the
// ELF reader.
#pragma once

#include "qxClass.h"
#include "qxObject.h"
#include "qxResult.h"
#include "qxStringRef.h"

#include <cstdint>

class qxFile;
class qxSymbolTable;

class qxProgramFile : public qxObject {
    QX_DECLARE_CLASS(qxProgramFile, qxObject)

public:
    void destruct() override;

    virtual void reset();
    virtual qxResult open(const char* fileName);
    virtual qxResult close();
    // Reads size bytes at offset into *buffer, which is allocated from this
    // object's pool when it is null on entry.
    virtual qxResult readAt(uint64_t offset, uint32_t size, void** buffer);
    virtual qxResult loadSymbols() { return kFailure; }
    virtual qxResult fillSymbolTable(qxSymbolTable* /*table*/, bool /*globalFunctionsOnly*/) { return kFailure; }
    virtual qxResult demangleName(const char* /*source*/, char* /*destination*/, int /*length*/) { return kFailure; }
    virtual void dumpHeader() {}
    virtual void dumpSectionHeaders() {}
    virtual void dumpSymbols() {}

    // Fields, in order.
    qxStringRef _fileName;
    qxFile* _file;
};
