/*
 * Encodes and decodes the login and session messages and the stored login records, and supplies
 * the cipher for each kind of section in them. One function per record serves both directions: the
 * codec's mode says whether a field is written or read, so the order of the calls is the format.
 * encodeLoginMessage and decodeLoginReply put a header and keyed sections around a record that the
 * caller passes as a function. Both give the codec loginChooser with the caller's kuLoginKeys,
 * which must outlive the call. The two key tables are shared by the whole process and guarded by
 * their own mutex.
 */
#include "Cache/Net/kuLoginMessages.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

namespace ku::ZARN {

namespace {

// OPENSSL_cleanse is used because a plain memset just before the memory is freed may be optimised
// away. The string keeps its length, so wiping has to come before clear().
void wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
}

template <class R> void zeroIfDecoding(kuMessageCodec& c, R& r)
{
    if (c.mode() == kuMessageCodec::kDecode)
        r = R{};
}

} // namespace

// These bodies run before the member strings are destroyed, so the buffers are still there to be
// overwritten.
kuLoginRequest::~kuLoginRequest() { wipe(password); }
kuLoginReply::~kuLoginReply() { wipe(passport); }
kuSessionRequest::~kuSessionRequest() { wipe(passport); }
kuSessionReply::~kuSessionReply() { wipe(sessionId); }
kuStoredAccount::~kuStoredAccount() { wipe(password); }
kuLoginKeys::~kuLoginKeys() { OPENSSL_cleanse(sessionKey, sizeof sessionKey); }

// Leaves the enclosing function with the first nonzero codec result, so the fields after a failed
// one are neither written nor read. The do/while makes it a single statement.
#define KU_FIELD(expr)                                                                                                 \
    do {                                                                                                               \
        if (int r_ = (expr))                                                                                           \
            return r_;                                                                                                 \
    } while (0)

int codeLoginRequest(kuMessageCodec& c, kuLoginRequest& r)
{
    if (c.mode() == kuMessageCodec::kDecode) {
        // Must precede the clear() below: afterwards the size is 0 and wipe would skip the old
        // password's bytes.
        wipe(r.password);
        r.userName.clear();
        r.password.clear();
        r.accountNumber = r.unreadableCopies = 0;
    }
    KU_FIELD(c.string(r.userName, kuMAX_STRING));
    KU_FIELD(c.string(r.password, kuMAX_STRING));
    KU_FIELD(c.u32(r.accountNumber));
    KU_FIELD(c.string(r.language, kuMAX_STRING));
    KU_FIELD(c.string(r.applicationId, kuMAX_STRING));
    KU_FIELD(c.string(r.version, kuMAX_STRING));
    KU_FIELD(c.string(r.localAddress, kuMAX_STRING));
    KU_FIELD(c.string(r.machineId, kuMAX_STRING));
    return c.u32(r.unreadableCopies);
}

int codeLoginReply(kuMessageCodec& c, kuLoginReply& r)
{
    // A decode that stops halfway must not leave values of an earlier reply beside new ones, so
    // everything is emptied before the first field.
    if (c.mode() == kuMessageCodec::kDecode) {
        r.status = r.serverTime = r.accountValue = r.flag = r.expiry = r.lifetime = 0;
        r.unused.clear();
        r.passport.clear();
        r.message.clear();
        r.sessionId.clear();
    }
    KU_FIELD(c.u32(r.status));
    KU_FIELD(c.string(r.unused, kuMAX_STRING));
    KU_FIELD(c.u32(r.serverTime));
    KU_FIELD(c.u32(r.accountValue));
    KU_FIELD(c.u32(r.flag));
    KU_FIELD(c.u32(r.expiry));
    KU_FIELD(c.string(r.passport, kuMAX_STRING));
    KU_FIELD(c.string(r.message, kuMAX_STRING));
    KU_FIELD(c.u32(r.lifetime));
    return c.string(r.sessionId, kuMAX_STRING);
}

int codeSessionRequest(kuMessageCodec& c, kuSessionRequest& r)
{
    if (c.mode() == kuMessageCodec::kDecode)
        r.accountNumber = r.last = 0;
    KU_FIELD(c.string(r.passport, kuMAX_STRING));
    KU_FIELD(c.u32(r.accountNumber));
    KU_FIELD(c.string(r.language, kuMAX_STRING));
    KU_FIELD(c.string(r.applicationId, kuMAX_STRING));
    KU_FIELD(c.string(r.version, kuMAX_STRING));
    KU_FIELD(c.string(r.localAddress, kuMAX_STRING));
    KU_FIELD(c.string(r.machineId, kuMAX_STRING));
    return c.u32(r.last);
}

int codeSessionReply(kuMessageCodec& c, kuSessionReply& r)
{
    if (c.mode() == kuMessageCodec::kDecode)
        r.status = r.word = r.lifetime = 0;
    KU_FIELD(c.u32(r.status));
    KU_FIELD(c.string(r.unused, kuMAX_STRING));
    KU_FIELD(c.u32(r.word));
    KU_FIELD(c.string(r.message, kuMAX_STRING));
    KU_FIELD(c.u32(r.lifetime));
    return c.string(r.sessionId, kuMAX_STRING);
}

int codeStoredAccount(kuMessageCodec& c, kuStoredAccount& r)
{
    if (c.mode() == kuMessageCodec::kDecode)
        r.accountNumber = r.accountValue = 0;
    KU_FIELD(c.string(r.userName, kuMAX_STRING));
    KU_FIELD(c.string(r.password, kuMAX_STRING));
    KU_FIELD(c.u32(r.accountNumber));
    return c.u32(r.accountValue);
}

int codeStoredCachedLogin(kuMessageCodec& c, kuStoredCachedLogin& r)
{
    zeroIfDecoding(c, r);
    KU_FIELD(c.u32(r.serverTime));
    KU_FIELD(c.u32(r.clockOffset));
    KU_FIELD(c.u32(r.loginTime));
    KU_FIELD(c.u32(r.loginTime2));
    KU_FIELD(c.u32(r.expiry));
    return c.u32(r.flag);
}

#undef KU_FIELD

// ---- keys ----------------------------------------------------------------

namespace {

// The built-in tables of the stored-record key; their exclusive-or is the key.
constexpr uint8_t kTableA[32] = {0x3a, 0x91, 0x5c, 0xe2, 0x07, 0xb4, 0x6d, 0x18, 0xc9, 0x2f, 0x83,
                                 0x75, 0xde, 0x40, 0x1b, 0xa6, 0x5e, 0xf0, 0x29, 0x94, 0x67, 0x0c,
                                 0xbb, 0xd3, 0x48, 0x8e, 0x13, 0x71, 0xaf, 0x36, 0xe5, 0x52};
constexpr uint8_t kTableB[32] = {0x0d, 0x6b, 0xf7, 0x34, 0xa2, 0x59, 0x1e, 0xc0, 0x85, 0x7a, 0x3c,
                                 0xe9, 0x12, 0xbd, 0x64, 0x08, 0xd1, 0x4f, 0x96, 0x2b, 0xce, 0x73,
                                 0x05, 0x9a, 0xe0, 0x37, 0x6c, 0xb8, 0x41, 0xfd, 0x1a, 0x87};

// The constructor loads the built-in tables, so a key can be asked for before any setting is made.
struct Tables {
    std::mutex lock;
    uint8_t a[32], b[32];
    Tables() { reset(); }
    void reset()
    {
        std::memcpy(a, kTableA, 32);
        std::memcpy(b, kTableB, 32);
    }
};

Tables& tables()
{
    // Built on the first call, which C++ makes thread-safe, so it does not depend on the order in
    // which static objects are initialised.
    static Tables t;
    return t;
}

} // namespace

void storedRecordKey(uint8_t out[32])
{
    Tables& t = tables();
    // Held over the whole loop, so a concurrent change of the tables cannot give a key made half
    // from the old pair and half from the new. The caller gets a bare copy and has to wipe it, as
    // loginChooser does.
    std::lock_guard<std::mutex> g(t.lock);
    for (int i = 0; i < 32; ++i)
        out[i] = t.a[i] ^ t.b[i];
}

void setStoredRecordTables(const uint8_t* a, const uint8_t* b)
{
    Tables& t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    // One null pointer is enough to restore both tables; a single table cannot be replaced alone.
    // Otherwise both arrays must hold 32 bytes, which are copied. A record written under one pair
    // needs the same resulting key to be read again.
    if (!a || !b) {
        t.reset();
        return;
    }
    std::memcpy(t.a, a, 32);
    std::memcpy(t.b, b, 32);
}

// Fills out with two 16-byte MD5 digests, the second of which also takes in the first. The result
// depends only on the arguments, so the same credentials give the same key on a later run.
// Changing a label, a separator or the order makes existing kind 256 records unreadable.
int credentialKey(const std::string& userName, const std::string& password, const std::string& appName,
                  uint8_t out[32])
{
    if (userName.empty() || password.empty())
        return kuCODEC_UNSUPPORTED;
    // Each digest is salted with its own label, and the names are separated,
    // so ("ab", "c") and ("a", "bc") give different keys.
    const std::string app = appName.substr(0, 8);
    static const char kLabel1[] = "solvane:udata:1";
    static const char kLabel2[] = "solvane:udata:2";
    const uint8_t zero = 0;
    kuMd5Context m;
    md5Init(m);
    // sizeof counts the terminating zero too, so 16 bytes go in for a label of 15 characters, and
    // the label is separated from the user name.
    md5Update(m, kLabel1, sizeof kLabel1);
    md5Update(m, userName.data(), userName.size());
    md5Update(m, &zero, 1);
    md5Update(m, password.data(), password.size());
    md5Update(m, &zero, 1);
    md5Update(m, app.data(), app.size());
    md5Final(m, out);
    md5Init(m);
    md5Update(m, kLabel2, sizeof kLabel2);
    // Chains the first half into the second; the password now comes before the user name.
    md5Update(m, out, 16);
    md5Update(m, password.data(), password.size());
    md5Update(m, &zero, 1);
    md5Update(m, userName.data(), userName.size());
    md5Update(m, &zero, 1);
    md5Update(m, app.data(), app.size());
    md5Final(m, out + 16);
    return 0;
}

// Called with the codec's context pointer. The maker functions report through r, which is returned
// beside the cipher. When decoding, the kind comes from the data being read, so a kind whose key
// is not held has to end in an error here.
int loginChooser(void* context, kuMessageCodec& codec, uint16_t kind, uint32_t, bool encode,
                 std::unique_ptr<kuSectionCipher>& out)
{
    const kuLoginKeys* keys = static_cast<const kuLoginKeys*>(context);
    int r = 0;
    switch (kind) {
    case 1:
        out = makePlainSection(codec, encode, r);
        return r;
    case 3:
        if (!keys || !keys->haveServiceKey)
            return kuCODEC_BAD_ARGUMENT;
        out = makeRsaSection(codec, keys->serviceKey, encode, r);
        return r;
    // Needs nothing from keys, so the account record can be read and written with a default
    // kuLoginKeys.
    case 4: {
        uint8_t k[32];
        storedRecordKey(k);
        out = makeDes3Section(codec, k, encode, r);
        OPENSSL_cleanse(k, sizeof k);
        return r;
    }
    case 5:
        if (!keys)
            return kuCODEC_UNSUPPORTED;
        out = makeDes3Section(codec, keys->sessionKey, encode, r);
        return r;
    case 256: {
        // The user name and password are pointers to the caller's strings, which must stay alive
        // while the codec works.
        if (!keys || !keys->userName || !keys->password)
            return kuCODEC_UNSUPPORTED;
        uint8_t k[32];
        if ((r = credentialKey(*keys->userName, *keys->password, keys->appName, k)))
            return r;
        out = makeDes3Section(codec, k, encode, r);
        OPENSSL_cleanse(k, sizeof k);
        return r;
    }
    default:
        return kuCODEC_UNSUPPORTED;
    }
}

// The caller fills keys.sessionKey first. Any failure returns at once without tidying out, so the
// stream is usable only after a result of 0.
int encodeLoginMessage(kuLoginKeys& keys, uint32_t id, uint32_t type, const std::function<int(kuMessageCodec&)>& record,
                       kuMemoryStream& out)
{
    kuMessageCodec c(out, loginChooser, &keys);
    kuMessageHeader h{id, 1, type, 1};
    if (int r = codeHeader(c, h))
        return r;
    // The session key goes ahead of the record because the receiver needs it to decipher the
    // section of kind 5 that follows.
    if (int r = c.beginSection(3, 1))
        return r;
    if (int r = c.fixedBytes(keys.sessionKey, 32))
        return r;
    if (int r = c.beginSection(5, 0))
        return r;
    if (int r = record(c))
        return r;
    return c.endSection();
}

int decodeLoginReply(kuLoginKeys& keys, kuMemoryStream& in, const std::function<int(kuMessageCodec&)>& record)
{
    kuMessageCodec c(in, loginChooser, &keys);
    // Has to be set before codeHeader, which would otherwise write a header instead of reading
    // one.
    c.setMode(kuMessageCodec::kDecode);
    kuMessageHeader h;
    if (int r = codeHeader(c, h))
        return r;
    // Marks where the header's sections end, so that the check below looks only at those opened
    // for the record.
    const size_t headerSections = c.sectionKindsRead().size();
    if (int r = record(c))
        return r;
    const auto& kinds = c.sectionKindsRead();
    // With the header in a plain section, kinds {1, 5} pass, while {1, 1} fail at index 1. The
    // check comes after decoding, so the caller's record may already be filled when an error is
    // returned and must then be ignored.
    for (size_t i = headerSections; i < kinds.size(); ++i)
        if (kinds[i] != 5 && kinds[i] != 3)
            return kuCODEC_FORMAT;
    // A record that shares the header's section was not keyed either.
    if (kinds.size() == headerSections)
        return kuCODEC_FORMAT;
    return 0;
}

} // namespace ku::ZARN
