// A test program that links this runs inside one kit lifetime, with the
// Direct3D back end installed.
#include <gtest/gtest.h>

#include "qxCore.h"
#include "qxDx8Classes.h"

namespace {

class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qxDx8InstallBackEnd();
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        ASSERT_NE(qxCore::get(), nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(qxCoreExit(), 0);
        qxCoreSetSettingsText(nullptr);
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

}  // namespace
