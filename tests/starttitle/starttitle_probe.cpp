// Loads the start-up title helper the way a launcher does and reports what it
// answers: "title=<text>" or "null". Exit code 0 when every call agreed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using CheckCmdLineFn = const char* (*)();

int main(int argc, char** argv)
{
    if (argc != 2)
        return 3;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto check = reinterpret_cast<CheckCmdLineFn>(dlsym(library, "CheckCmdLine"));
    if (!check)
        return 3;

    // The first calls race from several threads.
    std::vector<const char*> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&answers, check, i] { answers[i] = check(); });
    for (std::thread& t : threads)
        t.join();
    const char* first = answers[0];
    const std::string text = first ? first : "";
    bool same = true;
    for (const char* a : answers)
        same = same && a == first;

    // Changing the environment later changes nothing already handed out.
    setenv("GIO_LAUNCHED_DESKTOP_FILE", "/changed/later.desktop", 1);
    same = same && check() == first && (!first || text == first);

    std::printf("%s%s\n", first ? "title=" : "null", text.c_str());
    return same ? 0 : 2;
}
