// The graphics enumerations: C++ constants and their reflective meta enums.
// Each enum NAME has a getter getMetaEnum_NAME() that registers it on first use.
#pragma once

class qxMetaEnum;

#define QX_GFX_ENUM_BEGIN(E) enum E : int {
#define QX_GFX_ENUM_VALUE(E, N, V) N = (V),
#define QX_GFX_ENUM_NAME(E, N, V)
#define QX_GFX_ENUM_END(E) };
#include "qxGfxEnums.def"
#undef QX_GFX_ENUM_BEGIN
#undef QX_GFX_ENUM_VALUE
#undef QX_GFX_ENUM_NAME
#undef QX_GFX_ENUM_END

#define QX_GFX_ENUM_BEGIN(E) qxMetaEnum* getMetaEnum_##E();
#define QX_GFX_ENUM_VALUE(E, N, V)
#define QX_GFX_ENUM_NAME(E, N, V)
#define QX_GFX_ENUM_END(E)
#include "qxGfxEnums.def"
#undef QX_GFX_ENUM_BEGIN
#undef QX_GFX_ENUM_VALUE
#undef QX_GFX_ENUM_NAME
#undef QX_GFX_ENUM_END

// One enum's constant tables, for the registration and for listings.
struct qxGfxEnumTable {
    const char* name;
    const char* const* names;
    const int* values;
    int count;
    qxMetaEnum* (*getter)();
};

// The graphics layer's enums in getter order; *count receives their number.
const qxGfxEnumTable* qxGetGfxEnumTables(int* count);

// The registration a getter runs: answers the cached enum while the kit's
// enum list still holds it, else registers it again (null without a kit, or
// on failure; the next call tries again).
qxMetaEnum* qxGfxRegisteredEnum(qxMetaEnum** cache, const qxGfxEnumTable& table);
