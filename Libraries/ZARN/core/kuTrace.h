#pragma once

namespace ku::ZARN {

// Records the life of the entry object and its contexts ("create Registry",
// "destroy Cache absent", ...) one line each, appended to the file named by the
// environment variable ZARN_CONTEXT_TRACE. Nothing happens when it is unset.
void traceContext(const char* what, const char* detail = nullptr);

} // namespace ku::ZARN
