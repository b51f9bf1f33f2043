// Feeds arbitrary text to the geocoder-reply and search-result readers: a
// placemark or a wide error text from the one, a folder of placemarks (or
// null for no text) from the other; nothing else may happen.
#include "kml/SearchReplies.h"

#include "landbook/Features.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ku::landbook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (gInitialize(6378137.0), true);
    (void)started;
    const std::u16string text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).toStdU16String();
    try {
        RefPtr<Placemark> p = ku::ZARN::parseGeocoderResponse(text.data(), text.size(), 2);
        if (!p || !p->getGeometry())
            std::abort();
    } catch (const std::u16string& e) {
        if (e.empty())
            std::abort();
    }
    RefPtr<Folder> results = ku::ZARN::parseSearchResults(text.data(), text.size(), 2);
    if (!results && !text.empty())
        std::abort();
    for (size_t i = 0; results && i < results->getChildCount(); ++i)
        if (!dynamic_cast<Placemark*>(results->getChild(i)))
            std::abort();
    return 0;
}
