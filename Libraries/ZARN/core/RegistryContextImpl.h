#pragma once

#include "core/Contexts.h"
#include "core/kuAllocator.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN {

class kuMetaStruct;

class HiddenRegistryContext {};

// The engine's list of data servers.
class RegistryContextImpl : public RegistryContext, public HiddenRegistryContext, public kuAllocated {
public:
    static RegistryContextImpl* getSingleton();
    static int32_t destroySingleton();

    int32_t getServerCount() override;
    const std::vector<ServerInfo>& getServerList() override;
    // The setting "Registry/userDefServerAllowed" (true on this build).
    bool isUserDefServerAllowed() override;
    ~RegistryContextImpl() override;

    // Replaces the list with the servers of a database registry's struct of
    // server items (one struct per server, named by its display name, with
    // string children "host" and "port"). No items keep the present list.
    void loadServerList(const kuMetaStruct* serverItems);

    static constexpr int32_t kDefaultPort = 80;

private:
    RegistryContextImpl();
    void setDefaultList();

    std::vector<ServerInfo> _servers;
    static RegistryContextImpl* sSingleton;
};

} // namespace ku::ZARN
