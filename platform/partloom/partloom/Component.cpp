/*
 * Holds the process-wide list of component libraries and searches it by component name. Libraries
 * are asked in the order they were added. The registry keeps plain pointers and deletes none of
 * them, so a library must be removed before it goes away.
 */
#include "partloom/Component.h"

#include <algorithm>
#include <mutex>

namespace ku::component {

IComponentInfo::~IComponentInfo() = default;
ILibrary::~ILibrary() = default;

namespace {
ComponentContext* gContext = nullptr;
}

IComponentInfo* ComponentRegistry::find(const std::wstring& name) const
{
    for (ILibrary* lib : libraries) {
        const int count = lib->getComponentCount();
        for (int i = 0; i < count; ++i) {
            IComponentInfo* info = lib->getComponentInfo(i);
            // A null name is passed over, since comparing a wstring with a null pointer is
            // undefined.
            if (info && info->getName() && name == info->getName())
                return info;
        }
    }
    return nullptr;
}

bool ComponentRegistry::addLibrary(ILibrary* library)
{
    if (!library || std::find(libraries.begin(), libraries.end(), library) != libraries.end())
        return false;
    libraries.push_back(library);
    return true;
}

bool ComponentRegistry::removeLibrary(ILibrary* library)
{
    auto it = std::find(libraries.begin(), libraries.end(), library);
    if (it == libraries.end())
        return false;
    libraries.erase(it);
    return true;
}

ComponentContext* ComponentContext::sGetSingleton()
{
    if (!gContext)
        gContext = new ComponentContext();
    return gContext;
}

void ComponentContext::sDeleteSingleton()
{
    // A later sGetSingleton starts over with an empty registry.
    delete gContext;
    gContext = nullptr;
}

}  // namespace ku::component
