// A plug-in that records the library object it was registered with.
class qxLibrary;

namespace {
qxLibrary* gRegisteredWith = nullptr;
int gCalls = 0;
}  // namespace

extern "C" void registerLibraryClasses(qxLibrary* library)
{
    gRegisteredWith = library;
    ++gCalls;
}

extern "C" qxLibrary* betaRegisteredWith()
{
    return gRegisteredWith;
}

extern "C" int betaRegistrationCalls()
{
    return gCalls;
}
