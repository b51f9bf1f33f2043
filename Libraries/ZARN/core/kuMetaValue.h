#pragma once

// The meta-value tree: typed, named configuration values in nested structs.
#include "bedrock/HashTable.h"
#include "core/kuAllocator.h"
#include "core/kuStatus.h"

#include <cstdint>
#include <string>
#include <string_view>

class QIODevice;

namespace ku::ZARN {

class kuMetaStruct;

// An interned name: its text (owned; may be null) and a reference count.
class kuName : public kuAllocated {
public:
    explicit kuName(const char16_t* text);
    virtual ~kuName();
    kuName(const kuName&) = delete;
    kuName& operator=(const kuName&) = delete;

    const char16_t* text() const { return _text; }
    // The table key: the text, or "" for a name without text.
    std::u16string_view key() const { return _text ? std::u16string_view(_text) : std::u16string_view(); }

    int32_t refCount = 0;
    kuName* prevEntry = nullptr; // the owning table's list of all entries
    kuName* nextEntry = nullptr;

private:
    char16_t* _text = nullptr;
};

// h = 5h + c over the 16-bit characters, unsigned 32-bit.
uint32_t kuNameHash(std::u16string_view key);

class kuNameTable {
public:
    explicit kuNameTable(uint32_t buckets = 1024);
    virtual ~kuNameTable(); // deletes every entry still listed
    kuNameTable(const kuNameTable&) = delete;
    kuNameTable& operator=(const kuNameTable&) = delete;

    // The interned name of the text, one reference taken.
    kuName* intern(const char16_t* text);
    // Drops a reference; at zero the name leaves the table and is deleted.
    void release(kuName* name);
    kuName* find(std::u16string_view key) const;
    int32_t size() const { return _count; }

protected:
    // Enters a new entry with its first reference, or deletes it and takes a
    // reference on the equal entry already present.
    kuName* enter(kuName* entry);

private:
    struct Traits {
        static std::u16string_view key(const kuName& n) { return n.key(); }
        static uint32_t hash(std::u16string_view k) { return kuNameHash(k); }
        static bool equal(std::u16string_view a, std::u16string_view b) { return a == b; }
    };
    ku::HashTable<kuName, Traits> _table;
    kuName* _first = nullptr;
    kuName* _last = nullptr;
    int32_t _count = 0;
};

// The one table of the names of all values.
kuNameTable& kuGlobalNameTable();

class kuType : public kuName {
public:
    kuType(const char16_t* name, uint32_t kindMask, const char16_t* format, int32_t nodeSize, int32_t width);

    bool isA(const kuType* other) const { return other && (kindMask & other->kindMask) != 0; }

    uint32_t kindMask;
    int32_t nodeSize;
    int32_t valueWidth;
    std::u16string format;
};

class kuTypeTable : public kuNameTable {
public:
    static kuTypeTable& instance();

    kuType* registerType(const char16_t* name, uint32_t kindMask, const char16_t* format, int32_t nodeSize,
                         int32_t width);
    kuType* registerTemplateType(const char16_t* name, const kuType* base);
    kuType* findType(const char16_t* name) const;
    void addRef(kuType* t);
    void releaseType(kuType* t);
    // The number the next template type adds to its mask.
    uint32_t nextTemplateNumber() const { return _templateCounter; }

    kuType* intType = nullptr;
    kuType* boolType = nullptr;
    kuType* floatType = nullptr;
    kuType* doubleType = nullptr;
    kuType* stringType = nullptr;
    kuType* structType = nullptr;
    kuType* templateType = nullptr;
    kuType* uintType = nullptr;
    kuType* latitudeType = nullptr;
    kuType* longitudeType = nullptr;
    kuType* altitudeType = nullptr;
    kuType* attitudeType = nullptr;
    kuType* rotatudeType = nullptr;

private:
    kuTypeTable();
    uint32_t _templateCounter = 1;
};

// What a parse could not read. The tree keeps what was read before.
struct kuParseStatus {
    kuStatus code = kuS_OK;
    int64_t offset = 0; // characters read when the parse stopped
    const char* message = nullptr;
};

// One node of the tree.
class kuValue : public kuAllocated {
public:
    kuValue() = default;
    virtual ~kuValue();
    kuValue(const kuValue&) = delete;
    kuValue& operator=(const kuValue&) = delete;

    // Copies another node's value into this one (not the "set" flag).
    virtual void assign(const kuValue& other);

    // A new heap-owned node of the type, bound; null on exhausted memory.
    static kuValue* create(kuType* type, const char16_t* name, kuMetaStruct* parent);
    void bind(kuType* type, const char16_t* name, kuMetaStruct* parent);
    // Drops a reference (deleting a heap-owned node at zero) and clears *node.
    static void release(kuValue** node);
    void addRef() { ++refCount; }

    // Stores one value given as text; answers the text after the consumed word.
    const char16_t* parseValue(const char16_t* text);
    // A copy of this template node named name under parent.
    kuValue* cloneTemplate(const char16_t* name, kuMetaStruct* parent);

    // Appends a chain of named constants, one reference taken on each node.
    void appendNamedConstants(kuValue* chain);

    // The name as lookups compare it: "" for a name without text, "<undef>"
    // for a node without name.
    std::u16string_view nameKey() const;
    const char16_t* nameText() const { return name ? name->text() : nullptr; }
    // A struct node: related to "<kuStruct>" and holding children.
    kuMetaStruct* asStruct();
    const kuMetaStruct* asStruct() const;

    kuValue* prev = nullptr;
    kuValue* next = nullptr;
    kuMetaStruct* parent = nullptr;
    kuValue* namedConstants = nullptr;
    int32_t refCount = 0;
    kuType* type = nullptr;
    kuName* name = nullptr;
    uint8_t heapOwned = 0;
    uint8_t isSet = 0;

protected:
    // Reads a number or word for a leaf node; answers the text after the first
    // space that follows, or null. Nodes without a value leave the text alone.
    virtual const char16_t* parseScalar(const char16_t* p);

private:
    friend class kuMetaStruct;
    friend struct kuParser;
    kuValue* cloneInto(const char16_t* name, kuMetaStruct* parent, int64_t* budget);
};

template <class Derived, class T>
class kuMetaNumber : public kuValue {
public:
    T value{};

    T get() const { return value; }
    void set(T v)
    {
        value = v;
        isSet = 1;
    }

    void init(const char16_t* nodeName, kuMetaStruct* parentStruct, kuValue* chain, T dflt)
    {
        bind(Derived::builtinType(), nodeName, parentStruct);
        if (chain)
            appendNamedConstants(chain);
        isSet = 0;
        value = dflt;
    }

    void addNamedValue(const char16_t* constName, T v)
    {
        auto* c = new Derived;
        if (!c)
            return;
        c->heapOwned = 1;
        c->bind(Derived::builtinType(), constName, nullptr);
        c->set(v);
        appendNamedConstants(c);
    }

    void assign(const kuValue& other) override
    {
        if (auto* o = dynamic_cast<const kuMetaNumber*>(&other))
            value = o->value;
    }
};

class kuMetaInt : public kuMetaNumber<kuMetaInt, int32_t> {
public:
    static kuType* builtinType() { return kuTypeTable::instance().intType; }

protected:
    const char16_t* parseScalar(const char16_t* p) override;
};

class kuMetaUint : public kuMetaNumber<kuMetaUint, uint32_t> {
public:
    static kuType* builtinType() { return kuTypeTable::instance().uintType; }

protected:
    const char16_t* parseScalar(const char16_t* p) override;
};

class kuMetaBool : public kuMetaNumber<kuMetaBool, bool> {
public:
    static kuType* builtinType() { return kuTypeTable::instance().boolType; }
    using kuMetaNumber::init;
    void init(const char16_t* nodeName, kuMetaStruct* parentStruct, bool dflt)
    {
        kuMetaNumber::init(nodeName, parentStruct, nullptr, dflt);
    }

protected:
    const char16_t* parseScalar(const char16_t* p) override;
};

class kuMetaFloat : public kuMetaNumber<kuMetaFloat, float> {
public:
    static kuType* builtinType() { return kuTypeTable::instance().floatType; }

protected:
    const char16_t* parseScalar(const char16_t* p) override;
};

// Also the node of the angle kinds, which hold a double.
class kuMetaDouble : public kuMetaNumber<kuMetaDouble, double> {
public:
    static kuType* builtinType() { return kuTypeTable::instance().doubleType; }

protected:
    const char16_t* parseScalar(const char16_t* p) override;
};

class kuMetaString : public kuValue {
public:
    ~kuMetaString() override;
    static kuType* builtinType() { return kuTypeTable::instance().stringType; }

    void init(const char16_t* nodeName, kuMetaStruct* parentStruct, kuValue* chain, const char16_t* dflt);
    // Null, "" and "NULL" make the text null (the "set" flag stays); otherwise
    // the text is copied (a leading double quote drops the first and last
    // character) and the node is marked as set.
    void assignText(const char16_t* text);
    void set(const char16_t* text) { assignText(text); }
    const char16_t* get() const { return _text; }
    bool equals(const kuMetaString& other) const;
    void assign(const kuValue& other) override;

private:
    char16_t* _text = nullptr;
    size_t _capacity = 0; // characters, the zero included
};

class kuMetaStruct : public kuValue {
public:
    ~kuMetaStruct() override;
    static kuType* builtinType() { return kuTypeTable::instance().structType; }

    void init(const char16_t* nodeName, kuMetaStruct* parentStruct);

    kuValue* append(kuValue* child);
    void remove(kuValue* child);
    kuValue* findChild(const char16_t* childName) const;
    kuValue* getChild(int32_t index) const;
    int32_t indexOf(const char16_t* childName) const;
    // A node by dotted path ("cache.texPriOffset"); "." is this struct. Paths
    // longer than 255 characters find nothing.
    kuValue* find(const char16_t* path);
    kuMetaStruct* merge(kuMetaStruct* other);

    int32_t childCount() const { return _count; }
    kuValue* firstChild() const { return _first; }
    kuValue* lastChild() const { return _last; }

    // Reads elements of the text format into this struct, advancing *text and
    // *count. templateRoot holds the templates that type tokens may name.
    // Answers this struct or the node current at a closing brace (null when
    // this node is not a struct). Limits on nesting and size end the whole
    // parse with a status; what was read stays in the tree.
    kuValue* parse(const char16_t** text, int64_t* count, kuMetaStruct* templateRoot,
                   kuParseStatus* status = nullptr);
    // Decodes UTF-8 and parses it.
    kuValue* parseUtf8(const char* bytes, size_t n, kuMetaStruct* templateRoot, kuParseStatus* status = nullptr);
    kuValue* readStream(QIODevice* device, kuMetaStruct* templateRoot, kuParseStatus* status = nullptr);
    kuValue* readFile(const char16_t* path, kuMetaStruct* templateRoot, kuParseStatus* status = nullptr);

    // Writes the children as text that parse reads back into the same tree.
    // False when a name or a text cannot be written in the format (it is
    // written anyway).
    bool print(std::u16string& out) const;

    static constexpr int kMaxNesting = 256;
    static constexpr int64_t kMaxParseNodes = int64_t(1) << 20;
    static constexpr int64_t kMaxTextBytes = int64_t(64) << 20;

protected:
    // Releases every child; owners of embedded children call it in their
    // destructor, before the members go.
    void clearChildren();
    const char16_t* parseScalar(const char16_t* p) override;

private:
    friend class kuValue;
    friend struct kuParser;

    int32_t _count = 0;
    kuValue* _first = nullptr;
    kuValue* _last = nullptr;
    // Long lists (a server's place list) get an index of their children's
    // names, so reading them is not quadratic; made by the first path lookup.
    struct NameIndex;
    NameIndex* _index = nullptr;
    static constexpr int32_t kIndexFrom = 64;
    kuValue* lookup(std::u16string_view key);
};

} // namespace ku::ZARN
