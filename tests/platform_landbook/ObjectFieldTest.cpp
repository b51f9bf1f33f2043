/*
 * Checks fields that hold child objects, either one child or a list, from their creation by tag
 * and schema name to storing, writing, copying and cloning. The shared Family registers a child
 * schema first and then builds parent fields that refer to it by name. Children record the parents
 * they are told about, and an observer counts change notifications, so the tests can see both
 * effects of a store. Copying shares the children and cloning makes new ones, and both act only
 * when their last argument is true.
 */
#include "landbook/Features.h"
#include "landbook/Fields.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

using namespace ku::landbook;

namespace {

// Records what it is told about its parents.
class Child : public SchemaObject {
public:
    using SchemaObject::SchemaObject;
    // Records the call before handing it to the base class. A null parent means the child was
    // detached, so the list shows the order of detaching and attaching.
    void onParented(SchemaObject* parent) override
    {
        told.push_back(parent);
        SchemaObject::onParented(parent);
    }
    std::vector<SchemaObject*> told;
};

// Factory passed to the schemas so that their createInstance yields Child objects, which is what
// makes the cast in Family::child valid.
SchemaObject* makeChild(const Schema* s, const RefPtr<SharedWString>& base, const KmlId& id)
{
    return new Child(s, base, id);
}

// Counts notifications for whichever field changed, so a test can check the total over several
// fields.
struct Counter : SchemaObject::Observer {
    int changes = 0;
    void onAttrChanged(SchemaObject*, const Schema::Field*) override { ++changes; }
};

struct Family {
    // Must be constructed before the fields below, because making them looks this schema up by its
    // name.
    Schema childSchema{u"ObjFieldTestChild", 0, nullptr, &makeChild};
    Schema::SimpleField<int32_t>* value = childSchema.add<Schema::SimpleField<int32_t>>(u"value");
    // Uses the same factory as the child schema, so its objects have the same C++ class. A field
    // that refuses them must therefore be checking the schema, not the class.
    Schema otherSchema{u"ObjFieldTestOther", 0, nullptr, &makeChild};
    Schema parentSchema{u"ObjFieldTestParent", 0, nullptr};
    Schema::Field* one = add(u"ObjField", u"one");
    Schema::Field* list = add(u"ObjArrayField", u"a<b");
    // Has no name, so its declaration is written without a name element.
    Schema::Field* inlineOne = add(u"ObjField", nullptr);

    Schema::Field* add(std::u16string_view tag, const char16_t* name)
    {
        auto f = gMakeObjectField(&parentSchema, tag, name, u"ObjFieldTestChild");
        // Taken before the move, after which f is empty; from then on the parent schema owns the
        // field.
        Schema::Field* raw = f.get();
        EXPECT_TRUE(parentSchema.adopt(std::move(f)));
        return raw;
    }
    RefPtr<SchemaObject> parent() { return parentSchema.createInstance(nullptr, KmlId()); }
    RefPtr<Child> child(int v)
    {
        RefPtr<SchemaObject> c = childSchema.createInstance(nullptr, KmlId());
        value->setValue(c.get(), v);
        // The new reference is taken while c still holds its own, so the object survives c going
        // out of scope.
        return RefPtr<Child>(static_cast<Child*>(c.get()));
    }
};

Family& family()
{
    static Family* f = new Family;
    return *f;
}

std::string kmlOf(const Schema::Field* f, const SchemaObject* o)
{
    std::ostringstream out;
    WriteState state{out, 0};
    f->writeKml(o, state);
    return out.str();
}

std::string schemaOf(const Schema::Field* f)
{
    std::ostringstream out;
    WriteState state{out, 0};
    f->writeSchema(state);
    return out.str();
}

} // namespace

TEST(ObjectFields, AreMadeOnlyForRegisteredSchemasAndWriteTheirDeclarations)
{
    Family& f = family();
    Schema other{nullptr, 0, nullptr};
    // Three reasons for refusal: a child schema that is not registered, an empty schema name, and
    // a tag that is not one of the two object field tags. The result is then an empty pointer.
    EXPECT_FALSE(gMakeObjectField(&other, u"ObjField", u"x", u"NoSuchSchema"));
    EXPECT_FALSE(gMakeObjectField(&other, u"ObjArrayField", u"x", u""));
    EXPECT_FALSE(gMakeObjectField(&other, u"SimpleField", u"x", u"ObjFieldTestChild"));
    EXPECT_EQ(f.one->getObjSchema(), &f.childSchema);
    EXPECT_EQ(f.one->getKind(), Schema::Field::Object);
    EXPECT_TRUE(f.list->isArray());
    const std::string in1 = gIndent(1);
    EXPECT_EQ(schemaOf(f.one), "<ObjField>\n" + in1 + "<name>one</name>\n" + in1 +
                                   "<type>ObjFieldTestChild</type>\n</ObjField>\n");
    // The field name a<b is escaped in the declaration, as it would otherwise break the markup.
    EXPECT_EQ(schemaOf(f.list), "<ObjArrayField>\n" + in1 + "<name>a&lt;b</name>\n" + in1 +
                                    "<type>ObjFieldTestChild</type>\n</ObjArrayField>\n");
    EXPECT_EQ(schemaOf(f.inlineOne), "<ObjField>\n" + in1 + "<type>ObjFieldTestChild</type>\n</ObjField>\n");
}

TEST(ObjectFields, StoringTellsTheChildItsParentAndNotifiesOnce)
{
    Family& f = family();
    auto* one = static_cast<Schema::ObjField*>(f.one);
    RefPtr<SchemaObject> p = f.parent();
    RefPtr<Child> a = f.child(1), b = f.child(2);
    Counter counter;
    p->addObserver(&counter);
    EXPECT_TRUE(one->setValue(p.get(), a));
    EXPECT_EQ(a->told, (std::vector<SchemaObject*>{p.get()}));
    EXPECT_TRUE(one->setValue(p.get(), a));
    // Storing the held child again detaches it and attaches it once more, hence parent, null,
    // parent. The observer still hears one change per store.
    EXPECT_EQ(a->told, (std::vector<SchemaObject*>{p.get(), nullptr, p.get()}));
    EXPECT_EQ(counter.changes, 2);
    EXPECT_TRUE(one->setValue(p.get(), b));
    EXPECT_EQ(a->getParentObject(), nullptr);
    EXPECT_EQ(one->getValue(p.get()).get(), b.get());
    // A single-child field ignores the index, so 5 returns the same child.
    EXPECT_EQ(one->getObject(p.get(), 5), b.get());
    // A child of another schema is refused; null empties the field.
    RefPtr<SchemaObject> stranger = f.otherSchema.createInstance(nullptr, KmlId());
    EXPECT_FALSE(one->set(p.get(), stranger.get(), -1));
    EXPECT_EQ(one->getValue(p.get()).get(), b.get());
    EXPECT_TRUE(one->set(p.get(), nullptr, -1));
    EXPECT_EQ(one->getCount(p.get()), 0u);
    EXPECT_EQ(b->getParentObject(), nullptr);
    // Three accepted setValue calls and the store of null make 4; the refused stranger sent no
    // notification.
    EXPECT_EQ(counter.changes, 4);
    // The counter is destroyed before p, since it was declared later, so it has to be taken off
    // the object first.
    p->removeObserver(&counter);
}

TEST(ObjectFields, ListsGrowWithEmptyElementsUpToTheirLimit)
{
    Family& f = family();
    RefPtr<SchemaObject> p = f.parent();
    RefPtr<Child> c = f.child(7);
    Counter counter;
    p->addObserver(&counter);
    // Storing at index 2 of an empty list makes three elements, with 0 and 1 left null, and counts
    // as one change.
    EXPECT_TRUE(f.list->set(p.get(), c.get(), 2));
    EXPECT_EQ(counter.changes, 1);
    ASSERT_EQ(f.list->getCount(p.get()), 3u);
    EXPECT_EQ(f.list->getObject(p.get(), 0), nullptr);
    EXPECT_EQ(f.list->getObject(p.get(), 2), c.get());
    EXPECT_EQ(f.list->getObject(p.get(), 3), nullptr);
    // When storing, -1 means append, but when reading it is simply out of range and gives null.
    EXPECT_EQ(f.list->getObject(p.get(), -1), nullptr);
    EXPECT_EQ(c->getParentObject(), p.get());
    // For INT_MAX the needed size, index + 1, does not fit in an int, so the index has to be
    // refused before that sum is made. The next call tries the first index past the limit, as the
    // highest valid one is kMaxArrayElements - 1.
    EXPECT_FALSE(f.list->set(p.get(), c.get(), INT_MAX));
    EXPECT_FALSE(f.list->set(p.get(), c.get(), int(kMaxArrayElements)));
    EXPECT_EQ(f.list->getCount(p.get()), 3u);
    const std::string in1 = gIndent(1);
    // One element named after the field wraps the list, and a child's element is named after its
    // schema. The null elements 0 and 1 leave no trace, so positions are not kept in KML.
    EXPECT_EQ(kmlOf(f.list, p.get()), "<a&lt;b>\n" + in1 + "<ObjFieldTestChild>\n" + std::string(gIndent(2)) +
                                          "<value>7</value>\n" + in1 + "</ObjFieldTestChild>\n</a&lt;b>\n");
    EXPECT_TRUE(f.list->set(p.get(), nullptr, 2));
    EXPECT_EQ(c->getParentObject(), nullptr);
    EXPECT_EQ(kmlOf(f.list, p.get()), "") << "empty elements write nothing";
    RefPtr<SchemaObject> empty = f.parent();
    EXPECT_EQ(kmlOf(f.list, empty.get()), "");
    EXPECT_EQ(kmlOf(f.one, empty.get()), "");
    p->removeObserver(&counter);
}

TEST(ObjectFields, CopySharesClonesCopyAndNeitherActsWithoutTheFlag)
{
    Family& f = family();
    RefPtr<SchemaObject> src = f.parent(), dst = f.parent();
    RefPtr<Child> a = f.child(1), b = f.child(2), old = f.child(3);
    f.one->set(src.get(), a.get(), -1);
    f.list->set(src.get(), b.get(), -1);
    // Appends an empty element, making the source list b, null. The copies below must keep that
    // second place.
    f.list->set(src.get(), nullptr, -1);
    f.one->set(dst.get(), old.get(), -1);
    // Makes the destination longer than the source, four elements against two, so that copying has
    // something to cut.
    for (int i = 0; i < 4; ++i)
        f.list->set(dst.get(), old.get(), i);

    // With the flag false neither call may change anything: old stays in place and the list keeps
    // its four elements.
    for (const Schema::Field* field : {f.one, f.list}) {
        field->copy(dst.get(), src.get(), false);
        field->clone(dst.get(), src.get(), false);
    }
    EXPECT_EQ(f.one->getObject(dst.get(), 0), old.get());
    EXPECT_EQ(f.list->getCount(dst.get()), 4u);

    f.one->copy(dst.get(), src.get(), true);
    f.list->copy(dst.get(), src.get(), true);
    EXPECT_EQ(f.one->getObject(dst.get(), 0), a.get());
    // The child is now held by both objects but has one parent, the one that stored it last.
    EXPECT_EQ(a->getParentObject(), dst.get());
    ASSERT_EQ(f.list->getCount(dst.get()), 2u);
    EXPECT_EQ(f.list->getObject(dst.get(), 0), b.get());
    EXPECT_EQ(f.list->getObject(dst.get(), 1), nullptr);
    EXPECT_EQ(f.one->compare(dst.get(), src.get()), 0);
    EXPECT_TRUE(f.one->equals(dst.get(), src.get()));

    RefPtr<SchemaObject> fresh = f.parent();
    f.one->clone(fresh.get(), src.get(), true);
    f.list->clone(fresh.get(), src.get(), true);
    const SchemaObject* copied = f.one->getObject(fresh.get(), 0);
    ASSERT_TRUE(copied);
    // A clone is a different object with the same content: value 1 is carried over, its parent is
    // the new owner, and its KML matches the source's.
    EXPECT_NE(copied, a.get());
    EXPECT_EQ(f.value->getValue(copied), 1);
    EXPECT_EQ(copied->getParentObject(), fresh.get());
    ASSERT_EQ(f.list->getCount(fresh.get()), 2u);
    EXPECT_NE(f.list->getObject(fresh.get(), 0), b.get());
    EXPECT_EQ(f.value->getValue(f.list->getObject(fresh.get(), 0)), 2);
    EXPECT_EQ(f.list->getObject(fresh.get(), 1), nullptr);
    EXPECT_EQ(kmlOf(f.one, fresh.get()), kmlOf(f.one, src.get()));

    // A source without a child clears the destination's.
    RefPtr<SchemaObject> none = f.parent();
    f.one->clone(fresh.get(), none.get(), true);
    EXPECT_EQ(f.one->getObject(fresh.get(), 0), nullptr);
    // An object without a child sorts before one that has a child.
    EXPECT_EQ(f.one->compare(none.get(), src.get()), -1);
    EXPECT_EQ(f.one->compare(src.get(), none.get()), 1);
}
