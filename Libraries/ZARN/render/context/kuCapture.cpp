#include "render/context/RenderContextImpl.h"

#include "core/kuStatus.h"

namespace ku::ZARN {

int32_t RenderContextImpl::captureScreen(Image*&)
{
    reportNotAvailable("image capture");
    return 1;
}

int32_t RenderContextImpl::captureImage(const CaptureOptions&, Image*&)
{
    reportNotAvailable("image capture");
    return 1;
}

int32_t RenderContextImpl::createImage(Image** out)
{
    if (out)
        *out = nullptr;
    reportNotAvailable("image capture");
    return 1;
}

int32_t RenderContextImpl::releaseImage(Image* image)
{
    delete image;
    return 0;
}

int32_t RenderContextImpl::getOffscreenFrameImage(Image*)
{
    reportNotAvailable("image capture");
    return 1;
}

} // namespace ku::ZARN
