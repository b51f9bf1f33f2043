// Processor identification: vendor, type, feature flags, caches and clock speed.
#pragma once

#include <cstdint>

// Answers one query (see the query table); queries 2 and 3 answer the address
// of the vendor and brand texts. Unknown queries answer 0.
uintptr_t qxGetCpuInfo(int query);

// The identification words the answers come from.
struct qxCpuIdWords {
    bool available;           // the identification instruction exists
    char vendor[13];
    char brand[49];
    uint32_t signature;       // function 1 EAX
    uint32_t features;        // function 1 EDX
    uint32_t extFeatures;     // function 0x80000001 EDX
    uint32_t l1[4];           // function 0x80000005 EAX, EBX, ECX, EDX
    uint32_t l2[4];           // function 0x80000006 EAX, EBX, ECX, EDX
    bool sseUsable;           // an SSE instruction runs
};

// The identification instruction: fills eax, ebx, ecx, edx of a function;
// false when the processor has no such function.
typedef bool (*qxCpuIdFunction)(uint32_t function, uint32_t registers[4]);
// Reads the words through the processor's instruction, or through the given one.
void qxReadCpuIdWords(qxCpuIdWords* words, qxCpuIdFunction cpuid = nullptr);
// The answer of a query for given words (query 58, the clock, is not decoded here).
uintptr_t qxDecodeCpuInfo(const qxCpuIdWords& words, int query);
// The processor type code of query 1: vendor as query 0 answers it.
int qxCpuTypeCode(int vendor, int family, int model);
// Measures the clock speed in MHz (100 without a time-stamp counter).
unsigned qxMeasureCpuSpeed();
