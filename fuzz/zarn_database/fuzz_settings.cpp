// Settings text as a data server sends it, read into a database registry,
// applied to a configuration and built into layers, channels, places, vector
// styles and providers. Input beginning with the root magic is read as a
// whole settings packet.
#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Database/kuProviderStat.h"
#include "Cache/Database/kuVectorStyleTable.h"
#include "core/kuRoot.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

using namespace ku::ZARN;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        std::freopen("/dev/null", "w", stderr);
        kuDatabaseManager::createSingleton();
        return true;
    }();
    (void)quiet;
    std::unique_ptr<kuDatabaseRegistry> registry;
    if (size >= 4 && data[0] == 0x94 && data[1] == 0x64 && data[2] == 0x87 && data[3] == 0x4E) {
        registry = kuDatabaseManager::parseSettingsPacket(data, size);
    } else {
        registry = std::make_unique<kuDatabaseRegistry>();
        registry->parseUtf8Text(reinterpret_cast<const char*>(data), size);
    }
    if (!registry)
        return 0;
    kuDatabaseManager* m = kuDatabaseManager::getSingleton();
    kuVectorStyleTable* styles = kuVectorStyleTable::create(*registry);
    for (int32_t code : {-1, 0, 1, 100, 0x7FFFFFFF})
        styles->findStyleId(code);
    kuProviderStat::createSingleton(nullptr);
    kuProviderStat::getSingleton()->buildTable(*registry);
    kuProviderStat::getSingleton()->markSeen(0);
    m->createLayers(*registry);
    m->createChannelLODs(*registry);
    m->createPlaceFolders(*registry);
    for (unsigned i = 0; i < 8; ++i) {
        m->isChannelVisible(i);
        if (m->hasChannelLOD(uint16_t(i)))
            m->getChannelLOD(uint16_t(i), int(i));
    }
    kuRoot root;
    root.initKeys();
    registry->applyTo(root);
    m->clearLayers();
    m->clearPlaces();
    kuProviderStat::destroySingleton();
    kuVectorStyleTable::destroy();
    return 0;
}
