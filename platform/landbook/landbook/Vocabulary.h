/*
 * Gives the object classes direct pointers to the built-in schemas and their fields, so that
 * values are reached without a lookup by name. One instance is filled when the library is
 * initialised and handed out as const.
 */
#pragma once

// The built-in KML 2.x schemas and the fields through which the object
// classes reach their values.
#include "landbook/Features.h"

namespace ku::landbook {

// Where a type and a field would share a name, the type has the Schema suffix: linkSchema
// describes a Link, while link is the field of NetworkLink that holds one.
struct Vocabulary {
    Schema* object;
    Schema* feature;
    TextField* name;
    BoolField* visibility;
    BoolField* open;
    TextField* description;
    ObjField* view;
    TextField* styleUrl;
    ObjArrayField* styleSelector;
    Schema* container;
    ObjArrayField* children;
    Schema* folder;
    Schema* document;
    Schema* placemark;
    ObjField* geometry;
    Schema* networkLink;
    ObjField* link;
    Schema* linkSchema;
    Schema* url;
    TextField* href;
    Schema* overlay;
    IconField* overlayIcon;
    Schema* groundOverlay;
    ObjField* latLonBox;
    Schema* screenOverlay;
    Schema* latLonBoxSchema;
    DoubleField* north;
    DoubleField* south;
    DoubleField* east;
    DoubleField* west;
    DoubleField* rotation;
    Schema* abstractView;
    Schema* lookAt;
    DoubleField* longitude;
    DoubleField* latitude;
    // Belongs to LookAt. GroundOverlay has an altitude field of its own, which is not kept here.
    DoubleField* altitude;
    DoubleField* range;
    DoubleField* tilt;
    DoubleField* heading;
    Schema* geometrySchema;
    Schema* point;
    Schema* lineString;
    Schema* linearRing;
    Schema* polygon;
    Schema* multiGeometry;
    CoordinatesField* pointCoordinates;
    CoordinatesField* lineCoordinates;
    CoordinatesField* ringCoordinates;
    ObjField* outerBoundary;
    ObjArrayField* innerBoundaries;
    // The members of a MultiGeometry; the single geometry of a Placemark is the field geometry
    // above.
    ObjArrayField* geometries;
    Schema* styleSelectorSchema;
    Schema* style;
    ObjField* iconStyle;
    Schema* iconStyleSchema;
    IconField* iconStyleIcon;
    Schema* styleMap;
    ObjArrayField* styleMapPairs;
    TextField* pairKey;
    TextField* pairStyleUrl;
    ObjField* pairStyle;
    Schema* kml;
    ObjField* kmlFeature;
};

// Null before gInitialize.
const Vocabulary* vocabulary();

} // namespace ku::landbook
