// Number text of the kit's settings and rules, always in the C locale (the
// process locale may use a decimal comma once Qt has set it).
#pragma once

#include <cstddef>

// As sscanf " %i ": blanks, sign, 0x hexadecimal, leading-zero octal, decimal;
// trailing text is ignored. Values beyond 32 bits saturate.
bool qxScanInt(const char* text, int* value);
// As sscanf " %f " into a float.
bool qxScanFloat(const char* text, float* value);
// vsscanf in the C locale.
int qxScanC(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// Runs the calling thread in the C locale while it lives.
class qxCLocaleScope {
public:
    qxCLocaleScope();
    ~qxCLocaleScope();
    qxCLocaleScope(const qxCLocaleScope&) = delete;
    qxCLocaleScope& operator=(const qxCLocaleScope&) = delete;

private:
    void* _previous;
};
