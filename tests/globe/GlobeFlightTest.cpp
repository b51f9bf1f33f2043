// The engine flown as the program flies it: the engine library's entry
// object, its render context drawing frames off screen over the sample
// database of the local data service, the navigation models the view's
// window and tool bar call, and what each frame leaves in the terrain draw
// list. Every run is a process of its own (the engine is one per process), so
// a view reached after another flight can be set beside the same view reached
// at once.
#include "GlobeFlight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

using namespace globeflight;

namespace {

std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Lines of a that b lacks.
std::vector<std::string> missingFrom(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::string firstFew(const std::vector<std::string>& v)
{
    std::ostringstream s;
    for (size_t i = 0; i < v.size() && i < 6; ++i)
        s << "  " << v[i] << "\n";
    return s.str();
}

} // namespace

class GlobeFlight : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveSampleDatabase())
            GTEST_SKIP() << "no sample database";
    }
};

// A view gives the same patches whatever was flown before it: the level of
// detail starts every frame afresh, so nothing of an earlier view (its
// refinement, its quadrants in view) stays in the draw list, and the view
// has no quadrant without a patch where the same view reached at once has one.
TEST_F(GlobeFlight, AViewDrawsTheSamePatchesWhateverWasFlownBefore)
{
    struct Case {
        const char* name;
        Target before, view;
    };
    const Case cases[] = {
        {"down to 4 km and out again", {-96.5, 40.5, 4000}, {-96.5, 40.5, 63781000}},
        {"from the start over to Africa", {-96.5, 40.5, 25513000}, {20, -5, 12000000}},
        {"from low over the Atlantic to the south pole", {-30, 30, 300000}, {0, -89, 9000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult alone = runApart([&](Engine& e) {
            e.fly(c.view);
            e.report("drawlist", e.drawList());
        });
        const RunResult after = runApart([&](Engine& e) {
            e.fly(c.before);
            e.fly(c.view);
            e.report("drawlist", e.drawList());
        });
        ASSERT_TRUE(alone.ok) << alone.error;
        ASSERT_TRUE(after.ok) << after.error;
        const std::set<std::string> a = asSet(alone.lines("drawlist")), b = asSet(after.lines("drawlist"));
        ASSERT_GT(a.size(), 20u);
        const std::vector<std::string> extra = missingFrom(b, a), lost = missingFrom(a, b);
        EXPECT_TRUE(extra.empty()) << extra.size() << " patches kept from the flight before:\n" << firstFew(extra);
        EXPECT_TRUE(lost.empty()) << lost.size() << " patches missing after the flight before:\n" << firstFew(lost);
    }
}
