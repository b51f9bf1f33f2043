/*
 * Adds two schemas to the built-in vocabulary and gives their objects typed access to their
 * fields. The schemas are built once, on the first call that finds the vocabulary ready, and the
 * create, find and accessor methods go through them. Until then, creating or finding gives null.
 */
#include "landbook/Layers.h"

#include "landbook/Vocabulary.h"

#include <mutex>

namespace ku::landbook {
namespace {

struct LayerSchemas {
    Schema* channel = nullptr;
    IntField* layerIndex = nullptr;
    IconField* icon = nullptr;
    Schema* vectorStyle = nullptr;
};

template <class C>
SchemaObject* make(const Schema* s, const RefPtr<SharedWString>& base, const KmlId& id)
{
    return new C(s, base, id);
}

// Declared on first use, after the built-in vocabulary; they live for the process.
const LayerSchemas* schemas()
{
    static LayerSchemas s;
    static std::once_flag once;
    // Checked before call_once, so that a call made too early returns null without using up the
    // flag; a later call can still declare the schemas.
    const Vocabulary* v = vocabulary();
    if (!v)
        return nullptr;
    std::call_once(once, [v] {
        s.channel = new Schema(u"Channel", 0, v->feature, &make<Channel>);
        s.layerIndex = s.channel->add<IntField>(u"layerIndex");
        s.icon = s.channel->add<IconField>(u"Icon");
        s.vectorStyle = new Schema(u"VectorStyle", 0, v->style, &make<VectorStyle>);
    });
    return &s;
}

} // namespace

RefPtr<Channel> Channel::create(uint16_t access)
{
    const LayerSchemas* s = schemas();
    if (!s)
        return nullptr;
    RefPtr<SchemaObject> o = s->channel->createInstance(nullptr, KmlId());
    auto* c = static_cast<Channel*>(o.get());
    if (c)
        c->setAccess(access);
    return RefPtr<Channel>(c);
}

// The accessors use schemas() unchecked, so they need the vocabulary to be present.
int32_t Channel::getLayerIndex() const { return schemas()->layerIndex->getValue(this); }
void Channel::setLayerIndex(int32_t index) { schemas()->layerIndex->setValue(this, index); }
Icon* Channel::getIcon() const { return schemas()->icon->peek(this).get(); }
void Channel::setIcon(Icon* icon) { schemas()->icon->setValue(this, RefPtr<Icon>(icon)); }

RefPtr<VectorStyle> VectorStyle::create(const RefPtr<SharedWString>& base, std::u16string_view name)
{
    const LayerSchemas* s = schemas();
    if (!s)
        return nullptr;
    RefPtr<SchemaObject> o = s->vectorStyle->createInstance(base, KmlId(name));
    return RefPtr<VectorStyle>(static_cast<VectorStyle*>(o.get()));
}

// The id index holds objects of other schemas too, so the exact schema is compared before the
// cast. The result carries no added reference.
VectorStyle* VectorStyle::find(const RefPtr<SharedWString>& base, std::u16string_view name)
{
    const LayerSchemas* s = schemas();
    if (!s)
        return nullptr;
    SchemaObject* o = SchemaObject::find(KmlId(name), base.get());
    return o && o->getSchema() == s->vectorStyle ? static_cast<VectorStyle*>(o) : nullptr;
}

} // namespace ku::landbook
