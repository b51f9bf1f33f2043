/*
 * Supplies the application's name and id as fixed UTF-16 strings.
 */
#include "bedrock/VersionInfo.h"

std::u16string VersionInfo::getAppNameW()
{
    return u"Solvane";
}

std::u16string VersionInfo::getAppIDW()
{
    return u"Solvane";
}
