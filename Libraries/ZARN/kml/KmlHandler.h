#pragma once

// Turns a KML document into a tree of feature objects. It knows no KML
// element itself: an element names a registered schema (an object is made)
// or a field of the enclosing object (the field is filled); anything else is
// kept as text of the enclosing field or as foreign content of the object.
#include "kml/XercesHandler.h"

#include "landbook/Features.h"

namespace ku::ZARN {

class KmlHandler : public XercesHandler {
public:
    KmlHandler(const char16_t* sourcePath, int access);
    ~KmlHandler() override;

    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;

private:
    struct ScannedAttributes {
        landbook::KmlId id;
        std::u16string extra;
    };
    void gatherAsText(std::u16string_view name, const XMLCh* uri, const XMLCh* localname,
                      const xercesc::Attributes& attrs);
    void endAsText(std::u16string_view name);
    // The known child just read becomes the place of following foreign markup.
    static void placeAfter(StackEntry& entry, const Schema::Field* field);
    // A second feature directly under <kml>: the features go into one document.
    SchemaObject* kmlDocument(SchemaObject* kml);
    // Scans attributes into an id, attribute fields of the object and the
    // rest, kept as foreign attribute text.
    static ScannedAttributes scanAttributes(const xercesc::Attributes& attrs);
    void applyAttributes(SchemaObject* object, const xercesc::Attributes& attrs, ScannedAttributes& scanned);
    // <Schema> declarations: the start of <Schema>, a child element's start
    // (false: not taken, gathered and thrown away) and end.
    void startSchema();
    bool startSchemaChild(std::u16string_view name);
    void endSchemaChild(std::u16string_view name);
    Schema* beginCustomSchema();
    // The schema an element name means in this document: one it declared,
    // else the registry's.
    Schema* schemaNamed(std::u16string_view name) const;

    // Declarations of custom schemas, filled by the schema reader.
    Schema* currentSchema = nullptr;
    std::u16string schemaName;
    std::u16string schemaParent;
    std::u16string schemaType;
    bool inSchema = false;
    bool skipSchemaBody = false;
    // The document the declaration stands in, and whether a taken child of
    // <Schema> is open (markup inside it is part of its text).
    landbook::Document* schemaDocument = nullptr;
    bool schemaChildOpen = false;
    // The kinds this document declared, by name: a declaration belongs to
    // its document, whatever others declared under the same name.
    landbook::U16Map<Schema*> ownSchemas;

    // Network-link loading switched off by this handler and not yet back on.
    int linksDisabled = 0;
    // The document made to hold several features found directly under <kml>.
    SchemaObject* madeDocument = nullptr;
};

} // namespace ku::ZARN
