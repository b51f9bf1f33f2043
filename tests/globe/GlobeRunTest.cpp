// The program on the globe, started as run.sh starts it: the local data
// service on a free loopback port, a credentials file of the run's own and
// the sample workspace. The view is checked against the world image the
// sample database was built from: the colour under the view's centre, the
// atmosphere's ring around the globe, the status line's text; a drag turns
// the globe, a wheel step brings it nearer; the service killed and started
// again; the headless run's JPEG, and the same view from the disk cache with
// the service stopped.
#include "FaultProxy.h"
#include "NamedPlacemarkCrowd.h"
#include "NginxProcess.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The start view of the sample workspace: the engine's first view over North
// America, the status line's "40.5000°N  96.5000°W".
constexpr double kStartLatitude = 40.5;
constexpr double kStartLongitude = -96.5;
// The view's centre against the world image, mean over a small block, as the
// largest distance in RGB: the imagery is a JPEG of a JPEG drawn through the
// clip texture's coarser levels, so it differs by some tens.
constexpr double kColourTolerance = 60;

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px; // rows top down, R G B

    const uint8_t* at(int x, int y) const { return px.data() + 3 * (size_t(y) * size_t(w) + size_t(x)); }
    void mean(int cx, int cy, int half, double out[3]) const
    {
        double s[3] = {0, 0, 0};
        int n = 0;
        for (int y = std::max(0, cy - half); y <= std::min(h - 1, cy + half); ++y)
            for (int x = std::max(0, cx - half); x <= std::min(w - 1, cx + half); ++x) {
                for (int k = 0; k < 3; ++k)
                    s[k] += at(x, y)[k];
                ++n;
            }
        for (int k = 0; k < 3; ++k)
            out[k] = n ? s[k] / n : 0;
    }
};

bool decodeJpeg(const std::vector<uint8_t>& jpeg, Rgb& out)
{
    tjhandle tj = tjInitDecompress();
    int ss = 0, cs = 0;
    bool ok = tj && tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &out.w, &out.h, &ss, &cs) == 0;
    if (ok) {
        out.px.resize(size_t(out.w) * size_t(out.h) * 3);
        ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), out.px.data(), out.w, 0, out.h, TJPF_RGB, 0) == 0;
    }
    if (tj)
        tjDestroy(tj);
    return ok;
}

const Rgb& worldImage()
{
    static Rgb world = [] {
        Rgb w;
        const char* path = std::getenv("SOLVANE_WORLD_IMAGE");
        if (path)
            decodeJpeg(readBytes(path), w);
        return w;
    }();
    return world;
}

// The world image's mean colour over 1.5 degrees around (lat, lon).
void worldColour(double lat, double lon, double out[3])
{
    const Rgb& w = worldImage();
    const int x = std::clamp(int((lon + 180.0) / 360.0 * w.w), 0, w.w - 1);
    const int y = std::clamp(int((90.0 - lat) / 180.0 * w.h), 0, w.h - 1);
    w.mean(x, y, std::max(1, int(1.5 / 360.0 * w.w)), out);
}

double distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

bool airBlue(const uint8_t* p) { return p[2] > 120 && p[2] > p[0] + 30 && p[2] > p[1] + 20; }

// What a view shows: the ring's distance from the centre along the centre
// row (-1: no ring), and whether the status line at the bottom holds text.
struct Reading {
    double centre[3] = {0, 0, 0};
    int ringRadius = -1;
    int statusTextPixels = 0;
};

Reading read(const Rgb& view)
{
    Reading r;
    const int cx = view.w / 2, cy = view.h / 2;
    view.mean(cx, cy, 6, r.centre);
    // Outwards from the centre: the last run of air-blue pixels followed by
    // space (dark) to the edge.
    // (A blue sea filling the view to its edge is no ring: past the ring's
    // glow lies black space, darker than the darkest sea.)
    auto spaceBeyond = [&](int x) {
        if (x + 12 >= view.w)
            return true;
        const uint8_t* p = view.at(x + 12, cy);
        return int(p[0]) + p[1] + p[2] < 40;
    };
    for (int x = view.w - 1; x > cx; --x)
        if (airBlue(view.at(x, cy))) {
            if (spaceBeyond(x))
                r.ringRadius = x - cx;
            break;
        }
    // The status band: the bottom 16 rows, where text is light on dark.
    for (int y = std::max(0, view.h - 16); y < view.h; ++y)
        for (int x = 0; x < std::min(view.w, 400); ++x) {
            const uint8_t* p = view.at(x, y);
            if (p[0] > 180 && p[1] > 180 && p[2] > 180)
                ++r.statusTextPixels;
        }
    return r;
}

// The checks every view of the start position passes.
void expectStartView(const Rgb& view)
{
    ASSERT_GT(view.w, 200);
    const Reading r = read(view);
    double world[3];
    worldColour(kStartLatitude, kStartLongitude, world);
    EXPECT_LT(distance(r.centre, world), kColourTolerance)
        << "centre " << r.centre[0] << "," << r.centre[1] << "," << r.centre[2] << " world " << world[0] << ","
        << world[1] << "," << world[2];
    EXPECT_GT(r.ringRadius, view.h / 10) << "the atmosphere's ring around the globe";
    EXPECT_LT(r.ringRadius, view.w / 2 - 4) << "space beyond the ring";
    // Beyond the ring: space.
    if (r.ringRadius > 0 && view.w / 2 + r.ringRadius + 12 < view.w) {
        const uint8_t* p = view.at(view.w / 2 + r.ringRadius + 12, view.h / 2);
        EXPECT_LT(int(p[0]) + p[1] + p[2], 150);
    }
    EXPECT_GT(r.statusTextPixels, 20) << "the status line's position text";
}

double meanDifference(const Rgb& a, const Rgb& b)
{
    if (a.w != b.w || a.h != b.h)
        return 255;
    double s = 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        s += std::abs(int(a.px[i]) - int(b.px[i]));
    return s / double(a.px.size());
}

// A child process with its output in files.
struct Child {
    pid_t pid = -1;
    fs::path out, err;
    int status = -1;

    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& o,
               const fs::path& e)
    {
        out = o;
        err = e;
        std::vector<char*> a, v;
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const std::string& s : env)
            v.push_back(const_cast<char*>(s.c_str()));
        v.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            const int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fo, 1);
            dup2(fe, 2);
            execve(a[0], a.data(), v.data());
            _exit(127);
        }
    }
    bool running()
    {
        if (pid <= 0)
            return false;
        int s = 0;
        const pid_t r = waitpid(pid, &s, WNOHANG);
        if (r == pid) {
            status = s;
            pid = -1;
            return false;
        }
        return true;
    }
    // The exit code, or -1 (still running after ms), or 128 + signal.
    int wait(std::chrono::milliseconds ms)
    {
        const auto end = std::chrono::steady_clock::now() + ms;
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        if (pid > 0)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void signal(int s)
    {
        if (pid > 0)
            ::kill(pid, s);
    }
    ~Child()
    {
        if (running()) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The local data service on the sample database.
struct Service {
    Child child;
    int port = 0;
    fs::path log;

    bool start(const fs::path& dir, int wanted, const std::string& name, const std::vector<std::string>& extra = {})
    {
        log = dir / (name + ".log");
        std::vector<std::string> argv = {BINARY_DIR "/bin/dataserver", "serve", "--db", SAMPLE_DB, "--port",
                                         std::to_string(wanted), "--log", log.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child.start(argv, {}, dir / (name + ".out"), dir / (name + ".err"));
        for (int i = 0; i < 200 && child.running(); ++i) {
            const std::string text = readText(child.out);
            const size_t at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port = std::atoi(text.c_str() + at + 23);
                return port > 0;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }
    size_t tileRequests(const char* status = " 200 ") const
    {
        std::istringstream in(readText(log));
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("/flatfile?") != std::string::npos && line.find(status) != std::string::npos)
                ++n;
        return n;
    }
};

class GlobeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(fs::path(SAMPLE_DB) / "dbRoot.v4") || worldImage().w == 0)
            GTEST_SKIP() << "no sample database or world image";
        const char* tmp = std::getenv("TMPDIR");
        dir = fs::path(tmp ? tmp : "/tmp") /
              ("globe_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        for (const char* sub : {"config", "cache", "runtime"})
            fs::create_directories(dir / sub);
        fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }

    void writeLogin(int port)
    {
        const fs::path p = dir / "login";
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string text = "server=127.0.0.1:" + std::to_string(port) + "\nuser=demo\npassword=demo\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }

    std::vector<std::string> environment(bool headless, const fs::path& image = {}) const
    {
        std::vector<std::string> env = {
            "HOME=" + dir.string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_CACHE_HOME=" + (dir / "cache").string(),
            "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
            "SOLVANE_LOGIN_FILE=" + (dir / "login").string(),
            "SOLVANE_SERVICE_KEY=" SAMPLE_DB "/service.pub",
            "PATH=/usr/bin:/bin",
        };
        if (headless) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
            env.push_back("SOLVANE_VIEW_IMAGE=" + image.string());
        } else if (const char* d = std::getenv("DISPLAY")) {
            env.push_back(std::string("DISPLAY=") + d);
            env.push_back("QT_QPA_PLATFORM=xcb");
            if (const char* x = std::getenv("XAUTHORITY"))
                env.push_back(std::string("XAUTHORITY=") + x);
        }
        // A sanitizer build's program runs with the test's sanitizer settings
        // (its suppressions of outside libraries' reports).
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        return env;
    }

    void startProgram(Child& program, bool headless, const fs::path& image = {},
                      const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {BINARY_DIR "/lib/Solvane", SOURCE_DIR "/data/workspace.qsf"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        program.start(argv, environment(headless, image), dir / "program.out", dir / "program.err");
    }

    std::string programErrors(const Child& program) const { return readText(program.err); }

    // Runs the program without a display on the login written and reads the
    // view it leaves.
    void runHeadless(Rgb& view)
    {
        const fs::path image = dir / "view.jpg";
        Child program;
        startProgram(program, true, image);
        ASSERT_EQ(program.wait(40s), 0) << programErrors(program);
        ASSERT_TRUE(decodeJpeg(readBytes(image), view));
    }

    fs::path dir;
};

// ---- the X side: the view's window, its pixels, the pointer ----------------------

struct ViewWindow {
    Display* x = nullptr;
    Window view = 0, top = 0;
    int width = 0, height = 0;

    bool open()
    {
        x = XOpenDisplay(nullptr);
        return x != nullptr;
    }
    ~ViewWindow()
    {
        if (x)
            XCloseDisplay(x);
    }

    // The largest mapped window below a top-level one: the view's native
    // window (the other widgets draw into their top-level window).
    bool find()
    {
        Window root = DefaultRootWindow(x), parent = 0, *tops = nullptr;
        unsigned n = 0;
        view = top = 0;
        width = height = 0;
        if (!XQueryTree(x, root, &root, &parent, &tops, &n))
            return false;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(x, tops[i], &a) || a.map_state != IsViewable)
                continue;
            search(tops[i], tops[i], 0);
        }
        if (tops)
            XFree(tops);
        return view != 0;
    }
    void search(Window w, Window owner, int depth)
    {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(x, w, &root, &parent, &kids, &n))
            return;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(x, kids[i], &a) || a.map_state != IsViewable)
                continue;
            if (a.width * a.height > width * height && a.width >= 200 && a.height >= 200) {
                view = kids[i];
                top = owner;
                width = a.width;
                height = a.height;
            }
            search(kids[i], owner, depth + 1);
        }
        if (kids)
            XFree(kids);
    }

    Rgb grab()
    {
        Rgb out;
        XImage* img = XGetImage(x, view, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img)
            return out;
        out.w = width;
        out.h = height;
        out.px.resize(size_t(width) * size_t(height) * 3);
        for (int y = 0; y < height; ++y)
            for (int xx = 0; xx < width; ++xx) {
                const unsigned long p = XGetPixel(img, xx, y);
                uint8_t* d = out.px.data() + 3 * (size_t(y) * size_t(width) + size_t(xx));
                d[0] = uint8_t((p >> 16) & 255);
                d[1] = uint8_t((p >> 8) & 255);
                d[2] = uint8_t(p & 255);
            }
        XDestroyImage(img);
        return out;
    }

    // Pointer position in the view's coordinates, through the server.
    void moveTo(int vx, int vy)
    {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(x, view, DefaultRootWindow(x), vx, vy, &rx, &ry, &child);
        XTestFakeMotionEvent(x, -1, rx, ry, CurrentTime);
        XSync(x, False);
    }
    void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(x, b, down ? True : False, CurrentTime);
        XSync(x, False);
    }
    void drag(int fromX, int fromY, int toX, int toY)
    {
        moveTo(fromX, fromY);
        std::this_thread::sleep_for(50ms);
        button(1, true);
        for (int k = 1; k <= 10; ++k) {
            moveTo(fromX + (toX - fromX) * k / 10, fromY + (toY - fromY) * k / 10);
            std::this_thread::sleep_for(30ms);
        }
        // Held still before the release, so the globe does not spin on.
        std::this_thread::sleep_for(400ms);
        moveTo(toX, toY);
        std::this_thread::sleep_for(100ms);
        button(1, false);
    }
    void wheelUp(int vx, int vy)
    {
        moveTo(vx, vy);
        button(4, true);
        button(4, false);
    }
    // What the window manager would send when the user closes the window.
    void close()
    {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = top;
        e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, top, False, NoEventMask, &e);
        XSync(x, False);
    }
};

// Waits until the view holds still: two grabs 400 ms apart differ by less
// than a grey level on average, the globe is there, and the service's log
// (when one is given) did not grow in between: no tile is on its way.
std::optional<Rgb> settled(ViewWindow& s, std::chrono::seconds limit, const fs::path& serviceLog = {},
                           bool centreDrawn = false)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    Rgb last;
    uintmax_t lastLog = 0;
    int still = 0; // grabs in a row that showed the same finished view
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(400ms);
        if (!s.view && !s.find())
            continue;
        std::error_code ec;
        const uintmax_t logSize = serviceLog.empty() ? 0 : fs::file_size(serviceLog, ec);
        Rgb now = s.grab();
        // The imagery may still be on its way to the clip texture after the
        // last tile came: a globe still black under the centre is not done.
        const Reading r = now.w ? read(now) : Reading{};
        // A first view is finished once its status line shows too; on a
        // loaded machine a frame may wait a while, so the view must hold
        // still over three grabs.
        // A view zoomed in past the ring shows the ground at its centre.
        const bool lit = r.centre[0] + r.centre[1] + r.centre[2] > 30;
        const bool drawn = (r.ringRadius > 0 || lit) && (!centreDrawn || (lit && r.statusTextPixels > 20));
        still = now.w && last.w && meanDifference(now, last) < 0.3 && drawn && logSize == lastLog ? still + 1 : 0;
        if (still >= 2)
            return now;
        last = std::move(now);
        lastLog = logSize;
    }
    return std::nullopt;
}

bool haveDisplay()
{
    Display* d = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
    if (d)
        XCloseDisplay(d);
    return d != nullptr;
}

} // namespace

// ---- headless ----------------------------------------------------------------------

TEST_F(GlobeRun, HeadlessViewAndTheSameViewFromTheDiskCache)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    const fs::path first = dir / "view.jpg", second = dir / "view-offline.jpg";
    Rgb a, b;
    {
        Child program;
        startProgram(program, true, first);
        ASSERT_EQ(program.wait(40s), 0) << programErrors(program);
        const std::string out = readText(program.out);
        EXPECT_NE(out.find("\n" + first.string() + "\n"), std::string::npos) << "the view's path on a line: " << out;
        ASSERT_TRUE(decodeJpeg(readBytes(first), a));
        EXPECT_EQ(a.w, 1024);
        EXPECT_EQ(a.h, 768);
        expectStartView(a);
    }
    EXPECT_GT(service.tileRequests(), 10u);
    service.child.signal(SIGTERM);
    ASSERT_EQ(service.child.wait(10s), 0);
    {
        Child program;
        startProgram(program, true, second);
        ASSERT_EQ(program.wait(40s), 0) << programErrors(program);
        ASSERT_TRUE(decodeJpeg(readBytes(second), b));
        expectStartView(b);
        EXPECT_LT(meanDifference(a, b), 1.0) << "the disk cache gives the same globe";
    }
}

// Corrupt imagery below the top levels: those tiles are refused and their
// parents' imagery stays in their place, so the view still shows the world.
TEST_F(GlobeRun, CorruptTilesLeaveTheirParentsImagery)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service", {"--fault", "corrupt=/flatfile?f1-0[0-3][0-3]*-i.1"}));
    writeLogin(service.port);
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runHeadless(view));
    EXPECT_NE(readText(service.log).find("fault=corrupt"), std::string::npos) << "the switch was hit";
    expectStartView(view);
}

// The root quadtree packet answered with 404 once (by a proxy in front of the
// service): the program says that the globe's data did not arrive, asks again
// and shows the globe.
TEST_F(GlobeRun, ARootPacketRefusedOnceIsAskedAgainAndTheUserIsTold)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    nettest::FaultProxy proxy(service.port);
    ASSERT_NE(proxy.port(), 0);
    proxy.add({"/flatfile?q2-0", nettest::FaultProxy::Kind::NotFound, 1});
    writeLogin(proxy.port());
    const fs::path image = dir / "view.jpg";
    Child program;
    startProgram(program, true, image);
    ASSERT_EQ(program.wait(40s), 0) << programErrors(program);
    const std::string err = programErrors(program);
    EXPECT_NE(err.find("NOTICE: The globe's data did not arrive from the server."), std::string::npos) << err;
    EXPECT_EQ(proxy.count("/flatfile?q2-0"), 2);
    Rgb view;
    ASSERT_TRUE(decodeJpeg(readBytes(image), view));
    expectStartView(view);
}

// A disk cache the program cannot use: it says so once, and the globe comes
// from the network all the same.
TEST_F(GlobeRun, WithoutADiskCacheTheUserIsToldOnce)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    const struct {
        const char* how;
        bool noFolder;
    } cases[] = {{"a folder that cannot be made", true}, {"a cache file another program holds", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(dir / "cache");
        int held = -1;
        if (c.noFolder) {
            std::ofstream(dir / "cache") << "not a folder";
        } else {
            fs::create_directories(dir / "cache/Solvane");
            held = ::open((dir / "cache/Solvane/cache.dat").c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        const fs::path image = dir / "view.jpg";
        Child program;
        startProgram(program, true, image);
        const int code = program.wait(40s);
        if (held >= 0)
            ::close(held);
        ASSERT_EQ(code, 0) << programErrors(program);
        const std::string err = programErrors(program);
        const std::string notice = "NOTICE: Solvane cannot use its disk cache";
        const size_t at = err.find(notice);
        EXPECT_NE(at, std::string::npos) << err;
        if (at != std::string::npos) {
            EXPECT_EQ(err.find(notice, at + 1), std::string::npos) << "told once: " << err;
        }
        Rgb view;
        ASSERT_TRUE(decodeJpeg(readBytes(image), view));
        expectStartView(view);
    }
}

namespace {

// The start view's eye: "Eye alt 25513 km" above the start position.
constexpr double kStartEyeAltitudeKm = 25513;
constexpr double kEarthRadiusKm = 6371;

struct ImageryReading {
    int points = 0, matching = 0; // grid points within the colour tolerance
    int diskPixels = 0, black = 0; // pixels well inside the globe's edge
};

// A grid of 10-degree points within 60 degrees of the view's centre, placed
// by the start view's perspective (the eye straight above the centre, north
// up, the scale from the globe's edge on the centre row), each against the
// world image; and the black pixels inside the globe, where the world image
// has none (its darkest sea is a clear blue).
ImageryReading readImagery(const Rgb& view)
{
    ImageryReading r;
    const int cx = view.w / 2, cy = view.h / 2;
    const int ring = read(view).ringRadius;
    int edge = -1;
    for (int x = cx + int(0.8 * ring); ring > 0 && x < view.w; ++x)
        if (airBlue(view.at(x, cy))) {
            edge = x - cx - 2; // the air begins just past the ground
            break;
        }
    if (edge < 20)
        return r;
    auto unit = [](double lat, double lon, double v[3]) {
        const double a = lat * M_PI / 180, b = lon * M_PI / 180;
        v[0] = std::cos(a) * std::cos(b);
        v[1] = std::cos(a) * std::sin(b);
        v[2] = std::sin(a);
    };
    auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double d = 1 + kStartEyeAltitudeKm / kEarthRadiusKm;
    const double f = edge * std::sqrt(d * d - 1); // the edge is where the eye's tangents touch
    double c[3], east[3], north[3];
    unit(kStartLatitude, kStartLongitude, c);
    const double lon = kStartLongitude * M_PI / 180;
    east[0] = -std::sin(lon), east[1] = std::cos(lon), east[2] = 0;
    north[0] = c[1] * east[2] - c[2] * east[1];
    north[1] = c[2] * east[0] - c[0] * east[2];
    north[2] = c[0] * east[1] - c[1] * east[0];
    for (int lat = -20; lat <= 80; lat += 10)
        for (int lo = -170; lo <= -20; lo += 10) {
            double p[3];
            unit(lat, lo, p);
            if (dot(p, c) < std::cos(60 * M_PI / 180))
                continue;
            const double z = d - dot(p, c);
            const int sx = int(std::lround(cx + f * dot(p, east) / z));
            const int sy = int(std::lround(cy - f * dot(p, north) / z));
            double got[3], want[3];
            view.mean(sx, sy, 2, got);
            worldColour(lat, lo, want);
            ++r.points;
            if (distance(got, want) < kColourTolerance)
                ++r.matching;
        }
    const double inner = 0.9 * edge;
    for (int y = std::max(0, cy - edge); y < std::min(view.h, cy + edge); ++y)
        for (int x = std::max(0, cx - edge); x < std::min(view.w, cx + edge); ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) >= inner * inner)
                continue;
            ++r.diskPixels;
            const uint8_t* q = view.at(x, y);
            if (std::max({q[0], q[1], q[2]}) < 20)
                ++r.black;
        }
    return r;
}

} // namespace

// The whole visible globe carries the world image, terrain meshes and all:
// no stripes, no black triangles where patches are missing or fold over; and
// over it the eye's altitude and the provider's copyright line.
TEST_F(GlobeRun, HeadlessViewShowsTheWorldImageTheEyeAltitudeAndTheCopyright)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runHeadless(view));
    const ImageryReading r = readImagery(view);
    ASSERT_GT(r.points, 100) << "the globe's edge on the centre row";
    EXPECT_GE(r.matching, r.points * 95 / 100) << r.matching << " of " << r.points << " points as the world image";
    ASSERT_GT(r.diskPixels, 10000);
    EXPECT_LT(r.black, r.diskPixels / 100) << r.black << " black pixels of " << r.diskPixels << " on the globe";
    // The status line's right-hand end: the eye's altitude.
    int eyeText = 0;
    for (int y = std::max(0, view.h - 16); y < view.h; ++y)
        for (int x = std::max(0, view.w - 300); x < view.w; ++x) {
            const uint8_t* p = view.at(x, y);
            eyeText += p[0] > 180 && p[1] > 180 && p[2] > 180;
        }
    EXPECT_GT(eyeText, 20) << "the status line's eye altitude";
    // The copyright block, centred above the status line: the sample
    // imagery provider's line for the tiles in view.
    int copyrightText = 0;
    for (int y = view.h - 100; y < view.h - 20; ++y)
        for (int x = view.w / 2 - 150; x < view.w / 2 + 150; ++x) {
            const uint8_t* p = view.at(x, y);
            copyrightText += p[0] > 180 && p[1] > 180 && p[2] > 180;
        }
    EXPECT_GT(copyrightText, 40) << "the data provider's copyright line";
}

// A headless start as ./run.sh makes it says nothing of missing parts and
// gives no desktop notice: there is no desktop, the view is drawn off screen.
TEST_F(GlobeRun, AHeadlessStartReportsNoMissingPartAndNoDesktopNotice)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    Child program;
    startProgram(program, true, dir / "view.jpg");
    ASSERT_EQ(program.wait(40s), 0) << programErrors(program);
    const std::string err = programErrors(program);
    for (const char* text : {"not available yet", "NOTICE: Your desktop resolution"})
        EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << err;
}

// The same start through the web-server front: nginx serves the packets,
// the service only the login and the session checks.
TEST_F(GlobeRun, HeadlessViewThroughTheNginxFront)
{
    if (testnginx::binary().empty())
        GTEST_SKIP() << testnginx::kMissing;
    Service login;
    ASSERT_TRUE(login.start(dir, 0, "login", {"--auth-only", "--trusted-proxy", "127.0.0.1"}));
    const int port = testnginx::freePort();
    const fs::path front = dir / "front";
    std::vector<std::string> argv = {BINARY_DIR "/bin/dataserver", "nginx", "--db", SAMPLE_DB, "--listen",
                                      "127.0.0.1:" + std::to_string(port), "--login",
                                      "127.0.0.1:" + std::to_string(login.port), "--out", front.string()};
    if (::geteuid() == 0)
        argv.insert(argv.end(), {"--user", "root"}); // the workers must read the test's folders
    Child writer;
    writer.start(argv, {}, dir / "nginx-writer.out", dir / "nginx-writer.err");
    ASSERT_EQ(writer.wait(10s), 0) << readText(dir / "nginx-writer.err");
    testnginx::Process nginx;
    std::string error;
    ASSERT_TRUE(nginx.start((front / "nginx.conf").string(), (front / "run").string(), port, error)) << error;
    writeLogin(port);
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runHeadless(view));
    expectStartView(view);
    EXPECT_NE(readText(login.log).find("session_check 204 session=ok"), std::string::npos) << readText(login.log);
    EXPECT_EQ(readText(login.log).find("GET /flatfile"), std::string::npos) << "the login service serves no packet";
    nginx.stop();
}

// A KML file named on the command line reaches the feature context (its
// placemark is drawn once the globe draws placemarks), also when its name is
// not ASCII: the runs here set no locale, so the name comes in UTF-8 under
// the C locale.
TEST_F(GlobeRun, AKmlFileNamedOnTheCommandLineIsLoaded)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    for (const char* name : {"one place.kml", "Z\xC3\xBCrich \xE2\x98\x83 Pl\xC3\xA4tze.kml"}) {
        SCOPED_TRACE(name);
        const fs::path kml = dir / name;
        std::ofstream(kml) << "<?xml version=\"1.0\"?><kml xmlns=\"http://earth.google.com/kml/2.1\"><Placemark>"
                              "<name>Kansas</name><Point><coordinates>-96.5,40.5,0</coordinates></Point></Placemark></kml>";
        const fs::path image = dir / "view.jpg";
        fs::remove(image);
        Child program;
        startProgram(program, true, image, {kml.string()});
        ASSERT_EQ(program.wait(40s), 0) << programErrors(program);
        const std::string err = programErrors(program);
        EXPECT_NE(err.find("handed over: " + kml.string()), std::string::npos) << err;
        EXPECT_EQ(err.find("cannot open"), std::string::npos) << err;
        Rgb view;
        ASSERT_TRUE(decodeJpeg(readBytes(image), view));
        expectStartView(view);
    }
}

// A PNG file of the chunks given, then the rows (each with its filter byte)
// packed as its image data.
std::vector<uint8_t> pngFile(const std::vector<std::pair<const char*, std::vector<uint8_t>>>& chunks,
                             const std::vector<uint8_t>& rows)
{
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, rows.data(), uLong(rows.size()));
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
        for (int s = 24; s >= 0; s -= 8)
            png.push_back(uint8_t(body.size() >> s));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        png.insert(png.end(), typed.begin(), typed.end());
        const uLong crc = crc32(0, typed.data(), uInt(typed.size()));
        for (int s = 24; s >= 0; s -= 8)
            png.push_back(uint8_t(crc >> s));
    };
    for (const auto& [type, body] : chunks)
        chunk(type, body);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// A solid-colour RGBA PNG of side n.
std::vector<uint8_t> solidPng(int n, const uint8_t rgba[4])
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < n; ++y) {
        raw.push_back(0);
        for (int x = 0; x < n; ++x)
            raw.insert(raw.end(), rgba, rgba + 4);
    }
    const uint8_t size[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    std::vector<uint8_t> header(size, size + 4);
    header.insert(header.end(), size, size + 4);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    return pngFile({{"IHDR", header}}, raw);
}

// A placemark with an icon of its own style, named on the command line, shows
// that icon where the placemark lies: at the start view's centre, which is the
// point the start view looks at.
TEST_F(GlobeRun, AKmlPlacemarkOnTheCommandLineShowsItsIcon)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    const uint8_t magenta[4] = {255, 0, 255, 255};
    const std::vector<uint8_t> png = solidPng(32, magenta);
    const fs::path icon = dir / "icon.png", kml = dir / "icon place.kml";
    std::ofstream(icon, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    std::ofstream(kml) << "<?xml version=\"1.0\"?><kml xmlns=\"http://earth.google.com/kml/2.1\"><Placemark>"
                          "<name>Kansas</name><Style><IconStyle><scale>4</scale><Icon><href>"
                       << icon.string()
                       << "</href></Icon></IconStyle></Style><Point><coordinates>" << kStartLongitude << ","
                       << kStartLatitude << ",0</coordinates></Point></Placemark></kml>";
    const fs::path image = dir / "view.jpg";
    Child program;
    startProgram(program, true, image, {kml.string()});
    ASSERT_EQ(program.wait(40s), 0) << programErrors(program);
    Rgb view;
    ASSERT_TRUE(decodeJpeg(readBytes(image), view));
    // The icon's colour: near the centre, and nowhere far from it.
    int near = 0, far = 0;
    const int cx = view.w / 2, cy = view.h / 2, reach = view.h / 16;
    for (int y = 0; y < view.h; ++y)
        for (int x = 0; x < view.w; ++x) {
            const uint8_t* p = view.at(x, y);
            if (!(p[0] > 200 && p[1] < 80 && p[2] > 200))
                continue;
            (std::abs(x - cx) <= reach && std::abs(y - cy) <= reach ? near : far)++;
        }
    EXPECT_GT(near, 40) << "the icon at the placemark's position";
    EXPECT_EQ(far, 0) << "icon-coloured pixels away from the placemark";
    const std::string err = programErrors(program);
    EXPECT_EQ(err.find("cannot open"), std::string::npos) << err;
}

TEST_F(GlobeRun, ARefusedCredentialsFileIsReportedAndNoViewIsWritten)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    ::chmod((dir / "login").c_str(), 0644);
    Child program;
    const fs::path image = dir / "view.jpg";
    startProgram(program, true, image);
    // Without a database there is no view to wait for: the run fails.
    EXPECT_EQ(program.wait(30s), 1);
    EXPECT_NE(programErrors(program).find("others may read or write the file"), std::string::npos)
        << programErrors(program);
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(service.tileRequests(), 0u);
}

// ---- KML features over the globe, from the file named at the first start ---------

namespace {

// Where (lat, lon) lies in a view of the start position, by the same
// perspective as readImagery; false when it is on the far side or the
// globe's edge is not found.
bool startViewPoint(const Rgb& view, double lat, double lon, int& sx, int& sy)
{
    const int cx = view.w / 2, cy = view.h / 2;
    const int ring = read(view).ringRadius;
    int edge = -1;
    for (int x = cx + int(0.8 * ring); ring > 0 && x < view.w; ++x)
        if (airBlue(view.at(x, cy))) {
            edge = x - cx - 2;
            break;
        }
    if (edge < 20)
        return false;
    auto unit = [](double la, double lo, double v[3]) {
        const double a = la * M_PI / 180, b = lo * M_PI / 180;
        v[0] = std::cos(a) * std::cos(b);
        v[1] = std::cos(a) * std::sin(b);
        v[2] = std::sin(a);
    };
    auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double d = 1 + kStartEyeAltitudeKm / kEarthRadiusKm;
    const double f = edge * std::sqrt(d * d - 1);
    double c[3], p[3], east[3], north[3];
    unit(kStartLatitude, kStartLongitude, c);
    unit(lat, lon, p);
    if (dot(p, c) < 0.2)
        return false;
    const double l = kStartLongitude * M_PI / 180;
    east[0] = -std::sin(l), east[1] = std::cos(l), east[2] = 0;
    north[0] = c[1] * east[2] - c[2] * east[1];
    north[1] = c[2] * east[0] - c[0] * east[2];
    north[2] = c[0] * east[1] - c[1] * east[0];
    const double z = d - dot(p, c);
    sx = int(std::lround(cx + f * dot(p, east) / z));
    sy = int(std::lround(cy - f * dot(p, north) / z));
    return sx >= 0 && sy >= 0 && sx < view.w && sy < view.h;
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const char* const kKmlHead = "<?xml version=\"1.0\"?><kml xmlns=\"http://earth.google.com/kml/2.1\"><Document>";
const char* const kKmlTail = "</Document></kml>";

// The mean colour of a small block around (lat, lon) of the start view.
bool colourAt(const Rgb& view, double lat, double lon, double out[3], int half = 3)
{
    int x = 0, y = 0;
    if (!startViewPoint(view, lat, lon, x, y))
        return false;
    view.mean(x, y, half, out);
    return true;
}

std::string rgbText(const double c[3])
{
    std::ostringstream s;
    s << c[0] << "," << c[1] << "," << c[2];
    return s.str();
}

class GlobeKml : public GlobeRun {
protected:
    // The program's first start with the file on its command line, headless:
    // the view it writes, and its error output.
    void runWith(const std::string& body, Rgb& view, std::string* errors = nullptr,
                 const std::vector<std::string>& extraEnvironment = {})
    {
        Service service;
        ASSERT_TRUE(service.start(dir, 0, "service"));
        writeLogin(service.port);
        const fs::path kml = dir / "features.kml", image = dir / "view.jpg";
        std::ofstream(kml) << kKmlHead << body << kKmlTail;
        Child program;
        std::vector<std::string> env = environment(true, image);
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        program.start({BINARY_DIR "/lib/Solvane", SOURCE_DIR "/data/workspace.qsf", kml.string()}, env,
                      dir / "program.out", dir / "program.err");
        ASSERT_EQ(program.wait(60s), 0) << programErrors(program);
        if (errors)
            *errors = programErrors(program);
        ASSERT_TRUE(decodeJpeg(readBytes(image), view));
    }
};

bool reddish(const double c[3]) { return c[0] > 170 && c[1] < 80 && c[2] < 80; }
bool bluish(const double c[3]) { return c[2] > 170 && c[0] < 80 && c[1] < 80; }
bool greenish(const double c[3]) { return c[1] > 170 && c[0] < 80 && c[2] < 80; }

} // namespace

// The file is read before the view's first frame makes the overlay managers
// and the polygons' texture: they take in what the file made already.
TEST_F(GlobeKml, OverlaysAndFilledPolygonsOfTheFileNamedAtTheFirstStartAreDrawn)
{
    const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
    writeFile(dir / "red.png", solidPng(16, red));
    writeFile(dir / "green.png", solidPng(16, green));
    std::ostringstream kml;
    kml << "<GroundOverlay><Icon><href>" << (dir / "red.png").string() << "</href></Icon>"
        << "<LatLonBox><north>46</north><south>35</south><east>-89</east><west>-104</west></LatLonBox></GroundOverlay>"
        << "<ScreenOverlay><Icon><href>" << (dir / "green.png").string() << "</href></Icon>"
        << "<overlayXY x=\"0\" y=\"1\" xunits=\"fraction\" yunits=\"fraction\"/>"
        << "<screenXY x=\"40\" y=\"700\" xunits=\"pixels\" yunits=\"pixels\"/>"
        << "<size x=\"64\" y=\"64\" xunits=\"pixels\" yunits=\"pixels\"/></ScreenOverlay>"
        << "<Placemark><Style><PolyStyle><color>ffff0000</color></PolyStyle></Style><Polygon><outerBoundaryIs>"
        << "<LinearRing><coordinates>-84,25 -76,25 -76,33 -84,33 -84,25</coordinates></LinearRing>"
        << "</outerBoundaryIs></Polygon></Placemark>";
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runWith(kml.str(), view));
    double c[3];
    ASSERT_TRUE(colourAt(view, 40.5, -96.5, c));
    EXPECT_TRUE(reddish(c)) << "the ground overlay's image over its box: " << rgbText(c);
    ASSERT_TRUE(colourAt(view, 29, -80, c));
    EXPECT_TRUE(bluish(c)) << "the filled polygon: " << rgbText(c);
    view.mean(72, 768 - 700 + 32, 3, c);
    EXPECT_TRUE(greenish(c)) << "the screen overlay at the view's upper left: " << rgbText(c);
    // The polygon's white outline stays on its edges: the sea east and
    // north of it keeps its colour.
    for (const auto& [lat, lon] : {std::pair{29.0, -72.0}, std::pair{37.0, -80.0}}) {
        ASSERT_TRUE(colourAt(view, lat, lon, c));
        EXPECT_LT(c[0] + c[1] + c[2], 300) << "beyond the outlined polygon at " << lat << "," << lon << ": "
                                           << rgbText(c);
    }
}

namespace {

// Pixels of a colour near a place of the start view and far from it.
struct Spot {
    int near = 0, far = 0;
};
Spot colourSpot(const Rgb& view, double lat, double lon, bool (*match)(const uint8_t*), int reach)
{
    Spot s;
    int px = 0, py = 0;
    if (!startViewPoint(view, lat, lon, px, py))
        return s;
    for (int y = 0; y < view.h; ++y)
        for (int x = 0; x < view.w; ++x)
            if (match(view.at(x, y)))
                (std::abs(x - px) <= reach && std::abs(y - py) <= reach ? s.near : s.far)++;
    return s;
}

// A point placemark with an icon of its own style.
std::string iconPlacemark(const fs::path& icon, const std::string& coordinates, const std::string& mode)
{
    std::ostringstream k;
    k << "<Placemark><Style><IconStyle><scale>3</scale><Icon><href>" << icon.string()
      << "</href></Icon></IconStyle></Style><Point>" << mode << "<coordinates>" << coordinates
      << "</coordinates></Point></Placemark>";
    return k.str();
}

} // namespace

// Altitudes are metres above the ground or the sea: a point a metre or a
// kilometre up shows its icon where it lies, terrain loaded or not.
TEST_F(GlobeKml, PointsWithAnAltitudeShowTheirIconsWhereTheyLie)
{
    struct Case {
        const char* name;
        uint8_t rgba[4];
        bool (*match)(const uint8_t*);
        double lat, lon;
        const char* coordinates;
        const char* mode;
    };
    const Case cases[] = {
        {"a metre above the ground", {255, 0, 255, 255},
         [](const uint8_t* p) { return p[0] > 200 && p[1] < 80 && p[2] > 200; }, 30, -80, "-80,30,1",
         "<altitudeMode>relativeToGround</altitudeMode>"},
        {"a kilometre up, absolute", {0, 255, 255, 255},
         [](const uint8_t* p) { return p[0] < 80 && p[1] > 200 && p[2] > 200; }, 48, -112, "-112,48,1000",
         "<altitudeMode>absolute</altitudeMode>"},
        {"clamped to the ground by default, at sea", {255, 255, 0, 255},
         [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 80; }, 35, -62, "-62,35,2", ""},
    };
    std::string kml;
    for (const Case& c : cases) {
        const fs::path icon = dir / (std::string(c.name) + ".png");
        writeFile(icon, solidPng(16, c.rgba));
        kml += iconPlacemark(icon, c.coordinates, c.mode);
    }
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runWith(kml, view));
    for (const Case& c : cases) {
        const Spot s = colourSpot(view, c.lat, c.lon, c.match, view.h / 24);
        EXPECT_GT(s.near, 40) << c.name << ": the icon at its place";
        EXPECT_LT(s.far, 10) << c.name << ": its colour away from its place";
    }
}

// A StyleMap, named by styleUrl or inline, gives its normal pair's style to
// polygons and points alike.
TEST_F(GlobeKml, StyleMapsGiveTheirNormalStyle)
{
    const uint8_t magenta[4] = {255, 0, 255, 255};
    writeFile(dir / "magenta.png", solidPng(16, magenta));
    auto polygon = [](const char* style, double w, double s, double e, double n) {
        std::ostringstream k;
        k << "<Placemark>" << style << "<Polygon><outerBoundaryIs><LinearRing><coordinates>" << w << "," << s << " "
          << e << "," << s << " " << e << "," << n << " " << w << "," << n << " " << w << "," << s
          << "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>";
        return k.str();
    };
    std::ostringstream kml;
    kml << "<Style id=\"normal\"><IconStyle><scale>3</scale><Icon><href>" << (dir / "magenta.png").string()
        << "</href></Icon></IconStyle><PolyStyle><color>ff00ff00</color></PolyStyle></Style>"
        << "<Style id=\"lit\"><PolyStyle><color>ffffffff</color></PolyStyle></Style>"
        << "<StyleMap id=\"map\"><Pair><key>highlight</key><styleUrl>#lit</styleUrl></Pair>"
        << "<Pair><key>normal</key><styleUrl>#normal</styleUrl></Pair></StyleMap>"
        << polygon("<styleUrl>#map</styleUrl>", -84, 25, -76, 33)
        << polygon("<StyleMap><Pair><key>normal</key><Style><PolyStyle><color>ffff0000</color></PolyStyle></Style>"
                   "</Pair></StyleMap>",
                   -124, 42, -116, 50)
        << "<Placemark><styleUrl>#map</styleUrl><Point><coordinates>-100,35,0</coordinates></Point></Placemark>";
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runWith(kml.str(), view));
    double c[3];
    ASSERT_TRUE(colourAt(view, 29, -80, c));
    EXPECT_TRUE(greenish(c)) << "the shared map's normal style: " << rgbText(c);
    ASSERT_TRUE(colourAt(view, 46, -120, c));
    EXPECT_TRUE(bluish(c)) << "the inline map's normal style: " << rgbText(c);
    const Spot icon = colourSpot(
        view, 35, -100, [](const uint8_t* p) { return p[0] > 200 && p[1] < 80 && p[2] > 200; }, view.h / 24);
    EXPECT_GT(icon.near, 40) << "the point's icon of the normal style";
}

// KML colours are aabbggrr wherever they are used: an icon tinted by its
// IconStyle's colour takes that colour, as lines and polygons do.
TEST_F(GlobeKml, IconsTakeTheirStylesColour)
{
    const uint8_t white[4] = {255, 255, 255, 255};
    writeFile(dir / "white.png", solidPng(16, white));
    struct Case {
        const char* name;
        const char* colour; // aabbggrr
        double lat, lon;
        bool (*match)(const uint8_t*);
    };
    const Case cases[] = {
        {"red", "ff0000ff", 30, -80, [](const uint8_t* p) { return p[0] > 200 && p[1] < 80 && p[2] < 80; }},
        {"cyan", "ffffff00", 45, -100, [](const uint8_t* p) { return p[0] < 80 && p[1] > 200 && p[2] > 200; }},
    };
    std::ostringstream kml;
    for (const Case& c : cases)
        kml << "<Placemark><Style><IconStyle><color>" << c.colour << "</color><scale>3</scale><Icon><href>"
            << (dir / "white.png").string() << "</href></Icon></IconStyle></Style><Point><coordinates>" << c.lon << ","
            << c.lat << ",0</coordinates></Point></Placemark>";
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runWith(kml.str(), view));
    for (const Case& c : cases) {
        const Spot s = colourSpot(view, c.lat, c.lon, c.match, view.h / 24);
        EXPECT_GT(s.near, 40) << c.name << " icon at its place";
    }
}

// A translucent fill tints the ground by its own alpha: 40% red moves the
// sea's colour 40% of the way to red.
TEST_F(GlobeKml, ATranslucentFillTintsByItsAlpha)
{
    const std::string kml = "<Placemark><Style><PolyStyle><color>660000ff</color><outline>0</outline></PolyStyle>"
                            "</Style><Polygon><outerBoundaryIs><LinearRing><coordinates>-142,18 -128,18 -128,32 "
                            "-142,32 -142,18</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>";
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runWith(kml, view));
    double inside[3], sea[3];
    ASSERT_TRUE(colourAt(view, 25, -135, inside));
    ASSERT_TRUE(colourAt(view, 25, -122, sea));
    const double tint = (inside[0] - sea[0]) / (255 - sea[0]);
    EXPECT_NEAR(tint, 0.4, 0.08) << "inside " << rgbText(inside) << " sea " << rgbText(sea);
    EXPECT_NEAR(inside[2], 0.6 * sea[2], 20) << "the blue of the sea under 40% red";
}

namespace {

// An RGBA PNG of side n, its west half one colour and its east half another.
std::vector<uint8_t> halvesPng(int n, const uint8_t west[4], const uint8_t east[4])
{
    std::vector<uint8_t> png = solidPng(n, west);
    // Rebuilt with the east half: the same chunks over other rows.
    std::vector<uint8_t> raw;
    for (int y = 0; y < n; ++y) {
        raw.push_back(0);
        for (int x = 0; x < n; ++x)
            raw.insert(raw.end(), x < n / 2 ? west : east, (x < n / 2 ? west : east) + 4);
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    // Signature and IHDR (8 + 25 bytes) kept, then IDAT and IEND anew.
    png.resize(33);
    auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
        for (int sh = 24; sh >= 0; sh -= 8)
            png.push_back(uint8_t(body.size() >> sh));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        png.insert(png.end(), typed.begin(), typed.end());
        const uLong crc = crc32(0, typed.data(), uInt(typed.size()));
        for (int sh = 24; sh >= 0; sh -= 8)
            png.push_back(uint8_t(crc >> sh));
    };
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

} // namespace

// Ground overlay boxes as KML has them: across the date line with west 170
// and east -170 the box is the 20 degrees between; a rotation turns the
// image counter-clockwise.
TEST_F(GlobeKml, GroundOverlaysAcrossTheDateLineAndRotated)
{
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    writeFile(dir / "red.png", solidPng(16, red));
    writeFile(dir / "halves.png", halvesPng(16, red, blue));
    std::ostringstream kml;
    kml << "<GroundOverlay><Icon><href>" << (dir / "red.png").string() << "</href></Icon>"
        << "<LatLonBox><north>70</north><south>55</south><east>-170</east><west>170</west></LatLonBox>"
        << "</GroundOverlay>"
        << "<GroundOverlay><Icon><href>" << (dir / "halves.png").string() << "</href></Icon>"
        << "<LatLonBox><north>35</north><south>15</south><east>-90</east><west>-120</west>"
        << "<rotation>90</rotation></LatLonBox></GroundOverlay>";
    Rgb view;
    ASSERT_NO_FATAL_FAILURE(runWith(kml.str(), view));
    struct Probe {
        const char* what;
        double lat, lon;
        bool (*expected)(const double*);
    };
    const Probe probes[] = {
        {"the box across the date line", 62, 178, [](const double* c) { return reddish(c); }},
        {"beyond the date-line box", 62, -120, [](const double* c) { return !reddish(c); }},
        {"the image's west half turned to the south", 19, -105, [](const double* c) { return reddish(c); }},
        {"the image's east half turned to the north", 31, -105, [](const double* c) { return bluish(c); }},
    };
    for (const Probe& p : probes) {
        double c[3];
        ASSERT_TRUE(colourAt(view, p.lat, p.lon, c)) << p.what;
        EXPECT_TRUE(p.expected(c)) << p.what << ": " << rgbText(c);
    }
}

namespace {

// A PNG of side n whose one colour comes from a palette, of 8 or 4 bits an
// index, with a transparency chunk when asked.
std::vector<uint8_t> palettePng(int n, const uint8_t rgb[3], int bits = 8, bool transparency = false)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < n; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), size_t((n * bits + 7) / 8), 0);
    }
    std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks = {
        {"IHDR", {0, 0, 0, uint8_t(n), 0, 0, 0, uint8_t(n), uint8_t(bits), 3, 0, 0, 0}},
        {"PLTE", {rgb[0], rgb[1], rgb[2], 0, 0, 0}}};
    if (transparency)
        chunks.push_back({"tRNS", {255, 0}});
    return pngFile(chunks, raw);
}

// A GIF of side n in one colour: 3-bit codes, a clear code before every
// two pixels so the code size never grows.
std::vector<uint8_t> solidGif(int n, const uint8_t rgb[3])
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(n), 0, uint8_t(n), 0, 0x81, 0, 0};
    g.insert(g.end(), {rgb[0], rgb[1], rgb[2], 0, 0, 0, 0, 0, 0, 0, 0, 0});
    g.insert(g.end(), {',', 0, 0, 0, 0, uint8_t(n), 0, uint8_t(n), 0, 0, 2});
    std::vector<uint8_t> codes;
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t code) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            codes.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    for (int i = 0; i < n * n; i += 2) {
        put(4); // clear
        put(0);
        if (i + 1 < n * n)
            put(0);
    }
    put(5); // end
    if (count > 0)
        codes.push_back(uint8_t(bits));
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t len = std::min<size_t>(255, codes.size() - at);
        g.push_back(uint8_t(len));
        g.insert(g.end(), codes.begin() + long(at), codes.begin() + long(at + len));
    }
    g.push_back(0);
    g.push_back(';');
    return g;
}

std::string screenOverlay(const fs::path& image, int x, int y)
{
    std::ostringstream k;
    k << "<ScreenOverlay><Icon><href>" << image.string() << "</href></Icon>"
      << "<overlayXY x=\"0\" y=\"1\" xunits=\"fraction\" yunits=\"fraction\"/>"
      << "<screenXY x=\"" << x << "\" y=\"" << y << "\" xunits=\"pixels\" yunits=\"pixels\"/>"
      << "<size x=\"64\" y=\"64\" xunits=\"pixels\" yunits=\"pixels\"/></ScreenOverlay>";
    return k.str();
}

} // namespace

// Overlay images in the formats KML files carry: a palette PNG and a GIF
// show their colour; an image that is not there shows the not-found image
// and is reported once.
TEST_F(GlobeKml, OverlayImagesOfPaletteAndGifAndMissingFiles)
{
    const uint8_t green[3] = {0, 255, 0};
    writeFile(dir / "palette.png", palettePng(16, green));
    writeFile(dir / "palette4.png", palettePng(16, green, 4, true));
    writeFile(dir / "solid.gif", solidGif(16, green));
    const std::string kml = screenOverlay(dir / "palette.png", 40, 700) + screenOverlay(dir / "solid.gif", 140, 700) +
                            screenOverlay(dir / "missing.png", 240, 700) + screenOverlay(dir / "palette4.png", 340, 700) +
                            "<GroundOverlay><Icon><href>" + (dir / "palette4.png").string() + "</href></Icon><LatLonBox><north>46</north><south>35" +
                            "</south><east>-89</east><west>-104</west></LatLonBox></GroundOverlay>";
    Rgb view;
    std::string errors;
    ASSERT_NO_FATAL_FAILURE(runWith(kml, view, &errors));
    double c[3];
    view.mean(72, 768 - 700 + 32, 3, c);
    EXPECT_TRUE(greenish(c)) << "the palette PNG: " << rgbText(c) << "\n" << errors;
    view.mean(172, 768 - 700 + 32, 3, c);
    EXPECT_TRUE(greenish(c)) << "the GIF: " << rgbText(c) << "\n" << errors;
    view.mean(372, 768 - 700 + 32, 3, c);
    EXPECT_TRUE(greenish(c)) << "the 4-bit palette PNG with transparency: " << rgbText(c) << "\n" << errors;
    ASSERT_TRUE(colourAt(view, 40.5, -96.5, c));
    EXPECT_TRUE(greenish(c)) << "the palette PNG over the ground: " << rgbText(c) << "\n" << errors;
    // The not-found image: something drawn where space was black.
    int drawn = 0;
    for (int y = 768 - 700 + 4; y < 768 - 700 + 60; ++y)
        for (int x = 244; x < 300; ++x) {
            const uint8_t* p = view.at(x, y);
            drawn += p[0] + p[1] + p[2] > 150;
        }
    EXPECT_GT(drawn, 500) << "the not-found image in the missing image's place";
    EXPECT_NE(errors.find("Could not load image " + (dir / "missing.png").string()), std::string::npos) << errors;
}

// Relative image addresses are taken against the KML file's own folder,
// not the program's working folder.
TEST_F(GlobeKml, RelativeImageAddressesAreTakenFromTheFilesFolder)
{
    const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
    fs::create_directories(dir / "images");
    writeFile(dir / "images" / "red.png", solidPng(16, red));
    writeFile(dir / "green.png", solidPng(16, green));
    const std::string kml = screenOverlay("green.png", 40, 700) +
                            "<GroundOverlay><Icon><href>images/red.png</href></Icon><LatLonBox><north>46</north>"
                            "<south>35</south><east>-89</east><west>-104</west></LatLonBox></GroundOverlay>";
    Rgb view;
    std::string errors;
    ASSERT_NO_FATAL_FAILURE(runWith(kml, view, &errors));
    double c[3];
    view.mean(72, 768 - 700 + 32, 3, c);
    EXPECT_TRUE(greenish(c)) << "the screen overlay beside its file: " << rgbText(c) << "\n" << errors;
    ASSERT_TRUE(colourAt(view, 40.5, -96.5, c));
    EXPECT_TRUE(reddish(c)) << "the ground overlay in a folder beside its file: " << rgbText(c) << "\n" << errors;
    EXPECT_EQ(errors.find("Could not load image"), std::string::npos) << errors;
}

// With filled polygons switched off in the settings, a polygon is drawn as
// its outline, in its line style's colour, and nothing fills it.
TEST_F(GlobeKml, WithFillingOffPolygonsAreDrawnAsTheirOutlines)
{
    fs::create_directories(dir / "kit");
    std::ofstream(dir / "kit" / "kestrin.ini") << "[GFX]\nRender/fillPolysEnable = false\n";
    const std::string kml = "<Placemark><Style><LineStyle><color>ff0000ff</color></LineStyle><PolyStyle><color>"
                            "ffff0000</color></PolyStyle></Style><Polygon><outerBoundaryIs><LinearRing><coordinates>"
                            "-110,25 -85,25 -85,45 -110,45 -110,25</coordinates></LinearRing></outerBoundaryIs>"
                            "</Polygon></Placemark>";
    Rgb view;
    std::string errors;
    ASSERT_NO_FATAL_FAILURE(runWith(kml, view, &errors, {"QX_ROOT=" + (dir / "kit").string()}));
    int outline = 0;
    for (int y = 0; y < view.h; ++y)
        for (int x = 0; x < view.w; ++x) {
            const uint8_t* p = view.at(x, y);
            outline += p[0] > 150 && p[1] < 90 && p[2] < 90;
        }
    EXPECT_GT(outline, 60) << "red outline pixels\n" << errors;
    double c[3];
    ASSERT_TRUE(colourAt(view, 35, -97.5, c));
    EXPECT_FALSE(bluish(c)) << "no fill: " << rgbText(c);
}

// An icon palette: the Icon's x, y, w and h pick the sub-image, on the
// screen (at the sub-image's own size) and at a placemark.
TEST_F(GlobeKml, IconSubImagesShowTheirPartOfThePalette)
{
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    writeFile(dir / "palette.png", halvesPng(32, red, blue));
    const std::string icon = "<Icon><href>" + (dir / "palette.png").string() + "</href><x>16</x><y>0</y><w>16</w>"
                             "<h>32</h></Icon>";
    const std::string kml = "<ScreenOverlay>" + icon +
                            "<overlayXY x=\"0\" y=\"1\" xunits=\"fraction\" yunits=\"fraction\"/>"
                            "<screenXY x=\"40\" y=\"700\" xunits=\"pixels\" yunits=\"pixels\"/>"
                            "<size x=\"-1\" y=\"-1\" xunits=\"pixels\" yunits=\"pixels\"/></ScreenOverlay>"
                            "<Placemark><Style><IconStyle><scale>3</scale>" +
                            icon + "</IconStyle></Style><Point><coordinates>-100,35,0</coordinates></Point></Placemark>";
    Rgb view;
    std::string errors;
    ASSERT_NO_FATAL_FAILURE(runWith(kml, view, &errors));
    // The screen overlay: 16 x 32 pixels of blue from (40, 68) down.
    double c[3];
    view.mean(44, 768 - 700 + 16, 2, c);
    EXPECT_TRUE(bluish(c)) << "the sub-image's left edge: " << rgbText(c);
    view.mean(64, 768 - 700 + 16, 2, c);
    EXPECT_LT(c[0] + c[1] + c[2], 60) << "past the sub-image's width: " << rgbText(c);
    // The placemark's icon: blue, no red of the palette's other half.
    const Spot b = colourSpot(view, 35, -100, [](const uint8_t* p) { return p[2] > 180 && p[0] < 80 && p[1] < 80; },
                              view.h / 24);
    const Spot r = colourSpot(view, 35, -100, [](const uint8_t* p) { return p[0] > 180 && p[1] < 80 && p[2] < 80; },
                              view.h / 24);
    EXPECT_GT(b.near, 30) << "the placemark's sub-image";
    EXPECT_LT(r.near, 5) << "the palette's other half at the placemark";
}

// ---- windowed, under the test's X server --------------------------------------------

class GlobeWindow : public GlobeRun {
protected:
    void SetUp() override
    {
        if (!haveDisplay())
            GTEST_SKIP() << "no X display";
        GlobeRun::SetUp();
    }
};

TEST_F(GlobeWindow, TheViewShowsTheGlobeADragTurnsItTheWheelBringsItNearerClosingEnds)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    Child program;
    startProgram(program, false);
    ViewWindow screen;
    ASSERT_TRUE(screen.open());
    std::optional<Rgb> start = settled(screen, 30s, service.log, true);
    ASSERT_TRUE(start) << programErrors(program);
    expectStartView(*start);
    const int cx = screen.width / 2, cy = screen.height / 2;
    const int radius = read(*start).ringRadius;

    // A drag to the right turns the globe under the pointer: the view centre
    // shows another place.
    screen.drag(cx, cy, cx + radius / 2, cy);
    std::optional<Rgb> turned = settled(screen, 20s, service.log);
    ASSERT_TRUE(turned);
    EXPECT_GT(meanDifference(*start, *turned), 2.0);
    EXPECT_GT(read(*turned).ringRadius, 0);
    double a[3], b[3];
    start->mean(cx, cy, 6, a);
    turned->mean(cx, cy, 6, b);
    EXPECT_GT(distance(a, b) + std::abs(meanDifference(*start, *turned)), 5.0);

    // A wheel step towards the user: the globe is larger (the ring further out,
    // or past the view's edge).
    screen.wheelUp(cx, cy);
    std::optional<Rgb> nearer = settled(screen, 20s, service.log);
    if (!nearer) // the ring may have left the view: take the last picture
        nearer = screen.grab();
    const int after = read(*nearer).ringRadius;
    EXPECT_TRUE(after < 0 || after > radius) << "ring " << radius << " -> " << after;

    screen.close();
    EXPECT_EQ(program.wait(20s), 0) << programErrors(program);
    EXPECT_TRUE(service.child.running()) << "the service is the test's: it stays";
}

// The restarted service has forgotten the session and the passport: its
// first answers are 403, the engine logs in again with the held account,
// and new tiles arrive. No crash; the view keeps what it has meanwhile.
TEST_F(GlobeWindow, TheServiceKilledAndStartedAgainBringsNewTilesWithoutACrash)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    const int port = service.port;
    writeLogin(port);
    Child program;
    startProgram(program, false);
    ViewWindow screen;
    ASSERT_TRUE(screen.open());
    std::optional<Rgb> start = settled(screen, 30s);
    ASSERT_TRUE(start) << programErrors(program);
    const int cx = screen.width / 2, cy = screen.height / 2;

    service.child.signal(SIGKILL);
    service.child.wait(5s);
    // Views that need tiles nobody can send now.
    screen.drag(cx, cy, cx - 80, cy + 40);
    screen.wheelUp(cx, cy);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(program.running()) << programErrors(program);
    std::optional<Rgb> kept = settled(screen, 20s);
    ASSERT_TRUE(kept) << "the view keeps what it has";

    Service again;
    ASSERT_TRUE(again.start(dir, port, "service-again")) << readText(dir / "service-again.err");
    screen.drag(cx, cy, cx + 120, cy - 60);
    screen.wheelUp(cx, cy);
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (again.tileRequests() == 0 && std::chrono::steady_clock::now() < end && program.running()) {
        std::this_thread::sleep_for(500ms);
        // Keep asking for views that need new tiles.
        screen.drag(cx, cy, cx + 60, cy + 30);
    }
    EXPECT_GT(again.tileRequests(), 0u) << "new tiles after the restart\n" << readText(again.log);
    EXPECT_NE(readText(again.log).find("POST /cgi-bin/client_login 200"), std::string::npos) << "logged in again";
    ASSERT_TRUE(program.running()) << programErrors(program);
    screen.close();
    EXPECT_EQ(program.wait(20s), 0) << programErrors(program);
}

namespace {

// The frames a second of each "frames" line the program wrote (with
// SOLVANE_FRAME_LOG=1) after the first `skip` characters of its errors.
std::vector<double> frameRates(const std::string& errors, size_t skip)
{
    std::vector<double> out;
    for (size_t at = errors.find("Solvane: frames ", skip); at != std::string::npos;
         at = errors.find("Solvane: frames ", at + 1))
        out.push_back(std::atof(errors.c_str() + at + 16));
    return out;
}

// Waits, within the limit, for four seconds in which the program draws no
// frame: it asks for none once its view is finished, the names' glyphs
// placed and faded in among it. The frame rates of the last four seconds
// watched (none when it went quiet).
std::vector<double> framesUntilQuiet(const std::function<std::string()>& errors, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<double> rates;
    do {
        const size_t from = errors().size();
        std::this_thread::sleep_for(4s);
        rates = frameRates(errors(), from);
    } while (!rates.empty() && std::chrono::steady_clock::now() < end);
    return rates;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// Named placemarks crowding the view: once settled a still view draws no
// frames, and a drag draws frames, over the bare globe and the crowd alike.
// The crowd's pace against the bare globe's while dragged is measured by
// bench_globe (its drag pair), not here: a loaded machine skews a timed ratio.
TEST_F(GlobeWindow, ACrowdOfNamedPlacemarksDrawsNoFramesWhileStillAndKeepsUpWhileDragged)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    const fs::path kml = dir / "crowd.kml";
    ASSERT_TRUE(globecrowd::writeNamedPlacemarkCrowd(kml));
    struct Rates {
        std::vector<double> still, dragged;
    };
    // The view brought down to where the names show, left still, then
    // dragged to and fro for four seconds.
    ViewWindow screen;
    ASSERT_TRUE(screen.open());
    auto run = [&](const std::vector<std::string>& files, Rates& out) {
        Child program;
        std::vector<std::string> env = environment(false);
        env.push_back("SOLVANE_FRAME_LOG=1");
        std::vector<std::string> argv = {BINARY_DIR "/lib/Solvane", SOURCE_DIR "/data/workspace.qsf"};
        argv.insert(argv.end(), files.begin(), files.end());
        program.start(argv, env, dir / "program.out", dir / "program.err");
        screen.view = screen.top = 0; // this run's window
        ASSERT_TRUE(settled(screen, 60s, service.log, true)) << programErrors(program);
        const int cx = screen.width / 2, cy = screen.height / 2;
        for (int k = 0; k < 4; ++k) {
            screen.wheelUp(cx, cy);
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_TRUE(settled(screen, 60s, service.log, true)) << programErrors(program);
        // The engine may still draw a few frames to fit the points to terrain
        // that came late (a time budget a frame); then the still view goes
        // quiet: four seconds without a frame, within half a minute.
        out.still = framesUntilQuiet([&] { return programErrors(program); }, 30s);
        screen.moveTo(cx, cy);
        screen.button(1, true);
        std::this_thread::sleep_for(100ms);
        const size_t dragged = programErrors(program).size();
        for (int k = 0; k < 100; ++k) {
            screen.moveTo(cx + (k % 20 < 10 ? k % 10 : 10 - k % 10) * 6, cy);
            std::this_thread::sleep_for(40ms);
        }
        out.dragged = frameRates(programErrors(program), dragged);
        screen.button(1, false);
        screen.close();
        EXPECT_EQ(program.wait(20s), 0) << programErrors(program);
    };
    Rates bare, crowd;
    ASSERT_NO_FATAL_FAILURE(run({}, bare));
    ASSERT_NO_FATAL_FAILURE(run({kml.string()}, crowd));
    EXPECT_TRUE(crowd.still.empty()) << "a still view kept drawing, the last at " << crowd.still.back()
                                     << " frames a second";
    ASSERT_GE(bare.dragged.size(), 2u);
    ASSERT_GE(crowd.dragged.size(), 2u);
    const double b = median(bare.dragged), c = median(crowd.dragged);
    std::fprintf(stderr, "frames a second while dragged: bare globe %.1f, 10,000 named placemarks %.1f (%.2fx)\n", b,
                 c, c / b);
}

// A placemark's name in its LabelStyle's colour (aabbggrr, as KML writes it):
// red is drawn red, seen from near enough for names to show, once the
// program has drawn the name in full (its glyphs placed a few a frame, then
// faded in) and asks for no more frames, however slowly its frames come.
TEST_F(GlobeWindow, LabelTextsTakeTheirStylesColour)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    const fs::path kml = dir / "label.kml";
    std::ofstream(kml) << kKmlHead
                       << "<Placemark><name>Redtown Redtown</name><Style><LabelStyle><color>ff0000ff</color><scale>2"
                          "</scale></LabelStyle></Style><Point><coordinates>"
                       << kStartLongitude << "," << kStartLatitude << ",0</coordinates></Point></Placemark>"
                       << kKmlTail;
    Child program;
    std::vector<std::string> env = environment(false);
    env.push_back("SOLVANE_FRAME_LOG=1");
    program.start({BINARY_DIR "/lib/Solvane", SOURCE_DIR "/data/workspace.qsf", kml.string()}, env,
                  dir / "program.out", dir / "program.err");
    ViewWindow screen;
    ASSERT_TRUE(screen.open());
    ASSERT_TRUE(settled(screen, 60s, service.log, true)) << programErrors(program);
    const int cx = screen.width / 2, cy = screen.height / 2;
    for (int k = 0; k < 4; ++k) {
        screen.wheelUp(cx, cy);
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(settled(screen, 60s, service.log, true)) << programErrors(program);
    ASSERT_TRUE(framesUntilQuiet([&] { return programErrors(program); }, 60s).empty())
        << "the view kept drawing" << programErrors(program);
    std::optional<Rgb> near = screen.grab();
    ASSERT_TRUE(near->w) << programErrors(program);
    // Wheel steps that come while frames are slow leave the place some way
    // from the centre: the name is looked for anywhere in the view.
    int red = 0, blue = 0;
    for (int y = 0; y < near->h; ++y)
        for (int x = 0; x < near->w; ++x) {
            const uint8_t* p = near->at(x, y);
            red += p[0] > 170 && p[1] < 70 && p[2] < 70;
            blue += p[2] > 170 && p[0] < 70 && p[1] < 70;
        }
    EXPECT_GT(red, 30) << "the name's red pixels";
    EXPECT_LT(blue, red / 10) << "blue where the name is red";
    screen.close();
    EXPECT_EQ(program.wait(20s), 0) << programErrors(program);
}

// Lines on the ground over land, seen from a few kilometres up: they lie on the
// terrain, not at sea level under it, whether their altitude mode says so,
// is left out (clampToGround) or puts them 0 m above the ground, and also when
// their points were first fitted before any terrain under them had come.
TEST_F(GlobeWindow, LinesOnTheGroundShowInACloseViewOverLand)
{
    Service service;
    ASSERT_TRUE(service.start(dir, 0, "service"));
    writeLogin(service.port);
    struct Line {
        double dLongitude;
        const char* mode;
    };
    const Line lines[] = {{-0.015, "<altitudeMode>relativeToGround</altitudeMode>"},
                          {0, "<altitudeMode>clampToGround</altitudeMode>"},
                          {0.015, ""}};
    const fs::path kml = dir / "lines.kml";
    {
        std::ofstream out(kml);
        out << kKmlHead;
        for (const Line& l : lines) {
            out << "<Placemark><Style><LineStyle><color>ff0000ff</color><width>4</width></LineStyle></Style>"
                   "<LineString>"
                << l.mode << "<coordinates>";
            // A point every half kilometre: the line is straight between its
            // points, and those are what is fitted to the ground.
            for (int k = 0; k <= 60; ++k)
                out << kStartLongitude + l.dLongitude << "," << kStartLatitude + 0.005 * k << ",0 ";
            out << "</coordinates></LineString></Placemark>";
        }
        out << kKmlTail;
    }
    Child program;
    startProgram(program, false, {}, {kml.string()});
    ViewWindow screen;
    ASSERT_TRUE(screen.open());
    ASSERT_TRUE(settled(screen, 60s, service.log, true)) << programErrors(program);
    // Wheel steps towards the view's centre (each a fixed ratio of range,
    // however fast they come) down to an eye a few kilometres up, the lines'
    // longitudes far enough apart to lie each within its third.
    const int cx = screen.width / 2, cy = screen.height / 2;
    for (int k = 0; k < 6; ++k) {
        screen.wheelUp(cx, cy);
        std::this_thread::sleep_for(300ms);
    }
    std::optional<Rgb> near = settled(screen, 60s, service.log, true);
    ASSERT_TRUE(near) << programErrors(program);
    const int bands[4] = {0, cx - 69, cx + 69, near->w};
    for (int i = 0; i < 3; ++i) {
        int red = 0;
        for (int y = 0; y < near->h; ++y)
            for (int x = bands[i]; x < bands[i + 1]; ++x) {
                const uint8_t* p = near->at(x, y);
                red += p[0] > 150 && p[1] < 80 && p[2] < 80;
            }
        EXPECT_GT(red, near->h / 2) << "the red line " << i << " (" << lines[i].mode << ")";
    }
    screen.close();
    EXPECT_EQ(program.wait(20s), 0) << programErrors(program);
}

// ./run.sh started while one runs: the second hands its file to the program
// that runs, says so and ends with 1, and the port file keeps the port of the
// data service that serves the first (the disk cache keeps tiles by port).
TEST_F(GlobeWindow, ASecondRunScriptHandsItsFileOverAndKeepsThePortOfTheRunThatServes)
{
    const fs::path portFile = BINARY_DIR "/dataserver.port";
    struct KeepPortFile {
        fs::path path;
        std::string before = readText(path);
        bool existed = fs::exists(path);
        ~KeepPortFile()
        {
            if (existed)
                std::ofstream(path) << before;
            else
                fs::remove(path);
        }
    } keep{portFile};
    std::vector<std::string> env = environment(false);
    env.push_back("BUILD_DIR=" BINARY_DIR);
    // Each run in a session of its own: whatever happens, the group goes.
    struct Group : Child {
        ~Group()
        {
            if (pid > 0)
                ::kill(-pid, SIGKILL);
        }
    };
    Group first;
    first.start({"/usr/bin/setsid", SOURCE_DIR "/run.sh"}, env, dir / "first.out", dir / "first.err");
    // A build's first run makes the script's sample database before the
    // program starts (minutes in a sanitizer build): the window's time runs
    // from when the database is there and newer than the service.
    const fs::path scriptDb = BINARY_DIR "/sampledb/dbRoot.v4", service = BINARY_DIR "/bin/dataserver";
    auto databaseMade = [&] {
        std::error_code e;
        return fs::exists(scriptDb, e) && fs::last_write_time(scriptDb, e) >= fs::last_write_time(service, e);
    };
    const auto madeBy = std::chrono::steady_clock::now() + 15min;
    while (!databaseMade() && first.running() && std::chrono::steady_clock::now() < madeBy)
        std::this_thread::sleep_for(200ms);
    ViewWindow screen;
    ASSERT_TRUE(screen.open());
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!screen.find() && first.running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(screen.find()) << readText(first.err);
    const std::string serving = readText(portFile);
    ASSERT_FALSE(serving.empty());

    const fs::path kml = dir / "second.kml";
    std::ofstream(kml) << kKmlHead << "<Placemark><name>Handed</name><Point><coordinates>-96.5,40.5,0</coordinates>"
                       << "</Point></Placemark>" << kKmlTail;
    Group second;
    second.start({"/usr/bin/setsid", SOURCE_DIR "/run.sh", kml.string()}, env, dir / "second.out",
                 dir / "second.err");
    EXPECT_EQ(second.wait(60s), 1) << readText(second.err);
    EXPECT_NE(readText(second.err).find("already runs: " + kml.string() + " was handed to it"), std::string::npos)
        << readText(second.err);
    EXPECT_EQ(readText(portFile), serving) << "the port file names the service of the run that serves";
    EXPECT_TRUE(first.running()) << readText(first.err);

    screen.close();
    EXPECT_EQ(first.wait(30s), 0) << readText(first.err);
}
