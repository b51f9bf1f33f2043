/*
 * Exercises a tree of named, typed values along with the two process-wide tables behind it, one
 * for interned names and one for types. Nodes are created from a type, hang under a struct and are
 * found by dotted paths such as "s.x". Merging and cloning copy nodes between or within structs,
 * while names and named constants are shared by reference count. The tables outlive each test, so
 * tests that touch them use names of their own or compare with a number read beforehand.
 */
#include "core/kuMetaValue.h"

#include <gtest/gtest.h>

using namespace ku::ZARN;

namespace {

kuTypeTable& types()
{
    return kuTypeTable::instance();
}

// A heap struct released at the end of the test.
struct Tree {
    kuMetaStruct* root = static_cast<kuMetaStruct*>(kuValue::create(types().structType, u"root", nullptr));
    // The test holds its own reference to the root, which has no parent to keep it.
    Tree() { root->addRef(); }
    ~Tree()
    {
        // release takes the address of a kuValue pointer, and root is a pointer to a derived type,
        // so a local of the base type is passed.
        kuValue* r = root;
        kuValue::release(&r);
    }
    // Creates a node under the given struct, or under the root when none is named. The result is
    // null if the node is not a T, so type and T must agree.
    template <class T>
    T* add(kuType* type, const char16_t* name, kuMetaStruct* parent = nullptr)
    {
        return dynamic_cast<T*>(kuValue::create(type, name, parent ? parent : root));
    }
};

TEST(NameTable, InterningCountsReferences)
{
    kuNameTable& t = kuGlobalNameTable();
    kuName* a = t.intern(u"only-in-this-test");
    kuName* b = t.intern(u"only-in-this-test");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    t.release(a);
    // One reference is left, so the name is still found. Looking it up takes no reference: the
    // single release below is enough to remove it.
    EXPECT_EQ(t.find(u"only-in-this-test"), a);
    t.release(b);
    EXPECT_EQ(t.find(u"only-in-this-test"), nullptr);
    // Each step multiplies the hash by 5 and adds the next character: 5 * 97 + 98 = 583 for "ab".
    EXPECT_EQ(kuNameHash(u"ab"), 5u * 'a' + 'b');
}

TEST(TypeTable, BuiltinTypesAndRelations)
{
    struct Case {
        const char16_t* name;
        uint32_t mask;
        int32_t nodeSize;
        const char16_t* format;
    };
    // Latitude and rotatude repeat the mask, size and format of kuDouble, so the mask alone cannot
    // tell them apart from it.
    const Case cases[] = {
        {u"<kuInt>", 0x20000, 40, u"%d"},         {u"<kuBool>", 0x40000, 40, u"%d"},
        {u"<kuFloat>", 0x80000, 40, u"%.9g"},     {u"<kuDouble>", 0x100000, 48, u"%.17lg"},
        {u"<kuString>", 0x1000000, 40, u"%s"},    {u"<kuStruct>", 0x2000000, 48, u"%s"},
        {u"<kuTemplate>", 0x8000000, 48, u"%s"},  {u"<kuUint>", 0x200000, 40, u"%d"},
        {u"<kuLatitude>", 0x100000, 48, u"%.17lg"}, {u"<kuRotatude>", 0x100000, 48, u"%.17lg"},
    };
    for (const Case& c : cases) {
        kuType* t = types().findType(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kindMask, c.mask);
        EXPECT_EQ(t->nodeSize, c.nodeSize);
        EXPECT_EQ(t->format, c.format);
    }
    EXPECT_TRUE(types().latitudeType->isA(types().doubleType));
    EXPECT_TRUE(types().altitudeType->isA(types().attitudeType));
    EXPECT_FALSE(types().intType->isA(types().uintType));
    EXPECT_EQ(types().findType(u"<kuNothing>"), nullptr);
}

TEST(TypeTable, TemplateTypesCountUp)
{
    // Read first, because the counter is shared and earlier tests may have moved it.
    const uint32_t n = types().nextTemplateNumber();
    Tree t;
    kuValue* decl = kuValue::create(types().templateType, u"<kuMaskTest>", t.root);
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(decl->type->key(), u"<kuMaskTest>");
    // Although created from the template type, the declaration gets a type of its own that counts
    // as a struct: the struct bit plus its number, so number 1 would give 0x2000001.
    EXPECT_EQ(decl->type->kindMask, 0x2000000u + n);
    EXPECT_TRUE(decl->type->isA(types().structType));
    EXPECT_NE(decl->asStruct(), nullptr);
    EXPECT_EQ(types().nextTemplateNumber(), n + 1);
}

TEST(MetaNodes, BindingNamesAndTheSetFlag)
{
    Tree t;
    kuValue* unnamed = kuValue::create(types().intType, nullptr, t.root);
    // A node created without a name answers "?", while one that was never initialised answers
    // "<undef>".
    EXPECT_EQ(unnamed->nameKey(), u"?");
    kuMetaInt loose;
    EXPECT_EQ(loose.nameKey(), u"<undef>");

    auto* f = t.add<kuMetaFloat>(types().floatType, u"f");
    EXPECT_EQ(f->isSet, 0);
    f->set(2.5f);
    EXPECT_EQ(f->get(), 2.5f);
    EXPECT_EQ(f->isSet, 1);

    kuMetaString s;
    s.init(u"s", nullptr, nullptr, u"default");
    EXPECT_EQ(std::u16string(s.get()), u"default");
    EXPECT_EQ(s.isSet, 0); // a default never counts as set
    struct Case {
        const char16_t* in;
        const char16_t* out; // null: no text
        uint8_t set;
    };
    // The word NULL, an empty text and a null pointer all mean no text and leave the flag down.
    // One pair of quotes is stripped. A lone quote leaves an empty text, which still counts as
    // set.
    const Case cases[] = {
        {u"NULL", nullptr, 0}, {u"", nullptr, 0}, {nullptr, nullptr, 0},
        {u"\"quoted\"", u"quoted", 1}, {u"\"", u"", 1}, {u"plain", u"plain", 1},
    };
    for (const Case& c : cases) {
        // Cleared for each row, because a flag raised by one row would otherwise carry over to the
        // next.
        s.isSet = 0;
        s.assignText(c.in);
        if (c.out)
            EXPECT_EQ(std::u16string(s.get()), c.out);
        else
            EXPECT_EQ(s.get(), nullptr);
        EXPECT_EQ(s.isSet, c.set);
    }
    kuMetaString other;
    other.init(u"o", nullptr, nullptr, u"plain");
    // Only the text is compared: s was assigned and counts as set, while other merely holds its
    // default.
    EXPECT_TRUE(s.equals(other));
    other.assignText(nullptr);
    EXPECT_FALSE(s.equals(other));
    // The source is the very buffer being replaced, so the text must survive until it has been
    // copied.
    s.assignText(s.get()); // its own text
    EXPECT_EQ(std::u16string(s.get()), u"plain");
}

TEST(MetaNodes, StructOperations)
{
    Tree t;
    auto* a = t.add<kuMetaInt>(types().intType, u"a");
    auto* s = t.add<kuMetaStruct>(types().structType, u"s");
    auto* x = t.add<kuMetaInt>(types().intType, u"x", s);
    EXPECT_EQ(t.root->childCount(), 2);
    EXPECT_EQ(t.root->findChild(u"s"), s);
    EXPECT_EQ(t.root->getChild(1), s);
    EXPECT_EQ(t.root->getChild(2), nullptr);
    EXPECT_EQ(t.root->indexOf(u"s"), 1);
    EXPECT_EQ(t.root->indexOf(u"zz"), -1);
    EXPECT_EQ(t.root->find(u"s.x"), x);
    EXPECT_EQ(t.root->find(u".s.x"), x);
    EXPECT_EQ(t.root->find(u"."), t.root);
    EXPECT_EQ(t.root->find(u"a.b"), a); // more segments, but a leaf
    EXPECT_EQ(t.root->find(u"q.x"), nullptr);
    // A segment of 300 characters is simply not found; an overlong name must not overrun anything.
    EXPECT_EQ(t.root->find(std::u16string(300, u'a').c_str()), nullptr);

    EXPECT_EQ(t.root->append(x), nullptr); // already in a struct
    // Removing drops the struct's hold on the node, so x is not used after this.
    s->remove(x);
    EXPECT_EQ(s->childCount(), 0);
    EXPECT_EQ(s->firstChild(), nullptr);
    EXPECT_EQ(s->lastChild(), nullptr);
    s->remove(nullptr);
    EXPECT_EQ(s->append(nullptr), nullptr);
}

TEST(MetaNodes, MergeKeepsOwnLeavesAndAddsWhatIsMissing)
{
    Tree mine, theirs;
    mine.add<kuMetaInt>(types().intType, u"a")->set(1);
    auto* s = mine.add<kuMetaStruct>(types().structType, u"s");
    mine.add<kuMetaInt>(types().intType, u"x", s)->set(2);

    theirs.add<kuMetaInt>(types().intType, u"a")->set(5);
    auto* s2 = theirs.add<kuMetaStruct>(types().structType, u"s");
    theirs.add<kuMetaInt>(types().intType, u"y", s2)->set(3);
    theirs.add<kuMetaInt>(types().intType, u"b")->set(4);

    // Where both sides have a leaf, the own one wins: a stays 1, not 5. Structs of the same name
    // are merged in turn, so s keeps x and gains y. What is missing, like b, is copied, which lets
    // each tree release its own nodes.
    mine.root->merge(theirs.root);
    auto get = [&](const char16_t* p) { return dynamic_cast<kuMetaInt*>(mine.root->find(p))->get(); };
    EXPECT_EQ(get(u"a"), 1);
    EXPECT_EQ(get(u"s.x"), 2);
    EXPECT_EQ(get(u"s.y"), 3);
    EXPECT_EQ(get(u"b"), 4);
    EXPECT_NE(mine.root->find(u"b"), theirs.root->find(u"b")); // a copy
}

TEST(MetaNodes, NamedConstantsAreSharedWithCopies)
{
    Tree t;
    auto* j = t.add<kuMetaInt>(types().intType, u"justify");
    j->addNamedValue(u"left", 0);
    j->addNamedValue(u"right", 2);
    j->set(2);
    kuValue* copy = j->cloneTemplate(u"copy", t.root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->namedConstants, j->namedConstants);
    EXPECT_EQ(j->namedConstants->refCount, 2);
    EXPECT_EQ(dynamic_cast<kuMetaInt*>(copy)->get(), 2);
    // The copy takes over the value 2 but not the set flag, so it looks like a value that came
    // from a default.
    EXPECT_EQ(copy->isSet, 0);
    // Removal destroys the copy, which gives back its reference to the shared constants.
    t.root->remove(copy);
    EXPECT_EQ(j->namedConstants->refCount, 1);
}

TEST(MetaNodes, TemplateCopiedIntoItselfCopiesWhatItHeld)
{
    Tree t;
    auto* tmpl = t.add<kuMetaStruct>(types().structType, u"tmpl");
    t.add<kuMetaInt>(types().intType, u"v", tmpl)->set(9);
    // The target lies inside the source, so the children must be those present before the copy was
    // added. tmpl ends with v and inner, and inner with v alone; counting the new node as well
    // would make the copy contain itself without end.
    kuValue* inner = tmpl->cloneTemplate(u"inner", tmpl);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(tmpl->childCount(), 2);
    EXPECT_EQ(inner->asStruct()->childCount(), 1);
    EXPECT_EQ(dynamic_cast<kuMetaInt*>(t.root->find(u"tmpl.inner.v"))->get(), 9);
}

} // namespace
