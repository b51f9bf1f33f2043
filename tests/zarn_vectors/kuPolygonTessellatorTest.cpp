// Filled polygons' tessellation: holes left open by the odd winding rule, a
// self-touching outline, and outlines the tessellator refuses reported as
// errors instead of crossing its frames.
#include "overlays/kuPolygonTessellator.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ku::ZARN;
using Ring = std::vector<kuPolygonTessellator::Point>;

namespace {

Ring square(double x0, double y0, double side)
{
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

// Whether a point lies inside one of the output's triangles.
bool covered(const kuPolygonTessellator& t, double x, double y)
{
    auto inside = [&](const float* a, const float* b, const float* c) {
        const double px = x - t.centre().x, py = y - t.centre().y;
        auto side = [&](const float* p, const float* q) {
            return (double(q[0]) - p[0]) * (py - p[1]) - (double(q[1]) - p[1]) * (px - p[0]);
        };
        const double d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
        return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
    };
    size_t at = 0;
    for (const auto& r : t.runs()) {
        const float* v = t.vertices().data() + 2 * at;
        for (uint32_t i = 0; i + 2 < r.count; ++i) {
            const float *a, *b, *c;
            if (r.type == 4) {
                if (i % 3)
                    continue;
                a = v + 2 * i, b = v + 2 * (i + 1), c = v + 2 * (i + 2);
            } else if (r.type == 5) {
                a = v + 2 * i, b = v + 2 * (i + 1), c = v + 2 * (i + 2);
            } else {
                a = v, b = v + 2 * (i + 1), c = v + 2 * (i + 2);
            }
            if (inside(a, b, c))
                return true;
        }
        at += r.count;
    }
    return false;
}

} // namespace

TEST(PolygonTessellator, TwoHolesStayOpen)
{
    kuPolygonTessellator t;
    ASSERT_TRUE(t.tessellate(square(0, 0, 10), {square(1, 1, 2), square(6, 5, 3)})) << t.error();
    EXPECT_NEAR(t.area(), 100 - 4 - 9, 1e-4);
    EXPECT_DOUBLE_EQ(t.centre().x, 5);
    EXPECT_TRUE(covered(t, 0.5, 0.5));
    EXPECT_TRUE(covered(t, 4.5, 4.5));
    EXPECT_FALSE(covered(t, 2, 2));     // inside the first hole
    EXPECT_FALSE(covered(t, 7.5, 6.5)); // inside the second
    EXPECT_FALSE(covered(t, 11, 5));    // outside
}

TEST(PolygonTessellator, ASelfTouchingOutlineFillsBothLobes)
{
    // Two squares touching at (2, 2), drawn as one outline through that point.
    const Ring bowtie{{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}, {0, 2}};
    kuPolygonTessellator t;
    ASSERT_TRUE(t.tessellate(bowtie)) << t.error();
    EXPECT_NEAR(t.area(), 8, 1e-4);
    EXPECT_TRUE(covered(t, 1, 1));
    EXPECT_TRUE(covered(t, 3, 3));
    EXPECT_FALSE(covered(t, 3, 1));
    EXPECT_FALSE(covered(t, 1, 3));
    // A crossing outline (a figure eight) is split by the combine step.
    const Ring eight{{0, 0}, {4, 4}, {4, 0}, {0, 4}};
    ASSERT_TRUE(t.tessellate(eight)) << t.error();
    EXPECT_NEAR(t.area(), 8, 1e-4);
}

TEST(PolygonTessellator, RingsTheTessellatorCannotTakeAreReportedNotThrown)
{
    kuPolygonTessellator t;
    const Ring huge{{0, 0}, {1e200, 0}, {0, 1}};
    EXPECT_FALSE(t.tessellate(huge));
    EXPECT_NE(t.error().find("Could not tessellate polygon"), std::string::npos);
    EXPECT_TRUE(t.runs().empty());
    EXPECT_EQ(t.vertexCount(), 0u);

    const Ring nan{{0, 0}, {NAN, 0}, {0, 1}};
    EXPECT_FALSE(t.tessellate(nan));
    EXPECT_FALSE(t.tessellate({{0, 0}, {1, 1}}));
    // A hole of fewer than 3 points is left out; the outline still fills.
    ASSERT_TRUE(t.tessellate(square(0, 0, 1), {{{0.2, 0.2}, {0.4, 0.4}}}));
    EXPECT_NEAR(t.area(), 1, 1e-6);
}
