// The concrete image classes of the Direct3D back end. Creating a qxImage or
// a qxImageConvert yields these; their code is the kit's image code, and they
// add the platform layout (DX order, rows padded to 4 bytes), the DDS header
// as a field and the switch to the portable layout around kit files.
#pragma once

#include "qxImage.h"
#include "qxImageConvert.h"

class qxDxImage : public qxMemoryImage {
    QX_DECLARE_CLASS(qxDxImage, qxMemoryImage)

public:
    void construct() override;
    void afterFieldsRead() override;
    void postProcessRead() override;
    // Before the image is written to a kit file: the portable layout.
    void beforeDataUpdate(qxMetaObject* meta) override;
    // After it was read from one: the platform layout.
    void afterDataUpdate(qxMetaObject* meta) override;
    void alignRowBytes(int64_t* rowBytes) const override { *rowBytes = (*rowBytes + 3) & ~int64_t(3); }
    bool buildDdsHeader(int targetFormat, const qxImage* source) override;
};

class qxDx8Image : public qxDxImage {
    QX_DECLARE_CLASS(qxDx8Image, qxDxImage)
};

class qxDxImageConvert : public qxImageConvert {
    QX_DECLARE_CLASS(qxDxImageConvert, qxImageConvert)
};

class qxDxImageUtils : public qxImageUtils {
    QX_DECLARE_CLASS(qxDxImageUtils, qxImageUtils)
};
