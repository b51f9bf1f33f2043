// qxElfFile: reads the section headers and symbols of a little-endian ELF
// program file, 32- or 64-bit. Every offset, size and count the file gives is
// checked against the file's size before it is used.
#pragma once

#include <cstdint>

#include "qxProgramFile.h"

class qxElfFile : public qxProgramFile {
    QX_DECLARE_CLASS(qxElfFile, qxProgramFile)

public:
    enum { SHT_SYMTAB = 2, SHT_STRTAB = 3, STB_GLOBAL = 1, STT_FUNC = 2 };

    // One section header or symbol in the widths of the 64-bit form.
    struct Section {
        uint32_t name, type, link, info;
        uint64_t flags, address, offset, size, alignment, entrySize;
    };
    struct Symbol {
        uint32_t name;
        uint8_t info, other;
        uint16_t sectionIndex;
        uint64_t value, size;
    };

    void construct() override;
    void reset() override;
    qxResult open(const char* fileName) override;
    qxResult loadSymbols() override;
    // Symbols with a value other than 0 and the largest one, all or the global
    // functions only; names demangled. Values above 32 bits are left out: the
    // table holds 32-bit program-file addresses.
    qxResult fillSymbolTable(qxSymbolTable* table, bool globalFunctionsOnly) override;
    qxResult demangleName(const char* source, char* destination, int length) override;
    // The header, the section headers and the symbols as text on the output channel.
    void dumpHeader() override;
    void dumpSectionHeaders() override;
    void dumpSymbols() override;

    bool is64Bit() const { return _class64; }
    int getSectionCount() const { return _sectionHeaderCount; }
    const Section* getSection(int index) const;
    int findSection(uint32_t type, int n) const;
    int getSymbolCount() const { return _symbolCount; }
    const Symbol* getSymbol(int index) const;
    // The symbol's name in the string table; null when its offset lies outside.
    const char* getSymbolName(const Symbol* symbol) const;
    // The function symbol whose range holds the file address (a symbol of size
    // 0 covers its address and the next byte), its demangled name cut to length.
    qxResult lookupFunction(uint64_t address, char* name, int length, uint64_t* start, uint64_t* size) const;

private:
    qxResult fail(const char* message);
    qxResult readChecked(uint64_t offset, uint64_t size, void** buffer);
    const char* sectionName(uint32_t nameOffset) const;

    uint8_t _header[64];
    bool _class64;
    uint64_t _fileSize;
    int _sectionHeaderStringTableSize;
    char* _sectionHeaderStringTable;
    int _sectionHeaderCount;
    Section* _sectionHeaders;
    int _symbolStringTableSize;
    char* _symbolStringTable;
    int _symbolCount;
    Symbol* _symbols;
};
