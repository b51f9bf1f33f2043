#include "transport/CurlResult.h"

#include "transport/HttpConnection.h"

#include <mutex>

namespace ku::Network {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

} // namespace ku::Network
