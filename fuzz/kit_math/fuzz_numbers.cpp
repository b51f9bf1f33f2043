// The number-list parser under the math text forms, on arbitrary text: the
// first byte picks the count, the element size and the mode.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "qxMathMetaFields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const unsigned kSizes[] = {1, 2, 4, 8};
    int count = 1 + data[0] % 16;
    unsigned elementSize = kSizes[(data[0] >> 4) % 4];
    bool floating = (data[0] & 0x40) != 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    unsigned char out[16 * 8 + 8];
    std::memset(out, 0xA5, sizeof out);
    int consumed = qxParseNumbers(text.c_str(), out, count, elementSize, floating);
    // Never past the text, never past the elements.
    if (consumed < 0 || size_t(consumed) > std::strlen(text.c_str()))
        __builtin_trap();
    for (size_t i = size_t(count) * elementSize; i < sizeof out; ++i)
        if (out[i] != 0xA5)
            __builtin_trap();
    if (consumed == 0)
        for (size_t i = 0; i < sizeof out; ++i)
            if (out[i] != 0xA5)
                __builtin_trap();
    return 0;
}
