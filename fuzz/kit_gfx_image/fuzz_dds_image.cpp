// The DDS reader on arbitrary bytes, then the DXT decoders on what it read.
#include <cstddef>
#include <cstdint>

#include "fuzzImageSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qxImage* image = fuzzImage();
    if (image->readDdsBytes(data, size))
        exerciseLoaded(image);
    image->unref();
    return 0;
}
