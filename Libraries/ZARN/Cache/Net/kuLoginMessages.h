#pragma once

// The records of the login service's messages and of the stored login
// records, and the section ciphers the login client chooses by kind.
#include "Cache/Net/kuCipher.h"
#include "Cache/Net/kuMessageCodec.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ku::ZARN {

constexpr uint32_t kuMSG_LOGIN = 0x10010002;
constexpr uint32_t kuMSG_SESSION = 0x10010003;
constexpr uint32_t kuRECORD_ACCOUNT = 0x10000001;
constexpr uint32_t kuRECORD_CACHED_LOGIN = 0x10000002;

constexpr size_t kuMAX_STRING = 65535;

struct kuLoginRequest {
    std::string userName, password;
    uint32_t accountNumber = 0;
    std::string language, applicationId, version, localAddress, machineId;
    uint32_t unreadableCopies = 0;
    ~kuLoginRequest();
};

struct kuLoginReply {
    uint32_t status = 0;
    std::string unused;
    uint32_t serverTime = 0, accountValue = 0, flag = 0, expiry = 0;
    std::string passport, message;
    uint32_t lifetime = 0;
    std::string sessionId;
    ~kuLoginReply();
};

struct kuSessionRequest {
    std::string passport;
    uint32_t accountNumber = 0;
    std::string language, applicationId, version, localAddress, machineId;
    uint32_t last = 0;
    ~kuSessionRequest();
};

struct kuSessionReply {
    uint32_t status = 0;
    std::string unused;
    uint32_t word = 0;
    std::string message;
    uint32_t lifetime = 0;
    std::string sessionId;
    ~kuSessionReply();
};

// The stored account record: the password is empty unless it is remembered.
struct kuStoredAccount {
    std::string userName, password;
    uint32_t accountNumber = 0, accountValue = 0;
    ~kuStoredAccount();
};

struct kuStoredCachedLogin {
    uint32_t serverTime = 0, clockOffset = 0, loginTime = 0, loginTime2 = 0, expiry = 0, flag = 0;
};

// Record functions: encode, decode (the record zeroed first) or free by the
// codec's mode.
int codeLoginRequest(kuMessageCodec& c, kuLoginRequest& r);
int codeLoginReply(kuMessageCodec& c, kuLoginReply& r);
int codeSessionRequest(kuMessageCodec& c, kuSessionRequest& r);
int codeSessionReply(kuMessageCodec& c, kuSessionReply& r);
int codeStoredAccount(kuMessageCodec& c, kuStoredAccount& r);
int codeStoredCachedLogin(kuMessageCodec& c, kuStoredCachedLogin& r);

// What the login chooser needs: the service's public key (kind 3), the
// client's session key (kind 5), the credentials of a login in progress
// (kind 256) and the application name that goes into that key.
struct kuLoginKeys {
    kuRsaPublicKey serviceKey;
    bool haveServiceKey = false;
    uint8_t sessionKey[32] = {};
    const std::string* userName = nullptr;
    const std::string* password = nullptr;
    std::string appName;
    ~kuLoginKeys();
};
int loginChooser(void* keys, kuMessageCodec& codec, uint16_t kind, uint32_t lead, bool encode,
                 std::unique_ptr<kuSectionCipher>& out);

// The 32 bytes of kind 4, assembled from the two tables. The tables are a
// setting: setStoredRecordTables replaces the built-in ones (null restores them).
void storedRecordKey(uint8_t out[32]);
void setStoredRecordTables(const uint8_t* a, const uint8_t* b);

// The 32 bytes of kind 256 from the credentials; -7 without a user name or
// password.
int credentialKey(const std::string& userName, const std::string& password, const std::string& appName,
                  uint8_t out[32]);

// A message of the login client: the header {id, version 1, type, value 1}
// in the default plain section, the session key in an RSA section (leading
// word 1), the record in a session-key section. 0 or a codec result.
int encodeLoginMessage(kuLoginKeys& keys, uint32_t id, uint32_t type, const std::function<int(kuMessageCodec&)>& record,
                       kuMemoryStream& out);
// A reply: the header, then the record. The record must come in a section
// enciphered with the session key (kind 5) or signed by the service (kind 3):
// a plain or otherwise keyed record is refused with -5.
int decodeLoginReply(kuLoginKeys& keys, kuMemoryStream& in, const std::function<int(kuMessageCodec&)>& record);

} // namespace ku::ZARN
