// Opens a cache file whose header, tables, buckets and journal carry the
// fuzzer's edits: the open (checks, replay, repair or reset) must never
// crash, and no entry may come back with bytes other than those stored.
#include "DiskCache/kuDiskCache.h"
#include "DiskCache/kuDiskCacheFile.h"

#include "DiskCacheTestUtil.h"
#include "FaultFileSystem.h"

#include <cstdlib>
#include <cstring>

using namespace ku::ZARN;
using namespace ku::ZARN::test;

namespace {

const std::string kPath = "/f/cache.dat";
constexpr uint32_t kKeys = 60;

size_t sizeOf(uint32_t key) { return 100 + key * 997 % 9000; }

// A file with entries, split buckets and a journal that still holds them
// (the process was killed before its checkpoint), built once.
const std::vector<uint8_t>& baseImage()
{
    static const std::vector<uint8_t> img = [] {
        FaultFileSystem fs;
        auto c = std::make_unique<kuDiskCache>(std::string("/f"), 32u << 20, &fs);
        const uint16_t db = c->openDatabase(u"fuzz", 1);
        for (uint32_t k = 0; k < kKeys; ++k) {
            const auto v = content(k, 0, sizeOf(k));
            c->put(db, makeId(k), v.data(), v.size());
            if (k % 7 == 0)
                c->remove(db, makeId(k / 2));
        }
        c->commit();
        auto copy = fs.copy();
        fs.stopAfter(0);
        c.reset();
        return copy->bytes(kPath);
    }();
    return img;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> img = baseImage();
    // Edits: region byte, 24-bit offset within it, length byte, bytes.
    static const struct {
        size_t start, length;
    } regions[] = {
        {0, 1108},                  // header
        {4096, 32 * 4096},          // group table
        {33 * 4096, 128 * 4096},    // sector bitmaps
        {161 * 4096, 32 * 4096},    // directory
        {193 * 4096, 4096},         // first bucket page
        {1552 * 512, 1520 * 512},   // journal
        {384 * 4096, 64 * 4096},    // the first data or index group
    };
    size_t i = 0;
    while (i + 5 <= size) {
        const auto& r = regions[data[i] % std::size(regions)];
        const size_t off = (size_t(data[i + 1]) | size_t(data[i + 2]) << 8 | size_t(data[i + 3]) << 16) % r.length;
        const size_t n = std::min<size_t>(data[i + 4], size - i - 5);
        for (size_t k = 0; k < n && r.start + off + k < img.size(); ++k)
            img[r.start + off + k] = data[i + 5 + k];
        i += 5 + n;
    }
    if (!size)
        img.resize(img.size() / 3); // a truncated file
    FaultFileSystem fs;
    fs.setBytes(kPath, std::move(img));
    kuDiskCache c(std::string("/f"), 32u << 20, &fs);
    if (!c.isOpen())
        return 0;
    const uint16_t db = c.openDatabase(u"fuzz", 1);
    for (uint32_t k = 0; k < kKeys; ++k) {
        std::vector<uint8_t> out;
        if (c.get(db, makeId(k), out) == 0 && out != content(k, 0, sizeOf(k)))
            std::abort(); // bytes other than those stored
    }
    const auto v = content(999, 1, 3000);
    c.put(db, makeId(999), v.data(), v.size());
    c.remove(db, makeId(3));
    c.flush();
    return 0;
}
