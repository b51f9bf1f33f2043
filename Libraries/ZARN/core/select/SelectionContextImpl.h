/*
 * Declares the selection queries and their shared instance; a pointer from getSingleton must not
 * be used after destroySingleton, which deletes the object.
 */
#pragma once

#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class SelectionContextImpl : public SelectionContext {
public:
    static SelectionContext* getSingleton();
    static int32_t destroySingleton();

    std::vector<landbook::AbstractFeature*> pickAtPoint(double longitude, double latitude, double radius) override;
    std::vector<landbook::AbstractFeature*> selectInRegion(const kuBoundingVolume& region) override;
};

} // namespace ku::ZARN
