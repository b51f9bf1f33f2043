#include "transport/Fetcher.h"

#include "bedrock/Timer.h"

#include <cctype>

namespace ku::Network {

namespace {

std::string toUtf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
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

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

struct Fetcher::Done : HttpRequest::Callback {
    std::weak_ptr<Fetcher> owner;
    int completed(HttpRequest* r) override
    {
        if (auto f = owner.lock())
            f->complete(r);
        return 0;
    }
};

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
    ServerInfo server;
    std::string path;
    std::shared_ptr<HttpRequest> request;
    if (splitUrl(toUtf8(url), server.host, server.port, server.secure, path)) {
        HttpConnection::Limits limits;
        limits.timeoutSeconds = timeoutSeconds;
        f->_connection = HttpConnection::create(server, limits);
        if (f->_connection)
            request = f->_connection->createRequest(HttpRequest::kGet, path);
    }
    if (request) {
        for (int i = 0; i < count && headers; ++i) {
            if (headers[i].kind == 0)
                request->addHeader(headers[i].first);
            else if (headers[i].kind == 2)
                request->addCookie(headers[i].first, headers[i].second);
        }
        auto done = std::make_unique<Done>();
        done->owner = f;
        f->_request = request;
        f->_done = std::move(done);
        if (f->_connection->submit(request, f->_done.get(), true) == 0)
            return f;
    }
    // Nothing can be fetched: the failure still arrives through the callback.
    f->_error = kHttpNoRequest;
    struct Fail : ku::Timer::SyncMethod {
        std::weak_ptr<Fetcher> f;
        void run() override
        {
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

void Fetcher::complete(HttpRequest* r)
{
    _httpCode = r->httpCode();
    _headers = r->replyHeaders();
    if (r->status() == kHttpOk) {
        _error = 0;
        _data = std::move(r->reply());
    } else if (_httpCode == 304) {
        _error = 0;  // not modified: no content
        _data.clear();
    } else {
        _error = r->status();
        _data.clear();
    }
    _state = kFinished;
    if (_callback && _context) {
        // The callback may drop the last reference to this fetcher.
        std::shared_ptr<Fetcher> keep = _self.lock();
        _callback(this, _context);
    }
}

void Fetcher::stop()
{
    _callback = nullptr;
    _context = nullptr;
    if (_connection)
        _connection->shutdown();
}

Fetcher::~Fetcher() = default;

} // namespace ku::Network
