#pragma once

#include "bedrock/Export.h"

#include <string>

// The application's version information (name and id).
class BEDROCK_API VersionInfo {
public:
    static std::u16string getAppNameW();
    static std::u16string getAppIDW();
};
