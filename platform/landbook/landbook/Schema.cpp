/*
 * Implements typed objects whose layout is described at run time. A schema collects fields, giving
 * each an offset and an index that continue those of its parent; an object allocates one block of
 * the schema's size and lets each field construct, copy, write and destroy its value there. A
 * schema must get its fields before its first instance or child schema, which seals it.
 * Process-wide tables, under locks, hold schemas by name, living objects by id, and the objects
 * whose creation was posted. Writing walks the fields in index order, puts foreign markup back
 * between them, and replaces the target file through a temporary one.
 */
#include "landbook/Schema.h"

#include "landbook/Features.h"
#include "landbook/Fields.h"
#include "landbook/Vocabulary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace ku::landbook {

Schema::SchemaHash Schema::sSchemaHash;

namespace {

// Rounds up to the next multiple: 13 with alignment 8 gives (13 + 7) / 8 * 8 = 16, and 16 stays
// 16. The alignment must not be 0.
size_t alignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Living objects by id, for find.
struct IdIndex {
    std::mutex mutex;
    // Several living objects may share an id, for instance a clone and its source, so each id
    // keeps a list in the order of registration. The pointers are not counted references; the
    // object's destructor takes them out.
    U16Map<std::vector<SchemaObject*>> objects;

    static IdIndex& get()
    {
        static IdIndex* index = new IdIndex; // outlives every object
        return *index;
    }
    void add(SchemaObject* o, const KmlId& id)
    {
        if (!id.isPresent())
            return;
        std::lock_guard lock(mutex);
        objects[id.text()].push_back(o);
    }
    void remove(SchemaObject* o, const KmlId& id)
    {
        if (!id.isPresent())
            return;
        std::lock_guard lock(mutex);
        auto it = objects.find(std::u16string_view(id.text()));
        if (it == objects.end())
            return;
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), o), v.end());
        // Drops the key with its last object, so that ids no longer in use do not pile up in the
        // map.
        if (v.empty())
            objects.erase(it);
    }
};

} // namespace

// ---- registry

Schema* Schema::SchemaHash::find(std::u16string_view name) const
{
    std::lock_guard lock(mMutex);
    auto it = mByName.find(name);
    return it == mByName.end() ? nullptr : it->second;
}

// The first schema of a name keeps it: emplace leaves an existing entry alone and the result is
// false.
bool Schema::SchemaHash::insert(Schema* schema)
{
    std::lock_guard lock(mMutex);
    return mByName.emplace(schema->getName(), schema).second;
}

void Schema::SchemaHash::remove(Schema* schema)
{
    std::lock_guard lock(mMutex);
    auto it = mByName.find(schema->getName());
    // A schema that lost its name to an earlier one is not in the map; the comparison keeps its
    // destruction from removing the earlier one.
    if (it != mByName.end() && it->second == schema)
        mByName.erase(it);
}

size_t Schema::SchemaHash::size() const
{
    std::lock_guard lock(mMutex);
    return mByName.size();
}

// ---- schema

namespace {

std::mutex& allFieldsLock()
{
    static std::mutex m;
    return m;
}

// Written once; an object's creation on any thread only reads it after.
void sealOnce(bool& sealed)
{
    if (!std::atomic_ref<bool>(sealed).load(std::memory_order_acquire))
        std::atomic_ref<bool>(sealed).store(true, std::memory_order_release);
}

} // namespace

// Size, alignment and field count start from the parent's, so inherited fields have the same
// offset and index in a child's objects.
Schema::Schema(const char16_t* name, size_t instanceSize, Schema* parent, Factory factory, bool abstract)
    : mName(name ? name : u""), mParent(parent), mFactory(factory), mAbstract(abstract),
      mSize((parent ? parent->mSize : 0) + instanceSize), mAlignment(parent ? parent->mAlignment : 1),
      mFieldCount(parent ? parent->mFieldCount : 0)
{
    if (parent) {
        // From here on the parent's size is built into the child's offsets. A field added to the
        // parent later would overlap the child's first one, so the parent is sealed.
        sealOnce(parent->mSealed);
        if (!mFactory)
            mFactory = parent->mFactory;
    }
    if (!mName.empty())
        sSchemaHash.insert(this);
}

Schema::~Schema()
{
    sSchemaHash.remove(this);
}

bool Schema::isA(const Schema* other) const
{
    for (const Schema* s = this; s; s = s->mParent)
        if (s == other)
            return true;
    return false;
}

// Takes ownership of the field and places it behind the existing ones; a null field or a sealed
// schema gives false, and the field is destroyed. With mSize 5, a value of size 8 and alignment 4
// lands at offset 8 and mSize becomes 16.
bool Schema::adopt(std::unique_ptr<Field> field)
{
    if (!field || mSealed)
        return false;
    Field* f = field.get();
    const size_t alignment = std::max<size_t>(1, f->getValueAlignment());
    f->mOffset = alignUp(mSize, alignment);
    mSize = f->mOffset + f->getValueSize();
    f->mIndex = mFieldCount++;
    mAlignment = std::max(mAlignment, alignment);
    mFields.push_back(f);
    // Named fields are looked up by name, unnamed object fields by the type of the element they
    // can hold. A second field of the same name is stored and written, but lookup keeps finding
    // the first.
    if (f->mHasName)
        mNamed.emplace(f->mName, f);
    else if (f->getKind() == Field::Object)
        mUnnamedObjects.push_back(f);
    mOwned.push_back(std::move(field));
    mAllValid = false;
    return true;
}

Schema::Field* Schema::getField(std::u16string_view name, Schema** matched) const
{
    Schema* elementSchema = nullptr;
    bool looked = false;
    return findField(name, elementSchema, looked, matched);
}

// Takes the element's schema from the caller instead of the registry; with null, only named fields
// can match.
Schema::Field* Schema::getField(std::u16string_view name, Schema* elementSchema, Schema** matched) const
{
    bool looked = true;
    return findField(name, elementSchema, looked, matched);
}

// Searches from this schema up to the root, so a child's field hides its parent's. Within one
// schema a name match comes before a type match. For a name match, matched receives the schema
// that declares the field; for a type match, the element's own schema. It is left untouched when
// nothing is found.
Schema::Field* Schema::findField(std::u16string_view name, Schema*& elementSchema, bool& looked,
                                 Schema** matched) const
{
    for (const Schema* s = this; s; s = s->mParent) {
        auto it = s->mNamed.find(name);
        if (it != s->mNamed.end()) {
            if (matched)
                *matched = const_cast<Schema*>(s);
            return it->second;
        }
        if (!s->mUnnamedObjects.empty()) {
            // The registry is locked and searched at most once per lookup, and not at all if a
            // named field matches before an unnamed one is met.
            if (!looked) {
                elementSchema = sSchemaHash.find(name);
                looked = true;
            }
            if (elementSchema) {
                for (Field* f : s->mUnnamedObjects) {
                    // A derived type fits too: an unnamed field for the feature schema accepts an
                    // element named Channel, whose schema has the feature schema as parent.
                    if (elementSchema->isA(f->getObjSchema())) {
                        if (matched)
                            *matched = elementSchema;
                        return f;
                    }
                }
            }
        }
    }
    return nullptr;
}

const std::vector<Schema::Field*>& Schema::getAllFields() const
{
    // Threads create objects of one schema at once (a file's features, a
    // streamed packet's places): the list is made once, then only read.
    if (std::atomic_ref<bool>(mAllValid).load(std::memory_order_acquire))
        return mAll;
    std::lock_guard<std::mutex> g(allFieldsLock());
    // Checked again under the lock, since another thread may have built the list while this one
    // waited.
    if (!mAllValid) {
        std::vector<const Schema*> chain;
        for (const Schema* s = this; s; s = s->mParent)
            chain.push_back(s);
        mAll.clear();
        // Root first, then down to this schema. This makes a field's position in the list equal to
        // its mIndex, which the objects' set flags rely on.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            mAll.insert(mAll.end(), (*it)->mFields.begin(), (*it)->mFields.end());
        std::atomic_ref<bool>(mAllValid).store(true, std::memory_order_release);
    }
    return mAll;
}

// Gives null for an abstract schema or when memory runs out; other exceptions from the factory
// pass through.
RefPtr<SchemaObject> Schema::createInstance(const RefPtr<SharedWString>& base, const KmlId& id, void*) const
{
    if (mAbstract)
        return nullptr;
    getAllFields();
    // Sealed before the object exists: its block is sized from the present layout, and a field
    // adopted later would lie beyond its end.
    sealOnce(mSealed);
    SchemaObject* object = nullptr;
    try {
        object = mFactory ? mFactory(this, base, id) : new SchemaObject(this, base, id);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return RefPtr<SchemaObject>(object);
}

void Schema::writeKml(WriteState& state) const
{
    // Only this schema's own fields, without the inherited ones.
    for (const Field* f : mFields)
        f->writeSchema(state);
}

// ---- field base

Schema::Field::Field(Schema* schema, const char16_t* name, size_t offset, Type kind)
    : mSchema(schema), mName(name ? name : u""), mHasName(name != nullptr), mOffset(offset), mKind(kind)
{
}

// Defaults for a field that holds one plain value: it accepts no object, counts as one and has no
// object to return.
bool Schema::Field::set(SchemaObject*, SchemaObject*, int) const { return false; }
size_t Schema::Field::getCount(const SchemaObject*) const { return 1; }
SchemaObject* Schema::Field::getObject(const SchemaObject*, int) const { return nullptr; }

void Schema::Field::notifyAttrChanged(SchemaObject* object, const Field* field)
{
    if (object)
        object->attrChanged(field);
}

// The value lives in the object's block at the field's offset, so the object must be of the
// field's schema or one derived from it.
void* Schema::Field::slot(SchemaObject* object) const
{
    return static_cast<char*>(object->mBlock) + mOffset;
}

const void* Schema::Field::slot(const SchemaObject* object) const
{
    return static_cast<const char*>(object->mBlock) + mOffset;
}

void Schema::Field::writeDeclaration(WriteState& state, const char* tag, std::u16string_view type) const
{
    std::ostream& out = state.out;
    out << gIndent(state.level) << "<" << tag << ">\n";
    if (mHasName) {
        out << gIndent(state.level + 1) << "<name>";
        writeXmlEscapedUtf8(out, std::u16string_view(mName));
        out << "</name>\n";
    }
    out << gIndent(state.level + 1) << "<type>";
    writeXmlEscapedUtf8(out, type);
    out << "</type>\n";
    out << gIndent(state.level) << "</" << tag << ">\n";
}

// ---- objects

namespace {

// Guards the observer list, the map of posted objects and the post counter together. It is not
// recursive, so no observer may be called and no object released while it is held.
std::mutex& creationLock()
{
    static std::mutex m;
    return m;
}
std::vector<SchemaObject::CreationObserver*>& creationObservers()
{
    // Allocated and not freed, so that observers and objects destroyed during process exit still
    // find it. The map of posted objects is kept the same way.
    static auto* list = new std::vector<SchemaObject::CreationObserver*>;
    return *list;
}
// The living objects whose creation was posted: the order it was posted in
// and its type.
struct Posted {
    uint64_t order;
    int type;
};
std::unordered_map<const SchemaObject*, Posted>& postedObjects()
{
    static auto* map = new std::unordered_map<const SchemaObject*, Posted>;
    return *map;
}
uint64_t gPostOrder = 0;

} // namespace

// Allocates the block, zeroes it and has the fields construct their values in index order. The id
// is registered last, so a failed construction leaves no entry behind.
SchemaObject::SchemaObject(const Schema* schema, const RefPtr<SharedWString>& base, const KmlId& id)
    : mSchema(schema), mBase(base), mId(id)
{
    const size_t size = std::max<size_t>(schema->getInstanceSize(), 1);
    const size_t alignment = std::max<size_t>(schema->getInstanceAlignment(), alignof(std::max_align_t));
    mBlock = ::operator new(alignUp(size, alignment), std::align_val_t(alignment));
    std::memset(mBlock, 0, size);
    const auto& fields = schema->getAllFields();
    size_t made = 0;
    try {
        for (; made < fields.size(); ++made)
            fields[made]->constructValue(this);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the values made
        // so far are undone here, in reverse order, before the block is freed.
        while (made > 0)
            fields[--made]->destructValue(this);
        ::operator delete(mBlock, std::align_val_t(alignment));
        throw;
    }
    // Sized only after the values are constructed: until then markFieldSet finds no flag to
    // change, so initial values do not count as given.
    mSet.assign(fields.size(), false);
    IdIndex::get().add(this, mId);
}

bool SchemaObject::isFieldSet(const Schema::Field* field) const
{
    return field && field->getIndex() < mSet.size() && mSet[field->getIndex()];
}

void SchemaObject::markFieldSet(const Schema::Field* field, bool set)
{
    if (field && field->getIndex() < mSet.size())
        mSet[field->getIndex()] = set;
}

// The object leaves the posted map first, so that a replay cannot pick it up any more. Observers
// are told next, while the field values still exist; subclass parts are already gone by then.
SchemaObject::~SchemaObject()
{
    {
        std::lock_guard g(creationLock());
        postedObjects().erase(this);
    }
    // Moved out of the member, so an observer that calls removeObserver from its callback does not
    // disturb the loop.
    const auto observers = std::move(mObservers);
    for (Observer* o : observers)
        o->onObjectGone(this);
    IdIndex::get().remove(this, mId);
    const auto& fields = mSchema->getAllFields();
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        (*it)->destructValue(this);
    // Must be computed as in the constructor, because aligned delete needs the alignment that was
    // used for the allocation. Sealing keeps the schema's value from changing in between.
    const size_t alignment = std::max<size_t>(mSchema->getInstanceAlignment(), alignof(std::max_align_t));
    ::operator delete(mBlock, std::align_val_t(alignment));
}

void SchemaObject::setId(const KmlId& id)
{
    // The index finds its entry by the text of the id, so the object is taken out while mId still
    // holds the old one.
    IdIndex::get().remove(this, mId);
    mId = id;
    IdIndex::get().add(this, mId);
}


SchemaObject::CreationObserver::CreationObserver()
{
    std::lock_guard g(creationLock());
    creationObservers().push_back(this);
}

SchemaObject::CreationObserver::~CreationObserver()
{
    std::lock_guard g(creationLock());
    auto& list = creationObservers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Records the creation and tells the observers from a copy of the list with the lock released, so
// that a callback may itself create objects or observers.
void SchemaObject::notifyPostCreate(int type)
{
    std::vector<CreationObserver*> list;
    {
        std::lock_guard g(creationLock());
        list = creationObservers();
        // A repeated post keeps the first order and type, though it still uses up a number.
        postedObjects().try_emplace(this, Posted{gPostOrder++, type});
    }
    for (CreationObserver* o : list)
        o->onCreate(this, type);
}

// Tells a late observer about the living posted objects, in the order they were posted. A
// reference on each is held until all have been reported, so a callback cannot make a later one
// vanish.
void SchemaObject::replayCreated(CreationObserver* observer)
{
    if (!observer)
        return;
    struct Held {
        uint64_t order;
        int type;
        SchemaObject* object;
    };
    std::vector<Held> held;
    {
        std::lock_guard g(creationLock());
        held.reserve(postedObjects().size());
        for (const auto& [object, posted] : postedObjects()) {
            // An object whose last reference is going is left to its
            // destructor (which waits for this lock to forget it).
            int refs = object->mRefs.load(std::memory_order_relaxed);
            // Adds a reference only while the count is above zero. A failed exchange reloads refs,
            // so the loop also ends when another thread has just released the last one.
            while (refs > 0 && !object->mRefs.compare_exchange_weak(refs, refs + 1, std::memory_order_acq_rel))
                ;
            if (refs > 0)
                held.push_back({posted.order, posted.type, const_cast<SchemaObject*>(object)});
        }
    }
    // The map has no order of its own; the post number restores it.
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.order < b.order; });
    for (const Held& h : held)
        observer->onCreate(h.object, h.type);
    // Done without the lock: if this was the last reference, the destructor runs here and takes
    // creationLock itself.
    for (const Held& h : held)
        h.object->unref();
}

// All markup sits in one string and a place stores only where its piece ends; the piece starts
// where the previous one ended. Given 4 characters without a place, appending 2 after field f
// first records an unplaced piece ending at 4, then one for f ending at 6. Two more after the same
// field and index just move that end to 8.
void ForeignContent::append(std::u16string_view markup, const Schema::Field* after, size_t index)
{
    // A piece that came after pieces without a place would take them along:
    // give those their own place at the end first.
    const size_t placed = places.empty() ? 0 : places.back().end;
    if (placed < elements.size())
        places.push_back(Place{unplaced(), 0, elements.size()});
    elements.append(markup);
    if (!places.empty() && places.back().after == after && places.back().index == index)
        places.back().end = elements.size();
    else
        places.push_back(Place{after, index, elements.size()});
}

const std::u16string* ForeignContent::attributesOf(const Schema::Field* field) const
{
    for (const auto& [f, text] : fieldAttributes)
        if (f == field)
            return &text;
    return nullptr;
}

ForeignContent& SchemaObject::foreignContent()
{
    // Made on first use, so objects without foreign markup carry only a null pointer.
    if (!mForeign)
        mForeign = std::make_unique<ForeignContent>();
    return *mForeign;
}

// Float and double fields take the number directly; other kinds get it as text and parse it
// themselves. An unknown name or an object field gives false.
bool SchemaObject::set(std::u16string_view fieldName, float value)
{
    Schema::Field* f = mSchema->getField(fieldName);
    if (!f || f->getKind() == Schema::Field::Object)
        return false;
    if (auto* ff = dynamic_cast<Schema::SimpleField<float>*>(f))
        ff->setValue(this, value);
    else if (auto* fd = dynamic_cast<Schema::SimpleField<double>*>(f))
        fd->setValue(this, value);
    else
        f->fromString(this, formatWide(static_cast<double>(value)), -1);
    return true;
}

bool SchemaObject::set(std::u16string_view fieldName, Icon* icon)
{
    // The cast covers both failures: an unknown name gives a null field, and a field of another
    // type does not convert; either returns false.
    auto* f = dynamic_cast<Schema::SimpleField<RefPtr<Icon>>*>(mSchema->getField(fieldName));
    if (!f)
        return false;
    f->setValue(this, RefPtr<Icon>(icon));
    return true;
}

void SchemaObject::addObserver(Observer* observer)
{
    // An observer is kept once however often it is added, so one removal is enough.
    if (observer && std::find(mObservers.begin(), mObservers.end(), observer) == mObservers.end())
        mObservers.push_back(observer);
}

void SchemaObject::removeObserver(Observer* observer)
{
    mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), observer), mObservers.end());
}

void SchemaObject::attrChanged(const Schema::Field* field)
{
    // Counted before the observers run, so they see the new count.
    ++mChanges;
    // A copy: an observer may remove itself while being told.
    const auto observers = mObservers;
    // An observer removed by another during this round is still called, so it must outlive the
    // round.
    for (Observer* o : observers)
        o->onAttrChanged(this, field);
}

// Searches from the newest registration back, so of several matches the latest wins. A null base
// accepts any object; otherwise the base texts must be equal, and an object without a base does
// not match. No reference is added.
SchemaObject* SchemaObject::find(const KmlId& id, const SharedWString* base)
{
    if (!id.isPresent())
        return nullptr;
    IdIndex& index = IdIndex::get();
    std::lock_guard lock(index.mutex);
    auto it = index.objects.find(id.text());
    if (it == index.objects.end())
        return nullptr;
    for (auto o = it->second.rbegin(); o != it->second.rend(); ++o) {
        if (!base || ((*o)->getBaseUrl() && (*o)->getBaseUrl()->str() == base->str()))
            return *o;
    }
    return nullptr;
}

void SchemaObject::writeKml(WriteState& state) const
{
    std::ostream& out = state.out;
    out << gIndent(state.level) << "<";
    writeXmlEscapedUtf8(out, std::u16string_view(mSchema->getName()));
    // Only the outermost element declares the namespace; writeKmlFile starts other roots at a
    // deeper level, inside a wrapper that declares it.
    if (state.level == 0 && mSchema->getName() == u"kml")
        out << " xmlns=\"http://www.opengis.net/kml/2.2\"";
    const auto& fields = mSchema->getAllFields();
    // Attributes belong in the start tag, so they go out in a pass of their own before the child
    // elements.
    for (const Schema::Field* f : fields)
        if (f->getKind() == Schema::Field::Attribute)
            f->writeKml(this, state);
    if (mForeign)
        gWriteForeignAttributes(out, mForeign->attributes);
    // Last: a reader takes the last "id" or "fid" as the id.
    if (mId.isPresent()) {
        out << " id=\"";
        writeXmlEscapedAttribute(out, mId.text());
        out << "\"";
    }
    out << ">\n";
    ++state.level;
    writeDeclarations(state);
    // Foreign markup goes back where it stood among the known children.
    writeForeignAfter(state, nullptr, 0, true);
    for (const Schema::Field* f : fields) {
        if (f->getKind() == Schema::Field::Attribute)
            continue;
        f->writeKml(this, state); // an array field places the markup after each of its elements
        // For an array of 3 elements the index is 2, and together with last this also collects
        // markup placed after elements that no longer exist.
        const size_t count = f->isArray() ? f->getCount(this) : 0;
        writeForeignAfter(state, f, count ? count - 1 : 0, true);
    }
    if (mForeign && !mForeign->elements.empty()) {
        // What stood after no field of this schema, and what has no place.
        const std::u16string_view all = mForeign->elements;
        size_t start = 0;
        for (const ForeignContent::Place& p : mForeign->places) {
            const size_t end = std::min(p.end, all.size());
            // Repeats the test of the passes above: a piece went out if it stood before the first
            // child or after a non-attribute field of this schema. What is left is written now, so
            // that no piece is lost or doubled.
            const bool written = !p.after || (std::find(fields.begin(), fields.end(), p.after) != fields.end() &&
                                              p.after->getKind() != Schema::Field::Attribute);
            if (!written && end > start)
                out << gIndent(state.level) << toUtf8(all.substr(start, end - start)) << "\n";
            start = std::max(start, end);
        }
        // Text behind the last recorded place: with 10 characters and a last end of 6, characters
        // 6 to 9 go out here.
        if (start < all.size())
            out << gIndent(state.level) << toUtf8(all.substr(start)) << "\n";
    }
    --state.level;
    out << gIndent(state.level) << "</";
    writeXmlEscapedUtf8(out, std::u16string_view(mSchema->getName()));
    out << ">\n";
}

// The copy has the same id and base and registers later, so find returns it before the original.
// Observers are not carried over. Null if no instance can be made.
RefPtr<SchemaObject> SchemaObject::clone(bool deep) const
{
    RefPtr<SchemaObject> copy = mSchema->createInstance(mBase, mId);
    if (!copy)
        return nullptr;
    copy->mAccess = mAccess;
    for (const Schema::Field* f : mSchema->getAllFields())
        f->clone(copy.get(), this, deep);
    // Copying a value marks it given; the copy gives what this one gives.
    copy->mSet = mSet;
    if (mForeign)
        copy->mForeign = std::make_unique<ForeignContent>(*mForeign);
    return copy;
}

void gWriteForeignAttributes(std::ostream& out, std::u16string_view a)
{
    while (!a.empty() && isSpace16(a.back()))
        a.remove_suffix(1);
    if (!a.empty())
        out << " " << toUtf8(a);
}

// Writes the pieces placed after one field. With last set, an index at or above the given one
// matches, otherwise only the exact one.
void SchemaObject::writeForeignAfter(WriteState& state, const Schema::Field* field, size_t index, bool last) const
{
    if (!mForeign || mForeign->places.empty())
        return;
    const std::u16string_view all = mForeign->elements;
    size_t start = 0;
    for (const ForeignContent::Place& p : mForeign->places) {
        // Ends are clamped to the text and start does not go backwards, since substr throws for a
        // start beyond the end.
        const size_t end = std::min(p.end, all.size());
        if (p.after == field && (last ? p.index >= index : p.index == index) && end > start)
            state.out << gIndent(state.level) << toUtf8(all.substr(start, end - start)) << "\n";
        start = std::max(start, end);
    }
}

namespace {

// For example "a/b.kml" gives "a", "b.kml" gives "." and "/b.kml" gives "/".
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The process's file-creation mask, read without changing it (umask() would
// change it for a moment for every thread).
mode_t currentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask & 0777);
    }
    // Without a readable mask line the mask has to be set to be read. The lock keeps two callers
    // from taking each other's temporary 022 for the real one.
    static std::mutex lock;
    std::lock_guard guard(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The file a path finally names, following symbolic links (also one that
// points at no file yet); empty for a loop of links.
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        // One byte more than the reported length: if readlink fills the whole buffer, the target
        // may have been cut off. Where the reported size is 0, 256 is assumed.
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<size_t>(n));
        // A relative target counts from the link's folder: "/a/x.kml" pointing to "../b.kml"
        // becomes "/a/../b.kml".
        if (target[0] != '/') {
            const std::string folder = folderOf(path);
            target = (folder == "/" ? folder : folder + "/") + target;
        }
        path = std::move(target);
    }
    return {};
}

// The caller passes the error number, because cleaning up beforehand may overwrite errno.
[[noreturn]] void writeFailed(const std::string& what, const std::string& path, int error)
{
    throw Exception(Exception::WriteFailed, what + " " + path + ": " + std::strerror(error));
}

} // namespace

// Formats the whole text in memory first, then writes a temporary file and renames it over the
// target. A failure up to the rename throws Exception and leaves the old file as it was.
void SchemaObject::writeKmlFile(const char* utf8Path) const
{
    if (!utf8Path || !*utf8Path)
        throw Exception(Exception::NullArgument, "no path to write KML to");
    const std::string requested(utf8Path);

    utf8ostream_t text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    WriteState state{text, 0};
    if (mSchema->getName() == u"kml") {
        writeKml(state);
    } else {
        // What is no feature (a geometry, a style) is written inside the
        // feature that can hold it, so that the file reads back.
        const char* holder = nullptr;
        if (const Vocabulary* v = vocabulary(); v && !mSchema->isA(v->feature)) {
            // A field without a name means the match was by type, so the object can stand there as
            // an element under its own schema name. If neither holder fits, it goes directly into
            // the kml element.
            if (const Schema::Field* d = v->document->getField(mSchema->getName()); d && !d->getName())
                holder = "Document";
            else if (const Schema::Field* f = v->placemark->getField(mSchema->getName()); f && !f->getName())
                holder = "Placemark";
        }
        text << "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n";
        state.level = 1;
        if (holder) {
            text << gIndent(1) << "<" << holder << ">\n";
            state.level = 2;
        }
        writeKml(state);
        if (holder)
            text << gIndent(1) << "</" << holder << ">\n";
        text << "</kml>\n";
    }
    if (!text)
        throw Exception(Exception::WriteFailed, "could not format the KML text");
    const std::string bytes = text.str();

    // A symbolic link keeps pointing at the file: its target is replaced.
    const std::string path = resolveLinks(requested);
    if (path.empty())
        writeFailed("too many symbolic links in", requested, ELOOP);
    // Created in the target's folder, because rename only works within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        writeFailed("cannot create a temporary file beside", path, errno);
    // The new file keeps the mode of the one it replaces; a new file gets
    // what the user's file-creation mask allows.
    struct stat old;
    // With a mask of 022 a new file gets 0666 & ~022 = 0644. The mode must be set explicitly, as
    // mkostemp creates the file with 0600.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    auto fail = [&](const char* what) {
        // Saved first, since close and unlink may change errno. The lambda does not return:
        // writeFailed throws.
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        writeFailed(what, path, error);
    };
    if (::fchmod(fd, mode) != 0)
        fail("cannot set the mode of the temporary file for");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write");
        }
        // write may take only part of the data; the loop goes on from there.
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that after a crash the name does not point to a file whose
    // data had not reached the disk.
    if (::fsync(fd) != 0)
        fail("cannot flush");
    // Handled without fail(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        writeFailed("cannot close", path, error);
    }
    // The swap is atomic: a reader opening the path gets either the old file or the complete new
    // one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        writeFailed("cannot rename the temporary file to", path, error);
    }
    // Flushing the folder makes the rename itself durable. The new file is already in place, so an
    // error here is not reported.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace ku::landbook
