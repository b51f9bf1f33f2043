/*
 * Checks that fields added to a schema at run time can be read, written and read again without
 * loss. Survey adds a placemark kind named SurveyMark with one array field for each simple type
 * and two fields that hold child objects. survey() has to run before a document that uses the kind
 * is read. The tests then find the mark in the tree with firstMark(), look at its values through
 * the schema's fields and compare the reloaded tree with sameTree(). The same Survey serves both
 * tests.
 */
#include "KmlTestSupport.h"

#include "core/seams/LandbookContextImpl.h"
#include "landbook/Fields.h"
#include "landbook/Vocabulary.h"

#include <fstream>
#include <sstream>

using namespace kmltest;

namespace {

class KmlSchemaFieldRoundTrip : public KmlTest {};

// A placemark kind with an array of every element type, as a declaration
// in a document makes it.
struct Survey {
    Schema* schema;
    // Borrowed pointers in the order of declaration; the schema owns the fields once it has
    // adopted them.
    std::vector<Schema::Field*> arrays;
    Survey()
    {
        // The fixture has already made this call, so it must tolerate being repeated. It comes
        // first because vocabulary() is needed on the next line.
        gInitialize(6378137.0);
        // The placemark schema is passed as the base, so a SurveyMark also accepts what a
        // placemark has, such as the name element in the documents below.
        schema = new Schema(u"SurveyMark", 0, vocabulary()->placemark);
        for (const char16_t* word : {u"int", u"uint", u"short", u"ushort", u"float", u"double", u"bool", u"string",
                                     u"wstring", u"sharedstring", u"sharedwstring", u"Vec2f", u"Vec3d", u"icon"}) {
            // The field's name doubles as its tag in the document: the type "int" gives "a_int",
            // which is read from a_int elements.
            auto f = gMakeSimpleArrayField(schema, (std::u16string(u"a_") + word).c_str(), word);
            // The pointer must be noted before the move, since f no longer holds the field
            // afterwards.
            arrays.push_back(f.get());
            schema->adopt(std::move(f));
        }
        // An ObjField holds one object and an ObjArrayField holds several. Their names are the
        // wrapper elements in the document: origin around a Point, views around any number of
        // LookAt elements.
        schema->adopt(gMakeObjectField(schema, u"ObjField", u"origin", u"Point"));
        schema->adopt(gMakeObjectField(schema, u"ObjArrayField", u"views", u"LookAt"));
    }
};

Survey& survey()
{
    // Made on first use and never deleted, so the kind is declared once however many tests ask for
    // it, and its schema and field pointers stay valid until the process ends.
    static Survey* s = new Survey;
    return *s;
}

std::string fileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Searches depth first through the object fields and returns the first object whose schema is the
// very one Survey made. Null comes back for a null tree and for one without a mark.
const SchemaObject* firstMark(const SchemaObject* o)
{
    if (!o || o->getSchema() == survey().schema)
        return o;
    for (const Schema::Field* g : o->getSchema()->getAllFields())
        if (g->getKind() == Schema::Field::Object)
            for (size_t i = 0; i < g->getCount(o); ++i)
                if (const SchemaObject* m = firstMark(g->getObject(o, int(i))))
                    return m;
    return nullptr;
}

// Joins the elements of an array field with '|', so 42, -7 and 2147483647 give "42|-7|2147483647".
// A field that does not exist gives "no field", which keeps it apart from an empty array, whose
// result is "".
std::string elements(const SchemaObject* o, const char* field)
{
    const Schema::Field* f = o->getSchema()->getField(toU16(field));
    if (!f)
        return "no field";
    std::string s;
    for (size_t i = 0; i < f->getCount(o); ++i)
        s += (i ? "|" : "") + utf8(f->toString(o, int(i)));
    return s;
}

} // namespace

TEST_F(KmlSchemaFieldRoundTrip, ArraysOfEveryTypeReadWriteAndReadAgainEqual)
{
    Survey& s = survey();
    struct Case {
        const char* field;
        const char* kml; // the field's elements in the document
        const char* read; // the elements read, '|' between them
    };
    // Elements that do not fit their type are left out and the rest close up: -1 is no uint, 32768
    // is one more than a short can hold, and "maybe" is no bool. An empty string element still
    // counts, hence the two bars in "a&b||b". An empty read column means the text is not compared
    // for that type.
    const Case cases[] = {
        {"a_int", "<a_int>  42 </a_int><a_int>-7</a_int><a_int>2147483647</a_int>", "42|-7|2147483647"},
        {"a_uint", "<a_uint>4294967295</a_uint><a_uint>-1</a_uint><a_uint>0</a_uint>", "4294967295|0"},
        {"a_short", "<a_short>-32768</a_short><a_short>32768</a_short>", "-32768"},
        {"a_ushort", "<a_ushort>65</a_ushort><a_ushort>65535</a_ushort>", "65|65535"},
        {"a_float", "<a_float>0.1</a_float><a_float>-1e-3</a_float>", "0.1|-0.001"},
        {"a_double", "<a_double>1.5</a_double><a_double>2</a_double><a_double>0.25</a_double>", "1.5|2|0.25"},
        {"a_bool", "<a_bool>1</a_bool><a_bool>0</a_bool><a_bool>maybe</a_bool>", "1|0"},
        {"a_string", "<a_string>a&amp;b</a_string><a_string></a_string><a_string> b </a_string>", "a&b||b"}, // the reader trims element text
        {"a_wstring", "<a_wstring>&#x5317;&#x4EAC; &lt;&gt;</a_wstring><a_wstring>&#x1F600;</a_wstring>",
         "\xE5\x8C\x97\xE4\xBA\xAC <>|\xF0\x9F\x98\x80"},
        {"a_sharedstring", "<a_sharedstring>Z&#252;rich</a_sharedstring>", "Z\xC3\xBCrich"},
        {"a_sharedwstring", "<a_sharedwstring>&quot;q&apos;</a_sharedwstring>", "\"q'"},
        {"a_Vec2f", "<a_Vec2f>1.5,2</a_Vec2f><a_Vec2f>3 4</a_Vec2f>", ""},
        {"a_Vec3d", "<a_Vec3d>1,2,3</a_Vec3d>", ""},
        {"a_icon", "<a_icon>http://x/i.png?a=1&amp;b=2</a_icon>", ""},
    };
    std::string body;
    for (const Case& c : cases)
        body += c.kml;
    const std::string doc = "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><SurveyMark id=\"m\"><name>m</name>" +
                            body + "</SurveyMark></Document></kml>";
    std::u16string error;
    RefPtr<SchemaObject> first = read(doc, &error);
    ASSERT_TRUE(first) << utf8(error);
    const SchemaObject* mark = firstMark(first.get());
    ASSERT_TRUE(mark);
    for (const Case& c : cases)
        if (*c.read)
            EXPECT_EQ(elements(mark, c.field), c.read) << c.field;
    // Covers the vector and icon fields as well, whose text was skipped above: at least one
    // element must have been read for each type.
    for (const Schema::Field* f : s.arrays)
        EXPECT_GT(f->getCount(mark), 0u) << utf8(f->name());

    auto* context = ku::ZARN::LandbookContextImpl::getSingleton();
    const auto path = tempDir() / "survey.kml";
    context->writeKmlFile(first.get(), path.u16string().c_str());
    const std::string bytes = fileText(path);
    RefPtr<IObject> again = context->loadKmlFile(path.u16string().c_str());
    auto* second = dynamic_cast<SchemaObject*>(again.get());
    ASSERT_TRUE(second) << bytes;
    EXPECT_TRUE(sameTree(first.get(), second)) << bytes;
    const SchemaObject* mark2 = firstMark(second);
    ASSERT_TRUE(mark2);
    // The fields can be used on both marks because firstMark() only returns objects of this one
    // schema. The comparison uses the KML form of each element, so it reaches the types without a
    // text in the table.
    for (const Schema::Field* f : s.arrays) {
        EXPECT_EQ(f->getCount(mark2), f->getCount(mark)) << utf8(f->name());
        for (size_t i = 0; i < f->getCount(mark); ++i)
            EXPECT_EQ(f->toKmlString(mark2, int(i)), f->toKmlString(mark, int(i))) << utf8(f->name()) << " " << i;
    }
    // Writing is stable.
    const auto path2 = tempDir() / "survey-again.kml";
    context->writeKmlFile(second, path2.u16string().c_str());
    EXPECT_EQ(fileText(path2), bytes);
}

TEST_F(KmlSchemaFieldRoundTrip, ChildObjectsReadWriteAndReadAgainEqual)
{
    // Called for its effect: the kind must be declared before the document below is read.
    survey();
    // Two views in one wrapper and one in another: all three are read.
    const std::string doc = R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Document><SurveyMark><name>m</name>
        <origin><Point><coordinates>1,2,3</coordinates></Point></origin>
        <views><LookAt><range>10</range></LookAt><LookAt><range>20</range></LookAt></views>
        <views><LookAt><range>30</range></LookAt></views>
        <a_int>4</a_int></SurveyMark></Document></kml>)";
    std::u16string error;
    RefPtr<SchemaObject> first = read(doc, &error);
    ASSERT_TRUE(first) << utf8(error);
    const SchemaObject* mark = firstMark(first.get());
    ASSERT_TRUE(mark);
    const Schema::Field* origin = mark->getSchema()->getField(u"origin");
    const Schema::Field* views = mark->getSchema()->getField(u"views");
    ASSERT_TRUE(origin && views);
    ASSERT_EQ(origin->getCount(mark), 1u);
    // The wrapper element is a field and not an object, so the point's parent is the mark itself.
    EXPECT_EQ(origin->getObject(mark, 0)->getParentObject(), mark);
    ASSERT_EQ(views->getCount(mark), 3u);
    // Index 2 is the LookAt from the second wrapper. Its range of 30 shows that later wrappers add
    // to the array in document order. The index -1 is used for a field that is no array.
    const Schema::Field* range = views->getObject(mark, 2)->getSchema()->getField(u"range");
    EXPECT_EQ(utf8(range->toString(views->getObject(mark, 2), -1)), "30");

    auto* context = ku::ZARN::LandbookContextImpl::getSingleton();
    const auto path = tempDir() / "survey-children.kml";
    context->writeKmlFile(first.get(), path.u16string().c_str());
    const std::string bytes = fileText(path);
    RefPtr<IObject> again = context->loadKmlFile(path.u16string().c_str());
    auto* second = dynamic_cast<SchemaObject*>(again.get());
    ASSERT_TRUE(second) << bytes;
    EXPECT_TRUE(sameTree(first.get(), second)) << bytes;

    // A deep copy of the mark writes the same KML without touching the original.
    RefPtr<SchemaObject> copy = mark->clone(true);
    ASSERT_TRUE(copy);
    // The copy must have children of its own, and the original's point must still name the
    // original as its parent. Sharing or moving the children would break one of the two.
    EXPECT_NE(views->getObject(copy.get(), 0), views->getObject(mark, 0));
    EXPECT_EQ(origin->getObject(mark, 0)->getParentObject(), mark);
    EXPECT_TRUE(sameTree(copy.get(), mark));
}
