// Vector drawables on an off-screen device: a frame of 10,000 sites and
// 1,000 streets in 100 nodes (terrain following settled) gathered into
// buckets, their labels submitted and culled, and drawn; beside it the same
// ribbons drawn straight from their vertex arrays. The filled polygons'
// tessellation of a 10,000-vertex outline beside the GLU tessellator called
// directly with the least callbacks.
#include <benchmark/benchmark.h>

#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "overlays/kuPolygonTessellator.h"
#include "render/text/kuGlyphManager.h"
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

qxVisualContext* context()
{
    static qxVisualContext* vc = [] {
        qxCoreInit(kQxHeaderVersion);
        if (qxRegistry* registry = qxGetCoreRegistry())
            registry->clear();
        qxVisualContext::registerClass();
        qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
        auto* c = meta ? dynamic_cast<qxVisualContext*>(meta->createInstance(nullptr)) : nullptr;
        if (!c)
            return static_cast<qxVisualContext*>(nullptr);
        qxGfxRenderDestinationDesc d{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 512, 512, 24, 0, 24, 8, -1.0f};
        c->createRenderDestination(d);
        if (c->initializeDevice() != 0) {
            if (auto* dx = dynamic_cast<qxDxVisualContext*>(c))
                std::fprintf(stderr, "device: %s\n", dx->getDeviceError());
            return static_cast<qxVisualContext*>(nullptr);
        }
        lb::gInitialize(6378137.0);
        kuViewState* vs = kuViewState::createSingleton();
        for (int r = 0; r < 4; ++r) {
            kuViewRecord& rec = vs->getRecord(r);
            rec.setViewport(512, 512, 60);
            rec.visibleBox.min.set(-1, -0.5, 0);
            rec.visibleBox.max.set(1, 0.5, 0);
            rec.eyeSpherical.set(0.05, 0.05, 0.001);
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
        qxMatrix44f id;
        id.makeIdentity();
        kuLabelManager* labels = kuLabelManager::getInstance();
        labels->beginFrame(id, id, kuVec3d(), 1, 0, false);
        std::vector<kuDrawableBucket> buckets;
        for (size_t n = 0; n < nodes.size(); ++n) {
            kuBucketState state;
            state.origin = origins[n];
            kuBuildBuckets(nodes[n].head, state, 12, false, 1.0f, 0, buckets);
        }
        labels->cull();
        vc->beginScene();
        vc->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR);
        kuDrawBuckets(vc, buckets);
        labels->draw();
        vc->finish();
    }
};

void BM_DrawablesFrame(benchmark::State& state)
{
    if (!context()) {
        state.SkipWithError("no device");
        return;
    }
    Scene scene;
    for (int i = 0; i < 5; ++i)
        scene.frame();
    for (auto _ : state)
        scene.frame();
    state.SetItemsProcessed(state.iterations() * 11000);
}
BENCHMARK(BM_DrawablesFrame)->Unit(benchmark::kMillisecond);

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
