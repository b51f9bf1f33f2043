// Feeds arbitrary bytes to the meta-file import as a place file and as
// bytes in memory: places,
// an autopilot view, null, or a wide error text; nothing else may happen.
#include "Cache/Database/kuDatabaseManager.h"
#include "kml/MetaFileImport.h"

#include "landbook/Features.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ku::landbook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        gInitialize(6378137.0);
        ku::ZARN::kuDatabaseManager::createSingleton();
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_kml_places." + std::to_string(getpid()) + ".kua";
    }();
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    for (const bool inMemory : {false, true}) {
        RefPtr<SchemaObject> result;
        try {
            result = inMemory ? ku::ZARN::importMetaData(data, size, 2)
                              : ku::ZARN::importMetaFile(std::u16string(path.begin(), path.end()), 2);
        } catch (const std::u16string& e) {
            if (e.empty())
                std::abort(); // an error must say what went wrong
            continue;
        }
        if (result && !dynamic_cast<View*>(result.get()) && !dynamic_cast<AbstractFeature*>(result.get()))
            std::abort();
    }
    return 0;
}
