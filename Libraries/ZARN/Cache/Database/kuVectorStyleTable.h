#pragma once

// The styles of vector data: the database's named styles and the ranges of
// style codes that vector packet records carry, mapped to them.
#include "landbook/Layers.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN {

class kuDatabaseRegistry;

class kuVectorStyleTable {
public:
    struct Range {
        int32_t start, end;
        landbook::VectorStyle* style;
    };

    // Builds the table from the registry (also the singleton) and answers it.
    static kuVectorStyleTable* create(kuDatabaseRegistry& registry);
    static void destroy();
    static kuVectorStyleTable* getSingleton();

    // The id of the style whose range holds code, else of the default style.
    const landbook::KmlId& findStyleId(int32_t code) const;
    // The style of that range, or the table's "default" style.
    landbook::VectorStyle* findStyle(int32_t code) const;

    const std::vector<Range>& ranges() const { return _ranges; }
    const std::vector<landbook::RefPtr<landbook::VectorStyle>>& styles() const { return _styles; }
    landbook::VectorStyle* defaultStyle() const { return _default; }
    // Every style of the table lives under this base address.
    static const landbook::RefPtr<landbook::SharedWString>& styleBase();

    // Sorts by start and trims overlaps: a range ends before the next one
    // starts; a range left empty goes.
    static void sortAndTrim(std::vector<Range>& ranges);

private:
    void build(kuDatabaseRegistry& registry);
    const Range* findRange(int32_t code) const;
    std::vector<Range> _ranges;
    std::vector<landbook::RefPtr<landbook::VectorStyle>> _styles;
    landbook::VectorStyle* _default = nullptr;
};

} // namespace ku::ZARN
