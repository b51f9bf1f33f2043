// A KML file of named placemarks crowding North America (a fixed sequence of
// points, the same every run), as the window test and the drag benchmark
// load it.
#pragma once

#include <filesystem>
#include <fstream>

namespace globecrowd {

constexpr int kCrowdPlacemarks = 10000;

// False when the file could not be written.
inline bool writeNamedPlacemarkCrowd(const std::filesystem::path& file, int count = kCrowdPlacemarks)
{
    std::ofstream k(file);
    k << "<?xml version=\"1.0\"?><kml xmlns=\"http://earth.google.com/kml/2.1\"><Document>";
    unsigned seed = 1;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
    for (int i = 0; i < count; ++i)
        k << "<Placemark><name>Place " << i << "</name><Point><coordinates>" << -130 + 60.0 * next() / 65536 << ","
          << 20 + 35.0 * next() / 65536 << ",0</coordinates></Point></Placemark>";
    k << "</Document></kml>";
    k.close();
    return bool(k);
}

} // namespace globecrowd
