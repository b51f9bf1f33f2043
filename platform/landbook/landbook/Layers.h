#pragma once

// Layer channels of a streamed database and the styles of its vector data.
#include "landbook/Features.h"

#include <cstdint>

namespace ku::landbook {

// One layer of a database in the layer panel: a feature that switches the
// data of one layer index on and off through its visibility.
class Channel : public AbstractFeature {
public:
    using AbstractFeature::AbstractFeature;
    // Null before gInitialize.
    static RefPtr<Channel> create(uint16_t access);
    int32_t getLayerIndex() const;
    void setLayerIndex(int32_t index);
    Icon* getIcon() const;
    void setIcon(Icon* icon);
};

// The drawing attributes a vector style carries besides its KML parts.
struct VectorStyleInfo {
    uint32_t labelColor = 0xFFFFFFFFu;
    uint32_t geometryColor = 0xFFFFFFFFu;
    float geometryScale = 1.0f;
    int labelPlacement = 0; // Style::sCenter, sHide, sAuto or 0 (the default)
    int32_t providerId = 0;
};

// Styles of vector data, named under a base address of their own.
class VectorStyle : public Style {
public:
    using Style::Style;
    enum Placement { sDefault = 0, sCenter = 1, sHide = 2, sAuto = 3 };
    // A style with id name under the base; null before gInitialize.
    static RefPtr<VectorStyle> create(const RefPtr<SharedWString>& base, std::u16string_view name);
    // The living style of that id and base, or null.
    static VectorStyle* find(const RefPtr<SharedWString>& base, std::u16string_view name);
    VectorStyleInfo info;
};

} // namespace ku::landbook
