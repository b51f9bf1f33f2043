// Placemarks a second when loading a 10,000-placemark KML file through the
// feature context, beside the peer: the same file through Xerces-C's SAX2
// parser with a handler that does nothing (the floor any SAX reader stands on).
#include "core/seams/LandbookContextImpl.h"

#include <benchmark/benchmark.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int placemarks = 10000;

const std::filesystem::path& sampleFile()
{
    static const std::filesystem::path path = [] {
        const char* t = std::getenv("TMPDIR");
        auto p = std::filesystem::path(t ? t : "/tmp") / "bench-10000-placemarks.kml";
        std::ofstream out(p);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
               "<Document><name>bench</name>\n<Style id=\"s\"><IconStyle><scale>1.1</scale></IconStyle></Style>\n";
        for (int i = 0; i < placemarks; ++i) {
            if (i % 1000 == 0)
                out << (i ? "</Folder>\n" : "") << "<Folder><name>Folder " << i / 1000 << "</name>\n";
            const double lon = -180 + (i % 3600) * 0.1, lat = -80 + (i / 3600) * 0.5;
            out << "<Placemark id=\"p" << i << "\"><name>Place " << i << "</name>"
                << "<description><![CDATA[<b>Place</b> number " << i << "]]></description>"
                << "<styleUrl>#s</styleUrl>";
            if (i % 10 == 0) {
                out << "<LineString><tessellate>1</tessellate><coordinates>";
                for (int k = 0; k < 10; ++k)
                    out << lon + k * 0.01 << "," << lat + k * 0.01 << ",0 ";
                out << "</coordinates></LineString>";
            } else {
                out << "<Point><coordinates>" << lon << "," << lat << ",100</coordinates></Point>";
            }
            out << "</Placemark>\n";
        }
        out << "</Folder>\n</Document>\n</kml>\n";
        return p;
    }();
    return path;
}

void LoadKmlThroughTheFeatureContext(benchmark::State& state)
{
    const std::u16string path = sampleFile().u16string();
    ku::ZARN::LandbookContext* context = ku::ZARN::LandbookContextImpl::getSingleton();
    for (auto _ : state) {
        auto root = context->loadKmlFile(path.c_str());
        benchmark::DoNotOptimize(root.get());
    }
    state.SetItemsProcessed(state.iterations() * placemarks);
}
BENCHMARK(LoadKmlThroughTheFeatureContext)->Unit(benchmark::kMillisecond);

void PeerXercesSaxParseOnly(benchmark::State& state)
{
    ku::ZARN::LandbookContextImpl::getSingleton(); // starts Xerces as the reader does
    xercesc::XMLPlatformUtils::Initialize();
    const std::u16string path = sampleFile().u16string();
    xercesc::DefaultHandler nothing;
    for (auto _ : state) {
        std::unique_ptr<xercesc::SAX2XMLReader> parser(xercesc::XMLReaderFactory::createXMLReader());
        parser->setContentHandler(&nothing);
        parser->setErrorHandler(&nothing);
        xercesc::LocalFileInputSource source(path.c_str());
        parser->parse(source);
    }
    state.SetItemsProcessed(state.iterations() * placemarks);
    xercesc::XMLPlatformUtils::Terminate();
}
BENCHMARK(PeerXercesSaxParseOnly)->Unit(benchmark::kMillisecond);

} // namespace
