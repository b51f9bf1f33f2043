// Labels and glyphs on an off-screen device: a frame of 1,000 labels laid
// out, culled and drawn, beside the drawing of their quads alone; glyph pages
// filled with new glyphs (rasterised with halo, reduced, placed and
// uploaded), beside FreeType's plain rendering of the same characters.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

#include "bedrock/System.h"
#include "core/nav/kuViewState.h"
#include "qxCore.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxRegistry.h"

#include <cstdio>
#include "render/text/kuGlyphManager.h"
#include "render/text/kuLabelManager.h"

using namespace ku::ZARN;

namespace {

// Made once, on the first call, and kept for the whole program. A failure is kept too: later calls
// return the same null, and each benchmark that needs the device then skips.
qxVisualContext* context()
{
    static qxVisualContext* vc = [] {
        qxCoreInit(kQxHeaderVersion);
        // The kit's defaults, not a user's stored settings.
        if (qxRegistry* registry = qxGetCoreRegistry())
            registry->clear();
        qxVisualContext::registerClass();
        qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
        auto* c = meta ? dynamic_cast<qxVisualContext*>(meta->createInstance(nullptr)) : nullptr;
        // The lambda's return type is deduced, so every return must have the same type; a bare
        // nullptr would not compile.
        if (!c)
            return static_cast<qxVisualContext*>(nullptr);
        qxGfxRenderDestinationDesc d{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 512, 512, 24, 0, 24, 8, -1.0f};
        c->createRenderDestination(d);
        if (c->initializeDevice() != 0) {
            if (auto* dx = dynamic_cast<qxDxVisualContext*>(c))
                fprintf(stderr, "device: %s\n", dx->getDeviceError());
            return static_cast<qxVisualContext*>(nullptr);
        }
        kuViewState* vs = kuViewState::createSingleton();
        // The four view records get the same 512 by 512 size as the render destination.
        for (int r = 0; r < 4; ++r) vs->getRecord(r).setViewport(512, 512, 60);
        // The step is fixed, so the 30 warm-up frames stand for half a second however fast they
        // are drawn.
        ku::System::setGlobalDT(1.0 / 60);
        return static_cast<qxVisualContext*>(c);
    }();
    return vc;
}

// A scene creates and destroys the one glyph manager, so two scenes must not be alive at once, nor
// a scene beside BM_GlyphPagesFill. The label pointers belong to manager and are given back
// through it.
struct Scene {
    std::unique_ptr<kuLabelManager> manager;
    std::vector<kuLabel*> labels;
    std::vector<std::u16string> texts;
    float unit = 1;
    explicit Scene(int n)
    {
        qxVisualContext* vc = context();
        kuGlyphManager::create(vc, 1024, 1024, 0, 1, 0);
        manager = std::make_unique<kuLabelManager>(vc, false);
        // Pixels per label unit, chosen so that a glyph is 16 pixels high. If glyphHeight() were
        // 32, unit would be 0.5.
        unit = 16 / kuGlyphManager::getInstance()->glyphHeight();
        // Label 27 reads "Place Bb". The texts repeat after 676 labels. The vector is filled
        // before any c_str() is taken, so growth cannot move a string that a label was given.
        for (int i = 0; i < n; ++i) texts.push_back(u"Place " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                    std::u16string(1, char16_t(u'a' + (i / 26) % 26)));
        for (int i = 0; i < n; ++i) {
            kuLabel* l = manager->createLabel();
            // A grid over the view: neighbours overlap, so the cull has work.
            float x = float((i % 40) * 12 - 240), y = float((i / 40) * 18 - 230);
            // Positions are worked out in pixels from the centre and divided by unit, which
            // frame() multiplies back in. Label 41 lies at (-228, -212).
            l->setScreenText(kuVec3f(x / unit, y / unit, 0), texts[size_t(i)].c_str());
            labels.push_back(l);
        }
    }
    ~Scene()
    {
        for (kuLabel* l : labels) manager->destroyLabel(l);
        // Reset by hand: left to the member's own destructor, the label manager would outlive the
        // glyph manager destroyed on the next line.
        manager.reset();
        kuGlyphManager::destroy();
    }
    void frame()
    {
        qxVisualContext* vc = context();
        kuGlyphManager::getInstance()->beginFrame();
        qxMatrix44f mv, id;
        mv.makeIdentity();
        id.makeIdentity();
        // Scales label units to pixels, then by half the 512-pixel view to the range -1 to 1: x =
        // -240 pixels becomes -0.9375.
        mv.m[0] = unit / 256;
        mv.m[5] = unit / 256;
        manager->beginFrame(mv, id, kuVec3d(), 1, 1, false);
        for (kuLabel* l : labels)
            manager->submit(l, 1, 1, nullptr, 0xFFFFFFFF, 0xFFFFFFFF, kLabelFixedScale | 6 | kLabelAutoPlace);
        // The cull weighs labels against one another, so it runs after the last submit and before
        // the draw.
        manager->cull();
        vc->beginScene();
        vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
        manager->draw();
        vc->finish();
    }
};

void BM_LabelFrame(benchmark::State& state)
{
    // Checked before the scene is built, as its constructor uses the context without a test.
    if (!context()) {
        state.SkipWithError("no device");
        return;
    }
    Scene scene(int(state.range(0)));
    for (int i = 0; i < 30; ++i) scene.frame();  // glyphs resident, fades settled
    for (auto _ : state) scene.frame();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LabelFrame)->Arg(1000)->Unit(benchmark::kMillisecond);

// The peer: the same labels' texts drawn alone, without submission or cull.
void BM_LabelQuadsOnly(benchmark::State& state)
{
    if (!context()) {
        state.SkipWithError("no device");
        return;
    }
    Scene scene(int(state.range(0)));
    for (int i = 0; i < 30; ++i) scene.frame();
    qxVisualContext* vc = context();
    for (auto _ : state) {
        vc->beginScene();
        vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
        vc->setTextureEnabled(0, true);
        for (kuLabel* l : scene.labels) {
            // The warm-up frames' cull may have left a label faded; setting the fade to 1 draws
            // each one in full.
            l->fade = 1;
            l->drawText(vc);
        }
        vc->finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LabelQuadsOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

// Glyph pages filled: new characters each round (CJK, so never preloaded),
// rasterised, reduced and placed, 8 a frame.
void BM_GlyphPagesFill(benchmark::State& state)
{
    if (!context()) {
        state.SkipWithError("no device");
        return;
    }
    // Each call starts with a new manager and the first character again, so no glyphs carry over
    // from an earlier call.
    kuGlyphManager* m = kuGlyphManager::create(context(), 1024, 1024, 0, 1, 0);
    kuGlyphPalette* p = m->getPalette(0);
    char16_t next = 0x4E00;
    int64_t placed = 0;
    for (auto _ : state) {
        std::vector<kuGlyph*> batch;
        for (int i = 0; i < 8; ++i) {
            kuGlyph* g = nullptr;
            // A character that yields no glyph is left out of the batch, but next still moves on.
            if (m->getGlyph(p, next++, 0, g) == kGlyphOk)
                batch.push_back(g);
            // Tested after use, so 0x9FA0 itself is included: 20,897 characters, or some 2,612
            // rounds before one comes back.
            if (next > 0x9FA0)
                next = 0x4E00;
        }
        // The whole batch is requested before beginFrame(), which does the placing; the states are
        // read straight after it.
        for (kuGlyph* g : batch) m->requestGlyph(g, 0);
        m->beginFrame();
        for (kuGlyph* g : batch) {
            // Adds 1 only for a glyph that became resident, so the rate counts glyphs placed
            // rather than requested.
            placed += g->state() == kuGlyph::kResident;
            m->releaseGlyph(g);
        }
    }
    state.SetItemsProcessed(placed);
    kuGlyphManager::destroy();
}
BENCHMARK(BM_GlyphPagesFill)->Unit(benchmark::kMillisecond);

// The peer: FreeType's own anti-aliased rendering of the same characters at
// the raster size (no halo, no reduction, no upload).
void BM_FreeTypeRenderPeer(benchmark::State& state)
{
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0 ||
        FT_New_Face(lib, "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0, &face) != 0) {
        state.SkipWithError("no face");
        return;
    }
    // A width of 0 tells FreeType to use the height for both.
    FT_Set_Pixel_Sizes(face, 0, 33);
    char32_t next = 0x4E00;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            // Each load renders into the face's single glyph slot and replaces the bitmap before
            // it, so only the round's last one is there to hand to DoNotOptimize.
            FT_Load_Char(face, next++, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
            if (next > 0x9FA0)
                next = 0x4E00;
        }
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
    state.SetItemsProcessed(state.iterations() * 8);
    // The face goes before the library that owns it.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeRenderPeer)->Unit(benchmark::kMillisecond);

} // namespace
