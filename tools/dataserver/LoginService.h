// The login service: reads the enciphered "login" and "session" messages,
// checks accounts, and keeps sessions with a lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace dataserver {

using Clock = std::function<int64_t()>;  // seconds
int64_t systemClock();

struct PKeyDeleter {
  void operator()(EVP_PKEY* k) const;
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

// 1024-bit RSA, the modulus length of the login message format.
PKey generateServiceKey();
bool savePrivateKey(const PKey& key, const std::string& path, std::string& error);
PKey loadPrivateKey(const std::string& path, std::string& error);
// The public key record the engine is built with: u16 bit count, then the
// 128-byte modulus and the 128-byte public exponent, all big-endian.
Bytes publicKeyRecord(const PKey& key);

// Decrypts with the service key (PKCS #1 v1.5 type 2); false when refused.
bool rsaPrivateDecrypt(const PKey& key, const uint8_t* in, size_t n, Bytes& out);
// Three-key triple-DES in CBC mode without padding, from the given vector.
Bytes des3Cbc(const uint8_t key[24], const uint8_t iv[8], const uint8_t* data, size_t n, bool encrypt);

std::string base64Encode(const uint8_t* p, size_t n);
bool base64Decode(const std::string& text, Bytes& out);

struct Account {
  std::string name;
  std::string passwordHash;  // "pbkdf2-sha256:ITERATIONS:SALT:HASH", hex
  uint32_t number = 0;
};
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& stored, const std::string& password);
// Lines "name hash number"; '#' starts a comment.
bool loadAccounts(const std::string& path, std::vector<Account>& out, std::string& error);
std::string accountLine(const Account& a);

constexpr uint32_t kLoginType = 0x10010002;
constexpr uint32_t kSessionType = 0x10010003;

class LoginService {
 public:
  LoginService(PKey key, std::vector<Account> accounts, int lifetimeSeconds, Clock clock);

  struct Reply {
    int status = 200;
    std::string body;
    std::string note;  // for the request log
  };
  // The body of the login POST (form field "login" or "session").
  Reply handle(const std::string& formBody);

  enum class Session { None, Valid, Invalid };
  // Looks at the SessionId cookie of a data request.
  Session check(const std::string& cookieHeader);

  int lifetime() const { return lifetime_; }

 private:
  struct Live {
    std::string account;
    int64_t expires;
  };
  std::string newSession(const std::string& account, int64_t now);

  PKey key_;
  std::vector<Account> accounts_;
  int lifetime_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Live> sessions_;
  std::map<std::string, std::string> passports_;  // passport -> account
  std::map<std::string, int64_t> seen_;           // digest of accepted key sections -> time
};

}  // namespace dataserver
