#include "qxElfFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

#include "qxFile.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxSymbolTable.h"

QX_NO_FIELDS(qxElfFile)
QX_DEFINE_CLASS(qxElfFile)

namespace {

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t u64(const uint8_t* p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

// Tables larger than this are refused whatever the file claims.
const uint64_t kMostTableBytes = 256u << 20;

}  // namespace

void qxElfFile::construct()
{
    qxProgramFile::construct();
    _sectionHeaderStringTable = _symbolStringTable = nullptr;
    _sectionHeaders = nullptr;
    _symbols = nullptr;
    _sectionHeaderStringTableSize = _sectionHeaderCount = _symbolStringTableSize = _symbolCount = 0;
    _class64 = false;
    _fileSize = 0;
    std::memset(_header, 0, sizeof _header);
}

void qxElfFile::reset()
{
    free(_sectionHeaderStringTable);
    free(_sectionHeaders);
    free(_symbolStringTable);
    free(_symbols);
    _sectionHeaderStringTable = _symbolStringTable = nullptr;
    _sectionHeaders = nullptr;
    _symbols = nullptr;
    _sectionHeaderStringTableSize = _sectionHeaderCount = _symbolStringTableSize = _symbolCount = 0;
    _class64 = false;
    _fileSize = 0;
    std::memset(_header, 0, sizeof _header);
    qxProgramFile::reset();
}

qxResult qxElfFile::fail(const char* message)
{
    qxOutputPrintf(message, _fileName.c_str());
    qxOutputFlush();
    close();
    return kFailure;
}

qxResult qxElfFile::readChecked(uint64_t offset, uint64_t size, void** buffer)
{
    if (offset > _fileSize || size > _fileSize - offset || size > kMostTableBytes)
        return fail("Error reading: %s\n");
    *buffer = nullptr;
    void* block = malloc(size_t(size) + 1);
    if (!block)
        return fail("Error reading: %s\n");
    static_cast<char*>(block)[size] = 0;  // string tables end in a 0 whatever the file holds
    if (size == 0) {
        *buffer = block;
        return kSuccess;
    }
    void* target = block;
    if (readAt(offset, uint32_t(size), &target) != kSuccess) {
        free(block);
        return kFailure;  // readAt reported and closed
    }
    *buffer = block;
    return kSuccess;
}

qxResult qxElfFile::open(const char* fileName)
{
    reset();
    if (qxProgramFile::open(fileName) != kSuccess)
        return kFailure;
    if (_file->seek(0, SEEK_END) != 0 || _file->tell() < 0)
        return fail("Error reading: %s\n");
    _fileSize = uint64_t(_file->tell());
    if (_fileSize < 52)
        return fail("Error reading: %s\n");
    void* head = _header;
    if (readAt(0, 52, &head) != kSuccess)
        return kFailure;
    if (_header[0] != 0x7F || _header[1] != 'E' || _header[2] != 'L' || _header[3] != 'F')
        return fail("Invalid file signature: %s\n");
    // Class 1 is the 32-bit form, 2 the 64-bit one; only little-endian files run here.
    if ((_header[4] != 1 && _header[4] != 2) || _header[5] != 1)
        return fail("Unsupported ELF class or byte order in: %s\n");
    _class64 = _header[4] == 2;
    if (_class64) {
        if (_fileSize < 64)
            return fail("Error reading: %s\n");
        head = _header;
        if (readAt(0, 64, &head) != kSuccess)
            return kFailure;
    }
    const uint64_t shoff = _class64 ? u64(_header + 40) : u32(_header + 32);
    const unsigned shentsize = u16(_header + (_class64 ? 58 : 46));
    const unsigned shnum = u16(_header + (_class64 ? 60 : 48));
    const unsigned shstrndx = u16(_header + (_class64 ? 62 : 50));
    if (shoff == 0 || shnum == 0)
        return fail("No section headers in: %s\n");
    if (shentsize < (_class64 ? 64u : 40u))
        return fail("Invalid section header size in: %s\n");
    uint8_t* raw = nullptr;
    if (readChecked(shoff, uint64_t(shentsize) * shnum, reinterpret_cast<void**>(&raw)) != kSuccess)
        return kFailure;
    _sectionHeaders = static_cast<Section*>(calloc(shnum, sizeof(Section)));
    if (!_sectionHeaders) {
        free(raw);
        return fail("Error reading: %s\n");
    }
    for (unsigned i = 0; i < shnum; ++i) {
        const uint8_t* p = raw + size_t(i) * shentsize;
        Section& s = _sectionHeaders[i];
        s.name = u32(p);
        s.type = u32(p + 4);
        if (_class64) {
            s.flags = u64(p + 8);
            s.address = u64(p + 16);
            s.offset = u64(p + 24);
            s.size = u64(p + 32);
            s.link = u32(p + 40);
            s.info = u32(p + 44);
            s.alignment = u64(p + 48);
            s.entrySize = u64(p + 56);
        } else {
            s.flags = u32(p + 8);
            s.address = u32(p + 12);
            s.offset = u32(p + 16);
            s.size = u32(p + 20);
            s.link = u32(p + 24);
            s.info = u32(p + 28);
            s.alignment = u32(p + 32);
            s.entrySize = u32(p + 36);
        }
    }
    free(raw);
    _sectionHeaderCount = int(shnum);
    if (shstrndx != 0 && shstrndx < shnum && _sectionHeaders[shstrndx].type == SHT_STRTAB) {
        const Section& s = _sectionHeaders[shstrndx];
        if (readChecked(s.offset, s.size, reinterpret_cast<void**>(&_sectionHeaderStringTable)) != kSuccess)
            return kFailure;
        _sectionHeaderStringTableSize = int(s.size);
    }
    return kSuccess;
}

const qxElfFile::Section* qxElfFile::getSection(int index) const
{
    return index >= 0 && index < _sectionHeaderCount ? &_sectionHeaders[index] : nullptr;
}

int qxElfFile::findSection(uint32_t type, int n) const
{
    for (int i = 0; i < _sectionHeaderCount; ++i)
        if (_sectionHeaders[i].type == type && n-- == 0)
            return i;
    return -1;
}

const qxElfFile::Symbol* qxElfFile::getSymbol(int index) const
{
    return index >= 0 && index < _symbolCount ? &_symbols[index] : nullptr;
}

const char* qxElfFile::getSymbolName(const Symbol* symbol) const
{
    if (!symbol || !_symbolStringTable || symbol->name >= uint32_t(_symbolStringTableSize))
        return nullptr;
    return _symbolStringTable + symbol->name;
}

qxResult qxElfFile::loadSymbols()
{
    if (!_file || !_sectionHeaders)
        return kFailure;
    int index = findSection(SHT_SYMTAB, 0);
    if (index < 0)
        return fail("No symbol section in: %s\n");
    int strings = -1;
    if (index + 1 < _sectionHeaderCount && _sectionHeaders[index + 1].type == SHT_STRTAB)
        strings = index + 1;
    else if (index > 0 && _sectionHeaders[index - 1].type == SHT_STRTAB)
        strings = index - 1;
    if (strings < 0)
        return fail("Can't find symbol string table in: %s\n");
    free(_symbolStringTable);
    free(_symbols);
    _symbolStringTable = nullptr;
    _symbols = nullptr;
    _symbolCount = _symbolStringTableSize = 0;
    const Section& text = _sectionHeaders[strings];
    if (readChecked(text.offset, text.size, reinterpret_cast<void**>(&_symbolStringTable)) != kSuccess)
        return kFailure;
    _symbolStringTableSize = int(text.size);
    const Section symtab = _sectionHeaders[index];
    const uint64_t entry = _class64 ? 24 : 16;
    uint8_t* raw = nullptr;
    if (readChecked(symtab.offset, symtab.size, reinterpret_cast<void**>(&raw)) != kSuccess)
        return kFailure;
    const uint64_t count = symtab.size / entry;
    _symbols = static_cast<Symbol*>(calloc(size_t(count ? count : 1), sizeof(Symbol)));
    if (!_symbols) {
        free(raw);
        return fail("Error reading: %s\n");
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = raw + i * entry;
        Symbol& s = _symbols[i];
        s.name = u32(p);
        if (_class64) {
            s.info = p[4];
            s.other = p[5];
            s.sectionIndex = u16(p + 6);
            s.value = u64(p + 8);
            s.size = u64(p + 16);
        } else {
            s.value = u32(p + 4);
            s.size = u32(p + 8);
            s.info = p[12];
            s.other = p[13];
            s.sectionIndex = u16(p + 14);
        }
    }
    free(raw);
    _symbolCount = int(count);
    return kSuccess;
}

qxResult qxElfFile::fillSymbolTable(qxSymbolTable* table, bool globalFunctionsOnly)
{
    if (!table)
        return kFailure;
    if (!_symbols && loadSymbols() != kSuccess)
        return kFailure;
    if (_symbolCount == 0) {
        qxOutputPrintf("No symbols in: %s", _fileName.c_str());
        qxOutputFlush();
        return kFailure;
    }
    const uint64_t largest = _class64 ? ~uint64_t(0) : 0xFFFFFFFFu;
    auto usable = [&](const Symbol& s) { return s.value != 0 && s.value != largest && s.value <= 0xFFFFFFFFu; };
    auto selected = [&](const Symbol& s) {
        return !globalFunctionsOnly || ((s.info >> 4) == STB_GLOBAL && (s.info & 0xF) == STT_FUNC && usable(s));
    };
    int count = 0;
    uint64_t low = ~uint64_t(0), high = 0;
    for (int i = 0; i < _symbolCount; ++i) {
        const Symbol& s = _symbols[i];
        if (selected(s))
            ++count;
        if (usable(s)) {
            low = s.value < low ? s.value : low;
            high = s.value > high ? s.value : high;
        }
    }
    if (count == 0 || count > 0x1FFFFFFF / 4 || high < low) {
        qxOutputPrintf("No symbols in: %s", _fileName.c_str());
        qxOutputFlush();
        return kFailure;
    }
    table->setCapacity(count);
    table->setHashCapacity(4 * count);
    uint64_t top = (high & ~uint64_t(1023)) + 1024;
    table->setAddressRange(uint32_t(low & ~uint64_t(1023)), top > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(top));
    if (table->allocateStorage() != kSuccess)
        return kFailure;
    char name[256];
    for (int i = 0; i < _symbolCount; ++i) {
        const Symbol& s = _symbols[i];
        if (!selected(s) || !usable(s))
            continue;
        name[0] = 0;
        if (const char* text = getSymbolName(&s))
            demangleName(text, name, int(sizeof name));
        uint64_t size = s.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : s.size;
        if (table->add(name, uint32_t(s.value), uint32_t(size), nullptr) < 0)
            return kFailure;
    }
    return kSuccess;
}

qxResult qxElfFile::lookupFunction(uint64_t address, char* name, int length, uint64_t* start, uint64_t* size) const
{
    for (int i = 0; i < _symbolCount; ++i) {
        const Symbol& s = _symbols[i];
        if ((s.info & 0xF) != STT_FUNC || s.value == 0)
            continue;
        uint64_t span = s.size ? s.size : 2;
        if (address < s.value || address - s.value >= span)
            continue;
        const char* text = getSymbolName(&s);
        if (name && length > 0) {
            name[0] = 0;
            if (text)
                const_cast<qxElfFile*>(this)->demangleName(text, name, length);
        }
        if (start)
            *start = s.value;
        if (size)
            *size = s.size;
        return kSuccess;
    }
    return kFailure;
}

qxResult qxElfFile::demangleName(const char* source, char* destination, int length)
{
    if (!source || !destination || length <= 0)
        return kFailure;
    destination[0] = 0;
    // Names of this compiler's C++ form go to the C++ library's demangler.
    if (source[0] == '_' && source[1] == 'Z') {
        int status = 0;
        char* text = abi::__cxa_demangle(source, nullptr, nullptr, &status);
        if (status == 0 && text) {
            std::snprintf(destination, size_t(length), "%s", text);
            std::free(text);
            return kSuccess;
        }
        std::free(text);
    }
    const char* mark = std::strstr(source, "__");
    if (!mark || mark == source) {
        std::snprintf(destination, size_t(length), "%s", source);
        return kSuccess;
    }
    // The older form: name__Q<n><len><qualifier>..., or name__<anything>.
    int used = 0;
    const char* p = mark + 2;
    if (p[0] == 'Q' && p[1] >= '1' && p[1] <= '9') {
        int n = p[1] - '0';
        p += 2;
        for (int q = 0; q < n; ++q) {
            char* end = nullptr;
            long len = std::strtol(p, &end, 10);
            if (end == p || len <= 0 || long(std::strlen(end)) < len)
                break;
            for (long c = 0; c < len && used < length - 1; ++c)
                destination[used++] = end[c];
            if (length - used > 2) {
                destination[used++] = ':';
                destination[used++] = ':';
            }
            p = end + len;
        }
    }
    long base = long(mark - source);
    for (long c = 0; c < base && used < length - 1; ++c)
        destination[used++] = source[c];
    destination[used] = 0;
    return kSuccess;
}
