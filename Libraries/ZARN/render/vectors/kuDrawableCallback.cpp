/*
 * Turns one decoded vector packet into the drawables of a globe node. The constructor fixes the
 * node's Cartesian origin and hands itself to the packet dispatcher, which feeds arrays of records
 * to the four add methods. Each of these converts points to degrees and metres, wraps them in a
 * geometry and a placemark, sets name and style, and creates a Street, Boundary or Site that links
 * itself into the list at head. That list is the shared state: the add methods grow it and the
 * destructor empties it.
 */
#include "vectors/kuDrawableCallback.h"

#include "Cache/Database/kuVectorStyleTable.h"
#include "Cache/kuCache.h"
#include "Cache/kuServerOptions.h"

#include "bedrock/UTF8.h"
#include "landbook/Vocabulary.h"

#include <cstdio>

namespace ku::ZARN {

namespace {

// Decodes n bytes, either as UTF-8 or through the system code page. The text need not end in a
// null, which lets counted fields such as an icon site's extra text come through here. Null or
// zero-length input gives an empty string.
std::u16string wide(const char* text, size_t n, bool utf8)
{
    if (!text || !n)
        return {};
    if (!utf8)
        return kuWideFromCodePage(text, n);
    // The buffer is sized by a first pass over the bytes and then cut to what the decoder reports
    // as written, so no padding nulls stay at the end of the string.
    std::u16string out(ku::UTF8CalcDecodeLen(text, n), u'\0');
    size_t written = 0;
    ku::UTF8Decode(text, n, out.data(), out.size(), &written);
    out.resize(written);
    return out;
}
std::u16string wide(const char* text, bool utf8) { return text ? wide(text, std::strlen(text), utf8) : u""; }

// Appends text to out with the four markup characters replaced by entities. One pass over the
// source means the ampersand of an entity just written is not escaped again. The two arguments
// must be different strings, as out grows while text is being read.
void escapeInto(std::u16string& out, const std::u16string& text)
{
    for (char16_t c : text) {
        switch (c) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        default:
            out += c;
        }
    }
}

// Links the description may offer the user: web and mail addresses only.
bool linkable(const std::u16string& url)
{
    for (const char16_t* scheme : {u"http://", u"https://", u"ftp://", u"mailto:"}) {
        const std::u16string_view s(scheme);
        // Strictly longer, so a bare scheme with nothing behind it is no link; this also keeps
        // url[i] within bounds in the loop below.
        if (url.size() > s.size()) {
            bool same = true;
            for (size_t i = 0; i < s.size() && same; ++i) {
                char16_t c = url[i];
                if (c >= u'A' && c <= u'Z')
                    c = char16_t(c - u'A' + u'a');
                same = c == s[i];
            }
            if (same)
                return true;
        }
    }
    return false;
}

// Placemark creation, kept from the database manager's creation observer:
// these features get their drawables here.
landbook::RefPtr<landbook::Placemark> newPlacemark()
{
    const landbook::Vocabulary* v = landbook::vocabulary();
    // Without the vocabulary there is no schema to create from; callers take the null result as a
    // reason to stop.
    if (!v)
        return nullptr;
    landbook::RefPtr<landbook::SchemaObject> o = v->placemark->createInstance(nullptr, landbook::KmlId());
    auto* p = static_cast<landbook::Placemark*>(o.get());
    if (!p)
        return nullptr;
    p->setVisibility(true);
    p->setAccess(0);
    return landbook::RefPtr<landbook::Placemark>(p);
}

// Creates an instance of the given schema and moves the points into it. The schema has to be one
// of a geometry, such as lineString or point, because the cast is unchecked.
landbook::RefPtr<landbook::Geometry> newGeometry(landbook::Schema* schema, landbook::Coordinates points)
{
    landbook::RefPtr<landbook::SchemaObject> o = schema->createInstance(nullptr, landbook::KmlId());
    auto* g = static_cast<landbook::Geometry*>(o.get());
    if (!g)
        return nullptr;
    g->setCoordinates(std::move(points));
    return landbook::RefPtr<landbook::Geometry>(g);
}

// Feature coordinates are degrees and metres, as KML's.
landbook::Vec3d degrees(const double p[3])
{
    // Normalised x and y run to 1 at 180 degrees, and altitude is in planet radii: (0.5, -0.25, 0)
    // becomes 90, -45 and 0 metres.
    return {p[0] * 180.0, p[1] * 180.0, p[2] * landbook::Geometry::sPlanetRadius};
}

// Without a style table the id is empty, which referencedStyle in turn answers with null, so the
// feature goes on without a style to adjust.
std::u16string styleIdOf(int32_t code)
{
    kuVectorStyleTable* t = kuVectorStyleTable::getSingleton();
    return t ? t->findStyleId(code).text() : std::u16string();
}

// The referenced style: a colour of it is set to opaque white.
landbook::VectorStyle* referencedStyle(const std::u16string& id)
{
    return id.empty() ? nullptr : landbook::VectorStyle::find(kuVectorStyleTable::styleBase(), id);
}

} // namespace

kuQTDrawableCallback::kuQTDrawableCallback(kuCache*, int level, const double origin[3], const kuDataPacket& packet)
    : _level(level), _origin(origin[0], origin[1], origin[2])
{
    // Must come before the dispatch: the add methods pass _origin on to drawables that are built
    // at once, with vertices relative to it.
    _origin.sphericalToCartesian();
    _status = kuVectorPacketDispatch(packet, *this);
}

// The features and drawables are made where the packet is decoded and reach
// the frame only once the node is loaded; they are deleted where the memory
// cache frees the node, on the frame's side. So no lock is taken here: the
// loader lock, waited for while the decoder holds the decode lock, would
// deadlock with a synchronous load on the frame's side.
kuQTDrawableCallback::~kuQTDrawableCallback()
{
    // head is read afresh on each pass, so the loop relies on a drawable's destructor taking it
    // off the list and moving head to the next one.
    while (kuDrawable* d = head)
        delete d;
}

size_t kuQTDrawableCallback::drawableCount() const
{
    size_t n = 0;
    for (kuDrawable* d = head; d; d = d->next)
        ++n;
    return n;
}

// Keeps the low 16 bits and shifts the numbers 1 to 526 up by 527, so 1 becomes 528 and 526
// becomes 1053. Zero and numbers from 527 up pass unchanged.
int kuQTDrawableCallback::streetIcon(uint32_t iconNumber)
{
    const int icon = static_cast<int>(iconNumber & 0xFFFFu);
    return icon >= 1 && icon <= 526 ? icon + 527 : icon;
}

// Builds the markup of a site's balloon: each non-empty line is escaped and followed by a break,
// then comes the address. Three empty inputs give an empty string, which addSites takes as no
// description.
std::u16string kuQTDrawableCallback::siteDescription(const std::u16string& first, const std::u16string& second,
                                                     const std::u16string& url)
{
    std::u16string out;
    for (const std::u16string* line : {&first, &second}) {
        if (line->empty())
            continue;
        escapeInto(out, *line);
        out += u"<br>";
    }
    if (!url.empty()) {
        if (linkable(url)) {
            out += u"<a href=\"";
            // Escaped inside the attribute too, since a double quote in the address would
            // otherwise end the href early.
            escapeInto(out, url);
            out += u"\">";
            escapeInto(out, url);
            out += u"</a>";
        } else {
            escapeInto(out, url); // shown, never followed
        }
    }
    return out;
}

// Builds the server address of a named icon. Bytes outside letters, digits and - _ . ~ are
// percent-encoded, so a space turns into %20 and a slash or ampersand cannot change the shape of
// the request.
std::u16string kuQTDrawableCallback::iconAddress(const char* iconName)
{
    StreamServerOptions& s = StreamServerOptions::instance();
    const StreamServerOptions::Snapshot snap = s.snapshot();
    std::string name;
    static const char* hex = "0123456789ABCDEF";
    for (const char* c = iconName; c && *c; ++c) {
        // Unsigned, because a plain char above 127 may be negative and would then index outside
        // the hex digits.
        const auto b = static_cast<unsigned char>(*c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '_' || b == '.' || b == '~';
        if (plain) {
            name += char(b);
        } else {
            name += '%';
            name += hex[b >> 4];
            name += hex[b & 15];
        }
    }
    char text[1024];
    const std::string host = ku::UTF8Encode(snap.host);
    const int n = std::snprintf(text, sizeof text, "http://%s:%d/flatfile?lf-0-%s", host.c_str(), int(snap.port),
                                name.c_str());
    // snprintf returns the length the full text needs, without its null: 1023 still fits, 1024
    // means it was cut.
    if (n < 0 || size_t(n) >= sizeof text)
        return {}; // too long: no icon rather than a cut address
    return kuWideFromCodePage(text, size_t(n));
}

int kuQTDrawableCallback::addStreets(const kuPolylineRecord* records, int count, bool utf8)
{
    // Backwards, because each drawable is linked at the head of the list: records 0, 1, 2 are
    // added as 2, 1, 0 and the list then reads 0, 1, 2.
    for (int i = count - 1; i >= 0; --i) {
        const kuPolylineRecord& r = records[i];
        landbook::Coordinates points;
        points.reserve(r.points.count);
        double prev[3] = {0, 0, 0};
        for (uint32_t k = 0; k < r.points.count; ++k) {
            double p[3];
            r.points.point(k, p);
            // Drops a point equal to the one just before it, so A A B A becomes A B A. The test on
            // k is needed because prev starts at zero, and a first point at exactly (0, 0, 0)
            // would otherwise be lost.
            if (k == 0 || p[0] != prev[0] || p[1] != prev[1] || p[2] != prev[2])
                points.push_back(degrees(p));
            prev[0] = p[0], prev[1] = p[1], prev[2] = p[2];
        }
        // Checked after the repeats are gone: a street whose points all coincide has no direction
        // to draw a ribbon along.
        if (points.size() < 2)
            continue;
        landbook::RefPtr<landbook::Placemark> pm = newPlacemark();
        const landbook::Vocabulary* v = landbook::vocabulary();
        // Ends the whole batch, not just this record. Streets already made stay on the list.
        if (!pm || !v)
            return 0;
        landbook::RefPtr<landbook::Geometry> line = newGeometry(v->lineString, std::move(points));
        if (!line)
            continue;
        pm->setName(wide(r.name, utf8));
        const std::u16string id = styleIdOf(r.styleCode);
        pm->setStyleUrlIcon(id, streetIcon(r.iconNumber), nullptr);
        // The colour is written to the style that was looked up, not to the placemark, so it shows
        // in whatever else uses that style.
        if (landbook::VectorStyle* s = referencedStyle(id))
            s->info.labelColor = 0xFFFFFFFFu;
        pm->setGeometry(line.get());
        // Comes last, as a packet drawable is built in its constructor and needs the name, style
        // and geometry by then. The list owns the object; the local references may go because the
        // drawable holds its own.
        new Street(pm.get(), line.get(), _origin, _level, &head);
    }
    return 0;
}

// Works like addStreets, but keeps repeated points, reads names in the code page and takes the
// icon number without the street shift.
int kuQTDrawableCallback::addBoundaries(const kuPolylineRecord* records, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        const kuPolylineRecord& r = records[i];
        landbook::Coordinates points;
        points.reserve(r.points.count);
        for (uint32_t k = 0; k < r.points.count; ++k) {
            double p[3];
            r.points.point(k, p);
            points.push_back(degrees(p));
        }
        landbook::RefPtr<landbook::Placemark> pm = newPlacemark();
        const landbook::Vocabulary* v = landbook::vocabulary();
        if (!pm || !v)
            return 0;
        landbook::RefPtr<landbook::Geometry> line = newGeometry(v->lineString, std::move(points));
        if (!line)
            continue;
        pm->setName(wide(r.name, false));
        const std::u16string id = styleIdOf(r.styleCode);
        pm->setStyleUrlIcon(id, static_cast<int>(r.iconNumber & 0xFFFFu), nullptr);
        if (landbook::VectorStyle* s = referencedStyle(id))
            s->info.labelColor = 0xFFFFFFFFu;
        pm->setGeometry(line.get());
        new Boundary(pm.get(), line.get(), _origin, _level, &head);
    }
    return 0;
}

int kuQTDrawableCallback::addSites(const kuSiteRecord* records, int count, bool utf8)
{
    for (int i = count - 1; i >= 0; --i) {
        const kuSiteRecord& r = records[i];
        if (r.points.count == 0)
            continue; // a site without its point has no place
        double p[3];
        // A site stands at its first point; further points of the record are ignored.
        r.points.point(0, p);
        landbook::RefPtr<landbook::Placemark> pm = newPlacemark();
        const landbook::Vocabulary* v = landbook::vocabulary();
        if (!pm || !v)
            return 0;
        landbook::RefPtr<landbook::Geometry> point = newGeometry(v->point, {degrees(p)});
        if (!point)
            continue;
        pm->setName(wide(r.name, utf8));
        const std::u16string id = styleIdOf(r.styleCode);
        pm->setStyleUrlIcon(id, static_cast<int>(r.iconNumber & 0xFFFFu), nullptr);
        // For sites the geometry colour is whitened, where streets and boundaries whiten the label
        // colour.
        if (landbook::VectorStyle* s = referencedStyle(id))
            s->info.geometryColor = 0xFFFFFFFFu;
        pm->setGeometry(point.get());
        const std::u16string description =
            siteDescription(wide(r.firstLine, utf8), wide(r.secondLine, utf8), wide(r.url, utf8));
        if (!description.empty())
            pm->setDescription(description);
        new Site(pm.get(), point.get(), _origin, _level, &head);
    }
    return 0;
}

// Makes sites whose icon comes from the server by name. Names are read in the code page, but
// description and extra text as UTF-8.
int kuQTDrawableCallback::addIconSites(const kuIconSiteRecord* records, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        const kuIconSiteRecord& r = records[i];
        if (r.points.count == 0)
            continue;
        double p[3];
        r.points.point(0, p);
        landbook::RefPtr<landbook::Placemark> pm = newPlacemark();
        const landbook::Vocabulary* v = landbook::vocabulary();
        if (!pm || !v)
            return 0;
        landbook::RefPtr<landbook::Geometry> point = newGeometry(v->point, {degrees(p)});
        if (!point)
            continue;
        pm->setGeometry(point.get());
        pm->setName(kuWideFromCodePage(r.name));
        // Plain text: the description of a server icon is not markup.
        std::u16string text = wide(r.description, true);
        // The extra text has its own length and is joined on a new line: "Open" and "24h" give two
        // lines, while a description already ending in a newline gets no second one.
        if (r.extraFlag && r.extraLength > 0) {
            if (!text.empty() && text.back() != u'\n')
                text += u'\n';
            text += wide(r.extra, r.extraLength, true);
        }
        std::u16string description;
        // Escaped once, after joining, so both parts are treated alike.
        escapeInto(description, text);
        if (!description.empty())
            pm->setDescription(description);
        const std::u16string id = styleIdOf(r.styleCode);
        const std::u16string href = iconAddress(r.iconName);
        // Icon number 0 goes with the address; when none could be built, null is passed in its
        // place.
        pm->setStyleUrlIcon(id, 0, href.empty() ? nullptr : href.c_str());
        if (landbook::VectorStyle* s = referencedStyle(id))
            s->info.geometryColor = 0xFFFFFFFFu;
        new Site(pm.get(), point.get(), _origin, _level, &head);
    }
    return 0;
}

} // namespace ku::ZARN
