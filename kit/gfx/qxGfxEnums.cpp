#include "qxGfxEnums.h"

#include "qxCore.h"
#include "qxMetaEnum.h"
#include "qxMetaRegistry.h"

namespace {

bool stillRegistered(const qxMetaEnum* metaEnum)
{
    for (int i = 0; i < qxGetMetaEnumCount(); ++i)
        if (qxGetMetaEnumByIndex(i) == metaEnum)
            return true;
    return false;
}

}  // namespace

qxMetaEnum* qxGfxRegisteredEnum(qxMetaEnum** cache, const qxGfxEnumTable& table)
{
    if (!qxMetaSystemExists())
        return nullptr;
    // An enum stays valid while the core's enum list holds it; after a kit
    // shut-down it is registered again.
    if (!*cache || !stillRegistered(*cache))
        *cache = qxMetaEnum::registerEnum(table.name, table.names, table.values, table.count);
    return *cache;
}

#define QX_GFX_ENUM_DEF_FILE "qxGfxEnums.def"
#define QX_GFX_ENUM_TABLES_FUNCTION qxGetGfxEnumTables
#include "qxGfxEnumBody.inc"
