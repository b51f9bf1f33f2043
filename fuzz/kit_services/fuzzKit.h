// Starts the kit once for a fuzz target, quietly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qxCore.h"
#include "qxReport.h"

inline int fuzzQuietReports(int, const char*)
{
    return kContinue;
}

inline void fuzzStartKit()
{
    qxSetReportHandler(fuzzQuietReports);
    qxCoreSetRootPoolClassName("qxMallocMemoryPool");
    qxCoreSetSettingsText("[CORE]\n");
    qxCoreInit(kQxHeaderVersion);
}

// Puts the input in a file, for readers that take a path; false when the
// file cannot be made.
inline bool fuzzWriteInputFile(const char* path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}
