#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ku::Network {

// libcurl's global set-up, once for the process.
void curlGlobalInit();

// A finished transfer's outcome as the transport's status: kHttpOk for a 2xx
// answer, kHttpStatusBase + code for another answer, kHttpUnreachable when the
// server could not be reached or the connection broke, kHttpFailed otherwise
// (a reply over its size cap among them).
int32_t mapCurlResult(CURLcode rc, long code, bool tooLarge);

// A piece of a reply's body, kept while the reply stays within cap bytes:
// answers the bytes taken, or 0 (which ends the transfer) once it would
// pass the cap, with tooLarge set.
size_t appendReply(std::vector<uint8_t>& reply, size_t cap, bool& tooLarge, const char* p, size_t bytes);

// One header line of a reply, without its line end; a status line starts the
// headers of a new answer (after a redirect or a 100 Continue). At most 200
// lines are kept.
void takeHeaderLine(std::vector<std::string>& headers, const char* p, size_t bytes);

} // namespace ku::Network
