#pragma once

// Serves one network link: fetches its address, puts the document under the
// link, reloads it on the link's interval and keeps the visibility the user
// gave to the features shown before. Failures become an error folder under
// the link, unless the link reloads on an interval: then it tries again
// later, showing what it loaded last. Everything runs on the main thread
// (timer expiries and download completions both arrive there).
#include "bedrock/Timer.h"
#include "landbook/Features.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ku::Network {
class Fetcher;
}

namespace ku::ZARN {

class NetworkLinkFetcher : public ku::Timer {
public:
    // Finds or makes the link's fetcher; its first load is 1 ms away.
    static void startNetworkLink(landbook::NetworkLink* link);
    static NetworkLinkFetcher* find(const landbook::NetworkLink* link);
    static size_t count();
    // Ends every fetcher (the feature context goes away).
    static void destroyAll();
    // Seconds a download may take before it fails.
    static void setTimeoutSeconds(double seconds);
    // Links inside documents fetched by links, at most this deep.
    static constexpr int maxNesting = 16;
    // The largest local document a link reads.
    static constexpr size_t maxLocalBytes = size_t(64) << 20;

    ~NetworkLinkFetcher() override;

    // The address a link's href names, seen from the document holding the
    // link: http and https addresses as they are; a local file only for a
    // link in a local file, and only inside that file's folder. Empty, with
    // the reason in error, when the link may not be followed.
    static std::u16string resolveAddress(const landbook::NetworkLink* link, std::u16string* error = nullptr);
    // The same rules for any address given in a document with that base.
    static std::u16string resolveHref(std::u16string_view href, const landbook::SharedWString* base,
                                      std::u16string* error = nullptr);
    // Reads a local document: only a regular file of at most maxLocalBytes
    // is opened (a pipe or a device would block the caller for ever).
    static bool readLocalFile(const std::u16string& path, std::vector<uint8_t>& bytes, std::u16string& why);

protected:
    void timeout() override { fire(); }

private:
    struct Watcher : landbook::SchemaObject::Observer {
        NetworkLinkFetcher* owner = nullptr;
        landbook::NetworkLink* link = nullptr;
        void onAttrChanged(landbook::SchemaObject*, const landbook::Schema::Field*) override {}
        void onObjectGone(landbook::SchemaObject* object) override;
    };
    struct LocalRead;

    explicit NetworkLinkFetcher(landbook::NetworkLink* link);
    void fire();
    void refresh();
    bool downloadHeld() const;
    bool downloadRunning() const;
    static void onFetchedCallback(Network::Fetcher* fetcher, void* context);
    // why: the reason of a failure when there is more to say than the error.
    void onFetched(const uint8_t* data, size_t size, int32_t error, long httpCode, const std::u16string& why = {});
    void rememberVisibility(landbook::AbstractFeature* feature);
    void applyVisibility(landbook::AbstractFeature* feature);
    // The error folder under the link; the service ends at the next refresh.
    void reportError(const std::u16string& text);
    void showError(const std::u16string& text);
    // A download or its document failed: a link with an interval tries
    // again, later for each failure in a row, and keeps showing what it
    // loaded last; any other ends with the error folder.
    void downloadFailed(const std::u16string& text);
    // Seconds between reloads: 0 loads once, negative ends the service.
    int refreshSeconds() const;
    // True (with the reason) when the link sits inside a document that one
    // of its own ancestors fetched from the same address, or too deep.
    bool loops(const std::u16string& address, std::u16string& why) const;

    std::unordered_map<std::u16string, bool> rememberedVisibility{100};
    Watcher linkWatcher;
    std::shared_ptr<Network::Fetcher> fetcher;
    std::shared_ptr<LocalRead> localRead;
    std::u16string url;
    NetworkLinkFetcher* previous = nullptr;
    NetworkLinkFetcher* next = nullptr;
    int32_t busy = 0;
    bool failed = false;
    int failures = 0;           // in a row
    bool showingContent = false; // a document loaded, not an error folder
};

} // namespace ku::ZARN
