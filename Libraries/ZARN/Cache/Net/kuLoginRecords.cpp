/*
 * Keeps the account record and the cached login as two files in a folder under the user's config
 * home. Writing encodes the record in memory, puts a four-byte type word in front and replaces the
 * file through a temporary one; reading undoes these steps and checks each. The account record
 * uses section kind 4, whose key comes from the tables, while the cached login uses kind 256, so
 * its keys must carry the user name and password.
 */
#include "Cache/Net/kuLoginRecords.h"
#include "bedrock/UserFolders.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ku::ZARN {

namespace {

std::string narrowPathPart(const std::u16string& s)
{
    // A folder name of its own: letters, digits and a few marks, nothing that
    // climbs out of the config folder.
    std::string out;
    // Each UTF-16 unit becomes one character, so "../x" gives "___x", and different names such as
    // "a/b" and "a:b" share the folder "a_b". The range test comes first because isalnum is not
    // defined for values beyond unsigned char.
    for (char16_t c : s)
        out += (c < 0x80 && (std::isalnum(int(c)) || c == '-' || c == '_' || c == ' ')) ? char(c) : '_';
    if (out.empty() || out == "." || out == "..")
        out = "Solvane";
    return out;
}

// Only a folder of the user's own holds the records.
bool makeFolder(const std::string& path) { return ku::UserFolders::makeOwnFolder(path); }

} // namespace

kuLoginStore::kuLoginStore(const std::u16string& appName)
{
    // Without a home of the user's own nothing is stored (never in a shared
    // folder such as /tmp).
    const std::string base = ku::UserFolders::configHome();
    // An empty _folder marks a store without a place; writeSlot refuses it. The folder itself is
    // created at the first write, not here.
    if (!base.empty())
        _folder = base + "/Solvane/" + narrowPathPart(appName);
}

std::string kuLoginStore::pathOf(Slot s) const
{
    // With an empty _folder this would name a file in the root directory, so both callers check
    // the folder first.
    return _folder + (s == kAccount ? "/AData" : "/UData");
}

int32_t kuLoginStore::readSlot(Slot s, std::vector<uint8_t>& out) const
{
    out.clear();
    if (!ku::UserFolders::isOwnFolder(_folder))
        return kuLOGIN_STORE_READ;
    // O_NOFOLLOW refuses a symbolic link in place of the file. The checks below use the open
    // descriptor, so they apply to the very file that is read, even if the path is changed
    // meanwhile.
    const int fd = ::open(pathOf(s).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return kuLOGIN_STORE_READ;
    if (!ku::UserFolders::isOwnFile(fd)) {
        ::close(fd);
        return kuLOGIN_STORE_READ;
    }
    struct stat st;
    // The 4 is the type word: a file of exactly 4 bytes passes and gives an empty record, and the
    // upper limit allows a full stream plus that word.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4 ||
        st.st_size > off_t(kuMemoryStream::kMaxSize + 4)) {
        ::close(fd);
        return kuLOGIN_STORE_READ;
    }
    std::vector<uint8_t> all(size_t(st.st_size));
    size_t got = 0;
    // read may return fewer bytes than asked for. An end of file before the expected size leaves
    // got short, which fails below.
    while (got < all.size()) {
        const ssize_t n = ::read(fd, all.data() + got, all.size() - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        got += size_t(n);
    }
    ::close(fd);
    if (got != all.size())
        return kuLOGIN_STORE_READ;
    // Big-endian, matching the head that writeSlot puts in front.
    const uint32_t type = uint32_t(all[0]) << 24 | uint32_t(all[1]) << 16 | uint32_t(all[2]) << 8 | all[3];
    if (type != kBinary)
        return kuLOGIN_STORE_TYPE;
    out.assign(all.begin() + 4, all.end());
    OPENSSL_cleanse(all.data(), all.size());
    return 0;
}

int32_t kuLoginStore::writeSlot(Slot s, const uint8_t* data, size_t size, uint32_t type) const
{
    if ((!data && size) || size > kuMemoryStream::kMaxSize || _folder.empty() || !makeFolder(_folder))
        return kuLOGIN_STORE_WRITE;
    const std::string path = pathOf(s), tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL fails if the name exists, hence the unlink before it, which clears what an
    // interrupted write left. Mode 0600 keeps the file to its owner.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kuLOGIN_STORE_WRITE;
    const uint8_t head[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
    bool ok = ::write(fd, head, 4) == 4;
    size_t put = 0;
    while (ok && put < size) {
        const ssize_t n = ::write(fd, data + put, size - put);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            put += size_t(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for contents that never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    // The temporary file lies in the same folder, so rename replaces the old file in one step; on
    // failure the old record stays.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return kuLOGIN_STORE_WRITE;
    }
    return 0;
}

int32_t kuLoginStore::readRecord(const uint8_t* data, size_t size, uint32_t type, uint16_t kind, kuLoginKeys& keys,
                                 const std::function<int(kuMessageCodec&)>& record)
{
    kuMemoryStream s;
    if (!data || s.assign(data, size))
        return kuLOGIN_BAD_FORMAT;
    kuMessageCodec c(s, loginChooser, &keys);
    c.setMode(kuMessageCodec::kDecode);
    kuMessageHeader h;
    if (codeHeader(c, h) || h.version != 1 || h.type != type)
        return kuLOGIN_BAD_FORMAT;
    const size_t before = c.sectionKindsRead().size();
    if (record(c))
        return kuLOGIN_BAD_FORMAT;
    const auto& kinds = c.sectionKindsRead();
    // Exactly one section may follow the header's, of the expected kind, with no bytes left over.
    // For an account, kinds {1, 4} pass and {1, 1} fail; without this a plain record would be
    // accepted, since loginChooser also serves kind 1.
    if (kinds.size() != before + 1 || kinds.back() != kind || s.remaining() != 0)
        return kuLOGIN_BAD_FORMAT;
    return 0;
}

int32_t kuLoginStore::writeRecord(uint32_t type, uint16_t kind, kuLoginKeys& keys,
                                  const std::function<int(kuMessageCodec&)>& record, std::vector<uint8_t>& out)
{
    kuMemoryStream s;
    {
        kuMessageCodec c(s, loginChooser, &keys);
        kuMessageHeader h{1, 1, type, 1};
        // The steps run left to right and stop at the first failure, in which case out is left as
        // it was.
        if (codeHeader(c, h) || c.beginSection(kind, 1) || record(c) || c.endSection())
            return kuLOGIN_BAD_FORMAT;
    }
    out.assign(s.data(), s.data() + s.size());
    return 0;
}

int32_t kuLoginStore::readAccount(kuStoredAccount& out) const
{
    std::vector<uint8_t> data;
    if (int32_t r = readSlot(kAccount, data))
        return r;
    kuLoginKeys keys;
    const int32_t r = readRecord(data.data(), data.size(), kuRECORD_ACCOUNT, 4, keys,
                                 [&](kuMessageCodec& c) { return codeStoredAccount(c, out); });
    OPENSSL_cleanse(data.data(), data.size());
    return r;
}

int32_t kuLoginStore::writeAccount(const kuStoredAccount& record) const
{
    // The record function takes a non-const reference because it also decodes, so it works on a
    // copy, whose destructor wipes the password.
    kuStoredAccount copy = record;
    kuLoginKeys keys;
    std::vector<uint8_t> data;
    if (int32_t r = writeRecord(kuRECORD_ACCOUNT, 4, keys,
                                [&](kuMessageCodec& c) { return codeStoredAccount(c, copy); }, data))
        return r;
    const int32_t r = writeSlot(kAccount, data.data(), data.size());
    OPENSSL_cleanse(data.data(), data.size());
    return r;
}

int32_t kuLoginStore::readCachedLogin(kuLoginKeys& keys, kuStoredCachedLogin& out) const
{
    std::vector<uint8_t> data;
    if (int32_t r = readSlot(kCachedLogin, data))
        return r;
    // Without a user name and password in keys, loginChooser refuses kind 256 and the result is
    // kuLOGIN_BAD_FORMAT.
    return readRecord(data.data(), data.size(), kuRECORD_CACHED_LOGIN, 256, keys,
                      [&](kuMessageCodec& c) { return codeStoredCachedLogin(c, out); });
}

// The key follows from the credentials in keys, so reading the record back takes the same user
// name, password and application name.
int32_t kuLoginStore::writeCachedLogin(kuLoginKeys& keys, const kuStoredCachedLogin& record) const
{
    kuStoredCachedLogin copy = record;
    std::vector<uint8_t> data;
    if (int32_t r = writeRecord(kuRECORD_CACHED_LOGIN, 256, keys,
                                [&](kuMessageCodec& c) { return codeStoredCachedLogin(c, copy); }, data))
        return r;
    return writeSlot(kCachedLogin, data.data(), data.size());
}

} // namespace ku::ZARN
