// The login service: reads the enciphered "login" and "session" messages,
// checks accounts, and keeps sessions with a lifetime.
#pragma once

#include <cstdint>
#include <deque>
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
// Writes a file only its owner may read (created 0600, then written).
bool writePrivateFile(const std::string& path, const std::string& text, std::string& error);

constexpr uint32_t kLoginType = 0x10010002;
constexpr uint32_t kSessionType = 0x10010003;

struct LoginOptions {
  int passportLifetime = 30 * 86400;  // seconds a passport renews sessions
  std::string accountsPath;           // reread when it changes; empty: never
  int limitWindow = 60;               // seconds over which failed logins count
  int failuresPerClient = 20;         // then the client's logins get 429
  int failuresPerClientAndName = 10;  // then the client's logins of that name get 429
  size_t replayCapacity = 100000;     // accepted messages remembered
  size_t sessionCapacity = 10000;
};

class LoginService {
 public:
  LoginService(PKey key, std::vector<Account> accounts, int lifetimeSeconds, Clock clock,
               LoginOptions options = LoginOptions());

  struct Reply {
    int status = 200;
    std::string body;
    std::string note;  // for the request log
  };
  // The body of the login POST (form field "login" or "session").
  // `client` is the sender's address, for the limits on failed logins.
  Reply handle(const std::string& formBody, const std::string& client = std::string());

  enum class Session { None, Valid, Invalid };
  // Looks at the SessionId cookie of a data request; first rereads the
  // accounts when their file changed.
  Session check(const std::string& cookieHeader);

  int lifetime() const { return lifetime_; }

 private:
  struct Live {
    std::string account;
    int64_t expires;
  };
  struct Passport {
    std::string account, passwordHash;  // revoked when the account's hash changes
    int64_t expires;
  };
  struct Failures {
    int64_t windowStart = 0;
    int count = 0;
  };
  // All under mutex_.
  std::string newSession(const std::string& account, int64_t now);
  void expire(int64_t now);
  void reloadAccounts(int64_t now);
  bool tooManyFailures(const std::string& client, const std::string& name, int64_t now);
  void countFailure(const std::string& client, const std::string& name, int64_t now);

  PKey key_;
  std::vector<Account> accounts_;
  int lifetime_;
  Clock clock_;
  LoginOptions opt_;
  std::string dummyHash_;  // verified for unknown names, so they take as long
  std::mutex mutex_;       // held briefly: never while hashing or deciphering
  std::map<std::string, Live> sessions_;
  std::deque<std::pair<int64_t, std::string>> sessionOrder_;  // (expires, id), oldest first
  std::map<std::string, Passport> passports_;
  std::map<std::string, int64_t> seen_;                    // digest of accepted key sections -> time
  std::deque<std::pair<int64_t, std::string>> seenOrder_;  // (time, digest), oldest first
  // By client, and by client and name: a stranger's failures never hold the
  // owner back at an address of their own.
  std::map<std::string, Failures> clientFailures_, pairFailures_;
  int64_t accountsChecked_ = 0;
  std::string accountsStamp_;
};

}  // namespace dataserver
