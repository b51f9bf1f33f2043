// Writer of the meta-value text format, the counterpart of kuMetaParse.cpp.
#include "core/kuMetaValue.h"

#include <charconv>
#include <set>
#include <string>

namespace ku::ZARN {
namespace {

void appendAscii(std::u16string& out, const char* b, const char* e)
{
    for (; b != e; ++b)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*b)));
}

template <class T, class... Args>
std::u16string number(T v, Args... args)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, args...);
    std::u16string s;
    appendAscii(s, buf, r.ptr);
    return s;
}

bool plainToken(std::u16string_view s)
{
    if (s.empty())
        return false;
    for (char16_t c : s)
        if (c <= 0x20)
            return false;
    return s != u"<!--";
}

bool writableName(std::u16string_view s)
{
    if (s == u"." || (!s.empty() && s.front() == u' '))
        return false;
    for (char16_t c : s)
        if (c < 0x20 || c == u']' || c == u'.')
            return false;
    return true;
}

bool writableText(std::u16string_view s)
{
    if (s.empty() || s.front() == u' ' || s == u"NULL")
        return false;
    for (char16_t c : s)
        if (c < 0x20 || c == u'"')
            return false;
    return true;
}

// The value as a token, or empty for a node without a value.
std::u16string valueText(const kuValue& v, bool& ok)
{
    if (auto* n = dynamic_cast<const kuMetaInt*>(&v))
        return number(n->value);
    if (auto* n = dynamic_cast<const kuMetaUint*>(&v))
        return u"0x" + number(n->value, 16);
    if (auto* n = dynamic_cast<const kuMetaBool*>(&v))
        return n->value ? u"true" : u"false";
    if (auto* n = dynamic_cast<const kuMetaFloat*>(&v))
        return number(n->value);
    if (auto* n = dynamic_cast<const kuMetaDouble*>(&v))
        return number(n->value);
    if (auto* n = dynamic_cast<const kuMetaString*>(&v)) {
        if (!n->get())
            return u"NULL";
        const std::u16string_view text(n->get());
        ok = ok && writableText(text);
        return u"\"" + std::u16string(text) + u"\"";
    }
    ok = false;
    return {};
}

bool printBody(const kuMetaStruct& s, std::u16string& out, int indent)
{
    kuTypeTable& tt = kuTypeTable::instance();
    bool ok = true;
    std::set<std::u16string_view> names;
    for (const kuValue* c = s.firstChild(); c; c = c->next) {
        const std::u16string_view name = c->nameKey();
        ok = ok && writableName(name) && names.insert(name).second;
        std::u16string typeToken;
        const kuMetaStruct* inner = c->asStruct();
        if (inner && c->type != tt.structType && c->type && c->type->key() == name)
            typeToken = u"<kuTemplate>"; // the template's own declaration
        else
            typeToken = c->type ? std::u16string(c->type->key()) : u"<kuStruct>";
        ok = ok && plainToken(typeToken);

        out.append(static_cast<size_t>(indent) * 2, u' ');
        out += typeToken;
        out += u" [";
        out += name;
        out += u"] ";
        if (inner) {
            out += u"{\n";
            ok = printBody(*inner, out, indent + 1) && ok;
            out.append(static_cast<size_t>(indent) * 2, u' ');
            out += u"}\n";
            continue;
        }
        const std::u16string value = valueText(*c, ok);
        // A named constant whose name starts with the token would take it.
        for (const kuValue* k = c->namedConstants; k && !value.empty(); k = k->next)
            if (k->nameKey().substr(0, value.size()) == value)
                ok = false;
        out += value;
        out += u"\n";
    }
    return ok;
}

} // namespace

bool kuMetaStruct::print(std::u16string& out) const
{
    return printBody(*this, out, 0);
}

} // namespace ku::ZARN
