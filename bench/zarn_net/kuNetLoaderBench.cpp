// Imagery tiles a second from the local data service: through the network
// loader and the memory cache (disk store cold, and warm; a store in memory
// and the journalled disk cache in a folder), against libcurl fetching the
// same tiles over one kept-alive connection and libjpeg-turbo decoding them
// to the same texels (the peer of the loader without a disk store); and the
// loader's own cost a request when the disk store serves.
#include "MemoryDiskStore.h"

#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/Net/kuLoginClient.h"
#include "Cache/Net/kuNLDiskStore.h"
#include "Cache/Net/kuNetLoader.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuServerOptions.h"
#include "core/kuRoot.h"

#include "DataServer.h"
#include "DatabaseBuilder.h"
#include "Packets.h"
#include "bedrock/System.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace ku::ZARN;
namespace fs = std::filesystem;

namespace {

constexpr int kLevels = 5; // 341 tiles

struct Service {
    fs::path dir;
    std::unique_ptr<dataserver::DataServer> server;
    std::string cookie;
    std::vector<std::string> paths;
    Service()
    {
        dir = fs::temp_directory_path() / ("net-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        dataserver::BuildOptions b;
        b.image = "/usr/share/xplanet/images/earth.jpg";
        b.outDir = (dir / "db").string();
        b.levels = kLevels;
        dataserver::BuildResult r;
        std::string error;
        if (!dataserver::buildDatabase(b, r, error)) {
            std::fprintf(stderr, "database: %s\n", error.c_str());
            std::exit(1);
        }
        dataserver::ServerOptions o;
        o.dbDir = b.outDir;
        server = std::make_unique<dataserver::DataServer>(o);
        if (!server->bind(error)) {
            std::fprintf(stderr, "serve: %s\n", error.c_str());
            std::exit(1);
        }
        server->start();
        // The tiles the database holds (those of the poles' caps are not made).
        for (const auto& f : fs::directory_iterator(dir / "db" / "flatfile")) {
            const std::string n = f.path().filename().string();
            if (n.rfind("f1-0", 0) == 0 && n.size() > 8 && n.compare(n.size() - 4, 4, "-i.1") == 0)
                paths.push_back(n.substr(4, n.size() - 8));
        }
        std::sort(paths.begin(), paths.end());
        logIn();
    }
    ~Service()
    {
        kuLoginClient::destroySingleton();
        server->stop();
        fs::remove_all(dir);
    }
    void logIn()
    {
        struct P : CredentialProvider {
            bool provideCredentials(CredentialRequest& r) override
            {
                std::snprintf(r.userName, sizeof r.userName, "demo");
                std::snprintf(r.password, sizeof r.password, "demo");
                return true;
            }
            bool confirmRetry(CredentialRequest&) override { return false; }
        };
        static P provider;
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        kuRoot* root = kuRoot::getSingleton();
        root->authServer.host.assignText(u"127.0.0.1");
        root->authServer.port.set(server->port());
        std::ifstream f(dir / "db" / "service.pub", std::ios::binary);
        std::vector<uint8_t> key((std::istreambuf_iterator<char>(f)), {});
        kuLoginClient::setServiceKey(key.data(), key.size());
        StreamServerOptions::instance().setStreamServer(u"127.0.0.1", uint32_t(server->port()));
        ConnectionContextImpl::getSingleton()->addCredentialProvider(&provider);
        if (kuLoginClient::getSingleton()->login(0) != 0) {
            std::fprintf(stderr, "login failed\n");
            std::exit(1);
        }
        auto snap = StreamServerOptions::instance().snapshot();
        for (char16_t c : snap.sessionCookieValue)
            cookie += char(c);
    }
};

Service& service()
{
    static Service s;
    return s;
}

kuCacheId tileId(const std::string& path)
{
    uint8_t d[32] = {};
    for (size_t i = 0; i < path.size(); ++i)
        d[i] = uint8_t(path[i] - '0');
    return kuCacheId::make(kuTEXTURE_TILE_TYPE, 1, 0, int(path.size()), d);
}

// Loads every tile through a fresh memory cache and loader; false on a failure.
bool loadAll(kuNLDiskStore* disk, int threads)
{
    Service& s = service();
    ConnectionOptions& c = ConnectionOptions::sInstance;
    c.numNetThreads.setValue(threads);
    c.maxQueuedNet.setValue(256);
    c.maxQueuedDisk.setValue(256);
    // Room for every tile's texels, so the budget never evicts during a run.
    kuCache::setMemoryCacheSize(256);
    kuCache cache;
    kuNetLoader::Options o;
    o.host = u"127.0.0.1";
    o.port = uint16_t(s.server->port());
    o.disk = disk;
    kuNetLoader loader(o);
    cache.setLoader(&loader);
    loader.startThread();
    kuDbaseRootType::sRootVersion = 4;
    kuCacheNode* root = cache.acquireNode(kuDbaseRootType::rootId());
    loader.loadNow(&cache, root);
    std::vector<kuCacheNode*> nodes;
    for (const auto& p : s.paths)
        nodes.push_back(cache.acquireNode(tileId(p)));
    bool ok = true;
    int frame = 0;
    for (;; ++frame) {
        int left = 0;
        for (kuCacheNode* n : nodes) {
            const uint8_t f = cache.flagsOf(n);
            if (f & kuNODE_FAILED) {
                ok = false;
                continue;
            }
            if (!(f & kuNODE_LOADED)) {
                ++left;
                if (!(f & kuNODE_BUSY))
                    cache.getData(n, int8_t(n->id.w[1] & 0x3F));
            }
        }
        if (!left || frame > 200000)
            break;
        ku::System::setNextFrame();
        cache.update(false);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    loader.stopThread();
    if (getenv("NET_BENCH_TRACE"))
        std::fprintf(stderr, "frames %d fetched %llu http avg %.3f ms steps %llu\n", frame,
                     (unsigned long long)loader.stats().fetched.load(),
                     loader.stats().httpMicros.load() / 1000.0 / std::max<uint64_t>(1, loader.stats().fetched.load()),
                     (unsigned long long)loader.stats().steps.load());
    for (kuCacheNode* n : nodes)
        cache.releaseNode(n);
    cache.releaseNode(root);
    cache.setLoader(nullptr);
    kuPacketKey::uninstall();
    return ok;
}

void BM_LoaderColdDisk(benchmark::State& st)
{
    service(); // the database, the server and the login, before the clock runs
    const int threads = int(st.range(0));
    for (auto _ : st) {
        MemoryDiskStore disk;
        if (!loadAll(&disk, threads))
            st.SkipWithError("a tile failed");
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(service().paths.size()));
}
BENCHMARK(BM_LoaderColdDisk)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoaderNoDisk(benchmark::State& st)
{
    service();
    for (auto _ : st)
        if (!loadAll(nullptr, 1))
            st.SkipWithError("a tile failed");
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(service().paths.size()));
}
BENCHMARK(BM_LoaderNoDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoaderWarmDisk(benchmark::State& st)
{
    MemoryDiskStore disk;
    loadAll(&disk, 1);
    for (auto _ : st)
        if (!loadAll(&disk, 1))
            st.SkipWithError("a tile failed");
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(service().paths.size()));
}
BENCHMARK(BM_LoaderWarmDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The journalled disk cache in a fresh folder of its own.
struct DiskFolder {
    fs::path path;
    DiskFolder()
    {
        static int n = 0;
        path = fs::temp_directory_path() / ("net-bench-disk-" + std::to_string(getpid()) + "-" + std::to_string(++n));
        fs::remove_all(path);
    }
    ~DiskFolder() { fs::remove_all(path); }
    std::u16string name() const
    {
        const std::string s = path.string();
        return std::u16string(s.begin(), s.end());
    }
};

void BM_LoaderColdDiskCache(benchmark::State& st)
{
    service();
    for (auto _ : st) {
        st.PauseTiming();
        auto folder = std::make_unique<DiskFolder>();
        auto disk = std::make_unique<kuDiskCacheStore>(folder->name(), 256u << 20);
        st.ResumeTiming();
        if (!loadAll(disk.get(), 4))
            st.SkipWithError("a tile failed");
        st.PauseTiming();
        disk.reset();
        folder.reset();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(service().paths.size()));
}
BENCHMARK(BM_LoaderColdDiskCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every tile from the disk cache (its file in the page cache): a restart
// whose disk cache holds the view.
void BM_LoaderWarmDiskCache(benchmark::State& st)
{
    DiskFolder folder;
    kuDiskCacheStore disk(folder.name(), 256u << 20);
    loadAll(&disk, 1);
    for (auto _ : st)
        if (!loadAll(&disk, 1))
            st.SkipWithError("a tile failed");
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(service().paths.size()));
}
BENCHMARK(BM_LoaderWarmDiskCache)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t collect(char* data, size_t size, size_t n, void* user)
{
    auto* body = static_cast<std::vector<uint8_t>*>(user);
    body->insert(body->end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + size * n);
    return size * n;
}

// The peer: the loader's work done as a libcurl and libjpeg-turbo user does
// it. One easy handle (one kept-alive connection), tile after tile: the
// body collected, descrambled with the database's key, decoded to B, G, R
// texels (the program's default format, no border) and kept until the round
// ends, as the memory cache keeps them.
void BM_CurlFetchAndDecode(benchmark::State& st)
{
    Service& s = service();
    std::ifstream kf(s.dir / "db" / "database.key", std::ios::binary);
    const std::vector<uint8_t> key((std::istreambuf_iterator<char>(kf)), {});
    CURL* e = curl_easy_init();
    tjhandle jpeg = tjInitDecompress();
    if (!e || !jpeg || key.empty()) {
        st.SkipWithError("no curl handle, no decompressor or no key");
        return;
    }
    std::vector<uint8_t> body;
    size_t bytes = 0;
    const std::string cookie = "SessionId=" + s.cookie + "; State=1";
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_COOKIE, cookie.c_str());
    const std::string base = "http://127.0.0.1:" + std::to_string(s.server->port()) + "/flatfile?f1-0";
    bool failed = false;
    for (auto _ : st) {
        std::vector<std::unique_ptr<uint8_t[]>> texels;
        texels.reserve(s.paths.size());
        for (const auto& p : s.paths) {
            const std::string url = base + p + "-i.1";
            curl_easy_setopt(e, CURLOPT_URL, url.c_str());
            body.clear();
            long code = 0;
            if (curl_easy_perform(e) != CURLE_OK || (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code), code != 200)) {
                failed = true;
                break;
            }
            bytes += body.size();
            dataserver::scramble(body.data(), body.size(), key.data(), key.size());
            int w = 0, h = 0, sub = 0, space = 0;
            if (tjDecompressHeader3(jpeg, body.data(), static_cast<unsigned long>(body.size()), &w, &h, &sub, &space) != 0 ||
                w != 256 || h != 256) {
                failed = true;
                break;
            }
            std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(w) * size_t(h) * 3]);
            if (tjDecompress2(jpeg, body.data(), static_cast<unsigned long>(body.size()), out.get(), w, w * 3, h, TJPF_BGR,
                              TJFLAG_STOPONWARNING) != 0) {
                failed = true;
                break;
            }
            texels.push_back(std::move(out));
        }
        if (failed)
            break;
        benchmark::DoNotOptimize(texels.data());
    }
    tjDestroy(jpeg);
    curl_easy_cleanup(e);
    if (failed) {
        st.SkipWithError("a tile failed to fetch or decode");
        return;
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(s.paths.size()));
    st.counters["bytes/tile"] = double(bytes) / double(std::max<int64_t>(1, int64_t(st.iterations()) * int64_t(s.paths.size())));
}
BENCHMARK(BM_CurlFetchAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loader's own cost a request with the disk store warm: queue, hand-over,
// disk look-up and read, completion, and the tile's decode (JPEG to texels),
// so an upper bound of the loader's own cost.
void BM_LoaderRequestCostWarm(benchmark::State& st)
{
    MemoryDiskStore disk;
    loadAll(&disk, 1);
    const auto t0 = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : st) {
        loadAll(&disk, 1);
        n += int64_t(service().paths.size());
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    st.counters["us/request"] = us / double(std::max<int64_t>(1, n));
}
BENCHMARK(BM_LoaderRequestCostWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
