#pragma once

// What the feature context needs of the globe renderer: the adjuster of an
// overlay (the ground and screen overlay managers) and the pixels of an
// icon's image (the icon texture manager). The render context installs the
// answers while its managers exist; before and after, the calls answer null.
#include <cstdint>

namespace ku::landbook {
class Icon;
class SchemaObject;
} // namespace ku::landbook

namespace ku::ZARN::featureSide {

// The OverlayAdjuster of the overlay made for object, or null.
void* getOverlayAdjuster(landbook::SchemaObject* object);
// The first pixel of the icon's part of its image, or null (outputs 0).
const void* getIconPixels(landbook::Icon* icon, int32_t& width, int32_t& height, int32_t& bytesPerPixel,
                          int32_t& rowPitch);

struct kuFeatureRenderSide {
    void* (*getOverlayAdjuster)(landbook::SchemaObject* object);
    const void* (*getIconPixels)(landbook::Icon* icon, int32_t& width, int32_t& height, int32_t& bytesPerPixel,
                                 int32_t& rowPitch);
};
// Null while the render context is not running.
void installFeatureRenderSide(const kuFeatureRenderSide* ops);

} // namespace ku::ZARN::featureSide
