#pragma once

// A file system in memory under the disk cache. It counts writes and can
// stop after the Nth (that write torn), and it keeps what was synced apart
// from what was only written, so that a crash image can drop or reorder
// every write since the last sync.
#include "DiskCache/kuDCFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ku::ZARN::test {

class FaultFileSystem final : public kuDCFileSystem {
public:
    struct Write {
        uint64_t offset;
        std::vector<uint8_t> bytes;
        bool truncate = false;
        uint64_t size = 0;
    };
    struct Data {
        std::vector<uint8_t> durable;
        std::vector<uint8_t> current;
        std::vector<Write> pending;
        // The 4-KB blocks that hold space on the disk: written or reserved
        // (the rest of the file is holes).
        std::set<uint64_t> blocks;
    };

    std::unique_ptr<kuDCFile> open(const std::string& path, Open how) override;
    bool remove(const std::string& path) override;
    bool makeDirs(const std::string&) override { return true; }
    std::vector<Entry> list(const std::string& folder) override;

    // Stops after this many further writes: that write is torn and every
    // later call fails, as after a power cut. Negative: never.
    void stopAfter(int64_t writes) { _left = writes; }
    bool crashed() const { return _crashed; }
    uint64_t writes() const { return _writes; }
    uint64_t syncs() const { return _syncs; }
    // Fails every read from now on (an I/O error).
    void failReads(bool on) { _failReads = on; }
    // A full disk, as the kernel has it: a write that needs a block the file
    // does not hold yet (a hole or past its end) fails for want of room,
    // writes into blocks it holds go on.
    void fullDisk(bool on) { _full = on; }
    // A file system that cannot reserve space: reserving succeeds without
    // taking any, as where fallocate is not supported.
    void reserveTakesNoSpace(bool on) { _reserveTakesNoSpace = on; }

    // What the disk could hold after the power cut: the synced bytes plus a
    // random subset of the later writes in a random order, and some sectors
    // of the torn one (a sector is written whole or not at all). The image's
    // files are all durable.
    std::unique_ptr<FaultFileSystem> crashImage(std::mt19937& rng) const;
    // The current contents, everything durable (a clean stop).
    std::unique_ptr<FaultFileSystem> copy() const;

    bool exists(const std::string& path) const { return _files.count(path) != 0; }
    std::vector<uint8_t>& bytes(const std::string& path) { return _files[path]->current; }
    // Replaces a file's contents (durable).
    void setBytes(const std::string& path, std::vector<uint8_t> bytes);

private:
    friend class FaultFile;
    std::map<std::string, std::shared_ptr<Data>> _files;
    int64_t _left = -1;
    bool _crashed = false;
    bool _failReads = false;
    bool _full = false;
    bool _reserveTakesNoSpace = false;
    uint64_t _writes = 0;
    uint64_t _syncs = 0;
    // The torn write: its file and the part that reached the disk.
    std::string _tornPath;
    Write _torn;
};

} // namespace ku::ZARN::test
