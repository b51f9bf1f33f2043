// A library in the plug-in folder without the registration function.
extern "C" int noentryValue()
{
    return 3;
}
