#pragma once

#include <string>

namespace ku::system {

class ProcessInfo {
public:
    // The full file name of the running executable (links resolved).
    static std::wstring getExecutablePath();
};

}  // namespace ku::system
