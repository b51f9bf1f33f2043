/*
 * Creates the schemas that documents declare and keeps them for the life of the process. Its
 * record of made schemas tells a declared one from any other of the same name, by address. One
 * mutex guards that record.
 */
#include "kml/CustomSchema.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace ku::ZARN {

namespace {

struct Declared {
    std::mutex mutex;
    std::vector<std::unique_ptr<CustomSchema>> schemas;
    std::unordered_set<const landbook::Schema*> made;
};

// Never destroyed: objects of these schemas may be released during exit.
Declared& declared()
{
    static Declared* d = new Declared;
    return *d;
}

} // namespace

CustomSchema::CustomSchema(const std::u16string& name, landbook::Schema* parent) : Schema(name.c_str(), 0, parent) {}

CustomSchema* CustomSchema::declare(std::u16string_view name, landbook::Schema* parent)
{
    if (name.empty())
        return nullptr;
    Declared& d = declared();
    std::lock_guard lock(d.mutex);
    // If "Road" came from an earlier declaration, a second, separate "Road" is made; if it is
    // registered but not in made, the declaration is refused.
    if (const Schema* known = sSchemaHash.find(name); known && !d.made.count(known))
        return nullptr;
    std::unique_ptr<CustomSchema> schema(new (std::nothrow) CustomSchema(std::u16string(name), parent));
    if (!schema)
        return nullptr;
    CustomSchema* raw = schema.get();
    d.made.insert(raw);
    d.schemas.push_back(std::move(schema));
    return raw;
}

bool CustomSchema::isDeclared(const landbook::Schema* schema)
{
    Declared& d = declared();
    std::lock_guard lock(d.mutex);
    // Only the address is compared, so null simply answers false.
    return d.made.count(schema) != 0;
}

} // namespace ku::ZARN
