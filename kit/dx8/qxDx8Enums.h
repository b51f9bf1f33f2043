// The Direct3D back end's enumerations: C++ constants and their reflective meta enums.
// Each enum NAME has a getter getMetaEnum_NAME() that registers it on first use.
#pragma once

#include "qxGfxEnums.h"

class qxMetaEnum;

#define QX_GFX_ENUM_BEGIN(E) enum E : int {
#define QX_GFX_ENUM_VALUE(E, N, V) N = (V),
#define QX_GFX_ENUM_NAME(E, N, V)
#define QX_GFX_ENUM_END(E) };
#include "qxDx8Enums.def"
#undef QX_GFX_ENUM_BEGIN
#undef QX_GFX_ENUM_VALUE
#undef QX_GFX_ENUM_NAME
#undef QX_GFX_ENUM_END

#define QX_GFX_ENUM_BEGIN(E) qxMetaEnum* getMetaEnum_##E();
#define QX_GFX_ENUM_VALUE(E, N, V)
#define QX_GFX_ENUM_NAME(E, N, V)
#define QX_GFX_ENUM_END(E)
#include "qxDx8Enums.def"
#undef QX_GFX_ENUM_BEGIN
#undef QX_GFX_ENUM_VALUE
#undef QX_GFX_ENUM_NAME
#undef QX_GFX_ENUM_END

// The back end's enums in getter order; *count receives their number.
const qxGfxEnumTable* qxGetDx8EnumTables(int* count);
