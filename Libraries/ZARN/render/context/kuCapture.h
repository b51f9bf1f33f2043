#pragma once

// Images of the view: 24-bit pixels laid out as in a BMP file (rows from the
// bottom, blue, green, red), saved as BMP or JPEG; and the plan of a region
// capture, drawn tile by tile at any output size.
#include "core/IRender.h"

#include <cstdint>
#include <vector>

class qxImage;

namespace ku::ZARN {

class ImageImpl final : public Image {
public:
    ImageImpl() = default;
    ~ImageImpl() override;

    int getWidth() const override { return _width; }
    int getHeight() const override { return _height; }
    const uint8_t* getBits() const override { return _bits; }
    size_t getDataSize() const override { return _dataSize; }
    int getBitsPerPixel() const override { return _bitsPerPixel; }
    int saveBmp(const char16_t* path) override;
    int saveJpeg(const char16_t* path) override;

    // True when the pixels were allocated (the width a multiple of 4).
    bool allocate(int width, int height);
    // Copies a kit image (24- or 32-bit, bottom-up) into the pixels at (x, y)
    // counted from the bottom-left corner, clipped to the image.
    void copyFromKitImage(int x, int y, const qxImage* kit);
    // Shows the kit image's own pixels; such an image has no bitmap of its
    // own and cannot be saved.
    void pointAt(const qxImage* kit);
    bool hasBitmap() const { return _hasBitmap; }

private:
    std::vector<uint8_t> _pixels;
    uint8_t* _bits = nullptr;
    int _width = 0, _height = 0;
    size_t _dataSize = 0;
    int _bitsPerPixel = 24;
    bool _hasBitmap = false;
};

struct kuCapturePlan {
    float left = -1, bottom = -1, right = 1, top = 1;
    int windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    int width = 0, height = 0;               // output
    int virtualWidth = 0, virtualHeight = 0; // the viewport the whole region would need
    int levels = 0;
    int tileWidth = 0, tileHeight = 0, columns = 0, rows = 0;
};

// False for a request that cannot be met (no region, no size, too large).
bool planCapture(const CaptureOptions& options, int vx, int vy, int vw, int vh, bool dxContext, int detailAreaSize,
                 kuCapturePlan& plan);

} // namespace ku::ZARN
