// Overlay geometry: screen overlay quads for the size and anchor forms,
// ground overlay corners, bounds and texture matrix (also across the date
// line), and the filled polygons' texture sizes and tiles.
#include "overlays/kuOverlayGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ku::ZARN;

TEST(ScreenOverlayPlacement, SizesAndAnchorsInPixelsFractionsAndFromTheFarEdge)
{
    struct Case {
        const char* what;
        kuScreenOverlayLayout layout;
        float iw, ih;
        float left, bottom, right, top;
    };
    const Case cases[] = {
        {"size (0, 0) is the image's size", {0, 0, 0, 0, 0, 0}, 64, 32, 0, 0, 64, 32},
        {"size (-1, -1) is the natural size", {0.5f, 0.5f, 0.5f, 0.5f, -1, -1}, 64, 32, 368, 284, 432, 316},
        {"half the width, the image's aspect", {0, 0, 0, 0, 0.5f, 0}, 64, 32, 0, 0, 400, 200},
        {"pixels", {10, 20, 0, 0, 100, 50}, 64, 32, 10, 20, 110, 70},
        {"top-right corner 10 pixels inside", {-10, -10, 1, 1, -1, -1}, 64, 32, 726, 558, 790, 590},
        {"overlay anchor in the overlay's pixels", {400, 300, 32, 16, -1, -1}, 64, 32, 368, 284, 432, 316},
        {"a 16 x 16 sub-image at its size", {0, 0, 0, 0, -1, -1}, 16, 16, 0, 0, 16, 16},
    };
    for (const Case& c : cases) {
        float v[4][2];
        kuBoundingBoxf box;
        kuPlaceScreenOverlay(c.layout, c.iw, c.ih, 800, 600, v, &box);
        EXPECT_NEAR(v[0][0], c.left, 1e-3) << c.what;
        EXPECT_NEAR(v[0][1], c.bottom, 1e-3) << c.what;
        EXPECT_NEAR(v[3][0], c.right, 1e-3) << c.what;
        EXPECT_NEAR(v[3][1], c.top, 1e-3) << c.what;
        // Lower left, upper left, lower right, upper right.
        EXPECT_EQ(v[1][0], v[0][0]) << c.what;
        EXPECT_EQ(v[2][1], v[0][1]) << c.what;
        EXPECT_EQ(box.min.x, c.left < c.right ? v[0][0] : v[3][0]) << c.what;
    }
}

TEST(GroundOverlayGeometry, AnUnrotatedBoxIsItsOwnBoundsAndScalesTheTexture)
{
    kuGroundOverlayGeometry g;
    kuComputeGroundOverlay(20, 0, 10, -10, 0, g);
    EXPECT_NEAR(g.a.x, -0.0556, 1e-4);
    EXPECT_NEAR(g.b.y, 0.1111, 1e-4);
    EXPECT_NEAR(g.west, g.a.x, 1e-12);
    EXPECT_NEAR(g.east, g.b.x, 1e-12);
    EXPECT_NEAR(g.north, g.b.y, 1e-12);
    EXPECT_NEAR(g.south, 0, 1e-12);
    EXPECT_NEAR(g.textureMatrix.m[0], 18, 1e-9);
    EXPECT_NEAR(g.textureMatrix.m[5], 18, 1e-9);
    EXPECT_EQ(g.textureMatrix.m[10], 1);
    EXPECT_EQ(g.textureMatrix.m[12], 0);
    // The box's terrain texture coordinates map onto [0, 1].
    kuVec3d far((g.b.x + 1) / 2 - (g.a.x + 1) / 2, (g.b.y + 1) / 2 - (g.a.y + 1) / 2, 0);
    far.transformPoint(g.textureMatrix);
    EXPECT_NEAR(far.x, 1, 1e-9);
    EXPECT_NEAR(far.y, 1, 1e-9);
}

TEST(GroundOverlayGeometry, RotationTurnsTheCornersAboutTheCentreAndAcrossTheDateLine)
{
    kuGroundOverlayGeometry g;
    // 90 degrees at the equator: a 20 x 10 degree box stands 10 x 20.
    kuComputeGroundOverlay(5, -5, 10, -10, 90, g);
    EXPECT_NEAR(g.east - g.west, 10.0 / 180, 1e-9);
    EXPECT_NEAR(g.north - g.south, 20.0 / 180, 1e-9);
    // Counter-clockwise: the south-west corner goes to the south-east.
    EXPECT_NEAR(g.sw.x, 5.0 / 180, 1e-9);
    EXPECT_NEAR(g.sw.y, -10.0 / 180, 1e-9);
    // The image turns with its corners: the ground under each turned corner
    // shows that corner of the image.
    auto image = [&g](const kuVec3d& p) {
        kuVec3d t((p.x + 1) / 2 - (g.a.x + 1) / 2, (p.y + 1) / 2 - (g.a.y + 1) / 2, 0);
        t.transformPoint(g.textureMatrix);
        return t;
    };
    const struct {
        const char* corner;
        kuVec3d at;
        double u, v;
    } corners[] = {{"south-west", g.sw, 0, 0}, {"south-east", g.se, 1, 0}, {"north-west", g.nw, 0, 1},
                   {"north-east", g.ne, 1, 1}};
    for (const auto& c : corners) {
        const kuVec3d t = image(c.at);
        EXPECT_NEAR(t.x, c.u, 1e-6) << c.corner;
        EXPECT_NEAR(t.y, c.v, 1e-6) << c.corner;
    }
    // And away from the equator, by another angle.
    kuComputeGroundOverlay(50, 30, -80, -110, 30, g);
    EXPECT_NEAR(image(g.sw).x, 0, 1e-6);
    EXPECT_NEAR(image(g.sw).y, 0, 1e-6);
    EXPECT_NEAR(image(g.ne).x, 1, 1e-6);
    EXPECT_NEAR(image(g.ne).y, 1, 1e-6);
    EXPECT_NEAR(image(g.se).x, 1, 1e-6);
    EXPECT_NEAR(image(g.se).y, 0, 1e-6);

    // Across the date line: 170 E to 170 W given as 170 to 190.
    kuComputeGroundOverlay(10, -10, 190, 170, 0, g);
    EXPECT_NEAR(g.west, 170.0 / 180, 1e-12);
    EXPECT_NEAR(g.east, 190.0 / 180, 1e-12);
    EXPECT_GT(g.east, 1.0);
    const kuBoundingBoxd b = g.bounds();
    EXPECT_NEAR(b.max.x - b.min.x, 20.0 / 180, 1e-12);
    // The same box as KML writes it: west 170, east -170.
    kuComputeGroundOverlay(10, -10, -170, 170, 0, g);
    EXPECT_NEAR(g.west, 170.0 / 180, 1e-12);
    EXPECT_NEAR(g.east, 190.0 / 180, 1e-12);
}

TEST(PolygonTextureSize, ViewportsGiveTheirTextureAndTiles)
{
    struct Case {
        int w, h, limit;
        kuPolygonTextureSize expected;
    };
    const Case cases[] = {
        {1280, 1024, 1024, {1024, 1024, 1024, 1, 1}},
        {1024, 768, 1024, {1024, 1024, 512, 2, 1}},
        {800, 600, 1024, {1024, 512, 512, 2, 2}},
        {500, 400, 1024, {512, 256, 256, 2, 2}},
        {100, 100, 1024, {128, 64, 64, 2, 2}},
        {4000, 3000, 2048, {2048, 2048, 2048, 1, 1}},
        {0, 0, 1024, {2, 1, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        const kuPolygonTextureSize s = kuChoosePolygonTextureSize(c.w, c.h, c.limit);
        EXPECT_EQ(s.size, c.expected.size) << c.w << "x" << c.h;
        EXPECT_EQ(s.tileWidth, c.expected.tileWidth) << c.w << "x" << c.h;
        EXPECT_EQ(s.tileHeight, c.expected.tileHeight) << c.w << "x" << c.h;
        EXPECT_EQ(s.rows, c.expected.rows) << c.w << "x" << c.h;
        EXPECT_EQ(s.columns, c.expected.columns) << c.w << "x" << c.h;
        EXPECT_EQ(s.rows * s.tileHeight, s.size);
        EXPECT_EQ(s.columns * s.tileWidth, s.size);
    }
}
