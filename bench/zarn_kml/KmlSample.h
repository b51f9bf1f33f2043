// The KML file of the load benchmarks: 10,000 placemarks in ten folders, each
// with its name, a description and one of sixteen shared styles (icon, label
// and line); every tenth a line of ten points, the others a point.
#pragma once

#include <filesystem>

constexpr int kSamplePlacemarks = 10000;

// Written once a run, in TMPDIR (or /tmp).
const std::filesystem::path& kmlSampleFile();
