#pragma once

// The file layer under the disk cache: positioned reads and writes, a data
// sync, and the few folder operations it needs. Tests put a fault-injecting
// implementation here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ku::ZARN {

class kuDCFile {
public:
    virtual ~kuDCFile() = default;
    // Each call moves all n bytes or fails; a read that ends past the end of
    // the file fails.
    virtual bool read(uint64_t offset, void* data, size_t n) = 0;
    virtual bool write(uint64_t offset, const void* data, size_t n) = 0;
    // Makes every write before it durable (fdatasync).
    virtual bool sync() = 0;
    virtual bool truncate(uint64_t size) = 0;
    // -1 on failure.
    virtual int64_t size() = 0;
    // Takes the file for this object alone while it is open (another program
    // or another open of the same file is refused); false when someone else
    // holds it.
    virtual bool lockExclusive() { return true; }
    // Reserves the space of [offset, offset + n), so that writes there
    // cannot fail later for want of room; false when the disk has no room.
    virtual bool reserve(uint64_t offset, uint64_t n)
    {
        (void)offset;
        (void)n;
        return true;
    }
    // Whether the last call failed because the disk is full (or the user's
    // quota used up), rather than for a fault of the file.
    virtual bool lastFailureWasFull() const { return false; }
};

class kuDCFileSystem {
public:
    enum class Open { Existing, CreateNew, CreateTruncate };
    virtual ~kuDCFileSystem() = default;
    // Files are created with mode 0600. Null when the file cannot be opened.
    virtual std::unique_ptr<kuDCFile> open(const std::string& path, Open how) = 0;
    virtual bool remove(const std::string& path) = 0;
    // Creates the folder and its parents (0700); true when it exists afterwards.
    virtual bool makeDirs(const std::string& path) = 0;
    // The plain files of a folder: names and sizes.
    struct Entry {
        std::string name;
        uint64_t size;
    };
    virtual std::vector<Entry> list(const std::string& folder)
    {
        (void)folder;
        return {};
    }

    // The real file system (POSIX).
    static kuDCFileSystem& posix();
};

} // namespace ku::ZARN
