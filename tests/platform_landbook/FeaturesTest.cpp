/*
 * Exercises the KML object model: schemas looked up by name create the objects, fields read and
 * write their values, and the objects serialise themselves to text or to a file. Most tests build
 * objects through the fixture's make() and then check ownership, typed access, exact output or
 * what is left on disk. The schema table, the vocabulary and the registered singletons are shared
 * by the process, so the library is initialised once before the first test. The file tests share
 * one temporary folder that outlives a run, so they clear or overwrite what they reuse.
 */
#include "landbook/Features.h"
#include "landbook/Vocabulary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace ku::landbook;

namespace {

class Features : public testing::Test {
protected:
    // Runs once for the suite, before any test looks up a schema or calls vocabulary().
    static void SetUpTestSuite() { gInitialize(6378137.0); }

    // The name must be that of a registered schema, since the lookup result is used at once. If
    // the object is not a C, or the schema is abstract, the cast gives null and so does the
    // returned pointer. The local reference keeps the object alive until the result has taken its
    // own.
    template <class C>
    static RefPtr<C> make(const char16_t* schema, const char16_t* id = nullptr)
    {
        RefPtr<SchemaObject> o = Schema::sSchemaHash.find(schema)->createInstance(nullptr, KmlId(id));
        return RefPtr<C>(dynamic_cast<C*>(o.get()));
    }

    static std::string kml(const SchemaObject* o)
    {
        std::ostringstream out;
        WriteState state{out, 0};
        o->writeKml(state);
        return out.str();
    }

    // The folder is not emptied here, so files from an earlier run may still be in it and each
    // test has to deal with its own leftovers.
    static std::filesystem::path tempDir()
    {
        const char* t = std::getenv("TMPDIR");
        auto dir = std::filesystem::path(t ? t : "/tmp") / "landbook_test";
        std::filesystem::create_directories(dir);
        return dir;
    }
};

} // namespace

TEST_F(Features, BuiltInSchemasFindTheirFieldsThroughTheirAncestors)
{
    // getField gives back the field and, through the second argument, the schema that the name
    // matched. "name" is declared by the ancestor Feature, so that schema is reported. "Polygon"
    // is the name of a schema, not of a field: it leads to the geometry field that can hold one,
    // and the polygon schema is reported.
    Schema* placemark = Schema::sSchemaHash.find(u"Placemark");
    ASSERT_NE(placemark, nullptr);
    Schema* matched = nullptr;
    EXPECT_EQ(placemark->getField(u"name", &matched), vocabulary()->name);
    EXPECT_EQ(matched, vocabulary()->feature);
    EXPECT_EQ(placemark->getField(u"Polygon", &matched), vocabulary()->geometry);
    EXPECT_EQ(matched, vocabulary()->polygon);
    EXPECT_EQ(placemark->getField(u"LookAt", &matched), vocabulary()->view);
    EXPECT_EQ(placemark->getField(u"Folder"), nullptr); // a feature, but no field of a placemark
    EXPECT_EQ(Schema::sSchemaHash.find(u"Feature")->createInstance(nullptr, KmlId()), nullptr); // abstract
    EXPECT_NE(Style::getDefaultStyle(), nullptr);
}

TEST_F(Features, FoldersOwnChildrenAndParentsAreWeak)
{
    RefPtr<Folder> folder = make<Folder>(u"Folder");
    RefPtr<Placemark> a = make<Placemark>(u"Placemark", u"a");
    RefPtr<Placemark> b = make<Placemark>(u"Placemark");
    EXPECT_TRUE(folder->addChild(a.get()));
    EXPECT_TRUE(folder->addChild(b.get()));
    EXPECT_EQ(folder->getChildCount(), 2u);
    EXPECT_EQ(a->getParent(), folder.get());
    EXPECT_TRUE(folder->remChild(a.get()));
    EXPECT_EQ(a->getParent(), nullptr);
    // Once removed, the point of comparison is gone: a second removal finds no such child and
    // reports false, leaving b to move up to index 0.
    EXPECT_FALSE(folder->remChild(a.get()));
    EXPECT_EQ(folder->getChild(0), b.get());
    EXPECT_EQ(folder->getChild(5), nullptr);
    // A geometry is not a feature: the folder refuses it.
    RefPtr<Point> p = Point::create(0.5, 0.25, 10);
    // Goes through the field instead of addChild, whose parameter type would not accept a point,
    // so the refusal has to happen at run time.
    EXPECT_FALSE(vocabulary()->children->set(folder.get(), p.get(), -1));
    folder = nullptr; // the folder goes; its child no longer points at it
    EXPECT_EQ(b->getParent(), nullptr);
    // The folder held the only other reference to b, so a count of 1 shows that destroying the
    // folder released it.
    EXPECT_EQ(b->refCount(), 1);
}

TEST_F(Features, TypedAccessorsGoThroughTheFields)
{
    RefPtr<Placemark> pm = make<Placemark>(u"Placemark", u"pm1");
    pm->setName(u"Z\u00fcrich");
    pm->setVisibility(true);
    RefPtr<View> view = View::create(8.5, 47.4, 1000, 30, 90);
    pm->setView(view.get());
    // create takes coordinates as fractions of 180 degrees, while the stored ones are in degrees:
    // 8.5 / 180 goes in and 8.5 comes out. Passing the placemark as the last argument also makes
    // the point its geometry, with no call to setGeometry.
    RefPtr<Point> p = Point::create(8.5 / 180, 47.4 / 180, 400, pm.get());
    EXPECT_EQ(pm->getGeometry(), p.get());
    EXPECT_DOUBLE_EQ((*p->getCoordinates())[0].x, 8.5);
    EXPECT_EQ(pm->getName(), u"Z\u00fcrich");
    EXPECT_EQ(pm->getView()->getTilt(), 30);
    pm->setStyleUrlIcon(u"s1", 3, u"icons/x.png");
    // The bare id "s1" comes back as a reference within the document, with a leading #.
    EXPECT_EQ(pm->getStyleUrl(), u"#s1");
    EXPECT_EQ(SchemaObject::find(KmlId(u"pm1")), pm.get());
    EXPECT_EQ(SchemaObject::find(KmlId(u"nobody")), nullptr);

    RefPtr<GroundOverlay> g = make<GroundOverlay>(u"GroundOverlay");
    g->setXform(10, -10, 20, -20, 45);
    EXPECT_EQ(g->getLatLonBox()->getEast(), 20);
    // Corner 0 touches the west edge, so x = -30 replaces the earlier -20. Index 4 is past the
    // last corner and is refused.
    EXPECT_TRUE(g->getLatLonBox()->setCorner(Vec3d{-30, -15, 0}, 0));
    EXPECT_EQ(g->getLatLonBox()->getWest(), -30);
    EXPECT_FALSE(g->getLatLonBox()->setCorner(Vec3d{}, 4));
    // The result tells whether the object's schema has a field of that name; an unknown name is
    // reported, not thrown.
    EXPECT_TRUE(g->set(u"drawOrder", 3.0f));
    EXPECT_FALSE(g->set(u"noSuchField", 1.0f));
}

TEST_F(Features, WriteKmlNestsFieldsAttributesAndForeignContent)
{
    // The quote in the id and the ampersand in the name must come out as entities, while the
    // foreign content below is copied as it stands.
    RefPtr<Placemark> pm = make<Placemark>(u"Placemark", u"q\"1");
    pm->setName(u"a & b");
    pm->foreignContent().elements = u"<extra>x</extra>";
    // Foreign attributes are written ahead of the id. The output has a single blank between the
    // two, although this text already ends with one.
    pm->foreignContent().attributes = u"data=\"1\" ";
    RefPtr<SchemaObject> poly = Schema::sSchemaHash.find(u"Polygon")->createInstance(nullptr, KmlId());
    RefPtr<SchemaObject> ring = Schema::sSchemaHash.find(u"LinearRing")->createInstance(nullptr, KmlId());
    vocabulary()->ringCoordinates->fromString(ring.get(), u"0,0 1,0 1,1 0,0", -1);
    // The ring is held by the boundary field and not directly by the polygon's geometry, which is
    // why the output gains the outerBoundaryIs level around LinearRing.
    vocabulary()->outerBoundary->set(poly.get(), ring.get(), 0);
    pm->setGeometry(static_cast<Geometry*>(poly.get()));
    EXPECT_EQ(kml(pm.get()),
              "<Placemark data=\"1\" id=\"q&quot;1\">\n"
              "  <name>a &amp; b</name>\n"
              "  <Polygon>\n"
              "    <outerBoundaryIs>\n"
              "      <LinearRing>\n"
              "        <coordinates>0,0 1,0 1,1 0,0</coordinates>\n"
              "      </LinearRing>\n"
              "    </outerBoundaryIs>\n"
              "  </Polygon>\n"
              "  <extra>x</extra>\n"
              "</Placemark>\n");
}

TEST_F(Features, WriteKmlFileReplacesAtomicallyAndAFailedWriteKeepsTheOldFile)
{
    const auto dir = tempDir();
    const auto path = dir / "out.kml";
    // Clears what an earlier run left, so the first write creates the file and does not replace
    // one.
    std::filesystem::remove_all(path);
    RefPtr<Placemark> pm = make<Placemark>(u"Placemark");
    pm->setName(u"first");
    pm->writeKmlFile(path.c_str());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.str().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=", 0), 0u);
    EXPECT_NE(text.str().find("<name>first</name>"), std::string::npos);

    // The target is a folder: renaming over it fails, nothing is left behind.
    const auto folder = dir / "taken.kml";
    // The inner folder gives the target some content, whose survival is checked after the failed
    // write.
    std::filesystem::create_directories(folder / "inside");
    try {
        pm->writeKmlFile(folder.c_str());
        // Reached only if the write wrongly succeeds. The try block is used in place of
        // EXPECT_THROW because the exception's value is checked as well.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.value(), Exception::WriteFailed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
    // The parent folder does not exist and is not created by the writer, so the write fails.
    EXPECT_THROW(pm->writeKmlFile((dir / "missing" / "x.kml").c_str()), Exception);
    // Temporary files are recognised by the target's name followed by a further dot and suffix.
    // The finished out.kml and the folder taken.kml lack that last dot and are not counted.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files += e.path().filename().string().rfind("out.kml.", 0) == 0 ||
                 e.path().filename().string().rfind("taken.kml.", 0) == 0;
    EXPECT_EQ(files, 0u); // no temporary file remains
    EXPECT_THROW(pm->writeKmlFile(nullptr), Exception);
}

TEST_F(Features, DeprecationTranslatorsAndLoadersRegisterThemselves)
{
    struct Nothing : DeprecationManager::Translator {
        RefPtr<SchemaObject> translate(SchemaObject*) override { return nullptr; }
    };
    DeprecationManager* d = DeprecationManager::getSingleton();
    EXPECT_EQ(d->findTranslator(u"OldThing"), nullptr);
    // The manager takes ownership of the translator, and it is a singleton, so the entry is
    // removed again below to leave it as it was found.
    d->addTranslator(u"OldThing", std::make_unique<Nothing>());
    EXPECT_NE(d->findTranslator(u"OldThing"), nullptr);
    d->removeTranslator(u"OldThing");

    struct Loader : NetworkLinkLoader {
        bool loadNetworkLink(NetworkLink*) override { return true; }
    };
    EXPECT_EQ(NetworkLinkLoader::getSingleton(), nullptr);
    {
        // Constructing a loader registers it as the singleton and destroying it clears the
        // registration, so the inner block sets how long it is in force.
        Loader loader;
        EXPECT_EQ(NetworkLinkLoader::getSingleton(), &loader);
        RefPtr<NetworkLink> link = make<NetworkLink>(u"NetworkLink");
        RefPtr<Folder> fetched = make<Folder>(u"Folder");
        // Links both ways: the network link holds the fetched object as its child, and that
        // object's parent becomes the link.
        NetworkLinkLoader::setChild(link.get(), fetched.get());
        EXPECT_EQ(link->getFetchedChild(), fetched.get());
        EXPECT_EQ(fetched->getParentObject(), link.get());
    }
    EXPECT_EQ(NetworkLinkLoader::getSingleton(), nullptr);
}

TEST_F(Features, WriteKmlFileHonoursTheUmaskTheReplacedModeAndSymbolicLinks)
{
    namespace fs = std::filesystem;
    // A folder of its own, emptied first: a file from an earlier run would pass its mode on to the
    // new one, and a leftover link would make create_symlink throw.
    const auto dir = tempDir() / "modes";
    fs::remove_all(dir);
    fs::create_directories(dir);
    RefPtr<Placemark> pm = make<Placemark>(u"Placemark");
    pm->setName(u"new");
    // stat follows links, so this reads the mode of the final file. The mask drops the file type
    // bits. If stat fails, the zeroed structure gives mode 0, which matches none of the expected
    // values.
    const auto modeOf = [](const fs::path& p) {
        struct stat info {};
        ::stat(p.c_str(), &info);
        return info.st_mode & 07777;
    };
    // A new file: what the mask leaves of 0666.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        // The mask belongs to the whole process, so it is put back straight after the write.
        const mode_t before = ::umask(mask);
        // The name holds the mask in decimal: 022 becomes new-18.kml. Each mask thus gets a fresh
        // file, which matters because a replaced file would keep its old mode.
        const auto path = dir / ("new-" + std::to_string(mask) + ".kml");
        pm->writeKmlFile(path.c_str());
        ::umask(before);
        // For example, 022 leaves 0644, 077 leaves 0600 and 002 leaves 0664.
        EXPECT_EQ(modeOf(path), 0666u & ~mask) << std::oct << mask;
    }
    // A replaced file keeps its own mode.
    const auto kept = dir / "kept.kml";
    // The temporary stream closes at the end of the statement, so the file exists before its mode
    // is changed. 0640 is none of the modes that the three masks above would give a new file.
    std::ofstream(kept) << "old";
    ::chmod(kept.c_str(), 0640);
    pm->writeKmlFile(kept.c_str());
    EXPECT_EQ(modeOf(kept), 0640u);

    // Through a symbolic link (relative, and chained) the target is written
    // and the link stays a link.
    const auto target = dir / "target.kml";
    std::ofstream(target) << "old";
    // A relative link is taken from the folder that holds it, not from the working directory.
    // Writing through link2 therefore takes two steps: to link.kml, then to target.kml beside it.
    fs::create_symlink("target.kml", dir / "link.kml");
    fs::create_symlink(dir / "link.kml", dir / "link2.kml");
    pm->writeKmlFile((dir / "link2.kml").c_str());
    // Renaming a temporary file onto the link's own path would replace the link with a plain file,
    // so the writer has to find the final target first.
    EXPECT_TRUE(fs::is_symlink(dir / "link.kml"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2.kml"));
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<name>new</name>"), std::string::npos) << text.str();
    // A link to a file not there yet makes that file.
    fs::create_symlink("later.kml", dir / "dangling.kml");
    // The target's name must be found from the link's text, since there is no file yet to resolve
    // to.
    pm->writeKmlFile((dir / "dangling.kml").c_str());
    EXPECT_TRUE(fs::is_regular_file(dir / "later.kml"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.kml"));
    // A loop of links fails as a write, it does not hang.
    fs::create_symlink("loop-b.kml", dir / "loop-a.kml");
    fs::create_symlink("loop-a.kml", dir / "loop-b.kml");
    EXPECT_THROW(pm->writeKmlFile((dir / "loop-a.kml").c_str()), Exception);
}

TEST_F(Features, WriteKmlFileWrapsWhatIsNoFeatureInTheFeatureThatHoldsIt)
{
    // A geometry is wrapped in a Placemark, a style or a view in a Document, and a Folder, being a
    // feature already, stands directly under kml.
    const struct {
        const char16_t* schema;
        const char* start; // the text that must open the file's body
    } cases[] = {
        {u"LinearRing", "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n  <Placemark>\n    <LinearRing>\n"},
        {u"Point", "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n  <Placemark>\n    <Point>\n"},
        {u"Style", "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n  <Document>\n    <Style>\n"},
        {u"LookAt", "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n  <Document>\n    <LookAt>\n"},
        {u"Folder", "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n  <Folder>\n"},
    };
    for (const auto& c : cases) {
        RefPtr<SchemaObject> o = Schema::sSchemaHash.find(c.schema)->createInstance(nullptr, KmlId());
        // The same path serves every case, so each write replaces the file of the case before.
        const auto path = tempDir() / "wrapped.kml";
        o->writeKmlFile(path.c_str());
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        // Drops the first line, the XML declaration, so that the comparison starts at the kml
        // element.
        const std::string body = text.str().substr(text.str().find('\n') + 1);
        EXPECT_EQ(body.rfind(c.start, 0), 0u) << body;
    }
}

// An image address read into an object is taken against the address of the
// document the object came from; absolute ones and the program's own stay.
TEST_F(Features, IconAddressesAreResolvedAgainstTheirDocument)
{
    struct Case {
        const char16_t* document;
        const char16_t* href;
        const char16_t* address;
    } cases[] = {
        {u"/data/maps/zones.kml", u"legend.png", u"/data/maps/legend.png"},
        {u"/data/maps/zones.kml", u"images/a.gif", u"/data/maps/images/a.gif"},
        {u"http://example.org/kml/doc.kml", u"icon.png", u"http://example.org/kml/icon.png"},
        {u"/data/maps/zones.kml", u"/abs/icon.png", u"/abs/icon.png"},
        {u"/data/maps/zones.kml", u"http://host/i.png", u"http://host/i.png"},
        {u"/data/maps/zones.kml", u"res/notfound.png", u"res/notfound.png"},
        {u"", u"legend.png", u"legend.png"},
    };
    const Vocabulary* v = vocabulary();
    for (const Case& c : cases) {
        // The case is named by its index, found by pointer difference, because its strings are
        // UTF-16.
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        // The document's address is handed over at creation; the icon is read later and resolved
        // against it.
        RefPtr<SchemaObject> o = v->groundOverlay->createInstance(SharedWString::create(c.document), KmlId());
        ASSERT_TRUE(o);
        const Schema::Field* icon = o->getSchema()->getField(u"Icon");
        ASSERT_NE(icon, nullptr);
        // The field is given only the inner markup of the Icon element, not the element itself.
        icon->fromString(o.get(), std::u16string(u"<href>") + c.href + u"</href>", -1);
        const auto* g = static_cast<GroundOverlay*>(o.get());
        ASSERT_NE(g->getIcon(), nullptr);
        // The two accessors differ on purpose: getAddress gives the resolved location, such as
        // /data/maps/legend.png, while getHref keeps the text as read, here legend.png.
        EXPECT_EQ(g->getIcon()->getAddress(), std::u16string(c.address));
        EXPECT_EQ(g->getIcon()->getHref(), std::u16string(c.href)) << "the written form stays";
    }
}

// An observer made after its objects is told of those still living, in the
// order their creation was posted, with the type it was posted with.
TEST_F(Features, ACreationObserverMadeLaterIsToldOfTheLivingObjects)
{
    const Vocabulary* v = vocabulary();
    RefPtr<SchemaObject> first = v->placemark->createInstance(nullptr, KmlId());
    RefPtr<SchemaObject> gone = v->placemark->createInstance(nullptr, KmlId());
    RefPtr<SchemaObject> second = v->groundOverlay->createInstance(nullptr, KmlId());
    // This one is never posted, so although it is alive the replay must leave it out.
    RefPtr<SchemaObject> unposted = v->placemark->createInstance(nullptr, KmlId());
    first->notifyPostCreate(0);
    gone->notifyPostCreate(0);
    second->notifyPostCreate(1);
    // Drops the last reference after posting. The record has to go with the object, or the replay
    // would hand out a dangling pointer.
    gone = nullptr;
    struct Seen : SchemaObject::CreationObserver {
        std::vector<std::pair<SchemaObject*, int>> objects;
        void onCreate(SchemaObject* o, int type) override { objects.emplace_back(o, type); }
    } seen;
    SchemaObject::replayCreated(&seen);
    // The replay covers the whole process, so objects from elsewhere may be reported too and are
    // filtered out. The unposted object passes the filter on purpose: if it were reported, the
    // count would be 3 and not 2.
    std::vector<std::pair<SchemaObject*, int>> ours;
    for (const auto& s : seen.objects)
        if (s.first == first.get() || s.first == second.get() || s.first == unposted.get())
            ours.push_back(s);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours[0], std::make_pair(first.get(), 0));
    EXPECT_EQ(ours[1], std::make_pair(second.get(), 1));
    EXPECT_EQ(first->refCount(), 1) << "the replay keeps no reference";
}
