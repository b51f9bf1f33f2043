// A library without "createLibraryObject".
extern "C" int servicesPluginValue()
{
    return 7;
}
