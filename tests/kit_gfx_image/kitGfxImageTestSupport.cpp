/*
 * Brings the kit up once for the whole test program and offers small file helpers. The environment
 * object is registered during static initialisation, so its SetUp runs before the first test and
 * its TearDown after the last.
 */
#include "kitGfxImageTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxImageLoadSettings.h"

namespace {

class KitGfxImageEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qxDx8InstallBackEnd();
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        ASSERT_NE(qxCore::get(), nullptr);
        qxRegisterGfxClasses();
        // As the render layer does: PNG and TGA files go to FreeImage.
        qxImageSetAlternateLoads(true, true);
    }
    void TearDown() override
    {
        EXPECT_EQ(qxCoreExit(), 0);
        qxCoreSetSettingsText(nullptr);
    }
};

// The test framework owns the environment and deletes it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new KitGfxImageEnvironment);

}  // namespace

std::string tempPath(const std::string& name)
{
    // An unset or empty TMPDIR falls back to /tmp; the process id keeps test programs running side
    // by side apart.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/gfximage_" + std::to_string(getpid()) + "_" + name;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
