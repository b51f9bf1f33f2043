// A library whose "createLibraryObject" is asked and supplies no object.
class qxLibrary;

int gAsked = 0;

extern "C" void createLibraryObject(qxLibrary** library)
{
    ++gAsked;
    *library = nullptr;
}

extern "C" int servicesPluginAsked()
{
    return gAsked;
}
