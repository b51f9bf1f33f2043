// A stand-in for the Cg runtime's Direct3D 8 library, for the loader's tests.
extern "C" {

static void* gDevice = nullptr;
static int gDeviceSets = 0;

int standInDeviceSets() { return gDeviceSets; }
unsigned long cgD3D8ResourceToInputRegister(int resource) { return static_cast<unsigned long>(resource % 16); }
const char* cgD3D8GetOptimalOptions(int) { return "-optimal"; }
int cgD3D8GetLatestPixelProfile() { return gDevice ? 6159 : 6145; }
int cgD3D8GetLatestVertexProfile() { return gDevice ? 6153 : 6145; }
long cgD3D8SetDevice(void* device)
{
    gDevice = device;
    ++gDeviceSets;
    return 0;
}

} // extern "C"
