#pragma once

// Object types a KML document declares with <Schema>. A declared type with a
// parent makes objects of the parent's class that carry the extra fields;
// without one, plain schema objects.
#include "landbook/Schema.h"

#include <string_view>

namespace ku::ZARN {

class CustomSchema : public landbook::Schema {
public:
    // Registers a new schema under name. It lives for the process: objects
    // of it (kept, copied or cloned) may outlive the document that declared
    // it. Null when the name is empty or taken.
    static CustomSchema* declare(std::u16string_view name, landbook::Schema* parent);

private:
    CustomSchema(const std::u16string& name, landbook::Schema* parent);
};

} // namespace ku::ZARN
