// The graphics test program runs inside one kit lifetime.
#include <gtest/gtest.h>

#include "qxCore.h"
#include "qxDx8Classes.h"

namespace {

class KitGfxEnvironment : public ::testing::Environment {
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

// Registering at static initialization puts the environment in place before main starts the tests.
// Googletest takes ownership of the object, so nothing here deletes it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new KitGfxEnvironment);

}  // namespace
