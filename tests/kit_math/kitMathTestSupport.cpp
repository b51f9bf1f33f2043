/*
 * Brings the kit up before the first math test and down after the last, with its settings text set
 * before qxCoreInit.
 */
#include "kitMathTestSupport.h"

#include <cstdlib>

#include "qxCore.h"
#include "qxMathInit.h"

namespace {

const char* const kPlainSettings =
    "[GFX]\n"
    "useSimdAlignedMatrixMultiply = false\n"
    "useSimdMorphing = false\n"
    "useSimdBlending = false\n";

class KitMathEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qxCoreSetSettingsText(plainRoutinesRequested() ? kPlainSettings : "");
        qxCoreInit(kQxHeaderVersion);
        ASSERT_NE(qxCore::get(), nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(qxCoreExit(), 0);
        qxCoreSetSettingsText(nullptr);
    }
};

// googletest owns and deletes the environment.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new KitMathEnvironment);

}  // namespace

bool plainRoutinesRequested()
{
    const char* value = std::getenv("KIT_MATH_PLAIN");
    // Unset, empty or starting with 0 means no, so 0 and 01 both give empty settings text.
    return value && *value && *value != '0';
}
