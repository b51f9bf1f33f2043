// load_library <library> <symbol>...: loads the library on its own, as a
// program that links nothing else would, and checks that the symbols exist.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_library <library> <symbol>...\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    int missing = 0;
    for (int i = 2; i < argc; ++i) {
        if (!dlsym(lib, argv[i])) {
            std::fprintf(stderr, "missing symbol %s\n", argv[i]);
            ++missing;
        }
    }
    // Kept loaded, as a program keeps its engine: what it holds until exit
    // stays reachable for the leak checker.
    return missing ? 1 : 0;
}
