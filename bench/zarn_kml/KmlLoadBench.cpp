// Placemarks a second when loading a 10,000-placemark KML file through the
// feature context, beside the peer: the same file through Xerces-C's SAX2
// parser with a handler that does nothing (the floor any SAX reader stands on).
#include "KmlSample.h"

#include "core/seams/LandbookContextImpl.h"

#include <benchmark/benchmark.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <memory>
#include <string>

namespace {

void LoadKmlThroughTheFeatureContext(benchmark::State& state)
{
    const std::u16string path = kmlSampleFile().u16string();
    ku::ZARN::LandbookContext* context = ku::ZARN::LandbookContextImpl::getSingleton();
    for (auto _ : state) {
        auto root = context->loadKmlFile(path.c_str());
        benchmark::DoNotOptimize(root.get());
    }
    state.SetItemsProcessed(state.iterations() * kSamplePlacemarks);
}
BENCHMARK(LoadKmlThroughTheFeatureContext)->Unit(benchmark::kMillisecond);

void PeerXercesSaxParseOnly(benchmark::State& state)
{
    ku::ZARN::LandbookContextImpl::getSingleton(); // starts Xerces as the reader does
    xercesc::XMLPlatformUtils::Initialize();
    const std::u16string path = kmlSampleFile().u16string();
    xercesc::DefaultHandler nothing;
    for (auto _ : state) {
        std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
        parser->setContentHandler(&nothing);
        parser->setErrorHandler(&nothing);
        xercesc::LocalFileInputSource source(path.c_str());
        parser->parse(source);
    }
    state.SetItemsProcessed(state.iterations() * kSamplePlacemarks);
    xercesc::XMLPlatformUtils::Terminate();
}
BENCHMARK(PeerXercesSaxParseOnly)->Unit(benchmark::kMillisecond);

} // namespace
