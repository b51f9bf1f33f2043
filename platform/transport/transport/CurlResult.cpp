/*
 * Turns libcurl's results, body pieces and header lines into the transport's own form, for the
 * callbacks and the completion step of a transfer.
 */
#include "transport/CurlResult.h"

#include "transport/HttpConnection.h"

#include <mutex>

namespace ku::Network {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A 404 gives kHttpStatusBase + 404, and so does a 304 its own number; callers that accept "not
// modified" must look at the code.
int32_t mapCurlResult(CURLcode rc, long code, bool tooLarge)
{
    if (tooLarge)
        return kHttpFailed;
    switch (rc) {
    case CURLE_OK:
        if (code >= 200 && code < 300)
            return kHttpOk;
        return kHttpStatusBase + static_cast<int32_t>(code & 0xFFFF);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return kHttpUnreachable;
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR:
    default:
        return kHttpFailed;
    }
}

size_t appendReply(std::vector<uint8_t>& reply, size_t cap, bool& tooLarge, const char* p, size_t bytes)
{
    // Testing bytes against cap first keeps cap - bytes from wrapping. With cap 10 and 7 bytes
    // held, a piece of 3 fits (7 > 7 is false) and one of 4 is refused.
    if (bytes > cap || reply.size() > cap - bytes) {
        tooLarge = true;
        return 0;
    }
    reply.insert(reply.end(), reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + bytes);
    return bytes;
}

void takeHeaderLine(std::vector<std::string>& headers, const char* p, size_t bytes)
{
    std::string line(p, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // The status line itself is kept as the first entry; the blank line that ends the headers is
    // dropped.
    if (line.rfind("HTTP/", 0) == 0)
        headers.clear();
    if (!line.empty() && headers.size() < 200)
        headers.push_back(std::move(line));
}

} // namespace ku::Network
