#include "kml/KmlHandler.h"

#include "core/kuStatus.h"
#include "kml/CustomSchema.h"

#include "landbook/Fields.h"
#include "landbook/Vocabulary.h"

#include <xercesc/sax2/Attributes.hpp>

#include <algorithm>

namespace ku::ZARN {

using namespace landbook;

namespace {

bool isKmlNamespace(const XMLCh* uri)
{
    if (!uri || !*uri)
        return true;
    const std::u16string_view u(uri);
    return u.starts_with(u"http://www.opengis.net/kml/") || u.starts_with(u"http://earth.google.com/kml/");
}

void appendEscapedAttribute(std::u16string& out, std::u16string_view value)
{
    for (char16_t c : value) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\n': out += u"&#10;"; break;
        case u'\t': out += u"&#9;"; break;
        case u'\r': out += u"&#13;"; break;
        default: out.push_back(c);
        }
    }
}

// Attributes as kept text: name="value" pairs, values escaped, each pair
// followed by a blank. A prefixed attribute brings its namespace declaration
// along (once per prefix; `declared` lists those already there).
void appendAttributes(std::u16string& out, const xercesc::Attributes& attrs, XMLSize_t i,
                      std::vector<std::u16string_view>& declared)
{
    const std::u16string_view name(attrs.getQName(i));
    const XMLCh* uri = attrs.getURI(i);
    const size_t colon = name.find(u':');
    if (uri && *uri && colon != std::u16string_view::npos) {
        const std::u16string_view prefix = name.substr(0, colon);
        bool known = prefix == u"xml";
        for (auto p : declared)
            known = known || p == prefix;
        if (!known) {
            declared.push_back(prefix);
            out += u"xmlns:";
            out.append(prefix);
            out += u"=\"";
            appendEscapedAttribute(out, uri);
            out += u"\" ";
        }
    }
    out.append(name);
    out += u"=\"";
    appendEscapedAttribute(out, std::u16string_view(attrs.getValue(i)));
    out += u"\" ";
}

} // namespace

KmlHandler::KmlHandler(const char16_t* path, int access) : XercesHandler(path, access) {}

KmlHandler::~KmlHandler()
{
    // A parse that failed inside a network link must not leave loading off.
    if (linksDisabled > 0)
        if (NetworkLinkLoader* loader = NetworkLinkLoader::getSingleton())
            loader->setEnable(true);
}

KmlHandler::ScannedAttributes KmlHandler::scanAttributes(const xercesc::Attributes& attrs)
{
    ScannedAttributes out;
    // From the last to the first: the first "id" or "fid" met is the id.
    for (XMLSize_t i = attrs.getLength(); i-- > 0;) {
        const std::u16string_view name(attrs.getQName(i));
        if (!out.id.isPresent() && (name == u"id" || name == u"fid"))
            out.id = KmlId(std::u16string_view(attrs.getValue(i)));
    }
    return out;
}

void KmlHandler::applyAttributes(SchemaObject* object, const xercesc::Attributes& attrs, ScannedAttributes& scanned)
{
    // The attribute that gave the id: the last "id" or "fid".
    XMLSize_t idAt = attrs.getLength();
    for (XMLSize_t i = attrs.getLength(); i-- > 0;) {
        const std::u16string_view name(attrs.getQName(i));
        if (name == u"id" || name == u"fid") {
            idAt = i;
            break;
        }
    }
    std::vector<std::u16string_view> declared;
    // The rest in document order, so that writing and reading again keeps it.
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i) {
        const std::u16string_view name(attrs.getQName(i));
        const std::u16string_view value(attrs.getValue(i));
        if (i == idAt)
            continue;
        // The object's id is written as "id": a second one would clash.
        if (name == u"id")
            continue;
        const XMLCh* uri = attrs.getURI(i);
        const Schema::Field* field = uri && *uri ? nullptr : object->getSchema()->getField(name);
        if (field && field->getKind() == Schema::Field::Attribute) {
            field->fromString(object, value, -1);
            continue;
        }
        appendAttributes(scanned.extra, attrs, i, declared);
    }
    if (!scanned.extra.empty())
        object->foreignContent().attributes = scanned.extra;
}

void KmlHandler::startSchema()
{
    inSchema = true;
    skipSchemaBody = false;
    currentSchema = nullptr;
    schemaChildOpen = false;
    text.clear();
    schemaDocument = elementStack.empty() ? nullptr : dynamic_cast<Document*>(elementStack.back().object);
    if (!schemaDocument)
        fail(u"Illegal syntax: <Schema> must be contained by <Document>");
}

bool KmlHandler::startSchemaChild(std::u16string_view name)
{
    if (skipSchemaBody)
        return false;
    if (name == u"SimpleField" || name == u"ObjField" || name == u"ObjArrayField" || name == u"SimpleArrayField") {
        beginCustomSchema();
        return true;
    }
    if (name == u"name" || name == u"parent" || name == u"type") {
        // A value starts afresh: what stood before it is not part of it.
        text.clear();
        if (name == u"type")
            schemaType.clear();
        schemaChildOpen = true;
        return true;
    }
    return false;
}

Schema* KmlHandler::beginCustomSchema()
{
    if (!currentSchema) {
        if (schemaName.empty())
            fail(u"Parse Error: Schema must have name!");
        Schema* known = schemaNamed(schemaName);
        if (known && (ownSchemas.count(schemaName) || !CustomSchema::isDeclared(known))) {
            // Built in, or declared before in this document: the rest of
            // this declaration is not read.
            currentSchema = known;
            skipSchemaBody = true;
        } else {
            // New, or a name another document declared for itself.
            Schema* parent = schemaParent.empty() ? nullptr : schemaNamed(schemaParent);
            currentSchema = CustomSchema::declare(schemaName, parent);
            if (currentSchema)
                ownSchemas[schemaName] = currentSchema;
        }
        if (currentSchema && schemaDocument)
            schemaDocument->declareSchema(currentSchema);
        // From now on <name> names fields.
        schemaName.clear();
    }
    if (!currentSchema)
        fail(u"Out of memory");
    return currentSchema;
}

Schema* KmlHandler::schemaNamed(std::u16string_view name) const
{
    if (auto it = ownSchemas.find(name); it != ownSchemas.end())
        return it->second;
    return Schema::sSchemaHash.find(name);
}

void KmlHandler::endSchemaChild(std::u16string_view name)
{
    schemaChildOpen = false;
    if (name == u"Schema") {
        inSchema = false;
        currentSchema = nullptr;
        schemaDocument = nullptr;
        return;
    }
    if (skipSchemaBody)
        return;
    // A field without a name of its own takes the previous one; an object
    // field without any is matched by its element's schema.
    const char16_t* fieldName = schemaName.c_str();
    if (name == u"SimpleField" || name == u"SimpleArrayField") {
        Schema* schema = beginCustomSchema();
        schema->adopt(name == u"SimpleField" ? gMakeSimpleField(schema, fieldName, schemaType)
                                             : gMakeSimpleArrayField(schema, fieldName, schemaType));
    } else if (name == u"ObjField" || name == u"ObjArrayField") {
        Schema* schema = beginCustomSchema();
        schema->adopt(gMakeObjectField(schema, name, schemaName.empty() ? nullptr : fieldName,
                                       schemaType.empty() ? nullptr : schemaNamed(schemaType)));
    } else if (name == u"name") {
        schemaName = text;
    } else if (name == u"parent") {
        schemaParent = text;
    } else if (name == u"type") {
        schemaType = text;
    }
}

void KmlHandler::gatherAsText(std::u16string_view name, const XMLCh* uri, const XMLCh* localname,
                              const xercesc::Attributes& attrs)
{
    if (!root)
        fail(u"File has no root element");
    if (!skipSchemaBody && (elementStack.empty() || !elementStack.back().object))
        fail(u"Unexpected element \"" + std::u16string(name) + u"\"");
    text += u"<";
    text.append(name);
    // An element of another namespace carries its own declaration, so the
    // gathered markup stays well-formed wherever it is written back.
    std::vector<std::u16string_view> declared;
    if (uri && *uri && localname && name.size() > std::u16string_view(localname).size()) {
        const std::u16string_view prefix = name.substr(0, name.size() - std::u16string_view(localname).size() - 1);
        declared.push_back(prefix);
        text += u" xmlns:";
        text.append(prefix);
        text += u"=\"";
        appendEscapedAttribute(text, uri);
        text += u"\"";
    } else if (uri && *uri && !isKmlNamespace(uri)) {
        text += u" xmlns=\"";
        appendEscapedAttribute(text, uri);
        text += u"\"";
    }
    // Its attributes stay with it (the data of GIS exports lives in them).
    if (attrs.getLength() > 0) {
        std::u16string pairs;
        for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
            appendAttributes(pairs, attrs, i, declared);
        pairs.pop_back();
        if (text.size() + pairs.size() + 1 > maxTextLength())
            fail(u"Text of an element longer than " + formatWide(static_cast<int64_t>(maxTextLength())) +
                 u" characters");
        text += u" ";
        text += pairs;
    }
    text += u">";
    ++skipDepth;
}

void KmlHandler::placeAfter(StackEntry& entry, const Schema::Field* field)
{
    entry.lastField = field;
    const size_t count = field->isArray() ? field->getCount(entry.object) : 0;
    entry.lastIndex = count ? count - 1 : 0;
}

SchemaObject* KmlHandler::kmlDocument(SchemaObject* kml)
{
    const Vocabulary* v = vocabulary();
    SchemaObject* first = v->kmlFeature->getObject(kml, 0);
    if (madeDocument && first == madeDocument)
        return madeDocument;
    RefPtr<SchemaObject> document = v->document->createInstance(sourcePath, KmlId());
    if (!document)
        fail(u"Out of memory");
    document->setAccess(static_cast<uint16_t>(access));
    if (first) {
        RefPtr<SchemaObject> keep(first);
        v->kmlFeature->set(kml, nullptr, 0);
        v->children->set(document.get(), first, -1);
    }
    v->kmlFeature->set(kml, document.get(), 0);
    madeDocument = document.get();
    return madeDocument;
}

void KmlHandler::startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                              const xercesc::Attributes& attrs)
{
    recordLine();
    enter();
    checkAttributes(attrs);
    const std::u16string_view textName(qname);
    // Elements of other namespaces never name a schema or a field.
    const std::u16string_view name = isKmlNamespace(uri) ? std::u16string_view(localname) : std::u16string_view();

    if (skipDepth != 0) {
        gatherAsText(textName, uri, localname, attrs);
        return;
    }
    if (inSchema) {
        // A <Schema> inside a declaration is foreign too: every element the
        // declaration took ends inside it.
        if (name == u"Schema" || !startSchemaChild(name))
            gatherAsText(textName, uri, localname, attrs); // thrown away at its end
        return;
    }
    if (name == u"Schema") {
        // A <Schema> with attributes (name="...", id="...") describes typed
        // extended data (SchemaData), not an element type: it is kept as it
        // stands. Only the attribute-less form declares a kind.
        if (attrs.getLength() > 0) {
            gatherAsText(textName, uri, localname, attrs);
            return;
        }
        startSchema();
        return;
    }

    StackEntry* top = elementStack.empty() ? nullptr : &elementStack.back();
    SchemaObject* parent = top ? top->object : nullptr;
    const Schema::Field* pending = top ? top->currentField : nullptr;

    if (!parent || pending) {
        // An object element: the document's root, or the content of a named
        // object field.
        Schema* schema = name.empty() ? nullptr : schemaNamed(name);
        // Markup inside a value field stays text.
        if (!schema || schema->isAbstract() || (pending && pending->getKind() != Schema::Field::Object)) {
            gatherAsText(textName, uri, localname, attrs);
            return;
        }
        ScannedAttributes scanned = scanAttributes(attrs);
        RefPtr<SchemaObject> object = schema->createInstance(sourcePath, scanned.id);
        if (!object)
            fail(u"Out of memory");
        object->setAccess(static_cast<uint16_t>(access));
        applyAttributes(object.get(), attrs, scanned);
        if (!root) {
            root = object;
        } else {
            unsigned* count = pending->isArray() && top->arrayCursor != StackEntry::npos
                                  ? &top->arrayCounts[top->arrayCursor].second
                                  : nullptr;
            // A child the field does not take is not read.
            if (!pending->set(parent, object.get(), count ? static_cast<int>(*count) : 0)) {
                gatherAsText(textName, uri, localname, attrs);
                return;
            }
            if (count)
                ++*count;
        }
        elementStack.push_back(StackEntry{object.get(), parent, nullptr, pending, {}, StackEntry::npos});
        text.clear();
        return;
    }

    // A field of the enclosing object.
    std::u16string_view fieldName = name;
    if (dynamic_cast<View*>(parent)) {
        if (fieldName == u"azimuth")
            fieldName = u"heading";
        else if (fieldName == u"elevation")
            fieldName = u"tilt";
    }
    Schema* matched = nullptr;
    const Schema::Field* field =
        fieldName.empty() ? nullptr : parent->getSchema()->getField(fieldName, schemaNamed(fieldName), &matched);
    if (!field) {
        gatherAsText(textName, uri, localname, attrs);
        return;
    }
    if (field->isArray()) {
        auto& counts = top->arrayCounts;
        size_t at = 0;
        while (at < counts.size() && counts[at].first != field)
            ++at;
        if (at == counts.size())
            counts.emplace_back(field, 0u);
        top->arrayCursor = at;
    }
    const int kind = field->getKind();
    if (kind < 0) {
        // nothing to fill
    } else if (kind == Schema::Field::Element || kind == Schema::Field::Attribute ||
               (kind == Schema::Field::Object && field->getName())) {
        top->currentField = field;
        // Attributes of a value element (a Snippet's maxLines) are kept with it.
        if (kind == Schema::Field::Element && attrs.getLength() > 0) {
            std::u16string pairs;
            std::vector<std::u16string_view> declared;
            for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
                appendAttributes(pairs, attrs, i, declared);
            auto& kept = parent->foreignContent().fieldAttributes;
            auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& p) { return p.first == field; });
            if (it == kept.end())
                kept.emplace_back(field, std::move(pairs));
            else
                it->second = std::move(pairs);
        }
    } else {
        // The element itself is the child object.
        ScannedAttributes scanned = scanAttributes(attrs);
        RefPtr<SchemaObject> object;
        // Every feature directly under <kml> is kept: from the second one on
        // they all go into one document.
        const bool another = field == vocabulary()->kmlFeature && field->getObject(parent, -1);
        if (!field->isArray() && !another) {
            SchemaObject* existing = field->getObject(parent, -1);
            if (existing && existing->getBaseUrl().get() == sourcePath.get() && existing->getId() == scanned.id &&
                existing->getSchema() == matched)
                object = RefPtr<SchemaObject>(existing);
        }
        if (!object && matched && !matched->isAbstract())
            object = matched->createInstance(sourcePath, scanned.id);
        if (!object) {
            gatherAsText(textName, uri, localname, attrs);
            return;
        }
        object->setAccess(static_cast<uint16_t>(access));
        SchemaObject* holder = parent;
        const Schema::Field* holderField = field;
        unsigned* count = field->isArray() && top->arrayCursor != StackEntry::npos
                              ? &top->arrayCounts[top->arrayCursor].second
                              : nullptr;
        if (another) {
            holder = kmlDocument(parent);
            holderField = vocabulary()->children;
            count = nullptr;
        }
        if (!holderField->set(holder, object.get(), count ? static_cast<int>(*count) : -1)) {
            gatherAsText(textName, uri, localname, attrs);
            return;
        }
        if (count)
            ++*count;
        if (dynamic_cast<NetworkLink*>(object.get())) {
            if (NetworkLinkLoader* loader = NetworkLinkLoader::getSingleton()) {
                loader->setEnable(false);
                ++linksDisabled;
            }
        }
        applyAttributes(object.get(), attrs, scanned);
        elementStack.push_back(StackEntry{object.get(), holder, nullptr, holderField, {}, StackEntry::npos});
    }
    text.clear();
}

void KmlHandler::endAsText(std::u16string_view name)
{
    text += u"</";
    text.append(name);
    text += u">";
    if (inSchema) {
        // Foreign markup inside a declaration is dropped, unless it stands
        // inside a value (where it is part of the text).
        if (skipDepth == 0 && !schemaChildOpen)
            text.clear();
        return;
    }
    if (skipDepth == 0 && !elementStack.empty() && elementStack.back().object &&
        !elementStack.back().currentField) {
        StackEntry& top = elementStack.back();
        top.object->foreignContent().append(text, top.lastField, top.lastIndex);
        // Appended once: the next foreign sibling starts afresh.
        text.clear();
    }
}

void KmlHandler::endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname)
{
    static DeprecationManager* deprecations = DeprecationManager::getSingleton();
    recordLine();
    leave();
    const std::u16string_view name(qname);
    if (skipDepth > 0) {
        --skipDepth;
        endAsText(name);
        return;
    }
    if (elementStack.empty()) {
        endAsText(name);
        return;
    }
    trimTrailingSpace();
    if (inSchema) {
        endSchemaChild(isKmlNamespace(uri) ? std::u16string_view(localname) : std::u16string_view());
        text.clear();
        return;
    }
    StackEntry& top = elementStack.back();
    if (top.currentField) {
        if (top.currentField->getKind() != Schema::Field::Object)
            top.currentField->fromString(top.object, text, -1);
        placeAfter(top, top.currentField);
        top.currentField = nullptr;
    } else {
        // Held across the step: a translation put in the object's place
        // drops the parent's reference, which may be the last one.
        RefPtr<SchemaObject> keep(top.object);
        SchemaObject* object = keep.get();
        if (dynamic_cast<NetworkLink*>(object)) {
            if (NetworkLinkLoader* loader = NetworkLinkLoader::getSingleton()) {
                loader->setEnable(true);
                if (linksDisabled > 0)
                    --linksDisabled;
            }
        }
        object->notifyPostCreate(0);
        const Schema::Field* parentField = top.parentField;
        // What stands in the parent's field now: the object or its translation.
        RefPtr<SchemaObject> standing = keep;
        if (top.parent && top.parentField) {
            if (DeprecationManager::Translator* t = deprecations->findTranslator(object->getSchema()->getName())) {
                RefPtr<SchemaObject> replacement = t->translate(object);
                if (replacement && top.parentField->set(top.parent, replacement.get(), -1))
                    standing = replacement;
            }
        }
        elementStack.pop_back();
        // A child object read through a field of the enclosing object.
        if (!elementStack.empty() && parentField && !elementStack.back().currentField &&
            elementStack.back().object == standing->getParentObject())
            placeAfter(elementStack.back(), parentField);
    }
    text.clear();
}

} // namespace ku::ZARN
