/*
 * Reads the processor's identification words once, keeps them for the life of the process and
 * answers numbered queries by cutting bit fields out of them. The way in is qxGetCpuInfo: its
 * first call fills gWords under a once flag, and later calls only decode. Reading and decoding are
 * separate steps, so qxDecodeCpuInfo works just as well on words that came from a given function.
 * The clock, query 58, has to be measured instead; that happens on its first request, and gSpeed
 * keeps the result.
 */
#include "qxCpuInfo.h"

#include "win32/Processor.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

int vendorCode(const char* vendor)
{
    if (std::strcmp(vendor, "AuthenticAMD") == 0)
        return 1;
    if (std::strcmp(vendor, "GenuineIntel") == 0)
        return 2;
    if (std::strcmp(vendor, "CyrixInstead") == 0)
        return 3;
    if (std::strcmp(vendor, "CentaurHauls") == 0)
        return 4;
    return 0;
}

uint32_t bit(uint32_t word, int n)
{
    return (word >> n) & 1u;
}

uint32_t byteOf(uint32_t word, int n)  // 0 is the most significant
{
    // For n = 1 the shift is 16, so 0x11223344 gives 0x22.
    return (word >> (24 - 8 * n)) & 0xFFu;
}

std::once_flag gIdentifyOnce;
qxCpuIdWords gWords;
std::once_flag gSpeedOnce;
unsigned gSpeed = 100;

void storeWords(char* out, const uint32_t* words, int count)
{
    // Bytes are copied in memory order, low byte of each register first on a little-endian
    // processor, which is how the identification texts are packed. No terminator is written.
    std::memcpy(out, words, size_t(count) * 4);
}

}  // namespace

void qxReadCpuIdWords(qxCpuIdWords* w, qxCpuIdFunction cpuid)
{
    if (!cpuid)
        cpuid = &win32::cpuid;
    // Clearing first lets each early return below leave a usable record: flags 0 and texts empty.
    // It also ends the vendor text, since 12 of its 13 bytes are written.
    std::memset(w, 0, sizeof *w);
    uint32_t r[4];
    if (!cpuid(0, r))
        return;
    w->available = true;
    // Function 0 spreads the text over EBX, EDX, ECX in that order, so the last two registers are
    // swapped here.
    uint32_t vendorWords[3] = {r[1], r[3], r[2]};
    storeWords(w->vendor, vendorWords, 3);
    uint32_t highest = r[0];
    // The vendor text is still valid in this case, so available stays true while signature and
    // features stay 0.
    if (highest == 0)
        return;
    if (cpuid(1, r)) {
        w->signature = r[0];
        w->features = r[3];
    }
    // Before the extended functions: a processor without them still has SSE.
    w->sseUsable = bit(w->features, 25) && win32::sseUsable();
    if (!cpuid(0x80000000u, r))
        return;
    uint32_t highestExtended = r[0];
    if (highestExtended >= 0x80000001u) {
        // The brand text needs functions 0x80000002 to 0x80000004, 16 characters from each, so all
        // three must exist before the first is asked.
        if (highestExtended > 0x80000003u) {
            for (uint32_t f = 0; f < 3; ++f) {
                cpuid(0x80000002u + f, r);
                storeWords(w->brand + 16 * f, r, 4);
            }
            w->brand[48] = 0;
        }
        if (highestExtended > 0x80000004u)
            cpuid(0x80000005u, w->l1);
        if (highestExtended > 0x80000005u)
            cpuid(0x80000006u, w->l2);
        if (cpuid(0x80000001u, r))
            w->extFeatures = r[3];
    }
}

// Codes 1 to 6 belong to vendor 1 and 7 to 21 to vendor 2, so a code other than 0 also implies its
// vendor. Vendor 2, family 6, model 8 gives 19.
int qxCpuTypeCode(int vendor, int family, int model)
{
    if (vendor == 1) {
        if (family == 4)
            return 1;
        if (family == 5) {
            if (model <= 3)
                return 2;
            if (model <= 7)
                return 3;
            if (model == 8)
                return 4;
            return 5;
        }
        if (family == 6)
            return 6;
        return 0;
    }
    if (vendor == 2) {
        if (family == 4) {
            switch (model) {
            case 0: case 1: return 7;
            case 2: return 8;
            case 3: return 9;
            case 4: return 10;
            case 5: return 11;
            case 7: return 12;
            case 8: return 13;
            default: return 0;
            }
        }
        if (family == 5) {
            if (model >= 1 && model <= 3)
                return 14;
            if (model == 4)
                return 15;
            return 0;
        }
        if (family == 6) {
            switch (model) {
            case 1: return 16;
            case 3: case 5: return 17;
            case 6: return 18;
            case 7: case 8: case 10: case 11: return 19;
            default: return 20;
            }
        }
        if (family == 15)
            return 21;
    }
    return 0;
}

uintptr_t qxDecodeCpuInfo(const qxCpuIdWords& w, int query)
{
    if (!w.available)
        return 0;
    int vendor = vendorCode(w.vendor);
    // Only the base fields count: bits 8 to 11 are the family and bits 4 to 7 the model, so 0x683
    // gives family 6, model 8.
    int family = int((w.signature >> 8) & 15);
    int model = int((w.signature >> 4) & 15);
    int type = qxCpuTypeCode(vendor, family, model);
    bool amd = vendor == 1;
    bool amd6 = amd && type == 6;
    if (query >= 5 && query <= 14)
        return bit(w.features, query - 5);
    // Query 15 reads bit 11 and query 21 bit 17. Bit 10 lies between this range and the one above
    // and has no query.
    if (query >= 15 && query <= 21)
        return bit(w.features, query - 15 + 11);
    if (query >= 30 && query <= 33)
        return amd ? byteOf(w.l1[1], query - 30) : 0;
    if (query >= 34 && query <= 37)
        return amd6 ? byteOf(w.l1[0], query - 34) : 0;
    if (query >= 38 && query <= 41)
        return amd ? byteOf(w.l1[2], query - 38) : 0;
    if (query >= 42 && query <= 45)
        return amd ? byteOf(w.l1[3], query - 42) : 0;
    // Splits a cache word into 16, 4, 4 and 8 bits, and a TLB word into 4, 12, 4 and 12, from the
    // top down. The cache word 0x02008140 gives 512, 8, 1 and 64.
    auto l2Split = [](uint32_t word, int part, bool tlb) -> uint32_t {
        if (!tlb) {
            switch (part) {
            case 0: return word >> 16;
            case 1: return (word >> 12) & 15;
            case 2: return (word >> 8) & 15;
            default: return word & 0xFF;
            }
        }
        switch (part) {
        case 0: return word >> 28;
        case 1: return (word >> 16) & 0xFFF;
        case 2: return (word >> 12) & 15;
        default: return word & 0xFFF;
        }
    };
    if (query >= 46 && query <= 49)
        return amd ? l2Split(w.l2[2], query - 46, false) : 0;
    if (query >= 50 && query <= 53)
        return amd6 ? l2Split(w.l2[0], query - 50, true) : 0;
    if (query >= 54 && query <= 57)
        return amd6 ? l2Split(w.l2[1], query - 54, true) : 0;
    switch (query) {
    case 0: return uintptr_t(vendor);
    case 1: return uintptr_t(type);
    // This address and the next point into w, so they are good only as long as w lives;
    // qxGetCpuInfo passes the static gWords.
    case 2: return reinterpret_cast<uintptr_t>(w.vendor);
    case 3: return reinterpret_cast<uintptr_t>(w.brand);
    case 4: return 1;
    case 22: return bit(w.features, 25) | bit(w.extFeatures, 22);
    case 23: return bit(w.features, 23);
    case 24: return bit(w.features, 24);
    case 25: return bit(w.extFeatures, 30);
    case 26: return bit(w.extFeatures, 31);
    case 27: return bit(w.extFeatures, 22);
    case 28: return bit(w.features, 25);
    case 29: return w.sseUsable ? 1 : 0;
    default: return 0;
    }
}

// Time-stamp cycles against the monotonic clock over short sleeps: no busy
// waiting and no raised priorities; at most 20 passes of 2 ms.
unsigned qxMeasureCpuSpeed()
{
    if (!win32::hasTimeStampCounter())
        return 100;
    double speeds[20];
    int passes = 0;
    for (; passes < 20; ++passes) {
        win32::LARGE_INTEGER t0, t1;
        win32::QueryPerformanceCounter(&t0);
        uint64_t c0 = win32::readTimeStampCounter();
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
        win32::QueryPerformanceCounter(&t1);
        uint64_t c1 = win32::readTimeStampCounter();
        // The counter's ticks are taken as nanoseconds. Cycles per microsecond are MHz: 6000000
        // cycles in 2000 microseconds give 3000.
        double microseconds = double(t1.QuadPart - t0.QuadPart) / 1000.0;
        if (microseconds <= 0)
            return 100;
        speeds[passes] = double(c1 - c0) / microseconds;
        if (passes >= 2) {
            double sum = speeds[passes] + speeds[passes - 1] + speeds[passes - 2];
            bool close = true;
            // Stops early once each of the last three speeds is within 1 MHz of their mean; both
            // sides are times 3 to avoid a division. For 3000, 3001 and 3002 the sum is 9003 and
            // the largest difference 3, which passes.
            for (int i = 0; i < 3; ++i)
                if (std::fabs(speeds[passes - i] * 3 - sum) > 3)
                    close = false;
            if (close) {
                // The break skips the loop's own increment, so this keeps passes equal to the
                // number of speeds stored.
                ++passes;
                break;
            }
        }
    }
    int last = passes < 20 ? passes : 20;
    double mean = last >= 3 ? (speeds[last - 1] + speeds[last - 2] + speeds[last - 3]) / 3 : speeds[last - 1];
    if (mean < 100)
        mean = 100;
    if (mean > 12000)
        mean = 12000;
    return unsigned(std::lround(mean));
}

uintptr_t qxGetCpuInfo(int query)
{
    std::call_once(gIdentifyOnce, [] { qxReadCpuIdWords(&gWords); });
    // Without identification the answer is 0 and nothing is measured, whereas a processor that
    // only lacks the time-stamp counter gets 100.
    if (query == 58) {
        if (!gWords.available)
            return 0;
        std::call_once(gSpeedOnce, [] { gSpeed = qxMeasureCpuSpeed(); });
        return gSpeed;
    }
    return qxDecodeCpuInfo(gWords, query);
}
