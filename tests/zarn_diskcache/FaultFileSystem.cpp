/*
 * Keeps files in memory and imitates a disk that fills up, refuses reads or stops at a chosen
 * write. Each file has a current image, which reads see, a durable image, and a queue of changes
 * not yet synced. Writes and truncations alter the current image and join the queue; a sync
 * replays the queue onto the durable image. After a crash, crashImage builds a new file system
 * from the durable images plus a random part of the queues.
 */
#include "FaultFileSystem.h"

#include <algorithm>
#include <cstring>

namespace ku::ZARN::test {

namespace {

// A write past the end fills the gap with zeros: 4 bytes at offset 20 of a 10-byte image give 24
// bytes, with 10 to 19 zero.
void applyTo(std::vector<uint8_t>& img, const FaultFileSystem::Write& w)
{
    if (w.truncate) {
        img.resize(w.size);
        return;
    }
    if (img.size() < w.offset + w.bytes.size()) {
        // Doubling the capacity keeps a long run of appends from copying the whole image each
        // time.
        if (img.capacity() < w.offset + w.bytes.size())
            img.reserve(std::max<size_t>(w.offset + w.bytes.size(), 2 * img.capacity()));
        img.resize(w.offset + w.bytes.size(), 0);
    }
    std::memcpy(img.data() + w.offset, w.bytes.data(), w.bytes.size());
}

void take(std::set<uint64_t>& blocks, uint64_t offset, uint64_t n)
{
    // Testing `n` first matters: with n and offset both 0, offset + n - 1 would wrap around. For
    // 200 bytes at offset 4000 the loop visits blocks 0 and 1.
    for (uint64_t b = offset / 4096; n && b <= (offset + n - 1) / 4096; ++b)
        blocks.insert(b);
}

bool holds(const std::set<uint64_t>& blocks, uint64_t offset, uint64_t n)
{
    for (uint64_t b = offset / 4096; n && b <= (offset + n - 1) / 4096; ++b)
        if (!blocks.count(b))
            return false;
    return true;
}

} // namespace

// Handles on one path share its data, which also outlives a removal of the path. The file system
// is held by a plain pointer and must outlive its handles.
class FaultFile final : public kuDCFile {
public:
    FaultFile(FaultFileSystem* fs, std::string path, std::shared_ptr<FaultFileSystem::Data> d)
        : _fs(fs), _path(std::move(path)), _d(std::move(d)) {}

    bool read(uint64_t offset, void* data, size_t n) override
    {
        // A read that reaches past the end fails as a whole; nothing is copied.
        if (_fs->_failReads || offset + n > _d->current.size())
            return false;
        std::memcpy(data, _d->current.data() + offset, n);
        return true;
    }

    bool write(uint64_t offset, const void* data, size_t n) override
    {
        if (_fs->_crashed)
            return false;
        _full = false;
        // A full disk still accepts writes into blocks the file already holds. A refused write
        // changes no contents and does not use up the crash countdown.
        if (_fs->_full && !holds(_d->blocks, offset, n)) {
            _full = true;
            return false;
        }
        take(_d->blocks, offset, n);
        ++_fs->_writes;
        FaultFileSystem::Write w{offset, std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                                              static_cast<const uint8_t*>(data) + n)};
        // `_left` is the number of writes that still succeed: with 2, the third is the torn one.
        // It is set aside for crashImage and reaches neither the current image nor the queue. A
        // negative value never triggers the crash.
        if (_fs->_left == 0) {
            _fs->_crashed = true;
            _fs->_tornPath = _path;
            _fs->_torn = std::move(w);
            return false;
        }
        if (_fs->_left > 0)
            --_fs->_left;
        applyTo(_d->current, w);
        _d->pending.push_back(std::move(w));
        return true;
    }

    bool sync() override
    {
        if (_fs->_crashed)
            return false;
        ++_fs->_syncs;
        for (const auto& w : _d->pending)
            applyTo(_d->durable, w);
        _d->pending.clear();
        return true;
    }

    bool truncate(uint64_t size) override
    {
        if (_fs->_crashed)
            return false;
        FaultFileSystem::Write w{0, {}, true, size};
        applyTo(_d->current, w);
        _d->pending.push_back(std::move(w));
        return true;
    }

    int64_t size() override { return static_cast<int64_t>(_d->current.size()); }

    bool reserve(uint64_t offset, uint64_t n) override
    {
        _full = false;
        // Reports success without taking blocks, so a later write can still find the disk full.
        if (_fs->_reserveTakesNoSpace)
            return true;
        if (_fs->_full && !holds(_d->blocks, offset, n)) {
            _full = true;
            return false;
        }
        take(_d->blocks, offset, n);
        return true;
    }

    bool lastFailureWasFull() const override { return _full; }

private:
    bool _full = false;
    FaultFileSystem* _fs;
    std::string _path;
    std::shared_ptr<FaultFileSystem::Data> _d;
};

std::unique_ptr<kuDCFile> FaultFileSystem::open(const std::string& path, Open how)
{
    if (_crashed)
        return nullptr;
    auto it = _files.find(path);
    if (how == Open::Existing && it == _files.end())
        return nullptr;
    if (how == Open::CreateNew && it != _files.end())
        return nullptr;
    if (it == _files.end() || how == Open::CreateTruncate) {
        // Truncating an existing file keeps its data object, so the old durable contents can
        // reappear after a crash until the truncation is synced.
        auto d = it == _files.end() ? std::make_shared<Data>() : it->second;
        if (how == Open::CreateTruncate && it != _files.end()) {
            Write w{0, {}, true, 0};
            applyTo(d->current, w);
            d->pending.push_back(std::move(w));
        }
        _files[path] = d;
        return std::make_unique<FaultFile>(this, path, d);
    }
    return std::make_unique<FaultFile>(this, path, it->second);
}

bool FaultFileSystem::remove(const std::string& path)
{
    if (_crashed)
        return false;
    _files.erase(path);
    return true;
}

std::vector<kuDCFileSystem::Entry> FaultFileSystem::list(const std::string& folder)
{
    std::vector<Entry> out;
    const std::string prefix = folder + "/";
    for (const auto& [path, d] : _files)
        if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos)
            out.push_back({path.substr(prefix.size()), d->current.size()});
    return out;
}

void FaultFileSystem::setBytes(const std::string& path, std::vector<uint8_t> bytes)
{
    // A new data object replaces the old one; handles opened earlier keep the old contents.
    auto d = std::make_shared<Data>();
    take(d->blocks, 0, bytes.size());
    d->durable = bytes;
    d->current = std::move(bytes);
    _files[path] = d;
}

std::unique_ptr<FaultFileSystem> FaultFileSystem::copy() const
{
    auto out = std::make_unique<FaultFileSystem>();
    for (const auto& [p, d] : _files) {
        out->setBytes(p, d->current);
        // Reserved blocks can lie beyond the file's bytes, so the set is copied instead of being
        // derived from the size.
        out->_files[p]->blocks = d->blocks;
    }
    out->_reserveTakesNoSpace = _reserveTakesNoSpace;
    return out;
}

// Leaves this file system unchanged, so repeated calls with the same generator can give different
// outcomes of one crash.
std::unique_ptr<FaultFileSystem> FaultFileSystem::crashImage(std::mt19937& rng) const
{
    auto out = std::make_unique<FaultFileSystem>();
    for (const auto& [p, d] : _files) {
        std::vector<uint8_t> img = d->durable;
        std::vector<const Write*> kept;
        for (const Write& w : d->pending)
            if (rng() % 2)
                kept.push_back(&w);
        // Unsynced writes reach the disk in any order.
        if (rng() % 2)
            std::shuffle(kept.begin(), kept.end(), rng);
        for (const Write* w : kept)
            applyTo(img, *w);
        if (p == _tornPath && !_torn.truncate && !_torn.bytes.empty()) {
            // The torn write: some of its sectors reached the disk, in any
            // order (a sector itself is written whole or not at all).
            const size_t sectors = (_torn.bytes.size() + 511) / 512;
            for (size_t k = 0; k < sectors; ++k) {
                if (rng() % 2)
                    continue;
                const size_t n = std::min<size_t>(512, _torn.bytes.size() - k * 512);
                Write t{_torn.offset + k * 512,
                        std::vector<uint8_t>(_torn.bytes.begin() + k * 512, _torn.bytes.begin() + k * 512 + n)};
                applyTo(img, t);
            }
        }
        out->setBytes(p, std::move(img));
        out->_files[p]->blocks = d->blocks;
    }
    return out;
}

} // namespace ku::ZARN::test
