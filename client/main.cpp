#include "Application.h"

#include "kusystem/CommandLineOptions.h"

#include <clocale>
#include <memory>

int main(int argc, char** argv)
{
    // File names and arguments are decoded with the user's locale; numbers
    // in text stay in the C locale (LC_NUMERIC is left alone).
    std::setlocale(LC_CTYPE, "");
    auto options = std::make_unique<ku::system::CommandLineOptions>(argc, argv);
    auto app = std::make_unique<ku::client::Application>(*options);
    const int exitCode = app->exitCode;
    app.reset();
    options.reset();
    return exitCode;
}
