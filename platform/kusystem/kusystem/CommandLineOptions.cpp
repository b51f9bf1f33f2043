/*
 * Keeps the program's arguments as decoded wide strings and hands them out by index.
 */
#include "kusystem/CommandLineOptions.h"

#include "kusystem/LocaleText.h"

namespace ku::system {

CommandLineOptions::CommandLineOptions(int argc, const char* const* argv)
{
    // A null entry becomes an empty string, so later arguments keep their index.
    for (int i = 0; i < argc && argv; ++i)
        args.push_back(argv[i] ? decodeLocaleText(argv[i], std::char_traits<char>::length(argv[i])) : std::wstring());
}

const std::wstring& CommandLineOptions::argv(int index) const
{
    static const std::wstring empty;
    if (index < 0 || index >= argc())
        return empty;
    return args[static_cast<size_t>(index)];
}

}  // namespace ku::system
