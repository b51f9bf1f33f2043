// An off-screen frame for labels: a 256x128 back buffer, the glyph manager
// singleton on it, the view state with that viewport and an identity screen
// projection, and helpers to run a label frame and read pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "TextTestSupport.h"
#include "bedrock/System.h"
#include "core/nav/kuViewState.h"
#include "qxGfxEnums.h"
#include "render/text/kuGlyphManager.h"
#include "render/text/kuLabelManager.h"

class LabelScene : public ::testing::Test {
protected:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 128;

    void SetUp() override
    {
        context = makeTextContext(kWidth, kHeight);
        ASSERT_NE(context, nullptr);
        glyphs = ku::ZARN::kuGlyphManager::create(context, 1024, 1024, 0, 1, 0);
        ASSERT_NE(glyphs, nullptr);
        view = ku::ZARN::kuViewState::createSingleton();
        ASSERT_NE(view, nullptr);
        for (int r = 0; r < 4; ++r) {
            ku::ZARN::kuViewRecord& rec = view->getRecord(r);
            rec.setViewport(kWidth, kHeight, 60);
            rec.visibleBox.min = ku::ZARN::kuVec3d(-0.5, -0.25, 0);
            rec.visibleBox.max = ku::ZARN::kuVec3d(0.5, 0.25, 0);
        }
        ku::System::setGlobalDT(1.0 / 60);
        context->setViewport(0, 0, kWidth, kHeight, 0, 1);
    }
    void TearDown() override
    {
        ku::ZARN::kuLabelManager::setCaptureRunning(false);
        ku::ZARN::kuLabel::setCameraMoving(false);
        ku::ZARN::kuGlyphManager::destroy();
        ku::ZARN::kuViewState::destroySingleton();
        ku::System::setGlobalDT(0);
        if (context) {
            context->clearBindings();
            context->unref();
        }
    }
    // Pixel units: one label unit is one pixel (screen labels of fixed scale
    // are then 16 pixels tall when the glyph height is 20/1024 ... scaled by L).
    static qxMatrix44f pixels(float unitPixels)
    {
        qxMatrix44f m;
        m.makeIdentity();
        m.m[0] = unitPixels / (kWidth / 2.0f);
        m.m[5] = unitPixels / (kHeight / 2.0f);
        return m;
    }
    static qxMatrix44f identity()
    {
        qxMatrix44f m;
        m.makeIdentity();
        return m;
    }
    void beginScene()
    {
        ASSERT_TRUE(context->beginScene());
        context->setClearColorPacked(0xFF806040);
        context->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
        context->setDepthTestEnabled(false);
        context->setCullingEnabled(false);
        context->setBlendingEnabled(true);
        context->setBlendFunction(QX_GFX_BLENDING_FUNCTION_SOURCE_ALPHA, QX_GFX_BLENDING_FUNCTION_ONE_MINUS_SOURCE_ALPHA);
    }
    void endScene()
    {
        context->getDxDevice()->EndScene();
        pixelsRead.clear();
    }
    // Counts of pixels in a rectangle (x0, y0 from the top) that are near
    // white (text bodies) and near black (halos).
    // The back buffer, read once after a frame: 0xRRGGBB per pixel, rows from the top.
    void readBack()
    {
        pixelsRead.assign(size_t(kWidth * kHeight), 0);
        d3d8::IDirect3DSurface8* surface = nullptr;
        if (d3d8::FAILED(context->getDxDevice()->GetBackBuffer(0, d3d8::D3DBACKBUFFER_TYPE_MONO, &surface)))
            return;
        d3d8::D3DLOCKED_RECT locked{};
        if (d3d8::SUCCEEDED(surface->LockRect(&locked, nullptr, d3d8::D3DLOCK_READONLY))) {
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const auto* p = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4;
                    pixelsRead[size_t(y * kWidth + x)] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                }
            surface->UnlockRect();
        }
        surface->Release();
    }
    Rgb at(int x, int y) const
    {
        uint32_t v = pixelsRead[size_t(y * kWidth + x)];
        return {int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)};
    }
    void save(const char* path) const
    {
        FILE* f = fopen(path, "wb");
        if (!f)
            return;
        fprintf(f, "P6 %d %d 255\n", kWidth, kHeight);
        for (uint32_t v : pixelsRead) {
            unsigned char c[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            fwrite(c, 1, 3, f);
        }
        fclose(f);
    }
    std::vector<uint32_t> pixelsRead;
    void count(int x0, int y0, int x1, int y1, int& white, int& black)
    {
        if (pixelsRead.empty())
            readBack();
        white = black = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                Rgb p = at(x, y);
                if (p.r > 200 && p.g > 200 && p.b > 200)
                    ++white;
                else if (p.r < 40 && p.g < 40 && p.b < 40)
                    ++black;
            }
    }
    qxDxVisualContext* context = nullptr;
    ku::ZARN::kuGlyphManager* glyphs = nullptr;
    ku::ZARN::kuViewState* view = nullptr;
};
