#include "Application.h"

#include "bedrock/UserFolders.h"
#include "kusystem/CommandLineOptions.h"

#include <clocale>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    // File names and arguments are decoded with the user's locale; numbers
    // in text stay in the C locale (LC_NUMERIC is left alone).
    std::setlocale(LC_CTYPE, "");
    // Without HOME every folder of the user's (settings, cache, stored
    // login) is found through the password database, as for a login shell.
    if (const char* home = std::getenv("HOME"); !home || home[0] != '/')
        if (const std::string own = ku::UserFolders::home(); !own.empty())
            setenv("HOME", own.c_str(), 1);
    auto options = std::make_unique<ku::system::CommandLineOptions>(argc, argv);
    auto app = std::make_unique<ku::client::Application>(*options);
    const int exitCode = app->exitCode;
    app.reset();
    options.reset();
    return exitCode;
}
