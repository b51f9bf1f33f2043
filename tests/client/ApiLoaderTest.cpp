#include "scaffold/ApiLoader.h"

#include <QSettings>

#include <gtest/gtest.h>

using ku::ZARN::API;
using ku::ZARN::ApiLoader;

TEST(ApiLoader, LoadersShareTheOneEngineObject)
{
    ApiLoader unopened;
    API* api = reinterpret_cast<API*>(1);
    EXPECT_FALSE(unopened.loadAPI(api));
    EXPECT_EQ(api, nullptr);
    unopened.releaseAPI(); // holds no use: nothing happens
    EXPECT_FALSE(unopened.close());

    ApiLoader first;
    ApiLoader second;
    ASSERT_TRUE(first.open()) << first.lastError();
    ASSERT_TRUE(second.open());
    API* a = nullptr;
    API* b = nullptr;
    ASSERT_TRUE(first.loadAPI(a));
    ASSERT_TRUE(second.loadAPI(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(first.getApi(), a);
    // A second loadAPI of the same loader counts no further use.
    ASSERT_TRUE(first.loadAPI(a));
    first.releaseAPI();
    first.releaseAPI();
    EXPECT_EQ(first.getApi(), nullptr);
    EXPECT_EQ(second.getApi(), b); // still held by the other loader
    EXPECT_TRUE(first.close());
    // The destructor gives back what the second one holds.
}

TEST(ApiLoader, RenderTargetForThisRunOrStored)
{
    ApiLoader::setRenderTarget(ApiLoader::DirectX, false);
    EXPECT_EQ(ApiLoader::getRenderTarget(), ApiLoader::DirectX);
    EXPECT_FALSE(QSettings(QSettings::UserScope, "Solvane", "Solvane").contains("renderTarget"));
    ApiLoader::setRenderTarget(ApiLoader::OpenGL, true);
    EXPECT_EQ(ApiLoader::getRenderTarget(), ApiLoader::OpenGL);
    EXPECT_EQ(QSettings(QSettings::UserScope, "Solvane", "Solvane").value("renderTarget").toString(), "OpenGL");
}
