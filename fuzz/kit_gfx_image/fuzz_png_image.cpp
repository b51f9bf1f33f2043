// The kit's PNG reader on arbitrary bytes, then the conversions on what it read.
#include <cstddef>
#include <cstdint>

#include "fuzzImageSupport.h"
#include "qxFileImagePng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qxImage* image = fuzzImage();
    qxFileImagePng* png = qxFileImagePng::instantiateFromPool(nullptr);
    if (png && png->loadBytes(data, size, "fuzz.png")) {
        image->copyFrom(png, true);
        image->normalizeRowLayout();
        exerciseLoaded(image);
    }
    if (png)
        png->unref();
    image->unref();
    return 0;
}
