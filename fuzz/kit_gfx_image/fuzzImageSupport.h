#pragma once

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxImage.h"

// The kit once per process; every input gets a fresh image.
inline qxImage* fuzzImage()
{
    static bool started = [] {
        qxDx8InstallBackEnd();
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        qxRegisterGfxClasses();
        return true;
    }();
    (void)started;
    return qxCreateImage(nullptr);
}

// What a loaded image must hold, and the conversions a caller runs next.
inline void exerciseLoaded(qxImage* image)
{
    if (!image->pixelsCoverLayout())
        __builtin_trap();
    qxImage* out = qxCreateImage(nullptr);
    out->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, image);
    out->makeNextMipLevel(nullptr);
    out->unref();
    image->toPortableLayout();
    image->toPlatformLayout();
}
