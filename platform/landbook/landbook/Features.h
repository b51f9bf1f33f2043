#pragma once

// The KML object classes and the library's hooks. Their values live in
// schema fields (see Vocabulary.h); the typed accessors go through them.
#include "landbook/Fields.h"
#include "landbook/Icon.h"
#include "landbook/Schema.h"

#include <functional>
#include <memory>

namespace ku::landbook {

using TextField = Schema::SimpleField<RefPtr<WString>>;
using BoolField = Schema::SimpleField<bool>;
using DoubleField = Schema::SimpleField<double>;
using FloatField = Schema::SimpleField<float>;
using IntField = Schema::SimpleField<int32_t>;
using IconField = Schema::SimpleField<RefPtr<Icon>>;
using ObjField = Schema::ObjField;
using ObjArrayField = Schema::ObjArrayField;

class AbstractFeature;
class Geometry;
class Placemark;

// Start and end of the library: the built-in KML schemas are declared once
// per process and stay (objects may outlive a shutdown).
void gInitialize(double planetRadius);
void gShutdown();
bool gIsInitialized();

class AbstractView : public SchemaObject {
public:
    using SchemaObject::SchemaObject;
};

// A view onto the globe (KML LookAt).
class View : public AbstractView {
public:
    using AbstractView::AbstractView;
    static RefPtr<View> create(double longitude, double latitude, double range, double tilt, double heading);
    double getLongitude() const;
    double getLatitude() const;
    double getRange() const;
    double getTilt() const;
    double getHeading() const;
};

class Geometry : public SchemaObject {
public:
    using SchemaObject::SchemaObject;
    static double sPlanetRadius;
    const Coordinates* getCoordinates() const;
    void setCoordinates(Coordinates c);
};

class Point : public Geometry {
public:
    using Geometry::Geometry;
    // Coordinates given as longitude / 180, latitude / 180 and altitude; the
    // point becomes the placemark's geometry when one is given.
    static RefPtr<Point> create(double lonOver180, double latOver180, double altitude,
                                Placemark* placemark = nullptr);
};

class LineString : public Geometry {
public:
    using Geometry::Geometry;
};

class LinearRing : public Geometry {
public:
    using Geometry::Geometry;
};

class Polygon : public Geometry {
public:
    using Geometry::Geometry;
    LinearRing* getOuterBoundary() const;
    size_t getInnerBoundaryCount() const;
    LinearRing* getInnerBoundary(size_t index) const;
};

class MultiGeometry : public Geometry {
public:
    using Geometry::Geometry;
    size_t getGeometryCount() const;
    Geometry* getGeometry(size_t index) const;
};

class StyleSelector : public SchemaObject {
public:
    using SchemaObject::SchemaObject;

    // What a style download reports back.
    class StyleRequest {
    public:
        virtual ~StyleRequest() = default;
        virtual void deliver(StyleSelector* style) = 0;
        virtual void cannotDeliver() = 0;
    };
    // The hook through which the library asks the engine for remote styles.
    class StyleLoader {
    public:
        StyleLoader();
        virtual ~StyleLoader();
        virtual bool fetchStyle(const std::u16string& address, StyleRequest* request) = 0;
        static StyleLoader* getSingleton();
        // The address of the document a styleUrl names (its part before the
        // "#"), seen from the document holding the object; empty when it may
        // not be fetched. None is fetched unless the engine says.
        virtual std::u16string resolveStyleAddress(const SchemaObject* from, std::u16string_view href);
    };

    // The style a feature is drawn with: its own inline Style, else the
    // Style its styleUrl names, "#id" among the loaded documents or
    // "address#id" in the document at that address. A document not loaded
    // yet is asked of the style loader once (null until it has loaded).
    static const SchemaObject* styleOf(const AbstractFeature* feature);
};

class Style : public StyleSelector {
public:
    using StyleSelector::StyleSelector;
    static Style* getDefaultStyle();
};

class StyleMap : public StyleSelector {
public:
    using StyleSelector::StyleSelector;
};

class AbstractFeature : public SchemaObject {
public:
    using SchemaObject::SchemaObject;
    std::u16string getName() const;
    void setName(std::u16string_view name);
    std::u16string getDescription() const;
    void setDescription(std::u16string_view text);
    View* getView() const;
    void setView(View* view);
    bool isVisible() const;
    void setVisibility(bool visible);
    AbstractFeature* getParent() const;
    void setParent(AbstractFeature* parent) { onParented(parent); }
    std::u16string getStyleUrl() const;
    void setStyleUrl(std::u16string_view url);
};

class AbstractFolder : public AbstractFeature {
public:
    using AbstractFeature::AbstractFeature;
    bool addChild(AbstractFeature* child);
    bool remChild(AbstractFeature* child);
    AbstractFeature* getChild(size_t index) const;
    size_t getChildCount() const;
    // An icon shown for the folder in lists (an inline style).
    void setIcon(Icon* icon);
};

class Folder : public AbstractFolder {
public:
    using AbstractFolder::AbstractFolder;
};

class Document : public AbstractFolder {
public:
    using AbstractFolder::AbstractFolder;
    // Schemas declared inside this document: owned by it (addSchema), or
    // living elsewhere, as schemas read from declarations do because their
    // objects may outlive the document (declareSchema). Both are written
    // back as declarations, in the order given.
    void addSchema(std::unique_ptr<Schema> schema);
    void declareSchema(Schema* schema);
    const std::vector<std::unique_ptr<Schema>>& getSchemas() const { return mSchemas; }
    const std::vector<Schema*>& getDeclaredSchemas() const { return mDeclared; }
    void writeDeclarations(WriteState& state) const override;

private:
    std::vector<std::unique_ptr<Schema>> mSchemas;
    std::vector<Schema*> mDeclared;
};

class Placemark : public AbstractFeature {
public:
    using AbstractFeature::AbstractFeature;
    Geometry* getGeometry() const;
    void setGeometry(Geometry* geometry);
    // An inline style with the icon, named styleId, that the placemark uses.
    void setStyleUrlIcon(std::u16string_view styleId, int iconIndex, const char16_t* href);
    // The Style the placemark is drawn with: its inline Style, else the one
    // its inline StyleMap or its styleUrl names, a StyleMap giving its
    // "normal" pair's; null when there is none.
    const Style* getFinalStyle() const;
};

class Link : public SchemaObject {
public:
    using SchemaObject::SchemaObject;
    std::u16string getHref() const;
    void setHref(std::u16string_view href);
};

class NetworkLink : public AbstractFeature {
public:
    using AbstractFeature::AbstractFeature;
    Link* getLink() const;
    void notifyPostCreate(int type) override;
    // The feature fetched for the link (not part of the link's KML).
    AbstractFeature* getFetchedChild() const;

private:
    friend class NetworkLinkLoader;
    RefPtr<SchemaObject> mChild;
};

class LatLonBox : public SchemaObject {
public:
    using SchemaObject::SchemaObject;
    // Corner 0 south-west, 1 south-east, 2 north-east, 3 north-west; x is
    // the longitude, y the latitude.
    bool setCorner(const Vec3d& point, int index);
    double getNorth() const;
    double getSouth() const;
    double getEast() const;
    double getWest() const;
    double getRotation() const;
};

class Overlay : public AbstractFeature {
public:
    using AbstractFeature::AbstractFeature;
    Icon* getIcon() const;
    void setIcon(Icon* icon);
};

class GroundOverlay : public Overlay {
public:
    using Overlay::Overlay;
    LatLonBox* getLatLonBox() const;
    // Places the overlay: the box's edges and its rotation.
    void setXform(double north, double south, double east, double west, double rotation);
};

class ScreenOverlay : public Overlay {
public:
    using Overlay::Overlay;
};

// The document root element.
class Kml : public SchemaObject {
public:
    using SchemaObject::SchemaObject;
    AbstractFeature* getFeature() const;
};

// Replaces objects of deprecated schemas by their current form.
class DeprecationManager {
public:
    class Translator {
    public:
        virtual ~Translator() = default;
        virtual RefPtr<SchemaObject> translate(SchemaObject* object) = 0;
    };
    static DeprecationManager* getSingleton();
    Translator* findTranslator(std::u16string_view schemaName) const;
    void addTranslator(std::u16string schemaName, std::unique_ptr<Translator> translator);
    void removeTranslator(std::u16string_view schemaName);

private:
    mutable std::mutex mMutex;
    std::unordered_map<std::u16string, std::unique_ptr<Translator>> mTranslators;
};

// The hook through which the library asks the engine to fetch network links.
class NetworkLinkLoader {
public:
    NetworkLinkLoader();
    virtual ~NetworkLinkLoader();
    virtual bool loadNetworkLink(NetworkLink* link) = 0;
    virtual void setEnable(bool enable) { mEnabled.store(enable); }
    virtual bool getEnable() const { return mEnabled.load(); }
    static NetworkLinkLoader* getSingleton();
    // Puts the fetched feature under the link.
    static void setChild(NetworkLink* link, AbstractFeature* feature);

private:
    std::atomic<bool> mEnabled{true};
};

} // namespace ku::landbook
