// The processor's identification and time-stamp instructions, the performance
// counter and the operating-system version, for the kit's machine identification.
#pragma once

#include "BaseTypes.h"

#include <cstdint>
#include <string>

namespace win32 {

// Runs the identification instruction for a leaf; false when the processor has
// none (not x86) or the leaf is above the highest one it reports.
bool cpuid(std::uint32_t leaf, std::uint32_t regs[4]);  // eax, ebx, ecx, edx
// The time-stamp counter; 0 where there is none.
std::uint64_t readTimeStampCounter();
bool hasTimeStampCounter();
// Whether an SSE instruction runs (x86-64 always has it; elsewhere false).
bool sseUsable();

union LARGE_INTEGER {
    std::int64_t QuadPart;
};
// A monotonic counter in nanoseconds: frequency 1,000,000,000.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// The operating system's name in lower case ("linux"), from uname.
std::string operatingSystemName();

}  // namespace win32
