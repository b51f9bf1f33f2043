/*
 * Appends one line per call, opening and closing the file each time so that the line is written
 * out at once.
 */
#include "core/kuTrace.h"

#include <cstdio>
#include <cstdlib>

namespace ku::ZARN {

void traceContext(const char* what, const char* detail)
{
    const char* path = std::getenv("ZARN_CONTEXT_TRACE");
    if (!path || !*path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        if (detail)
            std::fprintf(f, "%s %s\n", what, detail);
        else
            std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

} // namespace ku::ZARN
