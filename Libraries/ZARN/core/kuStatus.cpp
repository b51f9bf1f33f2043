/*
 * Prints one stderr line per distinct name; the mutex guards the set of names already told, and
 * null counts as "?".
 */
#include "core/kuStatus.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace ku::ZARN {

void reportNotAvailable(const char* what)
{
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(what ? what : "?").second)
        std::fprintf(stderr, "zarn: %s: not available yet\n", what ? what : "?");
}

} // namespace ku::ZARN
