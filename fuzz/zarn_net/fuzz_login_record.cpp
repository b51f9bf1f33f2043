// The stored login records' reader: an account record (fixed key) and a
// cached login (the key of the credentials), from the stored bytes.
#include "Cache/Net/kuLoginMessages.h"
#include "Cache/Net/kuLoginRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace ku::ZARN;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kuLoginKeys keys;
    static const std::string user = "demo", password = "demo";
    keys.userName = &user;
    keys.password = &password;
    keys.appName = "Solvane";
    kuStoredAccount account;
    kuLoginStore::readRecord(data, size, kuRECORD_ACCOUNT, 4, keys,
                             [&](kuMessageCodec& c) { return codeStoredAccount(c, account); });
    kuStoredCachedLogin cached;
    kuLoginStore::readRecord(data, size, kuRECORD_CACHED_LOGIN, 256, keys,
                             [&](kuMessageCodec& c) { return codeStoredCachedLogin(c, cached); });
    return 0;
}
