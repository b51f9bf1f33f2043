/*
 * Checks and splits web addresses and wraps one pooled fetch in an object that reports through a
 * callback. fetch() builds a Transfer from the checked parts and submits it to the shared
 * FetchPool; its done leads to complete(), which stores the result and calls back. If nothing can
 * be submitted, a posted Fail record reports the error instead. Dropping the last reference to the
 * fetcher, or calling stop(), cancels the transfer and keeps the callback from running.
 */
#include "transport/Fetcher.h"
#include "transport/UrlFormat.h"

#include "bedrock/Timer.h"

#include <cctype>

namespace ku::Network {

namespace {

std::string toUtf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A surrogate pair is joined into one code point and consumes two units: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Only s is lowered, so prefix must be given in lower case.
bool startsWithNoCase(const std::string& s, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

bool Fetcher::isLocal(const std::u16string& path)
{
    std::string s = toUtf8(path.substr(0, 8));
    return !startsWithNoCase(s, "http://") && !startsWithNoCase(s, "https://");
}

bool Fetcher::splitUrl(const std::string& url, std::string& host, uint16_t& port, bool& secure, std::string& path)
{
    size_t start = 0;
    if (startsWithNoCase(url, "http://")) {
        secure = false;
        start = 7;
        port = 80;
    } else if (startsWithNoCase(url, "https://")) {
        secure = true;
        start = 8;
        port = 443;
    } else {
        return false;
    }
    size_t slash = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    path = slash == std::string::npos ? "/" : url.substr(slash);
    if (path[0] != '/')
        path = "/" + path;
    if (size_t hash = path.find('#'); hash != std::string::npos)
        path.resize(hash);
    if (authority.find('@') != std::string::npos)
        return false;  // no credentials in image addresses
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        std::string digits = authority.substr(colon + 1);
        // Five digits at most keep p below 100000, so it cannot overflow before the range check.
        if (digits.empty() || digits.size() > 5)
            return false;
        unsigned long p = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            p = p * 10 + unsigned(c - '0');
        }
        if (p == 0 || p > 65535)
            return false;
        port = uint16_t(p);
        authority.resize(colon);
    }
    host = authority;
    return !host.empty();
}

std::shared_ptr<Fetcher> Fetcher::fetch(const std::u16string& url, const Header* headers, int count, Callback cb,
                                        void* context, double timeoutSeconds)
{
    std::shared_ptr<Fetcher> f(new Fetcher());
    f->_self = f;
    f->_callback = cb;
    f->_context = context;
    std::string host, path;
    uint16_t port = 0;
    bool secure = false;
    if (splitUrl(toUtf8(url), host, port, secure, path) && validHost(host) && validPath(path)) {
        auto t = std::make_shared<FetchPool::Transfer>();
        t->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
        t->timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 30;
        for (int i = 0; i < count && headers; ++i) {
            const Header& h = headers[i];
            // Kind 0 is a whole header line in first, kind 2 a cookie's name and value; other
            // kinds are ignored.
            if (h.kind == 0) {
                std::string line = h.first;
                // One line end at the tail is accepted and removed, as libcurl adds its own. A
                // line break anywhere else would begin another header, so such a line is dropped.
                if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
                    line.resize(line.size() - 2);
                if (!line.empty() && line.find_first_of("\r\n") == std::string::npos && line.find(':') != std::string::npos)
                    t->headers.push_back(line);
            } else if (h.kind == 2) {
                if (!cookieSafe(h.first, true) || !cookieSafe(h.second, false))
                    continue; // one that would break the header is left out
                if (!t->cookies.empty())
                    t->cookies += "; ";
                t->cookies += h.first + "=" + h.second;
            }
        }
        // The fetcher owns the transfer and the transfer owns this closure; a strong pointer would
        // form a cycle and keep an abandoned fetch alive.
        std::weak_ptr<Fetcher> owner = f;
        t->done = [owner](FetchPool::Transfer& done) {
            if (auto p = owner.lock())
                p->complete(done);
        };
        if (FetchPool::shared().submit(t) == 0) {
            f->_transfer = std::move(t);
            return f;
        }
    }
    // Nothing can be fetched: the failure still arrives through the callback.
    f->_error = kHttpNoRequest;
    struct Fail : ku::Timer::SyncMethod {
        std::weak_ptr<Fetcher> f;
        void run() override
        {
            // A fetcher dropped in the meantime is not reported. The pointer p also keeps it alive
            // while its callback runs.
            if (auto p = f.lock()) {
                p->_state = kFinished;
                if (p->_callback && p->_context)
                    p->_callback(p.get(), p->_context);
            }
            delete this;
        }
    };
    auto* m = new Fail();
    m->f = f;
    ku::Timer::execute(m, false);
    return f;
}

void Fetcher::complete(FetchPool::Transfer& t)
{
    _httpCode = t.httpCode;
    _headers = t.replyHeaders;
    if (t.status == kHttpOk) {
        _error = 0;
        _data = std::move(t.reply);
    } else if (_httpCode == 304) {
        _error = 0;  // not modified: no content
        _data.clear();
    } else {
        _error = t.status;
        _data.clear();
    }
    _state = kFinished;
    // Released before the callback, so a stop() made from there has nothing left to cancel. The
    // reference t stays valid, since the pool's completion record holds the transfer too.
    _transfer.reset();
    if (_callback && _context) {
        // The callback may drop the last reference to this fetcher.
        std::shared_ptr<Fetcher> keep = _self.lock();
        _callback(this, _context);
    }
}

void Fetcher::stop()
{
    // Clearing these also silences a Fail record that is already posted, which has no transfer to
    // cancel.
    _callback = nullptr;
    _context = nullptr;
    if (_transfer)
        FetchPool::shared().cancel(_transfer);
    _transfer.reset();
}

Fetcher::~Fetcher()
{
    // A fetch nobody waits for gives its place in the pool back.
    if (_transfer)
        FetchPool::shared().cancel(_transfer);
}

} // namespace ku::Network
