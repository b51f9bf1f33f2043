#pragma once

// The journal buffer: whole sectors of committed transactions gather here
// and go to the circular journal area in one write (two where it wraps).
#include <cstdint>
#include <list>

namespace ku::ZARN {

class kuDCFile;
class kuDCXact;
namespace dc {
struct Layout;
}

class kuDCJournalBuffer {
public:
    kuDCJournalBuffer() = default;
    ~kuDCJournalBuffer();
    kuDCJournalBuffer(const kuDCJournalBuffer&) = delete;
    kuDCJournalBuffer& operator=(const kuDCJournalBuffer&) = delete;

    // The buffer (aligned for unbuffered I/O); false when memory is short.
    bool create();
    bool full() const;
    uint32_t used() const { return _used; }
    // Offset of its first sector in the journal area.
    uint32_t start() const { return _start; }
    const uint8_t* data() const { return _data; }
    uint8_t* sector(uint32_t i) { return _data + i * 512u; }
    // Takes one more sector (the caller has filled sector(used())).
    void grow() { ++_used; }
    void append(const uint8_t* sector);
    // Writes the used sectors at their place in the journal area.
    bool write(kuDCFile& file, const dc::Layout& layout) const;
    // After a write: the next sectors follow the written ones.
    void advance(uint32_t journalSectors);
    // Empty, starting at that offset of the journal area. An empty buffer's
    // sectors are zero already: every write zeroes the sectors it wrote.
    void restart(uint32_t start);
    // Zeroes the whole buffer.
    void zero();

    // Committed into the buffer, not yet written.
    std::list<kuDCXact*> pending;

private:
    uint8_t* _data = nullptr;
    uint32_t _start = 0;
    uint32_t _used = 0;
};

} // namespace ku::ZARN
