/*
 * Checks which title the start-up helper library answers: the launcher's desktop entry when the
 * environment names one, otherwise the path of the running program. Because an answer stays fixed
 * within a process, the environment cases each start a separate probe program and compare its exit
 * code and printed line. A second test loads the library into the test process itself and checks
 * that the pointer is stable and that the platform layer is not exported.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using CheckCmdLineFn = const char* (*)();

// exitCode stays -1 when the pipe could not be made or the child did not exit normally, so it
// cannot be mistaken for one of the probe's own codes.
struct ProbeResult {
    int exitCode = -1;
    std::string output;
};

// Runs the probe program in a child with exactly the given environment.
ProbeResult runProbe(const std::vector<std::string>& environment)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The pointers borrow from the strings in environment, which stay alive in the child until
        // execve replaces it. The null entry ends the list.
        std::vector<char*> envp;
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(STARTTITLE_PROBE), const_cast<char*>(STARTTITLE_LIBRARY), nullptr};
        execve(STARTTITLE_PROBE, argv, envp.data());
        // Reached when execve fails. _exit skips the exit handlers and stream buffers inherited
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent must drop its own write end, or read below would never see the end of the output
    // and would wait forever.
    close(fds[1]);
    ProbeResult result;
    char buffer[4096];
    ssize_t n;
    // Output is drained before waitpid, since a child blocked on a full pipe would never exit.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The sanitizer runtime needs its options in the child as well.
std::vector<std::string> baseEnvironment()
{
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(name))
            env.push_back(std::string(name) + "=" + v);
    return env;
}

// Resolves symbolic links so that the expected path has the same form as the library's answer. If
// that fails, the path is used unchanged.
std::string realPath(const char* path)
{
    char buffer[PATH_MAX];
    return realpath(path, buffer) ? buffer : path;
}

}  // namespace

TEST(StartTitle, LauncherDesktopEntryWhenSetElseProgramPath)
{
    const std::string program = "title=" + realPath(STARTTITLE_PROBE) + "\n";
    struct Case {
        const char* variable;  // null: not in the environment
        std::string expected;
    };
    // An empty variable counts as unset: both of the last two cases fall back to the program path.
    const Case cases[] = {
        {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/solvane.desktop",
         "title=/usr/share/applications/solvane.desktop\n"},
        {"GIO_LAUNCHED_DESKTOP_FILE=/home/u/Desktop/My Globe (test).desktop",
         "title=/home/u/Desktop/My Globe (test).desktop\n"},  // taken as given
        {"GIO_LAUNCHED_DESKTOP_FILE=", program},
        {nullptr, program},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        std::vector<std::string> env = baseEnvironment();
        if (c.variable)
            env.push_back(c.variable);
        ProbeResult result = runProbe(env);
        EXPECT_EQ(result.exitCode, 0) << "calls disagreed or the library failed to load";
        EXPECT_EQ(result.output, c.expected);
    }
}

TEST(StartTitle, SamePointerOnEveryCallAndOnlyOneExport)
{
    void* library = dlopen(STARTTITLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto check = reinterpret_cast<CheckCmdLineFn>(dlsym(library, "CheckCmdLine"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(dlsym(library, "GetStartupInfoA"), nullptr);  // the platform layer stays inside

    const char* first = check();
    ASSERT_NE(first, nullptr);
    // The copy keeps the first text, so the last check can show that the characters behind the
    // pointer did not change either.
    const std::string text = first;
    const char* entry = std::getenv("GIO_LAUNCHED_DESKTOP_FILE");
    if (entry && *entry)
        EXPECT_EQ(text, entry);
    else
        EXPECT_EQ(text, realPath("/proc/self/exe"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(check(), first);
    EXPECT_EQ(text, first);
}
