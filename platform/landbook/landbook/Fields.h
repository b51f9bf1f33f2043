#pragma once

// The schema field classes: single values of scalars, strings, vectors, icons,
// colours and coordinate lists, and fields that hold child objects.
#include "landbook/Icon.h"
#include "landbook/Schema.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ku::landbook {

// Writes kept attribute text (already escaped) after an element's name.
void gWriteForeignAttributes(std::ostream& out, std::u16string_view attributes);

// Orders two held strings by text; null before any text.
int gFieldCompare(const RefPtr<String>& a, const RefPtr<String>& b);
int gFieldCompare(const RefPtr<WString>& a, const RefPtr<WString>& b);
int gFieldCompare(const RefPtr<SharedString>& a, const RefPtr<SharedString>& b);
int gFieldCompare(const RefPtr<SharedWString>& a, const RefPtr<SharedWString>& b);

// Vector text forms: components separated by commas; the reader also takes
// blanks. Unread components are zero.
std::u16string gVecToString(const Vec2f& v);
std::u16string gVecToString(const Vec3d& v);
std::string gVecToKml(const Vec2f& v);
std::string gVecToKml(const Vec3d& v);
bool gReadVec(std::u16string_view text, Vec2f& v);
bool gReadVec(std::u16string_view text, Vec3d& v);

// Coordinate lists: tuples "lon,lat[,alt]" separated by white space (blanks
// next to the commas allowed). Reading stops at the first text that is no tuple.
struct Coordinates : std::vector<Vec3d> {
    using std::vector<Vec3d>::vector;
    Coordinates(std::vector<Vec3d> points) : std::vector<Vec3d>(std::move(points)) {}
    // The tuples read with two components, by index: they are written with
    // two again while their altitude stays 0 (a 2-D file stays 2-D).
    std::vector<bool> twoComponents;
    friend bool operator==(const Coordinates& a, const Coordinates& b)
    {
        return static_cast<const std::vector<Vec3d>&>(a) == static_cast<const std::vector<Vec3d>&>(b);
    }
};
bool gReadCoordinates(std::u16string_view text, Coordinates& out);
std::string gCoordinatesToKml(const Coordinates& c);

// What each value type does; one specialisation per type word.

#define LANDBOOK_NUMERIC_TRAITS(T, WORD)                                                          \
    template <>                                                                                   \
    struct FieldTraits<T> {                                                                       \
        static constexpr const char* word = WORD;                                                 \
        static bool read(std::u16string_view t, T& v) { return parseValue(t, v); }                \
        static std::u16string wide(const T& v)                                                    \
        {                                                                                         \
            if constexpr (std::is_floating_point_v<T>)                                            \
                return formatWide(static_cast<double>(v));                                        \
            else                                                                                  \
                return formatWide(static_cast<int64_t>(v));                                       \
        }                                                                                         \
        static std::string kml(const T& v)                                                         \
        {                                                                                         \
            return formatKml(static_cast<std::conditional_t<std::is_same_v<T, float>, float, double>>(v)); \
        }                                                                                         \
        static bool equals(const T& a, const T& b) { return !(a < b) && !(b < a); }               \
        static int compare(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }       \
        static constexpr bool readFailStores = false;                                             \
    };

LANDBOOK_NUMERIC_TRAITS(bool, "bool")
LANDBOOK_NUMERIC_TRAITS(int32_t, "int")
LANDBOOK_NUMERIC_TRAITS(uint32_t, "uint")
LANDBOOK_NUMERIC_TRAITS(int16_t, "short")
LANDBOOK_NUMERIC_TRAITS(uint16_t, "ushort")
LANDBOOK_NUMERIC_TRAITS(float, "float")
LANDBOOK_NUMERIC_TRAITS(double, "double")
#undef LANDBOOK_NUMERIC_TRAITS

template <class Ch, int Kind>
struct FieldTraits<RefPtr<StrT<Ch, Kind>>> {
    using S = StrT<Ch, Kind>;
    static constexpr const char* word = sizeof(Ch) == 1 ? (Kind ? "sharedstring" : "string")
                                                        : (Kind ? "sharedwstring" : "wstring");
    static bool read(std::u16string_view t, RefPtr<S>& v)
    {
        if constexpr (sizeof(Ch) == 1) {
            // 8-bit strings hold Latin-1; a unit beyond it becomes '?' rather
            // than an alias (or an end of the text).
            std::string narrow;
            narrow.reserve(t.size());
            for (char16_t u : t)
                narrow.push_back(u <= 0xFF ? static_cast<char>(u) : '?');
            v = S::create(std::string_view(narrow));
        } else {
            v = S::create(t);
        }
        return true;
    }
    static std::u16string wide(const RefPtr<S>& v)
    {
        if (!v)
            return {};
        if constexpr (sizeof(Ch) == 1) {
            std::u16string out;
            for (char c : v->str())
                out.push_back(static_cast<unsigned char>(c));
            return out;
        } else {
            return v->str();
        }
    }
    static std::string kml(const RefPtr<S>& v)
    {
        if (!v)
            return {};
        utf8ostream_t out;
        if constexpr (sizeof(Ch) == 1)
            writeXmlEscapedLatin1(out, v->str());
        else
            writeXmlEscapedUtf8(out, std::u16string_view(v->str()));
        return out.str();
    }
    static bool equals(const RefPtr<S>& a, const RefPtr<S>& b) { return a.get() == b.get(); }
    static int compare(const RefPtr<S>& a, const RefPtr<S>& b) { return gFieldCompare(a, b); }
    static constexpr bool readFailStores = true;
};

template <class V>
struct VecTraits {
    static bool read(std::u16string_view t, V& v) { gReadVec(t, v); return true; }
    static std::u16string wide(const V& v) { return gVecToString(v); }
    static std::string kml(const V& v) { return gVecToKml(v); }
    static bool equals(const V& a, const V& b) { return a == b; }
    // Only the first component orders two vectors that differ.
    static int compare(const V& a, const V& b) { return a == b ? 0 : (a.x > b.x ? 1 : -1); }
    static constexpr bool readFailStores = true;
};
template <>
struct FieldTraits<Vec2f> : VecTraits<Vec2f> {
    static constexpr const char* word = "Vec2f";
};
template <>
struct FieldTraits<Vec3d> : VecTraits<Vec3d> {
    static constexpr const char* word = "Vec3d";
};

template <>
struct FieldTraits<RefPtr<Icon>> {
    static constexpr const char* word = "icon";
    static bool read(std::u16string_view t, RefPtr<Icon>& v) { v = gReadIcon(t); return true; }
    static std::u16string wide(const RefPtr<Icon>& v) { return gIconToString(v.get()); }
    static std::string kml(const RefPtr<Icon>& v)
    {
        utf8ostream_t out;
        gWriteIcon(out, v.get());
        return out.str();
    }
    static bool equals(const RefPtr<Icon>& a, const RefPtr<Icon>& b) { return a.get() == b.get(); }
    static int compare(const RefPtr<Icon>& a, const RefPtr<Icon>& b)
    {
        return a.get() == b.get() ? 0 : (std::less<const Icon*>()(a.get(), b.get()) ? -1 : 1);
    }
    static constexpr bool readFailStores = true;
};

// KML colours: aabbggrr in hexadecimal.
struct ColorTraits {
    static constexpr const char* word = "color";
    static bool read(std::u16string_view t, uint32_t& v);
    static std::u16string wide(const uint32_t& v);
    static std::string kml(const uint32_t& v);
    static bool equals(const uint32_t& a, const uint32_t& b) { return a == b; }
    static int compare(const uint32_t& a, const uint32_t& b) { return a < b ? -1 : (b < a ? 1 : 0); }
    static constexpr bool readFailStores = false;
};

struct CoordinatesTraits {
    static constexpr const char* word = "coordinates";
    static bool read(std::u16string_view t, Coordinates& v) { return gReadCoordinates(t, v); }
    static std::u16string wide(const Coordinates& v) { return toU16(gCoordinatesToKml(v)); }
    static std::string kml(const Coordinates& v) { return gCoordinatesToKml(v); }
    static bool equals(const Coordinates& a, const Coordinates& b) { return a == b; }
    static int compare(const Coordinates& a, const Coordinates& b)
    {
        return a == b ? 0 : (a.size() > b.size() ? 1 : -1);
    }
    static constexpr bool readFailStores = true;
};

// One value of type T held at the field's offset in every object.
template <class T, class Traits>
class Schema::TypedField : public Schema::Field {
public:
    TypedField(Schema* schema, const char16_t* name, Type kind = Element) : Field(schema, name, 0, kind) {}

    size_t getValueSize() const override { return sizeof(T); }
    size_t getValueAlignment() const override { return alignof(T); }
    void constructValue(SchemaObject* o) const override { new (slot(o)) T(mDefault); }
    // The value of an object that was never given one (declare before use).
    void setDefault(T value) { mDefault = std::move(value); }
    void destructValue(SchemaObject* o) const override { ref(o).~T(); }

    T getValue(const SchemaObject* o) const { return ref(o); }
    const T& peek(const SchemaObject* o) const { return ref(o); }
    void setValue(SchemaObject* o, T value) const
    {
        T& held = ref(o);
        if constexpr (!std::is_same_v<T, Coordinates>) {
            if constexpr (requires { held.get(); }) {
                if (held.get() != value.get())
                    held = std::move(value);
            } else {
                held = std::move(value);
            }
        } else {
            held = std::move(value);
        }
        o->markFieldSet(this);
        notifyAttrChanged(o, this);
    }
    bool equals(const SchemaObject* a, const SchemaObject* b) const override
    {
        return Traits::equals(ref(a), ref(b));
    }
    int compare(const SchemaObject* a, const SchemaObject* b) const override
    {
        return Traits::compare(ref(a), ref(b));
    }

protected:
    T mDefault{};
    T& ref(SchemaObject* o) const { return *std::launder(static_cast<T*>(slot(o))); }
    const T& ref(const SchemaObject* o) const { return *std::launder(static_cast<const T*>(slot(o))); }
};

template <class T, class Traits>
class Schema::SimpleField : public Schema::TypedField<T, Traits> {
    using Base = TypedField<T, Traits>;

public:
    using Base::Base;
    using Kind = Schema::Field::Type;

    const char* getTypeWord() const override { return Traits::word; }
    void writeSchema(WriteState& state) const override
    {
        this->writeDeclaration(state, "SimpleField", toU16(Traits::word));
    }
    void writeKml(const SchemaObject* o, WriteState& state) const override
    {
        if (!o->isFieldSet(this))
            return;
        const std::string text = toKmlString(o, -1);
        const ForeignContent* foreign = o->getForeignContent();
        const std::u16string* attributes = foreign ? foreign->attributesOf(this) : nullptr;
        if (text.empty() && (!attributes || this->getKind() != Schema::Field::Element))
            return;
        std::ostream& out = state.out;
        if (this->getKind() == Schema::Field::Element) {
            out << gIndent(state.level) << "<";
            writeXmlEscapedUtf8(out, std::u16string_view(this->name()));
            if (attributes)
                gWriteForeignAttributes(out, *attributes);
            out << ">" << text << "</";
            writeXmlEscapedUtf8(out, std::u16string_view(this->name()));
            out << ">\n";
        } else if (this->getKind() == Schema::Field::Attribute) {
            out << " ";
            writeXmlEscapedUtf8(out, std::u16string_view(this->name()));
            out << "=\"" << text << "\"";
        }
    }
    void copy(SchemaObject* d, const SchemaObject* s, bool) const override
    {
        this->setValue(d, this->getValue(s));
    }
    void fromString(SchemaObject* o, std::u16string_view text, int) const override
    {
        T value{};
        if (Traits::read(text, value) || Traits::readFailStores) {
            // An image address is relative to the document it stands in.
            if constexpr (std::is_same_v<T, RefPtr<Icon>>)
                if (value && o && o->getBaseUrl())
                    value->resolveAgainst(o->getBaseUrl()->str());
            this->setValue(o, std::move(value));
        }
    }
    std::u16string toString(const SchemaObject* o, int) const override { return Traits::wide(this->ref(o)); }
    std::string toKmlString(const SchemaObject* o, int) const override { return Traits::kml(this->ref(o)); }
};

using ColorField = Schema::SimpleField<uint32_t, ColorTraits>;
using CoordinatesField = Schema::SimpleField<Coordinates, CoordinatesTraits>;

// One child object of a given schema. Unnamed: the child's own element stands
// in the parent; named: the child is wrapped in an element of the field's name.
class Schema::ObjField : public Schema::Field {
public:
    ObjField(Schema* schema, const char16_t* name, const Schema* objSchema);

    size_t getValueSize() const override { return sizeof(RefPtr<SchemaObject>); }
    size_t getValueAlignment() const override { return alignof(RefPtr<SchemaObject>); }
    void constructValue(SchemaObject* o) const override;
    void destructValue(SchemaObject* o) const override;
    void writeSchema(WriteState& state) const override;
    void writeKml(const SchemaObject* o, WriteState& state) const override;
    // With deep false neither shares nor copies anything; clone gives dest
    // a new copy of the child.
    void copy(SchemaObject* d, const SchemaObject* s, bool deep) const override;
    void clone(SchemaObject* d, const SchemaObject* s, bool deep) const override;
    bool equals(const SchemaObject* a, const SchemaObject* b) const override;
    int compare(const SchemaObject* a, const SchemaObject* b) const override;
    void fromString(SchemaObject*, std::u16string_view, int) const override {}
    std::u16string toString(const SchemaObject*, int) const override { return {}; }
    std::string toKmlString(const SchemaObject*, int) const override { return {}; }
    // Stores the child (null: none); false for a child of another schema.
    bool set(SchemaObject* o, SchemaObject* child, int index) const override;
    RefPtr<SchemaObject> getValue(const SchemaObject* o) const;
    bool setValue(SchemaObject* o, RefPtr<SchemaObject> child) const;
    const Schema* getObjSchema() const override { return mObjSchema; }
    size_t getCount(const SchemaObject* o) const override;
    SchemaObject* getObject(const SchemaObject* o, int index) const override;
    const char* getTypeWord() const override { return "obj"; }

private:
    RefPtr<SchemaObject>& ref(SchemaObject* o) const;
    const RefPtr<SchemaObject>& ref(const SchemaObject* o) const;
    const Schema* mObjSchema;
};

// A list of child objects; index -1 (or the current count) appends.
class Schema::ObjArrayField : public Schema::Field {
public:
    ObjArrayField(Schema* schema, const char16_t* name, const Schema* objSchema);

    size_t getValueSize() const override { return sizeof(std::vector<RefPtr<SchemaObject>>); }
    size_t getValueAlignment() const override { return alignof(std::vector<RefPtr<SchemaObject>>); }
    void constructValue(SchemaObject* o) const override;
    void destructValue(SchemaObject* o) const override;
    bool isArray() const override { return true; }
    void writeSchema(WriteState& state) const override;
    void writeKml(const SchemaObject* o, WriteState& state) const override;
    void copy(SchemaObject* d, const SchemaObject* s, bool deep) const override;
    void clone(SchemaObject* d, const SchemaObject* s, bool deep) const override;
    bool equals(const SchemaObject* a, const SchemaObject* b) const override;
    int compare(const SchemaObject* a, const SchemaObject* b) const override;
    void fromString(SchemaObject*, std::u16string_view, int) const override {}
    std::u16string toString(const SchemaObject*, int) const override { return {}; }
    std::string toKmlString(const SchemaObject*, int) const override { return {}; }
    // Stores the child at index (below 0: appends), growing the list with
    // empty elements; null empties the element. False for a child of
    // another schema or an index the list cannot reach.
    bool set(SchemaObject* o, SchemaObject* child, int index) const override;
    const Schema* getObjSchema() const override { return mObjSchema; }
    size_t getCount(const SchemaObject* o) const override;
    SchemaObject* getObject(const SchemaObject* o, int index) const override;
    const char* getTypeWord() const override { return "obj"; }
    // Removes the element at index; false past the end.
    bool remove(SchemaObject* o, size_t index) const;

private:
    std::vector<RefPtr<SchemaObject>>& ref(SchemaObject* o) const;
    const std::vector<RefPtr<SchemaObject>>& ref(const SchemaObject* o) const;
    const Schema* mObjSchema;
};

} // namespace ku::landbook

namespace ku::landbook {

// The most elements one array field holds; a larger index is refused rather
// than growing an object by gigabytes on one bad number.
inline constexpr size_t kMaxArrayElements = size_t(1) << 24;

// A growable array of T held at the field's offset in every object. bool
// elements take one byte each.
template <class T, class Traits>
class Schema::TypedArrayField : public Schema::Field {
public:
    using Stored = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;
    using Array = std::vector<Stored>;

    TypedArrayField(Schema* schema, const char16_t* name, Type kind = Field::Element) : Field(schema, name, 0, kind) {}

    size_t getValueSize() const override { return sizeof(Array); }
    size_t getValueAlignment() const override { return alignof(Array); }
    void constructValue(SchemaObject* o) const override { new (slot(o)) Array(); }
    void destructValue(SchemaObject* o) const override { ref(o).~Array(); }
    bool isArray() const override { return true; }
    size_t getCount(const SchemaObject* o) const override { return ref(o).size(); }

    // Element index (below the count); a default value past the end.
    T getElement(const SchemaObject* o, int index) const
    {
        const Array& a = ref(o);
        if (index < 0 || static_cast<size_t>(index) >= a.size())
            return T{};
        return static_cast<T>(a[static_cast<size_t>(index)]);
    }
    // Stores value at index (below 0: appends), growing the array with default
    // elements; false for an index the array cannot reach.
    bool setElement(SchemaObject* o, int index, T value) const
    {
        Array& a = ref(o);
        const size_t at = index < 0 ? a.size() : static_cast<size_t>(index);
        if (at >= kMaxArrayElements)
            return false;
        try {
            if (a.size() < at + 1)
                a.resize(at + 1);
        } catch (const std::bad_alloc&) {
            return false;
        }
        Stored& held = a[at];
        if constexpr (requires { value.get(); }) {
            if (held.get() != value.get())
                held = std::move(value);
        } else {
            held = static_cast<Stored>(value);
        }
        o->markFieldSet(this);
        notifyAttrChanged(o, this);
        return true;
    }
    bool equals(const SchemaObject* a, const SchemaObject* b) const override
    {
        const Array &x = ref(a), &y = ref(b);
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!Traits::equals(static_cast<T>(x[i]), static_cast<T>(y[i])))
                return false;
        return true;
    }
    // The shorter array first; then the first element that differs.
    int compare(const SchemaObject* a, const SchemaObject* b) const override
    {
        const Array &x = ref(a), &y = ref(b);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        for (size_t i = 0; i < x.size(); ++i)
            if (const int c = Traits::compare(static_cast<T>(x[i]), static_cast<T>(y[i])))
                return c;
        return 0;
    }

protected:
    Array& ref(SchemaObject* o) const { return *std::launder(static_cast<Array*>(slot(o))); }
    const Array& ref(const SchemaObject* o) const { return *std::launder(static_cast<const Array*>(slot(o))); }
};

template <class T, class Traits>
class Schema::SimpleArrayField : public Schema::TypedArrayField<T, Traits> {
    using Base = TypedArrayField<T, Traits>;

public:
    using Base::Base;

    const char* getTypeWord() const override { return Traits::word; }
    void writeSchema(WriteState& state) const override
    {
        this->writeDeclaration(state, "SimpleArrayField", toU16(Traits::word));
    }
    // One element line per element. An element with no text is written
    // empty, so that the elements after it keep their places.
    void writeKml(const SchemaObject* o, WriteState& state) const override
    {
        const size_t count = this->getCount(o);
        std::ostream& out = state.out;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0)
                o->writeForeignAfter(state, this, i - 1, false);
            out << gIndent(state.level) << "<";
            writeXmlEscapedUtf8(out, std::u16string_view(this->name()));
            out << ">" << toKmlString(o, static_cast<int>(i)) << "</";
            writeXmlEscapedUtf8(out, std::u16string_view(this->name()));
            out << ">\n";
        }
    }
    void copy(SchemaObject* d, const SchemaObject* s, bool) const override
    {
        if (d == s)
            return;
        const size_t n = this->getCount(s);
        for (size_t i = 0; i < n; ++i)
            this->setElement(d, static_cast<int>(i), this->getElement(s, static_cast<int>(i)));
        this->ref(d).resize(n);
    }
    void fromString(SchemaObject* o, std::u16string_view text, int index) const override { read(o, text, index); }
    // Reads one element from text and stores it at index (below 0: appends);
    // false, storing nothing, for a text that holds no value of the type or an
    // index the array cannot reach.
    bool read(SchemaObject* o, std::u16string_view text, int index) const
    {
        T value{};
        if (!Traits::read(text, value) && !Traits::readFailStores)
            return false;
        return this->setElement(o, index, std::move(value));
    }
    std::u16string toString(const SchemaObject* o, int index) const override
    {
        return Traits::wide(this->getElement(o, index));
    }
    std::string toKmlString(const SchemaObject* o, int index) const override
    {
        return Traits::kml(this->getElement(o, index));
    }
};

// The object field ("ObjField") or list ("ObjArrayField") of a declaration
// whose type names a registered schema (or is the schema given); null otherwise.
std::unique_ptr<Schema::Field> gMakeObjectField(Schema* schema, std::u16string_view tag, const char16_t* name,
                                                const Schema* objSchema);
std::unique_ptr<Schema::Field> gMakeObjectField(Schema* schema, std::u16string_view tag, const char16_t* name,
                                                std::u16string_view schemaName);

// The single-value field of a declared type word ("SimpleField"); null for a
// word that names none (the words are case-sensitive).
std::unique_ptr<Schema::Field> gMakeSimpleField(Schema* schema, const char16_t* name, std::u16string_view typeWord);

// The array field of a declared type word; null for a word that names none.
std::unique_ptr<Schema::Field> gMakeSimpleArrayField(Schema* schema, const char16_t* name,
                                                     std::u16string_view typeWord);

} // namespace ku::landbook
