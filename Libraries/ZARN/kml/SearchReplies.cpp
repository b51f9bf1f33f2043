/*
 * Builds placemarks from server replies and from plain coordinates. A geocoder reply is parsed
 * into a kuMetaStruct tree, checked, and its members copied into one placemark; a directory-search
 * reply is flat text that Words walks through once, giving a folder with a placemark for each
 * record. Failures are thrown as std::u16string, so callers must catch that type. Each placemark
 * gets its point and other values first and notifyPostCreate last.
 */
#include "kml/SearchReplies.h"

#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Database/kuVectorStyleTable.h"
#include "core/kuMetaValue.h"

#include "landbook/Vocabulary.h"

#include <QString>

namespace ku::ZARN {

using namespace landbook;

namespace {

// A member read as a number, whichever number type the server wrote.
bool numberOf(const kuMetaStruct* s, const char16_t* name, double& out)
{
    // A missing member and one of another type both return false and leave out as it was, so the
    // caller's starting value serves as the default.
    const kuValue* v = s->findChild(name);
    if (auto* d = dynamic_cast<const kuMetaDouble*>(v))
        out = d->get();
    else if (auto* f = dynamic_cast<const kuMetaFloat*>(v))
        out = f->get();
    else if (auto* i = dynamic_cast<const kuMetaInt*>(v))
        out = i->get();
    else
        return false;
    return true;
}

const char16_t* textOf(const kuMetaStruct* s, const char16_t* name)
{
    // Null stands for a missing member as well as for one that is no string.
    auto* t = dynamic_cast<const kuMetaString*>(s->findChild(name));
    return t ? t->get() : nullptr;
}

RefPtr<Placemark> newPlacemark()
{
    RefPtr<SchemaObject> o = vocabulary()->placemark->createInstance(nullptr, KmlId());
    auto* p = dynamic_cast<Placemark*>(o.get());
    if (!p)
        throw std::u16string(u"Out of memory");
    // The new reference is taken while o still holds the object; a bare p would be left dangling
    // once o goes.
    return RefPtr<Placemark>(p);
}

void appendEscaped(std::u16string& out, std::u16string_view s)
{
    // The quote is escaped because the result also goes inside a double-quoted attribute. Text
    // that is already escaped is escaped again: "&amp;" becomes "&amp;amp;".
    for (char16_t c : s) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        default: out.push_back(c);
        }
    }
}

// Reads a directory-search reply word by word.
class Words {
public:
    // Keeps a view, not a copy: the text must outlive this object and the views that word() and
    // upToBracket() return.
    explicit Words(std::u16string_view t) : text(t) {}
    bool atEnd()
    {
        // Moves past blanks before it answers, so a loop over atEnd() also ends when only blanks
        // are left.
        skipSpace();
        return at >= text.size();
    }
    std::u16string_view word()
    {
        // At the end of the text the word is empty; callers have to allow for that.
        skipSpace();
        const size_t start = at;
        while (at < text.size() && !isSpace16(text[at]))
            ++at;
        return text.substr(start, at - start);
    }
    // The text up to the next "]" (at most limit characters; the "]" is
    // taken too).
    std::u16string_view upToBracket(size_t limit)
    {
        const size_t start = at;
        const size_t end = std::min(text.size(), start + limit);
        size_t close = text.find(u']', start);
        // The bracket must lie inside the limit. With "ab[cd]" and a limit of 5 it is at index 5,
        // so "ab[cd" is returned and "]" stays to be read next.
        if (close == std::u16string_view::npos || close >= end) {
            at = end;
            return text.substr(start, end - start);
        }
        at = close + 1;
        return text.substr(start, close - start);
    }
    // The rest of the line without its surrounding blanks, cut at limit
    // characters; the line end is taken.
    std::u16string restOfLine(size_t limit)
    {
        // Blanks are not skipped before the search, so a key with nothing after it gives an empty
        // string and does not take the next line.
        size_t end = text.find(u'\n', at);
        if (end == std::u16string_view::npos)
            end = text.size();
        std::u16string_view line = text.substr(at, end - at);
        at = end < text.size() ? end + 1 : end;
        // Leading blanks go before the cut so they do not use up the limit, trailing ones after it
        // so the cut cannot leave any. The position has already passed the whole line, however
        // much is cut.
        while (!line.empty() && isSpace16(line.front()))
            line.remove_prefix(1);
        if (line.size() > limit)
            line = line.substr(0, limit);
        while (!line.empty() && isSpace16(line.back()))
            line.remove_suffix(1);
        return std::u16string(line);
    }

private:
    void skipSpace()
    {
        while (at < text.size() && isSpace16(text[at]))
            ++at;
    }
    std::u16string_view text;
    size_t at = 0;
};

} // namespace

RefPtr<Placemark> parseGeocoderResponse(const char16_t* text, size_t length, uint16_t access)
{
    if (!text)
        length = 0;
    // Checked before the copy is made, so an oversized reply costs no memory.
    if (length > size_t(kuMetaStruct::kMaxTextBytes))
        throw std::u16string(u"Geocoder response longer than ") +
            formatWide(static_cast<int64_t>(kuMetaStruct::kMaxTextBytes)) + u" characters";
    // Declared before root and so destroyed after it: the templates handed to the parser outlive
    // the tree.
    kuDatabaseRegistry registry;
    kuMetaStruct root;
    root.init(u"root", nullptr);
    // The parser reads up to a terminator: the reply is copied with one.
    const std::u16string copy(text ? text : u"", length);
    const char16_t* cursor = copy.c_str();
    int64_t count = static_cast<int64_t>(length);
    kuParseStatus status;
    root.parse(&cursor, &count, &registry.templates, &status);
    if (status.code != kuS_OK) {
        std::u16string error = u"Could not read geocoder response";
        if (status.message)
            error += u": " + QString::fromUtf8(status.message).toStdU16String();
        throw error + u" at character " + formatWide(static_cast<int64_t>(status.offset));
    }
    if (root.childCount() == 0)
        throw std::u16string(u"Empty geocoder response");
    // Only the first child is looked at. It must be a struct by its class and by its declared
    // type, and bear the expected name.
    const kuValue* first = root.getChild(0);
    const kuMetaStruct* reply = first ? first->asStruct() : nullptr;
    if (!reply || !first->type || !first->type->isA(kuMetaStruct::builtinType()) ||
        first->nameKey() != u"geocodeResponse")
        throw std::u16string(u"Bad geocoder response");

    RefPtr<Placemark> placemark = newPlacemark();
    placemark->setAccess(access);
    // A coordinate the reply lacks stays 0; only a missing altitude changes the course, as no view
    // is made then.
    double longitude = 0, latitude = 0, altitude = 0;
    numberOf(reply, u"longitude", longitude);
    numberOf(reply, u"latitude", latitude);
    // Points take degrees / 180: longitude 90 gives x = 0.5, latitude 45 gives y = 0.25. The view
    // below takes degrees, hence the factor 180 there, and the altitude is scaled from planet
    // radii.
    const double x = longitude / 180.0, y = latitude / 180.0;
    if (numberOf(reply, u"altitude", altitude)) {
        RefPtr<View> view = View::create(x * 180.0, y * 180.0, altitude * Geometry::sPlanetRadius, 0, 0);
        if (!view)
            throw std::u16string(u"Out of memory");
        placemark->setView(view.get());
    }
    if (const char16_t* name = textOf(reply, u"placeName"))
        placemark->setName(name);
    const char16_t* said = textOf(reply, u"status");
    placemark->setDescription(said ? said : u"Okay");
    if (!Point::create(x, y, 0, placemark.get()))
        throw std::u16string(u"Out of memory");
    placemark->notifyPostCreate(0);
    return placemark;
}

RefPtr<Folder> parseSearchResults(const char16_t* text, size_t length, uint16_t access)
{
    // No text gives null, while text without a record gives an empty folder; callers must handle
    // both.
    if (!text || length == 0)
        return nullptr;
    RefPtr<SchemaObject> made = vocabulary()->folder->createInstance(nullptr, KmlId());
    auto* folder = dynamic_cast<Folder*>(made.get());
    if (!folder)
        throw std::u16string(u"Out of memory");
    const kuVectorStyleTable* styles = kuVectorStyleTable::getSingleton();
    Words in(std::u16string_view(text, length));
    while (!in.atEnd()) {
        // A name part without "[" (text after the last record) makes nothing.
        const std::u16string_view part = in.upToBracket(maxSearchName);
        // For "{ [Cafe Roma]" the part is "{ [Cafe Roma" and the name what follows the first "[".
        const size_t open = part.find(u'[');
        if (open == std::u16string_view::npos)
            continue;
        // Declared inside the loop, so a value missing from one record is not taken over from the
        // record before.
        double x = 0, y = 0;
        int32_t styleCode = -1, iconIndex = 0;
        std::u16string address, phone;
        std::vector<std::u16string> links;
        RefPtr<Placemark> placemark = newPlacemark();
        placemark->setName(part.substr(open + 1));
        auto number = [&](auto& out) {
            // The word is used up whether or not it reads as a number, which keeps the values
            // after it in step.
            const std::u16string_view w = in.word();
            if (!w.empty())
                parseValue(w, out);
        };
        // A record ends at a word starting with "}" or at the end of the text, so a last record
        // without its brace still makes a placemark.
        while (!in.atEnd()) {
            const std::u16string_view key = in.word();
            if (key.starts_with(u"}"))
                break;
            if (key == u"[pos]") {
                // Four values follow, and only the middle two are used: "[pos] 0 0.5 0.25 0" gives
                // x = 0.5 and y = 0.25, that is 90 degrees east and 45 north.
                in.word();
                number(x);
                number(y);
                in.word();
            } else if (key == u"[style]") {
                number(styleCode);
            } else if (key == u"[texId]") {
                number(iconIndex);
            } else if (key == u"[address]") {
                // Takes the line whole, blanks and braces included, so a "}" closes the record
                // only from a later line.
                address = in.restOfLine(maxSearchLine);
            } else if (key == u"[phone]") {
                phone = in.restOfLine(maxSearchLine);
            } else if (key == u"[url1]" || key == u"[url2]" || key == u"[url3]") {
                links.push_back(in.restOfLine(maxSearchLine));
            } else if (key == u"[minLevel]" || key == u"[maxLevel]" || key == u"[mode]") {
                // Unused values are stepped over so that they are not read as keys. The counts
                // here and below must match what the reply carries for each key.
                in.word();
            } else if (key == u"[size]") {
                for (int i = 0; i < 4; ++i)
                    in.word();
            } else if (key == u"[color]") {
                for (int i = 0; i < 5; ++i)
                    in.word();
            }
        }
        if (!Point::create(x, y, 0, placemark.get()))
            throw std::u16string(u"Out of memory");
        placemark->setAccess(access);
        folder->addChild(placemark.get());
        // The style table comes first, the default style only when there is no table, and an empty
        // id when there is neither. Without a "[style]" key the table is asked for -1.
        const KmlId styleId = styles ? styles->findStyleId(styleCode)
                              : Style::getDefaultStyle() ? Style::getDefaultStyle()->getId()
                                                          : KmlId();
        placemark->setStyleUrlIcon(styleId.text(), iconIndex, nullptr);
        std::u16string description = address;
        if (!address.empty())
            description += u"<br>";
        description += phone;
        if (!phone.empty())
            description += u"<br>";
        // Address and phone each bring their own line break, whereas links get one only between
        // them, so the text does not end in a break after a link.
        for (size_t i = 0; i < links.size(); ++i) {
            if (i > 0)
                description += u"<br>";
            description += u"<a href=\"";
            appendEscaped(description, links[i]);
            description += u"\">";
            appendEscaped(description, links[i]);
            description += u"</a>";
        }
        if (!description.empty())
            placemark->setDescription(description);
        placemark->notifyPostCreate(0);
    }
    return RefPtr<Folder>(folder);
}

RefPtr<Placemark> createPlacemark(double a, double b, uint16_t access)
{
    RefPtr<Placemark> placemark = newPlacemark();
    if (!Point::create(a, b, 0, placemark.get()))
        throw std::u16string(u"Out of memory");
    const Style* style = Style::getDefaultStyle();
    // Without a default style the placemark gets an empty style address.
    placemark->setStyleUrlIcon(style ? style->getId().text() : std::u16string(), 0, nullptr);
    placemark->setAccess(access);
    RefPtr<SchemaObject> made = vocabulary()->lookAt->createInstance(nullptr, KmlId());
    auto* view = dynamic_cast<View*>(made.get());
    if (!view)
        throw std::u16string(u"Out of memory");
    vocabulary()->latitude->setValue(view, a);
    vocabulary()->longitude->setValue(view, b);
    placemark->setView(view);
    placemark->notifyPostCreate(0);
    return placemark;
}

} // namespace ku::ZARN
