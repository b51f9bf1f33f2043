#pragma once

// How the feature model calls back into the engine that hosts it.
#include "landbook/Base.h"

#include <cstddef>

namespace ku::landbook {

class ILandbookContext {
public:
    virtual RefPtr<IObject> loadKmlFile(const char16_t* path) = 0;
    // The file's bytes as read; the path names the file (its extension
    // chooses the reader and it becomes the objects' base address).
    virtual RefPtr<IObject> loadKmlData(const void* data, size_t size, const char16_t* path) = 0;
    virtual void writeKmlFile(IObject* object, const char16_t* path) = 0;
    // No reference is added to the object found.
    virtual IObject* findObject(const char16_t* id) = 0;
    virtual RefPtr<IObject> createObject(const char16_t* schemaName, const char16_t* id) = 0;
    virtual RefPtr<IObject> createIcon(const char16_t* href) = 0;
    virtual ~ILandbookContext() = default;

    // The engine's context, null while no engine is there.
    static ILandbookContext* get();
    static void set(ILandbookContext* context);
};

} // namespace ku::landbook
