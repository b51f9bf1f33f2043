/*
 * Keeps server addresses and cookie strings in process-wide instances. The strings are arrays
 * owned by their object and replaced through setOptionString; the stream server's setter and
 * snapshot share a lock. The geo and YP hosts come from the root configuration instead of the
 * inherited host field.
 */
#include "Cache/kuServerOptions.h"

#include "core/kuRoot.h"

#include <cstring>

namespace ku::ZARN {

// field must be null or come from new[]. The copy is made before the old array is deleted, so text
// may point into field itself, and a failed allocation leaves the old string in place.
void setOptionString(char16_t*& field, const char16_t* text)
{
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    auto* copy = new char16_t[n + 1];
    for (size_t i = 0; i < n; ++i)
        copy[i] = text[i];
    copy[n] = 0;
    delete[] field;
    field = copy;
}

ServerOptions::~ServerOptions()
{
    delete[] host;
    host = nullptr;
}

StreamServerOptions::StreamServerOptions()
{
    setOptionString(host, SOLVANE_DEFAULT_STREAM_HOST);
    port = 80;
    setOptionString(sessionCookieName, u"SessionId");
    setOptionString(sessionCookieValue, u"");
    setOptionString(statsCookieName, u"PStats");
    setOptionString(statsCookieValue, u"");
}

StreamServerOptions::~StreamServerOptions()
{
    // Only the cookies are freed here; the base destructor runs next and frees host.
    delete[] sessionCookieName;
    delete[] sessionCookieValue;
    delete[] statsCookieName;
    delete[] statsCookieValue;
}

StreamServerOptions& StreamServerOptions::instance()
{
    static StreamServerOptions s;
    return s;
}

void StreamServerOptions::setStreamServer(const char16_t* h, uint32_t p)
{
    std::lock_guard<std::mutex> g(lock);
    setOptionString(host, h);
    // Port 65616 is stored as 80, since 65616 - 65536 = 80.
    port = static_cast<uint16_t>(p);
}

// Copies the strings under the lock, so the result stays valid after a later setter call deletes
// the arrays.
StreamServerOptions::Snapshot StreamServerOptions::snapshot()
{
    std::lock_guard<std::mutex> g(lock);
    auto s = [](const char16_t* t) { return std::u16string(t ? t : u""); };
    return Snapshot{s(host), static_cast<uint16_t>(port), s(sessionCookieName), s(sessionCookieValue), s(statsCookieName),
                    s(statsCookieValue)};
}

GeoServerOptions& GeoServerOptions::instance()
{
    static GeoServerOptions s;
    return s;
}

// Gives an empty string when there is no root yet or its host is null.
QString GeoServerOptions::getHost() const
{
    kuRoot* root = kuRoot::getSingleton();
    const char16_t* h = root ? root->geoServer.host.get() : nullptr;
    return h ? QString::fromUtf16(h) : QString();
}

YPServerOptions& YPServerOptions::instance()
{
    static YPServerOptions s;
    return s;
}

QString YPServerOptions::getHost() const
{
    kuRoot* root = kuRoot::getSingleton();
    const char16_t* h = root ? root->ypServer.host.get() : nullptr;
    return h ? QString::fromUtf16(h) : QString();
}

ProxyServerOptions::ProxyServerOptions()
{
    setOptionString(host, u"");
}

ProxyServerOptions& ProxyServerOptions::instance()
{
    static ProxyServerOptions s;
    return s;
}

ConnectionOptions ConnectionOptions::sInstance;

} // namespace ku::ZARN
