#pragma once

// Conversion factors of the measuring tools' units. Lengths use the engine's
// length table (core/geom/kuGlobe.h: millimetre, centimetre, metre, kilometre,
// inch, foot, yard, statute mile, planet radius, nautical mile); areas:
// square metre, are, hectare, square kilometre, square foot, square yard,
// square mile, acre, square nautical mile.
namespace ku::ZARN {

enum { kuLengthUnitMetre = 2, kuAreaUnitCount = 9 };

// Target units in one source unit; false (and no factor) for an index outside the table.
bool lengthFactor(int to, int from, double& factor);
bool areaFactor(int to, int from, double& factor);

} // namespace ku::ZARN
