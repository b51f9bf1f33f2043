/*
 * Keeps one process-wide list of stream servers, each with a host, a port and a name. The object
 * is made on first use by getSingleton and starts with a single localhost entry; loadServerList
 * later replaces the list as a whole from a struct of settings, with parsePort filtering the port
 * texts on the way in. Building the object also brings up kuRoot, and destroying it takes kuRoot
 * down again.
 */
#include "core/RegistryContextImpl.h"

#include "core/kuMetaValue.h"
#include "core/kuRoot.h"
#include "core/kuTrace.h"
#include "core/kuTypedSetting.h"

namespace ku::ZARN {
namespace {

constexpr const char16_t* kDefaultStreamServer = u"localhost";

class RegistryOptions : public ku::SettingGroup {
public:
    RegistryOptions() : SettingGroup("Registry") {}
    // A build for one fixed service turns this off; this one serves any.
    ku::TypedSetting<bool> userDefServerAllowed{*this, "userDefServerAllowed", true};
};
RegistryOptions gRegistryOptions;

// "%d" of the port text, and a port a connection can use: 1 to 65535.
bool parsePort(const char16_t* text, int32_t& port)
{
    if (!text)
        return false;
    const char16_t* p = text;
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-')
        negative = (*p++ == u'-');
    if (*p < u'0' || *p > u'9')
        return false;
    // The range check inside the loop stops long before v could overflow: "70000" fails at its
    // fifth digit. Text after the digits is ignored, so "80abc" gives 80. On failure port keeps
    // its old value.
    long v = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + (*p - u'0');
        if (v > 65535)
            return false;
    }
    if (negative || v < 1)
        return false;
    port = static_cast<int32_t>(v);
    return true;
}

} // namespace

RegistryContextImpl* RegistryContextImpl::sSingleton = nullptr;

bool RegistryContextImpl::isUserDefServerAllowed()
{
    return gRegistryOptions.userDefServerAllowed.get();
}

RegistryContextImpl* RegistryContextImpl::getSingleton()
{
    if (!sSingleton) {
        sSingleton = new RegistryContextImpl;
        if (sSingleton)
            traceContext("create Registry");
    }
    return sSingleton;
}

int32_t RegistryContextImpl::destroySingleton()
{
    if (sSingleton) {
        traceContext("free Registry");
        delete sSingleton;
        // Cleared so that the next getSingleton builds a fresh object, again with the default
        // list.
        sSingleton = nullptr;
    }
    return 0;
}

RegistryContextImpl::RegistryContextImpl()
{
    kuRoot::getSingleton();
    setDefaultList();
}

RegistryContextImpl::~RegistryContextImpl()
{
    kuRoot::destroySingleton();
}

void RegistryContextImpl::setDefaultList()
{
    _servers.clear();
    _servers.push_back(ServerInfo{kDefaultStreamServer, kDefaultPort, kDefaultStreamServer});
}

int32_t RegistryContextImpl::getServerCount()
{
    return static_cast<int32_t>(_servers.size());
}

const std::vector<ServerInfo>& RegistryContextImpl::getServerList()
{
    return _servers;
}

void RegistryContextImpl::loadServerList(const kuMetaStruct* serverItems)
{
    if (!serverItems || serverItems->childCount() == 0)
        return;
    // Built aside and swapped in at the end, so the old entries stay until the new list is
    // complete. If there are items but none is usable, the list ends up empty.
    std::vector<ServerInfo> list;
    for (kuValue* item = serverItems->firstChild(); item; item = item->next) {
        kuMetaStruct* s = item->asStruct();
        if (!s)
            continue;
        auto* host = dynamic_cast<kuMetaString*>(s->find(u"host"));
        // An item without a usable host is skipped.
        if (!host || !host->get())
            continue;
        int32_t port = kDefaultPort;
        // A missing port, or one that is not a string, makes the cast yield null and leaves the
        // default of 80.
        if (auto* portText = dynamic_cast<kuMetaString*>(s->find(u"port"))) {
            if (portText->get() && !parsePort(portText->get(), port))
                continue; // a port that is no port: the item cannot be reached
        }
        const std::u16string_view name = item->nameKey();
        list.push_back(ServerInfo{host->get(), port, std::u16string(name)});
    }
    _servers.swap(list);
}

} // namespace ku::ZARN
