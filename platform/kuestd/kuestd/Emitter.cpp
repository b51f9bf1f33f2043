/*
 * Makes the life flag that an emitter shares with its records.
 */
#include "kuestd/Emitter.h"

namespace ku::estd {

std::shared_ptr<EmitterLife> EmitterLife::make()
{
    return std::make_shared<EmitterLife>();
}

} // namespace ku::estd
