// Vector drawables on the render context's off-screen device: a frame of
// 10,000 named sites and 1,000 streets in 100 nodes (terrain following
// settled), seen from above, gathered into buckets, their labels submitted,
// culled and drawn, with the camera still and moving; beside it the same
// ribbons drawn straight from their vertex arrays. The filled polygons'
// tessellation of a 10,000-vertex outline beside the GLU tessellator called
// directly with the least callbacks.
#include <benchmark/benchmark.h>

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "overlays/kuPolygonTessellator.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuRenderHelpers.h"
#include "render/text/kuGlyphManager.h"
#include "render/text/kuLabel.h"
#include "render/text/kuLabelManager.h"
#include "terrain/kuQuadTreeWalk.h"
#include "vectors/kuDrawable.h"
#include "vectors/kuDrawableWalk.h"

#include "landbook/Features.h"
#include "landbook/Vocabulary.h"

#include "qxCore.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxRegistry.h"
#include "qxVertexArray.h"

#include <GL/glu.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

using namespace ku::ZARN;
namespace lb = ku::landbook;

namespace {

// The eye over the scene's centre, in planet radii: the 100 nodes fill the
// view and their names are large enough to be drawn.
constexpr double kEyeAltitude = 0.3;

kuVec3d cartesianOf(double x, double y, double z)
{
    kuVec3d p(x, y, z);
    p.sphericalToCartesian();
    return p;
}

// The view matrix (row vectors) of an eye straight above (x, y), north up.
kuMat4d lookingDown(double x, double y, double altitude)
{
    const kuVec3d eye = cartesianOf(x, y, altitude), ground = cartesianOf(x, y, 0);
    kuVec3d back = eye - ground;
    back = back * (1 / std::sqrt(kuVec3d::dot(back, back)));
    kuVec3d north = cartesianOf(x, y + 1e-4, 0) - ground;
    north = north - back * kuVec3d::dot(north, back);
    north = north * (1 / std::sqrt(kuVec3d::dot(north, north)));
    kuVec3d east;
    east.setCross(north, back);
    kuMat4d camera;
    camera.setIdentity();
    const kuVec3d* rows[4] = {&east, &north, &back, &eye};
    for (int r = 0; r < 4; ++r) {
        camera.at(r, 0) = rows[r]->x;
        camera.at(r, 1) = rows[r]->y;
        camera.at(r, 2) = rows[r]->z;
    }
    kuMat4d view;
    view.invert(camera);
    return view;
}

qxMatrix44f toKit(const kuMat4d& m)
{
    qxMatrix44f out;
    for (int k = 0; k < 16; ++k)
        out.m[k] = float(m.m[k]);
    return out;
}

qxVisualContext* context()
{
    static qxVisualContext* vc = [] {
        // The render context's own device, off screen: the drawables make
        // their vertex arrays on it.
        qxCoreSetSettingsText("");
        kuViewState::createSingleton();
        RenderContextImpl* rc = RenderContextImpl::getSingleton();
        InitInfoX info;
        info.width = 512;
        info.height = 512;
        qxVisualContext* c = rc && rc->init(info) == 0 ? getQxVisualContext() : nullptr;
        if (!c)
            return static_cast<qxVisualContext*>(nullptr);
        kuViewState::getSingleton()->setActiveModel(nullptr);
        lb::gInitialize(6378137.0);
        kuViewState* vs = kuViewState::createSingleton();
        const kuMat4d view = lookingDown(0.05, 0.05, kEyeAltitude);
        for (int r = 0; r < 4; ++r) {
            kuViewRecord& rec = vs->getRecord(r);
            rec.flags |= kuViewRecord::kNoTerrainSnap;
            rec.setViewport(512, 512, 60);
            rec.setViewMatrix(view.m);
            rec.updateVisibleBounds();
        }
        ku::System::setGlobalDT(1.0 / 60);
        sSingleThreadDraw.setValue(0);
        setTerrainEnabled(false);
        return static_cast<qxVisualContext*>(c);
    }();
    return vc;
}

struct Feature {
    lb::RefPtr<lb::Placemark> placemark;
    lb::RefPtr<lb::Geometry> geometry;
};

Feature make(lb::Schema* schema, lb::Coordinates c, const std::u16string& name)
{
    const lb::Vocabulary* v = lb::vocabulary();
    Feature f;
    f.placemark = lb::RefPtr<lb::Placemark>(static_cast<lb::Placemark*>(v->placemark->createInstance(nullptr, lb::KmlId()).get()));
    f.geometry = lb::RefPtr<lb::Geometry>(static_cast<lb::Geometry*>(schema->createInstance(nullptr, lb::KmlId()).get()));
    f.geometry->setCoordinates(std::move(c));
    f.placemark->setGeometry(f.geometry.get());
    f.placemark->setVisibility(true);
    f.placemark->setName(name);
    return f;
}

// 100 nodes of a 10 x 10 grid near (0.05, 0.05), 100 sites and 10 streets
// of 12 points each in every node.
struct Scene {
    std::vector<Feature> features;
    std::vector<kuDrawableList> nodes;
    std::vector<kuVec3d> origins;
    std::vector<std::u16string> names;
    explicit Scene()
    {
        qxVisualContext* vc = context();
        kuGlyphManager::create(vc, 1024, 1024, 0, 1, 0);
        kuLabelManager::create(vc);
        const lb::Vocabulary* v = lb::vocabulary();
        nodes.resize(100);
        const double side = 0.01;
        for (int n = 0; n < 100; ++n) {
            const double x0 = (n % 10) * side, y0 = (n / 10) * side;
            origins.emplace_back(x0, y0, 0);
            kuVec3d origin(x0, y0, 0);
            origin.sphericalToCartesian();
            for (int i = 0; i < 100; ++i) {
                const double x = x0 + side * ((i % 10) + 0.5) / 10, y = y0 + side * ((i / 10) + 0.5) / 10;
                features.push_back(make(v->point, {{x * 180, y * 180, 0}}, u"Site " + std::u16string(1, char16_t(u'A' + i % 26))));
                new Site(features.back().placemark.get(), features.back().geometry.get(), origin, 12, &nodes[n].head);
            }
            for (int s = 0; s < 10; ++s) {
                lb::Coordinates c;
                for (int k = 0; k < 12; ++k) {
                    const double x = x0 + side * k / 12, y = y0 + side * (s + 0.5) / 10 + 0.0003 * ((k % 3) - 1);
                    c.push_back({x * 180, y * 180, 0});
                }
                features.push_back(make(v->lineString, std::move(c), u"Street"));
                new Street(features.back().placemark.get(), features.back().geometry.get(), origin, 12, &nodes[n].head);
            }
        }
        for (kuDrawableList& l : nodes)
            for (kuDrawable* d = l.head; d; d = d->next)
                d->terrainFit = 0; // fitted: the frame measures update and draw only
    }
    ~Scene()
    {
        nodes.clear();
        features.clear();
        kuLabelManager::destroy();
        kuGlyphManager::destroy();
    }
    void frame()
    {
        qxVisualContext* vc = context();
        kuGlyphManager::getInstance()->beginFrame();
        // As the render context's frame: the labels and the device take the
        // view record's eye-relative view and projection.
        const kuViewRecord& r = kuViewState::getSingleton()->getRecord(0);
        kuLabelManager* labels = kuLabelManager::getInstance();
        labels->beginFrame(toKit(r.eyeRelativeViewMatrix), toKit(r.projection), r.renderOrigin, 1, 0, true);
        vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, toKit(r.projection));
        vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, toKit(r.eyeRelativeViewMatrix));
        std::vector<kuDrawableBucket> buckets;
        for (size_t n = 0; n < nodes.size(); ++n) {
            kuBucketState state;
            state.origin = origins[n];
            kuBuildBuckets(nodes[n].head, state, 12, false, 1.0f, 0, buckets);
        }
        labels->cull();
        entries = 0;
        for (const kuDrawableBucket& b : buckets)
            entries += int(b.entries.size());
        texts = labels->textCount();
        vc->beginScene();
        vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
        kuDrawBuckets(vc, buckets);
        labels->draw();
        vc->finish();
    }
    int entries = 0, texts = 0; // of the last frame: ribbons drawn, texts shown
};

// Arg 1: the camera moving, as while the globe is dragged: the names of a
// crowded view stand down and only the ribbons are drawn.
void BM_DrawablesFrame(benchmark::State& state)
{
    if (!context()) {
        state.SkipWithError("no device");
        return;
    }
    const bool moving = state.range(0) != 0;
    kuLabel::setCameraMoving(moving);
    Scene scene;
    for (int i = 0; i < 5; ++i)
        scene.frame();
    for (auto _ : state)
        scene.frame();
    // What the frame drew: every street's ribbon and the site and street
    // names the label manager let through.
    state.counters["ribbons"] = scene.entries;
    state.counters["texts"] = scene.texts;
    kuLabel::setCameraMoving(false);
    if (scene.entries < 1000 || (scene.texts == 0) != moving)
        state.SkipWithError("the frame does not draw its scene");
    state.SetItemsProcessed(state.iterations() * (scene.entries + scene.texts));
}
BENCHMARK(BM_DrawablesFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: the 1,000 ribbons drawn straight from their arrays.
void BM_RibbonsDrawnDirectly(benchmark::State& state)
{
    if (!context()) {
        state.SkipWithError("no device");
        return;
    }
    Scene scene;
    std::vector<kuDrawable*> streets;
    for (kuDrawableList& l : scene.nodes)
        for (kuDrawable* d = l.head; d; d = d->next)
            if (dynamic_cast<Street*>(d))
                streets.push_back(d);
    qxVisualContext* vc = context();
    for (auto _ : state) {
        vc->beginScene();
        vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
        for (kuDrawable* d : streets) {
            vc->setColorPacked(0xFFFFFFFFu);
            vc->setVertexStream(d->vertices());
            vc->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, int(d->vertexCount()) - 2, 0);
        }
        vc->finish();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(streets.size()));
}
BENCHMARK(BM_RibbonsDrawnDirectly)->Unit(benchmark::kMillisecond);

std::vector<kuPolygonTessellator::Point> wobblyOutline(int n)
{
    std::vector<kuPolygonTessellator::Point> p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = 1 + 0.1 * std::sin(37 * a);
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return p;
}

void BM_TessellateOutline(benchmark::State& state)
{
    const auto outline = wobblyOutline(int(state.range(0)));
    kuPolygonTessellator t;
    for (auto _ : state) {
        t.tessellate(outline);
        benchmark::DoNotOptimize(t.vertexCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TessellateOutline)->Arg(10000)->Unit(benchmark::kMillisecond);

void countVertex(void*, void* data) { ++*static_cast<long*>(data); }
void ignoreBegin(GLenum, void*) {}

// The peer: GLU with the same rule and only a counting vertex callback.
void BM_GluDirect(benchmark::State& state)
{
    const auto outline = wobblyOutline(int(state.range(0)));
    std::vector<std::array<double, 3>> coords;
    for (const auto& p : outline)
        coords.push_back({p.x, p.y, 0});
    for (auto _ : state) {
        long count = 0;
        GLUtesselator* t = gluNewTess();
        gluTessCallback(t, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&ignoreBegin));
        gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&countVertex));
        gluTessProperty(t, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
        gluTessNormal(t, 0, 0, 1);
        gluTessBeginPolygon(t, &count);
        gluTessBeginContour(t);
        for (auto& c : coords)
            gluTessVertex(t, c.data(), c.data());
        gluTessEndContour(t);
        gluTessEndPolygon(t);
        gluDeleteTess(t);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GluDirect)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
