// Feeds arbitrary bytes to the overlay-set reader: a folder, an overlay,
// null, or a wide error text; whatever it makes is written as KML, which
// must read again.
#include "kml/KmlHandler.h"
#include "kml/OverlayHandler.h"

#include "landbook/Features.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace ku::landbook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = (gInitialize(6378137.0), true);
    (void)started;
    RefPtr<SchemaObject> root;
    try {
        ku::ZARN::OverlayHandler handler(u"fuzz-overlays.kua", 2);
        handler.setMaxTextLength(1 << 20);
        root = handler.parseFile(data, size);
    } catch (const std::u16string& e) {
        if (e.empty())
            std::abort(); // an error must say what went wrong
        return 0;
    }
    if (!root)
        return 0;
    if (!dynamic_cast<Folder*>(root.get()) && !dynamic_cast<GroundOverlay*>(root.get()))
        std::abort();
    std::ostringstream out;
    WriteState state{out, 0};
    root->writeKml(state);
    const std::string written = out.str();
    try {
        ku::ZARN::KmlHandler again(u"fuzz.kml", 2);
        if (!again.parseFile(written.data(), written.size()))
            std::abort();
    } catch (const std::u16string&) {
        std::abort(); // what the writer made does not read
    }
    return 0;
}
