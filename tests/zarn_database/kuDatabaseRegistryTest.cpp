// The database registry: its key tree, the built-in place template, and what
// applying it copies into the configuration root.
#include "Cache/Database/kuDatabaseRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace ku::ZARN;

namespace {

// Hands back the registry even when parsing stops with an error, so a caller that cares must pass
// `st`. The length is a count of UTF-16 units, not bytes.
std::unique_ptr<kuDatabaseRegistry> parsed(const std::u16string& text, kuParseStatus* st = nullptr)
{
    auto r = std::make_unique<kuDatabaseRegistry>();
    kuParseStatus s = r->parseText(text.c_str(), int64_t(text.size()));
    if (st)
        *st = s;
    return r;
}


} // namespace

TEST(kuDatabaseRegistry, KeysAndDefaultsOfTheDatabaseSections)
{
    kuDatabaseRegistry r;
    EXPECT_FLOAT_EQ(dynamic_cast<kuMetaFloat*>(r.find(u"vectors.fadeOut.channel1"))->get(), 16.0f);
    EXPECT_FLOAT_EQ(dynamic_cast<kuMetaFloat*>(r.find(u"vectors.fadeOut.channel3"))->get(), 18.0f);
    EXPECT_FLOAT_EQ(dynamic_cast<kuMetaFloat*>(r.find(u"roadInfo.levels.level0"))->get(), 0.0032f);
    // Level 22 is 0.0032 halved 22 times: 0.0032 / 4194304, about 7.6e-10. The division is done in
    // double and narrowed once. Level 22 is also the last one, as the null for level 23 shows.
    EXPECT_FLOAT_EQ(dynamic_cast<kuMetaFloat*>(r.find(u"roadInfo.levels.level22"))->get(),
                    float(0.0032 / std::ldexp(1.0, 22)));
    EXPECT_EQ(r.find(u"roadInfo.levels.level23"), nullptr);
    for (const char16_t* path : {u"export.layers", u"export.channelLODs", u"export.places.newWorldPlaces",
                                 u"export.places.newHiresPlaces", u"export.style.attr", u"export.style.range",
                                 u"export.provider.info", u"export.validservers"})
        EXPECT_NE(r.find(path), nullptr) << std::string(path, path + std::char_traits<char16_t>::length(path));
    // The configuration root's keys come first, in its order.
    kuRoot root;
    root.initKeys();
    kuValue* a = r.firstChild();
    // Walks both key lists in step. The assertion stops the test before a shorter registry would
    // lead to a null dereference, and after the loop `a` stands on the first key that the root
    // does not have.
    for (kuValue* b = root.firstChild(); b; b = b->next, a = a->next) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->nameKey(), b->nameKey());
    }
    EXPECT_EQ(a->nameKey(), u"vectors");
}

// The text sets only the longitude of `home`; its other nine fields can come only from the
// template, since no template is written in the text.
TEST(kuDatabaseRegistry, TheBuiltInPlaceTemplateGivesItsDefaults)
{
    auto r = parsed(u"[export] { [places] { [newWorldPlaces] { <kuPlace> [home] { [longitude] 10.5 } } } }");
    kuValue* home = r->find(u"export.places.newWorldPlaces.home");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->type->key(), u"<kuPlace>");
    EXPECT_EQ(dynamic_cast<kuMetaInt*>(home->asStruct()->findChild(u"iconID"))->get(), 775);
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(home->asStruct()->findChild(u"viewLongitude"))->get(), 360.0);
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(home->asStruct()->findChild(u"viewLatitude"))->get(), 360.0);
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(home->asStruct()->findChild(u"altitude"))->get(), 0.001);
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(home->asStruct()->findChild(u"longitude"))->get(), 10.5);
    EXPECT_EQ(home->asStruct()->childCount(), 10);
}

// Each case parses one text, applies it to a fresh root and looks at the result. Several checks
// also read a neighbouring key, to tell a key that was held back from a section that was never
// reached.
TEST(kuDatabaseRegistry, ApplyCopiesOnlyWhatTheTextSet)
{
    struct Case {
        const char* what;
        std::u16string text;
        std::function<void(kuRoot&)> check;
    };
    const Case cases[] = {
        {"empty text changes nothing", u"",
         [](kuRoot& t) {
             EXPECT_EQ(t.server.port.get(), 80);
             EXPECT_TRUE(t.compressPkts.get());
             EXPECT_EQ(std::u16string(t.authServer.path.get()), u"/cgi-bin/client_login");
         }},
        {"a server port applies", u"[server] { [port] 8123 }",
         [](kuRoot& t) {
             EXPECT_EQ(t.server.port.get(), 8123);
             // The text does not name retries, so the default of 2 stays: setting one key of a
             // section leaves its siblings alone.
             EXPECT_EQ(t.server.retries.get(), 2);
         }},
        {"tabs are not copied", u"[tabs] { [showMeYP] false }",
         [](kuRoot& t) { EXPECT_TRUE(t.tabs.showMeYP.get()); }},
        {"log files are not copied", u"[logFile] \"/tmp/x\"", [](kuRoot& t) { EXPECT_EQ(t.logFile.get(), nullptr); }},
        {"strings, bools and doubles apply",
         u"[authServer] { [host] \"login.example\" [enable] false } [model] { [radius] 6000.5 } [compressPkts] false",
         [](kuRoot& t) {
             EXPECT_EQ(std::u16string(t.authServer.host.get()), u"login.example");
             EXPECT_FALSE(t.authServer.enable.get());
             EXPECT_EQ(t.model.radius.get(), 6000.5);
             EXPECT_FALSE(t.compressPkts.get());
         }},
        {"floats never count as set", u"[view] { [copyrightScale] 3.0 [mapColor] 0x123 }",
         [](kuRoot& t) {
             // The text says 3.0 but the default 1.0 stays. The colour from the same section does
             // arrive, so the section itself was visited.
             EXPECT_FLOAT_EQ(t.view.copyrightScale.get(), 1.0f);
             EXPECT_EQ(t.view.mapColor.get(), 0x123u);
         }},
        {"a settings text does not turn the login's TLS off", u"[authServer] { [secureSSL] false [port] 99 }",
         [](kuRoot& t) {
             EXPECT_TRUE(t.authServer.secureSSL.get());
             // The port from the same section is copied, so secureSSL alone is held back.
             EXPECT_EQ(t.authServer.port.get(), 99);
         }},
        {"unknown keys are kept out of the configuration",
         u"<kuInt> [mystery] 4 [server] { [retries] 7 }",
         [](kuRoot& t) {
             // The unknown key comes first in the text, so this also shows that it does not stop
             // the copying of what follows.
             EXPECT_EQ(t.server.retries.get(), 7);
             EXPECT_EQ(t.find(u"mystery"), nullptr);
         }},
        {"a word where a number belongs reads as 0", u"[server] { [retries] \"many\" }",
         [](kuRoot& t) { EXPECT_EQ(t.server.retries.get(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for every case keeps one case's values out of the next.
        kuRoot target;
        target.initKeys();
        target.authServer.secureSSL.set(true);
        if (std::string(c.what).find("TLS") == std::string::npos)
            target.authServer.secureSSL.set(false);
        else
            target.authServer.secureSSL.set(true);
        auto r = parsed(c.text);
        r->applyTo(target);
        c.check(target);
    }
}

// Two registries are applied in turn to one root. The second names only the port, so 2000 replaces
// 1000 while retries and the geo host stay from the first. Each registry is a temporary that is
// gone after its statement, so the root must not depend on its strings.
TEST(kuDatabaseRegistry, TheLaterRegistryWinsKeyByKey)
{
    kuRoot target;
    target.initKeys();
    parsed(u"[server] { [port] 1000 [retries] 5 } [geoServer] { [host] \"geo.one\" }")->applyTo(target);
    parsed(u"[server] { [port] 2000 }")->applyTo(target);
    EXPECT_EQ(target.server.port.get(), 2000);
    EXPECT_EQ(target.server.retries.get(), 5);
    EXPECT_EQ(std::u16string(target.geoServer.host.get()), u"geo.one");
}

TEST(kuDatabaseRegistry, AParseErrorKeepsWhatCameBefore)
{
    std::u16string text = u"[server] { [port] 4321 }\n";
    // 300 structs are opened inside one another and none is closed, so the parse must fail
    // somewhere after the complete server section. That section is still in the registry and can
    // be applied.
    for (int i = 0; i < 300; ++i)
        text += u"<kuStruct> [n] {";
    kuParseStatus st;
    auto r = parsed(text, &st);
    EXPECT_NE(st.code, kuS_OK);
    kuRoot target;
    target.initKeys();
    r->applyTo(target);
    EXPECT_EQ(target.server.port.get(), 4321);
}
