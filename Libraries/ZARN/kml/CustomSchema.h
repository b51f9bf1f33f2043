#pragma once

// Object types a KML document declares with <Schema>. A declared type with a
// parent makes objects of the parent's class that carry the extra fields;
// without one, plain schema objects.
#include "landbook/Schema.h"

#include <string_view>

namespace ku::ZARN {

class CustomSchema : public landbook::Schema {
public:
    // Makes a new schema named name. It lives for the process: objects of
    // it (kept, copied or cloned) may outlive the document that declared it.
    // The first declaration of a name is registered; another document may
    // declare the name again for itself. Null when the name is empty or
    // taken by a schema no document declared.
    static CustomSchema* declare(std::u16string_view name, landbook::Schema* parent);
    // Whether the schema was made by a declaration.
    static bool isDeclared(const landbook::Schema* schema);

private:
    CustomSchema(const std::u16string& name, landbook::Schema* parent);
};

} // namespace ku::ZARN
