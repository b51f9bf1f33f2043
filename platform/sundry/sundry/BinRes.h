#pragma once

#include <string>

namespace ku::common {

// The program's binary resources, kept as Qt resources under
// ":/<type>/<number>.<type in lower case>" (":/PNG/101.png").
class BinRes {
public:
    // Writes the resource to a file in the process's private temporary folder
    // and returns its full path; the name is a hint (a number keeps names
    // unique). Empty when the resource does not exist or cannot be written.
    static std::wstring ExtractBinResource(const std::wstring& type, int number, const std::wstring& name);
    // Removes the files extracted so far and the private folder.
    static void cleanup();
    // The resource's path inside the program (":/PNG/101.png").
    static std::wstring resourcePath(const std::wstring& type, int number);
    // Whether the program's own widget style is in use (set when that style is made).
    static bool useSolvaneStyle();
    static void setUseSolvaneStyle(bool on);
};

}  // namespace ku::common
