/*
 * Passes overlay and icon questions to the renderer's installed table and answers null while there
 * is none.
 */
#include "core/seams/kuFeatureSide.h"

#include <atomic>

namespace ku::ZARN::featureSide {

namespace {
std::atomic<const kuFeatureRenderSide*> gSide{nullptr};
}

void installFeatureRenderSide(const kuFeatureRenderSide* ops) { gSide.store(ops, std::memory_order_release); }

void* getOverlayAdjuster(landbook::SchemaObject* object)
{
    if (const kuFeatureRenderSide* ops = gSide.load(std::memory_order_acquire))
        return ops->getOverlayAdjuster(object);
    return nullptr;
}

const void* getIconPixels(landbook::Icon* icon, int32_t& width, int32_t& height, int32_t& bytesPerPixel,
                          int32_t& rowPitch)
{
    // Cleared before the table is looked up, so a null answer without a table leaves all four
    // outputs 0 rather than the caller's old values.
    width = height = bytesPerPixel = rowPitch = 0;
    if (const kuFeatureRenderSide* ops = gSide.load(std::memory_order_acquire))
        return ops->getIconPixels(icon, width, height, bytesPerPixel, rowPitch);
    return nullptr;
}

} // namespace ku::ZARN::featureSide
