/*
 * Runs HTTP requests to one server on a worker thread that alone drives a libcurl multi handle. A
 * request is built up by the caller, handed over by submit through a locked queue, moved by the
 * worker into its active set, and ended by finish, which reports the status on the worker or
 * passes it on to the main thread. Shutdown and destruction set flags under the same lock and wake
 * the worker, which then ends what is queued and what is active. While under way, a request holds
 * a reference to itself, so the caller may drop its own.
 */
#include "transport/HttpConnection.h"
#include "transport/CurlResult.h"
#include "transport/UrlFormat.h"

#include <atomic>

#include "bedrock/Timer.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace ku::Network {

namespace {

// Steady clock seconds, untouched by changes of the wall clock; only the difference of two
// readings means anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The libcurl side of a request. It is freed with the request, which the self reference prevents
// while a transfer may still use the handle, the URL or the header list.
struct HttpRequest::Impl {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string url;
    HttpRequest::Callback* callback = nullptr;
    bool toMain = false;
    bool tooLarge = false;
    size_t cap = 0;
    double start = 0;
    std::shared_ptr<HttpRequest> self; // held while under way
    ~Impl()
    {
        // The handle goes before the header list, because it still points to that list.
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

HttpRequest::HttpRequest(HttpConnection* owner, Method m, std::string path, void* userData)
    : _owner(owner), _method(m), _path(std::move(path)), _userData(userData), _impl(std::make_unique<Impl>())
{
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
HttpRequest::~HttpRequest() = default;

// Joins the pairs into one Cookie value: a=1 followed by b=2 gives "a=1; b=2". An empty value is
// accepted, an empty name is not.
bool HttpRequest::addCookie(const std::string& name, const std::string& value)
{
    if (!cookieSafe(name, true) || !cookieSafe(value, false))
        return false;
    if (!_cookies.empty())
        _cookies += "; ";
    _cookies += name + "=" + value;
    return true;
}

// Strips at most one final CR LF, then refuses what is empty, has no colon or still holds a line
// break. "X: 1\r\n" is stored as "X: 1", while "X: 1\n" is refused, since a bare LF is not
// stripped.
bool HttpRequest::addHeader(const std::string& line)
{
    std::string l = line;
    if (l.size() >= 2 && l.compare(l.size() - 2, 2, "\r\n") == 0)
        l.resize(l.size() - 2);
    if (l.empty() || l.find_first_of("\r\n") != std::string::npos || l.find(':') == std::string::npos)
        return false;
    _headers.push_back(l);
    return true;
}

void HttpRequest::setCacheDirective(const std::string& directive)
{
    addHeader("Cache-Control: " + directive);
}

void HttpRequest::setBody(std::string body)
{
    _body = std::move(body);
    _hasBody = true;
}

// ---- worker --------------------------------------------------------------

namespace {
// Shared by the connections of the whole process. Relaxed order is enough, as no other data is
// published through it.
std::atomic<int64_t> gMsgCount{0};
}

int64_t HttpConnection::getMsgCount() { return gMsgCount.load(std::memory_order_relaxed); }

struct HttpConnection::Worker {
    // Guards pending, active and the three flags. It is not recursive, so it must not be held
    // while a callback runs: a callback that submits another request takes it again.
    std::mutex lock;
    std::deque<std::shared_ptr<HttpRequest>> pending;
    std::map<CURL*, std::shared_ptr<HttpRequest>> active;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    bool stop = false;
    bool closed = false;    // no new requests
    bool cancelNow = false; // end what is under way
    // Raised in submit and lowered in finish; atomic so that it can be read without the lock.
    std::atomic<int> inFlight{0};
    std::thread thread;

    ~Worker()
    {
        if (multi)
            curl_multi_cleanup(multi);
        if (share)
            curl_share_cleanup(share);
    }

    // The result goes straight back to libcurl, which aborts the transfer when it differs from
    // size * n.
    static size_t onData(char* p, size_t size, size_t n, void* user)
    {
        HttpRequest* r = static_cast<HttpRequest*>(user);
        return appendReply(r->_reply, r->_impl->cap, r->_impl->tooLarge, p, size * n);
    }

    static size_t onHeader(char* p, size_t size, size_t n, void* user)
    {
        HttpRequest* r = static_cast<HttpRequest*>(user);
        takeHeaderLine(r->_replyHeaders, p, size * n);
        return size * n;
    }

    // Ends a request; status and reply must be final before the call. The self reference is given
    // up here, or the request would keep itself alive for ever. The count drops before the
    // callback, so the callback no longer sees its own request in inFlight. The time runs from
    // submit and thus includes waiting in the queue.
    void finish(const std::shared_ptr<HttpRequest>& r)
    {
        HttpRequest::Callback* cb = r->_impl->callback;
        r->_seconds = now() - r->_impl->start;
        if (r->_impl->toMain && cb) {
            // Carries the request to the main thread and deletes itself after the call. Its own
            // reference keeps the request valid, even when the connection is destroyed in the
            // meantime.
            struct Deliver : ku::Timer::SyncMethod {
                std::shared_ptr<HttpRequest> r;
                HttpRequest::Callback* cb;
                void run() override
                {
                    cb->completed(r.get());
                    delete this;
                }
            };
            auto* d = new Deliver;
            d->r = r;
            d->cb = cb;
            r->_impl->self.reset();
            inFlight.fetch_sub(1);
            ku::Timer::execute(d, false);
            return;
        }
        // Moved to a local, so the request lives until the callback has returned even if nobody
        // else holds it.
        std::shared_ptr<HttpRequest> hold = std::move(r->_impl->self);
        inFlight.fetch_sub(1);
        if (cb)
            cb->completed(hold.get());
    }

    // Each round takes the new requests, handles stopping or cancelling, starts what was added,
    // lets libcurl work, completes what is done, then sleeps until there is more to do.
    void run()
    {
        for (;;) {
            std::deque<std::shared_ptr<HttpRequest>> added;
            bool stopping, cancelling;
            {
                // Queue and flags are read in one locked step. Submit checks the flags under the
                // same lock, so nothing can enter the queue after the round that sees stop, and no
                // request is left without its completion.
                std::lock_guard<std::mutex> g(lock);
                added.swap(pending);
                stopping = stop;
                cancelling = cancelNow;
                cancelNow = false;
            }
            if (stopping || cancelling) {
                // These were never given to the multi handle, so there is nothing to remove from
                // it.
                for (auto& r : added) {
                    r->_status = kHttpCancelled;
                    finish(r);
                }
                // Collected under the lock but finished outside it, since finish may run callbacks
                // that call submit.
                std::vector<std::shared_ptr<HttpRequest>> left;
                {
                    std::lock_guard<std::mutex> g(lock);
                    for (auto& [e, r] : active) {
                        curl_multi_remove_handle(multi, e);
                        left.push_back(r);
                    }
                    active.clear();
                }
                for (auto& r : left) {
                    r->_status = kHttpCancelled;
                    // Drops a partly received body, so a cancelled request shows no content.
                    r->_reply.clear();
                    finish(r);
                }
                if (stopping)
                    return;
                // A plain cancel, as from shutdown, leaves the thread running until the destructor
                // sets stop.
                continue;
            }
            for (auto& r : added) {
                if (curl_multi_add_handle(multi, r->_impl->easy) != CURLM_OK) {
                    r->_status = kHttpNoRequest;
                    finish(r);
                    continue;
                }
                std::lock_guard<std::mutex> g(lock);
                active[r->_impl->easy] = r;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE)
                    continue;
                CURL* e = m->easy_handle;
                // Handle and result are copied out first, because the message is no longer valid
                // once the handle is removed.
                const CURLcode rc = m->data.result;
                // Must come before finish, which may release the last reference and so clean up
                // the handle; libcurl wants it out of the multi handle by then.
                curl_multi_remove_handle(multi, e);
                std::shared_ptr<HttpRequest> r;
                {
                    std::lock_guard<std::mutex> g(lock);
                    auto it = active.find(e);
                    if (it == active.end())
                        continue;
                    r = it->second;
                    active.erase(it);
                }
                long code = 0;
                curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
                r->_httpCode = code;
                r->_status = mapCurlResult(rc, code, r->_impl->tooLarge);
                // The code stays 0 when no HTTP answer arrived, so time-outs and refused
                // connections are not counted.
                if (code > 0)
                    gMsgCount.fetch_add(1, std::memory_order_relaxed);
                if (r->_status != kHttpOk)
                    r->_reply.clear();
                finish(r);
            }
            // Sleeps for up to a second, or until a socket is ready or curl_multi_wakeup is
            // called. A wakeup sent before the poll begins still ends it at once, so a request
            // queued in between does not wait.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

HttpConnection::HttpConnection(const ServerInfo& server, const Limits& limits) : _server(server), _limits(limits) {}

std::unique_ptr<HttpConnection> HttpConnection::create(const ServerInfo& server, const Limits& limits)
{
    // Written as !(x > 0) so that a NaN time-out is refused along with zero and negative ones.
    if (!validHost(server.host) || limits.maxConnections < 1 || limits.maxConnections > 256 ||
        !(limits.timeoutSeconds > 0) || limits.maxReplyBytes == 0)
        return nullptr;
    curlGlobalInit();
    std::unique_ptr<HttpConnection> c(new HttpConnection(server, limits));
    c->_base = std::string(server.secure ? "https://" : "http://") + server.host + ":" + std::to_string(server.port);
    auto w = std::make_unique<Worker>();
    w->multi = curl_multi_init();
    if (!w->multi)
        return nullptr;
    curl_multi_setopt(w->multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(limits.maxConnections));
    curl_multi_setopt(w->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(limits.maxConnections));
    curl_multi_setopt(w->multi, CURLMOPT_MAXCONNECTS, long(limits.maxConnections));
    // The thread uses the plain pointer; moving the unique_ptr into the connection later does not
    // move the Worker itself.
    Worker* raw = w.get();
    try {
        raw->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error&) {
        return nullptr; // no thread to be had: no connection
    }
    c->_worker = std::move(w);
    return c;
}

// Joins before the Worker is freed, because the thread uses its multi handle. Callbacks meant for
// the worker thread have therefore run when this returns. It must not be called from such a
// callback, as the thread would have to join itself.
HttpConnection::~HttpConnection()
{
    if (!_worker)
        return;
    {
        std::lock_guard<std::mutex> g(_worker->lock);
        _worker->stop = true;
    }
    curl_multi_wakeup(_worker->multi);
    if (_worker->thread.joinable())
        _worker->thread.join();
}

void HttpConnection::shutdown()
{
    if (!_worker)
        return;
    {
        std::lock_guard<std::mutex> g(_worker->lock);
        // Set together with cancelNow under the lock: a request either got in before and is
        // cancelled, or comes later and is refused.
        _worker->closed = true;
        _worker->cancelNow = true;
    }
    curl_multi_wakeup(_worker->multi);
}

int HttpConnection::inFlight() const { return _worker ? _worker->inFlight.load() : 0; }

std::shared_ptr<HttpRequest> HttpConnection::createRequest(HttpRequest::Method method, const std::string& path,
                                                           void* userData)
{
    if (!validPath(path) || (method != HttpRequest::kGet && method != HttpRequest::kPost))
        return nullptr;
    return std::shared_ptr<HttpRequest>(new HttpRequest(this, method, path, userData));
}

int32_t HttpConnection::submit(const std::shared_ptr<HttpRequest>& r, HttpRequest::Callback* callback,
                               bool toMainThread)
{
    // The easy handle stays until the request is destroyed, so a request can be submitted only
    // once, even after it has completed or been refused.
    if (!r || r->_owner != this || r->_impl->self || r->_impl->easy)
        return kHttpNoRequest;
    CURL* e = curl_easy_init();
    if (!e)
        return kHttpNoRequest;
    HttpRequest::Impl& im = *r->_impl;
    im.easy = e;
    im.url = _base + r->_path;
    im.callback = callback;
    im.toMain = toMainThread;
    im.cap = _limits.maxReplyBytes;
    im.tooLarge = false;
    r->_reply.clear();
    r->_replyHeaders.clear();
    const long ms = static_cast<long>(_limits.timeoutSeconds * 1000);
    curl_easy_setopt(e, CURLOPT_URL, im.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; a 302 ends the request and shows up as its HTTP code.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for time-outs, which does not suit a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    // Stops early when the server announces too large a length; the cap used in onData covers
    // replies that announce none.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(_limits.maxReplyBytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Worker::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
    if (!_server.name.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, _server.name.c_str());
    if (!r->_cookies.empty())
        curl_easy_setopt(e, CURLOPT_COOKIE, r->_cookies.c_str());
    for (const std::string& h : r->_headers)
        im.headers = curl_slist_append(im.headers, h.c_str());
    // No "Expect: 100-continue" round trip for the small form bodies.
    im.headers = curl_slist_append(im.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, im.headers);
    if (r->_method == HttpRequest::kPost) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The explicit size lets the body hold zero bytes. libcurl does not copy the body, so it
        // must not be changed until the request completes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->_body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->_body.data());
    }
    im.start = now();
    // Set before queueing, because the worker may finish the request as soon as the lock is
    // released, even before submit returns.
    im.self = r;
    {
        std::lock_guard<std::mutex> g(_worker->lock);
        if (_worker->stop || _worker->closed) {
            // Undoes the self reference, as no finish will follow for a refused request, and its
            // callback never runs.
            im.self.reset();
            return kHttpCancelled;
        }
        _worker->inFlight.fetch_add(1);
        _worker->pending.push_back(r);
    }
    curl_multi_wakeup(_worker->multi);
    return 0;
}

// Completes on the worker thread, so it may be called from the main thread without waiting on
// itself. Calling it from a callback on the worker thread would block for ever. When submit
// refuses, its status is returned and nothing is waited for.
int32_t HttpConnection::send(const std::shared_ptr<HttpRequest>& r)
{
    struct Wait : HttpRequest::Callback {
        std::promise<int32_t> done;
        int completed(HttpRequest* req) override
        {
            done.set_value(req->status());
            return 0;
        }
    } wait;
    std::future<int32_t> f = wait.done.get_future();
    if (int32_t s = submit(r, &wait, false))
        return s;
    return f.get();
}

} // namespace ku::Network
