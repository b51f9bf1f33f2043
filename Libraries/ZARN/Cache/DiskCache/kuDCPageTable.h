#pragma once

// The page cache of the disk cache's metadata: 128 frames found by page
// number, each on one of three lists (locked; held, with changes not yet
// home; free, most recently used first), reused least recently used first.
#include "DiskCache/kuDCPage.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace ku::ZARN {

class kuDiskCacheFile;
namespace dc {
struct Layout;
}
class kuDCFile;
class kuDCXact;

class kuDCPageTable {
public:
    enum { kLocked, kHeld, kFreeFrames, kFrameLists };

    explicit kuDCPageTable(kuDiskCacheFile& owner);
    ~kuDCPageTable();
    kuDCPageTable(const kuDCPageTable&) = delete;
    kuDCPageTable& operator=(const kuDCPageTable&) = delete;

    // The frames and their buffers; false when memory is short.
    bool create();
    // Finds or claims the page's frame and locks it; read loads a page not
    // yet loaded, otherwise it starts zeroed (it is about to be overwritten).
    kuDCPage* lock(uint32_t page, bool read);
    void unlock(kuDCPage* f);
    // Marks bytes of the page changed, in the transaction when one is given.
    void markDirty(kuDCXact* x, kuDCPage* f, uint32_t offset, uint32_t length);
    // Adds the page to the transaction (once).
    void join(kuDCXact* x, kuDCPage* f);
    void detach(kuDCXact* x, kuDCPage* f);
    // Writes a changed page home and takes it out of its transactions; a
    // locked page only when forced.
    bool writeBack(kuDCPage* f, bool force);

private:
    struct FrameList {
        kuDCPage head;
        uint32_t count = 0;
        FrameList() { head.prev = head.next = &head; }
    };
    void listRemove(kuDCPage* f);
    void listPushHead(int list, kuDCPage* f);
    kuDCPage* claim(uint32_t page);
    bool readSparse(uint32_t page, uint8_t* buf);

    // The owner's open file and its layout.
    kuDCFile& file() const;
    const dc::Layout& layout() const;

    kuDiskCacheFile& _owner;
    std::unique_ptr<kuDCPage[]> _frames;
    uint8_t* _pool = nullptr;
    std::unordered_map<uint32_t, kuDCPage*> _map;
    FrameList _lists[kFrameLists];
};

} // namespace ku::ZARN
