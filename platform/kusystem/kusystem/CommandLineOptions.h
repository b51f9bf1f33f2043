#pragma once

#include <string>
#include <vector>

namespace ku::system {

// The program's arguments, decoded from the locale's multibyte text.
class CommandLineOptions {
public:
    CommandLineOptions(int argc, const char* const* argv);
    explicit CommandLineOptions(std::vector<std::wstring> args) : args(std::move(args)) {}

    int argc() const { return static_cast<int>(args.size()); }
    // Argument index (0 is the program); empty outside 0 .. argc - 1.
    const std::wstring& argv(int index) const;

private:
    std::vector<std::wstring> args;
};

}  // namespace ku::system
