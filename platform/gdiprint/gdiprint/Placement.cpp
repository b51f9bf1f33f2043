/*
 * Turns page metrics and an image size into margins, then into a scale and a position inside them.
 * Each early return leaves valid false, so a caller must test it before using the rectangle.
 */
#include "gdiprint/Placement.h"

#include <algorithm>
#include <cstdint>

namespace ku::print {

Placement placeOnPage(const PageMetrics& page, int imageWidth, int imageHeight)
{
    Placement p;
    if (imageWidth <= 0 || imageHeight <= 0 || page.printableWidth <= 0 || page.printableHeight <= 0 ||
        page.paperWidth <= 0 || page.paperHeight <= 0 || page.offsetX < 0 || page.offsetY < 0)
        return p;
    // 64-bit: a large offset times a large resolution must not wrap.
    const int64_t mx = int64_t(page.offsetX) * page.printableWidth / page.paperWidth;
    const int64_t my = int64_t(page.offsetY) * page.printableHeight / page.paperHeight;
    p.marginX = int(std::max<int64_t>(kMinMargin, mx));
    p.marginY = int(std::max<int64_t>(kMinMargin, my));
    const int64_t w = int64_t(page.printableWidth) - 2 * int64_t(p.marginX);
    const int64_t h = int64_t(page.printableHeight) - 2 * int64_t(p.marginY);
    if (w <= 0 || h <= 0)
        return p;
    // Tries the full width first: with w = 1000, h = 600 and a 2000 by 1000 image, s is 0.5, the
    // height 500 fits and offsetY is 50.
    double s = double(w) / imageWidth;
    double offsetX = 0, offsetY = 0;
    if (imageHeight * s > double(h)) {
        s = double(h) / imageHeight;
        offsetX = (double(w) - imageWidth * s) * 0.5;
    } else {
        offsetY = (double(h) - imageHeight * s) * 0.5;
    }
    p.x = p.marginX + int(offsetX);
    p.y = p.marginY + int(offsetY);
    p.width = int(imageWidth * s);
    p.height = int(imageHeight * s);
    // Truncation can bring a very thin image down to zero pixels.
    p.valid = p.width > 0 && p.height > 0;
    return p;
}

}  // namespace ku::print
