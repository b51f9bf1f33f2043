#pragma once

#include <string>

// The application's version information (name and id).
class VersionInfo {
public:
    static std::u16string getAppNameW();
    static std::u16string getAppIDW();
};
