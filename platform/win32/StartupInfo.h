#pragma once

#include <cstdint>

// The start-up information record of a process, as far as callers look at it.
struct STARTUPINFOA {
    std::uint32_t cb;  // size of the record, set by GetStartupInfoA
    // The title the process was started with, or null. On Linux: the desktop
    // entry a launcher started it from, else the program's path. Owned by the
    // process: the same text for every call, valid until the process ends.
    char* lpTitle;
};

// Fills the record. Safe from any thread; the title is captured on the first call.
void GetStartupInfoA(STARTUPINFOA* lpStartupInfo);
