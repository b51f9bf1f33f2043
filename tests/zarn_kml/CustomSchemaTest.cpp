/*
 * Tests how a KML document's own Schema elements become Schema objects, and how elements of those
 * kinds are read, written and read again. The helpers build documents as text from one list of
 * type words. The tests parse that text, look the schemas up by name in sSchemaHash or through the
 * document's declared list, and inspect the objects by their fields. Round trips go through
 * LandbookContextImpl: write to a file in tempDir(), load it, then compare trees, declarations or
 * bytes. Schemas are compared by pointer, since two documents may declare different schemas under
 * one name.
 */
#include "KmlTestSupport.h"

#include "core/seams/LandbookContextImpl.h"
#include "kml/CustomSchema.h"
#include "landbook/Fields.h"
#include "landbook/Vocabulary.h"

#include <fstream>
#include <sstream>

using namespace kmltest;

namespace {

class CustomSchemaTest : public KmlTest {};

// The order here fixes field positions: declaration() turns word i into single field i and array
// field 14 + i, and the first test checks the fields by those positions. kSamples has to name the
// same words, or instance() would write elements that no declared field covers.
const char* const kWords[] = {"int",          "uint",          "short", "ushort", "float", "double", "bool",
                              "string",       "wstring",       "sharedstring", "sharedwstring", "Vec2f", "Vec3d",
                              "icon"};

// One value of each type word, as a document holds it, and as read back.
struct Sample {
    // Type word, also the suffix of the s_ and a_ element names that instance() writes.
    const char* word;
    // Already escaped for XML, because instance() pastes it between tags unchanged.
    const char* kml;
    // Expected toString() result in UTF-8, or null where the text form is not compared. Values
    // with null still take part in the tree and value comparisons after a round trip.
    const char* read;
};
// The integer samples sit at the ends of their ranges, so a reader that goes through a narrower or
// wrongly signed type changes them: -2147483648 is the lowest 32-bit int and 65535 the highest
// 16-bit unsigned value. The string samples use entities and character references, so that
// decoding is tested too; &#x5317; for instance has to come back as the three UTF-8 bytes E5 8C
// 97.
const Sample kSamples[] = {
    {"int", "-2147483648", "-2147483648"},
    {"uint", "4294967295", "4294967295"},
    {"short", "-32768", "-32768"},
    {"ushort", "65535", "65535"},
    {"float", "0.1", "0.1"},
    {"double", "-1234.5", "-1234.5"},
    {"bool", "1", "1"},
    {"string", "a&amp;b", "a&b"},
    {"wstring", "&#x5317;&#x4EAC;", "\xE5\x8C\x97\xE4\xBA\xAC"},
    {"sharedstring", "Z&#252;rich", "Z\xC3\xBCrich"},
    {"sharedwstring", "&quot;q&apos;", "\"q'"},
    {"Vec2f", "1.5,2", nullptr},
    {"Vec3d", "1,2,3", nullptr},
    {"icon", "http://x/i.png?a=1&amp;b=2", nullptr},
};

// Reads in binary mode, so line ends stay as written and two files can be compared byte for byte.
// A file that cannot be opened gives an empty string, which the callers see as missing markup.
std::string fileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A declaration of every single-value and array type word, an object field
// and an object list, under the given name and parent.
std::string declaration(const std::string& name, const std::string& parent)
{
    std::string d = "<Schema><name>" + name + "</name>";
    // An empty parent leaves the element out altogether, instead of writing an empty one.
    if (!parent.empty())
        d += "<parent>" + parent + "</parent>";
    for (const char* w : kWords)
        d += std::string("<SimpleField><name>s_") + w + "</name><type>" + w + "</type></SimpleField>";
    for (const char* w : kWords)
        d += std::string("<SimpleArrayField><name>a_") + w + "</name><type>" + w + "</type></SimpleArrayField>";
    // With 14 words the fields before this take positions 0 to 27, so origin is field 28 and views
    // field 29.
    d += "<ObjField><name>origin</name><type>Point</type></ObjField>";
    d += "<ObjArrayField><name>views</name><type>LookAt</type></ObjArrayField>";
    return d + "</Schema>";
}

// Builds one element of the kind that declaration() declares, with the fields in the order of the
// declaration. The name element is not declared there; it belongs to the parent kind, so the
// parent has to be a feature.
std::string instance(const std::string& name)
{
    std::string o = "<" + name + " id=\"t1\"><name>first</name>";
    for (const Sample& s : kSamples)
        o += std::string("<s_") + s.word + ">" + s.kml + "</s_" + s.word + ">";
    // Each array element is written twice with the same value, which is why the test expects a
    // count of 2 for each array field it reads.
    for (const Sample& s : kSamples)
        o += std::string("<a_") + s.word + ">" + s.kml + "</a_" + s.word + "><a_" + s.word + ">" + s.kml + "</a_" +
             s.word + ">";
    o += "<origin><Point><coordinates>1,2,3</coordinates></Point></origin>";
    o += "<views><LookAt><range>10</range></LookAt><LookAt><range>20</range></LookAt></views>";
    return o + "</" + name + ">";
}

// Puts the body directly inside Document, the one place where a Schema declaration is accepted.
// The default namespace covers the declared elements as well, so they need no prefix.
std::string document(const std::string& body)
{
    return "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" + body + "</Document></kml>";
}

// Gives the top feature when it is a Document, and null for a null root or another kind of
// feature. The pointer belongs to the tree under root and is good only as long as that tree lives.
Document* documentOf(const SchemaObject* root)
{
    return root ? dynamic_cast<Document*>(vocabulary()->kmlFeature->getObject(root, 0)) : nullptr;
}

// Searches depth first, testing an object before its children, and returns the first one whose
// schema is exactly the given pointer. An object of a derived schema does not match, nor does one
// whose schema merely has the same name. A null object gives null, so a missing child simply ends
// that branch.
const SchemaObject* firstOf(const SchemaObject* o, const Schema* schema)
{
    if (!o || o->getSchema() == schema)
        return o;
    // Goes through getAllFields() and not the own fields, because a declared kind may sit in a
    // field that its holder's schema inherits.
    for (const Schema::Field* g : o->getSchema()->getAllFields())
        if (g->getKind() == Schema::Field::Object)
            for (size_t i = 0; i < g->getCount(o); ++i)
                if (const SchemaObject* m = firstOf(g->getObject(o, int(i)), schema))
                    return m;
    return nullptr;
}

// Two schemas declare the same fields, and two objects of them hold the same values.
testing::AssertionResult sameDeclarations(const Schema* a, const Schema* b)
{
    // Only the fields each schema declares itself are compared, position by position; what is
    // inherited is covered by the parent check at the end. A different order therefore counts as a
    // difference.
    const auto& fa = a->getOwnFields();
    const auto& fb = b->getOwnFields();
    if (fa.size() != fb.size())
        return testing::AssertionFailure() << fa.size() << " fields against " << fb.size();
    for (size_t i = 0; i < fa.size(); ++i) {
        // One type word is wrapped in std::string so that the characters are compared and not the
        // two pointers. Object types are compared by pointer, because both declarations should
        // resolve a word such as Point to the same schema.
        if (fa[i]->name() != fb[i]->name() || fa[i]->getKind() != fb[i]->getKind() ||
            std::string(fa[i]->getTypeWord()) != fb[i]->getTypeWord() || fa[i]->isArray() != fb[i]->isArray() ||
            fa[i]->getObjSchema() != fb[i]->getObjSchema())
            return testing::AssertionFailure() << "field " << utf8(fa[i]->name()) << " differs";
    }
    if (a->getParent() != b->getParent())
        return testing::AssertionFailure() << "parents differ";
    return testing::AssertionSuccess();
}

// Pairs the own fields of the two schemas by position, so it means something only after
// sameDeclarations() has accepted them. Inherited values, such as the name of a Placemark, are not
// compared.
testing::AssertionResult sameValues(const SchemaObject* a, const SchemaObject* b)
{
    const auto& fa = a->getSchema()->getOwnFields();
    const auto& fb = b->getSchema()->getOwnFields();
    // Stopping at the shorter list keeps the indexing in range, but fields beyond it go unnoticed;
    // the comparison of the field counts is left to sameDeclarations().
    for (size_t i = 0; i < fa.size() && i < fb.size(); ++i) {
        if (fa[i]->getCount(a) != fb[i]->getCount(b))
            return testing::AssertionFailure() << utf8(fa[i]->name()) << ": counts differ";
        // Objects have no single text form to compare, so they are compared as whole trees.
        if (fa[i]->getKind() == Schema::Field::Object) {
            for (size_t k = 0; k < fa[i]->getCount(a); ++k)
                if (!sameTree(fa[i]->getObject(a, int(k)), fb[i]->getObject(b, int(k))))
                    return testing::AssertionFailure() << utf8(fa[i]->name()) << "[" << k << "] differs";
            continue;
        }
        // A single value is compared once even when its count is 0, so an unset field is compared
        // through its text as well.
        const int n = fa[i]->isArray() ? int(fa[i]->getCount(a)) : 1;
        for (int k = 0; k < n; ++k) {
            // Index -1 addresses the value of a single field; array elements count from 0.
            const int at = fa[i]->isArray() ? k : -1;
            if (fa[i]->toKmlString(a, at) != fb[i]->toKmlString(b, at))
                return testing::AssertionFailure() << utf8(fa[i]->name()) << ": '" << fa[i]->toKmlString(a, at)
                                                   << "' and '" << fb[i]->toKmlString(b, at) << "'";
        }
    }
    return testing::AssertionSuccess();
}

} // namespace

// Follows one document through its whole life: read, written, loaded from the file, read under
// another name and written a second time. Each stage is compared with the first, so the earlier
// checks on fields and values vouch for the later ones.
TEST_F(CustomSchemaTest, EveryTypeWordReadsWritesWithItsDeclarationAndReadsAgainEqual)
{
    std::u16string error;
    RefPtr<SchemaObject> first = read(document(declaration("Tally", "Placemark") + instance("Tally")), &error);
    ASSERT_TRUE(first) << utf8(error);
    Schema* tally = Schema::sSchemaHash.find(u"Tally");
    ASSERT_TRUE(tally);
    EXPECT_EQ(tally->getParent(), vocabulary()->placemark);
    // 14 single fields, 14 array fields, origin and views make 30. This has to be an ASSERT,
    // because the loop below indexes the list up to position 27.
    ASSERT_EQ(tally->getOwnFields().size(), 2 * std::size(kWords) + 2);
    for (size_t i = 0; i < std::size(kWords); ++i) {
        const Schema::Field* single = tally->getOwnFields()[i];
        // For i = 0 this is field 14, a_int, the partner of field 0, s_int.
        const Schema::Field* array = tally->getOwnFields()[std::size(kWords) + i];
        EXPECT_EQ(std::string(single->getTypeWord()), kWords[i]);
        EXPECT_FALSE(single->isArray());
        EXPECT_EQ(single->getKind(), Schema::Field::Element);
        EXPECT_EQ(std::string(array->getTypeWord()), kWords[i]);
        EXPECT_TRUE(array->isArray());
    }
    // The value classes, not only their words.
    EXPECT_TRUE(dynamic_cast<const Schema::SimpleField<int32_t>*>(tally->getField(u"s_int")));
    // A cast to the exact template tells apart types that give the same text, such as the shared
    // and the plain strings.
    EXPECT_TRUE(dynamic_cast<const Schema::SimpleField<RefPtr<SharedWString>>*>(tally->getField(u"s_sharedwstring")));
    EXPECT_TRUE(dynamic_cast<const Schema::SimpleArrayField<Vec3d>*>(tally->getField(u"a_Vec3d")));
    EXPECT_EQ(tally->getField(u"origin")->getKind(), Schema::Field::Object);
    EXPECT_EQ(tally->getField(u"views")->getObjSchema(), vocabulary()->lookAt);

    const SchemaObject* mark = firstOf(first.get(), tally);
    ASSERT_TRUE(mark);
    // An object of a declared kind with a parent is of the parent's class.
    EXPECT_TRUE(dynamic_cast<const Placemark*>(mark));
    // The name comes from a field of the parent kind, so this shows that inherited fields are
    // filled along with the declared ones.
    EXPECT_EQ(static_cast<const AbstractFeature*>(mark)->getName(), u"first");
    for (const Sample& s : kSamples) {
        if (!s.read)
            continue;
        const std::string word = s.word;
        EXPECT_EQ(utf8(tally->getField(toU16("s_" + word))->toString(mark, -1)), s.read) << word;
        const Schema::Field* a = tally->getField(toU16("a_" + word));
        // The count is asserted before element 1 is read. The second element is the one checked,
        // as it is lost first if a repeated element overwrites instead of appending.
        ASSERT_EQ(a->getCount(mark), 2u) << word;
        EXPECT_EQ(utf8(a->toString(mark, 1)), s.read) << word;
    }
    EXPECT_EQ(tally->getField(u"views")->getCount(mark), 2u);

    auto* context = ku::ZARN::LandbookContextImpl::getSingleton();
    const auto path = tempDir() / "tally.kml";
    context->writeKmlFile(first.get(), path.u16string().c_str());
    const std::string bytes = fileText(path);
    EXPECT_NE(bytes.find("<Schema>"), std::string::npos) << bytes;
    // The declaration has to come before the first object that uses it, since a reader meets the
    // element names in document order. The opening bracket in the search keeps it from matching
    // the name inside the declaration.
    EXPECT_LT(bytes.find("<Schema>"), bytes.find("<Tally")) << bytes;
    RefPtr<IObject> again = context->loadKmlFile(path.u16string().c_str());
    auto* second = dynamic_cast<SchemaObject*>(again.get());
    ASSERT_TRUE(second) << bytes;
    EXPECT_TRUE(sameTree(first.get(), second)) << bytes;
    // The copy read again declares its own kind, alike the first.
    ASSERT_TRUE(documentOf(second));
    ASSERT_EQ(documentOf(second)->getDeclaredSchemas().size(), 1u);
    EXPECT_TRUE(sameDeclarations(tally, documentOf(second)->getDeclaredSchemas()[0]));

    // The declaration written stands on its own: under a name not yet known
    // it makes a new schema with the same fields, and the values follow.
    std::string renamed = bytes;
    // Moves on by the six letters of the new name. Tally is still found inside Tally2, so
    // searching again from the same place would match without end. A match at 10 is replaced and
    // the search goes on at 16.
    for (size_t at = 0; (at = renamed.find("Tally", at)) != std::string::npos; at += 6)
        renamed.replace(at, 5, "Tally2");
    RefPtr<SchemaObject> third = read(renamed, &error);
    ASSERT_TRUE(third) << utf8(error) << renamed;
    Schema* tally2 = Schema::sSchemaHash.find(u"Tally2");
    ASSERT_TRUE(tally2);
    EXPECT_TRUE(sameDeclarations(tally, tally2));
    const SchemaObject* mark3 = firstOf(third.get(), tally2);
    ASSERT_TRUE(mark3);
    // Both marks are bare pointers into their trees, so first and third must stay alive up to
    // here.
    EXPECT_TRUE(sameValues(mark, mark3));

    // Writing is stable.
    const auto path2 = tempDir() / "tally-again.kml";
    // Writes the loaded copy and not the first tree, so the bytes agree only if reading lost
    // nothing that the writer uses.
    context->writeKmlFile(second, path2.u16string().c_str());
    EXPECT_EQ(fileText(path2), bytes);
}

// A declaration counts only directly inside a Document and needs a name element of its own. Each
// misplaced or unnamed case has to fail the whole read with the exact message; the line is 1
// throughout because each document is a single line.
TEST_F(CustomSchemaTest, MisplacedOrUnnamedDeclarationsAreErrors)
{
    const struct {
        const char* doc;
        const char16_t* error;
    } cases[] = {
        {"<kml><Folder><Schema><name>E1</name></Schema></Folder></kml>",
         u"Parse error: Illegal syntax: <Schema> must be contained by <Document> at line: 1"},
        {"<kml><Schema><name>E2</name></Schema></kml>",
         u"Parse error: Illegal syntax: <Schema> must be contained by <Document> at line: 1"},
        {"<Schema><name>E3</name></Schema>",
         u"Parse error: Illegal syntax: <Schema> must be contained by <Document> at line: 1"},
        {"<kml><Document><Schema><SimpleField><name>f</name><type>int</type></SimpleField></Schema></Document></kml>",
         u"Parse error: Parse Error: Schema must have name! at line: 1"},
        // <parent> is no name.
        {"<kml><Document><Schema><parent>Placemark</parent><ObjField/></Schema></Document></kml>",
         u"Parse error: Parse Error: Schema must have name! at line: 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.doc), c.error) << c.doc;
    // A declaration inside a declaration is no declaration; the document
    // around it reads on.
    std::u16string error;
    // Inner stands inside a field of Outer, before that field's own name and type. Those two still
    // have to reach the field, which shows that skipping the inner declaration does not end the
    // outer one early.
    RefPtr<SchemaObject> nested =
        read("<kml><Document><Schema><name>Outer</name><SimpleField><Schema><name>Inner</name></Schema>"
             "<name>f</name><type>int</type></SimpleField></Schema><Placemark><name>after</name></Placemark>"
             "</Document></kml>",
             &error);
    ASSERT_TRUE(nested) << utf8(error);
    EXPECT_FALSE(Schema::sSchemaHash.find(u"Inner"));
    ASSERT_TRUE(Schema::sSchemaHash.find(u"Outer"));
    EXPECT_TRUE(Schema::sSchemaHash.find(u"Outer")->getField(u"f"));
    EXPECT_EQ(countPlacemarks(nested.get()), 1u);
    // Documents that failed to read must leave no schema behind under the name they gave.
    EXPECT_FALSE(Schema::sSchemaHash.find(u"E1"));
    EXPECT_FALSE(Schema::sSchemaHash.find(u"E2"));
}

// One document gathers the declarations that are incomplete, unknown or already taken. None of
// them is an error: the read succeeds, and the checks tell what was registered, what was dropped
// and what was kept as foreign markup.
TEST_F(CustomSchemaTest, DeclarationsThatMakeNothingOrReuseWhatIsThere)
{
    std::u16string error;
    RefPtr<SchemaObject> root = read(document(
        // Already registered: nothing declared, still listed by the document.
        "<Schema><name>Placemark</name><SimpleField><name>extra</name><type>int</type></SimpleField></Schema>"
        // A name and no field: nothing registered.
        "<Schema><name>Bare</name></Schema>"
        // Unknown words (wrong case) and schemas make no field; an unknown
        // parent gives none; a field without its own name takes the last one;
        // foreign markup in a declaration is dropped.
        "<Schema><x:note xmlns:x=\"urn:n\">hi</x:note><name>Loose</name><parent>NoSuchKind</parent>"
        "<SimpleField><name>n</name><type>Int</type></SimpleField>"
        "<ObjField><name>o</name><type>NoSuchKind</type></ObjField>"
        "<SimpleField><name>k</name><type>double</type></SimpleField>"
        "<SimpleArrayField><type>uint</type></SimpleArrayField>"
        "<ObjField><type>Point</type></ObjField></Schema>"
        "<Loose><k>2.5</k><Point><coordinates>3,4</coordinates></Point></Loose>"),
        &error);
    ASSERT_TRUE(root) << utf8(error);
    EXPECT_FALSE(vocabulary()->placemark->getField(u"extra"));
    EXPECT_FALSE(Schema::sSchemaHash.find(u"Bare"));
    Schema* loose = Schema::sSchemaHash.find(u"Loose");
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->getParent());
    EXPECT_FALSE(loose->getField(u"n"));
    EXPECT_FALSE(loose->getField(u"o"));
    // Five fields are declared. n and o are dropped for their unknown types, which leaves the
    // double k, the uint array and the Point field. The ASSERT guards the indexing below.
    ASSERT_EQ(loose->getOwnFields().size(), 3u);
    EXPECT_EQ(loose->getOwnFields()[1]->name(), u"k");
    EXPECT_TRUE(loose->getOwnFields()[1]->isArray());
    // The object field named "k" too (the last name): a named object field.
    EXPECT_EQ(loose->getOwnFields()[2]->name(), u"k");
    Document* doc = documentOf(root.get());
    ASSERT_TRUE(doc);
    // Three declarations give two entries: Placemark, which resolves to the existing schema, and
    // Loose. Bare made no schema, so there is nothing to list for it.
    ASSERT_EQ(doc->getDeclaredSchemas().size(), 2u);
    EXPECT_EQ(doc->getDeclaredSchemas()[0], vocabulary()->placemark);
    EXPECT_EQ(doc->getDeclaredSchemas()[1], loose);
    // Without a parent: a plain schema object, which no document takes as a
    // child; its element is kept as it stands.
    RefPtr<SchemaObject> o = loose->createInstance(nullptr, KmlId());
    ASSERT_TRUE(o);
    // typeid compares the exact class. A dynamic_cast to SchemaObject would also accept an object
    // of any class derived from it.
    EXPECT_EQ(typeid(*o), typeid(SchemaObject));
    EXPECT_FALSE(firstOf(root.get(), loose));
    ASSERT_TRUE(doc->getForeignContent());
    EXPECT_NE(doc->getForeignContent()->elements.find(u"<k>2.5</k>"), std::u16string::npos);

    // A later document naming the same schema declares its own; the first
    // stays as it was.
    RefPtr<SchemaObject> again = read(document("<Schema><name>Loose</name><SimpleField><name>z</name>"
                                               "<type>int</type></SimpleField></Schema><Loose><k>1</k></Loose>"),
                                      &error);
    ASSERT_TRUE(again) << utf8(error);
    EXPECT_EQ(loose->getOwnFields().size(), 3u);
    ASSERT_TRUE(documentOf(again.get()));
    ASSERT_EQ(documentOf(again.get())->getDeclaredSchemas().size(), 1u);
    // Taken from the document's own list, because a lookup by name could not tell the two schemas
    // called Loose apart.
    const Schema* own = documentOf(again.get())->getDeclaredSchemas()[0];
    EXPECT_NE(own, loose);
    ASSERT_EQ(own->getOwnFields().size(), 1u);
    EXPECT_EQ(own->getOwnFields()[0]->name(), u"z");
}

TEST_F(CustomSchemaTest, EachDocumentReadsAndWritesWithItsOwnDeclaration)
{
    // Two documents declare one name with other fields: each value is read
    // with its own document's fields, and each copy is written with its own
    // declaration; a document that declares the name twice keeps its first.
    const struct {
        const char* fields;
        // Also the text expected from toString() and between the tags of the written copy, so it
        // has to be in the form the writer uses.
        const char* value;  // of the field "depth"
        const char* typeWord;
    } cases[] = {
        {"<SimpleField><name>depth</name><type>int</type></SimpleField>", "12", "int"},
        {"<SimpleField><name>depth</name><type>string</type></SimpleField>"
         "<SimpleField><name>unit</name><type>string</type></SimpleField>",
         "very deep", "string"},
        {"<SimpleArrayField><name>depth</name><type>double</type></SimpleArrayField>", "2.5", "double"},
    };
    auto* context = ku::ZARN::LandbookContextImpl::getSingleton();
    // Keeps the earlier trees alive while the next document is read, so that different schemas of
    // one name really exist side by side.
    std::vector<RefPtr<SchemaObject>> kept;
    for (const auto& c : cases) {
        std::u16string error;
        RefPtr<SchemaObject> root = read(
            document(std::string("<Schema><name>Sounding</name><parent>Placemark</parent>") + c.fields +
                     "</Schema><Schema><name>Sounding</name><SimpleField><name>other</name><type>int</type>"
                     "</SimpleField></Schema><Sounding><name>s</name><depth>" + c.value + "</depth></Sounding>"),
            &error);
        ASSERT_TRUE(root) << c.fields << ": " << utf8(error);
        kept.push_back(root);
        Document* doc = documentOf(root.get());
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->getDeclaredSchemas().size(), 1u) << c.fields;
        const Schema* own = doc->getDeclaredSchemas()[0];
        EXPECT_FALSE(own->getField(u"other")) << c.fields;
        // The search goes by schema pointer, so a hit proves that the element was made with this
        // document's declaration and not with one left from an earlier case.
        const SchemaObject* sounding = firstOf(root.get(), own);
        ASSERT_TRUE(sounding) << c.fields;
        const Schema::Field* depth = own->getField(u"depth");
        ASSERT_TRUE(depth) << c.fields;
        EXPECT_EQ(std::string(depth->getTypeWord()), c.typeWord);
        // Array values are read from element 0, a single value with index -1.
        EXPECT_EQ(utf8(depth->toString(sounding, depth->isArray() ? 0 : -1)), c.value) << c.fields;

        const auto path = tempDir() / "sounding.kml";
        context->writeKmlFile(root.get(), path.u16string().c_str());
        const std::string bytes = fileText(path);
        EXPECT_NE(bytes.find(std::string("<type>") + c.typeWord + "</type>"), std::string::npos) << bytes;
        // The bracket before the value makes the match cover the whole text, so 12 would not be
        // found at the end of a longer number.
        EXPECT_NE(bytes.find(std::string(">") + c.value + "</depth>"), std::string::npos) << bytes;
        EXPECT_EQ(bytes.find("<name>other</name>"), std::string::npos) << bytes;
    }
}

// Covers object fields that refer to other declared kinds. Pin holds a Point without naming the
// field, Board holds a list of Pins, and BigPin derives from Pin and is accepted in that list
// although it is declared after Board.
TEST_F(CustomSchemaTest, ObjectFieldWithoutNameTakesItsElementAndDeclaredKindsNest)
{
    std::u16string error;
    // The first field has no name: an object field matched by its element.
    // A declared kind is the type of another's field and the parent of a third.
    RefPtr<SchemaObject> root = read(document("<Schema><name>Pin</name><ObjField><type>Point</type></ObjField>"
                                              "<SimpleField><name>w</name><type>int</type></SimpleField></Schema>"
                                              "<Schema><name>Board</name><parent>Placemark</parent><ObjArrayField><name>pins</name>"
                                              "<type>Pin</type></ObjArrayField></Schema>"
                                              "<Schema><name>BigPin</name><parent>Pin</parent>"
                                              "<SimpleField><name>size</name><type>ushort</type></SimpleField>"
                                              "</Schema>"
                                              "<Board><pins><Pin><Point><coordinates>1,2</coordinates></Point>"
                                              "<w>5</w></Pin><BigPin><w>6</w><size>7</size></BigPin></pins>"
                                              "</Board>"),
                                     &error);
    ASSERT_TRUE(root) << utf8(error);
    Schema* pin = Schema::sSchemaHash.find(u"Pin");
    Schema* board = Schema::sSchemaHash.find(u"Board");
    Schema* bigPin = Schema::sSchemaHash.find(u"BigPin");
    ASSERT_TRUE(pin && board && bigPin);
    // Without a name there is nothing to look the field up by, so the checks below reach it as own
    // field 0 of Pin.
    EXPECT_FALSE(pin->getOwnFields()[0]->getName());
    const SchemaObject* b = firstOf(root.get(), board);
    ASSERT_TRUE(b);
    const Schema::Field* pins = board->getField(u"pins");
    ASSERT_EQ(pins->getCount(b), 2u);
    const SchemaObject* p = pins->getObject(b, 0);
    EXPECT_EQ(pin->getOwnFields()[0]->getCount(p), 1u);
    EXPECT_EQ(pin->getOwnFields()[0]->getObject(p, 0)->getSchema(), vocabulary()->point);
    const SchemaObject* big = pins->getObject(b, 1);
    // The object keeps its derived schema; being held by a field of type Pin does not reduce it to
    // a Pin.
    EXPECT_EQ(big->getSchema(), bigPin);
    // w is declared by Pin and size by BigPin, so this reads one inherited and one own value of
    // the same object.
    EXPECT_EQ(utf8(bigPin->getField(u"w")->toString(big, -1)), "6");
    EXPECT_EQ(utf8(bigPin->getField(u"size")->toString(big, -1)), "7");

    auto* context = ku::ZARN::LandbookContextImpl::getSingleton();
    const auto path = tempDir() / "board.kml";
    context->writeKmlFile(root.get(), path.u16string().c_str());
    RefPtr<IObject> again = context->loadKmlFile(path.u16string().c_str());
    ASSERT_TRUE(again) << fileText(path);
    EXPECT_TRUE(sameTree(root.get(), dynamic_cast<SchemaObject*>(again.get()))) << fileText(path);
    // The order of declarations is kept: a kind before those that use it.
    const std::string bytes = fileText(path);
    // The tags are part of the search text, because Pin alone would also match inside BigPin.
    EXPECT_LT(bytes.find("<name>Pin</name>"), bytes.find("<name>Board</name>"));
    EXPECT_LT(bytes.find("<name>Board</name>"), bytes.find("<name>BigPin</name>"));
}

// For each form four things must hold: no schema is registered, the document lists no declaration,
// the markup is in the foreign content, and a written copy loads back as the same tree.
TEST_F(CustomSchemaTest, ExtendedDataSchemasWithAttributesAreKeptAsTheyStand)
{
    // The typed-data forms name their schema by attribute (KML 2.2: an id,
    // often without a name): they declare no element kind, and are written
    // back unchanged, whatever fields they list.
    const struct {
        const char* schema;
        // For the first form this is the name attribute, for the others the id, since either might
        // be mistaken for the name of a kind.
        const char* kind; // a name the form must not register
        const char16_t* kept; // markup the written copy holds
    } cases[] = {
        {"<Schema name=\"Trail\" id=\"TrailId\"><SimpleField type=\"string\" name=\"surface\"/></Schema>", "Trail",
         u"name=\"surface\""},
        {"<Schema id=\"TrailOnlyId\"><SimpleField type=\"string\" name=\"surface\"><displayName>Surface"
         "</displayName></SimpleField><SimpleField type=\"int\" name=\"width\"/></Schema>",
         "TrailOnlyId", u"<displayName>Surface</displayName>"},
        {"<Schema id=\"TrackId\"><gx:SimpleArrayField xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
         "name=\"heartrate\" type=\"int\"><displayName>Heart rate</displayName></gx:SimpleArrayField></Schema>",
         "TrackId", u"gx:SimpleArrayField"},
    };
    auto* context = ku::ZARN::LandbookContextImpl::getSingleton();
    for (const auto& c : cases) {
        std::u16string error;
        RefPtr<SchemaObject> root = read(document(std::string(c.schema) + "<Placemark><name>p</name></Placemark>"),
                                         &error);
        ASSERT_TRUE(root) << c.schema << ": " << utf8(error);
        EXPECT_FALSE(Schema::sSchemaHash.find(toU16(c.kind))) << c.schema;
        Document* doc = documentOf(root.get());
        ASSERT_TRUE(doc && doc->getForeignContent()) << c.schema;
        EXPECT_NE(doc->getForeignContent()->elements.find(c.kept), std::u16string::npos) << c.schema;
        EXPECT_TRUE(doc->getDeclaredSchemas().empty()) << c.schema;
        const auto path = tempDir() / "typed-data.kml";
        context->writeKmlFile(root.get(), path.u16string().c_str());
        const std::string bytes = fileText(path);
        EXPECT_NE(bytes.find(utf8(c.kept)), std::string::npos) << bytes;
        // The id differs from kind only in the first case, where kind holds the name Trail and the
        // id is TrailId.
        EXPECT_NE(bytes.find(std::string("id=\"") + (std::string(c.kind) == "Trail" ? "TrailId" : c.kind)),
                  std::string::npos)
            << bytes;
        RefPtr<IObject> again = context->loadKmlFile(path.u16string().c_str());
        ASSERT_TRUE(again) << bytes;
        EXPECT_TRUE(sameTree(root.get(), dynamic_cast<SchemaObject*>(again.get()))) << bytes;
    }
}
