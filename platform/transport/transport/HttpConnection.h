#pragma once

// HTTP connections to one server: requests with cookies, headers and a body,
// run by one worker thread over libcurl's multi interface, each completed
// once with a status code. Only http and https; certificates are verified.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ku::Network {

// Completion statuses.
constexpr int32_t kHttpOk = 0;
constexpr int32_t kHttpFailed = static_cast<int32_t>(0xC0000001u);      // bad reply, too large, TLS refused
constexpr int32_t kHttpNoRequest = static_cast<int32_t>(0xC000000Bu);   // the request could not be made
constexpr int32_t kHttpUnreachable = static_cast<int32_t>(0xC000000Cu); // no connection, no answer, time-out
constexpr int32_t kHttpCancelled = static_cast<int32_t>(0xC000000Cu);   // the connection closed first
// An answer with an HTTP status outside 2xx: this plus the status.
constexpr int32_t kHttpStatusBase = static_cast<int32_t>(0xC00A0000u);

struct ServerInfo {
    std::string host;
    std::string name; // the client name sent as User-Agent
    uint16_t port = 80;
    bool secure = false;
};

class HttpConnection;

class HttpRequest {
public:
    enum Method { kGet = 0, kPost = 1 };

    // Completion, called once per submitted request: on the connection's
    // worker thread, or on the main thread for a request submitted with
    // toMainThread. The request stays valid during the call.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual int completed(HttpRequest* request) = 0;
    };

    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // False, and nothing added, for a name or value that would break the
    // header (";", ",", "=" in a name, control characters).
    bool addCookie(const std::string& name, const std::string& value);
    // One header line "Name: value", with or without the final CR LF; false
    // for a line holding other line breaks.
    bool addHeader(const std::string& line);
    void setCacheDirective(const std::string& directive);
    void setBody(std::string body);

    void* userData() const { return _userData; }
    Method method() const { return _method; }
    const std::string& path() const { return _path; }
    // 0, or a status of the list above; valid once completed.
    int32_t status() const { return _status; }
    long httpCode() const { return _httpCode; }
    std::vector<uint8_t>& reply() { return _reply; }
    // The reply's header lines as received (without their line breaks).
    const std::vector<std::string>& replyHeaders() const { return _replyHeaders; }
    double seconds() const { return _seconds; }

private:
    friend class HttpConnection;
    struct Impl;
    HttpRequest(HttpConnection* owner, Method m, std::string path, void* userData);
    HttpConnection* _owner;
    Method _method;
    std::string _path;
    void* _userData;
    std::string _cookies;
    std::vector<std::string> _headers;
    std::string _body;
    bool _hasBody = false;
    int32_t _status = kHttpNoRequest;
    long _httpCode = 0;
    double _seconds = 0;
    std::vector<uint8_t> _reply;
    std::vector<std::string> _replyHeaders;
    std::unique_ptr<Impl> _impl;
};

class HttpConnection {
public:
    struct Limits {
        double timeoutSeconds = 15;
        int maxConnections = 1; // parallel transfers, and kept-alive connections
        size_t maxReplyBytes = 16u << 20;
    };
    // Null for a host that is not a plain host name or address.
    static std::unique_ptr<HttpConnection> create(const ServerInfo& server, const Limits& limits);
    // Cancels what is under way (completed with kHttpCancelled) and ends the worker.
    ~HttpConnection();

    // Null for a path that does not start with "/" or holds spaces or
    // control characters.
    std::shared_ptr<HttpRequest> createRequest(HttpRequest::Method method, const std::string& path,
                                               void* userData = nullptr);
    // 0 when the request is under way; the callback reports its end.
    int32_t submit(const std::shared_ptr<HttpRequest>& request, HttpRequest::Callback* callback,
                   bool toMainThread = false);
    // Runs the request and waits for its end; answers its status.
    int32_t send(const std::shared_ptr<HttpRequest>& request);

    // Completes what is under way with kHttpCancelled and refuses new
    // requests from now on; the connection stays until destroyed.
    void shutdown();

    const ServerInfo& server() const { return _server; }
    // Answers received from any server by this process (an HTTP status came back).
    static int64_t getMsgCount();
    int inFlight() const;

private:
    struct Worker;
    HttpConnection(const ServerInfo& server, const Limits& limits);
    ServerInfo _server;
    Limits _limits;
    std::string _base; // scheme://host:port
    std::unique_ptr<Worker> _worker;
};

} // namespace ku::Network
