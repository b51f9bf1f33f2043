#pragma once

// Reads an overlay set: a folder of images draped over the globe, each
// with its bounds in degrees and its transparency. Bounds not given by an
// overlay carry over from the one before.
#include "kml/XercesHandler.h"

namespace ku::ZARN {

class OverlayHandler : public XercesHandler {
public:
    OverlayHandler(const char16_t* sourcePath, int access);

    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;

    // The image beside a local overlay-set file: its name with ".png",
    // ".jpg" or ".tif" in place of its extension; empty when none exists.
    static std::u16string resolveOverlayImage(const std::u16string& sourcePath);

private:
    void gatherAsText(std::u16string_view name);
    void attach(RefPtr<SchemaObject> object);

    // Bounds in degrees / 180 (the whole globe to begin with).
    double north = 0.5;
    double south = -0.5;
    double east = 1.0;
    double west = -1.0;
    // Objects on the stack that nothing holds (an overlay inside an overlay).
    std::vector<RefPtr<SchemaObject>> unattached;
};

} // namespace ku::ZARN
