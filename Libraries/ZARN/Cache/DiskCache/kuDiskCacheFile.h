#pragma once

// The file object of the disk cache: opens, formats and closes "cache.dat",
// keeps its header and databases, and runs the entry operations over the
// parts it is made of: the page table, the journal, the group table, the
// index and the handle table. It has no lock; the front (kuDiskCache)
// serialises every call.
#include "Cache/kuCacheId.h"
#include "DiskCache/kuDCFile.h"
#include "DiskCache/kuDCFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ku::ZARN {

class kuDCGroupTable;
class kuDCHandleTable;
class kuDCIndex;
class kuDCJournal;
class kuDCPage;
class kuDCPageTable;
class kuDCXact;

namespace dcst {
constexpr int32_t kOk = 0;
constexpr int32_t kBadBuffer = static_cast<int32_t>(0xC0000001u);
constexpr int32_t kNotFound = static_cast<int32_t>(0xC0000007u);
constexpr int32_t kFailed = static_cast<int32_t>(0xC0000009u);
constexpr int32_t kExists = static_cast<int32_t>(0xC0000011u);
constexpr int32_t kStale = static_cast<int32_t>(0xC0000012u);
} // namespace dcst

class kuDiskCacheFile {
public:
    using Handle = uint64_t;

    struct Options {
        kuDCFileSystem* fs = nullptr;
        // Seconds since 1970; the default is the system clock.
        std::function<uint32_t()> clock;
        // Reports of files that failed their checks and were reset.
        std::function<void(const char*)> report;
    };

    kuDiskCacheFile(const std::string& folder, uint64_t limit, Options options);
    ~kuDiskCacheFile();
    kuDiskCacheFile(const kuDiskCacheFile&) = delete;
    kuDiskCacheFile& operator=(const kuDiskCacheFile&) = delete;

    bool isOpen() const { return _file != nullptr; }
    const std::string& path() const { return _path; }
    // Closes (after a checkpoint) and opens again; recreate deletes the file.
    bool open(bool recreate);
    void close();

    uint16_t openDatabase(const char16_t* name, uint16_t key);
    int32_t openEntry(uint16_t db, const kuCacheId& id, Handle& out);
    int32_t createEntry(uint16_t db, const kuCacheId& id, uint64_t size, Handle& out);
    int32_t removeEntry(uint16_t db, const kuCacheId& id);
    uint64_t entrySize(Handle h);
    int32_t readEntry(Handle h, void* data, uint64_t capacity, uint64_t& length);
    int32_t writeEntry(Handle h, const void* data, uint64_t capacity);
    void closeEntry(Handle h);
    // Reads an entry without keeping a handle (the group's time is touched).
    int32_t readDirect(uint16_t db, const kuCacheId& id, std::vector<uint8_t>& out);
    // Stores an entry in one step (an existing one is replaced); the record
    // never reaches the journal before the bytes it points at.
    int32_t put(uint16_t db, const kuCacheId& id, const void* data, uint64_t size);
    int32_t checkpoint(bool force);
    // Makes every committed transaction and written entry durable.
    int32_t commitDurable();
    void applySizeLimit(uint64_t bytes);
    uint64_t configuredLimit() const { return _configuredLimit; }
    // Whether the last failure came from the file (I/O or a broken index),
    // which is what makes the front reset the cache.
    bool lastFailureWasIo() const { return _ioFailure; }
    // Whether a write was refused because the disk is full: the file is
    // sound, the one entry is not stored.
    bool lastFailureWasFull() const { return _diskFull; }
    // Forgets the failures of earlier operations (the front calls it before
    // each one, so that only the operation's own failure counts).
    void clearFailure() { _ioFailure = _diskFull = false; }
    // Bytes of the large entries' files in the folder.
    uint64_t largeBytes() const { return _largeBytes; }

    // Checks of the whole file for tests and the fuzzer: the header, the group
    // table against the bitmaps, the directory and bucket ranges, the order of
    // records and that no two valid records share a sector. Empty when sound.
    std::string verify();
    // Every valid record: (database id, cache id bytes).
    struct EntryInfo {
        uint16_t db;
        kuCacheId id;
        bool large;
        uint32_t fileNumber; // of a large entry
    };
    std::vector<EntryInfo> listEntries();
    // Where a valid record points (first sector or file number) and the
    // generation it carries; false when there is none.
    bool locate(uint16_t db, const kuCacheId& id, uint32_t& first, uint32_t& generation, bool& large);
    uint32_t appliedLimit() const;
    void removeLargeFile(uint32_t number) { _fs->remove(largePath(number)); }
    uint32_t groupGeneration(uint32_t g) const;
    uint16_t groupFlags(uint32_t g) const;
    // Counts of the group lists: busy, index, idle, free, reserve.
    void listCounts(uint32_t out[5]) const;
    const uint8_t* header() const { return _hdr; }
    uint32_t journalWritePosition() const;
    uint32_t nextSerial() const;

private:
    friend struct kuDiskCacheFileTestAccess;
    friend class kuDCPageTable;
    friend class kuDCJournal;
    friend class kuDCGroupTable;
    friend class kuDCIndex;

    // Files and time.
    uint32_t now();
    std::string largePath(uint32_t number) const;
    void fail(bool io)
    {
        if (io && _file && _file->lastFailureWasFull())
            _diskFull = true;
        else
            _ioFailure = _ioFailure || io;
    }
    // The large entries' files: removed all (a new file), or counted.
    void removeLargeFiles();
    void countLargeFiles();
    // Makes room within the size limit for a large entry of that many bytes
    // by removing the oldest large entries; false when it cannot fit.
    bool fitLarge(uint64_t bytes);
    // Whether taking the free group would grow the folder beyond the limit.
    bool growthOverLimit(uint32_t g);
    void roomForAGroup();
    bool load();
    // After a replay: removes the entries whose bytes did not reach the disk.
    bool dropUnwrittenEntries();
    bool format(uint32_t limit);
    void freeMemory();

    // Header.
    bool slotInUse(uint16_t db) const;
    void writeHeader(kuDCXact* x, kuDCPage* page0, uint32_t offset, uint32_t length);

    std::string _folder;
    std::string _path;
    uint64_t _configuredLimit = 0;
    kuDCFileSystem* _fs;
    std::function<uint32_t()> _clock;
    std::function<void(const char*)> _report;
    std::unique_ptr<kuDCFile> _file;
    uint8_t _hdr[dc::kHeaderBytes] = {};
    dc::Layout _layout;
    bool _ioFailure = false;
    bool _diskFull = false;
    uint64_t _largeBytes = 0;

    // The parts of an open file (none while it is closed).
    std::unique_ptr<kuDCPageTable> _pages;
    std::unique_ptr<kuDCJournal> _journal;
    std::unique_ptr<kuDCGroupTable> _groups;
    std::unique_ptr<kuDCIndex> _index;
    // For the file object's life: handle numbers are never reused.
    std::unique_ptr<kuDCHandleTable> _handles;
};

} // namespace ku::ZARN
