#include "gdiprint/Placement.h"

#include <gtest/gtest.h>

#include <climits>

using ku::print::PageMetrics;
using ku::print::Placement;
using ku::print::placeOnPage;

namespace {

// A4 at 300 dpi: the printable area fills the sheet less a thin strip.
constexpr PageMetrics kPortrait{2400, 3300, 0, 0, 2480, 3508};

TEST(Placement, FitsCentresAndKeepsTheMargins)
{
    const struct {
        const char* what;
        PageMetrics page;
        int w, h;
        Placement want;
    } cases[] = {
        // Twice as wide as high: across the printable width, centred vertically.
        {"wide", kPortrait, 1188, 594, {true, 12, 12, 12, 12 + 1044, 2376, 1188}},
        // Tall: fills the printable height, centred horizontally.
        {"tall", kPortrait, 594, 1638, {true, 12, 12, 12 + 594, 12, 1188, 3276}},
        // A wide unprintable strip makes the margin wider than 12.
        {"strip", {2280, 3400, 100, 50, 2480, 3508}, 1049, 1049, {true, 91, 48, 91, 48 + 603, 2098, 2098}},
        // Exactly the room inside the margins.
        {"exact", {124, 124, 0, 0, 124, 124}, 100, 100, {true, 12, 12, 12, 12, 100, 100}},
    };
    for (const auto& c : cases) {
        const Placement p = placeOnPage(c.page, c.w, c.h);
        EXPECT_TRUE(p.valid) << c.what;
        EXPECT_EQ(p.marginX, c.want.marginX) << c.what;
        EXPECT_EQ(p.marginY, c.want.marginY) << c.what;
        EXPECT_EQ(p.x, c.want.x) << c.what;
        EXPECT_EQ(p.y, c.want.y) << c.what;
        EXPECT_EQ(p.width, c.want.width) << c.what;
        EXPECT_EQ(p.height, c.want.height) << c.what;
        EXPECT_GE(p.marginX, ku::print::kMinMargin);
        EXPECT_GE(p.marginY, ku::print::kMinMargin);
        EXPECT_LE(p.x + p.width, c.page.printableWidth - p.marginX) << c.what;
        EXPECT_LE(p.y + p.height, c.page.printableHeight - p.marginY) << c.what;
    }
}

TEST(Placement, RefusesWhatDoesNotFit)
{
    const struct {
        const char* what;
        PageMetrics page;
        int w, h;
    } cases[] = {
        {"empty image", kPortrait, 0, 100},
        {"negative image", kPortrait, 100, -1},
        {"empty page", {0, 3300, 0, 0, 2480, 3508}, 100, 100},
        {"no paper size", {2400, 3300, 0, 0, 0, 3508}, 100, 100},
        {"negative strip", {2400, 3300, -5, 0, 2480, 3508}, 100, 100},
        {"margins eat the page", {24, 3300, 0, 0, 24, 3508}, 100, 100},
        // The largest values: the margin arithmetic must not wrap into a page.
        {"largest strip", {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, 100, 100},
        // So thin that it prints no row.
        {"a line", kPortrait, INT_MAX, 1},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(placeOnPage(c.page, c.w, c.h).valid) << c.what;
}

}  // namespace
