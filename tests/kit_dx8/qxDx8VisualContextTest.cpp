/*
 * Tests the Direct3D 8 context from opening its device to its release, mostly by drawing and
 * reading back pixels or by asking the device for the states it received. Setters mark changes in
 * the context, flushChangedState sends them, and tests that draw on the device directly have to
 * flush first. Lost devices are provoked through testhooks: a present finds the loss, and the next
 * beginScene resets the device, with registered resources released before and restored after. The
 * last tests check who holds whom between the context and its vertex and index arrays.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxDx8FrameStatistics.h"
#include "qxDx8RenderStateCache.h"
#include "qxGfxEnums.h"
#include "qxCore.h"
#include "qxDriverDatabase.h"
#include "qxMetaObject.h"
#include "qxObjectList.h"
#include "qxRegistry.h"
#include "qxReport.h"

#include <chrono>
#include <cstring>

using namespace d3d8;

namespace {

// The layout has to match D3DFVF_XYZ | D3DFVF_DIFFUSE: three floats, then the packed colour. The
// device reads the array with sizeof(Vertex) as its stride, so a new or moved member would shift
// each vertex.
struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
};

// A context with its device open, lighting off and the vertex format set, so
// that the test can draw through the device directly.
class Opened {
public:
    // A constructor cannot use ASSERT, so a failure shows as a null device. Tests check o.device
    // before anything else.
    explicit Opened(int w = 64, int h = 64)
    {
        setGfxSettings(nullptr);
        context = makeContext(w, h);
        if (!context || context->initializeDevice() != qxResult(0))
            return;
        device = context->getDxDevice();
        // Sends the states of a new context now, so that a test starts with nothing pending and
        // can count its own changes.
        context->flushChangedState();
        device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    }
    // Releases just the context, because the device pointer was borrowed from it.
    ~Opened()
    {
        if (context)
            context->unref();
    }
    // Draws a rectangle as a two-triangle strip in one colour. The default corners -1 to 1 cover
    // the whole screen, as the matrices are left at their initial values unless a test sets them.
    void quad(float z, D3DCOLOR c, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1)
    {
        // Counter-clockwise on the screen, the kit's front face.
        const Vertex v[4] = {{x0, y0, z, c}, {x1, y0, z, c}, {x0, y1, z, c}, {x1, y1, z, c}};
        // DrawPrimitiveUP on the device bypasses the context's own draw call, so states that were
        // set but not yet sent have to be flushed here.
        context->flushChangedState();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    }
    // Draws the three points in the order given, so that the caller decides the winding; the
    // culling test relies on this.
    void triangle(const Vertex& a, const Vertex& b, const Vertex& c)
    {
        const Vertex v[3] = {a, b, c};
        context->flushChangedState();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex)), D3D_OK);
    }
    // Begins a frame cleared in colour and depth. The clear colour is in the kit's packing with
    // red in the low byte, unlike the D3DCOLOR of the vertices. A failed ASSERT leaves only this
    // helper.
    void frame(unsigned clearColour)
    {
        context->setClearColorPacked(clearColour);
        ASSERT_TRUE(context->beginScene());
        context->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    }
    void present() { context->endSceneAndPresent(); }
    Rgb at(int x, int y) { return pixelAt(context, x, y); }

    qxDxVisualContext* context = nullptr;
    IDirect3DDevice8* device = nullptr;
};

// Allows a difference of 4 per channel. On a failure p is evaluated again for the message, so it
// has to be an expression that can be repeated.
#define EXPECT_RGB(p, R, G, B) \
    EXPECT_TRUE(near(p, R, G, B, 4)) << "got " << (p).r << "," << (p).g << "," << (p).b

// Captures the kit's reports while it lives.
class Reports {
public:
    // Installs the capture and empties the list, so that a test sees its own reports and none from
    // an earlier instance. The destructor puts the previous handler back.
    Reports() { _previous = qxSetReportHandler(&Reports::capture); texts().clear(); }
    ~Reports() { qxSetReportHandler(_previous); }
    // Static because the handler is a plain function without an object pointer, so the captured
    // texts cannot be kept in an instance.
    static std::vector<std::string>& texts()
    {
        static std::vector<std::string> t;
        return t;
    }

private:
    static int capture(int, const char* text)
    {
        // A std::string must not be built from a null pointer, so a report without text is kept as
        // an empty one and still counts.
        texts().push_back(text ? text : "");
        return 0;
    }
    qxReportHandler _previous;
};

// A device buffer that lives in the default pool and so must go before a reset.
class PoolBuffer : public qxDxDeviceResource {
public:
    // With canReturn false the buffer is made this first time but refuses to come back after a
    // reset, which plays a resource that cannot be restored.
    explicit PoolBuffer(IDirect3DDevice8* d, bool canReturn = true) : device(d), canReturn(canReturn) { make(); }
    ~PoolBuffer() override
    {
        if (buffer)
            buffer->Release();
    }
    void releaseDeviceResource() override
    {
        ++released;
        if (buffer)
            buffer->Release();
        // Cleared so that neither the destructor nor a second release gives the buffer back twice.
        buffer = nullptr;
    }
    bool restoreDeviceResource() override
    {
        ++restored;
        // For a buffer that cannot return, make is not called at all, so it stays null after the
        // reset.
        return canReturn && make();
    }
    // The default pool is the point of this class: Direct3D 8 refuses to reset a device while such
    // a resource exists.
    bool make()
    {
        return SUCCEEDED(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_DEFAULT, &buffer));
    }
    IDirect3DDevice8* device;
    IDirect3DVertexBuffer8* buffer = nullptr;
    bool canReturn;
    // Counted so that a test can tell one release and one restore from none or several.
    int released = 0, restored = 0;
};

} // namespace

// Checks the context before its device is open, after opening it with the default settings, and
// with a few fields changed by hand to reach answers that this device would not give.
TEST(qxDx8VisualContext, MadeByClassNameItOpensAHalDeviceAndAnswersItsCapabilities)
{
    setGfxSettings(nullptr);
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->getMeta()->getName(), "qxDx8VisualContext");
    // A destination id carries a kind flag beside its number, so the first id is 3 with
    // HANDLE_BUFFER or-ed in.
    EXPECT_EQ(context->getCurrentRenderDestination(), 3 | qxDxVisualContext::HANDLE_BUFFER) << "the first id is 3";
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_CURRENT_TEXTURE_SETUP_SUPPORTED), 0u) << "no device yet";
    ASSERT_EQ(context->initializeDevice(), qxResult(0)) << context->getDeviceError();
    EXPECT_EQ(qxDxVisualContext::getCurrentDxContext(), context);
    const D3DPRESENT_PARAMETERS& p = context->getDxPresentParameters();
    EXPECT_EQ(p.Windowed, 1);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(p.Flags, 1u) << "lockable back buffer";
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
    // Without this flag Direct3D 8 switches the calling thread's floating-point unit to single
    // precision, which would change the results of double arithmetic in the rest of the program.
    EXPECT_TRUE(context->_deviceFlags & D3DCREATE_FPU_PRESERVE);
    const int id = context->getCurrentRenderDestination();
    // The unused byte of X8R8G8B8 is not counted, which leaves 24 bits of colour. D24S8 is split
    // into 24 bits of depth and 8 of stencil.
    EXPECT_EQ(context->getRenderDestinationColorBits(id), 24);
    EXPECT_EQ(context->getRenderDestinationDepthBits(id), 24);
    EXPECT_EQ(context->getRenderDestinationStencilBits(id), 8);
    int w = 0, h = 0;
    context->getRenderDestinationSize(id, w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    int vx, vy, vw, vh;
    context->getViewportRect(vx, vy, vw, vh);
    EXPECT_EQ(vw, 64);
    EXPECT_EQ(vh, 64);
    // The stored defaults are in the settings afterwards.
    bool stored = false;
    // stored starts as false, so the true checked next was read from the registry, where opening
    // the device has put it.
    EXPECT_TRUE(qxRegistryGetBool(qxGetCoreRegistry(), 4, "disableRefRast", &stored, false, false));
    EXPECT_TRUE(stored);
    // Capability answers.
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_SIZE_X), 1600u);
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_STENCIL_BITS), 8u);
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES), 8u);
    EXPECT_GE(context->getCapability(QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE), 2048u);
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_CURRENT_TEXTURE_SETUP_SUPPORTED), 1u);
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_HARDWARE_PIXEL_SHADER_SUPPORT), 1u);
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS), 96u);
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_VERTEX_STREAM), 1u);
    // The end marker of the enumeration is no capability and answers 0.
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_COUNT), 0u);
    const unsigned lights = context->getCapability(QX_GFX_CAPABILITY_MAX_LIGHTS);
    EXPECT_TRUE(lights == 8u || lights == 256u) << lights;
    // More stages than the kit has units are cut: 12 is answered as 8.
    context->_maxTexStages = 12;
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES), 8u);
    // Direct3D's software vertex processing has no hardware light limit, and the context answers
    // 256 for it.
    context->_softwareVertexProcessing = true;
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_LIGHTS), 256u);
    // A device with software processing alone reports no hardware vertex shaders, yet keeps its 96
    // constants.
    context->_deviceFlags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS), 96u);
    EXPECT_EQ(context->getCapability(QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT), 0u);
    // This was the last reference; the context must also take itself out of the current-context
    // pointer as it goes.
    context->unref();
    EXPECT_EQ(qxDxVisualContext::getCurrentDxContext(), nullptr);
}

// Runs many states through one context, each block drawing a frame and reading pixels. States last
// from frame to frame, so each block puts back what it changed before the next one draws.
TEST(qxDx8VisualContext, ClearViewportDepthBlendCullFogAndTransformsShowOnThePixels)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;

    // Clear colour is truncated, and the clear stays inside the viewport,
    // whose y counts from the bottom edge.
    c->setClearColor(qxVec4f(1.0f, 0.5f, 0.25f, 1.0f));
    ASSERT_TRUE(c->beginScene());
    c->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
    c->setViewport(8, 4, 32, 16, 0.0f, 1.0f);
    c->setClearColorPacked(0xFF0000FF); // red in the kit's packing
    c->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
    o.present();
    // The stored colour is cut and not rounded: 0.5 * 255 = 127.5 becomes 127, and 0.25 * 255 =
    // 63.75 becomes 63.
    EXPECT_RGB(o.at(4, 4), 255, 127, 63);
    EXPECT_RGB(o.at(8, 44), 255, 0, 0);  // top-left of the viewport: 64 - 4 - 16 rows down
    // The last pixel inside: column 8 + 32 - 1 = 39 and row 44 + 16 - 1 = 59. The three checks
    // after it lie one row or column outside and must keep the first clear colour.
    EXPECT_RGB(o.at(39, 59), 255, 0, 0);
    EXPECT_RGB(o.at(8, 43), 255, 127, 63);
    EXPECT_RGB(o.at(40, 59), 255, 127, 63);
    EXPECT_RGB(o.at(8, 60), 255, 127, 63);
    int x, y, w, h;
    float n, f;
    // The context keeps the rectangle and depth range as given, but sends the device one cut to
    // the 64 pixel target and to a depth of at most 1, since Direct3D rejects a viewport beyond
    // its target.
    c->setViewport(-10, -10, 5000, 5000, -1.0f, 2.0f);
    c->getViewport(x, y, w, h, n, f);
    EXPECT_EQ(x, -10);
    EXPECT_EQ(w, 5000);
    EXPECT_EQ(f, 2.0f);
    D3DVIEWPORT8 vp{};
    o.device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.MaxZ, 1.0f);
    // Back to the whole target, because clears stay inside the viewport and the later frames rely
    // on a full one.
    c->setViewport(0, 0, 64, 64, 0.0f, 1.0f);

    // Depth: the nearer quad wins (kit z -1 is near); with ALWAYS the later one.
    o.frame(0xFF000000);
    o.quad(-0.5f, 0xFF00FF00);
    o.quad(0.5f, 0xFFFF0000);
    o.present();
    EXPECT_RGB(o.at(32, 32), 0, 255, 0);
    c->setDepthFunction(QX_GFX_DEPTH_TEST_FUNCTION_ALWAYS);
    o.frame(0xFF000000);
    o.quad(-0.5f, 0xFF00FF00);
    o.quad(0.5f, 0xFFFF0000);
    o.present();
    EXPECT_RGB(o.at(32, 32), 255, 0, 0);
    // LEQUAL comes back before the test is switched off, so the red quad seen next is due to the
    // missing depth test and not to ALWAYS.
    c->setDepthFunction(QX_GFX_DEPTH_TEST_FUNCTION_LEQUAL);
    c->setDepthTestEnabled(false);
    o.frame(0xFF000000);
    o.quad(-0.5f, 0xFF00FF00);
    o.quad(0.5f, 0xFFFF0000);
    o.present();
    EXPECT_RGB(o.at(32, 32), 255, 0, 0) << "no depth test";
    c->setDepthTestEnabled(true);

    // Blending (the kit's default factors): half-transparent red over blue.
    c->setBlendingEnabled(true);
    o.frame(0xFFFF0000); // blue
    o.quad(0.0f, 0x80FF0000);
    o.present();
    // An alpha of 0x80 is 128 / 255: red becomes 255 * 128 / 255 = 128, and 127 of the blue
    // remains.
    EXPECT_RGB(o.at(32, 32), 128, 0, 127);
    // With both factors ONE the colours are added and the source alpha no longer matters, so red
    // and blue both reach 255.
    c->setBlendFunction(QX_GFX_BLENDING_FUNCTION_ONE, QX_GFX_BLENDING_FUNCTION_ONE);
    o.frame(0xFFFF0000);
    o.quad(0.0f, 0x80FF0000);
    o.present();
    EXPECT_RGB(o.at(32, 32), 255, 0, 255);
    c->setBlendingEnabled(false);

    // Culling the kit's back faces (clockwise on the screen) keeps the front one.
    c->setCullingEnabled(true);
    o.frame(0xFF000000);
    o.triangle({-1, 1, 0, 0xFFFFFFFF}, {-1, 0, 0, 0xFFFFFFFF}, {0, 1, 0, 0xFFFFFFFF});    // front, top left
    o.triangle({1, -1, 0, 0xFFFFFFFF}, {0, -1, 0, 0xFFFFFFFF}, {1, 0, 0, 0xFFFFFFFF});    // back, bottom right
    o.present();
    EXPECT_RGB(o.at(4, 4), 255, 255, 255);
    EXPECT_RGB(o.at(59, 59), 0, 0, 0);
    // Culling the front faces swaps the result: the top left triangle disappears and the bottom
    // right one stays.
    c->setCullFaceMode(QX_GFX_CULL_FACE_MODE_FRONT);
    o.frame(0xFF000000);
    o.triangle({-1, 1, 0, 0xFFFFFFFF}, {-1, 0, 0, 0xFFFFFFFF}, {0, 1, 0, 0xFFFFFFFF});
    o.triangle({1, -1, 0, 0xFFFFFFFF}, {0, -1, 0, 0xFFFFFFFF}, {1, 0, 0, 0xFFFFFFFF});
    o.present();
    EXPECT_RGB(o.at(4, 4), 0, 0, 0);
    EXPECT_RGB(o.at(59, 59), 255, 255, 255);
    c->setCullingEnabled(false);

    // Linear fog from 0 to 2 at eye distance 0.5: a quarter of the fog colour.
    c->setFogEnabled(true);
    c->setFogMode(QX_GFX_FOG_MODE_LINEAR);
    c->setFogStart(0.0f);
    c->setFogEnd(2.0f);
    c->setFogColor(qxVec4f(1, 1, 1, 1));
    o.frame(0xFF000000);
    o.quad(0.5f, 0xFF000000);
    o.present();
    const Rgb fogged = o.at(32, 32);
    // The fog keeps (2 - 0.5) / 2 = 0.75 of the black quad and adds 0.25 of white, which is about
    // 64 in each channel.
    EXPECT_TRUE(near(fogged, 64, 64, 64, 8)) << fogged.r;
    c->setFogEnabled(false);

    // The world matrix moves a small quad right by a quarter of the screen.
    qxMatrix44f move;
    move.makeTranslation(qxVec3f(0.5f, 0.0f, 0.0f));
    // Stack 1 is the world matrix. The screen spans 2 units over 64 pixels, so 0.5 is 16 pixels:
    // the quad moves from columns 24 to 40 to columns 40 to 56, which leaves column 32 black and
    // makes column 48 white.
    c->setMatrix(1, move);
    o.frame(0xFF000000);
    o.quad(0.0f, 0xFFFFFFFF, -0.25f, -0.25f, 0.25f, 0.25f);
    o.present();
    EXPECT_RGB(o.at(32, 32), 0, 0, 0);
    EXPECT_RGB(o.at(48, 32), 255, 255, 255);
    // The device has the stack's top; the projection's flip went into the view.
    D3DMATRIX world{}, view{};
    // Direct3D multiplies row vectors, so a translation sits in the fourth row and its x part is
    // m[3][0].
    o.device->GetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(world.m[3][0], 0.5f);
    o.device->GetTransform(D3DTS_VIEW, &view);
    EXPECT_EQ(view.m[2][2], -1.0f);
    qxMatrix44f back;
    c->getMatrix(qxDxVisualContext::kViewStack, back);
    EXPECT_EQ(back.m[10], 1.0f) << "the stack keeps the matrix as set";
    c->pushMatrix(1);
    c->setMatrix(1, qxMatrix44f::identityMatrix);
    c->popMatrix(1);
    o.device->GetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(world.m[3][0], 0.5f) << "pop sends the matrix below again";
}

// Setters only note the wanted value; the flush compares it with what the device has and sends the
// difference. The test counts the sends at the device, as a needless one would not show on the
// pixels.
TEST(qxDx8VisualContext, EachChangedStateReachesTheDeviceOnceBeforeADraw)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    // Opening the device sent every initial state, so the counters start again here.
    testhooks::resetCounters(o.device);
    // On, off, on between two flushes counts as one change: the last value alone is sent.
    o.context->setBlendingEnabled(true);
    o.context->setBlendingEnabled(false);
    o.context->setBlendingEnabled(true);
    o.context->setLightingEnabled(false); // what the device already has from the context
    EXPECT_EQ(o.context->flushChangedState(), 1u);
    EXPECT_EQ(testhooks::renderStateSends(o.device, D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(testhooks::renderStateSends(o.device, D3DRS_LIGHTING), 0u);
    o.frame(0xFF000000);
    o.quad(0.0f, 0xFFFFFFFF);
    o.quad(0.0f, 0xFFFFFFFF);
    o.present();
    // The one send left is the blend state from the flush above; the clear and the two quads that
    // followed added none, although each quad flushes.
    unsigned total = 0;
    for (DWORD s = 0; s < kRenderStateCount; ++s)
        total += testhooks::renderStateSends(o.device, static_cast<D3DRENDERSTATETYPE>(s));
    EXPECT_EQ(total, 1u) << "draws without changes send nothing";
}

// Loses a device that has registered resources and states away from their defaults, then checks
// that the next beginScene brings back both.
TEST(qxDx8VisualContext, ALostDeviceIsResetWithEveryResourceAndState)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;
    // Both are declared after o and so are destroyed before the context. Neither may still be
    // registered by then: kept is unregistered at the end, and the context itself drops the one
    // that cannot return.
    PoolBuffer kept(o.device), dropped(o.device, false);
    ASSERT_NE(kept.buffer, nullptr);
    c->registerDeviceResource(qxDxDeviceResource::kVertexArray, &kept);
    c->registerDeviceResource(qxDxDeviceResource::kIndexArray, &dropped);
    c->registerDeviceResource(qxDxDeviceResource::kVertexArray, &kept); // once only
    EXPECT_EQ(c->getDeviceResourceCount(qxDxDeviceResource::kVertexArray), 1);
    // These values differ from the defaults that Direct3D sets on a reset, so finding them on the
    // device afterwards means that they were sent again.
    c->setAlphaReference(0.5f);
    c->setFogEnabled(true);
    c->setViewport(8, 8, 16, 16, 0.0f, 1.0f);
    qxMatrix44f move;
    move.makeTranslation(qxVec3f(0.25f, 0.0f, 0.0f));
    c->setMatrix(1, move);
    c->flushChangedState();

    qxDx8Statistics::beginFrame();
    const uint64_t framesBefore = qxDx8Statistics::frames();
    testhooks::injectDeviceLost(o.device);
    ASSERT_TRUE(c->beginScene()); // not lost yet as far as the context knows
    // The return value does not tell success: it is false here, where the present finds the loss,
    // and false after an ordinary frame too. The loss shows in _deviceLost.
    EXPECT_FALSE(c->endSceneAndPresent());
    EXPECT_TRUE(c->_deviceLost);
    EXPECT_TRUE(c->endSceneAndPresent()) << "while lost: nothing happens";
    // Two calls were made but one frame is counted, since the call made while the device is lost
    // does nothing.
    EXPECT_EQ(qxDx8Statistics::frames(), framesBefore + 1);

    // The next frame resets the device: resources released and made again,
    // every state sent again.
    ASSERT_TRUE(c->beginScene());
    EXPECT_FALSE(c->_deviceLost);
    EXPECT_EQ(kept.released, 1);
    EXPECT_EQ(kept.restored, 1);
    EXPECT_NE(kept.buffer, nullptr);
    EXPECT_EQ(dropped.restored, 1);
    EXPECT_EQ(c->getDeviceResourceCount(qxDxDeviceResource::kIndexArray), 0) << "one that cannot return is dropped";
    DWORD ref = 0;
    o.device->GetRenderState(D3DRS_ALPHAREF, &ref);
    EXPECT_EQ(ref, 127u);
    DWORD fog = 0;
    o.device->GetRenderState(D3DRS_FOGENABLE, &fog);
    EXPECT_EQ(fog, 1u);
    // Lighting is on in a freshly reset device, so the 0 has to come from the context. Starting at
    // 1 also keeps a failed read from passing.
    DWORD lighting = 1;
    o.device->GetRenderState(D3DRS_LIGHTING, &lighting);
    EXPECT_EQ(lighting, 0u);
    D3DVIEWPORT8 vp{};
    o.device->GetViewport(&vp);
    EXPECT_EQ(vp.X, 8u);
    // The kit counts y from the bottom and Direct3D from the top: 64 - 8 - 16 = 40.
    EXPECT_EQ(vp.Y, 40u);
    EXPECT_EQ(vp.Width, 16u);
    D3DMATRIX world{};
    o.device->GetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(world.m[3][0], 0.25f);
    // Ends the scene on the device directly; a present is not needed after the states have been
    // read.
    o.device->EndScene();
    // The context holds a bare pointer to kept, so this has to happen before kept is destroyed at
    // the end of the test.
    c->unregisterDeviceResource(&kept);
    EXPECT_EQ(c->getDeviceResourceCount(qxDxDeviceResource::kVertexArray), 0);
}

// Opens a context under conditions that cannot work. Each has to give an error result, one report
// and an error text, and the context has to take the usual calls afterwards without a device.
TEST(qxDx8VisualContext, ADeviceThatCannotBeMadeIsReportedNotCrashed)
{
    // destination false means that no render destination is created at all, which differs from
    // creating one with an empty or negative size. The sizes default to a valid 64 by 64.
    struct Case {
        const char* name;
        const char* settings;
        bool noDisplay;
        bool destination;
        int width = 64, height = 64;
    };
    const Case cases[] = {
        {"no display", nullptr, true, true},
        {"16-bit back buffer asked for", "renderTargetFormat = 23", false, true},
        {"unknown back buffer format", "renderTargetFormat = 12345", false, true},
        {"depth format the card lacks", "depthStencilFormat = 73", false, true},
        {"no render destination", nullptr, false, false},
        {"an empty destination", nullptr, false, true, 0, 64},
        {"a negative size", nullptr, false, true, 64, -1},
        {"the largest width", nullptr, false, true, 0x7FFFFFFF, 64},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The settings and the display switch outlive a context, so they are set for each case
        // before its context is made.
        setGfxSettings(k.settings);
        testhooks::setNoDisplay(k.noDisplay);
        qxVisualContext::registerClass();
        auto* context = dynamic_cast<qxDxVisualContext*>(qxVisualContext::getMetaObject()->createInstance(nullptr));
        ASSERT_NE(context, nullptr);
        if (k.destination)
            context->createRenderDestination(
                {QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, k.width, k.height, 24, 0, 24, 8, -1.0f});
        {
            // The inner block restores the report handler as soon as the failed opening has been
            // checked, so reports from the later calls are not counted.
            Reports reports;
            EXPECT_EQ(context->initializeDevice(), qxResult(1));
            ASSERT_EQ(Reports::texts().size(), 1u);
            EXPECT_NE(Reports::texts()[0].find("cannot start"), std::string::npos) << Reports::texts()[0];
        }
        // Without a device a scene cannot begin, ending one returns true, the device counts as
        // lost, and a clear gives an error code.
        EXPECT_EQ(context->getDxDevice(), nullptr);
        EXPECT_STRNE(context->getDeviceError(), "");
        EXPECT_FALSE(context->beginScene());
        EXPECT_TRUE(context->endSceneAndPresent());
        EXPECT_EQ(context->checkDeviceLost(), 1);
        EXPECT_NE(context->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR), 0);
        context->setViewport(0, 0, 10, 10, 0, 1); // stored only
        context->unref();
        // Switched back in each round; left on, it would fail the next cases for the wrong reason.
        testhooks::setNoDisplay(false);
    }
    setGfxSettings(nullptr);
}

TEST(qxDx8VisualContext, ClearValuesGammaAndVideoMode)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;
    // Stencil clear values are cut to the destination's 8 bits and kept so.
    c->setClearStencil(300);
    ASSERT_TRUE(c->beginScene());
    EXPECT_EQ(c->clear(QX_GFX_RENDER_BUFFER_BITS_STENCIL), 0);
    o.present();
    // 300 is cut to the largest 8-bit value, 255, and not masked, which would give 44. The clear
    // stores the cut value, so the getter shows it afterwards.
    EXPECT_EQ(c->getClearStencil(), 255);
    {
        // Without stencil bits a stencil clear clears nothing and keeps the value.
        setGfxSettings(nullptr);
        // Asks for 24 depth bits and no stencil, so the depth format becomes D24X8. There is no
        // width to cut the value to, and 300 stays.
        qxDxVisualContext* plain = makeContext(64, 64, 24, 0);
        ASSERT_NE(plain, nullptr);
        ASSERT_EQ(plain->initializeDevice(), qxResult(0));
        EXPECT_EQ(plain->getDxPresentParameters().AutoDepthStencilFormat, D3DFMT_D24X8);
        plain->setClearStencil(300);
        ASSERT_TRUE(plain->beginScene());
        EXPECT_EQ(plain->clear(QX_GFX_RENDER_BUFFER_BITS_STENCIL), 0);
        plain->endSceneAndPresent();
        EXPECT_EQ(plain->getClearStencil(), 300);
        plain->unref();
    }
    c->setClearColorPacked(0x80FF4020);
    EXPECT_EQ(c->getClearColorPacked(), 0x80FF4020u);
    EXPECT_TRUE(c->setGamma(1.0f));
    D3DGAMMARAMP ramp{};
    EXPECT_TRUE(c->getGammaRamp(ramp.red));
    // A gamma of 1 gives an even ramp whose ends fit (i + 1) * 256 with a cap: entry 0 is 256, and
    // entry 255 would be 65536 and stops at 65535.
    EXPECT_EQ(ramp.red[0], 256);
    EXPECT_EQ(ramp.red[255], 65535);
    float g = 0;
    EXPECT_TRUE(c->getGamma(g));
    EXPECT_EQ(g, 1.0f);
    // Once a ramp has been set directly there is no single gamma value to report, so getGamma
    // refuses even though this ramp came from a gamma of 1.
    EXPECT_TRUE(c->setGammaRamp(ramp.red));
    EXPECT_FALSE(c->getGamma(g));
    EXPECT_FALSE(c->setGamma(0.0f)) << "no ramp for a gamma of 0";
    qxGfxVideoMode mode;
    // Filled with a pattern so that the members getVideoMode leaves alone can be told from those
    // it sets to 0.
    std::memset(&mode, 0xAB, sizeof mode);
    c->getVideoMode(mode);
    EXPECT_EQ(mode.fullScreen, 0);
    EXPECT_EQ(mode.reserved, 0);
    EXPECT_EQ(mode.words[0], 0xABABABABu) << "the first two words are left";
    EXPECT_EQ(mode.words[2], 0u);
    // Asking for the mode that is already in force succeeds.
    EXPECT_EQ(c->setVideoMode(mode), qxResult(0));
    // Full screen and back: the device is reset with new present parameters each time.
    mode.fullScreen = 1;
    ASSERT_EQ(c->setVideoMode(mode), qxResult(0));
    EXPECT_EQ(c->getDxPresentParameters().Windowed, 0);
    EXPECT_EQ(c->getDxPresentParameters().BackBufferWidth, 64u);
    EXPECT_EQ(c->getVideoMode(mode).fullScreen, 1);
    mode.fullScreen = 0;
    ASSERT_EQ(c->setVideoMode(mode), qxResult(0));
    EXPECT_EQ(c->getDxPresentParameters().Windowed, 1);
    // After the two changes of mode the device still has to begin a scene, clear and present.
    ASSERT_TRUE(c->beginScene());
    EXPECT_EQ(c->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR), 0);
    o.present();
}

// Has the context describe its card to a database of the test's own, publishes the capabilities
// there, and then checks that opening a device fills the machine's shared database in the same
// way.
TEST(qxDx8VisualContext, DescribesItsDriverToTheDriverDatabase)
{
    setGfxSettings(nullptr);
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    qxDriverDatabase* database = qxCreateDriverDatabase();
    ASSERT_NE(database, nullptr);
    // No device is open yet: initializeDevice follows further down, so the description cannot
    // depend on one.
    context->describeDriver(database);
    EXPECT_STREQ(database->getProperty(PLATFORM), "dx8");
    EXPECT_STREQ(database->getProperty(PLATFORM_VERSION), "8.1");
    // A missing property can be null, from which a std::string must not be built. An empty text
    // instead makes the size check fail cleanly.
    const std::string vendor = database->getProperty(VENDOR) ? database->getProperty(VENDOR) : "";
    EXPECT_EQ(vendor.size(), 8u) << vendor;
    EXPECT_EQ(vendor.find_first_not_of("0123456789ABCDEF"), std::string::npos) << vendor;
    const std::string chipset = database->getProperty(CHIPSET) ? database->getProperty(CHIPSET) : "";
    EXPECT_EQ(chipset.size(), 26u) << chipset;
    const std::string driver = database->getProperty(DRIVER) ? database->getProperty(DRIVER) : "";
    // Four numbers of five digits and three dots make 23 characters. This is an ASSERT because the
    // next line reads the sixth of them.
    ASSERT_EQ(driver.size(), 23u) << driver; // "%05hu.%05hu.%05hu.%05hu"
    EXPECT_EQ(driver[5], '.');
    // The context's capability manager publishes the context's answers.
    auto* manager = qxVisualContextCapabilityManager::instantiateFromPool(nullptr);
    ASSERT_NE(manager, nullptr);
    // The field is written directly, so the count that belongs to the manager's pointer is taken
    // by hand on the next line. The context is still used after the manager has gone.
    manager->_visualContext = context;
    context->ref();
    manager->publishCapabilities(database);
    EXPECT_STREQ(database->getSubProperty(GFX_CAPABILITY, "QX_GFX_CAPABILITY_MAX_SIZE_X"), "1600");
    EXPECT_STREQ(database->getSubProperty(GFX_CAPABILITY, "QX_GFX_CAPABILITY_MAX_STENCIL_BITS"), "8");
    manager->unref();
    database->unref();

    // Opening the device runs the machine's database first: identifying the
    // system asks the context for the card's properties.
    auto* machine = dynamic_cast<qxDriverDatabase*>(qxCore::get()->_driverDatabase);
    ASSERT_NE(machine, nullptr);
    // Overwrites what an earlier test may have left in the shared database, so the values found
    // afterwards were written by this opening of the device.
    machine->setProperty(PLATFORM, "none");
    machine->setProperty(VENDOR, "none");
    ASSERT_EQ(context->initializeDevice(), qxResult(0));
    EXPECT_STREQ(machine->getProperty(PLATFORM), "dx8");
    EXPECT_STREQ(machine->getProperty(VENDOR), vendor.c_str());
    context->unref();
}

// Sets states through the kit's values and reads the device's. The kit and Direct3D number their
// modes differently, so this guards the tables between them.
TEST(qxDx8VisualContext, SettersSendTheDeviceValuesOfTheirTables)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;
    // Flushes first, as a setter alone does not reach the device. The starting value 0xDEAD is no
    // expected answer, so a failed read cannot pass for a state of 0.
    auto state = [&](D3DRENDERSTATETYPE s) {
        c->flushChangedState();
        DWORD v = 0xDEAD;
        o.device->GetRenderState(s, &v);
        return v;
    };
    // A new context's state on its device.
    EXPECT_EQ(state(D3DRS_ZENABLE), 1u);
    EXPECT_EQ(state(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(state(D3DRS_ZWRITEENABLE), 1u);
    EXPECT_EQ(state(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(state(D3DRS_SRCBLEND), DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(state(D3DRS_DESTBLEND), DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(state(D3DRS_ALPHATESTENABLE), 0u);
    EXPECT_EQ(state(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATEREQUAL));
    EXPECT_EQ(state(D3DRS_ALPHAREF), 0u);
    EXPECT_EQ(state(D3DRS_SHADEMODE), DWORD(D3DSHADE_GOURAUD));
    EXPECT_EQ(state(D3DRS_FILLMODE), DWORD(D3DFILL_SOLID));
    EXPECT_EQ(state(D3DRS_STENCILENABLE), 0u);
    EXPECT_EQ(state(D3DRS_STENCILMASK), 0xFFFFFFFFu);
    EXPECT_EQ(state(D3DRS_STENCILWRITEMASK), 0xFFFFFFFFu);
    EXPECT_EQ(state(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_EXP2));

    // A disable flag stores and sends "off" whatever is asked.
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_BLENDING, true);
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_FOG, true);
    c->setBlendingEnabled(true);
    c->setFogEnabled(true);
    EXPECT_FALSE(c->getBlendingEnabled());
    EXPECT_FALSE(c->getFogEnabled());
    EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(state(D3DRS_FOGENABLE), 0u);
    // The disable flags are static and shared by the contexts, so they have to be cleared again
    // before later tests run.
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_BLENDING, false);
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_FOG, false);
    c->setBlendingEnabled(true);
    EXPECT_TRUE(c->getBlendingEnabled());

    // The cull face alone sends nothing while culling is off.
    c->setCullFaceMode(QX_GFX_CULL_FACE_MODE_FRONT);
    EXPECT_FALSE(c->renderStates().isPending(D3DRS_CULLMODE));
    // Switching culling on now sends the face chosen before: the kit's front is counter-clockwise,
    // so culling the front becomes D3DCULL_CCW.
    c->setCullingEnabled(true);
    EXPECT_EQ(state(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));

    c->setAlphaReference(1.0f);
    EXPECT_EQ(state(D3DRS_ALPHAREF), 255u);
    // The device takes a byte, 0.5 * 255 = 127.5 cut to 127, while the getter returns the 0.5 as
    // it was set and not 127 / 255.
    c->setAlphaReference(0.5f);
    EXPECT_EQ(state(D3DRS_ALPHAREF), 127u);
    EXPECT_EQ(c->getAlphaReference(), 0.5f);
    // The order is stencil fail, pass, depth fail. Direct3D's INCR (7) is the wrapping one, so the
    // kit's INCR_WRAP maps to it, and the kit's plain DECR maps to the saturating DECRSAT (5).
    c->setStencilOperations(QX_GFX_STENCIL_OPERATION_REPLACE, QX_GFX_STENCIL_OPERATION_INCR_WRAP,
                            QX_GFX_STENCIL_OPERATION_DECR);
    EXPECT_EQ(state(D3DRS_STENCILFAIL), 3u);
    EXPECT_EQ(state(D3DRS_STENCILPASS), 7u);
    EXPECT_EQ(state(D3DRS_STENCILZFAIL), 5u);
    int sf, zp, zf;
    c->getStencilOperations(sf, zp, zf);
    EXPECT_EQ(zp, QX_GFX_STENCIL_OPERATION_INCR_WRAP);
    // The device's mask has red as 1, green as 2, blue as 4 and alpha as 8, so red and blue make
    // 5.
    c->setColorWriteMask(true, false, true, false);
    EXPECT_EQ(state(D3DRS_COLORWRITEENABLE), 5u);
    c->setRenderMode(QX_GFX_RENDER_MODE_LINES);
    EXPECT_EQ(state(D3DRS_FILLMODE), DWORD(D3DFILL_WIREFRAME));
    c->setShadingMode(QX_GFX_SHADING_MODE_FACET);
    EXPECT_EQ(state(D3DRS_SHADEMODE), DWORD(D3DSHADE_FLAT));
    c->setFogMode(QX_GFX_FOG_MODE_LINEAR);
    EXPECT_EQ(state(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_LINEAR));
    // Packed as alpha, red, green, blue with each part cut to a byte: 0.5 becomes 127, or 0x7F, in
    // the lowest one.
    c->setFogColor(qxVec4f(1.0f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(state(D3DRS_FOGCOLOR), 0xFFFF007Fu);
    c->setFogEnd(250.0f);
    // Render states are DWORDs, and Direct3D expects the bits of the float in them, not a
    // converted number. memcpy turns them back without breaking the aliasing rules.
    DWORD bits = state(D3DRS_FOGEND);
    float end;
    std::memcpy(&end, &bits, sizeof end);
    EXPECT_EQ(end, 250.0f);
    EXPECT_EQ(c->getFogEnd(), 250.0f);
    // The context also packs its fixed-function setup into one word: bits 25 and 26 hold the fog
    // mode and bit 24 says whether fog is on.
    EXPECT_EQ((c->_fixedFunctionState >> 25) & 3u, 0u) << "LINEAR is mode 0";
    EXPECT_EQ((c->_fixedFunctionState >> 24) & 1u, 0u) << "fog off";
}

// Follows the texture transform flags through the matrix switch, the coordinate count and the
// global disable flag, then checks the limits of the matrix stacks.
TEST(qxDx8VisualContext, TextureTransformsFollowTheirSwitchAndCount)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;
    // Reads without a flush, so the test also shows that these flags reach the device during the
    // call and do not wait for a draw.
    auto flags = [&](DWORD unit) {
        DWORD v = 0xDEAD;
        o.device->GetTextureStageState(unit, D3DTSS_TEXTURETRANSFORMFLAGS, &v);
        return v;
    };
    c->setTextureMatrixEnabled(0, true);
    EXPECT_EQ(flags(0), 2u);
    EXPECT_TRUE(c->_fixedFunctionState & (1u << 16));
    c->setTextureMatrixEnabled(0, false);
    EXPECT_EQ(flags(0), 0u);
    // The source is written straight into the field. A generated reflection vector has three
    // components, so the unit keeps a count of 3 even with its matrix switched off.
    c->_texCoordSource[1] = QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_REFLECTION_VEC;
    c->setTextureMatrixEnabled(1, false);
    EXPECT_EQ(flags(1), 3u);
    c->setTextureMatrixEnabled(0, true);
    c->setTextureTransformFlags(0, 4, true);
    // 260 is the count 4 plus 256, Direct3D's flag for a projected coordinate.
    EXPECT_EQ(flags(0), 260u);
    EXPECT_EQ(c->getTextureTransformCoordCount(0), 4);
    EXPECT_TRUE(c->isTextureTransformProjected(0));
    c->setTextureMatrixEnabled(0, false);
    EXPECT_EQ(flags(0), 0u);
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_TEXTUREMATRIX, true);
    c->setTextureMatrixEnabled(0, true);
    EXPECT_FALSE(c->getTextureMatrixEnabled(0));
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_TEXTUREMATRIX, false);
    // A negative count is stored and given back unchanged.
    c->setTextureTransformFlags(2, -1, false);
    EXPECT_EQ(c->getTextureTransformCoordCount(2), -1);
    // A sphere map without hardware support: the matrix takes normals into 0..1.
    c->_disableHardwareSphereMapping = true;
    c->_texCoordSource[1] = QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP;
    // Stack 3 belongs to texture unit 1. The device gets scale 0.5 and offset 0.5 on top of the
    // identity, which takes a normal's -1 to 0 and its 1 to 1.
    c->setMatrix(3, qxMatrix44f::identityMatrix);
    D3DMATRIX t{};
    o.device->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + 1), &t);
    EXPECT_EQ(t.m[0][0], 0.5f);
    EXPECT_EQ(t.m[3][1], 0.5f);
    // Stacks out of range are ignored.
    c->setMatrix(15, qxMatrix44f::identityMatrix);
    EXPECT_EQ(c->getMatrixStackCapacity(15), 0);
    c->setMatrixStackCapacity(1, 8);
    EXPECT_GE(c->getMatrixStackCapacity(1), 8);
    c->setMatrixStackCapacity(1, 0x7FFFFFFF); // refused, not a huge reservation
    EXPECT_LT(c->getMatrixStackCapacity(1), 0x7FFFFFFF);
    qxMatrix44f m;
    m.makeTranslation(qxVec3f(1, 2, 3));
    // Two translations by (1, 2, 3) add up on the pushed matrix to (2, 4, 6), so m[12] is 2 and
    // m[14] is 6, while the identity stays below.
    c->pushAndMultiplyMatrix(1, m);
    c->multiplyMatrix(1, m);
    qxMatrix44f top;
    c->getMatrix(1, top);
    EXPECT_EQ(top.m[12], 2.0f);
    EXPECT_EQ(top.m[14], 6.0f);
    c->popMatrix(1);
    c->popMatrix(1); // the last matrix stays
    c->getMatrix(1, top);
    EXPECT_EQ(top.m[12], 0.0f);
}

// Holds the reset back with a buffer that the context does not know about, and checks that the
// context stays lost, waits between tries and recovers once the buffer has gone.
TEST(qxDx8VisualContext, ADeviceThatCannotBeResetYetStaysLostAndIsPolled)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;
    // An unregistered default-pool buffer keeps the reset refused.
    PoolBuffer stray(o.device);
    ASSERT_NE(stray.buffer, nullptr);
    testhooks::injectDeviceLost(o.device);
    ASSERT_TRUE(c->beginScene());
    c->endSceneAndPresent();
    ASSERT_TRUE(c->_deviceLost);
    const auto start = std::chrono::steady_clock::now();
    // This beginScene tries the reset and fails. It has to pause before it returns, so that a
    // program calling it in a loop does not keep the processor busy.
    EXPECT_FALSE(c->beginScene());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150)) << "it waits, not spins";
    EXPECT_EQ(c->checkDeviceLost(), 1);
    // With the last default-pool buffer released, the next beginScene can reset the device.
    stray.releaseDeviceResource();
    EXPECT_TRUE(c->beginScene());
    EXPECT_FALSE(c->_deviceLost);
    c->endSceneAndPresent();
}

// Opens a device for each combination of settings. Forcing the reference device wins over
// disabling it, and a pure device that is asked for but not available falls back to mixed
// processing, or to hardware processing if mixed is disabled.
TEST(qxDx8VisualContext, DeviceSettingsChooseTypeAndVertexProcessing)
{
    struct Case {
        const char* settings;
        D3DDEVTYPE type;
        DWORD processing;
    };
    // Masks out the vertex processing bits, because the creation flags hold others as well, such
    // as D3DCREATE_FPU_PRESERVE.
    const DWORD kProcessing = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                              D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    // The layer reports hardware transform and lighting but no pure device.
    const Case cases[] = {
        {nullptr, D3DDEVTYPE_HAL, D3DCREATE_MIXED_VERTEXPROCESSING},
        {"forceRefRast = true\ndisableRefRast = true", D3DDEVTYPE_REF, D3DCREATE_MIXED_VERTEXPROCESSING},
        {"usePureDevice = true", D3DDEVTYPE_HAL, D3DCREATE_MIXED_VERTEXPROCESSING},
        {"usePureDevice = true\ndisableMixedModeVertexProcessing = true", D3DDEVTYPE_HAL,
         D3DCREATE_HARDWARE_VERTEXPROCESSING},
        {"disableHWTransformAndLight = true", D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.settings ? k.settings : "defaults");
        setGfxSettings(k.settings);
        qxDxVisualContext* context = makeContext();
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->initializeDevice(), qxResult(0)) << context->getDeviceError();
        EXPECT_EQ(context->getDxDeviceCaps().DeviceType, k.type);
        EXPECT_EQ(context->_deviceFlags & kProcessing, k.processing);
        context->unref();
    }
    // Clears the settings of the last case, which would otherwise reach the tests that follow.
    setGfxSettings(nullptr);
}

// Ending a frame takes another path while the frame rate is shown: it returns true, where an
// ordinary frame returns false, and must still count the frame and clear the primitive count.
TEST(qxDx8VisualContext, WithTheFrameRateShownAFrameEndsThroughTheOverlay)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;
    EXPECT_NE(c->_timer, nullptr);
    c->_showFrameRate = true;
    c->_commandLineFrameRate = true; // printed, not drawn
    const uint64_t frames = qxDx8Statistics::frames();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c->beginScene());
        // Set by hand in place of real drawing, so that the 0 afterwards shows that the end of the
        // frame cleared it.
        c->_primitiveCount = 12;
        EXPECT_TRUE(c->endSceneAndPresent());
        EXPECT_EQ(c->_primitiveCount, 0);
    }
    EXPECT_EQ(qxDx8Statistics::frames(), frames + 3);
    c->_showFrameRate = false;
    ASSERT_TRUE(c->beginScene());
    EXPECT_FALSE(c->endSceneAndPresent());
}

// One thread registers and unregisters resources while this one resets the device, which walks the
// same lists. The list has to stay whole however the two interleave.
TEST(qxDx8VisualContext, ResourcesRegisterFromAnotherThreadWhileTheDeviceIsReset)
{
    Opened o;
    ASSERT_NE(o.device, nullptr);
    qxDxVisualContext* c = o.context;
    // Restoring reports success, so the context does not drop an item by itself, and the final
    // count depends on the other thread's calls alone.
    struct Counting : qxDxDeviceResource {
        std::atomic<int> released{0}, restored{0};
        void releaseDeviceResource() override { ++released; }
        bool restoreDeviceResource() override
        {
            ++restored;
            return true;
        }
    };
    std::vector<Counting> items(8);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop.load())
            for (Counting& item : items) {
                c->registerDeviceResource(qxDxDeviceResource::kVertexStream, &item);
                c->unregisterDeviceResource(&item);
            }
    });
    for (int k = 0; k < 20; ++k)
        EXPECT_TRUE(c->resetDevice());
    // The thread uses items and the context, so it is joined before the count is read and before
    // either is destroyed. Each register is followed by an unregister, which leaves the list
    // empty.
    stop = true;
    other.join();
    EXPECT_EQ(c->getDeviceResourceCount(qxDxDeviceResource::kVertexStream), 0);
}

#include "qxMemory.h"
#include "qxVertexArray.h"

namespace {

// Makes an object through its meta object and casts it to the class that the test expects. The
// result is null if another class is registered there, and the caller owns the reference.
template <class T>
T* createIn(qxMetaObject* meta)
{
    return dynamic_cast<T*>(meta->createInstance(qxGetDefaultMemoryPool()));
}

// Buffers do not keep their context alive: released with buffers still bound
// and registered, the context frees what only it held and lets the others go.
TEST(qxDxVisualContext, ReleasedWithBuffersBoundFreesThem)
{
    setGfxSettings("");
    // A total over the device buffers, taken before the context exists, so that the test can show
    // at the end that no bytes were left behind.
    const uint64_t bytesBefore = qxDxDeviceBufferBytes();
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->initializeDevice(), kSuccess);
    auto* bound = createIn<qxDxVertexArray1_1>(qxVertexArray::getMetaObject());
    ASSERT_NE(bound, nullptr);
    ASSERT_GT(bound->configure(qxVertexFormat::kPosition, 3, 0, context), 0u);
    auto* indices = createIn<qxDxIndexArray>(qxIndexArray::getMetaObject());
    ASSERT_NE(indices, nullptr);
    ASSERT_GT(indices->configure(3, 0, QX_GFX_INDEX_SIZE_16_BIT, context), 0u);
    qxRef<qxDxVertexArray1_1> kept = qxRef<qxDxVertexArray1_1>::adopt(
        createIn<qxDxVertexArray1_1>(qxVertexArray::getMetaObject()));
    ASSERT_GT(kept->configure(qxVertexFormat::kPosition, 4, 0, context), 0u);
    ASSERT_NE(bound->getDeviceBuffer(), nullptr);
    ASSERT_NE(indices->getDeviceBuffer(), nullptr);
    ASSERT_NE(kept->getDeviceBuffer(), nullptr);
    EXPECT_GT(qxDxDeviceBufferBytes(), bytesBefore);
    EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kVertexArray), 2);
    // Binding makes the context hold both arrays, so the two unref calls below leave it as their
    // last owner. The kept array is registered but not bound, and the test holds it.
    context->setVertexStreamAt(bound, 0);
    context->setIndexArray(indices);
    bound->unref();
    indices->unref();

    context->unref();
    // The array the caller keeps has left the context and dropped its buffer.
    EXPECT_EQ(kept->getDeviceBuffer(), nullptr);
    EXPECT_EQ(qxDxDeviceBufferBytes(), bytesBefore);
    // Without context or buffer, the array still has to accept new vertex data.
    kept->setPosition(0, qxVec3f(1, 2, 3));
    kept.reset();
}

// An array points to its context without counting it, and copies have to do the same while getting
// a device buffer and a registration of their own.
TEST(qxDxVisualContext, CopiesOfAnAttachedArrayJoinTheSameContext)
{
    setGfxSettings("");
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->initializeDevice(), kSuccess);
    // Taken before any array is attached, so the later comparisons cover the source as well as its
    // copies.
    const uint32_t countBefore = context->getRefCount();
    auto* source = createIn<qxDxVertexArray1_1>(qxVertexArray::getMetaObject());
    ASSERT_NE(source, nullptr);
    ASSERT_GT(source->configure(qxVertexFormat::kPosition, 3, 0, context), 0u);
    source->setPosition(1, qxVec3f(4, 5, 6));
    for (auto kind : {qxObject::kShallowCopy, qxObject::kDeepCopy}) {
        SCOPED_TRACE(kind == qxObject::kDeepCopy ? "deep" : "shallow");
        auto* copy = static_cast<qxDxVertexArray1_1*>(source->createCopyInPool(nullptr, kind));
        ASSERT_NE(copy, nullptr);
        // The same context, not a clone of it, and no count taken on it.
        EXPECT_EQ(copy->_context, context);
        EXPECT_EQ(context->getRefCount(), countBefore);
        // The source and its copy are registered separately; once the copy is released the count
        // is back to 1.
        EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kVertexArray), 2);
        EXPECT_NE(copy->getDeviceBuffer(), source->getDeviceBuffer()) << "a buffer of its own";
        // The vertex is read through the copy, so its contents came along although the buffer is a
        // different one.
        qxVec3f p;
        copy->getPosition(1, &p);
        EXPECT_EQ(p, qxVec3f(4, 5, 6));
        copy->unref();
        EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kVertexArray), 1);
    }
    source->unref();
    context->unref();
}

}  // namespace
