// Style lookups a second, as drawing does for every feature each frame: a
// placemark's "#id", and an "address#id" naming a style of another loaded
// document (its address worked out once), beside the peer: the bare lookup
// of an object by id that "#id" comes down to.
#include "core/seams/LandbookContextImpl.h"

#include "landbook/Features.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace ku::landbook;

const AbstractFeature* placemark(const char16_t* path, const std::string& styleUrl)
{
    static std::vector<ku::ZARN::LandbookContext::ObjectRef> kept;
    ku::ZARN::LandbookContext* context = ku::ZARN::LandbookContextImpl::getSingleton();
    static const std::string styles = "<kml><Document><Style id=\"s\"/></Document></kml>";
    static bool loaded = false;
    if (!loaded) {
        kept.push_back(context->loadData(u"http://styles.example/s.kml", styles.data(), styles.size(), 2));
        loaded = true;
    }
    const std::string doc = "<kml><Placemark><styleUrl>" + styleUrl + "</styleUrl></Placemark></kml>";
    kept.push_back(context->loadData(path, doc.data(), doc.size(), 2));
    auto* kml = dynamic_cast<Kml*>(kept.back().get());
    return kml ? kml->getFeature() : nullptr;
}

void StyleOfLocalId(benchmark::State& state)
{
    const AbstractFeature* p = placemark(u"/bench/local.kml", "#s");
    for (auto _ : state)
        benchmark::DoNotOptimize(StyleSelector::styleOf(p));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StyleOfLocalId);

void StyleOfAnotherDocument(benchmark::State& state)
{
    const AbstractFeature* p = placemark(u"http://maps.example/doc.kml", "http://styles.example/s.kml#s");
    if (!StyleSelector::styleOf(p))
        state.SkipWithError("style not found");
    for (auto _ : state)
        benchmark::DoNotOptimize(StyleSelector::styleOf(p));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(StyleOfAnotherDocument);

void PeerFindById(benchmark::State& state)
{
    placemark(u"/bench/peer.kml", "#s");
    const KmlId id(u"s");
    for (auto _ : state)
        benchmark::DoNotOptimize(SchemaObject::find(id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PeerFindById);

} // namespace
