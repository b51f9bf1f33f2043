/*
 * Gives the KML tests their common tools: reading a document from memory, comparing two trees,
 * counting what a tree holds and finding a place for files. Reading turns the parser's exception
 * into a null result and a text, so that tests can assert on either. Comparing and counting both
 * descend through the object fields of each object's schema, and so need no knowledge of
 * particular classes of children.
 */
#include "KmlTestSupport.h"

#include "kml/CustomSchema.h"
#include "landbook/Vocabulary.h"

#include <cstdlib>

namespace kmltest {

// Sets error only when parsing fails, so the caller should pass in an empty string if it wants to
// tell success by it. A maxText of 0 leaves the handler's own limit in place. Exceptions of types
// other than std::u16string pass through.
RefPtr<SchemaObject> read(const std::string& document, std::u16string* error, const char16_t* path, size_t maxText)
{
    ku::ZARN::KmlHandler handler(path, 2);
    if (maxText)
        handler.setMaxTextLength(maxText);
    try {
        return handler.parseFile(document.data(), document.size());
    } catch (const std::u16string& e) {
        if (error)
            *error = e;
        return nullptr;
    }
}

std::u16string errorOf(const std::string& document)
{
    std::u16string error;
    read(document, &error);
    return error;
}

std::string utf8(const std::u16string& s)
{
    return toUtf8(s);
}

namespace {

// One schema, or two declarations alike: each document that declares a kind
// has a schema of its own, so a written copy read again has an equal one.
bool alike(const Schema* a, const Schema* b)
{
    if (a == b)
        return true;
    // Two different schema objects can match only if both were declared by documents; built-in
    // kinds must be the same object. The parents are compared in the same way, and the recursion
    // up the chain ends at a shared parent or at null.
    if (!a || !b || a->getName() != b->getName() || !ku::ZARN::CustomSchema::isDeclared(a) ||
        !ku::ZARN::CustomSchema::isDeclared(b) || !alike(a->getParent(), b->getParent()))
        return false;
    // Own fields are enough here, since inherited ones are covered by comparing the parents.
    const auto& fa = a->getOwnFields();
    const auto& fb = b->getOwnFields();
    if (fa.size() != fb.size())
        return false;
    // Fields are matched by position, so the same fields in another order do not count as alike.
    // One type word is made a std::string so that the text is compared and not two pointers.
    for (size_t i = 0; i < fa.size(); ++i)
        if (fa[i]->name() != fb[i]->name() || fa[i]->getKind() != fb[i]->getKind() ||
            std::string(fa[i]->getTypeWord()) != fb[i]->getTypeWord() || fa[i]->isArray() != fb[i]->isArray() ||
            !alike(fa[i]->getObjSchema(), fb[i]->getObjSchema()))
            return false;
    return true;
}

} // namespace

// Walks both trees side by side and stops at the first difference, which the message describes
// with the schema and field it was found in. Two null trees are the same; one null tree is a
// failure.
testing::AssertionResult sameTree(const SchemaObject* a, const SchemaObject* b)
{
    if (!a || !b)
        return a == b ? testing::AssertionSuccess() : testing::AssertionFailure() << "one tree is empty";
    const std::string where = utf8(a->getSchema()->getName());
    if (!alike(a->getSchema(), b->getSchema()))
        return testing::AssertionFailure() << where << " against " << utf8(b->getSchema()->getName());
    if (!(a->getId() == b->getId()))
        return testing::AssertionFailure() << where << ": ids " << utf8(a->getId().text()) << " and "
                                           << utf8(b->getId().text());
    const ForeignContent* fa = a->getForeignContent();
    const ForeignContent* fb = b->getForeignContent();
    // An object without foreign content and one whose foreign content is empty are treated alike.
    const std::u16string ea = fa ? fa->elements : u"", eb = fb ? fb->elements : u"";
    const std::u16string aa = fa ? fa->attributes : u"", ab = fb ? fb->attributes : u"";
    if (ea != eb || aa != ab)
        return testing::AssertionFailure() << where << ": foreign content '" << utf8(ea + aa) << "' and '"
                                           << utf8(eb + ab) << "'";
    const auto& fieldsA = a->getSchema()->getAllFields();
    const auto& fieldsB = b->getSchema()->getAllFields();
    // The schemas are alike at this point, so field k means the same in both lists. Still, f is
    // used only on a and g only on b, because each tree may have its own declaration of the kind.
    for (size_t k = 0; k < fieldsA.size() && k < fieldsB.size(); ++k) {
        const Schema::Field* f = fieldsA[k];
        const Schema::Field* g = fieldsB[k];
        if (f->getKind() == Schema::Field::Object) {
            if (f->getCount(a) != g->getCount(b))
                return testing::AssertionFailure() << where << "." << utf8(f->name()) << ": counts differ";
            for (size_t i = 0; i < f->getCount(a); ++i) {
                // The inner result is passed up unchanged, so the message names the object where
                // the difference lies and not its ancestors.
                auto r = sameTree(f->getObject(a, int(i)), g->getObject(b, int(i)));
                if (!r)
                    return r;
            }
        } else if (f->isArray()) {
            if (f->getCount(a) != g->getCount(b))
                return testing::AssertionFailure() << where << "." << utf8(f->name()) << ": counts differ";
            for (size_t i = 0; i < f->getCount(a); ++i)
                if (f->toKmlString(a, int(i)) != g->toKmlString(b, int(i)))
                    return testing::AssertionFailure() << where << "." << utf8(f->name()) << "[" << i << "]: '"
                                                       << f->toKmlString(a, int(i)) << "' and '"
                                                       << g->toKmlString(b, int(i)) << "'";
        } else if (a->isFieldSet(f) != b->isFieldSet(g) || f->toString(a, -1) != g->toString(b, -1)) {
            // Reached also when the texts are equal but only one side has the field set: a value
            // given explicitly is not the same as a default, since the writer could treat them
            // differently.
            return testing::AssertionFailure() << where << "." << utf8(f->name()) << ": '"
                                               << utf8(f->toString(a, -1)) << "' and '" << utf8(g->toString(b, -1))
                                               << "'";
        }
    }
    return testing::AssertionSuccess();
}

namespace {

// Visits an object before its children, in the order of its object fields. The visitor is handed
// on by reference, so what it counts adds up over the whole tree.
template <class Visit>
void walk(const SchemaObject* o, Visit&& visit)
{
    if (!o)
        return;
    visit(o);
    for (const Schema::Field* f : o->getSchema()->getAllFields())
        if (f->getKind() == Schema::Field::Object)
            for (size_t i = 0; i < f->getCount(o); ++i)
                walk(f->getObject(o, int(i)), visit);
}

} // namespace

size_t countPlacemarks(const SchemaObject* o)
{
    size_t n = 0;
    // The comparison adds 1 or 0. Kinds derived from Placemark are counted too.
    walk(o, [&](const SchemaObject* x) { n += dynamic_cast<const Placemark*>(x) != nullptr; });
    return n;
}

size_t countCoordinates(const SchemaObject* o)
{
    size_t n = 0;
    // Only geometries that hold coordinates of their own add to the sum; the parts of a composite
    // one are visited as children and counted there.
    walk(o, [&](const SchemaObject* x) {
        if (auto* g = dynamic_cast<const Geometry*>(x))
            if (g->getCoordinates())
                n += g->getCoordinates()->size();
    });
    return n;
}

std::filesystem::path tempDir()
{
    // TMPDIR decides the place when it is set, otherwise /tmp is used. The directory is made on
    // each call if needed, and one that exists already is no error.
    const char* t = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(t ? t : "/tmp") / "zarn_kml";
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace kmltest
