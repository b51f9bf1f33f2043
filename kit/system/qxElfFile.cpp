/*
 * Reads little-endian ELF files of both the 32-bit and the 64-bit form and turns their symbols
 * into names for addresses. open checks the header and loads the section headers into one common,
 * widened layout; loadSymbols then finds the symbol section and its strings, and fillSymbolTable,
 * lookupFunction and dumpSymbols work from that result. fillSymbolTable loads the symbols itself
 * when needed, but lookupFunction and dumpSymbols see none until that has happened. The tables are
 * heap blocks owned by the object, and open starts by resetting them, so pointers from getSection,
 * getSymbol or getSymbolName do not survive a reopen.
 */
#include "qxElfFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <string>

#include "qxFile.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxSymbolTable.h"

QX_NO_FIELDS(qxElfFile)
QX_DEFINE_CLASS(qxElfFile)

namespace {

// These build numbers byte by byte, lowest byte first, so the host's byte order and the alignment
// of p do not matter.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t u64(const uint8_t* p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

// Tables larger than this are refused whatever the file claims.
const uint64_t kMostTableBytes = 256u << 20;

}  // namespace

// The pointers must be null before the first open, because reset passes them to free.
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

// Pointers, counts and header are cleared together, so the getters return null and searches find
// nothing until the next successful open.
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

// The message is a printf format that takes one string, the file name. Returning kFailure lets
// callers report, close and leave in one statement.
qxResult qxElfFile::fail(const char* message)
{
    qxOutputPrintf(message, _fileName.c_str());
    qxOutputFlush();
    close();
    return kFailure;
}

// Reads a piece of the file into a new block that the caller must free. On failure the file has
// already been reported and closed, so callers just return.
qxResult qxElfFile::readChecked(uint64_t offset, uint64_t size, void** buffer)
{
    // Subtracting after the first test avoids the overflow that offset + size could have. In a
    // file of 1000 bytes, offset 900 allows size 100 and refuses 101.
    if (offset > _fileSize || size > _fileSize - offset || size > kMostTableBytes)
        return fail("Error reading: %s\n");
    *buffer = nullptr;
    void* block = malloc(size_t(size) + 1);
    if (!block)
        return fail("Error reading: %s\n");
    static_cast<char*>(block)[size] = 0;  // string tables end in a 0 whatever the file holds
    // An empty table still gives a real one-byte block holding the terminator, so success means a
    // non-null buffer.
    if (size == 0) {
        *buffer = block;
        return kSuccess;
    }
    // readAt gets the address of a separate pointer, so block keeps the malloc address needed by
    // free. The size fits 32 bits because of the table limit above.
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
    // The size must be known before readChecked can be used, since it tests each range against it.
    if (_file->seek(0, SEEK_END) != 0 || _file->tell() < 0)
        return fail("Error reading: %s\n");
    _fileSize = uint64_t(_file->tell());
    // 52 bytes is the length of the 32-bit header, the shorter of the two forms; the class byte
    // that tells them apart lies within it.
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
    // The 64-bit header is 12 bytes longer, so it is read again from the start once the class is
    // known and the file proves long enough.
    if (_class64) {
        if (_fileSize < 64)
            return fail("Error reading: %s\n");
        head = _header;
        if (readAt(0, 64, &head) != kSuccess)
            return kFailure;
    }
    // Position, entry size, count and name-table index of the section headers. Their places shift
    // because three address-sized fields before them grow from 4 to 8 bytes.
    const uint64_t shoff = _class64 ? u64(_header + 40) : u32(_header + 32);
    const unsigned shentsize = u16(_header + (_class64 ? 58 : 46));
    const unsigned shnum = u16(_header + (_class64 ? 60 : 48));
    const unsigned shstrndx = u16(_header + (_class64 ? 62 : 50));
    if (shoff == 0 || shnum == 0)
        return fail("No section headers in: %s\n");
    // Larger entries are accepted: the loop below steps by the file's entry size and reads the
    // fields it knows.
    if (shentsize < (_class64 ? 64u : 40u))
        return fail("Invalid section header size in: %s\n");
    uint8_t* raw = nullptr;
    // Entry size and count are 16-bit values, so their product cannot overflow the 64-bit size.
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
        // Both forms hold the same fields in the same order. Flags, address, offset, size,
        // alignment and entry size are widened to 64 bits, so later code need not ask for the
        // class.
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
    // The table of section names is optional: with index 0, an index out of range or a section of
    // another type, open still succeeds and sectionName returns an empty string.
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

// Finds the section of this type with n others of the same type before it: n = 0 gives the first,
// n = 1 the second. The countdown runs on matching types because && skips it otherwise. Returns -1
// when there are too few.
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

// The offset comes from the file, so it is checked against the table size. The extra zero that
// readChecked appends ends even a name running to the table's last byte.
const char* qxElfFile::getSymbolName(const Symbol* symbol) const
{
    if (!symbol || !_symbolStringTable || symbol->name >= uint32_t(_symbolStringTableSize))
        return nullptr;
    return _symbolStringTable + symbol->name;
}

// Needs a successful open. It replaces symbols loaded earlier and leaves the count at 0 if a step
// fails.
qxResult qxElfFile::loadSymbols()
{
    if (!_file || !_sectionHeaders)
        return kFailure;
    int index = findSection(SHT_SYMTAB, 0);
    if (index < 0)
        return fail("No symbol section in: %s\n");
    // Strings are sought right beside the symbol section, first after it and then before it, and a
    // neighbour counts only if it has the string table type.
    int strings = -1;
    if (index + 1 < _sectionHeaderCount && _sectionHeaders[index + 1].type == SHT_STRTAB)
        strings = index + 1;
    else if (index > 0 && _sectionHeaders[index - 1].type == SHT_STRTAB)
        strings = index - 1;
    if (strings < 0)
        return fail("Can't find symbol string table in: %s\n");
    // Old tables are dropped and nulled before reading, so a failing read leaves no pointer to
    // freed memory.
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
    // Entries take 24 or 16 bytes; a partial one at the end is ignored, so 100 bytes in the 64-bit
    // form give 4 symbols.
    const uint64_t count = symtab.size / entry;
    // At least one element is requested because calloc may return null for zero, which would look
    // like a lack of memory. A non-null _symbols also tells fillSymbolTable that loading is done.
    _symbols = static_cast<Symbol*>(calloc(size_t(count ? count : 1), sizeof(Symbol)));
    if (!_symbols) {
        free(raw);
        return fail("Error reading: %s\n");
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = raw + i * entry;
        Symbol& s = _symbols[i];
        s.name = u32(p);
        // The field order differs here: the 64-bit form puts info, other and section index before
        // value and size, the 32-bit form after them.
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

// Works in two passes with the same tests: the first counts symbols and finds the address range,
// the second adds them. The table needs its capacities and range set before allocateStorage, and
// its storage before add.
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
    // The table takes 32-bit addresses, so higher values are left out, as are 0 and the largest
    // value of the class.
    auto usable = [&](const Symbol& s) { return s.value != 0 && s.value != largest && s.value <= 0xFFFFFFFFu; };
    auto selected = [&](const Symbol& s) {
        // The high four bits of info are the binding and the low four the type: 0x12 is global (1)
        // and a function (2).
        return !globalFunctionsOnly || ((s.info >> 4) == STB_GLOBAL && (s.info & 0xF) == STT_FUNC && usable(s));
    };
    int count = 0;
    uint64_t low = ~uint64_t(0), high = 0;
    for (int i = 0; i < _symbolCount; ++i) {
        const Symbol& s = _symbols[i];
        if (selected(s))
            ++count;
        // The range covers usable symbols of any kind, even those the filter leaves out of the
        // table.
        if (usable(s)) {
            low = s.value < low ? s.value : low;
            high = s.value > high ? s.value : high;
        }
    }
    // The bound on count keeps 4 * count within an int. high stays below low when no symbol had a
    // usable address.
    if (count == 0 || count > 0x1FFFFFFF / 4 || high < low) {
        qxOutputPrintf("No symbols in: %s", _fileName.c_str());
        qxOutputFlush();
        return kFailure;
    }
    table->setCapacity(count);
    table->setHashCapacity(4 * count);
    // The range is widened to multiples of 1024: low 0x1234 becomes 0x1000 and high 0x5678 becomes
    // 0x5800. Near the top of the 32-bit range the sum passes 0xFFFFFFFF and is clamped to it.
    uint64_t top = (high & ~uint64_t(1023)) + 1024;
    table->setAddressRange(uint32_t(low & ~uint64_t(1023)), top > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(top));
    if (table->allocateStorage() != kSuccess)
        return kFailure;
    char name[256];
    for (int i = 0; i < _symbolCount; ++i) {
        const Symbol& s = _symbols[i];
        // Without the filter, selected accepts symbols with unusable addresses too. They were
        // counted, so the capacity is an upper bound, but they are not added.
        if (!selected(s) || !usable(s))
            continue;
        // Clearing the buffer keeps the previous symbol's name from being reused when this one has
        // none.
        name[0] = 0;
        if (const char* text = getSymbolName(&s))
            demangleName(text, name, int(sizeof name));
        uint64_t size = s.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : s.size;
        if (table->add(name, uint32_t(s.value), uint32_t(size), nullptr) < 0)
            return kFailure;
    }
    return kSuccess;
}

// Scans in file order and returns the first function whose range holds the address. name, start
// and size are optional outputs, left untouched when nothing matches.
qxResult qxElfFile::lookupFunction(uint64_t address, char* name, int length, uint64_t* start, uint64_t* size) const
{
    for (int i = 0; i < _symbolCount; ++i) {
        const Symbol& s = _symbols[i];
        if ((s.info & 0xF) != STT_FUNC || s.value == 0)
            continue;
        // A function with no recorded size is taken to span 2 bytes: one at 0x1000 matches 0x1000
        // and 0x1001. The size handed back is still the stored 0.
        uint64_t span = s.size ? s.size : 2;
        // Testing for a lower address first keeps the unsigned subtraction from wrapping to a huge
        // number.
        if (address < s.value || address - s.value >= span)
            continue;
        const char* text = getSymbolName(&s);
        if (name && length > 0) {
            name[0] = 0;
            // demangleName is not const but uses no field of the object, so the cast changes
            // nothing.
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

// Writes a readable name, cut to length and ended by a zero. A name in no known form is copied
// unchanged and counts as success; failure means a null pointer or no room.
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
            // The demangler allocates its result with malloc, so it must be freed here.
            std::free(text);
            return kSuccess;
        }
        // A rejected name goes on to the tests below; freeing null is allowed.
        std::free(text);
    }
    const char* mark = std::strstr(source, "__");
    // Names that merely start with "__", or do not contain it, carry no older encoding and are
    // copied as they are.
    if (!mark || mark == source) {
        std::snprintf(destination, size_t(length), "%s", source);
        return kSuccess;
    }
    // The older form: name__Q<n><len><qualifier>..., or name__<anything>.
    int used = 0;
    const char* p = mark + 2;
    // Each qualifier is a length followed by that many characters. "run__Q23Foo3Bar" has n = 2,
    // reads 3 and "Foo", then 3 and "Bar", and ends as "Foo::Bar::run".
    if (p[0] == 'Q' && p[1] >= '1' && p[1] <= '9') {
        int n = p[1] - '0';
        p += 2;
        for (int q = 0; q < n; ++q) {
            char* end = nullptr;
            long len = std::strtol(p, &end, 10);
            // A missing, non-positive or too large length ends the loop; the qualifiers already
            // written stay, and the base name still follows.
            if (end == p || len <= 0 || long(std::strlen(end)) < len)
                break;
            for (long c = 0; c < len && used < length - 1; ++c)
                destination[used++] = end[c];
            // The colons are written as a pair or not at all, with one byte kept for the final
            // zero.
            if (length - used > 2) {
                destination[used++] = ':';
                destination[used++] = ':';
            }
            p = end + len;
        }
    }
    // The part before "__" comes last. Without a Q form it is the whole result: "area__3Foo" gives
    // "area".
    long base = long(mark - source);
    for (long c = 0; c < base && used < length - 1; ++c)
        destination[used++] = source[c];
    destination[used] = 0;
    return kSuccess;
}

// ---------------------------------------------------------------- dumps

namespace {

// Declared apart from its definition to carry the attribute, which lets the compiler check
// arguments against the format.
void line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void line(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed through "%s", so a percent sign in a symbol name is not read as
    // a format. Lines are cut at 511 characters.
    qxOutputPrintf("%s", text);
    qxOutputFlush();
}

struct Name {
    uint64_t value;
    const char* name;
};

// Taking the array by reference lets N be deduced, so a table can grow without a count to update.
// Unknown values give an empty string, which the dumps can print directly.
template <size_t N>
const char* nameOf(const Name (&names)[N], uint64_t value)
{
    for (const Name& n : names)
        if (n.value == value)
            return n.name;
    return "";
}

const Name kClasses[] = {{0, "ELFCLASSNONE"}, {1, "ELFCLASS32"}, {2, "ELFCLASS64"}};
const Name kData[] = {{0, "ELFDATANONE"}, {1, "ELFDATA2LSB"}, {2, "ELFDATA2MSB"}};
const Name kFileTypes[] = {{0, "ET_NONE"}, {1, "ET_REL"}, {2, "ET_EXEC"}, {3, "ET_DYN"}, {4, "ET_CORE"}};
// Machine 0 is named as file type 0.
const Name kMachines[] = {{0, "ET_NONE"},    {1, "EM_M32"},   {2, "EM_SPARC"}, {3, "EM_386"},
                          {4, "EM_68K"},     {5, "EM_88K"},   {7, "EM_860"},   {8, "EM_MIPS"},
                          {20, "EM_PPC"},    {40, "EM_ARM"},  {62, "EM_X86_64"}, {183, "EM_AARCH64"}};
const Name kSectionTypes[] = {{0, "SHT_NULL"},     {1, "SHT_PROGBITS"},    {2, "SHT_SYMTAB"},
                              {3, "SHT_STRTAB"},   {4, "SHT_RELA"},        {5, "SHT_HASH"},
                              {6, "SHT_DYNAMIC"},  {7, "SHT_NOTE"},        {8, "SHT_NOBITS"},
                              {9, "SHT_REL"},      {10, "SHT_SHLIB"},      {11, "SHT_DYNSYM"},
                              {14, "SHT_INIT_ARRAY"}, {15, "SHT_FINI_ARRAY"}, {16, "SHT_PREINIT_ARRAY"},
                              {17, "SHT_GROUP"},   {18, "SHT_SYMTAB_SHNDX"}};
// These are single bits to be tested with &, since a section can carry several at once; nameOf
// would find nothing for a combination.
const Name kSectionFlags[] = {{0x1, "SHF_WRITE"},      {0x2, "SHF_ALLOC"},    {0x4, "SHF_EXECINSTR"},
                              {0x10, "SHF_MERGE"},     {0x20, "SHF_STRINGS"}, {0x40, "SHF_INFO_LINK"},
                              {0x80, "SHF_LINK_ORDER"}, {0x200, "SHF_GROUP"},  {0x400, "SHF_TLS"}};
const Name kBindings[] = {{0, "STB_LOCAL"}, {1, "STB_GLOBAL"}, {2, "STB_WEAK"}};
const Name kSymbolTypes[] = {{0, "STT_NOTYPE"}, {1, "STT_OBJECT"}, {2, "STT_FUNC"}, {3, "STT_SECTION"},
                             {4, "STT_FILE"},   {5, "STT_COMMON"}, {6, "STT_TLS"}};

}  // namespace

// Returns an empty string and not null for a missing table or bad offset, unlike getSymbolName, so
// dumps need no check.
const char* qxElfFile::sectionName(uint32_t nameOffset) const
{
    if (!_sectionHeaderStringTable || nameOffset >= uint32_t(_sectionHeaderStringTableSize))
        return "";
    return _sectionHeaderStringTable + nameOffset;
}

void qxElfFile::dumpHeader()
{
    const uint8_t* h = _header;
    // Reads a field at its 32-bit or 64-bit place. wide marks fields that grow to 8 bytes in the
    // 64-bit form; e_flags moves but stays at 4 bytes, so it passes false.
    auto word = [&](int at32, int at64, bool wide) -> unsigned long long {
        return _class64 ? (wide ? u64(h + at64) : u32(h + at64)) : u32(h + at32);
    };
    line("    ELF header:\n");
    line("        e_ident[EI_NIDENT]:\n");
    line("            EI_MAG0:    0x%2x\n", h[0]);
    line("            EI_MAG1:    '%c'\n", h[1]);
    line("            EI_MAG2:    '%c'\n", h[2]);
    line("            EI_MAG3:    '%c'\n", h[3]);
    line("            EI_CLASS:   %s\n", nameOf(kClasses, h[4]));
    line("            EI_DATA:    %s\n", nameOf(kData, h[5]));
    line("            EI_VERSION: %d\n", h[6]);
    line("            EI_PAD:     %d\n", h[7]);
    line("        e_type:         %s\n", nameOf(kFileTypes, u16(h + 16)));
    line("        e_machine:      %s\n", nameOf(kMachines, u16(h + 18)));
    line("        e_version:      0x%08x\n", u32(h + 20));
    line("        e_entry:        0x%08llx\n", word(24, 24, true));
    line("        e_phoff:        0x%08llx\n", word(28, 32, true));
    line("        e_shoff:        0x%08llx\n", word(32, 40, true));
    line("        e_flags:        0x%08llx\n", word(36, 48, false));
    // From here six 16-bit fields follow in a row in both forms, so one base offset serves them:
    // the last is at 50 or 62, where open reads it too.
    const int at = _class64 ? 52 : 40;
    line("        e_ehsize:       %d\n", u16(h + at));
    line("        e_phentsize:    %d\n", u16(h + at + 2));
    line("        e_phnum:        %d\n", u16(h + at + 4));
    line("        e_shentsize:    %d\n", u16(h + at + 6));
    line("        e_shnum:        %d\n", u16(h + at + 8));
    line("        e_shstrndx:     %d\n", u16(h + at + 10));
    line("\n");
}

void qxElfFile::dumpSectionHeaders()
{
    line("    Section headers:  %d (0x%x)\n", _sectionHeaderCount, unsigned(_sectionHeaderCount));
    for (int i = 0; i < _sectionHeaderCount; ++i) {
        const Section& s = _sectionHeaders[i];
        std::string flags;
        // Names of the set bits are joined with commas: 0x6 prints "SHF_ALLOC, SHF_EXECINSTR".
        // Bits not in the table still show in the hex number.
        for (const Name& f : kSectionFlags)
            if (s.flags & f.value) {
                if (!flags.empty())
                    flags += ", ";
                flags += f.name;
            }
        line("    Section header [%d]:\n", i);
        line("        sh_name:\t     0x%x \"%s\"\n", s.name, sectionName(s.name));
        line("        sh_type:\t     %s\n", nameOf(kSectionTypes, s.type));
        line("        sh_flags:        0x%08llx (%s)\n", static_cast<unsigned long long>(s.flags), flags.c_str());
        line("        sh_addr:         0x%08llx\n", static_cast<unsigned long long>(s.address));
        line("        sh_offset:       0x%08llx\n", static_cast<unsigned long long>(s.offset));
        line("        sh_size:         0x%08llx\n", static_cast<unsigned long long>(s.size));
        line("        sh_link:         0x%08x\n", s.link);
        line("        sh_info:         0x%08x\n", s.info);
        line("        sh_addralign:    0x%08llx\n", static_cast<unsigned long long>(s.alignment));
        line("        sh_entsize:      0x%08llx\n", static_cast<unsigned long long>(s.entrySize));
    }
}

void qxElfFile::dumpSymbols()
{
    line("    Symbols:  %d (0x%x)\n", _symbolCount, unsigned(_symbolCount));
    for (int i = 0; i < _symbolCount; ++i) {
        const Symbol& s = _symbols[i];
        const char* name = getSymbolName(&s);
        // Reserved indexes such as 0xFFF1, for absolute symbols, normally lie past the section
        // table; getSection then returns null and an empty name is printed.
        const Section* section = getSection(s.sectionIndex);
        line("    Symbol [%d]:\n", i);
        line("        st_name:         0x%08x \"%s\"\n", s.name, name ? name : "");
        line("        st_value:        0x%08llx\n", static_cast<unsigned long long>(s.value));
        line("        st_size:         0x%08llx\n", static_cast<unsigned long long>(s.size));
        line("        st_info:         0x%02x\n", s.info);
        // Binding and type share one byte, so 0x12 prints STB_GLOBAL here and STT_FUNC on the next
        // line.
        line("        bind:            %s\n", nameOf(kBindings, s.info >> 4));
        line("        type:            %s\n", nameOf(kSymbolTypes, s.info & 0xF));
        line("        st_other:        0x%02x\n", s.other);
        line("        st_shndx:        0x%08x \"%s\"\n", s.sectionIndex, section ? sectionName(section->name) : "");
    }
}
