#pragma once

// The disk cache of server data: entries keyed by (database, cache id) in
// "cache.dat" in the cache folder, safe across crashes. Every call is
// serialised by one lock; any thread may call.
//
// The simple form for loaders: openDatabase once, then get / put / remove,
// and commit when what was stored must survive a power cut.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ku::ZARN {

struct kuCacheId;
class kuDiskCacheFile;
class kuDCFileSystem;

class kuDiskCache {
public:
    using Handle = uint64_t;

    static constexpr int32_t kOk = 0;
    static constexpr int32_t kBadBuffer = static_cast<int32_t>(0xC0000001u);
    static constexpr int32_t kNotFound = static_cast<int32_t>(0xC0000007u);
    static constexpr int32_t kFailed = static_cast<int32_t>(0xC0000009u);
    static constexpr int32_t kExists = static_cast<int32_t>(0xC0000011u);

    // folder: the cache folder (UTF-8, "/" separators); empty takes the
    // default folder. The limit is clamped to 32 MB - 2 GB. fs: the file
    // layer (the real file system when null).
    kuDiskCache(const std::string& folder, uint64_t sizeLimitBytes, kuDCFileSystem* fs = nullptr);
    kuDiskCache(const char16_t* folder, uint64_t sizeLimitBytes);
    ~kuDiskCache();
    kuDiskCache(const kuDiskCache&) = delete;
    kuDiskCache& operator=(const kuDiskCache&) = delete;

    // $XDG_CACHE_HOME/Solvane, or ~/.cache/Solvane.
    static std::string defaultFolder();
    // Called (on the thread that found it) when the cache file can be neither
    // opened nor created; the cache context installs its event here.
    // Answers the handler it replaces.
    using NoDiskCacheHandler = void (*)();
    static NoDiskCacheHandler setNoDiskCacheHandler(NoDiskCacheHandler handler);

    bool isOpen() const;
    const std::string& folder() const { return _folder; }

    // A database slot for a name of at most 119 single-byte characters; 0 on
    // failure.
    uint16_t openDatabase(const char16_t* name, uint16_t key);

    // The simple form. get gives exactly the bytes that put stored, or
    // kNotFound; an entry whose bytes fail their check is removed.
    int32_t get(uint16_t db, const kuCacheId& id, std::vector<uint8_t>& out);
    int32_t put(uint16_t db, const kuCacheId& id, const void* data, size_t size);
    int32_t remove(uint16_t db, const kuCacheId& id);
    // Everything stored before it returns 0 survives a power cut.
    int32_t commit();
    // Deletes and recreates the cache file.
    int32_t clear() { return reset(); }

    // Entries by handle: the lengths are whole sectors (512 bytes).
    int32_t openEntry(uint16_t db, const kuCacheId& id, Handle& out);
    int32_t createEntry(uint16_t db, const kuCacheId& id, uint64_t size, Handle& out);
    int32_t removeEntry(uint16_t db, const kuCacheId& id);
    uint64_t entrySize(Handle h);
    int32_t readEntry(Handle h, void* data, uint64_t capacity, uint64_t& length);
    int32_t writeEntry(Handle h, const void* data, uint64_t capacity);
    void closeEntry(Handle h);
    // Buffers need no alignment: the file is not opened for direct I/O.
    static constexpr uint32_t bufferAlignment() { return 1; }
    static constexpr uint32_t sectorSize() { return 1; }

    // Writes every change home (a checkpoint) and makes it durable.
    int32_t flush();
    int32_t reset();
    void setSizeLimit(uint64_t bytes);
    uint64_t getSizeLimit() const;

    // For checks: the file object (under no lock; single-threaded use only).
    kuDiskCacheFile* fileForTests() { return _file.get(); }

private:
    void resetAfterIoFailure();
    std::string _folder;
    struct Lock;
    std::unique_ptr<Lock> _lock;
    std::unique_ptr<kuDiskCacheFile> _file;
    std::atomic<bool> _toldFull{false};
};

} // namespace ku::ZARN
