/*
 * Checks the configuration root and the database registry's server list, which are both reached
 * through process-wide singletons. The root is compared with its expected key order and defaults,
 * then filled from text, destroyed and created again. The server list is loaded from small parsed
 * trees, and entries without a usable host or port are expected to drop out. Tests that change a
 * singleton destroy it afterwards, because the default checks need a fresh one; destroying the
 * registry context also destroys the root, so pointers to either must be fetched again.
 */
#include "core/RegistryContextImpl.h"
#include "core/kuMetaValue.h"
#include "core/kuRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ku::ZARN;

namespace {

// Follows the sibling links in order and puts a space after each name, the last included, so the
// expected strings end in a space too.
std::u16string childNames(const kuMetaStruct& s)
{
    std::u16string out;
    for (const kuValue* c = s.firstChild(); c; c = c->next) {
        out += c->nameKey();
        out += u' ';
    }
    return out;
}

// Pins the order as well as the values, since bare values in a text are assigned to siblings by
// position, and moving a key would change what such a text means.
TEST(ConfigurationRoot, KeysDefaultsAndOrder)
{
    kuRoot* r = kuRoot::getSingleton();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, kuRoot::getSingleton());
    EXPECT_EQ(childNames(*r),
              u"logFile logNoBuf errFile errNoBuf useCWD compressPkts fatalCrashMsg ldbBackdoor ldbDllPath "
              u"ldbPath ldbRootPath ldbCopyrightPath ldbUseDiskCache tabs view tex1 model terrain "
              u"synchronization glyphInfo cache server geoServer ypServer authServer authInfo proxy templates ");
    EXPECT_EQ(childNames(r->view), u"backgroundColor mapColor copyrightScale copyrightPosX copyrightPosY "
                                   u"copyrightJustifyX copyrightJustifyY vectors ");
    EXPECT_EQ(childNames(r->glyphInfo), u"mapWidth mapHeight mapNumLods fontFace fontAttr fontWeight fontMapCount "
                                        u"fontMapFormat iconMapCount iconMapFormat ");
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(r->find(u"model.radius"))->get(), 6378.137);
    EXPECT_EQ(r->model.flattening.get(), 1.0 / 298.257223563);
    EXPECT_EQ(dynamic_cast<kuMetaUint*>(r->find(u"view.mapColor"))->get(), 0x9CCFCEu);
    EXPECT_EQ(std::u16string(r->authServer.path.get()), u"/cgi-bin/client_login");
    EXPECT_EQ(r->server.host.get(), nullptr);
    // A lookup by name must give the address of the C++ member itself. Text and code then work on
    // one object, with no copy to keep in step.
    EXPECT_EQ(r->find(u"ldbUseDiskCache"), &r->ldbUseDiskCache);
    EXPECT_EQ(r->find(u"ldbPath"), &r->ldbPath);
    EXPECT_TRUE(r->ldbUseDiskCache.get());
    EXPECT_FALSE(r->ldbBackdoor.get());
    EXPECT_EQ(r->ldbDllPath.get(), nullptr);
    EXPECT_EQ(r->find(u"cache.texPriOffset"), &r->cache.texPriOffset);
    EXPECT_EQ(r->find(u"view.vectors.additionalLevels"), &r->view.vectors.additionalLevels);
    EXPECT_EQ(r->find(u"nosuch.key"), nullptr);
    EXPECT_EQ(r->cache.qtPriScale.get(), 3);
    EXPECT_EQ(r->server.maxRootVersion.get(), 5);
    EXPECT_EQ(r->tex1.scaleY.get(), 0.5f);
    EXPECT_TRUE(r->tabs.enableGeocoder.get());

    // Named constants in chain order.
    std::u16string chain;
    // Writes each value as a single digit added to the character 0, which works for values from 0
    // to 9, the range of these constants.
    for (kuValue* c = r->glyphInfo.fontWeight.namedConstants; c; c = c->next)
        chain += std::u16string(c->nameKey()) + u"=" +
                 std::u16string(1, char16_t(u'0' + dynamic_cast<kuMetaInt*>(c)->get())) + u" ";
    EXPECT_EQ(chain, u"dont-care=0 thin=1 extra-light=2 light=3 normal=4 medium=5 semi-bold=6 bold=7 "
                     u"extra-bold=8 heavy=9 ");

    // Giving keys their defaults must not count as setting them.
    for (const kuValue* c = r->firstChild(); c; c = c->next)
        EXPECT_EQ(c->isSet, 0) << std::string(c->nameKey().begin(), c->nameKey().end());
}

// An unknown key ends its level when no type token stands before it (the
// reader cannot tell how its value is written); with one it becomes a new
// node and the later keys are read.
TEST(ConfigurationRoot, AnUnknownKeyEndsItsLevelUnlessATypeTokenPrecedesIt)
{
    struct Case {
        const char16_t* text;
        bool useCWD;
    } cases[] = {
        {u"[useCWD] true [unknownKey] \"/x\"", true},
        {u"[unknownKey] \"/x\" [useCWD] true", false},
        {u"<kuString> [unknownKey] \"/x\" [useCWD] true", true},
    };
    for (const Case& c : cases) {
        // A new root per row, so useCWD starts from its default false each time.
        auto* r = new kuRoot;
        r->initKeys();
        const char16_t* text = c.text;
        // The length is taken before parse, which gets the address of text and may move it. The
        // failure message therefore goes back to c.text.
        int64_t n = static_cast<int64_t>(std::u16string(text).size());
        r->parse(&text, &n, &r->templates);
        EXPECT_EQ(r->useCWD.get(), c.useCWD) << std::string(c.text, c.text + std::u16string(c.text).size());
        delete r;
    }
}

TEST(ConfigurationRoot, DestroyThenGetGivesDefaultsAgain)
{
    kuRoot* r = kuRoot::getSingleton();
    r->model.radius.set(1.0);
    r->server.host.set(u"changed");
    kuRoot::destroySingleton();
    // peekSingleton looks without creating, so it can show that the root is gone; getSingleton
    // would make a new one.
    EXPECT_EQ(kuRoot::peekSingleton(), nullptr);
    // The old pointer is dead after the destroy and has to be replaced.
    r = kuRoot::getSingleton();
    EXPECT_EQ(r->model.radius.get(), 6378.137);
    EXPECT_EQ(r->server.host.get(), nullptr);
}

TEST(ConfigurationRoot, HeapChildrenUnderEmbeddedStructsAreFreed)
{
    auto* r = new kuRoot;
    r->initKeys();
    // extraKey is added to the root, while templates is an existing member entered by name, so it
    // needs no type token. Nodes created by the parser thus end up beneath structs that are part
    // of the root object, and deleting the root has to free the former without freeing the latter
    // separately.
    const char16_t* text = u"<kuInt> [extraKey] 5 [templates] { <kuTemplate> [<kuT>] { <kuInt> [x] 1 } }";
    int64_t n = static_cast<int64_t>(std::u16string(text).size());
    r->parse(&text, &n, &r->templates);
    EXPECT_NE(r->find(u"templates.<kuT>.x"), nullptr);
    delete r; // the sanitizer build checks nothing is lost
}

// A database registry's list of servers, as text.
struct ServerItems {
    kuMetaStruct items;
    explicit ServerItems(const char16_t* text)
    {
        items.init(u"servers", nullptr);
        int64_t n = static_cast<int64_t>(std::u16string(text).size());
        // The tree also serves as its own template tree; init has to come before this.
        items.parse(&text, &n, &items);
    }
};

TEST(RegistryContext, DefaultListAndServerItems)
{
    RegistryContextImpl* reg = RegistryContextImpl::getSingleton();
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg->getServerCount(), 1);
    const ServerInfo& def = reg->getServerList()[0];
    EXPECT_EQ(def.port, 80);
    EXPECT_EQ(def.name, def.host);

    ServerItems none(u"");
    reg->loadServerList(&none.items);
    EXPECT_EQ(reg->getServerCount(), 1); // no items: the list stays

    // The type token before [host] also covers [port], so both are strings. The second server has
    // no host and is dropped, and the one left replaces the default entry.
    ServerItems two(u"<kuStruct> [Main server] { <kuString> [host] \"a.example\" [port] \"8080\" }\n"
                    u"<kuStruct> [No host] { <kuString> [port] \"81\" }\n");
    reg->loadServerList(&two.items);
    ASSERT_EQ(reg->getServerCount(), 1);
    EXPECT_EQ(reg->getServerList()[0].host, u"a.example");
    EXPECT_EQ(reg->getServerList()[0].port, 8080);
    EXPECT_EQ(reg->getServerList()[0].name, u"Main server");

    // One row per port rule: a missing port gives 80, "http" has no number and drops the server,
    // 70000 is above the highest port 65535 and drops it too, and "443x" is read up to the x as
    // 443. Two of the four remain, in their original order.
    ServerItems ports(u"<kuStruct> [no port] { <kuString> [host] \"b\" }\n"
                      u"<kuStruct> [bad port] { <kuString> [host] \"c\" [port] \"http\" }\n"
                      u"<kuStruct> [too big] { <kuString> [host] \"d\" [port] \"70000\" }\n"
                      u"<kuStruct> [prefix] { <kuString> [host] \"e\" [port] \"443x\" }\n");
    reg->loadServerList(&ports.items);
    ASSERT_EQ(reg->getServerCount(), 2);
    EXPECT_EQ(reg->getServerList()[0].name, u"no port");
    EXPECT_EQ(reg->getServerList()[0].port, 80);
    EXPECT_EQ(reg->getServerList()[1].host, u"e");
    EXPECT_EQ(reg->getServerList()[1].port, 443);

    // Destroying the context takes the configuration root with it.
    kuRoot::getSingleton()->model.radius.set(2.0);
    RegistryContextImpl::destroySingleton();
    EXPECT_EQ(kuRoot::peekSingleton(), nullptr);
    reg = RegistryContextImpl::getSingleton();
    // The 2.0 set above is gone, which shows that this is a newly built root.
    EXPECT_EQ(kuRoot::getSingleton()->model.radius.get(), 6378.137);
    EXPECT_EQ(reg->getServerCount(), 1);
    // Leaves no changed or half-used singleton behind for tests that run later.
    RegistryContextImpl::destroySingleton();
}

} // namespace
