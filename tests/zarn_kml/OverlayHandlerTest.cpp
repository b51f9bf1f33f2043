/*
 * Writes small overlay-set documents to disk, loads them through the singleton LandbookContextImpl
 * and checks the objects that come back. Each test passes text to write(), hands the returned path
 * to load(), then compares the result through bounds() and icon(), which flatten an overlay to
 * strings. The files share one "overlays" directory under tempDir(), so names matter: an image
 * lying beside a set can change what that set loads as.
 */
#include "KmlTestSupport.h"

#include "core/seams/LandbookContextImpl.h"
#include "kml/OverlayHandler.h"
#include "landbook/Icon.h"
#include "landbook/Vocabulary.h"

#include <fstream>

using namespace kmltest;
using ku::ZARN::LandbookContextImpl;

namespace {

class OverlaySetTest : public KmlTest {
protected:
    // Returns the path as UTF-16 because load() passes it on to loadFile. Writing an existing name
    // replaces its content, which the pic.kua checks rely on.
    static std::u16string write(const std::string& name, const std::string& text)
    {
        const auto path = tempDir() / "overlays" / name;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller can load the file. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << text;
        return path.u16string();
    }
    // Turns a thrown UTF-16 message into a null result, storing the text if error is given. On
    // success error is left untouched, so callers start with an empty string. Exceptions of other
    // types pass through and fail the test.
    static RefPtr<SchemaObject> load(const std::u16string& path, std::u16string* error = nullptr)
    {
        try {
            return LandbookContextImpl::getSingleton()->loadFile(path.c_str(), 2);
        } catch (const std::u16string& e) {
            if (error)
                *error = e;
        }
        return nullptr;
    }
    // "n s e w" of an overlay's box, in degrees.
    static std::string bounds(const SchemaObject* o)
    {
        auto* overlay = dynamic_cast<const GroundOverlay*>(o);
        const LatLonBox* b = overlay ? overlay->getLatLonBox() : nullptr;
        if (!b)
            return "no box";
        char text[128];
        // %g drops trailing zeros, so 45.0 prints as "45" and the expected strings can stay short.
        std::snprintf(text, sizeof text, "%g %g %g %g", b->getNorth(), b->getSouth(), b->getEast(), b->getWest());
        return text;
    }
    // An empty string can mean no overlay, no icon or an empty href; the callers don't tell these
    // apart.
    static std::string icon(const SchemaObject* o)
    {
        auto* overlay = dynamic_cast<const GroundOverlay*>(o);
        return overlay && overlay->getIcon() ? utf8(overlay->getIcon()->getHref()) : "";
    }
};

TEST_F(OverlaySetTest, SetsGiveFoldersOfPlacedOverlays)
{
    const std::u16string path = write("set.kua", R"(<Solvane><Version>1</Version>
        <OverlaySet>
          <Overlay><North>45</North><South>-45</South><East>90</East><West>-90</West>
            <Transparency>0.25</Transparency><URL>http://img.example/a.png</URL></Overlay>
          <Overlay><North>10</North><South>5</South><URL>b.png</URL></Overlay>
          <Overlay><East>nonsense</East><Extra><Deep>x</Deep></Extra><URL>c.png</URL></Overlay>
        </OverlaySet></Solvane>)");
    std::u16string error;
    RefPtr<SchemaObject> root = load(path, &error);
    auto* folder = dynamic_cast<Folder*>(root.get());
    ASSERT_TRUE(folder) << utf8(error);
    // Must stop the test on a mismatch, since the lines below index children 0 to 2.
    ASSERT_EQ(folder->getChildCount(), 3u);
    const SchemaObject* a = folder->getChild(0);
    EXPECT_EQ(bounds(a), "45 -45 90 -90");
    EXPECT_EQ(icon(a), "http://img.example/a.png");
    // Transparency 0.25 arrives as opacity 0.25, unchanged rather than inverted to 0.75.
    EXPECT_EQ(utf8(a->getSchema()->getField(u"opacity")->toString(a, -1)), "0.25");
    // Bounds not given carry over; one that is no number stays as it was.
    EXPECT_EQ(bounds(folder->getChild(1)), "10 5 90 -90");
    // North 10 and south 5 come from the second overlay, west -90 from the first, and the
    // unreadable east leaves 90 standing. The unknown Extra element must not stop the URL after it
    // from being read.
    EXPECT_EQ(bounds(folder->getChild(2)), "10 5 90 -90");
    EXPECT_EQ(icon(folder->getChild(2)), "c.png");
    // Unlike bounds, opacity does not carry over: without a Transparency of its own this overlay
    // has 1, not the 0.25 before it.
    EXPECT_EQ(utf8(folder->getChild(1)->getSchema()->getField(u"opacity")->toString(folder->getChild(1), -1)), "1");
    EXPECT_EQ(folder->getChild(0)->getParentObject(), folder);
}

TEST_F(OverlaySetTest, OverlaysAloneNestedAndWithImagesBesideTheFile)
{
    // A single overlay is the root; only north and south given.
    RefPtr<SchemaObject> single = load(write("single.kua", "<Overlay><North>30</North><South>20</South></Overlay>"));
    EXPECT_TRUE(dynamic_cast<GroundOverlay*>(single.get()));
    // East and west were not given, so they show the starting values 180 and -180.
    EXPECT_EQ(bounds(single.get()), "30 20 180 -180");

    // Bounds read inside WGS84 reach the overlay holding it.
    RefPtr<SchemaObject> nested = load(write("nested.kua", "<Overlay><WGS84><North>1</North><South>-1</South>"
                                                           "<East>2</East><West>-2</West></WGS84></Overlay>"));
    EXPECT_EQ(bounds(nested.get()), "1 -1 2 -2");

    // NONE, or no URL: the image of the file's name, .png before .jpg before .tif.
    std::filesystem::remove(tempDir() / "overlays" / "pic.png");
    write("pic.jpg", "jpg");
    write("pic.tif", "tif");
    RefPtr<SchemaObject> none = load(write("pic.kua", "<Overlay><URL>NONE</URL></Overlay>"));
    EXPECT_TRUE(icon(none.get()).ends_with("/overlays/pic.jpg")) << icon(none.get());
    write("pic.png", "png");
    RefPtr<SchemaObject> implicit = load(write("pic.kua", "<Overlay><North>3</North></Overlay>"));
    EXPECT_TRUE(icon(implicit.get()).ends_with("/overlays/pic.png")) << icon(implicit.get());
    RefPtr<SchemaObject> missing = load(write("alone.kua", "<Overlay><URL>NONE</URL></Overlay>"));
    // No image named alone was written, so there is nothing to fall back to.
    EXPECT_EQ(icon(missing.get()), "");
    // A downloaded set has nothing beside it.
    EXPECT_EQ(ku::ZARN::OverlayHandler::resolveOverlayImage(u"http://h/pic.kua"), u"");
    // The dot belongs to the directory name, so it must not be taken for the start of a file
    // extension.
    EXPECT_EQ(ku::ZARN::OverlayHandler::resolveOverlayImage(u"/some.dir/noext"), u"");
}

TEST_F(OverlaySetTest, WhatIsNoOverlaySetFailsOrFallsBackToKml)
{
    const struct {
        const char* name;
        const char* text;
        const char16_t* error; // null: read (as KML)
    } cases[] = {
        {"kml.kua", "<kml><Placemark/></kml>", u"Parse error: File has no root element at line: 1"},
        {"foreign.kua", "<Solvane><Other/></Solvane>", u"Parse error: File has no root element at line: 1"},
        {"broken.kua", "<OverlaySet><Overlay></OverlaySet>", u"Parse error: "},
        {"words.kua", "<Solvane><Version>2</Version></Solvane>", nullptr}, // no object: the KML reader follows
    };
    for (const auto& c : cases) {
        std::u16string error;
        RefPtr<SchemaObject> root = load(write(c.name, c.text), &error);
        if (c.error) {
            EXPECT_FALSE(root) << c.name;
            // Only the beginning is compared, so the broken.kua case does not depend on the XML
            // parser's own wording.
            EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << utf8(error);
        } else {
            // Accepts either outcome of the KML reader, but an error has to be a parse error.
            EXPECT_TRUE(error.empty() || error.starts_with(u"Parse error: ")) << c.name << ": " << utf8(error);
        }
    }
    // The same KML under another name reads.
    EXPECT_TRUE(load(write("kml.kml", "<kml><Placemark/></kml>")));
}

} // namespace
