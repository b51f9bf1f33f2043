#pragma once

// The geometry of overlays, apart from their textures and drawing: where a
// screen overlay's quad goes in the viewport, the rotated corners, bounds and
// texture matrix of a ground overlay's box, and the size and tiling of the
// filled polygons' texture.
#include "core/geom/kuGeometry.h"

namespace ku::ZARN {

// A screen overlay's three pairs as the overlay gives them: values above 1
// are pixels, below 0 count from the far edge (anchors) or mean the natural
// size (size), the rest are fractions.
struct kuScreenOverlayLayout {
    float screenX = 0, screenY = 0;
    float overlayX = 0, overlayY = 0;
    float sizeX = -1, sizeY = -1;
};

// The four vertices (lower left, upper left, lower right, upper right) in
// pixels with y growing upwards, and their box. imageWidth and imageHeight:
// the icon's sub-image size when set, else the image's.
void kuPlaceScreenOverlay(const kuScreenOverlayLayout& layout, float imageWidth, float imageHeight,
                          int viewportWidth, int viewportHeight, float out[4][2], kuBoundingBoxf* box);

struct kuGroundOverlayGeometry {
    kuVec3d a, b;              // south-west and north-east of the unrotated box (normalised)
    kuVec3d sw, se, nw, ne;    // the rotated corners
    double north = -1, south = 1, east = -2, west = 2;
    kuMat4d textureMatrix;     // maps the box's terrain texture coordinates onto [0, 1]^2
    kuBoundingBoxd bounds() const { return kuBoundingBoxd(north, south, east, west, 1, -1); }
};

// Degrees in, as a LatLonBox holds them; east may lie beyond 180 for a box
// across the date line.
void kuComputeGroundOverlay(double north, double south, double east, double west, double rotationDegrees,
                            kuGroundOverlayGeometry& out);

struct kuPolygonTextureSize {
    int size = 0; // side of the square texture
    int tileWidth = 0, tileHeight = 0;
    int rows = 0, columns = 0;
};
// The power of two strictly above the larger side, at most limit, and the
// tiles of the viewport that render it.
kuPolygonTextureSize kuChoosePolygonTextureSize(int width, int height, int limit);

} // namespace ku::ZARN
