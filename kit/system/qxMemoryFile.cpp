/*
 * Keeps a process-wide list of named memory blocks and lets a file object read one of them as if
 * it were a file on disk. Registration adds a block under a name. Opening looks the name up, and
 * from then on reads and seeks work on the pointer and size held by the file object, without going
 * back to the list. One mutex guards the list, while the file objects themselves take no lock.
 * Writing and formatted calls report failure.
 */
#include "qxFile.h"

#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The name is copied but the block is only pointed to, so its memory must outlive both the entry
// and any file opened on it.
struct MemoryFileEntry {
    std::string name;
    const void* block;
    unsigned size;
};

std::mutex gEntriesMutex;
// Callers hold gEntriesMutex. The list is allocated once and not destroyed, so it stays usable
// while other static objects are torn down at exit.
std::vector<MemoryFileEntry>& entries()
{
    static std::vector<MemoryFileEntry>* list = new std::vector<MemoryFileEntry>;
    return *list;
}

}  // namespace

void qxRegisterMemoryFile(const char* name, const void* block, unsigned size)
{
    if (!block || !name)
        return;
    qxMemoryFile::registerClass();
    std::lock_guard<std::mutex> lock(gEntriesMutex);
    // Duplicate names are not rejected. Lookups run front to back, so the oldest entry wins until
    // it is unregistered.
    entries().push_back({name, block, size});
}

bool qxGetMemoryFile(const char* name, const void** block, unsigned* size)
{
    std::lock_guard<std::mutex> lock(gEntriesMutex);
    for (const MemoryFileEntry& e : entries()) {
        if (name && e.name == name) {
            if (block)
                *block = e.block;
            if (size)
                *size = e.size;
            return true;
        }
    }
    // A miss clears the outputs, so callers don't keep stale values.
    if (block)
        *block = nullptr;
    if (size)
        *size = 0;
    return false;
}

const char* qxGetMemoryFileName(const void* block)
{
    std::lock_guard<std::mutex> lock(gEntriesMutex);
    for (const MemoryFileEntry& e : entries())
        if (e.block == block)
            return e.name.c_str();
    return nullptr;
}

void qxUnregisterMemoryFile(const char* name)
{
    std::lock_guard<std::mutex> lock(gEntriesMutex);
    auto& list = entries();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (name && it->name == name) {
            list.erase(it);
            return;
        }
    }
}

void qxUnregisterMemoryFileByBlock(const void* block)
{
    std::lock_guard<std::mutex> lock(gEntriesMutex);
    auto& list = entries();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->block == block) {
            list.erase(it);
            return;
        }
    }
}

QX_BEGIN_FIELDS(qxMemoryFile)
    QX_FIELD(_bIsOpen, qxBoolMetaField)
    QX_FIELD(_buffer, qxRawRefMetaField)
    QX_FIELD(_iBufferSize, qxIntMetaField)
    QX_FIELD(_iSeekPosition, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMemoryFile)

qxResult qxMemoryFile::open(int mode)
{
    // An open file keeps its mode and position; the requested mode is ignored.
    if (_bIsOpen)
        return kSuccess;
    if (mode == kDefaultOpenMode)
        mode = _openMode;
    if (mode != kRead && mode != kReadBinary)
        return kFailure;
    const void* block = nullptr;
    unsigned size = 0;
    if (!qxGetMemoryFile(_fileName.get(), &block, &size) || !block)
        return kFailure;
    _openMode = mode;
    _buffer = static_cast<const unsigned char*>(block);
    // Positions are signed 32-bit, so a larger block is readable only up to 0x7FFFFFFF bytes.
    _iBufferSize = size > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(size);
    _fileHandle = const_cast<void*>(block);
    _iSeekPosition = 0;
    _bIsOpen = true;
    setCompleteFilename(_fileName.c_str());
    return kSuccess;
}

void qxMemoryFile::close()
{
    _bIsOpen = false;
}

qxFile* qxMemoryFile::openFile(const char* name, const char* mode)
{
    if (!name || !mode)
        return nullptr;
    int m;
    if (std::strcmp(mode, "r") == 0)
        m = kRead;
    else if (std::strcmp(mode, "rb") == 0)
        m = kReadBinary;
    else
        return nullptr;
    // The copy keeps the text valid even if name points at this object's own stored name. Closing
    // first matters because open() returns early on an open file.
    std::string copy = name;
    close();
    storeFileName(copy.c_str());
    return open(m) == kSuccess ? this : nullptr;
}

// Copies what is left, including a trailing partial element, but counts whole elements. With 10
// bytes left, 3 elements of 4 bytes copy 10 bytes, advance by 10 and return 2.
int qxMemoryFile::read(void* destination, int elementSize, int count)
{
    if (!_bIsOpen)
        return -1;
    if (elementSize <= 0 || count <= 0 || _iSeekPosition >= _iBufferSize)
        return 0;
    int64_t wanted = int64_t(elementSize) * count;
    int64_t available = int64_t(_iBufferSize) - _iSeekPosition;
    int64_t n = wanted < available ? wanted : available;
    std::memcpy(destination, _buffer + _iSeekPosition, size_t(n));
    _iSeekPosition += int32_t(n);
    return int(n / elementSize);
}

// The read completes before the callback runs, on the same thread; a closed file passes it -1.
void qxMemoryFile::readWithCallback(void* destination, int count, ReadCallback callback, void* user)
{
    int n = read(destination, 1, count);
    if (callback)
        callback(n, user);
}

int qxMemoryFile::write(const void*, int, int)
{
    return -1;
}

int qxMemoryFile::vscanf(const char*, va_list)
{
    return -1;
}

int qxMemoryFile::vprintf(const char*, va_list)
{
    return -1;
}

int qxMemoryFile::flush()
{
    return 0;
}

int qxMemoryFile::getc()
{
    if (!_bIsOpen || _iSeekPosition < 0 || _iSeekPosition >= _iBufferSize)
        return -1;
    // Bytes are unsigned, so 0xFF returns 255 and stays distinct from the -1 at the end.
    return _buffer[_iSeekPosition++];
}

int qxMemoryFile::ungetc(int)
{
    return -1;
}

int qxMemoryFile::putc(int)
{
    return -1;
}

char* qxMemoryFile::gets(char*, int)
{
    return nullptr;
}

int qxMemoryFile::puts(const char*)
{
    return -1;
}

int qxMemoryFile::seek(long offset, int whence)
{
    if (!_bIsOpen)
        return -1;
    int64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = _iSeekPosition; break;
    case 2: base = _iBufferSize; break;
    default: return -1;
    }
    int64_t position = base + offset;
    if (position < 0)
        return -1;  // the position stays where it was
    // In a 100-byte file, seek(20, 2) returns -1 yet tell() then gives 120; seeking to exactly 100
    // succeeds.
    if (position > _iBufferSize) {
        // A position past the end stays in force: reads then find nothing.
        _iSeekPosition = position > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(position);
        return -1;
    }
    _iSeekPosition = int32_t(position);
    return 0;
}

long qxMemoryFile::tell()
{
    return _bIsOpen ? long(_iSeekPosition) : -1;
}
