// The vector packet decoder and the drawable packets over arbitrary bodies:
// every string, point run and byte block a record names is read in full, so
// a record that points outside the packet shows as an over-read.
#include "Cache/kuDataPacket.h"
#include "Cache/kuVectorPacket.h"
#include "vectors/kuDrawableCallback.h"

#include "landbook/Features.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace ku::ZARN;

namespace {

volatile uint64_t gSink;

void touch(const char* s)
{
    gSink = gSink + std::strlen(s);
}
void touch(const kuVectorPoints& p)
{
    for (uint32_t i = 0; i < p.count; ++i) {
        double q[3];
        p.point(i, q);
        gSink = gSink + static_cast<uint64_t>(q[0] == q[1]);
    }
}

struct Reader : kuVectorRecordHandler {
    int addStreets(const kuPolylineRecord* r, int n, bool) override { return addBoundaries(r, n); }
    int addBoundaries(const kuPolylineRecord* r, int n) override
    {
        for (int i = 0; i < n; ++i) {
            touch(r[i].name);
            touch(r[i].points);
        }
        return 0;
    }
    int addSites(const kuSiteRecord* r, int n, bool) override
    {
        for (int i = 0; i < n; ++i) {
            touch(r[i].name);
            touch(r[i].url);
            touch(r[i].firstLine);
            touch(r[i].secondLine);
            touch(r[i].points);
        }
        return 0;
    }
    int addIconSites(const kuIconSiteRecord* r, int n) override
    {
        for (int i = 0; i < n; ++i) {
            touch(r[i].name);
            touch(r[i].iconName);
            touch(r[i].description);
            touch(r[i].points);
            for (uint32_t k = 0; k < r[i].extraLength; ++k)
                gSink = gSink + static_cast<unsigned char>(r[i].extra[k]);
        }
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ku::landbook::gInitialize(6378137.0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy: a read one byte past the input is caught.
    std::vector<uint8_t> body(data, data + size);
    kuDataPacket p;
    if (kuReadPacketHeader(&p, body.data(), body.size()) != 0)
        return 0;
    Reader reader;
    const int32_t status = kuVectorPacketDispatch(p, reader);
    if (status == 0) {
        const double origin[3] = {-1, -1, 0};
        kuQTDrawableCallback callback(nullptr, 5, origin, p);
    }
    return 0;
}
