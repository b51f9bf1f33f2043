/*
 * Answers questions about the processor, the clock and the system without keeping state, so the
 * functions can be called in any order. The x86 instructions are compiled only where SOLVANE_X86
 * is defined; elsewhere the same functions give zeros or false. The check for a time-stamp counter
 * goes through cpuid, while reading the counter checks nothing first.
 */
#include "Processor.h"

#include <cctype>
#include <ctime>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define SOLVANE_X86 1
#endif

namespace win32 {

bool cpuid(std::uint32_t leaf, std::uint32_t regs[4])
{
#ifdef SOLVANE_X86
    unsigned a, b, c, d;
    if (!__get_cpuid(leaf, &a, &b, &c, &d)) {
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        return false;
    }
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    return false;
#endif
}

bool hasTimeStampCounter()
{
#ifdef SOLVANE_X86
    std::uint32_t r[4];
    // Leaf 1 returns feature flags in edx, here r[3]; bit 4 stands for the time-stamp counter.
    return cpuid(1, r) && (r[3] & (1u << 4));
#else
    return false;
#endif
}

std::uint64_t readTimeStampCounter()
{
#ifdef SOLVANE_X86
    return __rdtsc();
#else
    return 0;
#endif
}

bool sseUsable()
{
#if defined(__x86_64__) || defined(__SSE__)
    return true;  // part of the x86-64 base; the OS always saves the state
#else
    return false;
#endif
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
        return FALSE;
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return FALSE;
    // Widened before the multiplication, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
    // 2000000005.
    count->QuadPart = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 1000000000;
    return TRUE;
}

std::string operatingSystemName()
{
    struct utsname name;
    if (uname(&name) != 0)
        return std::string();
    std::string out = name.sysname;
    // The cast keeps tolower defined for bytes above 127, which are negative where char is signed.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace win32
