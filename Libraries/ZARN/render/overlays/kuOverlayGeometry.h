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

// The adjust handles of a ground overlay, in normalised coordinates (z 0).
enum kuOverlayHandle : int {
    kHandleSouthWest, kHandleSouth, kHandleSouthEast, kHandleNorthWest, kHandleNorth, kHandleNorthEast,
    kHandleWest, kHandleEast, kHandleCentre, kHandleRotation, kHandleCount
};
// Adjust modes: off, stretch (a handle moves its own corner or edge), scale
// (about the centre).
enum kuAdjustMode : int { kAdjustOff = 0, kAdjustStretch = 1, kAdjustScale = 2 };

// The distance of the drag and handle marks: one unit of longitude counts
// the cosine of p's latitude.
double kuOverlayDistance(const kuVec3d& p, const kuVec3d& q);
// p turned about the centre c by the box's rotation (flip off) or back
// (flip on), in the frame where longitude is shortened by cos(c.y).
kuVec3d kuRotateAboutCentre(const kuVec3d& p, const kuVec3d& c, double rotationRadians, bool flip);

void kuGroundOverlayHandles(const kuGroundOverlayGeometry& g, double rotationRadians, kuVec3d out[kHandleCount]);
// The line pairs that draw the ten handles: corner marks (16 vertices),
// edge marks (24), the centre's cross (8) and the rotation handle's diamond (8).
constexpr int kHandleLineVertices = 56;
void kuGroundOverlayHandleLines(const kuGroundOverlayGeometry& g, double rotationRadians,
                                kuVec3d out[kHandleLineVertices]);

// A box as its unrotated south-west and north-east corners (normalised) and
// its rotation.
struct kuOverlayBox {
    kuVec3d a, b;
    double rotation = 0; // radians
};
// The box after the handle was dragged to the normalised point p (picked on
// the globe, unwrapped here across the date line). False when the drag
// changes nothing: an unknown handle or mode, or a box without size.
bool kuDragGroundOverlay(const kuGroundOverlayGeometry& g, double rotationRadians, int mode, int handle, kuVec3d p,
                         kuOverlayBox& out);
// The central part of a view (degrees), unrotated.
kuOverlayBox kuFitGroundOverlay(double north, double south, double east, double west);

struct kuPolygonTextureSize {
    int size = 0; // side of the square texture
    int tileWidth = 0, tileHeight = 0;
    int rows = 0, columns = 0;
};
// The power of two strictly above the larger side, at most limit, and the
// tiles of the viewport that render it.
kuPolygonTextureSize kuChoosePolygonTextureSize(int width, int height, int limit);

} // namespace ku::ZARN
