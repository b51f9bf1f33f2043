// Stamps of the diagnostics tables: a table takes a new one whenever an entry
// may have left its place (emptied, cut, freed, copied over, read), and no
// two tables share one, so a place known under a stamp holds the same entry
// while its table's stamp is unchanged.
#pragma once

#include <atomic>
#include <cstdint>

inline uint64_t qxNextTableStamp()
{
    static std::atomic<uint64_t> stamps{0};
    return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}
