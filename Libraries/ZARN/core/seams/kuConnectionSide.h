#pragma once

// Seam: the connection context is built by the server session code
// (Libraries/ZARN/Cache/Net), which installs its get-or-create and destroy
// functions here when it is part of the library; without it the get-or-create
// function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

struct kuConnectionSide {
    ConnectionContext* (*getSingleton)();
    int32_t (*destroySingleton)();
};

const kuConnectionSide& connectionSide();
// Null restores the defaults.
void setConnectionSide(const kuConnectionSide* ops);

} // namespace ku::ZARN
