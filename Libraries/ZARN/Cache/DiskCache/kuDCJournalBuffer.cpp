/*
 * Gathers journal sectors in one memory block and writes them to the circular journal area.
 * Sectors enter through append, or through sector and grow, and count from the start offset. A
 * write changes no state here, so advance has to follow a successful one to move the start and
 * empty the buffer for the next commits.
 */
#include "DiskCache/kuDCJournalBuffer.h"

#include "DiskCache/kuDCFile.h"
#include "DiskCache/kuDCFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ku::ZARN {

using namespace dc;

kuDCJournalBuffer::~kuDCJournalBuffer() { std::free(_data); }

bool kuDCJournalBuffer::create()
{
    _data = static_cast<uint8_t*>(std::aligned_alloc(kPage, kJournalBufferBytes));
    if (!_data)
        return false;
    std::memset(_data, 0, kJournalBufferBytes);
    _start = _used = 0;
    return true;
}

bool kuDCJournalBuffer::full() const { return _used == kJournalBufferSectors; }

void kuDCJournalBuffer::append(const uint8_t* s)
{
    std::memcpy(_data + static_cast<size_t>(_used) * kSector, s, kSector);
    ++_used;
}

bool kuDCJournalBuffer::write(kuDCFile& file, const Layout& layout) const
{
    const uint32_t n = layout.journalSectors;
    // With 100 journal sectors, a start of 96 and 10 used, 4 sectors fill the end of the area and
    // 6 go to its first sector.
    const uint32_t first = std::min(_used, n - _start);
    if (!file.write(static_cast<uint64_t>(layout.journalSector + _start) * kSector, _data, first * kSector))
        return false;
    if (first < _used &&
        !file.write(static_cast<uint64_t>(layout.journalSector) * kSector, _data + first * kSector,
                    (_used - first) * kSector))
        return false;
    return true;
}

void kuDCJournalBuffer::advance(uint32_t journalSectors)
{
    _start = (_start + _used) % journalSectors;
    std::memset(_data, 0, static_cast<size_t>(_used) * kSector);
    _used = 0;
}

void kuDCJournalBuffer::restart(uint32_t start)
{
    _start = start;
    _used = 0;
}

void kuDCJournalBuffer::zero() { std::memset(_data, 0, kJournalBufferBytes); }

} // namespace ku::ZARN
