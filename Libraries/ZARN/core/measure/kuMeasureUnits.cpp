/*
 * Finds the factor that turns a value in one unit into another, as a bounds check followed by one
 * table read. Areas use the matrix below and lengths the globe code's table, both indexed by
 * target first and source second.
 */
#include "core/measure/kuMeasureUnits.h"

#include "core/geom/kuGlobe.h"


namespace ku::ZARN {

namespace {

// Row = target unit, column = source unit.
const double kAreaTable[9][9] = {
    {1, 100, 10000, 1000000, 0.09290304, 0.8361274, 2589988, 4046.856, 3429903.85388},
    {0.01, 1, 100, 10000, 0.0009290304, 0.008361274, 25899.88, 40.46856, 34299.0385388},
    {0.0001, 0.01, 1, 100, 9.290304e-06, 8.361274e-05, 258.9988, 0.4046856, 342.990385388},
    {1e-06, 0.0001, 0.01, 1, 9.290304e-08, 8.361274e-07, 2.589988, 0.004046856, 3.42990385388},
    {10.76391, 1076.391, 107639.1, 10763910, 1, 9, 27878400, 43560, 36919179.3939},
    {1.19599, 119.599, 11959.9, 1195990, 0.1111111, 1, 3097600, 4840, 4102131.04377},
    {3.861022e-07, 3.861022e-05, 0.003861022, 0.3861022, 3.587006e-08, 3.228306e-07, 1, 0.0015625, 1.32429333799},
    {0.0002471054, 0.02471054, 2.471054, 247.1054, 2.295684e-05, 0.0002066116, 640, 1, 847.547736316},
    {2.91553380904e-07, 2.91553380904e-05, 0.00291553380904, 0.291553380904, 2.70861892686e-08, 2.43775748724e-07, 0.755119708988, 0.00117987454529, 1},
};

bool inRange(int i, int count)
{
    return i >= 0 && i < count;
}

} // namespace

bool lengthFactor(int to, int from, double& factor)
{
    // Both indices are checked because the table read itself is not; on failure factor keeps
    // whatever the caller had put in it.
    if (!inRange(to, kuLengthUnitCount) || !inRange(from, kuLengthUnitCount))
        return false;
    factor = kuLengthUnitTable()[to][from];
    return true;
}

bool areaFactor(int to, int from, double& factor)
{
    if (!inRange(to, kuAreaUnitCount) || !inRange(from, kuAreaUnitCount))
        return false;
    // Row 0, column 7 holds 4046.856, the square metres in one acre; swapping the indices would
    // give the inverse, 0.0002471054.
    factor = kAreaTable[to][from];
    return true;
}

} // namespace ku::ZARN
