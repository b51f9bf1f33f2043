// The KML load pair: the program opening a file named on the command line
// (the layer module's path: the feature context reads the file and every
// placemark's point or line joins the drawable tree, ready to draw), against
// GDAL's two KML drivers and libkml reading the same file up to features
// that are ready to draw: every feature in memory with its geometry and, where
// the reader has them, its resolved style.
#include "KmlSample.h"

#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuGlobeSide.h"
#include "core/seams/LandbookContextImpl.h"
#include "vectors/kuDrawableTree.h"
#include "vectors/kuVectorSides.h"

#include <benchmark/benchmark.h>

#include <gdal.h>
#include <ogr_api.h>

#include <kml/base/file.h>
#include <kml/dom.h>
#include <kml/engine.h>

#include <string>
#include <vector>

namespace {

using namespace ku::ZARN;

void LoadKmlAsTheProgramOpensIt(benchmark::State& state)
{
    const std::u16string path = kmlSampleFile().u16string();
    kuInstallVectorSides();
    // The database manager sees every object the reader makes and gives each
    // placemark's geometry its drawable, as in the running program.
    kuDatabaseManager::createSingleton();
    LandbookContext* features = LandbookContextImpl::getSingleton();
    size_t drawables = 0;
    for (auto _ : state) {
        state.PauseTiming();
        globeSide().createDrawableTree();
        state.ResumeTiming();
        LandbookContext::ObjectRef object = features->loadFile(path.c_str(), 0);
        state.PauseTiming();
        drawables = kuVectorDrawableTree() ? kuVectorDrawableTree()->size() : 0;
        if (!object || drawables != size_t(kSamplePlacemarks)) {
            globeSide().destroyDrawableTree();
            state.SkipWithError("the file did not load to one drawable a placemark");
            return;
        }
        object = nullptr;
        globeSide().destroyDrawableTree();
        state.ResumeTiming();
    }
    state.counters["drawables"] = double(drawables);
    state.SetItemsProcessed(state.iterations() * kSamplePlacemarks);
}
BENCHMARK(LoadKmlAsTheProgramOpensIt)->Unit(benchmark::kMillisecond);

// Every feature of every layer with its geometry and style string; a style
// named from the data set's table ("@name") looked up there.
void gdalLoad(benchmark::State& state, const char* driver)
{
    GDALAllRegister();
    const std::string path = kmlSampleFile().string();
    const char* drivers[] = {driver, nullptr};
    size_t loaded = 0, styled = 0;
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr);
        if (!ds) {
            state.SkipWithError("GDAL could not open the file");
            return;
        }
        OGRStyleTableH table = GDALDatasetGetStyleTable(ds);
        std::vector<OGRFeatureH> kept;
        kept.reserve(kSamplePlacemarks);
        styled = 0;
        for (int l = 0; l < GDALDatasetGetLayerCount(ds); ++l) {
            OGRLayerH layer = GDALDatasetGetLayer(ds, l);
            OGR_L_ResetReading(layer);
            while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
                OGRGeometryH g = OGR_F_GetGeometryRef(f);
                if (!g || OGR_G_IsEmpty(g)) {
                    OGR_F_Destroy(f);
                    continue;
                }
                const char* style = OGR_F_GetStyleString(f);
                if (style && style[0] == '@' && table)
                    style = OGR_STBL_Find(table, style + 1);
                if (style && *style)
                    ++styled;
                benchmark::DoNotOptimize(style);
                kept.push_back(f);
            }
        }
        loaded = kept.size();
        state.PauseTiming();
        for (OGRFeatureH f : kept)
            OGR_F_Destroy(f);
        GDALClose(ds);
        state.ResumeTiming();
        if (loaded != size_t(kSamplePlacemarks)) {
            state.SkipWithError("GDAL did not read every placemark");
            return;
        }
    }
    state.counters["styled"] = double(styled);
    state.SetItemsProcessed(state.iterations() * kSamplePlacemarks);
}

void PeerGdalKmlDriver(benchmark::State& state) { gdalLoad(state, "KML"); }
BENCHMARK(PeerGdalKmlDriver)->Unit(benchmark::kMillisecond);

void PeerGdalLibkmlDriver(benchmark::State& state) { gdalLoad(state, "LIBKML"); }
BENCHMARK(PeerGdalLibkmlDriver)->Unit(benchmark::kMillisecond);

// libkml as its users read a file: the text read, parsed into a KmlFile (its
// id and shared style maps), then every placemark visited with its geometry's
// coordinates and its style resolved.
class Placemarks : public kmlengine::FeatureVisitor {
public:
    Placemarks(const kmlengine::KmlFilePtr& file) : _file(file) {}
    void VisitFeature(const kmldom::FeaturePtr& feature) override
    {
        const kmldom::PlacemarkPtr placemark = kmldom::AsPlacemark(feature);
        if (!placemark || !placemark->has_geometry())
            return;
        const kmldom::GeometryPtr g = placemark->get_geometry();
        kmldom::CoordinatesPtr c;
        if (const kmldom::PointPtr p = kmldom::AsPoint(g))
            c = p->get_coordinates();
        else if (const kmldom::LineStringPtr l = kmldom::AsLineString(g))
            c = l->get_coordinates();
        if (!c || c->get_coordinates_array_size() == 0)
            return;
        sum += c->get_coordinates_array_at(0).get_longitude();
        styles.push_back(kmlengine::CreateResolvedStyle(feature, _file, kmldom::STYLESTATE_NORMAL));
        if (styles.back() && styles.back()->has_iconstyle())
            ++styled;
    }
    std::vector<kmldom::StylePtr> styles;
    size_t styled = 0;
    double sum = 0;

private:
    const kmlengine::KmlFilePtr& _file;
};

void PeerLibkml(benchmark::State& state)
{
    const std::string path = kmlSampleFile().string();
    size_t loaded = 0, styled = 0;
    for (auto _ : state) {
        std::string text;
        if (!kmlbase::File::ReadFileToString(path, &text)) {
            state.SkipWithError("libkml could not read the file");
            return;
        }
        std::string errors;
        kmlengine::KmlFilePtr file = kmlengine::KmlFile::CreateFromParse(text, &errors);
        if (!file) {
            state.SkipWithError(("libkml could not parse the file: " + errors).c_str());
            return;
        }
        Placemarks visit(file);
        kmlengine::VisitFeatureHierarchy(kmlengine::GetRootFeature(file->get_root()), visit);
        benchmark::DoNotOptimize(visit.sum);
        loaded = visit.styles.size();
        styled = visit.styled;
        state.PauseTiming();
        visit.styles.clear();
        file = nullptr;
        state.ResumeTiming();
        if (loaded != size_t(kSamplePlacemarks)) {
            state.SkipWithError("libkml did not read every placemark");
            return;
        }
    }
    state.counters["styled"] = double(styled);
    state.SetItemsProcessed(state.iterations() * kSamplePlacemarks);
}
BENCHMARK(PeerLibkml)->Unit(benchmark::kMillisecond);

} // namespace
