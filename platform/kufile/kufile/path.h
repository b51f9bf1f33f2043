#pragma once

#include <string>

namespace ku::file {

// A path with "/" between its components; backslashes count as separators
// too, so paths written for the other platform still split.
class path {
public:
    explicit path(std::wstring text);

    // Drops the last component: "/a/b/c" -> "/a/b", "/a" -> "/", "a" -> "".
    // The result never ends in a separator (except the root itself).
    path& removeTail();
    const std::wstring& get() const { return text; }

private:
    std::wstring text;
};

}  // namespace ku::file
