// Starts the kit once for a fuzz target, quietly.
#pragma once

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
