// The engine in a process of its own, flown as the program flies it: its
// entry object, the render context drawing frames off screen (one frame a
// timer tick, as the headless program draws), the login and the database of
// the local data service on the sample database, and the navigation models
// the view's window and tool bar call.
#pragma once

#include "core/API.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace globeflight {

// A view asked of the autopilot: degrees and metres.
struct Target {
    double longitude = 0, latitude = 0, range = 0, tilt = 0, heading = 0;
};

// The camera's look-at: degrees and metres.
struct LookAt {
    double latitude = 0, longitude = 0, range = 0, tilt = 0, heading = 0;
};

class Engine {
public:
    // Serves the sample database, loads the engine, draws into an off-screen
    // view of width x height (or into the X window given) and logs in; false
    // with a reason.
    bool start(std::string& error, int width = 1024, int height = 768, unsigned long window = 0);

    // One frame, as the host draws it, then the timers that came due.
    void frame();
    // Frames a tick apart for the time given.
    void frames(std::chrono::milliseconds span);
    // Frames until the view holds still: the database open, nothing loading
    // and no redraw asked for 20 ticks running. False after the limit.
    bool settle(std::chrono::seconds limit = std::chrono::seconds(60));

    // The autopilot's flight (or jump) to the target, then settle.
    bool fly(const Target& t, double speed = 2.0);
    bool jump(const Target& t);
    // One zoom step towards the view's centre as the tool bar gives it, or
    // towards a point as the wheel does (normalised screen units).
    bool zoomStep(bool in, double x = 0, double y = 0, double speed = 1.0);

    LookAt lookAt();
    // The redraws the engine has asked of the host so far.
    int redrawRequests() const;
    // The frame's terrain draw list, a line a patch, sorted.
    std::vector<std::string> drawList() const;
    // The vertex uploads of the terrain draws of all frames drawn so far
    // (as the frame statistics count them frame by frame).
    unsigned long long terrainVertexUploadsSoFar() const { return _terrainUploads; }

    ku::ZARN::API* api() const { return _api; }
    ku::ZARN::RenderContext* renderContext() const;

    // What the run hands back to the test: lines under a name.
    void report(const std::string& name, const std::vector<std::string>& lines);
    void report(const std::string& name, double value);
    const std::map<std::string, std::vector<std::string>>& reports() const { return _reports; }

    struct State;

private:
    ku::ZARN::API* _api = nullptr;
    State* _state = nullptr;
    unsigned long long _terrainUploads = 0;
    std::map<std::string, std::vector<std::string>> _reports;
};

struct RunResult {
    bool ok = false;
    std::string error;
    std::map<std::string, std::vector<std::string>> reports;
    std::vector<std::string> lines(const std::string& name) const;
    double value(const std::string& name) const;
};

// Runs the engine in a child process of its own (its own runtime, config and
// cache folders) and hands back what it reported.
RunResult runApart(const std::function<void(Engine&)>& run, std::chrono::seconds limit = std::chrono::seconds(150));

bool haveSampleDatabase();

} // namespace globeflight
