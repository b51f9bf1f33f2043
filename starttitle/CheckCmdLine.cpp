#include "win32/StartupInfo.h"

// The title this process was started with (see GetStartupInfoA), or null.
// The text belongs to the process; callers must not free it.
extern "C" __attribute__((visibility("default"))) const char* CheckCmdLine()
{
    STARTUPINFOA info{};
    GetStartupInfoA(&info);
    return info.lpTitle;
}
