// Each test of the diagnostics runs inside one kit lifetime; settings text
// may be given before start-up.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qxCore.h"
#include "qxReport.h"

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxCoreSetSettingsText(settings());
        qxCoreInit(kQxHeaderVersion);
    }
    void TearDown() override
    {
        EXPECT_EQ(qxCoreExit(), 0);
        qxCoreSetSettingsText(nullptr);
    }
    virtual const char* settings() { return ""; }
};

inline std::string tempPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}
