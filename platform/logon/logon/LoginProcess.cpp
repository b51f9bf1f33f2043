/*
 * Supplies no login module, just a null singleton and a fixed reason text.
 */
#include "logon/LoginProcess.h"

namespace ku::auth {

Module* Module::sGetSingleton()
{
    return nullptr;
}

const char* Module::unavailableReason()
{
    return "login: not available yet";
}

}  // namespace ku::auth
