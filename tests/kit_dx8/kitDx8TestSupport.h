// The back end's test program runs inside one kit lifetime; these helpers
// make a context with a 64x64 back buffer and read its pixels.
#pragma once

#include "qxDx8VisualContext.h"

#include <gtest/gtest.h>

#include <vector>

// Replaces the kit's GFX settings with the given text (one "key = value" a line).
void setGfxSettings(const char* text);

struct Rgb {
    int r, g, b;
};

// A context made by class name, with its back destination; null on failure.
qxDxVisualContext* makeContext(int width = 64, int height = 64, int depthBits = 24, int stencilBits = 8);
// The pixel at (x, y) counted from the top row.
Rgb pixelAt(qxDxVisualContext* context, int x, int y);
bool near(const Rgb& p, int r, int g, int b, int tolerance = 3);

// A fixture holding a context whose device is started; a fixture built on it
// calls its SetUp first and stops on a fatal failure.
template <class Base = ::testing::Test>
class StartedContextTest : public Base {
protected:
    void SetUp() override
    {
        setGfxSettings("");
        context = makeContext(64, 64);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->initializeDevice(), kSuccess) << context->getDeviceError();
    }
    void TearDown() override
    {
        if (context) {
            context->clearBindings();
            context->unref();
        }
    }

    qxDxVisualContext* context = nullptr;
};
