#pragma once

// Seam: the connection context is built by the server session code (Libraries/ZARN/Cache); until it is part of this library the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class ConnectionContextImpl {
public:
    static ConnectionContext* getSingleton();
    static int32_t destroySingleton();
};

} // namespace ku::ZARN
