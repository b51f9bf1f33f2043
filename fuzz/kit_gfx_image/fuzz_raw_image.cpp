// The raw ".gbi" and old raw readers on arbitrary bytes: the first byte picks
// the reader.
#include <cstddef>
#include <cstdint>

#include "fuzzImageSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    qxImage* image = fuzzImage();
    bool ok = (data[0] & 1) ? image->readOldRawImageBytes(data + 1, size - 1) : image->readRawImageBytes(data + 1, size - 1);
    if (ok)
        exerciseLoaded(image);
    image->unref();
    return 0;
}
