/*
 * Checks the text format of the ku::ZARN value tree in both directions: bracketed names, typed
 * values and templates are parsed into nodes, and trees are printed and parsed again. Text goes
 * through parseText or the root's own UTF-8 and file readers into a tree, whose nodes are then
 * looked up by dotted path and compared by value, type and set flag. A kuRoot must have initKeys
 * called before parsing, since a name without a type token is accepted just where a node of that
 * name exists. Templates are looked up in a tree passed beside the target, which may be the target
 * itself. Later tests push the limits on nesting, node count and size, and one runs under a
 * comma-decimal locale that it restores at the end.
 */
#include "core/kuMetaValue.h"
#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

using namespace ku::ZARN;

namespace {

kuTypeTable& types()
{
    return kuTypeTable::instance();
}

// Hands parse the addresses of a local pointer and a local count, so the caller's string and its
// length stay as they were. The string must outlive the call, because the pointer refers to its
// own buffer.
kuValue* parseText(kuMetaStruct& s, const std::u16string& text, kuMetaStruct* templates = nullptr,
                   kuParseStatus* status = nullptr)
{
    const char16_t* t = text.c_str();
    int64_t n = static_cast<int64_t>(text.size());
    // With no template tree given, the target looks up its own templates, so a text can declare a
    // type and use it further on.
    return s.parse(&t, &n, templates ? templates : &s, status);
}

// Makes UTF-16 printable in failure messages. Each unit of 0x80 or above becomes one question
// mark, so an emoji stored as a surrogate pair gives two. Different texts can narrow to the same
// result, so equality of narrowed strings alone proves nothing.
std::string narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// A fresh configuration tree per test, as the database registry builds one.
struct RootFix {
    kuRoot root;
    // The named keys and their defaults must exist before any text is parsed or any path is looked
    // up.
    RootFix() { root.initKeys(); }
    template <class T>
    T* at(const char16_t* path)
    {
        // A missing path and a node of another type both give null here; the message carries the
        // path to tell which lookup failed.
        auto* v = dynamic_cast<T*>(root.find(path));
        EXPECT_NE(v, nullptr) << narrow(path);
        return v;
    }
    std::u16string text(const char16_t* path)
    {
        // A null text is turned into a visible word, because a std::u16string cannot be built from
        // a null pointer and the cases need to compare against null.
        const char16_t* s = at<kuMetaString>(path)->get();
        return s ? s : u"(null)";
    }
};

// Table of small inputs, one lexical rule per row. Many rows rest on defaults: useCWD starts false
// and compressPkts starts true, so a value that differs from its default proves that the text was
// read, and an unchanged one that it was skipped.
TEST(MetaText, ValueFormsAndLexicalRules)
{
    struct Case {
        const char* what;
        const char16_t* input;
        std::function<void(RootFix&)> check;
    };
    const Case cases[] = {
        {"int hex", u"[cache.texPriOffset] 0x10", [](RootFix& t) { EXPECT_EQ(t.at<kuMetaInt>(u"cache.texPriOffset")->get(), 16); }},
        {"int octal", u"[cache.texPriOffset] 010", [](RootFix& t) { EXPECT_EQ(t.at<kuMetaInt>(u"cache.texPriOffset")->get(), 8); }},
        {"int negative and marked set", u"[cache.qtPriScale] -3",
         [](RootFix& t) {
             EXPECT_EQ(t.at<kuMetaInt>(u"cache.qtPriScale")->get(), -3);
             // A value read as a number raises the flag, which the named constant further down
             // does not do.
             EXPECT_EQ(t.at<kuMetaInt>(u"cache.qtPriScale")->isSet, 1);
         }},
        {"int from junk is 0", u"[cache.qtPriScale] zz", [](RootFix& t) { EXPECT_EQ(t.at<kuMetaInt>(u"cache.qtPriScale")->get(), 0); }},
        {"uint hex without prefix", u"[view.mapColor] ff", [](RootFix& t) { EXPECT_EQ(t.at<kuMetaUint>(u"view.mapColor")->get(), 255u); }},
        {"uint hex with prefix", u"[view.mapColor] 0xABC", [](RootFix& t) { EXPECT_EQ(t.at<kuMetaUint>(u"view.mapColor")->get(), 0xABCu); }},
        {"bool true", u"[useCWD] true", [](RootFix& t) { EXPECT_TRUE(t.at<kuMetaBool>(u"useCWD")->get()); }},
        {"bool 1 is false", u"[logNoBuf] 1", [](RootFix& t) { EXPECT_FALSE(t.at<kuMetaBool>(u"logNoBuf")->get()); }},
        {"bool True is false", u"[logNoBuf] True", [](RootFix& t) { EXPECT_FALSE(t.at<kuMetaBool>(u"logNoBuf")->get()); }},
        {"float", u"[tex1.scaleY] 0.125", [](RootFix& t) { EXPECT_EQ(t.at<kuMetaFloat>(u"tex1.scaleY")->get(), 0.125f); }},
        {"double", u"[model.radius] 6371.0088", [](RootFix& t) { EXPECT_EQ(t.at<kuMetaDouble>(u"model.radius")->get(), 6371.0088); }},
        {"double from junk stays", u"[model.radius] abc",
         [](RootFix& t) {
             // Unreadable text leaves a double at its default and its flag at 0. The int row above
             // differs: there the same kind of junk stores 0.
             EXPECT_EQ(t.at<kuMetaDouble>(u"model.radius")->get(), 6378.137);
             EXPECT_EQ(t.at<kuMetaDouble>(u"model.radius")->isSet, 0);
         }},
        {"named constant by prefix leaves the set flag", u"[view.copyrightJustifyX] cent",
         [](RootFix& t) {
             // The four letters are enough to pick a constant worth 1. The value changes although
             // isSet stays 0, so the flag cannot be used to tell whether the text touched a node.
             EXPECT_EQ(t.at<kuMetaInt>(u"view.copyrightJustifyX")->get(), 1);
             EXPECT_EQ(t.at<kuMetaInt>(u"view.copyrightJustifyX")->isSet, 0);
         }},
        {"a run of values fills the following siblings", u"[view.copyrightJustifyX] right top",
         [](RootFix& t) {
             // Two bare values follow one name. The first goes to the named node and the second to
             // its next sibling, and each is resolved against that node's own constants, which
             // here both give 2.
             EXPECT_EQ(t.at<kuMetaInt>(u"view.copyrightJustifyX")->get(), 2);
             EXPECT_EQ(t.at<kuMetaInt>(u"view.copyrightJustifyY")->get(), 2);
         }},
        {"a struct takes one value per child", u"[tex1] \"128 7 2.5\"",
         [](RootFix& t) {
             // The quoted text is split at its spaces and dealt out to the children in order: 128
             // to tileSize, 7 to numLevels, 2.5 to scaleX. biasX gets nothing from the text and is
             // expected at 0.
             EXPECT_EQ(t.at<kuMetaInt>(u"tex1.tileSize")->get(), 128);
             EXPECT_EQ(t.at<kuMetaInt>(u"tex1.numLevels")->get(), 7);
             EXPECT_EQ(t.at<kuMetaFloat>(u"tex1.scaleX")->get(), 2.5f);
             EXPECT_EQ(t.at<kuMetaFloat>(u"tex1.biasX")->get(), 0.0f);
         }},
        {"quoted text keeps its space", u"[server.host] \"my host\"", [](RootFix& t) { EXPECT_EQ(t.text(u"server.host"), u"my host"); }},
        {"empty quotes give null and leave the flag", u"[authServer.path] \"\"",
         [](RootFix& t) {
             // The default path is a non-empty text, so null here proves that the empty quotes did
             // overwrite it, even though the flag stays 0.
             EXPECT_EQ(t.text(u"authServer.path"), u"(null)");
             EXPECT_EQ(t.at<kuMetaString>(u"authServer.path")->isSet, 0);
         }},
        {"NULL stays null", u"[server.host] NULL", [](RootFix& t) { EXPECT_EQ(t.text(u"server.host"), u"(null)"); }},
        {"a brace glued to a value is part of it", u"[tex1] { [tileSize] 5} [numLevels] 7 } [useCWD] true",
         [](RootFix& t) {
             // The token is "5}", from which the number 5 is taken. Its brace does not close tex1,
             // so numLevels is still found inside, and the later free-standing brace does the
             // closing. Otherwise useCWD would not be reached at the top level.
             EXPECT_EQ(t.at<kuMetaInt>(u"tex1.tileSize")->get(), 5);
             EXPECT_EQ(t.at<kuMetaInt>(u"tex1.numLevels")->get(), 7);
             EXPECT_TRUE(t.at<kuMetaBool>(u"useCWD")->get());
         }},
        {"hash hides its line", u"# [useCWD] true\n[compressPkts] false",
         [](RootFix& t) {
             // The first line is hidden, so useCWD keeps false. compressPkts turns from true to
             // false, which shows that reading resumes after the line feed.
             EXPECT_FALSE(t.at<kuMetaBool>(u"useCWD")->get());
             EXPECT_FALSE(t.at<kuMetaBool>(u"compressPkts")->get());
         }},
        {"comment marker hides the rest of its line", u"<!-- [useCWD] false\n[useCWD] true",
         [](RootFix& t) { EXPECT_TRUE(t.at<kuMetaBool>(u"useCWD")->get()); }},
        {"comment marker at a line feed also hides the next line", u"<!--\n[useCWD] true\n[compressPkts] false",
         [](RootFix& t) {
             // The line feed right after the marker does not end the hidden stretch, so the whole
             // useCWD line goes too. Reading resumes at the third line, where compressPkts becomes
             // false.
             EXPECT_FALSE(t.at<kuMetaBool>(u"useCWD")->get());
             EXPECT_FALSE(t.at<kuMetaBool>(u"compressPkts")->get());
         }},
        {"comment marker at CR LF hides nothing more", u"<!--\r\n[useCWD] true",
         [](RootFix& t) { EXPECT_TRUE(t.at<kuMetaBool>(u"useCWD")->get()); }},
        {"end marker ends the text", u"[useCWD] true --> [compressPkts] false",
         [](RootFix& t) {
             EXPECT_TRUE(t.at<kuMetaBool>(u"useCWD")->get());
             // Still the default true: the text after the end marker was not read.
             EXPECT_TRUE(t.at<kuMetaBool>(u"compressPkts")->get());
         }},
        {"end marker as the last three characters is a value", u"[errFile] -->",
         [](RootFix& t) { EXPECT_EQ(t.text(u"errFile"), u"-->"); }},
        {"unknown name without type ends its level", u"[tex1] { [nosuch] 5 [numLevels] 3 } [useCWD] true",
         [](RootFix& t) {
             EXPECT_EQ(t.at<kuMetaInt>(u"tex1.tileSize")->get(), 5); // read at the enclosing level
             // The 3 never arrives. After the unknown name has ended the inner level, [numLevels]
             // is met at the top level, where no such name exists, so that level ends as well and
             // useCWD is not read.
             EXPECT_EQ(t.at<kuMetaInt>(u"tex1.numLevels")->get(), 31);
             EXPECT_FALSE(t.at<kuMetaBool>(u"useCWD")->get());
         }},
        {"type token creates new keys", u"<kuInt> [extra] 12 [extra2] 13 <kuString> [name] \"n\"",
         [](RootFix& t) {
             // A type token stays in force for the names after it until another token replaces it,
             // so extra2 is also an int and name is a string.
             EXPECT_EQ(t.at<kuMetaInt>(u"extra")->get(), 12);
             EXPECT_EQ(t.at<kuMetaInt>(u"extra2")->get(), 13);
             EXPECT_EQ(t.text(u"name"), u"n");
         }},
        {"unknown type token gives a struct", u"<kuNoSuchType> [odd] { <kuBool> [b] true }",
         [](RootFix& t) {
             EXPECT_NE(t.root.find(u"odd")->asStruct(), nullptr);
             EXPECT_TRUE(t.at<kuMetaBool>(u"odd.b")->get());
         }},
        {"type token is not inherited by inner levels", u"<kuStruct> [s] { [inner] 5 } [after] 6",
         [](RootFix& t) {
             // Inside s no type token is in force, so [inner] is an unknown name and ends that
             // level before a child is made.
             EXPECT_EQ(t.root.find(u"s")->asStruct()->childCount(), 0);
             EXPECT_EQ(t.root.find(u"after"), nullptr); // the stray brace closed the top level
         }},
        {"a byte-order mark is glued to the first element", u"\uFEFF[useCWD] true",
         [](RootFix& t) {
             // The first element no longer starts with a bracket, so it is read as a plain value
             // and lands in the first child of the root, which is logFile.
             EXPECT_EQ(t.text(u"logFile"), u"\uFEFF[useCWD]");
             EXPECT_FALSE(t.at<kuMetaBool>(u"useCWD")->get());
         }},
    };
    for (const Case& c : cases) {
        // A new root for each row keeps values set by one row from passing as defaults in the
        // next.
        RootFix t;
        kuParseStatus st;
        parseText(t.root, c.input, &t.root.templates, &st);
        // Even the rows with junk or cut-short levels expect success: text that does not fit is
        // skipped or ends a level, and is not reported through the status.
        EXPECT_EQ(st.code, kuS_OK) << c.what;
        // The checks run inside a lambda and do not name their row, so the trace adds it to their
        // failure messages.
        SCOPED_TRACE(c.what);
        c.check(t);
    }
}

// Follows a template from its declaration in one tree to its use in another, where instances take
// over its fields and then get their own values.
TEST(MetaTemplates, DeclaredThenCopiedAndFilled)
{
    kuRoot r;
    r.initKeys();
    kuParseStatus st;
    // The templates node is both the target and the place for lookups, so the declared type lands
    // where later parses search for it.
    parseText(r.templates,
              u"<kuTemplate> [<kuPlace>] {\n  <kuString> [name] \"unnamed\"\n  <kuLatitude> [lat] 0\n"
              u"  <kuLongitude> [lon] 0\n}\n",
              &r.templates, &st);
    ASSERT_EQ(st.code, kuS_OK);
    kuValue* decl = r.templates.find(u"<kuPlace>");
    ASSERT_NE(decl, nullptr);
    // Declaring a template makes a new type whose key is the declared name with its angle
    // brackets, which is what lets that name serve as a type token.
    EXPECT_EQ(decl->type->key(), u"<kuPlace>");

    kuMetaStruct places;
    places.init(u"places", nullptr);
    // The second text is read into a separate tree but resolved against r.templates; places itself
    // holds no declaration of the type. Inside home, lat and lon need no type token because the
    // copied fields already exist.
    parseText(places, u"<kuPlace> [home] { [lat] 0.25 [lon] -0.5 }\n<kuPlace> [work] { }", &r.templates, &st);
    ASSERT_EQ(st.code, kuS_OK);
    ASSERT_EQ(places.childCount(), 2);
    kuValue* home = places.find(u"home");
    // Types are compared by pointer: an instance shares the type object of its declaration.
    EXPECT_EQ(home->type, decl->type);
    // The text for home gives no name, so this value can come just from the template.
    EXPECT_EQ(std::u16string(dynamic_cast<kuMetaString*>(places.find(u"home.name"))->get()), u"unnamed");
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(places.find(u"home.lat"))->get(), 0.25);
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(places.find(u"home.lon"))->get(), -0.5);
    // The empty braces of work leave the template's own values in place.
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(places.find(u"work.lat"))->get(), 0.0);
    // A copied field keeps its exact type and does not fall back to plain double.
    EXPECT_EQ(places.find(u"home.lat")->type, types().latitudeType);
}

// Builds a tree holding every kind of node.
void buildAllKinds(kuMetaStruct& s)
{
    kuTypeTable& tt = types();
    // A null parent stands for the top of the tree. The created node is attached to its parent, so
    // it can be found later even where the returned pointer is dropped.
    auto add = [&](kuType* t, const char16_t* n, kuMetaStruct* p) { return kuValue::create(t, n, p ? p : &s); };
    // The ends of the int range, where a reader that negates after parsing a positive number would
    // overflow.
    dynamic_cast<kuMetaInt*>(add(tt.intType, u"i", nullptr))->set(INT_MIN);
    dynamic_cast<kuMetaInt*>(add(tt.intType, u"i2", nullptr))->set(INT_MAX);
    dynamic_cast<kuMetaUint*>(add(tt.uintType, u"u", nullptr))->set(0xFFFFFFFFu);
    dynamic_cast<kuMetaBool*>(add(tt.boolType, u"b", nullptr))->set(true);
    dynamic_cast<kuMetaBool*>(add(tt.boolType, u"b2", nullptr))->set(false);
    // 0.1f, like 1.0 / 3.0 below, has no exact decimal form, so printing needs enough digits to
    // give the same bits back. FLT_MAX and the subnormal 1e-40f cover the two ends of the range.
    dynamic_cast<kuMetaFloat*>(add(tt.floatType, u"f", nullptr))->set(0.1f);
    dynamic_cast<kuMetaFloat*>(add(tt.floatType, u"fmax", nullptr))->set(FLT_MAX);
    dynamic_cast<kuMetaFloat*>(add(tt.floatType, u"fsub", nullptr))->set(1e-40f);
    dynamic_cast<kuMetaDouble*>(add(tt.doubleType, u"d", nullptr))->set(1.0 / 3.0);
    dynamic_cast<kuMetaDouble*>(add(tt.doubleType, u"dbig", nullptr))->set(-1e300);
    dynamic_cast<kuMetaDouble*>(add(tt.altitudeType, u"alt", nullptr))->set(6378.137);
    // The space forces quoting, and the two characters at the end cover a single UTF-16 unit and a
    // surrogate pair.
    dynamic_cast<kuMetaString*>(add(tt.stringType, u"s", nullptr))->set(u"two words \u00E9\U0001F600");
    // Left unset on purpose, so the trip also covers a null text.
    add(tt.stringType, u"nulltext", nullptr);
    auto* inner = add(tt.structType, u"inner", nullptr)->asStruct();
    dynamic_cast<kuMetaInt*>(add(tt.intType, u"deep", inner))->set(-7);
    // Must come before the instance, which is created from the type this node brings with it.
    auto* tmpl = add(tt.templateType, u"<kuRoundTrip>", nullptr)->asStruct();
    dynamic_cast<kuMetaInt*>(add(tt.intType, u"v", tmpl))->set(1);
    auto* inst = add(tmpl->type, u"instance", nullptr)->asStruct();
    // Differs from the 1 in the template, so a value merely copied from the template while reading
    // back would show.
    dynamic_cast<kuMetaInt*>(add(tt.intType, u"v", inst))->set(2);
}

// Prints a tree, reads the text into an empty tree and prints that one. Equal texts show that
// nothing is lost on the way, and the direct lookups afterwards guard against a loss that both
// prints would share.
TEST(MetaText, PrintedTreesReadBackTheSame)
{
    kuMetaStruct a;
    a.init(u"a", nullptr);
    buildAllKinds(a);
    std::u16string first;
    ASSERT_TRUE(a.print(first));

    kuMetaStruct b;
    b.init(u"b", nullptr);
    kuParseStatus st;
    // b is its own template tree, so the instance can use the template declared earlier in the
    // same text.
    parseText(b, first, &b, &st);
    ASSERT_EQ(st.code, kuS_OK);
    std::u16string second;
    ASSERT_TRUE(b.print(second));
    // Compared first for a readable message; the exact comparison after it also covers the
    // non-ASCII characters, which narrowing hides.
    EXPECT_EQ(narrow(first), narrow(second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(dynamic_cast<kuMetaFloat*>(b.find(u"fsub"))->get(), 1e-40f);
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(b.find(u"d"))->get(), 1.0 / 3.0);
    EXPECT_EQ(b.find(u"alt")->type, types().altitudeType);
    EXPECT_EQ(b.find(u"instance")->type, b.find(u"<kuRoundTrip>")->type);
    EXPECT_EQ(dynamic_cast<kuMetaInt*>(b.find(u"instance.v"))->get(), 2);
}

TEST(MetaText, TheConfigurationRootReadsBackTheSame)
{
    kuRoot a;
    a.initKeys();
    std::u16string text;
    ASSERT_TRUE(a.print(text));
    kuRoot b;
    b.initKeys();
    // Moves three keys away from their defaults first. Without this, both roots would print alike
    // even if the second parse did nothing.
    parseText(b, u"[model.radius] 1 [view.mapColor] 0 [authServer.path] \"x\"", &b.templates);
    parseText(b, text, &b.templates);
    std::u16string again;
    b.print(again);
    EXPECT_EQ(text, again);
}

TEST(MetaText, WhatTheFormatCannotHoldIsReported)
{
    kuMetaStruct s;
    s.init(u"s", nullptr);
    // Quotes delimit text in this format, so a quote inside a value cannot be written and print
    // must return false.
    dynamic_cast<kuMetaString*>(kuValue::create(types().stringType, u"q", &s))->set(u"has \"quote\" inside");
    std::u16string out;
    EXPECT_FALSE(s.print(out));
    kuMetaStruct t;
    t.init(u"t", nullptr);
    // Dots separate the steps of a path, so a name that contains one is refused as well.
    kuValue::create(types().intType, u"dotted.name", &t);
    out.clear();
    EXPECT_FALSE(t.print(out));
}

// Opens 100000 levels and closes none. The reader has to stop at its own limit with an error,
// while the nodes made before that point stay usable.
TEST(MetaTextLimits, DeepNestingStopsWithAnErrorAndKeepsWhatWasRead)
{
    std::u16string text = u"<kuInt> [first] 1\n";
    for (int i = 0; i < 100000; ++i)
        text += u"<kuStruct> [a] {";
    kuMetaStruct s;
    s.init(u"s", nullptr);
    kuParseStatus st;
    parseText(s, text, &s, &st);
    EXPECT_EQ(st.code, kuE_PARSE);
    EXPECT_GT(st.offset, 0);
    EXPECT_EQ(dynamic_cast<kuMetaInt*>(s.find(u"first"))->get(), 1);
    // Walks down through the children named a. The count must equal the limit exactly, which
    // catches a limit that is off by one.
    int depth = 0;
    for (kuValue* v = s.find(u"a"); v && v->asStruct(); v = v->asStruct()->findChild(u"a"))
        ++depth;
    EXPECT_EQ(depth, kuMetaStruct::kMaxNesting);
}

// A template that uses itself while still being declared. When a copy takes in what the template
// holds so far, its contents grow as 1, 3, 7, 15, so 60 such lines would need more than 10^18
// nodes, and the budget must end the parse early.
TEST(MetaTextLimits, SelfCopyingTemplatesStopAtTheNodeBudget)
{
    std::u16string text = u"<kuTemplate> [<kuBomb>] { <kuInt> [v] 1\n";
    // Builds 60 distinct names from two letters: i = 0 gives cAa and i = 27 gives cBb.
    for (int i = 0; i < 60; ++i)
        text += u"<kuBomb> [c" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)) +
                u"] { }\n";
    text += u"}\n";
    kuMetaStruct s;
    s.init(u"s", nullptr);
    kuParseStatus st;
    parseText(s, text, &s, &st);
    EXPECT_EQ(st.code, kuE_TOO_LARGE);
    EXPECT_NE(s.find(u"<kuBomb>.v"), nullptr);
}

TEST(MetaTextLimits, CutOffTokensAndJunkNeverCrash)
{
    // Inputs that end inside a bracket, quote, type token or level. The end of the text closes
    // whatever is open, so the status is expected to be OK.
    const std::u16string cuts[] = {u"[abc", u"\"abc", u"<kuInt", u"[", u"\"", u"<", u"#", u"{", u"}", u"-", u"--",
                                   u"-->", u"<kuInt> [x", u"<kuInt> [x] \"5", u"[tex1] {", u"<!--"};
    for (const auto& c : cuts) {
        kuRoot r;
        r.initKeys();
        kuParseStatus st;
        parseText(r, c, &r.templates, &st);
        EXPECT_EQ(st.code, kuS_OK) << narrow(c);
    }
    // A fixed seed gives the same megabyte of bytes on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::string junk(1 << 20, '\0');
    for (char& ch : junk)
        ch = static_cast<char>(rng());
    kuRoot r;
    r.initKeys();
    kuParseStatus st;
    r.parseUtf8(junk.data(), junk.size(), &r.templates, &st);
    EXPECT_EQ(r.find(u"model.radius")->type, types().doubleType); // the tree is still sound
}

TEST(MetaTextLimits, HugeInputIsRefusedWholeAndLargeInputIsRead)
{
    kuRoot r;
    r.initKeys();
    // One byte over the limit; the size alone must cause the refusal, as the content is just
    // spaces.
    std::string big(static_cast<size_t>(kuMetaStruct::kMaxTextBytes) + 1, ' ');
    kuParseStatus st;
    r.parseUtf8(big.data(), big.size(), &r.templates, &st);
    EXPECT_EQ(st.code, kuE_TOO_LARGE);

    // Assigns the same key 200000 times. The last value wins, hence 199999.
    std::string many;
    for (int i = 0; i < 200000; ++i)
        many += "[cache.queuedCount] " + std::to_string(i) + "\n";
    // Still holds the error of the refused input, so it is cleared before being used again.
    st = {};
    r.parseUtf8(many.data(), many.size(), &r.templates, &st);
    EXPECT_EQ(st.code, kuS_OK);
    EXPECT_EQ(dynamic_cast<kuMetaInt*>(r.find(u"cache.queuedCount"))->get(), 199999);
}

TEST(MetaTextFiles, ReadFileDecodesUtf8AndTranslatesLineEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("place.kua"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The bytes C3 A9 are the UTF-8 form of one accented letter. The letter s after them is no hex
    // digit, so the escape ends where it should.
    f.write("<!--\r\n[server.host] \"h\xC3\xA9st\"\r\n[server.port] 8080\r\n");
    // Closing flushes the bytes to disk before the reader opens the file by name.
    f.close();
    kuRoot r;
    r.initKeys();
    kuParseStatus st;
    // The pointer from utf16() belongs to path, which has to stay alive and unchanged during the
    // call.
    r.readFile(reinterpret_cast<const char16_t*>(path.utf16()), &r.templates, &st);
    EXPECT_EQ(st.code, kuS_OK);
    // With the line ends translated the comment marker ends at a line feed
    // and hides the host line too.
    EXPECT_EQ(dynamic_cast<kuMetaString*>(r.find(u"server.host"))->get(), nullptr);
    // Just one further line is hidden; the port line after it is read.
    EXPECT_EQ(dynamic_cast<kuMetaInt*>(r.find(u"server.port"))->get(), 8080);

    QFile g(dir.filePath(QStringLiteral("b.kua")));
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("[server.host] h\xC3\xA9st\n");
    g.close();
    r.readFile(reinterpret_cast<const char16_t*>(g.fileName().utf16()), &r.templates, &st);
    // The two bytes have become a single UTF-16 unit, this time in a value without quotes.
    EXPECT_EQ(std::u16string(dynamic_cast<kuMetaString*>(r.find(u"server.host"))->get()), u"h\u00E9st");

    st = {};
    r.readFile(u"/nonexistent/file.kua", &r.templates, &st);
    EXPECT_EQ(st.code, kuE_IO);
}

// Sets a comma-decimal locale for one test, generating it when the system has none.
struct CommaLocale {
    // Stays false when no such locale could be set, and the test then skips itself.
    bool active = false;
    std::string saved;
    CommaLocale()
    {
        // A null argument queries the locale without changing it. The result is copied because
        // later setlocale calls may overwrite the returned buffer.
        saved = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            active = true;
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir = std::string(tmp ? tmp : "/tmp") + "/locales";
        const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                                "/de_DE.UTF-8' >/dev/null 2>&1";
        // The second command accepts a directory that already exists even if localedef returned an
        // error, for example after a warning or an earlier run.
        if (std::system(cmd.c_str()) == 0 || std::system(("test -d '" + dir + "/de_DE.UTF-8'").c_str()) == 0) {
            // Tells the C library where to look for locales, so it must be set before the next
            // setlocale call.
            setenv("LOCPATH", dir.c_str(), 1);
            active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
    }
    // Runs on a skip or a failed assertion too, so later tests get their old locale back.
    ~CommaLocale() { std::setlocale(LC_ALL, saved.c_str()); }
};

TEST(CLocaleNumbers, ReadAndWrittenTheSameUnderACommaLocale)
{
    CommaLocale loc;
    if (!loc.active)
        GTEST_SKIP() << "no comma-decimal locale could be set or generated";
    char buf[32];
    // Proves that the locale really acts on printf; otherwise the checks below would pass without
    // testing anything.
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    ASSERT_STREQ(buf, "0,5") << "the locale is not comma-decimal";

    kuRoot r;
    r.initKeys();
    // A reader that followed the locale would stop at the point and store 1234 for the radius.
    parseText(r, u"[model.radius] 1234.5 [tex1.scaleY] 0.75", &r.templates);
    EXPECT_EQ(dynamic_cast<kuMetaDouble*>(r.find(u"model.radius"))->get(), 1234.5);
    EXPECT_EQ(dynamic_cast<kuMetaFloat*>(r.find(u"tex1.scaleY"))->get(), 0.75f);
    std::u16string text;
    r.print(text);
    // The line feed in the searched text fixes the end of the number, so extra digits would fail.
    EXPECT_NE(text.find(u"[radius] 1234.5\n"), std::u16string::npos);

    ku::TypedSetting<double>& d = sFetchTimeLimit;
    // The setting is global to the process, so its value is saved here and put back at the end.
    const double old = d.get();
    d.fromString(u"0.25");
    EXPECT_EQ(d.get(), 0.25);
    EXPECT_EQ(d.toString(), u"0.25");
    d.setValue(old);
}

} // namespace
