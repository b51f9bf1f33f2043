/*
 * Runs queued HTTP fetches on one worker thread and hands their outcomes to the main thread.
 * submit() puts a transfer in waiting and starts the worker if none runs; run() moves it to active
 * as slots allow, drives libcurl, and passes ended transfers to finished(), which follows a
 * redirect or calls deliver(). The easy handles are touched by the worker alone while it runs, so
 * cancel() and shutdown() only change shared state under the lock and wake it. Worker and posted
 * completions each hold a share of Impl, which can therefore outlive the FetchPool.
 */
#include "transport/FetchPool.h"

#include "transport/Fetcher.h"
#include "transport/CurlResult.h"

#include "bedrock/Timer.h"

#include <curl/curl.h>

#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace ku::Network {

namespace {

// Scheme, host and port of an address: cookies go to that server only.
std::string serverOf(const std::string& url)
{
    std::string host, path;
    uint16_t port = 0;
    bool secure = false;
    if (!Fetcher::splitUrl(url, host, port, secure, path))
        return {};
    return (secure ? "https://" : "http://") + host + ":" + std::to_string(port);
}

} // namespace

struct FetchPool::Transfer::State {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string current; // the address asked now
    bool tooLarge = false;
    bool cancelled = false; // under the pool's lock
    int redirects = 0;
    size_t cap = 0;

    // The easy handle goes first because libcurl does not copy the header list and may use it
    // until the handle is gone. Both pointers are cleared, so a second call does nothing.
    void release()
    {
        if (easy)
            curl_easy_cleanup(easy);
        easy = nullptr;
        curl_slist_free_all(headers);
        headers = nullptr;
    }
    ~State() { release(); }
};

FetchPool::Transfer::Transfer() : _state(std::make_unique<State>()) {}
FetchPool::Transfer::~Transfer() = default;

struct FetchPool::Impl : std::enable_shared_from_this<FetchPool::Impl> {
    Limits limits;
    mutable std::mutex lock;
    std::deque<std::shared_ptr<Transfer>> waiting;
    std::vector<std::shared_ptr<Transfer>> cancelled; // to take out of the multi handle
    std::map<CURL*, std::shared_ptr<Transfer>> active; // changed by the worker under the lock
    int undelivered = 0; // completions posted to the main thread that have not run
    bool running = false;
    bool stopping = false;
    CURLM* multi = nullptr;
    std::thread thread;

    ~Impl()
    {
        // The handles leave the multi handle before clear() drops the transfers, whose State may
        // then free them.
        for (auto& [easy, t] : active)
            curl_multi_remove_handle(multi, easy);
        active.clear();
        if (multi)
            curl_multi_cleanup(multi);
    }

    static size_t onData(char* p, size_t size, size_t n, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        return appendReply(t->reply, t->_state->cap, t->_state->tooLarge, p, size * n);
    }

    static size_t onHeader(char* p, size_t size, size_t n, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        takeHeaderLine(t->replyHeaders, p, size * n);
        return size * n;
    }

    // A fresh easy handle for the transfer's current address; false when
    // none can be made.
    bool prepare(Transfer& t)
    {
        // Also called for each redirect step, so what the previous answer left is cleared and the
        // timeout starts anew. The transfer must stay alive while its handle is in use, as the
        // callbacks get its plain address; the shared pointer in active sees to that.
        Transfer::State& s = *t._state;
        s.release();
        s.easy = curl_easy_init();
        if (!s.easy)
            return false;
        s.cap = limits.maxReplyBytes;
        s.tooLarge = false;
        t.reply.clear();
        t.replyHeaders.clear();
        CURL* e = s.easy;
        // 2.5 seconds gives 2500 ms; zero, negative, NaN or a day and more falls back to 30
        // seconds.
        const long ms = t.timeoutSeconds > 0 && t.timeoutSeconds < 86400 ? long(t.timeoutSeconds * 1000) : 30000L;
        curl_easy_setopt(e, CURLOPT_URL, s.current.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, one step at a time, so that each
        // target is checked and cookies stay with their server.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
        // This stops a reply whose announced length is too large; onData() catches one that
        // announces no length.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxReplyBytes));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onData);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
        if (!t.cookies.empty() && serverOf(s.current) == serverOf(t.url))
            curl_easy_setopt(e, CURLOPT_COOKIE, t.cookies.c_str());
        for (const std::string& h : t.headers)
            s.headers = curl_slist_append(s.headers, h.c_str());
        if (s.headers)
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headers);
        return true;
    }

    // Hands the outcome to the main thread; the slot stays taken until it ran.
    void deliver(const std::shared_ptr<Transfer>& t)
    {
        // The curl resources are not needed any more, though the slot still is: undelivered counts
        // it until the record is destroyed.
        t->_state->release();
        struct Deliver : ku::Timer::SyncMethod {
            std::shared_ptr<Impl> pool;
            std::shared_ptr<Transfer> transfer;
            void run() override
            {
                bool cancelled;
                {
                    std::lock_guard<std::mutex> g(pool->lock);
                    // Read at the last moment, so a cancel() made after the completion was posted
                    // still keeps done from running.
                    cancelled = transfer->_state->cancelled;
                }
                if (!cancelled && transfer->done)
                    transfer->done(*transfer);
                delete this;
            }
            ~Deliver() override
            {
                // Also when the record never ran (its manager went away).
                {
                    std::lock_guard<std::mutex> g(pool->lock);
                    --pool->undelivered;
                }
                // A freed slot may let a waiting transfer start, so the worker is woken instead of
                // sleeping out its poll. The record's share of the pool keeps multi valid here.
                curl_multi_wakeup(pool->multi);
            }
        };
        auto* d = new Deliver;
        d->pool = shared_from_this();
        d->transfer = t;
        {
            std::lock_guard<std::mutex> g(lock);
            // Counted before posting, since the record may run and be destroyed before execute()
            // returns.
            ++undelivered;
        }
        ku::Timer::execute(d, false);
    }

    void activate(const std::shared_ptr<Transfer>& t)
    {
        std::lock_guard<std::mutex> g(lock);
        active[t->_state->easy] = t;
    }
    std::shared_ptr<Transfer> deactivate(CURL* e)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = active.find(e);
        if (it == active.end())
            return nullptr;
        std::shared_ptr<Transfer> t = std::move(it->second);
        active.erase(it);
        return t;
    }

    void finished(CURL* e, CURLcode rc)
    {
        std::shared_ptr<Transfer> t = deactivate(e);
        if (!t)
            return;
        curl_multi_remove_handle(multi, e);
        Transfer::State& s = *t->_state;
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        t->httpCode = code;
        // 304 is no redirect and goes on to mapCurlResult(). So does a redirect that is over the
        // limit or has no usable target: with maxRedirects 5, a sixth 302 ends as kHttpStatusBase
        // + 302.
        if (rc == CURLE_OK && code >= 300 && code < 400 && code != 304) {
            const char* location = nullptr;
            curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
            // Only to another http or https address, never to a local file.
            const std::string next = location ? location : "";
            if (!next.empty() && s.redirects < limits.maxRedirects && !serverOf(next).empty()) {
                ++s.redirects;
                s.current = next;
                // prepare() frees the old handle, and with it the text location points to; next is
                // a copy for that reason, and e must not be used after this.
                if (prepare(*t) && curl_multi_add_handle(multi, s.easy) == CURLM_OK) {
                    activate(t);
                    return;
                }
                t->status = kHttpNoRequest;
                t->reply.clear();
                deliver(t);
                return;
            }
        }
        t->status = mapCurlResult(rc, code, s.tooLarge);
        if (t->status != kHttpOk)
            t->reply.clear();
        deliver(t);
    }

    void run()
    {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> added, removed;
            {
                std::lock_guard<std::mutex> g(lock);
                removed.swap(cancelled);
                const size_t room = size_t(limits.maxTransfers);
                // With room 8, five active and two undelivered, one transfer is taken: 5 + 0 + 2
                // is below 8, 5 + 1 + 2 is not. Waiting transfers keep the worker alive even when
                // undelivered completions fill the slots.
                while (!stopping && !waiting.empty() && active.size() + added.size() + size_t(undelivered) < room) {
                    added.push_back(std::move(waiting.front()));
                    waiting.pop_front();
                }
                // Tested before the idle case: shutdown() has already moved the thread object out,
                // and detaching an empty one would throw.
                if (stopping) {
                    // Ending: shutdown joins this thread.
                    running = false;
                    return;
                }
                if (waiting.empty() && active.empty() && removed.empty() && added.empty()) {
                    // Idle: the thread lets go of itself, so none is left
                    // finished and unjoined however the process ends; the
                    // next submit starts a worker again. What it does after
                    // this touches only the pool it holds a share of.
                    running = false;
                    thread.detach();
                    return;
                }
            }
            for (auto& t : removed) {
                CURL* e = t->_state->easy;
                // A transfer that finished before its cancellation was seen has no handle left and
                // is skipped; deliver() dealt with it.
                if (e && deactivate(e)) {
                    curl_multi_remove_handle(multi, e);
                    t->_state->release();
                }
            }
            for (auto& t : added) {
                if (!prepare(*t) || curl_multi_add_handle(multi, t->_state->easy) != CURLM_OK) {
                    t->status = kHttpNoRequest;
                    deliver(t);
                    continue;
                }
                activate(t);
            }
            int runningHandles = 0;
            curl_multi_perform(multi, &runningHandles);
            int left = 0;
            // The handle and result are passed by value because finished() removes the handle from
            // multi, after which m is no longer valid.
            while (CURLMsg* m = curl_multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE)
                    finished(m->easy_handle, m->data.result);
            // Sleeps until there is network activity, a wakeup or a second has passed. A wakeup
            // sent before the call is not lost; it makes the poll return at once.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

FetchPool& FetchPool::shared()
{
    // Never destroyed, as fetches may still be stopped while the process
    // ends; its worker is ended and joined then.
    static FetchPool* pool = new FetchPool(Limits{});
    static struct Ender {
        ~Ender() { pool->shutdown(); }
    } ender;
    return *pool;
}

FetchPool::FetchPool(const Limits& limits) : _impl(std::make_shared<Impl>())
{
    curlGlobalInit();
    _impl->limits = limits;
    // With no slot run() would never take a transfer, and a negative number would turn into a huge
    // one when converted to size_t.
    if (_impl->limits.maxTransfers < 1)
        _impl->limits.maxTransfers = 1;
    // libcurl reads 0 as no limit for each host, so at least 1 is set.
    if (_impl->limits.maxPerHost < 1)
        _impl->limits.maxPerHost = 1;
    if (_impl->limits.maxRedirects < 0)
        _impl->limits.maxRedirects = 0;
    _impl->multi = curl_multi_init();
    if (_impl->multi) {
        curl_multi_setopt(_impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(_impl->limits.maxPerHost));
        curl_multi_setopt(_impl->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(_impl->limits.maxTransfers));
        curl_multi_setopt(_impl->multi, CURLMOPT_MAXCONNECTS, long(_impl->limits.maxTransfers));
    }
}

FetchPool::~FetchPool() { shutdown(); }

void FetchPool::shutdown()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> g(_impl->lock);
        _impl->stopping = true;
        for (auto& t : _impl->waiting)
            t->_state->cancelled = true;
        _impl->waiting.clear();
        // Moved out under the lock but joined outside it, because the worker needs the lock to see
        // stopping. After a detach or an earlier shutdown there is nothing to join.
        worker = std::move(_impl->thread);
    }
    if (_impl->multi)
        curl_multi_wakeup(_impl->multi);
    if (worker.joinable())
        worker.join();
}

int32_t FetchPool::submit(const std::shared_ptr<Transfer>& t)
{
    if (!t || !_impl->multi)
        return kHttpNoRequest;
    {
        std::lock_guard<std::mutex> g(_impl->lock);
        if (_impl->stopping)
            return kHttpNoRequest;
        t->_state->cancelled = false;
        t->_state->redirects = 0;
        t->_state->current = t->url;
        // Queued before the thread starts; the new worker blocks on the lock until submit() lets
        // go, so it cannot find an empty queue and end.
        _impl->waiting.push_back(t);
        if (!_impl->running) {
            // The worker that ended last let go of its thread.
            try {
                std::shared_ptr<Impl> impl = _impl;
                // Assigning to a thread that is still joinable would terminate the process; run()
                // detaches under the same lock that clears running, so this one is empty.
                _impl->thread = std::thread([impl] { impl->run(); });
                _impl->running = true;
            } catch (const std::system_error&) {
                // No thread to be had (the process's limit): the fetch fails.
                _impl->waiting.pop_back();
                return kHttpNoRequest;
            }
        }
    }
    curl_multi_wakeup(_impl->multi);
    return 0;
}

void FetchPool::cancel(const std::shared_ptr<Transfer>& t)
{
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> g(_impl->lock);
        if (t->_state->cancelled)
            return;
        // Covers all stages: a waiting transfer is dropped here, an active one is left to the
        // worker, and one already posted is stopped by this flag.
        t->_state->cancelled = true;
        for (auto it = _impl->waiting.begin(); it != _impl->waiting.end(); ++it)
            if (*it == t) {
                _impl->waiting.erase(it);
                return;
            }
        if (!_impl->running)
            return;
        _impl->cancelled.push_back(t);
    }
    curl_multi_wakeup(_impl->multi);
}

bool FetchPool::workerRunning() const
{
    std::lock_guard<std::mutex> g(_impl->lock);
    return _impl->running;
}

size_t FetchPool::pending() const
{
    std::lock_guard<std::mutex> g(_impl->lock);
    // A transfer whose completion is posted but has not run is in neither container and is not
    // counted, though it still occupies a slot.
    return _impl->waiting.size() + _impl->active.size();
}

} // namespace ku::Network
