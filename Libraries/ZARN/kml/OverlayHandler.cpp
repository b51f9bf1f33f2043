/*
 * Turns the parse events of an overlay set into a tree of folders and ground overlays. Container
 * elements (OverlaySet, Overlay, WGS84) make an object and push it on elementStack; value elements
 * push nothing, and their end reads the gathered text into the overlay on top. The bounds live in
 * the handler, not in the overlay, which is how they pass from one overlay to the next. Elements
 * with other names are kept as plain text, with skipDepth counting how deep they nest.
 */
#include "kml/OverlayHandler.h"

#include "landbook/Features.h"
#include "landbook/Icon.h"
#include "landbook/Vocabulary.h"

#include <xercesc/sax2/Attributes.hpp>

#include <QFile>
#include <QString>

namespace ku::ZARN {

using namespace landbook;

OverlayHandler::OverlayHandler(const char16_t* path, int access) : XercesHandler(path, access) {}

std::u16string OverlayHandler::resolveOverlayImage(const std::u16string& path)
{
    // A dot before the last slash belongs to a folder name: "maps.v2/alps" has no extension and
    // gives nothing, while "maps/alps.xml" goes on to try "maps/alps.png" first.
    const size_t dot = path.rfind(u'.');
    const size_t slash = path.rfind(u'/');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))
        return {};
    if (path.find(u"://") != std::u16string::npos)
        return {}; // nothing lies beside a downloaded document
    for (const char16_t* ext : {u".png", u".jpg", u".tif"}) {
        const std::u16string candidate = path.substr(0, dot) + ext;
        if (QFile::exists(QString::fromStdU16String(candidate)))
            return candidate;
    }
    return {};
}

void OverlayHandler::gatherAsText(std::u16string_view name)
{
    if (!root)
        fail(u"File has no root element");
    text += u"<";
    text.append(name);
    text += u">";
    // Counts the open elements written as text. Known names inside them are text too, until
    // endElement has brought the count back to 0.
    ++skipDepth;
}

void OverlayHandler::attach(RefPtr<SchemaObject> object)
{
    // The stack entry holds a bare pointer, so something else must own the object: the folder
    // above it, root for the first object, or unattached.
    SchemaObject* top = elementStack.empty() ? nullptr : elementStack.back().object;
    auto* folder = dynamic_cast<Folder*>(top);
    if (root && folder)
        folder->addChild(static_cast<AbstractFeature*>(object.get()));
    else if (!root)
        root = object;
    else
        unattached.push_back(object);
    elementStack.push_back(StackEntry{object.get(), top, nullptr, nullptr, {}, StackEntry::npos});
}

void OverlayHandler::startElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const qname,
                                  const xercesc::Attributes& attrs)
{
    recordLine();
    enter();
    checkAttributes(attrs);
    const std::u16string_view name(localname);
    if (skipDepth != 0) {
        gatherAsText(qname);
        return;
    }
    const Vocabulary* v = vocabulary();
    if (name == u"OverlaySet") {
        RefPtr<SchemaObject> folder = v->folder->createInstance(nullptr, KmlId());
        if (!folder)
            fail(u"Out of memory");
        attach(folder);
    } else if (name == u"Overlay" || name == u"WGS84") {
        RefPtr<SchemaObject> made = v->groundOverlay->createInstance(nullptr, KmlId());
        RefPtr<SchemaObject> box = v->latLonBoxSchema->createInstance(nullptr, KmlId());
        auto* overlay = dynamic_cast<GroundOverlay*>(made.get());
        if (!overlay || !box)
            fail(u"Out of memory");
        v->latLonBox->set(overlay, box.get(), 0);
        // A new overlay starts with the bounds in force, in degrees: at first 0.5 * 180 = 90 north
        // and 1.0 * 180 = 180 east.
        overlay->setXform(north * 180, south * 180, east * 180, west * 180, 0);
        attach(made);
    } else if (name == u"North" || name == u"South" || name == u"East" || name == u"West" ||
               name == u"Transparency" || name == u"URL" || name == u"Solvane" || name == u"Version") {
        // values, read at their end
    } else {
        gatherAsText(qname);
        // Leaves before the clear below, which would drop the tag just written.
        return;
    }
    text.clear();
}

void OverlayHandler::endElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const qname)
{
    recordLine();
    leave();
    const std::u16string_view name(localname);
    if (skipDepth > 0 || elementStack.empty()) {
        if (skipDepth > 0)
            --skipDepth;
        text += u"</";
        text.append(std::u16string_view(qname));
        text += u">";
        return;
    }
    trimTrailingSpace();
    SchemaObject* top = elementStack.back().object;
    // Values directly under an OverlaySet change nothing, as the top is then a folder.
    if (auto* overlay = dynamic_cast<GroundOverlay*>(top)) {
        // A bound that is no number leaves the one before.
        double degrees = 0;
        double* bound = name == u"North" ? &north
                        : name == u"South" ? &south
                        : name == u"East"  ? &east
                        : name == u"West"  ? &west
                                           : nullptr;
        // "45" is kept as 45 / 180 = 0.25 and becomes 45 again when the corners are set.
        if (bound && parseValue(text, degrees))
            *bound = degrees / 180.0;
        if (name == u"Transparency") {
            float opacity = 0;
            if (parseValue(text, opacity))
                overlay->set(u"opacity", opacity);
        } else if (name == u"URL") {
            if (text == u"NONE") {
                const std::u16string image = resolveOverlayImage(sourcePath->str());
                if (!image.empty())
                    overlay->setIcon(Icon::create(image.c_str()).get());
            } else {
                overlay->setIcon(Icon::create(text.c_str()).get());
            }
        }
        // The box follows the bounds at every element's end (corners in
        // degrees: south-west, south-east, north-east, north-west).
        if (LatLonBox* box = overlay->getLatLonBox()) {
            box->setCorner(Vec3d{west * 180, south * 180, 0}, 0);
            box->setCorner(Vec3d{east * 180, south * 180, 0}, 1);
            box->setCorner(Vec3d{east * 180, north * 180, 0}, 2);
            box->setCorner(Vec3d{west * 180, north * 180, 0}, 3);
        }
        // Runs at every element's end, so an overlay may get the image beside the document before
        // its URL is read; a URL that follows sets the icon again.
        if (!overlay->getIcon()) {
            const std::u16string image = resolveOverlayImage(sourcePath->str());
            if (!image.empty())
                overlay->setIcon(Icon::create(image.c_str()).get());
        }
    }
    // Only these names pushed an entry, so only these pop one. The object is notified last, with
    // its values and children in place.
    if (name == u"OverlaySet" || name == u"Overlay" || name == u"WGS84") {
        top->notifyPostCreate(0);
        elementStack.pop_back();
    }
    text.clear();
}

} // namespace ku::ZARN
