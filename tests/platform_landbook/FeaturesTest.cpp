#include "landbook/Features.h"
#include "landbook/Vocabulary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ku::landbook;

namespace {

class Features : public testing::Test {
protected:
    static void SetUpTestSuite() { gInitialize(6378137.0); }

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
    EXPECT_FALSE(folder->remChild(a.get()));
    EXPECT_EQ(folder->getChild(0), b.get());
    EXPECT_EQ(folder->getChild(5), nullptr);
    // A geometry is not a feature: the folder refuses it.
    RefPtr<Point> p = Point::create(0.5, 0.25, 10);
    EXPECT_FALSE(vocabulary()->children->set(folder.get(), p.get(), -1));
    folder = nullptr; // the folder goes; its child no longer points at it
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(b->refCount(), 1);
}

TEST_F(Features, TypedAccessorsGoThroughTheFields)
{
    RefPtr<Placemark> pm = make<Placemark>(u"Placemark", u"pm1");
    pm->setName(u"Z\u00fcrich");
    pm->setVisibility(true);
    RefPtr<View> view = View::create(8.5, 47.4, 1000, 30, 90);
    pm->setView(view.get());
    RefPtr<Point> p = Point::create(8.5 / 180, 47.4 / 180, 400, pm.get());
    EXPECT_EQ(pm->getGeometry(), p.get());
    EXPECT_DOUBLE_EQ((*p->getCoordinates())[0].x, 8.5);
    EXPECT_EQ(pm->getName(), u"Z\u00fcrich");
    EXPECT_EQ(pm->getView()->getTilt(), 30);
    pm->setStyleUrlIcon(u"s1", 3, u"icons/x.png");
    EXPECT_EQ(pm->getStyleUrl(), u"#s1");
    EXPECT_EQ(SchemaObject::find(KmlId(u"pm1")), pm.get());
    EXPECT_EQ(SchemaObject::find(KmlId(u"nobody")), nullptr);

    RefPtr<GroundOverlay> g = make<GroundOverlay>(u"GroundOverlay");
    g->setXform(10, -10, 20, -20, 45);
    EXPECT_EQ(g->getLatLonBox()->getEast(), 20);
    EXPECT_TRUE(g->getLatLonBox()->setCorner(Vec3d{-30, -15, 0}, 0));
    EXPECT_EQ(g->getLatLonBox()->getWest(), -30);
    EXPECT_FALSE(g->getLatLonBox()->setCorner(Vec3d{}, 4));
    EXPECT_TRUE(g->set(u"drawOrder", 3.0f));
    EXPECT_FALSE(g->set(u"noSuchField", 1.0f));
}

TEST_F(Features, WriteKmlNestsFieldsAttributesAndForeignContent)
{
    RefPtr<Placemark> pm = make<Placemark>(u"Placemark", u"q\"1");
    pm->setName(u"a & b");
    pm->foreignContent().elements = u"<extra>x</extra>";
    pm->foreignContent().attributes = u"data=\"1\" ";
    RefPtr<SchemaObject> poly = Schema::sSchemaHash.find(u"Polygon")->createInstance(nullptr, KmlId());
    RefPtr<SchemaObject> ring = Schema::sSchemaHash.find(u"LinearRing")->createInstance(nullptr, KmlId());
    vocabulary()->ringCoordinates->fromString(ring.get(), u"0,0 1,0 1,1 0,0", -1);
    vocabulary()->outerBoundary->set(poly.get(), ring.get(), 0);
    pm->setGeometry(static_cast<Geometry*>(poly.get()));
    EXPECT_EQ(kml(pm.get()),
              "<Placemark data=\"1\" id=\"q&quot;1\">\n"
              "  <name>a &amp; b</name>\n"
              "  <Polygon>\n"
              "    <outerBoundaryIs>\n"
              "      <LinearRing>\n"
              "        <coordinates>0,0,0 1,0,0 1,1,0 0,0,0</coordinates>\n"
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
    std::filesystem::remove_all(path);
    RefPtr<Placemark> pm = make<Placemark>(u"Placemark");
    pm->setName(u"first");
    pm->writeKmlFile(path.c_str());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=", 0), 0u);
    EXPECT_NE(text.str().find("<name>first</name>"), std::string::npos);

    // The target is a folder: renaming over it fails, nothing is left behind.
    const auto folder = dir / "taken.kml";
    std::filesystem::create_directories(folder / "inside");
    try {
        pm->writeKmlFile(folder.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.value(), Exception::WriteFailed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
    EXPECT_THROW(pm->writeKmlFile((dir / "missing" / "x.kml").c_str()), Exception);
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
    d->addTranslator(u"OldThing", std::make_unique<Nothing>());
    EXPECT_NE(d->findTranslator(u"OldThing"), nullptr);
    d->removeTranslator(u"OldThing");

    struct Loader : NetworkLinkLoader {
        bool loadNetworkLink(NetworkLink*) override { return true; }
    };
    EXPECT_EQ(NetworkLinkLoader::getSingleton(), nullptr);
    {
        Loader loader;
        EXPECT_EQ(NetworkLinkLoader::getSingleton(), &loader);
        RefPtr<NetworkLink> link = make<NetworkLink>(u"NetworkLink");
        RefPtr<Folder> fetched = make<Folder>(u"Folder");
        NetworkLinkLoader::setChild(link.get(), fetched.get());
        EXPECT_EQ(link->getFetchedChild(), fetched.get());
        EXPECT_EQ(fetched->getParentObject(), link.get());
    }
    EXPECT_EQ(NetworkLinkLoader::getSingleton(), nullptr);
}
