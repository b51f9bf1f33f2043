#include "core/kuMetaValue.h"

#include <new>
#include <unordered_map>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace ku::ZARN {
namespace {

size_t u16len(const char16_t* s)
{
    size_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

// wcsncmp over 16-bit text; null counts as "".
int u16ncmp(const char16_t* a, const char16_t* b, size_t n)
{
    static const char16_t empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (!a[i])
            return 0;
    }
    return 0;
}

char16_t* copyText(const char16_t* text)
{
    return text ? kuWcsdup(text, nullptr) : nullptr;
}

locale_t cLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The leading ASCII part of a number token, narrowed for the C scanners.
struct Narrow {
    char buf[512];
    explicit Narrow(const char16_t* p)
    {
        size_t i = 0;
        while (p && p[i] && p[i] < 0x80 && i + 1 < sizeof buf) {
            buf[i] = static_cast<char>(p[i]);
            ++i;
        }
        buf[i] = 0;
    }
};

const char16_t* afterFirstSpace(const char16_t* p)
{
    while (*p && *p != u' ')
        ++p;
    return *p ? p + 1 : nullptr;
}

} // namespace

// ---------------------------------------------------------------- names

kuName::kuName(const char16_t* text) : _text(copyText(text)) {}

kuName::~kuName()
{
    kuFree(_text);
}

uint32_t kuNameHash(std::u16string_view key)
{
    uint32_t h = 0;
    for (char16_t c : key)
        h = 5u * h + c;
    return h;
}

kuNameTable::kuNameTable(uint32_t buckets) : _table(buckets) {}

kuNameTable::~kuNameTable()
{
    kuName* e = _first;
    while (e) {
        kuName* next = e->nextEntry;
        delete e;
        e = next;
    }
}

kuName* kuNameTable::enter(kuName* entry)
{
    if (!entry)
        return nullptr;
    if (kuName* found = _table.find(entry->key())) {
        ++found->refCount;
        delete entry;
        return found;
    }
    _table.insert(entry);
    entry->prevEntry = _last;
    entry->nextEntry = nullptr;
    if (_last)
        _last->nextEntry = entry;
    else
        _first = entry;
    _last = entry;
    entry->refCount = 1;
    ++_count;
    return entry;
}

kuName* kuNameTable::intern(const char16_t* text)
{
    return enter(new kuName(text));
}

void kuNameTable::release(kuName* name)
{
    if (!name)
        return;
    if (--name->refCount > 0)
        return;
    _table.remove(name);
    if (name->prevEntry)
        name->prevEntry->nextEntry = name->nextEntry;
    else
        _first = name->nextEntry;
    if (name->nextEntry)
        name->nextEntry->prevEntry = name->prevEntry;
    else
        _last = name->prevEntry;
    --_count;
    delete name;
}

kuName* kuNameTable::find(std::u16string_view key) const
{
    return _table.find(key);
}

kuNameTable& kuGlobalNameTable()
{
    static kuNameTable table(1024);
    return table;
}

// ---------------------------------------------------------------- types

kuType::kuType(const char16_t* name, uint32_t mask, const char16_t* fmt, int32_t size, int32_t width)
    : kuName(name), kindMask(mask), nodeSize(size), valueWidth(width), format(fmt ? fmt : u"")
{
}

kuTypeTable::kuTypeTable() : kuNameTable(1024)
{
    intType = registerType(u"<kuInt>", 0x20000, u"%d", 40, 4);
    boolType = registerType(u"<kuBool>", 0x40000, u"%d", 40, 1);
    floatType = registerType(u"<kuFloat>", 0x80000, u"%.9g", 40, 4);
    doubleType = registerType(u"<kuDouble>", 0x100000, u"%.17lg", 48, 8);
    stringType = registerType(u"<kuString>", 0x1000000, u"%s", 40, 4);
    structType = registerType(u"<kuStruct>", 0x2000000, u"%s", 48, 0);
    templateType = registerType(u"<kuTemplate>", 0x8000000, u"%s", 48, 0);
    uintType = registerType(u"<kuUint>", 0x200000, u"%d", 40, 4);
    latitudeType = registerType(u"<kuLatitude>", 0x100000, u"%.17lg", 48, 8);
    longitudeType = registerType(u"<kuLongitude>", 0x100000, u"%.17lg", 48, 8);
    altitudeType = registerType(u"<kuAltitude>", 0x100000, u"%.17lg", 48, 8);
    attitudeType = registerType(u"<kuAttitude>", 0x100000, u"%.17lg", 48, 8);
    rotatudeType = registerType(u"<kuRotatude>", 0x100000, u"%.17lg", 48, 8);
}

kuTypeTable& kuTypeTable::instance()
{
    static kuTypeTable table;
    return table;
}

kuType* kuTypeTable::registerType(const char16_t* name, uint32_t mask, const char16_t* format, int32_t nodeSize,
                                  int32_t width)
{
    if (kuType* t = findType(name))
        return t;
    return static_cast<kuType*>(enter(new kuType(name, mask, format, nodeSize, width)));
}

kuType* kuTypeTable::registerTemplateType(const char16_t* name, const kuType* base)
{
    const uint32_t mask = (base ? base->kindMask : structType->kindMask) + _templateCounter++;
    return registerType(name, mask, u"%x", 48, 0);
}

kuType* kuTypeTable::findType(const char16_t* name) const
{
    return static_cast<kuType*>(find(name ? std::u16string_view(name) : std::u16string_view()));
}

void kuTypeTable::addRef(kuType* t)
{
    if (t)
        ++t->refCount;
}

void kuTypeTable::releaseType(kuType* t)
{
    release(t);
}

// ---------------------------------------------------------------- nodes

kuValue::~kuValue()
{
    kuValue* c = namedConstants;
    namedConstants = nullptr;
    while (c) {
        kuValue* next = c->next;
        release(&c);
        c = next;
    }
    kuGlobalNameTable().release(name);
    kuTypeTable::instance().releaseType(type);
}

void kuValue::assign(const kuValue&) {}

kuValue* kuValue::create(kuType* type, const char16_t* name, kuMetaStruct* parent)
{
    if (!type)
        return nullptr;
    kuTypeTable& tt = kuTypeTable::instance();
    kuValue* n;
    if (type == tt.boolType)
        n = new kuMetaBool;
    else if (type == tt.doubleType)
        n = new kuMetaDouble;
    else if (type == tt.floatType)
        n = new kuMetaFloat;
    else if (type == tt.intType)
        n = new kuMetaInt;
    else if (type == tt.stringType)
        n = new kuMetaString;
    else if (type == tt.structType || type == tt.templateType)
        n = new kuMetaStruct;
    else if (type == tt.uintType)
        n = new kuMetaUint;
    else if (type->isA(tt.structType))
        n = new kuMetaStruct; // template types
    else if (type->isA(tt.doubleType))
        n = new kuMetaDouble; // the angle kinds hold a double
    else
        n = new kuValue;
    if (!n)
        return nullptr;
    n->heapOwned = 1;
    n->bind(type, name, parent);
    return n;
}

void kuValue::bind(kuType* t, const char16_t* nodeName, kuMetaStruct* parentStruct)
{
    kuTypeTable& tt = kuTypeTable::instance();
    if (!nodeName)
        nodeName = u"?";
    if (t == tt.templateType)
        t = tt.registerTemplateType(nodeName, nullptr);
    // A second bind replaces the first.
    tt.releaseType(type);
    kuGlobalNameTable().release(name);
    tt.addRef(t);
    type = t;
    name = kuGlobalNameTable().intern(nodeName);
    if (parentStruct)
        parentStruct->append(this);
    isSet = 0;
}

void kuValue::release(kuValue** node)
{
    if (!node || !*node)
        return;
    kuValue* v = *node;
    *node = nullptr;
    --v->refCount;
    if (v->heapOwned && v->refCount <= 0)
        delete v;
}

void kuValue::appendNamedConstants(kuValue* chain)
{
    if (!chain)
        return;
    for (kuValue* c = chain; c; c = c->next)
        c->addRef();
    if (!namedConstants) {
        namedConstants = chain;
        return;
    }
    kuValue* last = namedConstants;
    while (last->next)
        last = last->next;
    if (last == chain)
        return;
    last->next = chain;
    chain->prev = last;
}

std::u16string_view kuValue::nameKey() const
{
    if (!name)
        return u"<undef>";
    return name->key();
}

kuMetaStruct* kuValue::asStruct()
{
    return const_cast<kuMetaStruct*>(static_cast<const kuValue*>(this)->asStruct());
}

const kuMetaStruct* kuValue::asStruct() const
{
    kuTypeTable& tt = kuTypeTable::instance();
    if (!type || !(type->isA(tt.structType) || type->isA(tt.templateType)))
        return nullptr;
    return dynamic_cast<const kuMetaStruct*>(this);
}

const char16_t* kuValue::parseValue(const char16_t* text)
{
    if (!text)
        return nullptr;
    const size_t len = u16len(text);
    for (kuValue* c = namedConstants; c; c = c->next) {
        if (u16ncmp(c->nameText(), text, len) == 0) {
            assign(*c);
            return text + len;
        }
    }
    const char16_t* p = text;
    while (*p == u' ')
        ++p;
    if (!asStruct()) {
        if (auto* s = dynamic_cast<kuMetaString*>(this)) {
            if (type == kuTypeTable::instance().stringType)
                s->assignText(text);
            return p;
        }
    }
    return parseScalar(p);
}

const char16_t* kuValue::parseScalar(const char16_t* p)
{
    return p;
}

kuValue* kuValue::cloneTemplate(const char16_t* newName, kuMetaStruct* parentStruct)
{
    return cloneInto(newName, parentStruct, nullptr);
}

// The copy is built apart and joins its parent at the end, so copying a
// template into itself or below itself copies what it held before.
kuValue* kuValue::cloneInto(const char16_t* newName, kuMetaStruct* parentStruct, int64_t* budget)
{
    if (budget) {
        if (*budget <= 0)
            return nullptr;
        --*budget;
    }
    kuValue* n = create(type, newName, nullptr);
    if (!n)
        return nullptr;
    const kuMetaStruct* src = asStruct();
    kuMetaStruct* dst = n->asStruct();
    if (src && dst) {
        for (kuValue* c = src->_first; c; c = c->next)
            if (!c->cloneInto(c->nameText(), dst, budget) && budget && *budget <= 0)
                break;
    } else if (!src) {
        n->appendNamedConstants(namedConstants);
        n->assign(*this);
    }
    if (parentStruct)
        parentStruct->append(n);
    return n;
}

// ---------------------------------------------------------------- scalars

const char16_t* kuMetaInt::parseScalar(const char16_t* p)
{
    Narrow s(p);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.buf, &end, 0);
    if (end == s.buf)
        v = 0;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    set(static_cast<int32_t>(v));
    return afterFirstSpace(p);
}

const char16_t* kuMetaUint::parseScalar(const char16_t* p)
{
    Narrow s(p);
    const char* b = s.buf;
    while (*b == ' ' || (*b >= '\t' && *b <= '\r'))
        ++b;
    bool negative = false;
    if (*b == '+' || *b == '-')
        negative = (*b++ == '-');
    char* end = nullptr;
    unsigned long long v = std::strtoull(b, &end, 16);
    if (end == b || *b == '+' || *b == '-')
        v = 0;
    if (v > UINT32_MAX)
        v = UINT32_MAX;
    uint32_t u = static_cast<uint32_t>(v);
    set(negative ? static_cast<uint32_t>(0u - u) : u);
    return afterFirstSpace(p);
}

const char16_t* kuMetaBool::parseScalar(const char16_t* p)
{
    set(p[0] == u't');
    return afterFirstSpace(p);
}

const char16_t* kuMetaFloat::parseScalar(const char16_t* p)
{
    Narrow s(p);
    char* end = nullptr;
    float v = strtof_l(s.buf, &end, cLocale());
    set(end == s.buf ? 0.0f : v);
    return afterFirstSpace(p);
}

const char16_t* kuMetaDouble::parseScalar(const char16_t* p)
{
    Narrow s(p);
    char* end = nullptr;
    double v = strtod_l(s.buf, &end, cLocale());
    if (end != s.buf)
        set(v); // a token that is no number leaves the node as it was
    return afterFirstSpace(p);
}

// ---------------------------------------------------------------- strings

kuMetaString::~kuMetaString()
{
    kuFree(_text);
}

void kuMetaString::init(const char16_t* nodeName, kuMetaStruct* parentStruct, kuValue* chain, const char16_t* dflt)
{
    bind(builtinType(), nodeName, parentStruct);
    if (chain)
        appendNamedConstants(chain);
    isSet = 0;
    assignText(dflt);
    isSet = 0;
}

void kuMetaString::assignText(const char16_t* text)
{
    static constexpr char16_t kNull[] = u"NULL";
    if (!text || !text[0] || u16ncmp(text, kNull, 5) == 0) {
        kuFree(_text);
        _text = nullptr;
        _capacity = 0;
        return;
    }
    std::u16string copy(text); // the text may lie in our own buffer
    if (copy[0] == u'"') {
        copy.erase(0, 1);
        if (!copy.empty())
            copy.pop_back();
    }
    const size_t need = copy.size() + 1;
    if (!_text || _capacity < need) {
        auto* buf = static_cast<char16_t*>(kuMalloc(need * sizeof(char16_t), nullptr));
        if (!buf)
            return;
        kuFree(_text);
        _text = buf;
        _capacity = need;
    }
    std::memcpy(_text, copy.c_str(), need * sizeof(char16_t));
    isSet = 1;
}

bool kuMetaString::equals(const kuMetaString& other) const
{
    if (!_text || !other._text)
        return !_text && !other._text;
    return std::u16string_view(_text) == std::u16string_view(other._text);
}

void kuMetaString::assign(const kuValue& other)
{
    if (&other == this)
        return;
    if (auto* o = dynamic_cast<const kuMetaString*>(&other)) {
        const uint8_t keep = isSet;
        assignText(o->_text);
        isSet = keep; // the flag is not copied
    }
}

// ---------------------------------------------------------------- structs

struct kuMetaStruct::NameIndex {
    // The first child of each name; keys view the interned names the children hold.
    std::unordered_map<std::u16string_view, kuValue*> first;
};

kuMetaStruct::~kuMetaStruct()
{
    clearChildren();
}

kuValue* kuMetaStruct::lookup(std::u16string_view key)
{
    if (!_index && _count >= kIndexFrom) {
        _index = new (std::nothrow) NameIndex;
        if (_index)
            for (kuValue* c = _first; c; c = c->next)
                _index->first.emplace(c->nameKey(), c);
    }
    if (_index) {
        auto it = _index->first.find(key);
        return it == _index->first.end() ? nullptr : it->second;
    }
    for (kuValue* c = _first; c; c = c->next)
        if (c->nameKey() == key)
            return c;
    return nullptr;
}

void kuMetaStruct::clearChildren()
{
    delete _index;
    _index = nullptr;
    kuValue* c = _first;
    _first = _last = nullptr;
    _count = 0;
    while (c) {
        kuValue* next = c->next;
        c->prev = c->next = nullptr;
        c->parent = nullptr;
        release(&c);
        c = next;
    }
}

void kuMetaStruct::init(const char16_t* nodeName, kuMetaStruct* parentStruct)
{
    bind(builtinType(), nodeName, parentStruct);
}

kuValue* kuMetaStruct::append(kuValue* child)
{
    // A node lives in one struct at a time.
    if (!child || child == this || child->parent || child->prev || child->next)
        return nullptr;
    child->prev = _last;
    child->next = nullptr;
    if (_last)
        _last->next = child;
    else
        _first = child;
    _last = child;
    child->parent = this;
    child->addRef();
    ++_count;
    if (_index)
        _index->first.emplace(child->nameKey(), child);
    return child;
}

void kuMetaStruct::remove(kuValue* child)
{
    if (!child || child->parent != this)
        return;
    if (_first == child)
        _first = child->next;
    if (_last == child)
        _last = child->prev;
    if (child->prev)
        child->prev->next = child->next;
    if (child->next)
        child->next->prev = child->prev;
    child->prev = child->next = nullptr;
    child->parent = nullptr;
    --_count;
    if (_index) {
        const std::u16string_view key = child->nameKey();
        auto it = _index->first.find(key);
        if (it != _index->first.end() && it->second == child) {
            _index->first.erase(it);
            for (kuValue* c = _first; c; c = c->next)
                if (c->nameKey() == key) {
                    _index->first.emplace(c->nameKey(), c);
                    break;
                }
        }
    }
    release(&child);
}

kuValue* kuMetaStruct::findChild(const char16_t* childName) const
{
    const std::u16string_view key = childName ? std::u16string_view(childName) : std::u16string_view(u"<undef>");
    for (kuValue* c = _first; c; c = c->next)
        if (c->nameKey() == key)
            return c;
    return nullptr;
}

kuValue* kuMetaStruct::getChild(int32_t index) const
{
    if (index < 0)
        return nullptr;
    kuValue* c = _first;
    while (c && index-- > 0)
        c = c->next;
    return c;
}

int32_t kuMetaStruct::indexOf(const char16_t* childName) const
{
    const std::u16string_view key = childName ? std::u16string_view(childName) : std::u16string_view(u"<undef>");
    int32_t i = 0;
    for (kuValue* c = _first; c; c = c->next, ++i)
        if (c->nameKey() == key)
            return i;
    return -1;
}

kuValue* kuMetaStruct::find(const char16_t* path)
{
    if (!path)
        return nullptr;
    std::u16string_view rest(path);
    if (rest == u".")
        return this;
    if (rest.size() > 255)
        return nullptr;
    if (!rest.empty() && rest.front() == u'.')
        rest.remove_prefix(1);
    kuMetaStruct* s = this;
    for (;;) {
        const size_t dot = rest.find(u'.');
        const std::u16string_view segment = rest.substr(0, dot);
        kuValue* match = s->lookup(segment);
        if (!match)
            return nullptr;
        if (dot == std::u16string_view::npos || dot + 1 >= rest.size())
            return match;
        kuMetaStruct* inner = match->asStruct();
        if (!inner)
            return match; // more segments, but no struct to descend into
        rest.remove_prefix(dot + 1);
        s = inner;
    }
}

kuMetaStruct* kuMetaStruct::merge(kuMetaStruct* other)
{
    if (!other)
        return this;
    for (kuValue* c = other->_first; c; c = c->next) {
        kuValue* mine = nullptr;
        for (kuValue* m = _first; m; m = m->next) {
            if (m->nameKey() == c->nameKey()) {
                mine = m;
                break;
            }
        }
        if (mine) {
            kuMetaStruct* a = mine->asStruct();
            kuMetaStruct* b = c->asStruct();
            if (a && b && a != b)
                a->merge(b);
        } else {
            c->cloneInto(c->nameText(), this, nullptr);
        }
    }
    return this;
}

// The value of a struct: one value per child, in child order.
const char16_t* kuMetaStruct::parseScalar(const char16_t* p)
{
    if (!asStruct())
        return p;
    if (*p == u'{')
        ++p;
    for (kuValue* c = _first; c && p; c = c->next)
        p = c->parseValue(p);
    while (p && (*p == u'}' || *p == u' '))
        ++p;
    return p;
}

} // namespace ku::ZARN
