// The TGA reader on arbitrary bytes, then the conversions on what it read.
#include <cstddef>
#include <cstdint>

#include "fuzzImageSupport.h"
#include "qxTgaLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qxImage* image = fuzzImage();
    qxTgaLoader* loader = qxTgaLoader::instantiateFromPool(nullptr);
    if (loader && loader->loadBytes(data, size, image, "fuzz.tga"))
        exerciseLoaded(image);
    if (loader)
        loader->unref();
    image->unref();
    return 0;
}
