#pragma once

// Schemas, their field descriptors and the objects whose values they describe.
// Each object holds its field values in one block sized and aligned from its
// schema; a field knows its offset into that block.
#include "landbook/Base.h"
#include "landbook/Text.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ku::landbook {

class Schema;
class SchemaObject;
template <class T>
struct FieldTraits;

// Hashing that finds UTF-16 keys by view, without a copy.
struct U16Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
};
template <class V>
using U16Map = std::unordered_map<std::u16string, V, U16Hash, std::equal_to<>>;

class Schema {
public:
    class Field;
    template <class T, class Traits = FieldTraits<T>>
    class TypedField;
    template <class T, class Traits = FieldTraits<T>>
    class SimpleField;
    template <class T, class Traits = FieldTraits<T>>
    class TypedArrayField;
    template <class T, class Traits = FieldTraits<T>>
    class SimpleArrayField;
    class ObjField;
    class ObjArrayField;
    using Factory = SchemaObject* (*)(const Schema* schema, const RefPtr<SharedWString>& base, const KmlId& id);

    // The registry of schemas by element name.
    class SchemaHash {
    public:
        Schema* find(std::u16string_view name) const;
        bool insert(Schema* schema);
        void remove(Schema* schema);
        size_t size() const;

    private:
        mutable std::mutex mMutex;
        // Lives for the process: schemas may be looked up (and removed) by
        // objects destroyed during exit.
        U16Map<Schema*>& mByName = *new U16Map<Schema*>;
    };
    static SchemaHash sSchemaHash;

    // instanceSize: bytes the schema's own values take beyond the parent's
    // (0 when the fields place themselves). The parent's fields must all be
    // declared before a schema derives from it.
    Schema(const char16_t* name, size_t instanceSize, Schema* parent, Factory factory = nullptr,
           bool abstract = false);
    ~Schema();
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    const std::u16string& getName() const { return mName; }
    Schema* getParent() const { return mParent; }
    bool isAbstract() const { return mAbstract; }
    bool isA(const Schema* other) const;
    size_t getInstanceSize() const { return mSize; }
    size_t getInstanceAlignment() const { return mAlignment; }

    // A field by element name, searched from this schema to its ancestors:
    // a named field, or an unnamed object field whose schema the element's
    // schema derives from. matched receives the schema of the element.
    Field* getField(std::u16string_view name, Schema** matched = nullptr) const;
    // The same, with the element's schema given by the caller (a reader
    // that knows schemas the registry does not, or names differently).
    Field* getField(std::u16string_view name, Schema* elementSchema, Schema** matched) const;
    // The fields of this schema alone, in declaration order.
    const std::vector<Field*>& getOwnFields() const { return mFields; }
    // Every field from the root ancestor down.
    const std::vector<Field*>& getAllFields() const;

    // A new object of the schema; null for an abstract schema.
    RefPtr<SchemaObject> createInstance(const RefPtr<SharedWString>& base, const KmlId& id,
                                        void* memoryManager = nullptr) const;

    // Writes the declarations of this schema's own fields.
    void writeKml(WriteState& state) const;

    // Adds a field descriptor of class F built from the arguments and places
    // it; the schema owns it. Null when the schema can take no more fields.
    template <class F, class... A>
    F* add(A&&... args)
    {
        auto field = std::make_unique<F>(this, std::forward<A>(args)...);
        F* raw = field.get();
        return adopt(std::move(field)) ? raw : nullptr;
    }
    bool adopt(std::unique_ptr<Field> field);

private:
    friend class SchemaObject;
    // The element's schema is looked up in the registry once, when needed,
    // unless looked is already true.
    Field* findField(std::u16string_view name, Schema*& elementSchema, bool& looked, Schema** matched) const;
    std::u16string mName;
    Schema* mParent;
    Factory mFactory;
    bool mAbstract;
    size_t mSize;
    size_t mAlignment;
    size_t mFieldCount;
    mutable bool mSealed = false;
    std::vector<Field*> mFields;
    std::vector<std::unique_ptr<Field>> mOwned;
    U16Map<Field*> mNamed;
    std::vector<Field*> mUnnamedObjects;
    mutable std::vector<Field*> mAll;
    mutable bool mAllValid = false;
};

class Schema::Field {
public:
    enum Type : int { Element = 0, Attribute = 1, Object = 2 };

    Field(Schema* schema, const char16_t* name, size_t offset, Type kind);
    virtual ~Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    const char16_t* getName() const { return mHasName ? mName.c_str() : nullptr; }
    const std::u16string& name() const { return mName; }
    size_t getOffset() const { return mOffset; }
    Type getKind() const { return mKind; }
    Schema* getSchema() const { return mSchema; }
    // Position among all fields of the schema chain.
    size_t getIndex() const { return mIndex; }

    virtual size_t getValueSize() const = 0;
    virtual size_t getValueAlignment() const = 0;
    virtual void constructValue(SchemaObject* object) const = 0;
    virtual void destructValue(SchemaObject* object) const = 0;
    virtual bool isArray() const { return false; }
    virtual void writeSchema(WriteState& state) const = 0;
    virtual void writeKml(const SchemaObject* object, WriteState& state) const = 0;
    virtual void copy(SchemaObject* destination, const SchemaObject* source, bool deep) const = 0;
    virtual void clone(SchemaObject* destination, const SchemaObject* source, bool deep) const
    {
        copy(destination, source, deep);
    }
    virtual bool equals(const SchemaObject* a, const SchemaObject* b) const = 0;
    virtual int compare(const SchemaObject* a, const SchemaObject* b) const = 0;
    virtual void fromString(SchemaObject* object, std::u16string_view text, int index) const = 0;
    virtual std::u16string toString(const SchemaObject* object, int index) const = 0;
    virtual std::string toKmlString(const SchemaObject* object, int index) const = 0;
    // Stores a child object; only object fields take one.
    virtual bool set(SchemaObject* object, SchemaObject* child, int index) const;
    virtual const Schema* getObjSchema() const { return nullptr; }
    virtual size_t getCount(const SchemaObject* object) const;
    virtual SchemaObject* getObject(const SchemaObject* object, int index) const;
    // The type word of a declaration.
    virtual const char* getTypeWord() const = 0;

    // Every change of a value ends here.
    static void notifyAttrChanged(SchemaObject* object, const Field* field = nullptr);

protected:
    void* slot(SchemaObject* object) const;
    const void* slot(const SchemaObject* object) const;
    // Writes a declaration block: tag, optional name line, type line.
    void writeDeclaration(WriteState& state, const char* tag, std::u16string_view type) const;

private:
    friend class Schema;
    Schema* mSchema;
    std::u16string mName;
    bool mHasName;
    size_t mOffset;
    Type mKind;
    size_t mIndex = 0;
};

// Markup of child elements and attributes that the reader did not understand,
// kept so that writing the object gives them back.
struct ForeignContent {
    std::u16string elements;   // well-formed markup, in document order
    std::u16string attributes; // name="value" pairs, values escaped, blank-separated
    // Where the pieces of elements stood: each piece ends at `end` and came
    // after the element `index` of field `after` (null: before any known
    // child). Markup past the last place is written after every field.
    struct Place {
        const Schema::Field* after = nullptr;
        size_t index = 0;
        size_t end = 0;
    };
    std::vector<Place> places;
    // Attributes of value elements (a Snippet's maxLines), as in attributes.
    std::vector<std::pair<const Schema::Field*, std::u16string>> fieldAttributes;

    // The place of markup that stood after no known child: written last.
    static const Schema::Field* unplaced() { return reinterpret_cast<const Schema::Field*>(&unplacedTag); }
    static inline const char unplacedTag = 0;
    // Appends a piece of markup that came after the given child.
    void append(std::u16string_view markup, const Schema::Field* after, size_t index);
    const std::u16string* attributesOf(const Schema::Field* field) const;
};

// The base of every feature-model object.
class SchemaObject : public IObject {
public:
    class Observer {
    public:
        virtual void onAttrChanged(SchemaObject* object, const Schema::Field* field) = 0;
        // The object is being destroyed; the observer is detached already.
        virtual void onObjectGone(SchemaObject*) {}

    protected:
        ~Observer() = default;
    };

    // Told of every object whose creation is posted (notifyPostCreate), with
    // the creation type; on the thread that posts it.
    class CreationObserver {
    public:
        CreationObserver();
        virtual ~CreationObserver();
        virtual void onCreate(SchemaObject* object, int type) = 0;
    };

    SchemaObject(const Schema* schema, const RefPtr<SharedWString>& base, const KmlId& id);
    ~SchemaObject() override;

    void ref() const override { mRefs.fetch_add(1, std::memory_order_relaxed); }
    void unref() const override
    {
        if (mRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int refCount() const { return mRefs.load(std::memory_order_relaxed); }

    const Schema* getSchema() const { return mSchema; }
    const KmlId& getId() const { return mId; }
    void setId(const KmlId& id);
    const RefPtr<SharedWString>& getBaseUrl() const { return mBase; }
    void setAccess(uint16_t access) { mAccess = access; }
    uint16_t getAccess() const { return mAccess; }

    // Called once the reader has read the object's element completely.
    virtual void notifyPostCreate(int type);
    // Tells the observer of every living object whose creation was posted,
    // in the order they were posted: an observer made after its objects.
    static void replayCreated(CreationObserver* observer);
    // The object that now holds this one (null: none). Parents are weak.
    virtual void onParented(SchemaObject* parent) { mParentObject = parent; }
    SchemaObject* getParentObject() const { return mParentObject; }

    // Field value by field name through its text form; false when no field
    // of that name exists.
    bool set(std::u16string_view fieldName, float value);
    bool set(std::u16string_view fieldName, class Icon* icon);

    ForeignContent* getForeignContent() const { return mForeign.get(); }
    ForeignContent& foreignContent();
    void setForeignContent(std::unique_ptr<ForeignContent> record) { mForeign = std::move(record); }

    void writeKml(WriteState& state) const;
    // Markup written first inside the object's element (a document's schema
    // declarations).
    virtual void writeDeclarations(WriteState&) const {}
    // A new object of the same schema, base and id with a copy of every value
    // (deep: child objects copied too, else shared); null out of memory.
    RefPtr<SchemaObject> clone(bool deep) const;
    // Writes the foreign markup that stood after element `index` of the
    // field (for an array field, `last` also takes what stood after elements
    // that are gone).
    void writeForeignAfter(WriteState& state, const Schema::Field* field, size_t index, bool last) const;
    // Writes the object as a KML file: to a temporary file beside the target,
    // flushed to disk and renamed over it, so a failed write keeps the old file.
    // Throws Exception(WriteFailed) with the reason.
    void writeKmlFile(const char* utf8Path) const;

    // The most recently made living object with this id (and base address,
    // when the id names one); no reference is added.
    static SchemaObject* find(const KmlId& id, const SharedWString* base = nullptr);

    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);
    uint64_t getChangeCount() const { return mChanges; }
    // Whether a value field was given a value (unset fields are not written).
    bool isFieldSet(const Schema::Field* field) const;
    void markFieldSet(const Schema::Field* field, bool set = true);

    void* valueBlock() { return mBlock; }
    const void* valueBlock() const { return mBlock; }

private:
    friend class Schema::Field;
    void attrChanged(const Schema::Field* field);

    mutable std::atomic<int> mRefs{0};
    const Schema* mSchema;
    RefPtr<SharedWString> mBase;
    KmlId mId;
    uint16_t mAccess = 0;
    SchemaObject* mParentObject = nullptr;
    std::unique_ptr<ForeignContent> mForeign;
    void* mBlock = nullptr;
    uint64_t mChanges = 0;
    std::vector<bool> mSet;
    std::vector<Observer*> mObservers;
};

} // namespace ku::landbook
