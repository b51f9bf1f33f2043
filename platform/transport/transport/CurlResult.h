#pragma once

#include <curl/curl.h>

#include <cstdint>

namespace ku::Network {

// libcurl's global set-up, once for the process.
void curlGlobalInit();

// A finished transfer's outcome as the transport's status: kHttpOk for a 2xx
// answer, kHttpStatusBase + code for another answer, kHttpUnreachable when the
// server could not be reached or the connection broke, kHttpFailed otherwise
// (a reply over its size cap among them).
int32_t mapCurlResult(CURLcode rc, long code, bool tooLarge);

} // namespace ku::Network
