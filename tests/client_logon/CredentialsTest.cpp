// The credentials file a scripted run hands the login: what it must hold,
// and the files that are refused because others could read the password.
#include "logon/Credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ku::auth::Credentials;
using ku::auth::parseServer;
using ku::auth::readCredentialsFile;

namespace {

// Gives the scratch folder under TMPDIR, or under /tmp when that is unset. create_directories
// accepts a folder that already exists, so this may run any number of times; files of an earlier
// run stay in it.
fs::path folder()
{
    const char* tmp = std::getenv("TMPDIR");
    const fs::path d = fs::path(tmp ? tmp : "/tmp") / "platform_logon";
    fs::create_directories(d);
    return d;
}

// Puts text in a file of the scratch folder and gives it exactly the mode asked for. The mode is
// set by chmod because the umask trims the bits of a newly created file: under a umask of 022 a
// mode of 0602 would lose its write bit for others.
fs::path write(const std::string& name, const std::string& text, mode_t mode = 0600)
{
    const fs::path p = folder() / name;
    // A file left by an earlier run goes first, so neither its mode nor a link under that name
    // carries over.
    fs::remove(p);
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // chmod and before the reader opens the file.
        std::ofstream(p, std::ios::binary) << text;
    }
    ::chmod(p.c_str(), mode);
    return p;
}

TEST(CredentialsFile, AGoodFileGivesServerUserAndPassword)
{
    Credentials c;
    std::string why;
    // The text mixes a comment, CRLF and LF line ends, a blank line and a value with a second '='.
    // A CR left on the server line would spoil the port.
    const fs::path p = write("good", "# the sample account\r\nserver=127.0.0.1:39039\r\n\nuser=demo\npassword=p=ss word\n");
    ASSERT_TRUE(readCredentialsFile(p.c_str(), c, why)) << why;
    EXPECT_EQ(c.host, u"127.0.0.1");
    EXPECT_EQ(c.port, 39039);
    EXPECT_EQ(c.user, "demo");
    EXPECT_EQ(c.password, "p=ss word") << "only the first '=' separates";
    // An empty password is a password.
    ASSERT_TRUE(readCredentialsFile(write("empty", "server=h:1\nuser=u\npassword=\n").c_str(), c, why)) << why;
    EXPECT_EQ(c.password, "");
}

TEST(CredentialsFile, RefusedFilesSayWhy)
{
    const struct {
        const char* name;
        std::string text;
        mode_t mode;
        const char* why;
    } cases[] = {
        {"others-read", "server=h:1\nuser=u\npassword=p\n", 0644, "others may read or write"},
        {"group-read", "server=h:1\nuser=u\npassword=p\n", 0640, "others may read or write"},
        {"others-write", "server=h:1\nuser=u\npassword=p\n", 0602, "others may read or write"},
        {"no-server", "user=u\npassword=p\n", 0600, "must name the server"},
        {"no-user", "server=h:1\nuser=\npassword=p\n", 0600, "must name the server, the user"},
        {"no-password", "server=h:1\nuser=u\n", 0600, "the password"},
        {"unknown", "server=h:1\nuser=u\npassword=p\nremember=1\n", 0600, "line 4: unknown setting \"remember\""},
        {"no-equals", "server=h:1\nuser u\n", 0600, "line 2: not of the form NAME=VALUE"},
        {"bad-server", "server=h\nuser=u\npassword=p\n", 0600, "line 1: the server must be written HOST:PORT"},
        {"large", "server=h:1\nuser=u\npassword=" + std::string(4096, 'x') + "\n", 0600, "larger than 4 KiB"},
    };
    for (const auto& c : cases) {
        Credentials out;
        out.user = "kept";
        std::string why;
        EXPECT_FALSE(readCredentialsFile(write(c.name, c.text, c.mode).c_str(), out, why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(out.user, "kept") << c.name << ": a refused file changes nothing";
    }
    Credentials out;
    std::string why;
    EXPECT_FALSE(readCredentialsFile((folder() / "missing").c_str(), out, why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(readCredentialsFile(folder().c_str(), out, why)) << "a folder";
    // A link could name anybody's file: it is not followed.
    const fs::path link = folder() / "link";
    // create_symlink throws when the name exists. remove takes away the link itself, not its
    // target.
    fs::remove(link);
    // The target has mode 0600 and good text, so the link is the only ground for refusing.
    fs::create_symlink(write("target", "server=h:1\nuser=u\npassword=p\n"), link);
    EXPECT_FALSE(readCredentialsFile(link.c_str(), out, why));
}

TEST(CredentialsFile, ServerNamesAndPorts)
{
    // Ports run from 1 to 65535, so 0 and 65536 lie just outside; 99999999999 does not fit 32
    // bits, where a wrapped value could look valid.
    const struct {
        const char* text;
        bool ok;
        int port;
    } cases[] = {
        {"localhost:80", true, 80},      {"data.example.org:1", true, 1}, {"h:65535", true, 65535},
        {"h:0", false, 0},               {"h:65536", false, 0},           {"h:99999999999", false, 0},
        {"h:-1", false, 0},              {"h:", false, 0},                {":80", false, 0},
        {"h:80x", false, 0},             {"a b:80", false, 0},            {"h/../x:80", false, 0},
        {"h\n:80", false, 0},
    };
    for (const auto& c : cases) {
        std::u16string host;
        int port = 0;
        std::string why;
        EXPECT_EQ(parseServer(c.text, host, port, why), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(port, c.port) << c.text;
        else
            EXPECT_FALSE(why.empty()) << c.text;
    }
}

} // namespace
