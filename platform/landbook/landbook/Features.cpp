/*
 * Gives the feature model its behaviour: it reads and writes icons, vectors, coordinates and
 * colours as KML text, makes fields from a schema's type words, and keeps child objects in object
 * fields. The typed accessors lie on top of this and reach their values through the fields of a
 * shared vocabulary. Object fields hold counted references and tell a child through onParented
 * when it gains or loses its parent. Style lookups start at a placemark's own selectors, go on to
 * ids, and end with the style loader, which is asked for other documents.
 */
#include "landbook/Features.h"

#include "landbook/Vocabulary.h"

#include <charconv>
#include <cstdio>

namespace ku::landbook {

// ---- icons

std::atomic<uint32_t> Icon::sRefreshStamp{0};

// Records the shared refresh stamp as it stands at creation, so a later change of sRefreshStamp
// can be told from mStamp.
Icon::Icon(int number, std::u16string href)
    : mNumber(number), mHref(std::move(href)), mStamp(sRefreshStamp.load())
{
}

// Keeps the extra markup whole and picks four numbers out of it. A number that is absent, negative
// or too large reads as -1, so 0 stays a real value.
void Icon::setExtra(std::u16string extra)
{
    mExtra = std::move(extra);
    // <x>, <y>, <w>, <h> (gx: or not): whole numbers of pixels, 0 or more.
    auto read = [this](const char16_t* tag) {
        // The search text is the tag name and the closing bracket only, so the name matches with
        // or without a namespace prefix. The character before it must be an opening bracket or a
        // colon, which turns away the closing tag and longer names that end in the same letter.
        const std::u16string open = std::u16string(tag) + u">";
        for (size_t at = mExtra.find(open); at != std::u16string::npos; at = mExtra.find(open, at + 1)) {
            if (at == 0 || (mExtra[at - 1] != u'<' && mExtra[at - 1] != u':'))
                continue;
            long v = 0;
            size_t i = at + open.size();
            while (i < mExtra.size() && (mExtra[i] == u' ' || mExtra[i] == u'\n' || mExtra[i] == u'\t'))
                ++i;
            const size_t first = i;
            // The bound ends the loop long before v could overflow: "12345678" stops at 1234567,
            // which the test below turns into -1.
            while (i < mExtra.size() && mExtra[i] >= u'0' && mExtra[i] <= u'9' && v < 1000000)
                v = v * 10 + (mExtra[i++] - u'0');
            // The first matching tag decides, even when its content is no number; later ones are
            // not looked at.
            return i > first && v < 1000000 ? int(v) : -1;
        }
        return -1;
    };
    mX = read(u"x");
    mY = read(u"y");
    mW = read(u"w");
    mH = read(u"h");
}

// Works out mAddress from the folder of the given document. The folder keeps its last separator,
// so "pics/a.png" against "/maps/trip.kml" becomes "/maps/pics/a.png".
void Icon::resolveAgainst(std::u16string_view document)
{
    // Cleared first, so an address worked out for an earlier document does not survive the early
    // returns below.
    mAddress.clear();
    // Absolute paths, addresses with a scheme and the program's own images
    // stand as they are.
    const size_t colon = mHref.find(u':'), slash = mHref.find(u'/');
    // A colon marks a scheme only when it comes before the first slash, so "pics/a:b.png" is still
    // relative. Without a slash the position is npos, larger than that of any colon, so "data:abc"
    // stands as it is.
    if (mHref.empty() || mHref[0] == u'/' || mHref[0] == u'\\' || (colon != std::u16string::npos && colon < slash) ||
        mHref.compare(0, 4, u"res/") == 0)
        return;
    const size_t folder = document.find_last_of(u"/\\");
    // A document name without a folder gives nothing to resolve against, and mAddress stays empty.
    if (folder == std::u16string_view::npos)
        return;
    mAddress.assign(document.substr(0, folder + 1));
    mAddress.append(mHref);
}

RefPtr<Icon> Icon::create(const char16_t* href)
{
    return create(-1, href);
}

RefPtr<Icon> Icon::create(int number, const char16_t* href)
{
    // Running out of memory gives a null icon instead of an exception, so a caller must test the
    // result before dereferencing it.
    try {
        return RefPtr<Icon>(new Icon(number, href ? href : u""));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

std::u16string_view trim(std::u16string_view t)
{
    while (!t.empty() && isSpace16(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isSpace16(t.back()))
        t.remove_suffix(1);
    return t;
}

} // namespace

// Takes three shapes of text: markup with an href element, other markup without one, and a bare
// address. Blank text gives null, while markup without an address gives an icon with an empty
// href, so its other elements are kept.
RefPtr<Icon> gReadIcon(std::u16string_view text)
{
    const size_t open = text.find(u"<href>");
    if (open == std::u16string_view::npos) {
        const std::u16string_view bare = trim(text);
        if (bare.empty())
            return nullptr;
        if (bare.find(u'<') != std::u16string_view::npos) {
            // Child markup without an address.
            RefPtr<Icon> icon = Icon::create(u"");
            if (icon)
                icon->setExtra(std::u16string(bare));
            return icon;
        }
        return Icon::create(std::u16string(bare).c_str());
    }
    const size_t start = open + 6;
    const size_t close = text.find(u"</href>", start);
    // Without a closing tag the address runs to the end of the text, and nothing is gathered after
    // it.
    const size_t end = close == std::u16string_view::npos ? text.size() : close;
    // The gathered markup holds its character data escaped.
    const std::u16string href = xmlUnescape(trim(text.substr(start, end - start)));
    // What stands before and after the address is joined into one piece, so elements on either
    // side of href reach setExtra.
    std::u16string extra(trim(text.substr(0, open)));
    if (close != std::u16string_view::npos) {
        const std::u16string_view after = trim(text.substr(close + 7));
        extra.append(after);
    }
    RefPtr<Icon> icon = Icon::create(href.c_str());
    if (icon)
        icon->setExtra(std::move(extra));
    return icon;
}

std::u16string gIconToString(const Icon* icon)
{
    if (!icon)
        return {};
    // Goes through gWriteIcon, so the text form and the written KML cannot drift apart.
    utf8ostream_t out;
    gWriteIcon(out, icon);
    return fromUtf8(out.str());
}

void gWriteIcon(std::ostream& out, const Icon* icon)
{
    if (!icon)
        return;
    out << "<href>";
    writeXmlEscapedUtf8(out, std::u16string_view(icon->getHref()));
    out << "</href>";
    // The extra markup is written as it was gathered; escaping it as the address is escaped would
    // turn its tags into plain text.
    if (!icon->getExtra().empty())
        out << toUtf8(icon->getExtra());
}

// ---- field helpers

namespace {

// Orders null before every string, the empty one included, and brings the result down to -1, 0 or
// 1. With a null and b set it returns 0 - 1 = -1; two nulls are equal.
template <class S>
int compareStrings(const RefPtr<S>& a, const RefPtr<S>& b)
{
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    const int c = a->str().compare(b->str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

int gFieldCompare(const RefPtr<String>& a, const RefPtr<String>& b) { return compareStrings(a, b); }
int gFieldCompare(const RefPtr<WString>& a, const RefPtr<WString>& b) { return compareStrings(a, b); }
int gFieldCompare(const RefPtr<SharedString>& a, const RefPtr<SharedString>& b) { return compareStrings(a, b); }
int gFieldCompare(const RefPtr<SharedWString>& a, const RefPtr<SharedWString>& b) { return compareStrings(a, b); }

namespace {

// Numbers separated by commas or white space, at most n of them.
size_t readComponents(std::u16string_view text, double* out, size_t n)
{
    // Stops at the first text that is no number and reports how many were read, leaving the
    // remaining places in out as the caller set them. The comma is optional: "1 ,2" and "1 2" both
    // give two numbers.
    size_t pos = 0, got = 0;
    while (got < n) {
        double v = 0;
        if (!scanDouble(text, pos, v))
            break;
        out[got++] = v;
        while (pos < text.size() && isSpace16(text[pos]))
            ++pos;
        if (pos < text.size() && text[pos] == u',')
            ++pos;
    }
    return got;
}

} // namespace

bool gReadVec(std::u16string_view text, Vec2f& v)
{
    double c[2] = {0, 0};
    const size_t got = readComponents(text, c, 2);
    // v is written even when too few numbers were read: "5" gives (5, 0) and false, so a caller
    // that wants to keep its old value must read into a copy. Text after the second number is not
    // looked at.
    v = Vec2f{static_cast<float>(c[0]), static_cast<float>(c[1])};
    return got == 2;
}

bool gReadVec(std::u16string_view text, Vec3d& v)
{
    double c[3] = {0, 0, 0};
    const size_t got = readComponents(text, c, 3);
    v = Vec3d{c[0], c[1], c[2]};
    return got == 3;
}

std::u16string gVecToString(const Vec2f& v) { return formatWide(double(v.x)) + u"," + formatWide(double(v.y)); }
std::u16string gVecToString(const Vec3d& v)
{
    return formatWide(v.x) + u"," + formatWide(v.y) + u"," + formatWide(v.z);
}
std::string gVecToKml(const Vec2f& v) { return formatKml(v.x) + "," + formatKml(v.y); }
std::string gVecToKml(const Vec3d& v) { return formatKml(v.x) + "," + formatKml(v.y) + "," + formatKml(v.z); }

// Reads tuples of two or three numbers until no further number follows. A missing altitude becomes
// 0 and is remembered in twoComponents, so that gCoordinatesToKml can write the tuple back in its
// short form.
bool gReadCoordinates(std::u16string_view text, Coordinates& out)
{
    out.clear();
    out.twoComponents.clear();
    size_t pos = 0;
    for (;;) {
        double c[3] = {0, 0, 0};
        size_t got = 0;
        while (got < 3) {
            if (!scanDouble(text, pos, c[got]))
                break;
            ++got;
            // A comma, possibly with blanks around it, continues the tuple.
            size_t p = pos;
            while (p < text.size() && isSpace16(text[p]))
                ++p;
            // Only a comma carries the tuple on; a blank alone ends it, so "1,2 3,4" is two tuples
            // and not the start of a longer one.
            if (got < 3 && p < text.size() && text[p] == u',') {
                pos = p + 1;
                continue;
            }
            break;
        }
        if (got == 0)
            break;
        // The tuples read before this one stay in out although the result is false.
        if (got == 1)
            return false; // a lone number is no tuple
        if (got == 3) {
            // Components past the third are ignored.
            size_t p = pos;
            while (p < text.size() && isSpace16(text[p]))
                ++p;
            // q runs ahead on trial and pos follows only after a number has been read, so a comma
            // with no number behind it is left unread.
            while (p < text.size() && text[p] == u',') {
                double ignored;
                size_t q = p + 1;
                if (!scanDouble(text, q, ignored))
                    break;
                p = q;
                while (p < text.size() && isSpace16(text[p]))
                    ++p;
                pos = p;
            }
        }
        if (got == 2) {
            // The flag list grows only when there is something to record, so it may be shorter
            // than the coordinates: "1,2,3 4,5" leaves {false, true}, but "1,2 3,4,5" just {true}.
            // A reader must test the index first.
            out.twoComponents.resize(out.size() + 1);
            out.twoComponents.back() = true;
        }
        out.push_back(Vec3d{c[0], c[1], c[2]});
    }
    while (pos < text.size() && isSpace16(text[pos]))
        ++pos;
    // Anything but white space left over makes the whole reading fail.
    return pos == text.size();
}

std::string gCoordinatesToKml(const Coordinates& c)
{
    std::string out;
    // The 40 characters a tuple are a rough guess that saves repeated growth; a longer result
    // still fits, as the string grows on demand.
    out.reserve(c.size() * 40);
    for (size_t i = 0; i < c.size(); ++i) {
        if (i)
            out.push_back(' ');
        // The short form is used only while the altitude is still 0, so one set after reading is
        // written out and not lost.
        if (i < c.twoComponents.size() && c.twoComponents[i] && c[i].z == 0)
            out += formatKml(c[i].x) + "," + formatKml(c[i].y);
        else
            out += gVecToKml(c[i]);
    }
    return out;
}

// Takes one to eight hex digits, with or without a leading "#", and leaves v as it was on failure.
// "#ff00ff00" gives 0xff00ff00, and "ff" gives 0xff, since no digits are filled in.
bool ColorTraits::read(std::u16string_view t, uint32_t& v)
{
    const std::u16string_view s = trim(t);
    std::string hex;
    // A character outside ASCII becomes '?', which from_chars refuses; a plain cast could cut it
    // down to a byte that happens to be a hex digit.
    for (char16_t c : s.substr(s.size() > 0 && s[0] == u'#' ? 1 : 0))
        hex.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    if (hex.empty() || hex.size() > 8)
        return false;
    uint32_t value = 0;
    const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end pointer is tested as well: "12zz" is refused.
    if (r.ec != std::errc() || r.ptr != hex.data() + hex.size())
        return false;
    v = value;
    return true;
}

std::string ColorTraits::kml(const uint32_t& v)
{
    char buffer[16];
    // The width of eight keeps the leading zeros: 0xff is written as "000000ff".
    std::snprintf(buffer, sizeof buffer, "%08x", v);
    return buffer;
}

std::u16string ColorTraits::wide(const uint32_t& v) { return toU16(kml(v)); }

// ---- array fields

namespace {

// Tries one element type. It does nothing once out is filled, so a caller can run through a row of
// types and the first matching word wins.
template <class T>
bool makeArrayIf(std::u16string_view word, Schema* schema, const char16_t* name, std::unique_ptr<Schema::Field>& out)
{
    if (out || word != toU16(FieldTraits<T>::word))
        return false;
    out = std::make_unique<Schema::SimpleArrayField<T>>(schema, name);
    return true;
}

// The same trial for a field that holds a single value.
template <class T>
bool makeSimpleIf(std::u16string_view word, Schema* schema, const char16_t* name, std::unique_ptr<Schema::Field>& out)
{
    if (out || word != toU16(FieldTraits<T>::word))
        return false;
    out = std::make_unique<Schema::SimpleField<T>>(schema, name);
    return true;
}

} // namespace

std::unique_ptr<Schema::Field> gMakeSimpleField(Schema* schema, const char16_t* name, std::u16string_view typeWord)
{
    // Stays null when the type word matches none of the types below. A new simple type needs a
    // line here and one in gMakeSimpleArrayField, or arrays of it cannot be made from a type word.
    std::unique_ptr<Schema::Field> f;
    makeSimpleIf<int32_t>(typeWord, schema, name, f);
    makeSimpleIf<uint32_t>(typeWord, schema, name, f);
    makeSimpleIf<int16_t>(typeWord, schema, name, f);
    makeSimpleIf<uint16_t>(typeWord, schema, name, f);
    makeSimpleIf<float>(typeWord, schema, name, f);
    makeSimpleIf<double>(typeWord, schema, name, f);
    makeSimpleIf<bool>(typeWord, schema, name, f);
    makeSimpleIf<RefPtr<String>>(typeWord, schema, name, f);
    makeSimpleIf<RefPtr<WString>>(typeWord, schema, name, f);
    makeSimpleIf<RefPtr<SharedString>>(typeWord, schema, name, f);
    makeSimpleIf<RefPtr<SharedWString>>(typeWord, schema, name, f);
    makeSimpleIf<Vec2f>(typeWord, schema, name, f);
    makeSimpleIf<Vec3d>(typeWord, schema, name, f);
    makeSimpleIf<RefPtr<Icon>>(typeWord, schema, name, f);
    return f;
}

std::unique_ptr<Schema::Field> gMakeSimpleArrayField(Schema* schema, const char16_t* name,
                                                     std::u16string_view typeWord)
{
    std::unique_ptr<Schema::Field> f;
    makeArrayIf<int32_t>(typeWord, schema, name, f);
    makeArrayIf<uint32_t>(typeWord, schema, name, f);
    makeArrayIf<int16_t>(typeWord, schema, name, f);
    makeArrayIf<uint16_t>(typeWord, schema, name, f);
    makeArrayIf<float>(typeWord, schema, name, f);
    makeArrayIf<double>(typeWord, schema, name, f);
    makeArrayIf<bool>(typeWord, schema, name, f);
    makeArrayIf<RefPtr<String>>(typeWord, schema, name, f);
    makeArrayIf<RefPtr<WString>>(typeWord, schema, name, f);
    makeArrayIf<RefPtr<SharedString>>(typeWord, schema, name, f);
    makeArrayIf<RefPtr<SharedWString>>(typeWord, schema, name, f);
    makeArrayIf<Vec2f>(typeWord, schema, name, f);
    makeArrayIf<Vec3d>(typeWord, schema, name, f);
    makeArrayIf<RefPtr<Icon>>(typeWord, schema, name, f);
    return f;
}

std::unique_ptr<Schema::Field> gMakeObjectField(Schema* schema, std::u16string_view tag, const char16_t* name,
                                                std::u16string_view schemaName)
{
    // An empty name is not looked up: it becomes a null schema, for which the other overload makes
    // no field.
    return gMakeObjectField(schema, tag, name, schemaName.empty() ? nullptr : Schema::sSchemaHash.find(schemaName));
}

std::unique_ptr<Schema::Field> gMakeObjectField(Schema* schema, std::u16string_view tag, const char16_t* name,
                                                const Schema* objSchema)
{
    if (!objSchema)
        return nullptr;
    if (tag == u"ObjField")
        return std::make_unique<Schema::ObjField>(schema, name, objSchema);
    if (tag == u"ObjArrayField")
        return std::make_unique<Schema::ObjArrayField>(schema, name, objSchema);
    // An unknown tag ends like a missing schema, with no field.
    return nullptr;
}

// ---- object fields

using Ref = RefPtr<SchemaObject>;

Schema::ObjField::ObjField(Schema* schema, const char16_t* name, const Schema* objSchema)
    : Field(schema, name, 0, Object), mObjSchema(objSchema)
{
}

// The value lives in raw storage inside the object, built there by placement new; launder makes
// the slot's pointer usable for it. It may be called only between constructValue and
// destructValue.
Ref& Schema::ObjField::ref(SchemaObject* o) const { return *std::launder(static_cast<Ref*>(slot(o))); }
const Ref& Schema::ObjField::ref(const SchemaObject* o) const
{
    return *std::launder(static_cast<const Ref*>(slot(o)));
}
void Schema::ObjField::constructValue(SchemaObject* o) const { new (slot(o)) Ref(); }
void Schema::ObjField::destructValue(SchemaObject* o) const
{
    // The child may outlive this object through other references, so it is told that its parent is
    // gone before the reference is dropped. A child that names another parent by now is left
    // alone.
    Ref& held = ref(o);
    if (held && held->getParentObject() == o)
        held->onParented(nullptr);
    held.~Ref();
}

// Puts child into the field, or empties the field when child is null. The type is checked first,
// so a refused child changes nothing. The index plays no part, as the field holds one object.
bool Schema::ObjField::set(SchemaObject* o, SchemaObject* child, int) const
{
    if (child && mObjSchema && !child->getSchema()->isA(mObjSchema))
        return false;
    Ref& held = ref(o);
    // Only a child that still names this object as its parent is told it
    // lost it: it may have moved on to another parent since.
    if (held && held->getParentObject() == o)
        held->onParented(nullptr);
    // The new child is in place before old lets go of the previous one, so code run by a last
    // release finds the field already changed. Setting the same child again skips this step and
    // makes the parent calls only.
    if (held.get() != child) {
        Ref old = std::move(held);
        held = Ref(child);
    }
    if (child) {
        // A child that comes from another object is first told that it has lost that parent, then
        // it gets this one.
        if (child->getParentObject() && child->getParentObject() != o)
            child->onParented(nullptr);
        child->onParented(o);
    }
    notifyAttrChanged(o, this);
    return true;
}

RefPtr<SchemaObject> Schema::ObjField::getValue(const SchemaObject* o) const { return ref(o); }

bool Schema::ObjField::setValue(SchemaObject* o, RefPtr<SchemaObject> child) const { return set(o, child.get(), -1); }

size_t Schema::ObjField::getCount(const SchemaObject* o) const { return ref(o) ? 1 : 0; }
SchemaObject* Schema::ObjField::getObject(const SchemaObject* o, int) const { return ref(o).get(); }

void Schema::ObjField::writeSchema(WriteState& state) const
{
    writeDeclaration(state, "ObjField", mObjSchema ? mObjSchema->getName() : u"");
}

namespace {

// A named object field wraps what it holds in an element of its name.
void writeWrapped(const Schema::Field* f, const SchemaObject* child, WriteState& state)
{
    // A field without a name adds no element of its own, so the child's markup stands directly in
    // the parent's.
    if (!f->getName()) {
        child->writeKml(state);
        return;
    }
    std::ostream& out = state.out;
    out << gIndent(state.level) << "<";
    writeXmlEscapedUtf8(out, std::u16string_view(f->name()));
    out << ">\n";
    // Raised for the child only and put back afterwards, so the closing tag lines up with the
    // opening one.
    ++state.level;
    child->writeKml(state);
    --state.level;
    out << gIndent(state.level) << "</";
    writeXmlEscapedUtf8(out, std::u16string_view(f->name()));
    out << ">\n";
}

} // namespace

void Schema::ObjField::writeKml(const SchemaObject* o, WriteState& state) const
{
    if (const SchemaObject* child = ref(o).get())
        writeWrapped(this, child, state);
}

void Schema::ObjField::copy(SchemaObject* d, const SchemaObject* s, bool deep) const
{
    // A deep copy hands over the child itself: both fields then refer to one object, whose parent
    // becomes d. It is clone that makes a second object. A shallow copy leaves d's child alone.
    if (deep && d != s)
        set(d, ref(s).get(), 0);
}

void Schema::ObjField::clone(SchemaObject* d, const SchemaObject* s, bool deep) const
{
    if (!deep)
        return;
    const Ref& child = ref(s);
    // A child that cannot be copied (out of memory) leaves dest's child as it is.
    if (!child) {
        set(d, nullptr, -1);
    } else if (Ref copy = child->clone(true)) {
        set(d, copy.get(), -1);
    }
}

bool Schema::ObjField::equals(const SchemaObject* a, const SchemaObject* b) const
{
    // Compares identity, not contents: two separate children with the same values are unequal.
    return ref(a).get() == ref(b).get();
}

int Schema::ObjField::compare(const SchemaObject* a, const SchemaObject* b) const
{
    const SchemaObject* x = ref(a).get();
    const SchemaObject* y = ref(b).get();
    // std::less gives a total order even for pointers to unrelated objects, which the built-in
    // operator does not promise. The order follows addresses, so it may differ from run to run.
    return x == y ? 0 : (std::less<const SchemaObject*>()(x, y) ? -1 : 1);
}

using Refs = std::vector<Ref>;

Schema::ObjArrayField::ObjArrayField(Schema* schema, const char16_t* name, const Schema* objSchema)
    : Field(schema, name, 0, Object), mObjSchema(objSchema)
{
}

Refs& Schema::ObjArrayField::ref(SchemaObject* o) const { return *std::launder(static_cast<Refs*>(slot(o))); }
const Refs& Schema::ObjArrayField::ref(const SchemaObject* o) const
{
    return *std::launder(static_cast<const Refs*>(slot(o)));
}
void Schema::ObjArrayField::constructValue(SchemaObject* o) const { new (slot(o)) Refs(); }
void Schema::ObjArrayField::destructValue(SchemaObject* o) const
{
    Refs& held = ref(o);
    // As with a single child, those that have moved on to another parent are not told.
    for (Ref& child : held)
        if (child && child->getParentObject() == o)
            child->onParented(nullptr);
    held.~Refs();
}

bool Schema::ObjArrayField::set(SchemaObject* o, SchemaObject* child, int index) const
{
    if (child && mObjSchema && !child->getSchema()->isA(mObjSchema))
        return false;
    Refs& held = ref(o);
    // A negative index appends. An index past the end fills the gap with null elements: on an
    // empty list, index 3 makes four elements, the first three null, so readers must expect null
    // children.
    const size_t at = index < 0 ? held.size() : static_cast<size_t>(index);
    // Tested before the list grows, so a huge index is refused without asking for the memory.
    if (at >= kMaxArrayElements)
        return false;
    try {
        if (held.size() < at + 1)
            held.resize(at + 1);
    } catch (const std::bad_alloc&) {
        // A failed resize leaves the list as it was, and false tells the caller that child was not
        // stored.
        return false;
    }
    Ref& element = held[at];
    if (element && element->getParentObject() == o)
        element->onParented(nullptr);
    if (element.get() != child) {
        // As in ObjField::set, the old child is released only after the element holds the new one.
        Ref old = std::move(element);
        element = Ref(child);
    }
    if (child) {
        if (child->getParentObject() && child->getParentObject() != o)
            child->onParented(nullptr);
        child->onParented(o);
    }
    notifyAttrChanged(o, this);
    return true;
}

bool Schema::ObjArrayField::remove(SchemaObject* o, size_t index) const
{
    Refs& held = ref(o);
    if (index >= held.size())
        return false;
    // Keeps the child alive until it has been told. By then the list has closed up: the elements
    // behind index have moved down by one, so indices a caller has kept no longer fit.
    Ref old = std::move(held[index]);
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
    if (old && old->getParentObject() == o)
        old->onParented(nullptr);
    notifyAttrChanged(o, this);
    return true;
}

size_t Schema::ObjArrayField::getCount(const SchemaObject* o) const { return ref(o).size(); }

SchemaObject* Schema::ObjArrayField::getObject(const SchemaObject* o, int index) const
{
    const Refs& held = ref(o);
    // An index outside the list gives null, and so does an empty element; getCount tells the two
    // cases apart.
    if (index < 0 || static_cast<size_t>(index) >= held.size())
        return nullptr;
    return held[static_cast<size_t>(index)].get();
}

void Schema::ObjArrayField::writeSchema(WriteState& state) const
{
    writeDeclaration(state, "ObjArrayField", mObjSchema ? mObjSchema->getName() : u"");
}

void Schema::ObjArrayField::writeKml(const SchemaObject* o, WriteState& state) const
{
    // A named array wraps each child on its own (a polygon's innerBoundaryIs
    // holds one ring); the reader takes several children in one wrapper too.
    const Refs& children = ref(o);
    for (size_t i = 0; i < children.size(); ++i) {
        // Foreign markup belonging after a child goes between that child and the next. With three
        // children the calls name indices 0 and 1; this loop makes none for the last child.
        if (i > 0)
            o->writeForeignAfter(state, this, i - 1, false);
        if (const SchemaObject* child = children[i].get())
            writeWrapped(this, child, state);
    }
}

void Schema::ObjArrayField::copy(SchemaObject* d, const SchemaObject* s, bool deep) const
{
    if (!deep || d == s)
        return;
    // A copy of the list, so the children stay referenced while d's own list is cleared, even
    // those that stand in both.
    const Refs source = ref(s);
    Refs& held = ref(d);
    for (Ref& child : held)
        if (child && child->getParentObject() == d)
            child->onParented(nullptr);
    held.clear();
    for (const Ref& child : source) {
        // The child objects are shared with s, not duplicated, but from here on they name d as
        // their parent.
        held.push_back(child);
        if (child) {
            child->onParented(nullptr);
            child->onParented(d);
        }
    }
    notifyAttrChanged(d, this);
}

void Schema::ObjArrayField::clone(SchemaObject* d, const SchemaObject* s, bool deep) const
{
    if (!deep || d == s)
        return;
    // The loop walks its own copy of the list, because set sends change notices as it goes. Null
    // elements are passed on too, so each copy keeps the index of its source.
    const Refs source = ref(s);
    for (size_t i = 0; i < source.size(); ++i) {
        Ref copy = source[i] ? source[i]->clone(true) : Ref();
        if (source[i] && !copy)
            return; // out of memory: dest keeps what it had
        set(d, copy.get(), static_cast<int>(i));
    }
    Refs& held = ref(d);
    if (held.size() > source.size())
        held.resize(source.size());
}

bool Schema::ObjArrayField::equals(const SchemaObject* a, const SchemaObject* b) const
{
    // True only when both lists hold the same objects in the same order; copies made by clone are
    // not equal to their source.
    return ref(a) == ref(b);
}

int Schema::ObjArrayField::compare(const SchemaObject* a, const SchemaObject* b) const
{
    const size_t x = ref(a).size(), y = ref(b).size();
    return equals(a, b) ? 0 : (x > y ? 1 : -1);
}

// ---- typed accessors

namespace {

// The pointer is used without a test, so the vocabulary must exist before a typed accessor is
// called.
const Vocabulary& v()
{
    return *vocabulary();
}

std::u16string text(const SchemaObject* o, const TextField* f)
{
    // An unset string and an empty one both read as empty text; a caller that must tell them apart
    // has to look at the field itself.
    const RefPtr<WString>& s = f->peek(o);
    return s ? s->str() : std::u16string();
}

void setText(SchemaObject* o, const TextField* f, std::u16string_view t)
{
    f->setValue(o, WString::create(t));
}

} // namespace

RefPtr<View> View::create(double longitude, double latitude, double range, double tilt, double heading)
{
    RefPtr<SchemaObject> o = v().lookAt->createInstance(nullptr, KmlId());
    // A null pointer stays null through static_cast, so the test below catches a failed
    // createInstance.
    auto* view = static_cast<View*>(o.get());
    if (!view)
        return nullptr;
    v().longitude->setValue(view, longitude);
    v().latitude->setValue(view, latitude);
    v().range->setValue(view, range);
    v().tilt->setValue(view, tilt);
    v().heading->setValue(view, heading);
    // Takes a reference of its own before o drops the first one at the end of the function.
    return RefPtr<View>(view);
}

double View::getLongitude() const { return v().longitude->getValue(this); }
double View::getLatitude() const { return v().latitude->getValue(this); }
double View::getRange() const { return v().range->getValue(this); }
double View::getTilt() const { return v().tilt->getValue(this); }
double View::getHeading() const { return v().heading->getValue(this); }

double Geometry::sPlanetRadius = 6378137.0;

namespace {

// Points, lines and rings each keep their coordinates in a field of their own. For another
// geometry the result is null, so getCoordinates returns null and setCoordinates does nothing.
const CoordinatesField* coordinatesOf(const Schema* s)
{
    const Vocabulary& w = v();
    if (s->isA(w.point))
        return w.pointCoordinates;
    if (s->isA(w.lineString))
        return w.lineCoordinates;
    if (s->isA(w.linearRing))
        return w.ringCoordinates;
    return nullptr;
}

} // namespace

const Coordinates* Geometry::getCoordinates() const
{
    const CoordinatesField* f = coordinatesOf(getSchema());
    // Points at the geometry's own value, so it must not be kept longer than the geometry.
    return f ? &f->peek(this) : nullptr;
}

void Geometry::setCoordinates(Coordinates c)
{
    if (const CoordinatesField* f = coordinatesOf(getSchema()))
        f->setValue(this, std::move(c));
}

RefPtr<Point> Point::create(double lonOver180, double latOver180, double altitude, Placemark* placemark)
{
    RefPtr<SchemaObject> o = v().point->createInstance(nullptr, KmlId());
    auto* point = static_cast<Point*>(o.get());
    if (!point)
        return nullptr;
    // Longitude and latitude come in as fractions of 180 degrees: 0.5 and 0.25 give 90 and 45. The
    // altitude is not scaled.
    point->setCoordinates({Vec3d{lonOver180 * 180.0, latOver180 * 180.0, altitude}});
    if (placemark)
        placemark->setGeometry(point);
    return RefPtr<Point>(point);
}

LinearRing* Polygon::getOuterBoundary() const
{
    return static_cast<LinearRing*>(v().outerBoundary->getObject(this, 0));
}
size_t Polygon::getInnerBoundaryCount() const { return v().innerBoundaries->getCount(this); }
LinearRing* Polygon::getInnerBoundary(size_t i) const
{
    return static_cast<LinearRing*>(v().innerBoundaries->getObject(this, static_cast<int>(i)));
}

size_t MultiGeometry::getGeometryCount() const { return v().geometries->getCount(this); }
Geometry* MultiGeometry::getGeometry(size_t i) const
{
    return static_cast<Geometry*>(v().geometries->getObject(this, static_cast<int>(i)));
}

namespace {
// The loader constructed last is the one in use. Neither pointer owns its loader.
std::atomic<StyleSelector::StyleLoader*> gStyleLoader{nullptr};
std::atomic<NetworkLinkLoader*> gLinkLoader{nullptr};
RefPtr<SchemaObject>& defaultStyle()
{
    // A static inside a function is built on first use, so it is ready even for callers that run
    // while other static objects are being set up.
    static RefPtr<SchemaObject> style;
    return style;
}
} // namespace

StyleSelector::StyleLoader::StyleLoader() { gStyleLoader.store(this); }
StyleSelector::StyleLoader::~StyleLoader()
{
    // Clears the pointer only while it still names this loader; one constructed since then stays
    // in place.
    StyleLoader* self = this;
    gStyleLoader.compare_exchange_strong(self, nullptr);
}
StyleSelector::StyleLoader* StyleSelector::StyleLoader::getSingleton() { return gStyleLoader.load(); }

std::u16string StyleSelector::StyleLoader::resolveStyleAddress(const SchemaObject*, std::u16string_view)
{
    // The base class refuses each address: styleOf takes the empty text as a refusal and fetches
    // nothing.
    return {};
}

namespace {

// The style documents asked for, by address: each is asked once. Styles
// are looked up every frame, so the addresses worked out are kept too.
struct AskedStyles {
    struct Request : StyleSelector::StyleRequest {
        // The delivered selector is not kept here, because styleOf finds the style by id and
        // address on a later call.
        void deliver(StyleSelector*) override {}
        void cannotDeliver() override { failed.store(true); }
        std::atomic<bool> failed{false};
    };
    // Guards both maps. It is not held while the loader is called.
    std::mutex mutex;
    U16Map<std::unique_ptr<Request>> byAddress;
    // Document base, a line feed and the styleUrl's document part: the
    // address (empty when refused).
    U16Map<RefPtr<SharedWString>> resolved;

    static AskedStyles& get()
    {
        static auto* asked = new AskedStyles; // requests may be answered during exit
        return *asked;
    }
};

} // namespace

// Looks among the feature's own selectors, then by id for "#id", then by id and address for a
// style of another document. If that one is not there, the first call for its address starts a
// fetch and returns null; a later call finds the style once it has arrived.
const SchemaObject* StyleSelector::styleOf(const AbstractFeature* feature)
{
    if (!feature)
        return nullptr;
    const Vocabulary& w = v();
    const size_t n = w.styleSelector->getCount(feature);
    for (size_t i = 0; i < n; ++i)
        if (SchemaObject* s = w.styleSelector->getObject(feature, static_cast<int>(i)))
            if (s->getSchema()->isA(w.style))
                return s;
    const std::u16string styleUrl = feature->getStyleUrl();
    const std::u16string_view url = trim(styleUrl);
    // The last "#" splits the address: "other.kml#red" gives the document "other.kml" and the id
    // "red". Without "#", or with nothing behind it, there is no id to look for.
    const size_t hash = url.rfind(u'#');
    if (hash == std::u16string_view::npos || hash + 1 == url.size())
        return nullptr;
    const KmlId id(url.substr(hash + 1));
    // An object found under the id but of another schema counts as not found, since callers cast
    // the result to Style.
    auto isStyle = [&](const SchemaObject* s) { return s && s->getSchema()->isA(w.style) ? s : nullptr; };
    if (hash == 0)
        return isStyle(SchemaObject::find(id));
    StyleLoader* loader = StyleLoader::getSingleton();
    if (!loader)
        return nullptr;
    AskedStyles& asked = AskedStyles::get();
    const std::u16string_view document = url.substr(0, hash);
    std::u16string key = feature->getBaseUrl() ? feature->getBaseUrl()->str() : std::u16string();
    // Keeps the two parts apart: without it, "a" with "bc" and "ab" with "c" would share one key.
    key += u'\n';
    key += document;
    RefPtr<SharedWString> base;
    {
        std::lock_guard lock(asked.mutex);
        if (auto it = asked.resolved.find(key); it != asked.resolved.end())
            base = it->second;
    }
    if (!base) {
        // Resolved without the lock, so loader code does not run under the mutex. Two threads may
        // do this work twice; emplace then keeps the first entry.
        base = SharedWString::create(std::u16string_view(loader->resolveStyleAddress(feature, document)));
        std::lock_guard lock(asked.mutex);
        asked.resolved.emplace(std::move(key), base);
    }
    const std::u16string& address = base->str();
    if (address.empty())
        return nullptr;
    if (const SchemaObject* s = isStyle(SchemaObject::find(id, base.get())))
        return s;
    AskedStyles::Request* request = nullptr;
    {
        std::lock_guard lock(asked.mutex);
        // The entry is made under the lock, so of several threads just one goes on to fetch. It
        // stays after a failure too, so the address is not asked for again.
        auto& slot = asked.byAddress[address];
        if (slot)
            return nullptr; // asked before: loading, or it could not be had
        slot = std::make_unique<AskedStyles::Request>();
        request = slot.get();
    }
    // Called after the lock is released, so a loader that comes back to styleOf while fetching
    // does not block on it. The request stays valid, as the map owns it and keeps it.
    loader->fetchStyle(address, request);
    return nullptr;
}

Style* Style::getDefaultStyle()
{
    // Borrowed from the holder that gSetDefaultStyle fills: null before the first call there, and
    // not to be kept past the next one.
    return static_cast<Style*>(defaultStyle().get());
}

std::u16string AbstractFeature::getName() const { return text(this, v().name); }
void AbstractFeature::setName(std::u16string_view name) { setText(this, v().name, name); }
std::u16string AbstractFeature::getDescription() const { return text(this, v().description); }
void AbstractFeature::setDescription(std::u16string_view t) { setText(this, v().description, t); }
View* AbstractFeature::getView() const
{
    // An object of another type in the field gives null instead of a wrongly typed pointer.
    return dynamic_cast<View*>(v().view->getObject(this, 0));
}
void AbstractFeature::setView(View* view) { v().view->set(this, view, 0); }
bool AbstractFeature::isVisible() const { return v().visibility->getValue(this); }
void AbstractFeature::setVisibility(bool visible) { v().visibility->setValue(this, visible); }
AbstractFeature* AbstractFeature::getParent() const
{
    // Null both for a feature without a parent and for one whose parent is no feature.
    return dynamic_cast<AbstractFeature*>(getParentObject());
}
std::u16string AbstractFeature::getStyleUrl() const { return text(this, v().styleUrl); }
void AbstractFeature::setStyleUrl(std::u16string_view url) { setText(this, v().styleUrl, url); }

bool AbstractFolder::addChild(AbstractFeature* child) { return v().children->set(this, child, -1); }

bool AbstractFolder::remChild(AbstractFeature* child)
{
    // The count is read once; this is enough because the loop returns right after the first
    // removal. Without a match the result is false.
    const size_t n = v().children->getCount(this);
    for (size_t i = 0; i < n; ++i)
        if (v().children->getObject(this, static_cast<int>(i)) == child)
            return v().children->remove(this, i);
    return false;
}

AbstractFeature* AbstractFolder::getChild(size_t i) const
{
    return static_cast<AbstractFeature*>(v().children->getObject(this, static_cast<int>(i)));
}
size_t AbstractFolder::getChildCount() const { return v().children->getCount(this); }

void AbstractFolder::setIcon(Icon* icon)
{
    // The icon goes into an icon style, that into a style, and the style is appended to the
    // folder's selectors. Both objects are made before anything is attached, so a failure leaves
    // the folder unchanged.
    RefPtr<SchemaObject> style = v().style->createInstance(getBaseUrl(), KmlId());
    RefPtr<SchemaObject> iconStyle = v().iconStyleSchema->createInstance(getBaseUrl(), KmlId());
    if (!style || !iconStyle)
        return;
    v().iconStyleIcon->setValue(iconStyle.get(), RefPtr<Icon>(icon));
    v().iconStyle->set(style.get(), iconStyle.get(), 0);
    v().styleSelector->set(this, style.get(), -1);
}

void Document::addSchema(std::unique_ptr<Schema> schema)
{
    if (!schema)
        return;
    // Declared before the move below, which leaves schema null.
    declareSchema(schema.get());
    mSchemas.push_back(std::move(schema));
}

void Document::declareSchema(Schema* schema)
{
    // mDeclared holds plain pointers, so a schema declared without addSchema must stay alive as
    // long as the document may write it. A schema declared twice is listed once.
    if (schema && std::find(mDeclared.begin(), mDeclared.end(), schema) == mDeclared.end())
        mDeclared.push_back(schema);
}

void Document::writeDeclarations(WriteState& state) const
{
    // Before every child: a schema is declared before objects of it appear.
    std::ostream& out = state.out;
    for (const Schema* s : mDeclared) {
        out << gIndent(state.level) << "<Schema>\n";
        out << gIndent(state.level + 1) << "<name>";
        writeXmlEscapedUtf8(out, std::u16string_view(s->getName()));
        out << "</name>\n";
        if (s->getParent()) {
            out << gIndent(state.level + 1) << "<parent>";
            writeXmlEscapedUtf8(out, std::u16string_view(s->getParent()->getName()));
            out << "</parent>\n";
        }
        // The schema's own output stands one level below the Schema element, in line with name and
        // parent.
        ++state.level;
        s->writeKml(state);
        --state.level;
        out << gIndent(state.level) << "</Schema>\n";
    }
}

Geometry* Placemark::getGeometry() const
{
    return static_cast<Geometry*>(v().geometry->getObject(this, 0));
}
void Placemark::setGeometry(Geometry* g) { v().geometry->set(this, g, 0); }

void Placemark::setStyleUrlIcon(std::u16string_view styleId, int iconIndex, const char16_t* href)
{
    // An empty id is no id: the inline styles of many placemarks would share it.
    RefPtr<SchemaObject> style =
        v().style->createInstance(getBaseUrl(), styleId.empty() ? KmlId() : KmlId(styleId));
    RefPtr<SchemaObject> iconStyle = v().iconStyleSchema->createInstance(getBaseUrl(), KmlId());
    if (!style || !iconStyle)
        return;
    v().iconStyleIcon->setValue(iconStyle.get(), Icon::create(iconIndex, href));
    v().iconStyle->set(style.get(), iconStyle.get(), 0);
    v().styleSelector->set(this, style.get(), -1);
    // With an empty id the address becomes "#", which styleByUrl refuses as too short, so the
    // lookup rests on the inline style attached above.
    setStyleUrl(u"#" + std::u16string(styleId));
}

namespace {

// The Style a selector comes to: itself, or a StyleMap's normal pair's
// (inline or by address), a few maps deep at most.
const Style* finalStyleOf(const SchemaObject* selector, int depth);

const Style* styleByUrl(const std::u16string& url, int depth)
{
    // Only addresses of the form "#id" are followed here; those that name a document are left to
    // styleOf.
    if (url.size() < 2 || url[0] != u'#')
        return nullptr;
    return finalStyleOf(SchemaObject::find(KmlId(std::u16string_view(url).substr(1))), depth);
}

const Style* finalStyleOf(const SchemaObject* selector, int depth)
{
    const Vocabulary& w = v();
    // The limit ends a chain of maps that leads back to itself: a map whose normal pair names the
    // same map is entered with depths 0 to 4 and given up at 5.
    if (!selector || depth > 4)
        return nullptr;
    if (selector->getSchema()->isA(w.style))
        return static_cast<const Style*>(selector);
    if (!selector->getSchema()->isA(w.styleMap))
        return nullptr;
    const size_t n = w.styleMapPairs->getCount(selector);
    for (size_t i = 0; i < n; ++i) {
        const SchemaObject* pair = w.styleMapPairs->getObject(selector, static_cast<int>(i));
        // The key is searched for the word, not compared with it, so blanks around "normal" do no
        // harm.
        if (!pair || text(pair, w.pairKey).find(u"normal") == std::u16string::npos)
            continue;
        // The first normal pair decides: its inline style goes before its address, and if neither
        // leads to a Style, later pairs are not tried.
        if (const Style* s = finalStyleOf(w.pairStyle->getObject(pair, 0), depth + 1))
            return s;
        return styleByUrl(text(pair, w.pairStyleUrl), depth + 1);
    }
    return nullptr;
}

} // namespace

// Tries the inline selectors in order, then the styleUrl. The last step may start a fetch, so null
// can mean that the style is still on its way and a later call may give another answer.
const Style* Placemark::getFinalStyle() const
{
    const Vocabulary& w = v();
    const size_t n = w.styleSelector->getCount(this);
    for (size_t i = 0; i < n; ++i)
        if (const Style* s = finalStyleOf(w.styleSelector->getObject(this, static_cast<int>(i)), 0))
            return s;
    if (const Style* s = styleByUrl(getStyleUrl(), 0))
        return s;
    // A style of another document, there once that document has been fetched.
    return static_cast<const Style*>(StyleSelector::styleOf(this));
}

std::u16string Link::getHref() const { return text(this, v().href); }
void Link::setHref(std::u16string_view h) { setText(this, v().href, h); }

Link* NetworkLink::getLink() const { return static_cast<Link*>(v().link->getObject(this, 0)); }

AbstractFeature* NetworkLink::getFetchedChild() const
{
    // The fetched feature is kept in mChild, apart from the schema fields;
    // NetworkLinkLoader::setChild puts it there.
    return static_cast<AbstractFeature*>(mChild.get());
}

void NetworkLink::notifyPostCreate(int)
{
    // Hands the newly created link to the loader. With no loader, or with loading disabled, the
    // link is left without a fetch.
    NetworkLinkLoader* loader = NetworkLinkLoader::getSingleton();
    if (loader && loader->getEnable())
        loader->loadNetworkLink(this);
}

// Corners count counter-clockwise from the south-west one. Each sets just the two sides that meet
// there, so two opposite corners, 0 and 2 or 1 and 3, fix all four sides. Another index changes
// nothing and returns false.
bool LatLonBox::setCorner(const Vec3d& p, int index)
{
    const Vocabulary& w = v();
    switch (index) {
    case 0: w.west->setValue(this, p.x); w.south->setValue(this, p.y); return true;
    case 1: w.east->setValue(this, p.x); w.south->setValue(this, p.y); return true;
    case 2: w.east->setValue(this, p.x); w.north->setValue(this, p.y); return true;
    case 3: w.west->setValue(this, p.x); w.north->setValue(this, p.y); return true;
    default: return false;
    }
}
double LatLonBox::getNorth() const { return v().north->getValue(this); }
double LatLonBox::getSouth() const { return v().south->getValue(this); }
double LatLonBox::getEast() const { return v().east->getValue(this); }
double LatLonBox::getWest() const { return v().west->getValue(this); }
double LatLonBox::getRotation() const { return v().rotation->getValue(this); }

// A borrowed pointer: the reference stays with the overlay's field.
Icon* Overlay::getIcon() const { return v().overlayIcon->peek(this).get(); }
void Overlay::setIcon(Icon* icon) { v().overlayIcon->setValue(this, RefPtr<Icon>(icon)); }

LatLonBox* GroundOverlay::getLatLonBox() const
{
    return static_cast<LatLonBox*>(v().latLonBox->getObject(this, 0));
}

void GroundOverlay::setXform(double north, double south, double east, double west, double rotation)
{
    // A box that is already there is changed in place, so other holders of it see the new values.
    // A new one is kept alive by made until the function ends.
    LatLonBox* box = getLatLonBox();
    RefPtr<SchemaObject> made;
    if (!box) {
        made = v().latLonBoxSchema->createInstance(getBaseUrl(), KmlId());
        box = static_cast<LatLonBox*>(made.get());
        if (!box)
            return;
        v().latLonBox->set(this, box, 0);
    }
    v().north->setValue(box, north);
    v().south->setValue(box, south);
    v().east->setValue(box, east);
    v().west->setValue(box, west);
    v().rotation->setValue(box, rotation);
}

AbstractFeature* Kml::getFeature() const
{
    return static_cast<AbstractFeature*>(v().kmlFeature->getObject(this, 0));
}

DeprecationManager* DeprecationManager::getSingleton()
{
    static DeprecationManager manager;
    return &manager;
}

DeprecationManager::Translator* DeprecationManager::findTranslator(std::u16string_view name) const
{
    std::lock_guard lock(mMutex);
    auto it = mTranslators.find(std::u16string(name));
    // The lock is released on return and the map still owns the translator, so the pointer must
    // not be used after the name has been removed or given a new translator.
    return it == mTranslators.end() ? nullptr : it->second.get();
}

void DeprecationManager::addTranslator(std::u16string name, std::unique_ptr<Translator> t)
{
    std::lock_guard lock(mMutex);
    // A translator already stored under the name is replaced and destroyed.
    mTranslators[std::move(name)] = std::move(t);
}

void DeprecationManager::removeTranslator(std::u16string_view name)
{
    std::lock_guard lock(mMutex);
    mTranslators.erase(std::u16string(name));
}

NetworkLinkLoader::NetworkLinkLoader() { gLinkLoader.store(this); }
NetworkLinkLoader::~NetworkLinkLoader()
{
    // As with the style loader, a loader constructed later is not cleared away by the end of an
    // earlier one.
    NetworkLinkLoader* self = this;
    gLinkLoader.compare_exchange_strong(self, nullptr);
}
NetworkLinkLoader* NetworkLinkLoader::getSingleton() { return gLinkLoader.load(); }

void NetworkLinkLoader::setChild(NetworkLink* link, AbstractFeature* feature)
{
    if (!link)
        return;
    // Keeps the previous child alive until the function ends, so it can still be told after mChild
    // has changed. When the same feature is set again, it first loses link as its parent and then
    // gets it back.
    RefPtr<SchemaObject> old = std::move(link->mChild);
    link->mChild = RefPtr<SchemaObject>(feature);
    if (old && old->getParentObject() == link)
        old->onParented(nullptr);
    if (feature)
        feature->onParented(link);
}

void gSetDefaultStyle(RefPtr<SchemaObject> style) { defaultStyle() = std::move(style); }

} // namespace ku::landbook

#include "landbook/ILandbookContext.h"

namespace ku::landbook {

namespace {
// Holds the context without owning it; get returns null until one has been set.
std::atomic<ILandbookContext*> gContext{nullptr};
}

ILandbookContext* ILandbookContext::get() { return gContext.load(); }
void ILandbookContext::set(ILandbookContext* context) { gContext.store(context); }

} // namespace ku::landbook
