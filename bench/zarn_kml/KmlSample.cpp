/*
 * Generates the sample as text inside the initializer of a function-local static, so the first
 * call writes the file and later calls only return the stored path. The content depends on nothing
 * but the loop counters, so each run gives its readers identical input.
 */
#include "KmlSample.h"

#include <cstdlib>
#include <fstream>

const std::filesystem::path& kmlSampleFile()
{
    static const std::filesystem::path path = [] {
        const char* t = std::getenv("TMPDIR");
        auto p = std::filesystem::path(t ? t : "/tmp") / "bench-10000-placemarks.kml";
        std::ofstream out(p);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
               "<Document><name>bench</name>\n";
        constexpr int styles = 16;
        // Starting at 0x100000 keeps the colour at six hex digits without padding, up to 0xf1e1e1
        // for s = 15. The std::dec is needed because std::hex stays set on the stream.
        for (int s = 0; s < styles; ++s)
            out << "<Style id=\"s" << s << "\"><IconStyle><color>ff" << std::hex << 0x100000 + s * 0x0f0f0f
                << std::dec << "</color><scale>1." << s % 10
                << "</scale><Icon><href>http://maps.google.com/mapfiles/kml/pushpin/ylw-pushpin.png</href></Icon>"
                   "</IconStyle><LabelStyle><color>ff00ffff</color><scale>0.9</scale></LabelStyle>"
                   "<LineStyle><color>ff0000ff</color><width>"
                << 1 + s % 4 << "</width></LineStyle></Style>\n";
        for (int i = 0; i < kSamplePlacemarks; ++i) {
            // The last folder has no successor to close it, so that happens after the loop.
            if (i % 1000 == 0)
                out << (i ? "</Folder>\n" : "") << "<Folder><name>Folder " << i / 1000 << "</name>\n";
            // Fills a grid row by row, 3,600 columns to a row: i = 7250 is column 50 of row 2, so
            // -175, -79.
            const double lon = -180 + (i % 3600) * 0.1, lat = -80 + (i / 3600) * 0.5;
            out << "<Placemark id=\"p" << i << "\"><name>Place " << i << "</name>"
                << "<description><![CDATA[<b>Place</b> number " << i << "]]></description>"
                << "<styleUrl>#s" << i % styles << "</styleUrl>";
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
