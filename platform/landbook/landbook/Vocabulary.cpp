/*
 * Builds the tree of KML schemas once per process and publishes it through vocabulary(). declare
 * creates each schema, adds its fields and stores those the object classes need in a Vocabulary.
 * gInitialize runs it under a once flag, then makes the default style from the finished schemas. A
 * separate counter pairs gInitialize with gShutdown and decides what gIsInitialized reports, but
 * the schemas stay in place when it returns to zero.
 */
#include "landbook/Vocabulary.h"

#include <mutex>

namespace ku::landbook {

void gSetDefaultStyle(RefPtr<SchemaObject> style);

namespace {

// Gives each object class a plain function that fits the schema's factory parameter. C needs a
// constructor taking schema, base and id, and has to derive from SchemaObject.
template <class C>
SchemaObject* make(const Schema* s, const RefPtr<SharedWString>& base, const KmlId& id)
{
    return new C(s, base, id);
}

// Set once inside gInitialize and not cleared by gShutdown, so pointers taken from it remain
// usable.
Vocabulary* gVocabulary = nullptr;
// The number of gInitialize calls not yet matched by gShutdown. It is atomic because it is changed
// outside the once flag.
std::atomic<int> gInitCount{0};

// Schemas live for the process: objects made from them may outlive any user.
Schema* schema(const char16_t* name, Schema* parent, Schema::Factory f, bool abstract = false)
{
    return new Schema(name, 0, parent, f, abstract);
}

// The order matters. A schema has to be created after its parent and after the schemas its fields
// refer to, because those pointers are passed on the spot. A member used too early would still be
// null from the braces below.
Vocabulary* declare()
{
    auto* v = new Vocabulary{};
    using F = Schema::Field;

    v->object = schema(u"Object", nullptr, nullptr, true);

    // Views first: features refer to them.
    v->abstractView = schema(u"AbstractView", v->object, &make<AbstractView>, true);
    v->lookAt = schema(u"LookAt", v->abstractView, &make<View>);
    v->longitude = v->lookAt->add<DoubleField>(u"longitude");
    v->latitude = v->lookAt->add<DoubleField>(u"latitude");
    v->altitude = v->lookAt->add<DoubleField>(u"altitude");
    v->heading = v->lookAt->add<DoubleField>(u"heading");
    v->tilt = v->lookAt->add<DoubleField>(u"tilt");
    v->range = v->lookAt->add<DoubleField>(u"range");
    // Fields whose pointer is not kept, like this one, belong to the schema but have no shortcut
    // in Vocabulary.
    v->lookAt->add<TextField>(u"altitudeMode");

    // Geometries.
    v->geometrySchema = schema(u"Geometry", v->object, &make<Geometry>, true);
    v->point = schema(u"Point", v->geometrySchema, &make<Point>);
    v->point->add<BoolField>(u"extrude");
    v->point->add<TextField>(u"altitudeMode");
    v->pointCoordinates = v->point->add<CoordinatesField>(u"coordinates");
    v->lineString = schema(u"LineString", v->geometrySchema, &make<LineString>);
    v->lineString->add<BoolField>(u"extrude");
    v->lineString->add<BoolField>(u"tessellate");
    v->lineString->add<TextField>(u"altitudeMode");
    v->lineCoordinates = v->lineString->add<CoordinatesField>(u"coordinates");
    // Has to come before Polygon, whose two boundary fields take this schema as the type of their
    // rings.
    v->linearRing = schema(u"LinearRing", v->geometrySchema, &make<LinearRing>);
    v->linearRing->add<BoolField>(u"extrude");
    v->linearRing->add<BoolField>(u"tessellate");
    v->linearRing->add<TextField>(u"altitudeMode");
    v->ringCoordinates = v->linearRing->add<CoordinatesField>(u"coordinates");
    v->polygon = schema(u"Polygon", v->geometrySchema, &make<Polygon>);
    v->polygon->add<BoolField>(u"extrude");
    v->polygon->add<BoolField>(u"tessellate");
    v->polygon->add<TextField>(u"altitudeMode");
    v->outerBoundary = v->polygon->add<ObjField>(u"outerBoundaryIs", v->linearRing);
    v->innerBoundaries = v->polygon->add<ObjArrayField>(u"innerBoundaryIs", v->linearRing);
    v->multiGeometry = schema(u"MultiGeometry", v->geometrySchema, &make<MultiGeometry>);
    // Has no name because KML puts the geometries directly inside MultiGeometry, while a polygon's
    // rings sit inside the outerBoundaryIs and innerBoundaryIs elements.
    v->geometries = v->multiGeometry->add<ObjArrayField>(nullptr, v->geometrySchema);

    // Styles.
    v->styleSelectorSchema = schema(u"StyleSelector", v->object, &make<StyleSelector>, true);
    // Abstract parent of the icon, label, line and polygon styles, so colour and colour mode are
    // declared once. BalloonStyle has colours of its own and derives from Object.
    Schema* colorStyle = schema(u"ColorStyle", v->object, nullptr, true);
    colorStyle->add<ColorField>(u"color")->setDefault(0xffffffffu);
    colorStyle->add<TextField>(u"colorMode");
    Schema* hotSpot = schema(u"hotSpot", v->object, nullptr);
    // In KML the hot spot carries its values as XML attributes and not as child elements, hence
    // the flag on all four.
    hotSpot->add<DoubleField>(u"x", F::Attribute);
    hotSpot->add<DoubleField>(u"y", F::Attribute);
    hotSpot->add<TextField>(u"xunits", F::Attribute);
    hotSpot->add<TextField>(u"yunits", F::Attribute);
    v->iconStyleSchema = schema(u"IconStyle", colorStyle, nullptr);
    // A scale of 1 keeps the icon at its natural size when a style gives none.
    v->iconStyleSchema->add<FloatField>(u"scale")->setDefault(1.0f);
    v->iconStyleSchema->add<FloatField>(u"heading");
    v->iconStyleIcon = v->iconStyleSchema->add<IconField>(u"Icon");
    v->iconStyleSchema->add<ObjField>(nullptr, hotSpot);
    Schema* labelStyle = schema(u"LabelStyle", colorStyle, nullptr);
    labelStyle->add<FloatField>(u"scale")->setDefault(1.0f);
    Schema* lineStyle = schema(u"LineStyle", colorStyle, nullptr);
    lineStyle->add<FloatField>(u"width")->setDefault(1.0f);
    Schema* polyStyle = schema(u"PolyStyle", colorStyle, nullptr);
    // KML polygons are both filled and outlined unless the style says otherwise.
    polyStyle->add<BoolField>(u"fill")->setDefault(true);
    polyStyle->add<BoolField>(u"outline")->setDefault(true);
    Schema* balloonStyle = schema(u"BalloonStyle", v->object, nullptr);
    balloonStyle->add<ColorField>(u"bgColor")->setDefault(0xffffffffu);
    // KML colours put alpha first, so this is opaque black, against the opaque white of the
    // background.
    balloonStyle->add<ColorField>(u"textColor")->setDefault(0xff000000u);
    balloonStyle->add<TextField>(u"text");
    balloonStyle->add<TextField>(u"displayMode");
    v->style = schema(u"Style", v->styleSelectorSchema, &make<Style>);
    v->iconStyle = v->style->add<ObjField>(nullptr, v->iconStyleSchema);
    v->style->add<ObjField>(nullptr, labelStyle);
    v->style->add<ObjField>(nullptr, lineStyle);
    v->style->add<ObjField>(nullptr, polyStyle);
    v->style->add<ObjField>(nullptr, balloonStyle);
    // Ties a key to a style, given either by URL or in place. The style in place is declared as a
    // StyleSelector, so the schema admits a Style as well as a StyleMap.
    Schema* pair = schema(u"Pair", v->object, nullptr);
    v->pairKey = pair->add<TextField>(u"key");
    v->pairStyleUrl = pair->add<TextField>(u"styleUrl");
    v->pairStyle = pair->add<ObjField>(nullptr, v->styleSelectorSchema);
    v->styleMap = schema(u"StyleMap", v->styleSelectorSchema, &make<StyleMap>);
    v->styleMapPairs = v->styleMap->add<ObjArrayField>(nullptr, pair);

    // Links.
    v->linkSchema = schema(u"Link", v->object, &make<Link>);
    v->href = v->linkSchema->add<TextField>(u"href");
    v->linkSchema->add<TextField>(u"refreshMode");
    v->linkSchema->add<FloatField>(u"refreshInterval")->setDefault(4.0f);
    v->linkSchema->add<TextField>(u"viewRefreshMode");
    v->linkSchema->add<FloatField>(u"viewRefreshTime");
    v->linkSchema->add<FloatField>(u"viewBoundScale")->setDefault(1.0f);
    v->linkSchema->add<TextField>(u"viewFormat");
    v->linkSchema->add<TextField>(u"httpQuery");
    // Derives from Link, adds no field of its own and makes the same class of object.
    v->url = schema(u"Url", v->linkSchema, &make<Link>); // the KML 2.0 name

    // Boxes and screen positions of overlays.
    v->latLonBoxSchema = schema(u"LatLonBox", v->object, &make<LatLonBox>);
    v->north = v->latLonBoxSchema->add<DoubleField>(u"north");
    v->south = v->latLonBoxSchema->add<DoubleField>(u"south");
    v->east = v->latLonBoxSchema->add<DoubleField>(u"east");
    v->west = v->latLonBoxSchema->add<DoubleField>(u"west");
    v->rotation = v->latLonBoxSchema->add<DoubleField>(u"rotation");
    // Abstract parent of the four screen overlay elements below, which differ in name only. The
    // fields that hold them in ScreenOverlay are unnamed, so the schema alone tells them apart.
    Schema* vec2 = schema(u"kmlVec2", v->object, nullptr, true);
    vec2->add<DoubleField>(u"x", F::Attribute);
    vec2->add<DoubleField>(u"y", F::Attribute);
    vec2->add<TextField>(u"xunits", F::Attribute);
    vec2->add<TextField>(u"yunits", F::Attribute);
    Schema* overlayXY = schema(u"overlayXY", vec2, nullptr);
    Schema* screenXY = schema(u"screenXY", vec2, nullptr);
    Schema* rotationXY = schema(u"rotationXY", vec2, nullptr);
    Schema* size = schema(u"size", vec2, nullptr);

    // Features.
    v->feature = schema(u"Feature", v->object, &make<AbstractFeature>, true);
    v->name = v->feature->add<TextField>(u"name");
    v->visibility = v->feature->add<BoolField>(u"visibility");
    // Features are shown unless the KML turns them off. The default is set in a second step so
    // that the member keeps the field returned by add.
    v->visibility->setDefault(true);
    v->open = v->feature->add<BoolField>(u"open");
    v->feature->add<TextField>(u"address");
    v->feature->add<TextField>(u"phoneNumber");
    v->feature->add<TextField>(u"Snippet");
    v->description = v->feature->add<TextField>(u"description");
    v->view = v->feature->add<ObjField>(nullptr, v->abstractView);
    v->styleUrl = v->feature->add<TextField>(u"styleUrl");
    v->styleSelector = v->feature->add<ObjArrayField>(nullptr, v->styleSelectorSchema);

    v->container = schema(u"Container", v->feature, &make<AbstractFolder>, true);
    // Containers are themselves features, so this one field lets folders and documents nest to any
    // depth.
    v->children = v->container->add<ObjArrayField>(nullptr, v->feature);
    v->folder = schema(u"Folder", v->container, &make<Folder>);
    v->document = schema(u"Document", v->container, &make<Document>);

    v->placemark = schema(u"Placemark", v->feature, &make<Placemark>);
    v->geometry = v->placemark->add<ObjField>(nullptr, v->geometrySchema);

    v->networkLink = schema(u"NetworkLink", v->feature, &make<NetworkLink>);
    v->networkLink->add<BoolField>(u"refreshVisibility");
    v->networkLink->add<BoolField>(u"flyToView");
    // Declared with the Link schema, from which Url also derives.
    v->link = v->networkLink->add<ObjField>(nullptr, v->linkSchema);

    v->overlay = schema(u"Overlay", v->feature, &make<Overlay>, true);
    v->overlay->add<ColorField>(u"color")->setDefault(0xffffffffu);
    v->overlay->add<IntField>(u"drawOrder");
    // The transparency an overlay set gives its image.
    v->overlay->add<FloatField>(u"opacity")->setDefault(1.0f);
    v->overlayIcon = v->overlay->add<IconField>(u"Icon");
    v->groundOverlay = schema(u"GroundOverlay", v->overlay, &make<GroundOverlay>);
    v->groundOverlay->add<DoubleField>(u"altitude");
    v->groundOverlay->add<TextField>(u"altitudeMode");
    v->latLonBox = v->groundOverlay->add<ObjField>(nullptr, v->latLonBoxSchema);
    v->screenOverlay = schema(u"ScreenOverlay", v->overlay, &make<ScreenOverlay>);
    v->screenOverlay->add<ObjField>(nullptr, overlayXY);
    v->screenOverlay->add<ObjField>(nullptr, screenXY);
    v->screenOverlay->add<ObjField>(nullptr, rotationXY);
    v->screenOverlay->add<ObjField>(nullptr, size);
    v->screenOverlay->add<FloatField>(u"rotation");

    v->kml = schema(u"kml", v->object, &make<Kml>);
    // The root element holds a single feature; several have to be wrapped in a Document or Folder.
    v->kmlFeature = v->kml->add<ObjField>(nullptr, v->feature);
    return v;
}

} // namespace

const Vocabulary* vocabulary()
{
    // Read without a lock. A thread that does not call gInitialize itself has to start, or
    // synchronise, after a call that has returned.
    return gVocabulary;
}

void gInitialize(double planetRadius)
{
    static std::once_flag once;
    // Threads that call at the same time wait here until the first has finished, so none goes on
    // with a half-built vocabulary.
    std::call_once(once, [] {
        // Published before the default style is made, because the next line reads the Style schema
        // through this pointer.
        gVocabulary = declare();
        RefPtr<SchemaObject> style = gVocabulary->style->createInstance(nullptr, KmlId());
        gSetDefaultStyle(std::move(style));
    });
    // Outside the once block, so a later call can still change the radius. Zero or a negative
    // value keeps the current one.
    if (planetRadius > 0)
        Geometry::sPlanetRadius = planetRadius;
    gInitCount.fetch_add(1);
}

void gShutdown()
{
    int n = gInitCount.load();
    // Lowers the count only while it is above zero; a failed exchange reloads n and tries again.
    // With a plain decrement, one surplus call would leave -1, and the next gInitialize would only
    // bring the count back to 0.
    while (n > 0 && !gInitCount.compare_exchange_weak(n, n - 1)) {
    }
}

bool gIsInitialized()
{
    // Tells whether calls are outstanding, not whether the schemas exist: after one gInitialize
    // and one gShutdown this is false, yet vocabulary() is not null.
    return gInitCount.load() > 0;
}

} // namespace ku::landbook
