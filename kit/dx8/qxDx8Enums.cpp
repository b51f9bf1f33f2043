/*
 * Defines the back end's enum tables from qxDx8Enums.def through a shared body.
 */
#include "qxDx8Enums.h"

#define QX_GFX_ENUM_DEF_FILE "qxDx8Enums.def"
#define QX_GFX_ENUM_TABLES_FUNCTION qxGetDx8EnumTables
#include "qxGfxEnumBody.inc"
