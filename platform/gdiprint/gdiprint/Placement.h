#pragma once

namespace ku::print {

// The page as the printer describes it, in device pixels: the printable
// area's size, where it starts on the sheet and the sheet's size.
struct PageMetrics {
    int printableWidth = 0;
    int printableHeight = 0;
    int offsetX = 0; // unprintable strip at the left, sheet pixels
    int offsetY = 0;
    int paperWidth = 0;
    int paperHeight = 0;
};

// Where the image goes, in the printable area's coordinates.
struct Placement {
    bool valid = false;
    int marginX = 0;
    int marginY = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The smallest margin, in device pixels.
constexpr int kMinMargin = 12;

// Fits the image into the printable area less a margin on each side (at
// least kMinMargin, more where the sheet's unprintable strip is wider),
// keeping its shape, centred across the side with room left. Invalid for
// empty images or pages, or a page with no room inside its margins.
Placement placeOnPage(const PageMetrics& page, int imageWidth, int imageHeight);

}  // namespace ku::print
