/*
 * Flies the globe engine in tests, each run in a forked child with its own directories. In the
 * child, runApart starts an Engine against a local data server, calls the test's function and
 * writes the collected reports to a file; the parent waits, kills a run that takes too long, and
 * parses that file into a RunResult. The engine is driven by repeated calls to frame(), and
 * settle() repeats them until loading has gone quiet. start() must succeed before the flight
 * methods are used, since they rely on the state and API it sets up.
 */
#include "GlobeFlight.h"

#include "NetTestServer.h"

#include "bedrock/Timer.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "terrain/kuTerrainDrawList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace globeflight {

namespace {

constexpr auto kTick = 15ms;
// Quiet frames needed in a row; with kTick between them that is about 0.3 seconds.
constexpr int kQuietTicks = 20;

struct Provider : ku::ZARN::CredentialProvider {
    bool provideCredentials(ku::ZARN::CredentialRequest& r) override
    {
        std::snprintf(r.userName, sizeof r.userName, "demo");
        std::snprintf(r.password, sizeof r.password, "demo");
        r.remember = false;
        return true;
    }
    // A retry would only get the same answer again, so it is declined.
    bool confirmRetry(ku::ZARN::CredentialRequest&) override { return false; }
};

// Gives an empty string if the file cannot be opened, which suits an error file the child never
// wrote.
std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Registered with the engine by plain pointer, as is the provider inside it, so it must outlive
// any callback. redraws only grows, so settle() compares it with an earlier value. percent stays 0
// until a progress event arrives.
struct Engine::State : ku::ZARN::UpdateObserver, ku::ZARN::ProgressObserver {
    std::unique_ptr<nettest::Server> server;
    Provider provider;
    int redraws = 0;
    int percent = 0;
    void onRedrawRequested(const ku::ZARN::UpdateEvent&) override { ++redraws; }
    void onProgress(const ku::ZARN::ProgressEvent& e) override { percent = e.percent; }
};

bool haveSampleDatabase() { return fs::exists(fs::path(SAMPLE_DB) / "dbRoot.v4"); }

ku::ZARN::RenderContext* Engine::renderContext() const { return _api ? _api->getRenderContext() : nullptr; }

bool Engine::start(std::string& error, int width, int height, unsigned long window)
{
    _state = new State;
    // Set before the server and the engine are created, so that both run with them. SAMPLE_DB must
    // be a string literal, as the next line joins it to another.
    setenv("SOLVANE_NET_SAMPLE_DB", SAMPLE_DB, 1);
    setenv("SOLVANE_SERVICE_KEY", SAMPLE_DB "/service.pub", 1);
    _state->server = std::make_unique<nettest::Server>();
    if (_state->server->port() == 0) {
        error = "the data service did not start";
        return false;
    }
    if (loadAPI(&_api) != 0 || !_api) {
        error = "no engine";
        return false;
    }
    // XDG_CACHE_HOME must be set by now; runApart does so in the child before it calls start().
    const std::string cache = std::string(std::getenv("XDG_CACHE_HOME")) + "/engine";
    fs::create_directories(cache);
    _api->getSystemContext()->setCachePath(fs::path(cache).u16string().c_str());
    _api->getNavigationContext();
    ku::ZARN::RenderContext* rc = _api->getRenderContext();
    ku::ZARN::InitInfoX info;
    info.window = window;
    info.width = width;
    info.height = height;
    if (!rc || rc->init(info) != 0) {
        error = "the render context did not start";
        return false;
    }
    // Observers, credentials and the server address are all in place before openDatabase, so the
    // first requests and progress events are not missed.
    rc->addUpdateObserver(_state);
    _api->getCacheContext()->addProgressObserver(_state);
    ku::ZARN::ConnectionContext* cc = _api->getConnectionContext();
    cc->addCredentialProvider(&_state->provider);
    cc->setStreamServer(u"127.0.0.1", _state->server->port());
    const int opened = cc->openDatabase(0);
    if (opened != 0) {
        error = "the database did not open: " + std::to_string(opened);
        return false;
    }
    // If this times out, start() returns false and leaves error untouched.
    return settle();
}

void Engine::frame()
{
    if (ku::ZARN::RenderContext* rc = renderContext())
        rc->renderFrame();
    if (const auto* impl = ku::ZARN::RenderContextImpl::peekSingleton(); impl && impl->visualContext())
        _terrainUploads += impl->visualContext()->stats().terrainVertexUploads();
    // Timers are pumped here, once per frame, so a caller that stops calling frame() holds them up
    // as well.
    ku::PumpedTimerManager::defaultManager().pump();
}

// Runs for a fixed time whether or not anything is loading; use settle() to wait for an end state.
void Engine::frames(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        frame();
        std::this_thread::sleep_for(kTick);
    }
}

// A frame is quiet when the connection state is 5, no redraw was asked for since the last look and
// progress is at 100 or more. One busy frame resets the count: a redraw after 19 quiet frames
// means 20 more are needed. Returns false at the limit.
bool Engine::settle(std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int quiet = 0, last = _state->redraws;
    ku::ZARN::ConnectionContext* cc = _api->getConnectionContext();
    while (std::chrono::steady_clock::now() < end) {
        frame();
        const bool asked = _state->redraws != last;
        last = _state->redraws;
        quiet = cc->getConnectionState() == 5 && !asked && _state->percent >= 100 ? quiet + 1 : 0;
        if (quiet >= kQuietTicks)
            return true;
        std::this_thread::sleep_for(kTick);
    }
    return false;
}

// False means either that the autopilot refused the target or that the view did not settle in
// time.
bool Engine::fly(const Target& t, double speed)
{
    ku::IAutopilot* pilot = _api->getNavigationContext()->getAutopilotModel();
    pilot->activate();
    if (!pilot->flyTo(t.longitude, t.latitude, t.range, t.tilt, t.heading, speed, false))
        return false;
    return settle();
}

bool Engine::jump(const Target& t)
{
    ku::IAutopilot* pilot = _api->getNavigationContext()->getAutopilotModel();
    pilot->activate();
    if (!pilot->jumpTo(t.longitude, t.latitude, t.range, t.tilt, t.heading))
        return false;
    return settle();
}

// Unlike fly() and jump(), this does not settle: the caller must run frames for the zoom to play
// out.
bool Engine::zoomStep(bool in, double x, double y, double speed)
{
    ku::IAutopilot* pilot = _api->getNavigationContext()->getAutopilotModel();
    pilot->activate();
    return pilot->zoomToScreenPoint(x, y, in, speed);
}

int Engine::redrawRequests() const { return _state->redraws; }

LookAt Engine::lookAt()
{
    LookAt l;
    // getLookAt takes latitude first, while flyTo and jumpTo take longitude first. Without a
    // camera the result keeps its defaults.
    if (ku::ICamera* camera = renderContext()->getCamera())
        camera->getLookAt(&l.latitude, &l.longitude, &l.range, &l.tilt, &l.heading);
    return l;
}

// Describes each patch and grid entry as one line of text. Sorting makes two lists comparable
// whatever order the entries were drawn in, and the fixed number of decimals hides tiny
// differences in position.
std::vector<std::string> Engine::drawList() const
{
    std::vector<std::string> out;
    const ku::ZARN::kuTerrainDrawList* list = ku::ZARN::kuTerrainDrawList::getSingleton();
    if (!list)
        return out;
    char line[200];
    for (int i = 0; i < list->patchCount(); ++i) {
        const auto& p = list->patch(i);
        std::snprintf(line, sizeof line, "mesh level %d child %d at %.5f %.5f %.5f edges %d", p.level, p.child,
                      p.origin[0], p.origin[1], p.origin[2], p.openEdges);
        out.push_back(line);
    }
    for (int i = 0; i < list->entryCount(); ++i) {
        const auto& e = list->entry(i);
        std::snprintf(line, sizeof line, "grid level %d child %d box %.6f %.6f %.6f %.6f fan %d", e.level, e.child,
                      e.box.min.x, e.box.min.y, e.box.max.x, e.box.max.y, e.indexCount);
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Adds to what the name already holds. runApart passes reports on as name, tab, line, so a name
// must contain no tab and neither part a newline.
void Engine::report(const std::string& name, const std::vector<std::string>& lines)
{
    std::vector<std::string>& r = _reports[name];
    r.insert(r.end(), lines.begin(), lines.end());
}

void Engine::report(const std::string& name, double value)
{
    char text[64];
    // 17 significant digits let strtod restore exactly the same double in the parent.
    std::snprintf(text, sizeof text, "%.17g", value);
    _reports[name].push_back(text);
}

std::vector<std::string> RunResult::lines(const std::string& name) const
{
    const auto it = reports.find(name);
    return it == reports.end() ? std::vector<std::string>{} : it->second;
}

// Reads only the first line under the name, and gives NaN if there is none.
double RunResult::value(const std::string& name) const
{
    const std::vector<std::string> l = lines(name);
    return l.empty() ? std::nan("") : std::strtod(l.front().c_str(), nullptr);
}

// The function runs in the child, so changes it makes to captured variables never reach the
// caller; results must go through Engine::report.
RunResult runApart(const std::function<void(Engine&)>& run, std::chrono::seconds limit)
{
    RunResult result;
    static int runs = 0;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") /
                         ("globe_flight_" + std::to_string(::getpid()) + "_" + std::to_string(++runs));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(dir);
    for (const char* sub : {"config", "cache", "runtime"})
        fs::create_directories(dir / sub);
    // The XDG rules want the runtime directory open to its owner only.
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path out = dir / "report", err = dir / "error";
    // Output still buffered at the fork would be copied into the child and written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = "fork failed";
        return result;
    }
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        Engine engine;
        std::string error;
        if (!engine.start(error)) {
            std::ofstream(err) << error;
            std::fflush(nullptr);
            ::_exit(2);
        }
        run(engine);
        std::ofstream f(out);
        for (const auto& [name, lines] : engine.reports())
            for (const std::string& l : lines)
                f << name << '\t' << l << '\n';
        // _exit runs no destructors, so without this close the end of the report could be lost.
        f.close();
        std::fflush(nullptr);
        ::_exit(0); // the engine goes with the process
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    // Still running at the deadline: it is killed, then waited for so that no zombie remains.
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.error = "the run did not end in time";
        return result;
    }
    // Covers a signal as well as a nonzero exit. The status is printed raw, so on Linux an exit
    // code of 2 appears as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.error = "the run failed (status " + std::to_string(status) + "): " + readText(err);
        return result;
    }
    std::istringstream in(readText(out));
    for (std::string l; std::getline(in, l);) {
        // Splits at the first tab, so a line may itself contain tabs.
        const size_t tab = l.find('\t');
        if (tab != std::string::npos)
            result.reports[l.substr(0, tab)].push_back(l.substr(tab + 1));
    }
    result.ok = true;
    // Reached only on success; a failed run leaves its directory behind.
    fs::remove_all(dir);
    return result;
}

} // namespace globeflight
