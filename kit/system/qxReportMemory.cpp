// The error handler formats into a block of the system memory object, so a
// report works while the pools are broken.
#include "qxReportChannel.h"

#include "qxSystemMemory.h"

void* qxReportAllocate(size_t size)
{
    qxSystemMemory* memory = qxGetSystemMemory();
    return memory ? memory->malloc(size) : nullptr;
}

void qxReportFree(void* block)
{
    if (qxSystemMemory* memory = qxGetSystemMemory())
        memory->free(block);
}
