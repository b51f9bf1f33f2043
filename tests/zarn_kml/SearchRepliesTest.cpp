/*
 * Feeds reply texts to the geocoder and search parsers of the landbook context and checks the
 * objects they build. Each test holds the result in a RefPtr, casts it to the type it expects and
 * reads positions as text through where(). The geocoder parser reports bad input by throwing a
 * UTF-16 string, which errorOf() turns into a return value. The search parser is shown tolerating
 * loose input: text without records gives an empty folder, and only absent text gives a null
 * result.
 */
#include "KmlTestSupport.h"

#include "core/seams/LandbookContextImpl.h"
#include "kml/SearchReplies.h"
#include "landbook/Vocabulary.h"

using namespace kmltest;
using ku::ZARN::LandbookContextImpl;

namespace {

class SearchReplies : public KmlTest {
protected:
    static ku::ZARN::LandbookContext* context() { return LandbookContextImpl::getSingleton(); }
    // The placemark's point in degrees, "lon lat alt".
    static std::string where(const Placemark* p)
    {
        // A null placemark and a geometry of another kind both end up as "no point", so a
        // comparison fails with readable text instead of a crash.
        auto* point = dynamic_cast<const Point*>(p ? p->getGeometry() : nullptr);
        if (!point)
            return "no point";
        const auto& c = vocabulary()->pointCoordinates->peek(point);
        if (c.size() != 1)
            return "no coordinates";
        // %g prints six significant digits, so a number takes at most 13 characters, as in
        // -1.23457e-308. Three of them with two blanks and the terminator need 42. The rounding
        // also hides the noise of scaling, so 0.1 * 180 prints as 18.
        char text[96];
        std::snprintf(text, sizeof text, "%g %g %g", c[0].x, c[0].y, c[0].z);
        return text;
    }
    // The parsed object is dropped, as only the exception matters. An empty return means that
    // nothing was thrown, so it fails a check for the start of an error text.
    static std::u16string errorOf(const std::u16string& reply)
    {
        try {
            context()->parseGeocoderResponse(reply.data(), reply.size(), 1);
        } catch (const std::u16string& e) {
            return e;
        }
        return u"";
    }
};

TEST_F(SearchReplies, GeocoderRepliesGivePlacemarks)
{
    const std::u16string full = u"<kuStruct> [geocodeResponse] { <kuDouble> [longitude] 9.5 [latitude] 45.25 "
                                u"[altitude] 0.5 <kuString> [placeName] \"Milano Centrale\" [status] \"Found\" }";
    RefPtr<SchemaObject> o = context()->parseGeocoderResponse(full.data(), full.size(), 3);
    auto* p = dynamic_cast<Placemark*>(o.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getName(), u"Milano Centrale");
    EXPECT_EQ(p->getDescription(), u"Found");
    EXPECT_EQ(p->getAccess(), 3);
    // The reply's altitude of 0.5 does not reach the point, whose third coordinate stays 0. It
    // shows up in the view instead, as a range in planet radii.
    EXPECT_EQ(where(p), "9.5 45.25 0");
    auto* view = dynamic_cast<View*>(p->getView());
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->getLongitude(), 9.5);
    EXPECT_DOUBLE_EQ(view->getLatitude(), 45.25);
    EXPECT_DOUBLE_EQ(view->getRange(), 0.5 * Geometry::sPlanetRadius);

    // Without altitude no view; without status "Okay"; a member of another
    // number type still counts, one of text type does not.
    const std::u16string bare =
        u"<kuStruct> [geocodeResponse] { <kuFloat> [longitude] 1.5 <kuString> [latitude] \"north\" }";
    // Assigning to o can release the first placemark, so p and view must not be used again until p
    // is cast anew from the new result.
    o = context()->parseGeocoderResponse(bare.data(), bare.size(), 1);
    p = dynamic_cast<Placemark*>(o.get());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->getView());
    EXPECT_EQ(p->getDescription(), u"Okay");
    EXPECT_EQ(p->getName(), u"");
    // The latitude given as text counts as missing and leaves 0, while the float longitude is
    // taken.
    EXPECT_EQ(where(p), "1.5 0 0");
}

TEST_F(SearchReplies, MalformedGeocoderRepliesAreClearErrors)
{
    std::u16string deep;
    for (int i = 0; i < 300; ++i)
        deep += u"<kuStruct> [geocodeResponse] { ";
    // Three kinds of failure are told apart: nothing to read, readable text that is not the
    // expected struct, and text that cannot be read at all, here 300 structs opened and never
    // closed. A proper geocodeResponse that follows another struct is still refused.
    const struct {
        std::u16string reply;
        const char16_t* error; // the start of the error text
    } cases[] = {
        {u"", u"Empty geocoder response"},
        {u"   # only a comment", u"Empty geocoder response"},
        {u"<kuStruct> [placeResponse] { <kuDouble> [longitude] 1 }", u"Bad geocoder response"},
        {u"<kuDouble> [geocodeResponse] 5", u"Bad geocoder response"},
        {u"<kuStruct> [other] { } <kuStruct> [geocodeResponse] { }", u"Bad geocoder response"},
        {deep, u"Could not read geocoder response"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(errorOf(c.reply).starts_with(c.error)) << utf8(c.reply) << ": " << utf8(errorOf(c.reply));
    // The loop accepts longer messages with the same start; here the whole text has to match.
    EXPECT_EQ(errorOf(std::u16string()), u"Empty geocoder response");
}

TEST_F(SearchReplies, SearchResultsGiveAPlacemarkPerRecord)
{
    // Address, phone and url values run to the end of their line, so they may hold blanks, quotes
    // and ampersands without quoting. The last record has neither a line end nor a closing brace.
    const std::u16string reply = u"[Pizza Roma] { [pos] < 0.05 0.25 > [style] 3 [texId] 2\n"
                                 u"[address] Via Roma 1 \n"
                                 u"[phone] 555-1234\n"
                                 u"[url1] http://a.example/?x=1&y=\"2\"\n"
                                 u"[url2] http://b.example/\n"
                                 u"[minLevel] 1 [maxLevel] 9 [mode] 2 [size] < 1 2 > [color] < 1 2 3 > }\n"
                                 u"[Bar] { [pos] < 0.1 -0.2 > [unknown] word\n"
                                 u"[address] Main St\n"
                                 u"}\n"
                                 u"[No place] { [phone] 1\n}\n"
                                 u"[Cut short] { [address] end of text";
    RefPtr<SchemaObject> o = context()->parseSearchResults(reply.data(), reply.size(), 4);
    auto* folder = dynamic_cast<Folder*>(o.get());
    ASSERT_TRUE(folder);
    ASSERT_EQ(folder->getChildCount(), 4u);
    // Positions are fractions of 180 degrees, so 0.05 0.25 becomes 9 45 and 0.1 -0.2 becomes 18
    // -36; a record without one lands at 0 0. Address and phone each end in a break, while links
    // have a break only between them, with markup characters escaped in both the target and the
    // shown text.
    const struct {
        const char16_t* name;
        const char* where;
        const char16_t* description;
    } expected[] = {
        {u"Pizza Roma", "9 45 0",
         u"Via Roma 1<br>555-1234<br><a href=\"http://a.example/?x=1&amp;y=&quot;2&quot;\">"
         u"http://a.example/?x=1&amp;y=&quot;2&quot;</a><br><a href=\"http://b.example/\">http://b.example/</a>"},
        {u"Bar", "18 -36 0", u"Main St<br>"},
        {u"No place", "0 0 0", u"1<br>"},
        {u"Cut short", "0 0 0", u"end of text<br>"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        auto* p = dynamic_cast<Placemark*>(folder->getChild(i));
        ASSERT_TRUE(p) << i;
        EXPECT_EQ(p->getName(), expected[i].name);
        EXPECT_EQ(where(p), expected[i].where) << i;
        EXPECT_EQ(p->getDescription(), expected[i].description) << i;
        EXPECT_EQ(p->getAccess(), 4);
    }
}

TEST_F(SearchReplies, SearchTextsWithoutRecordsAndOverlongValues)
{
    // A null pointer or a zero length gives no object at all, even when the other argument looks
    // usable.
    EXPECT_FALSE(context()->parseSearchResults(nullptr, 5, 1));
    EXPECT_FALSE(context()->parseSearchResults(u"x", 0, 1));
    for (const std::u16string text : {u"  \n\t ", u"no bracket here } at all", u"[A] { } trailing words"}) {
        RefPtr<SchemaObject> o = context()->parseSearchResults(text.data(), text.size(), 1);
        auto* folder = dynamic_cast<Folder*>(o.get());
        ASSERT_TRUE(folder) << utf8(text);
        EXPECT_EQ(folder->getChildCount(), text.starts_with(u"[A]") ? 1u : 0u) << utf8(text);
    }
    // Names and lines are cut at their limits.
    const std::u16string longName(ku::ZARN::maxSearchName + 40, u'n');
    // Both texts run 40 characters past their limits so that the cut is visible. The name keeps
    // one character less than its limit, the line keeps its full limit.
    const std::u16string longLine(ku::ZARN::maxSearchLine + 40, u'a');
    const std::u16string text = u"[" + longName + u"] { [address] " + longLine + u"\n }";
    RefPtr<SchemaObject> o = context()->parseSearchResults(text.data(), text.size(), 1);
    auto* folder = dynamic_cast<Folder*>(o.get());
    ASSERT_TRUE(folder && folder->getChildCount() >= 1);
    EXPECT_EQ(folder->getChild(0)->getName().size(), ku::ZARN::maxSearchName - 1);
    // The name's rest is read as words of the record; its address is cut.
    EXPECT_EQ(folder->getChild(0)->getDescription(), longLine.substr(0, ku::ZARN::maxSearchLine) + u"<br>");
}

TEST_F(SearchReplies, PlacemarksFromAPositionHaveAViewThere)
{
    RefPtr<SchemaObject> o = context()->createPlacemark(u"name", 0.1, 0.2, u"text", 5);
    auto* p = dynamic_cast<Placemark*>(o.get());
    ASSERT_TRUE(p);
    // Longitude comes first in the arguments: 0.1 * 180 is 18 and 0.2 * 180 is 36.
    EXPECT_EQ(where(p), "18 36 0");
    EXPECT_EQ(p->getAccess(), 5);
    auto* view = dynamic_cast<View*>(p->getView());
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->getLatitude(), 0.1);
    EXPECT_DOUBLE_EQ(view->getLongitude(), 0.2);
    EXPECT_EQ(p->getName(), u"");
}

} // namespace
