/*
 * Turns one posted login form into one reply, and answers whether a cookie names a live session.
 * handle undoes the layers in order (form, base64, RSA section, triple-DES section, record), then
 * checks a password or a passport, and enciphers its answer with the key the request brought. A
 * login yields a passport and a session; a passport later yields further sessions without the
 * password. Handler threads share the tables under one mutex, and handle releases it while the
 * password is hashed. Reloading the accounts file and dropping old entries happen inside these
 * calls, since no timer runs.
 */
#include "LoginService.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dataserver {

int64_t systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void PKeyDeleter::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

// The result is empty when OpenSSL cannot generate a key, so a caller tests it before use.
PKey generateServiceKey() { return PKey(EVP_RSA_gen(1024)); }

// Opens for writing a file only its owner may read, from its first byte.
static FILE* openPrivate(const std::string& path) {
  // The mode given here applies only when the file is created; a file that already exists is
  // emptied but keeps its old mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // Narrows a file that already existed, before the first byte is written to it.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return nullptr;
  }
  // From here on the stream owns the descriptor and fclose closes it; after a failed fdopen it is
  // still ours to close.
  FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

bool writePrivateFile(const std::string& path, const std::string& text, std::string& error) {
  FILE* f = openPrivate(path);
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may reach the disk only at fclose, so a full disk can first show here. The call
  // stands left of && so that the file is closed even after a failed write.
  if (f) ok = (std::fclose(f) == 0) && ok;
  if (!ok) error = "cannot write " + path;
  return ok;
}

bool savePrivateKey(const PKey& key, const std::string& path, std::string& error) {
  FILE* f = openPrivate(path);
  if (!f) {
    error = "cannot write " + path;
    return false;
  }
  // No cipher and no passphrase are given, so the key is stored in plain PEM and the file's mode
  // is what restricts reading it.
  bool ok = PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) error = "cannot write " + path;
  return ok;
}

PKey loadPrivateKey(const std::string& path, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return nullptr;
  }
  PKey k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  // 128 bytes is the size the rest of the code is built on: parseMessage accepts an RSA section of
  // just that length, and publicKeyRecord pads both numbers to it.
  if (!k || EVP_PKEY_get_size(k.get()) != 128) {
    error = path + " does not hold a 1024-bit RSA key";
    return nullptr;
  }
  return k;
}

// The record is 2 + 128 + 128 = 258 bytes. BN_bn2binpad fills with zeros on the left, so an
// exponent of 65537 becomes 125 zero bytes followed by 01 00 01.
Bytes publicKeyRecord(const PKey& key) {
  Bytes out;
  putU16BE(out, 1024);
  for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E}) {
    BIGNUM* bn = nullptr;
    uint8_t buf[128] = {};
    if (EVP_PKEY_get_bn_param(key.get(), name, &bn) == 1) BN_bn2binpad(bn, buf, 128);
    BN_free(bn);
    putBytes(out, buf, 128);
  }
  return out;
}

bool rsaPrivateDecrypt(const PKey& key, const uint8_t* in, size_t n, Bytes& out) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  if (!ctx) return false;
  size_t len = 0;
  // The first EVP_PKEY_decrypt has no output buffer and yields an upper bound for the length; the
  // second decrypts and sets the true length, which is why out is resized twice.
  bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, nullptr, &len, in, n) == 1;
  if (ok) {
    out.resize(len);
    ok = EVP_PKEY_decrypt(ctx, out.data(), &len, in, n) == 1;
    out.resize(ok ? len : 0);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// With padding off, n must be a multiple of 8, or the final step fails. Failure is reported as an
// empty result, so callers compare the size with what they passed in; success gives exactly n
// bytes.
Bytes des3Cbc(const uint8_t key[24], const uint8_t iv[8], const uint8_t* data, size_t n, bool encrypt) {
  Bytes out(n + 8);
  int len = 0, fin = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out.data(), &len, data, int(n)) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? size_t(len + fin) : 0);
  return out;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits, with '=' for digits that no input
// byte reaches. The single byte 0x4D gives v = 0x4D0000, digits 19 and 16, hence "TQ==".
std::string base64Encode(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
    s += kB64[v >> 18];
    s += kB64[(v >> 12) & 63];
    s += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    s += i + 2 < n ? kB64[v & 63] : '=';
  }
  return s;
}

// Strict decoding: whole groups of four, no white space, and no characters outside the alphabet.
// Empty text is valid and gives no bytes; after a false return, out may hold the groups decoded so
// far.
bool base64Decode(const std::string& t, Bytes& out) {
  out.clear();
  if (t.size() % 4) return false;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < t.size(); i += 4) {
    int pad = 0;
    uint32_t v = 0;
    for (int j = 0; j < 4; ++j) {
      char c = t[i + j];
      // Padding counts only in the last two places of the last group. It still shifts v, so the
      // bytes stay aligned: "TQ==" gives v = 0x4D0000 with pad 2, and just the top byte 0x4D is
      // kept.
      if (c == '=' && i + 4 == t.size() && j >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      int x = val(c);
      // Testing pad as well refuses a digit after '=', as in "TQ=A".
      if (x < 0 || pad) return false;
      v = v << 6 | uint32_t(x);
    }
    out.push_back(uint8_t(v >> 16));
    if (pad < 2) out.push_back(uint8_t(v >> 8));
    if (pad < 1) out.push_back(uint8_t(v));
  }
  return true;
}

static std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// The buffer limits bytes to 32; the text returned is twice as long.
static std::string randomHex(size_t bytes) {
  uint8_t b[32];
  RAND_bytes(b, int(bytes));
  return hex(b, bytes);
}

// Applies to newly made hashes. Each stored hash names its own count, so changing this leaves
// existing accounts able to log in.
static constexpr int kIterations = 20000;

// The salt goes in as its hex text, not as the bytes that text stands for. Hashing and verifying
// both rely on this, and decoding it in one place would make stored hashes stop matching.
static bool pbkdf2(const std::string& password, const std::string& salt, int iterations, uint8_t out[32]) {
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const uint8_t*>(salt.data()),
                           int(salt.size()), iterations, EVP_sha256(), 32, out) == 1;
}

std::string hashPassword(const std::string& password) {
  std::string salt = randomHex(16);
  uint8_t h[32];
  pbkdf2(password, salt, kIterations, h);
  return "pbkdf2-sha256:" + std::to_string(kIterations) + ":" + salt + ":" + hex(h, 32);
}

bool verifyPassword(const std::string& stored, const std::string& password) {
  std::istringstream in(stored);
  std::string scheme, iter, salt, want;
  if (!std::getline(in, scheme, ':') || scheme != "pbkdf2-sha256" || !std::getline(in, iter, ':') ||
      !std::getline(in, salt, ':') || !std::getline(in, want))
    return false;
  int n = std::atoi(iter.c_str());
  // atoi gives 0 for text that is no number, which is refused here; the upper bound limits how
  // long one line of the accounts file can keep a thread busy.
  if (n < 1 || n > 10000000) return false;
  uint8_t h[32];
  if (!pbkdf2(password, salt, n, h)) return false;
  std::string got = hex(h, 32);
  // Both sides are compared as hex text in lower case, as hex() writes it. The sizes are compared
  // first because CRYPTO_memcmp reads the same length from both; its time does not depend on where
  // they differ.
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), got.size()) == 0;
}

// Appends to out, and on an error leaves the accounts read before the bad line in it, so a caller
// that wants all or nothing passes an empty list and drops it on failure.
bool loadAccounts(const std::string& path, std::vector<Account>& out, std::string& error) {
  std::ifstream f(path);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(f, line)) {
    ++n;
    if (auto c = line.find('#'); c != std::string::npos) line.resize(c);
    std::istringstream in(line);
    Account a;
    std::string number;
    // Blank lines and lines holding just a comment have no first field and are skipped.
    if (!(in >> a.name)) continue;
    if (!(in >> a.passwordHash >> number)) {
      error = path + ":" + std::to_string(n) + ": expected name, password hash and account number";
      return false;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(number.c_str(), &end, 10);
    // A character left after the digits, as in "12x", or a value above 4294967295 is refused
    // rather than cut to fit.
    if (*end || v > 0xFFFFFFFFul) {
      error = path + ":" + std::to_string(n) + ": bad account number";
      return false;
    }
    a.number = uint32_t(v);
    out.push_back(a);
  }
  return true;
}

// loadAccounts reads this line back, provided the name has no white space, which would split it,
// and no '#', which would cut it.
std::string accountLine(const Account& a) {
  return a.name + " " + a.passwordHash + " " + std::to_string(a.number) + "\n";
}

namespace {

// Reads fields of the login records: big-endian integers and strings with a
// 16-bit length.
struct Reader {
  // The bytes are borrowed and must outlive the reader. at never passes n, so n - at cannot wrap,
  // and the checks subtract instead of adding a length taken from the message.
  const uint8_t* p;
  size_t n, at = 0;
  bool u16(uint32_t& v) {
    if (n - at < 2) return false;
    v = getU16BE(p + at);
    at += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (n - at < 4) return false;
    v = getU32BE(p + at);
    at += 4;
    return true;
  }
  // Hands out a pointer into the buffer without copying; on failure the position stays where it
  // was.
  bool bytes(size_t k, const uint8_t*& out) {
    if (n - at < k) return false;
    out = p + at;
    at += k;
    return true;
  }
  // The bytes 00 03 61 62 63 give "abc" and move the position by 5. If the text is cut short, the
  // length has already been consumed, so a failed read ends the parse.
  bool str(std::string& s) {
    uint32_t len;
    const uint8_t* b;
    if (!u16(len) || !bytes(len, b)) return false;
    s.assign(reinterpret_cast<const char*>(b), len);
    return true;
  }
};

void putStr(Bytes& b, const std::string& s) {
  putU16BE(b, uint32_t(s.size()));
  putString(b, s);
}

// Leaves '+' alone and copies a '%' without two hex digits as it stands; "%2B" becomes '+'. The
// casts matter because isxdigit is undefined for negative char values.
std::string urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(uint8_t(s[i + 1])) && std::isxdigit(uint8_t(s[i + 2]))) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// key and iv have no value until parseMessage has returned null. They are kept after the request
// is read because encodeReply enciphers with them.
struct Message {
  uint32_t id = 0, type = 0;
  uint8_t key[24], iv[8];
  Bytes record;
  Bytes keySection;  // the enciphered bytes, for replay detection
};

// The request layout: a plain header section, an RSA section with the
// client's triple-DES key and vector, a triple-DES section with the record.
const char* parseMessage(const Bytes& raw, const PKey& key, Message& m) {
  // Returns null once m is filled, else a fixed reason. handle puts that reason in the log note,
  // while the client is told just "bad message".
  Reader r{raw.data(), raw.size()};
  uint32_t lead, kind, len;
  const uint8_t* b;
  // Every section starts with a 4-byte lead, whose value is not checked, a 2-byte kind and a
  // 2-byte length.
  if (!r.u32(lead) || !r.u16(kind) || kind != 1 || !r.u16(len) || !r.bytes(len, b)) return "no plain header section";
  Reader h{b, len};
  uint32_t version, value;
  // The section must be used up exactly: 16 bytes for version 1, which has one more field, and 12
  // for version 2.
  if (!h.u32(m.id) || !h.u32(version) || (version != 1 && version != 2) || !h.u32(m.type) ||
      (version == 1 && !h.u32(value)) || h.at != h.n)
    return "bad message header";
  if (!r.u32(lead) || !r.u16(kind) || kind != 3 || !r.u16(len) || len != 128 || !r.bytes(len, b))
    return "no RSA section";
  m.keySection.assign(b, b + len);
  Bytes plain;
  if (!rsaPrivateDecrypt(key, b, len, plain)) return "RSA section does not decrypt";
  // The 34 bytes are a 2-byte checksum, 24 key bytes and 8 vector bytes. The checksum is the plain
  // sum of the last 32, at most 32 * 255 = 8160.
  if (plain.size() != 34) return "RSA section does not hold 32 key bytes";
  uint32_t sum = 0;
  for (size_t i = 2; i < plain.size(); ++i) sum += plain[i];
  if (getU16BE(plain.data()) != (sum & 0xFFFF)) return "RSA section checksum mismatch";
  std::copy(plain.begin() + 2, plain.begin() + 26, m.key);
  std::copy(plain.begin() + 26, plain.end(), m.iv);
  // The length includes the 4-byte checksum, hence the lower bound; the upper bound keeps the
  // rounded length within 16 bits.
  if (!r.u32(lead) || !r.u16(kind) || kind != 5 || !r.u16(len) || len < 4 || len > 65528) return "no triple-DES section";
  // The length field leaves out the padding, but the padding is sent: a length of 13 is followed
  // by (13 + 7) & ~7 = 16 enciphered bytes.
  const size_t padded = (len + 7) & ~size_t(7);
  if (!r.bytes(padded, b)) return "triple-DES section truncated";
  if (r.at != r.n) return "bytes after the last section";
  Bytes dec = des3Cbc(m.key, m.iv, b, padded, false);
  if (dec.size() != padded) return "triple-DES section does not decrypt";
  sum = 0;
  // The sum runs over the padding too, so it must stop at padded, not at len.
  for (size_t i = 4; i < padded; ++i) sum += dec[i];
  if (getU32BE(dec.data()) != sum) return "triple-DES section checksum mismatch";
  m.record.assign(dec.begin() + 4, dec.begin() + len);
  return nullptr;
}

// Mirrors the request layout without an RSA section, since the client already holds the key. The
// header repeats the request's id and type, which lets the reply be matched to it.
std::string encodeReply(const Message& req, const Bytes& record) {
  Bytes out;
  putU32BE(out, 0);
  putU16BE(out, 1);
  putU16BE(out, 16);
  putU32BE(out, req.id);
  putU32BE(out, 1);
  putU32BE(out, req.type);
  putU32BE(out, 1);
  // A record of 10 bytes gives len 14 and padded 16, so two random bytes fill the last block.
  const size_t len = 4 + record.size(), padded = (len + 7) & ~size_t(7);
  Bytes plain(padded, 0);
  std::copy(record.begin(), record.end(), plain.begin() + 4);
  // The filling comes before the sum because the checksum covers it.
  RAND_bytes(plain.data() + len, int(padded - len));
  uint32_t sum = 0;
  for (size_t i = 4; i < padded; ++i) sum += plain[i];
  setU32BE(plain.data(), sum);
  Bytes enc = des3Cbc(req.key, req.iv, plain.data(), padded, true);
  putU32BE(out, 0);
  putU16BE(out, 5);
  putU16BE(out, uint32_t(len));
  putBytes(out, enc.data(), enc.size());
  return base64Encode(out.data(), out.size());
}

}  // namespace

// What tells a changed file: an edit in place (time, size) or a file put in
// its place (inode). Empty when it cannot be read.
static std::string fileStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string();
  // Nanoseconds tell apart two edits within one second that leave the size unchanged, and the
  // change time moves even when a tool sets the modification time back.
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

LoginService::LoginService(PKey key, std::vector<Account> accounts, int lifetime, Clock clock, LoginOptions options)
    : key_(std::move(key)), accounts_(std::move(accounts)), lifetime_(lifetime), clock_(std::move(clock)),
      opt_(std::move(options)) {
  // Unknown names are checked against a hash as costly as the accounts' own.
  int iterations = kIterations;
  // Takes the count between the first two colons of the first account's hash: in
  // "pbkdf2-sha256:50000:..." they stand at 13 and 19, giving 50000. A missing or out-of-range
  // count leaves the default.
  if (!accounts_.empty()) {
    const std::string& h = accounts_.front().passwordHash;
    const size_t a = h.find(':'), b = a == std::string::npos ? a : h.find(':', a + 1);
    if (b != std::string::npos) {
      const int n = std::atoi(h.substr(a + 1, b - a - 1).c_str());
      if (n >= 1 && n <= 10000000) iterations = n;
    }
  }
  dummyHash_ = "pbkdf2-sha256:" + std::to_string(iterations) + ":" + randomHex(16) + ":" + randomHex(32);
  // Stamping the file now means the accounts passed in stay in use until it changes.
  if (!opt_.accountsPath.empty()) accountsStamp_ = fileStamp(opt_.accountsPath);
}

// Needs mutex_ held. Passports are not handled here: handle drops them when they run out.
void LoginService::expire(int64_t now) {
  // Oldest first: each entry is looked at once when it runs out, never the
  // whole table per request.
  const int64_t replayWindow = 2 * int64_t(lifetime_) + 600;
  // With a lifetime of 3600 seconds a message is remembered for 2 * 3600 + 600 = 7800 seconds, or
  // less when the table is over capacity.
  while (!seenOrder_.empty() &&
         (seenOrder_.front().first + replayWindow < now || seenOrder_.size() > opt_.replayCapacity)) {
    auto it = seen_.find(seenOrder_.front().second);
    if (it != seen_.end() && it->second == seenOrder_.front().first) seen_.erase(it);
    seenOrder_.pop_front();
  }
  // The test is >= because newSession calls this just before it adds one entry, so the table never
  // exceeds its capacity. When full, it gives up the oldest session even if that has time left.
  while (!sessionOrder_.empty() &&
         (sessionOrder_.front().first <= now || sessions_.size() >= opt_.sessionCapacity)) {
    auto it = sessions_.find(sessionOrder_.front().second);
    // Sessions revoked by reloadAccounts leave their queue entry behind; it finds nothing here and
    // is simply popped.
    if (it != sessions_.end() && it->second.expires == sessionOrder_.front().first) sessions_.erase(it);
    sessionOrder_.pop_front();
  }
}

void LoginService::reloadAccounts(int64_t now) {
  // The file is looked at no more than once per clock second, however many requests arrive.
  if (opt_.accountsPath.empty() || now == accountsChecked_) return;
  accountsChecked_ = now;
  // The stamp is taken before reading, so a write during the read shows as a new stamp at the next
  // look. After a failed load the old stamp stays, and the file is tried again.
  const std::string stamp = fileStamp(opt_.accountsPath);
  if (stamp.empty() || stamp == accountsStamp_) return;
  std::vector<Account> fresh;
  std::string error;
  if (!loadAccounts(opt_.accountsPath, fresh, error)) return;  // a half-written file keeps the old list
  accountsStamp_ = stamp;
  accounts_ = std::move(fresh);
  // A removed account or a changed password revokes its passports and sessions.
  auto current = [this](const std::string& name, const std::string* hash) {
    for (const Account& a : accounts_)
      if (a.name == name && (!hash || a.passwordHash == *hash)) return true;
    return false;
  };
  // Passports must be pruned before sessions, because the next loop decides by the passports that
  // remain.
  for (auto it = passports_.begin(); it != passports_.end();)
    it = current(it->second.account, &it->second.passwordHash) ? std::next(it) : passports_.erase(it);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    bool keep = current(it->second.account, nullptr);
    if (keep) {
      keep = false;
      // A session does not record a password hash, so it stays only while its account still holds
      // a passport. A changed password removes all of that account's passports, and its sessions
      // go with them.
      for (const auto& [p, pass] : passports_) keep |= pass.account == it->second.account;
    }
    it = keep ? std::next(it) : sessions_.erase(it);
  }
}

// The key of a client's failures with one name: the name as a digest, so a
// long name costs the table no more than a short one.
static std::string pairKey(const std::string& client, const std::string& name) {
  uint8_t digest[32];
  unsigned int n = 0;
  EVP_Digest(name.data(), name.size(), digest, &n, EVP_sha256(), nullptr);
  return client + '\n' + std::string(reinterpret_cast<char*>(digest), n);
}

bool LoginService::tooManyFailures(const std::string& client, const std::string& name, int64_t now) {
  auto over = [&](std::map<std::string, Failures>& m, const std::string& k, int limit) {
    auto it = m.find(k);
    // Reads without counting. A window of 60 seconds begun at 1000 still limits at 1059 and no
    // longer at 1060.
    return it != m.end() && it->second.windowStart + opt_.limitWindow > now && it->second.count >= limit;
  };
  return over(clientFailures_, client, opt_.failuresPerClient) ||
         over(pairFailures_, pairKey(client, name), opt_.failuresPerClientAndName);
}

void LoginService::countFailure(const std::string& client, const std::string& name, int64_t now) {
  auto add = [&](std::map<std::string, Failures>& m, const std::string& k) {
    if (m.size() >= 100000)  // rare: drop the windows that have passed
      for (auto it = m.begin(); it != m.end();)
        it = it->second.windowStart + opt_.limitWindow <= now ? m.erase(it) : std::next(it);
    if (m.size() >= 100000) return;
    Failures& f = m[k];
    // A new entry starts with windowStart 0, which counts as long past, so the first failure and
    // the first one after a window take the same path: start at now, then count 1.
    if (f.windowStart + opt_.limitWindow <= now) f = {now, 0};
    ++f.count;
  };
  add(clientFailures_, client);
  add(pairFailures_, pairKey(client, name));
}

// The map and the queue must hold the same expiry, since expire compares the two before it erases
// a session.
std::string LoginService::newSession(const std::string& account, int64_t now) {
  expire(now);
  std::string id = randomHex(16);
  sessions_[id] = {account, now + lifetime_};
  sessionOrder_.emplace_back(now + lifetime_, id);
  return id;
}

LoginService::Reply LoginService::handle(const std::string& form, const std::string& client) {
  // The form holds a single field: everything after the first '=' is taken as its value.
  auto eq = form.find('=');
  std::string field = form.substr(0, eq);
  if (eq == std::string::npos || (field != "login" && field != "session")) return {400, "bad form\n", "no login field"};
  std::string text = urlDecode(form.substr(eq + 1));
  // A '+' that was not percent-encoded reads as a space in a form.
  for (char& c : text)
    if (c == ' ') c = '+';
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  Bytes raw;
  if (!base64Decode(text, raw)) return {400, "bad base64\n", "bad base64"};
  Message m;
  if (const char* why = parseMessage(raw, key_, m)) return {400, "bad message\n", why};
  // The field name picks how the record is read, so it must agree with the type inside the
  // message.
  if (m.type != (field == "login" ? kLoginType : kSessionType)) return {400, "bad message type\n", "wrong type"};

  uint8_t digest[32];
  unsigned int dl = 0;
  // The enciphered key section identifies the message: two messages with the same RSA bytes count
  // as one, whatever their records hold.
  EVP_Digest(m.keySection.data(), m.keySection.size(), digest, &dl, EVP_sha256(), nullptr);
  const std::string d(reinterpret_cast<char*>(digest), dl);

  Reader r{m.record.data(), m.record.size()};
  std::string name, password, passport, language, app, version, address, machine;
  uint32_t accountNumber = 0, last = 0;
  bool login = field == "login";
  bool ok = login ? (r.str(name) && r.str(password) && r.u32(accountNumber))
                  : (r.str(passport) && r.u32(accountNumber));
  // Both kinds of record share this tail, and the record must end exactly after it.
  ok = ok && r.str(language) && r.str(app) && r.str(version) && r.str(address) && r.str(machine) && r.u32(last) &&
       r.at == r.n;
  if (!ok) return {400, "bad record\n", "bad record"};

  const int64_t now = clock_();
  Bytes rec;
  // Only a message that authenticated is remembered, so a stranger's
  // messages can neither fill the table nor lock anyone out.
  auto remember = [&] {
    seen_[d] = now;
    seenOrder_.emplace_back(now, d);
  };
  if (!login) {
    // No password is hashed on this path, so one lock covers it from the replay check to the new
    // session.
    std::lock_guard<std::mutex> lock(mutex_);
    reloadAccounts(now);
    expire(now);
    if (seen_.count(d)) return {403, "replayed message\n", "replayed"};
    auto it = passports_.find(passport);
    if (it != passports_.end() && it->second.expires <= now) {
      passports_.erase(it);
      it = passports_.end();
    }
    // A refusal is still status 200: the outcome is the first number of the enciphered record,
    // followed by the same sequence of field types as on success.
    if (it == passports_.end()) {
      putU32BE(rec, 2);  // account rejected
      putStr(rec, "");
      putU32BE(rec, 0);
      putStr(rec, "Unknown account.");
      putU32BE(rec, 0);
      putStr(rec, "");
      return {200, encodeReply(m, rec), "session refused"};
    }
    remember();
    const std::string account = it->second.account;
    // The passport keeps its own expiry; using it does not prolong it.
    std::string sid = newSession(account, now);
    putU32BE(rec, 0);
    putStr(rec, "");
    putU32BE(rec, 0);
    putStr(rec, "");
    putU32BE(rec, uint32_t(lifetime_));
    putStr(rec, sid);
    return {200, encodeReply(m, rec), "session " + account};
  }

  std::string storedHash;
  uint32_t number = 0;
  bool known = false;
  {
    // The first of two locked steps copies what the hash check needs, because another thread may
    // replace accounts_ once the lock is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    reloadAccounts(now);
    expire(now);
    if (seen_.count(d)) return {403, "replayed message\n", "replayed"};
    // Comes before the hash, so a client over its limit costs no hashing.
    if (tooManyFailures(client, name, now)) return {429, "too many failed logins; try again later\n", "login limited"};
    // The loop runs to the end, so if a name is listed twice the last line counts.
    for (const Account& a : accounts_)
      if (a.name == name) {
        storedHash = a.passwordHash;
        number = a.number;
        known = true;
      }
  }
  // The hash runs with no lock held; an unknown name costs the same.
  const bool good = verifyPassword(known ? storedHash : dummyHash_, password) && known;

  std::lock_guard<std::mutex> lock(mutex_);
  if (!good) {
    // The digest is not remembered here, so sending the same refused message again is checked and
    // counted again.
    countFailure(client, name, now);
    putU32BE(rec, 4);  // credentials rejected
    putStr(rec, "");
    putU32BE(rec, uint32_t(now));
    putU32BE(rec, 0);
    putU32BE(rec, 0);
    putU32BE(rec, 0);
    putStr(rec, "");
    putStr(rec, "Unknown user name or wrong password.");
    putU32BE(rec, 0);
    putStr(rec, "");
    return {200, encodeReply(m, rec), "login refused: " + name};
  }
  if (seen_.count(d)) return {403, "replayed message\n", "replayed"};  // the same message twice at once
  remember();
  // Each login has a passport of its own; an account keeps its few newest.
  std::string pass = randomHex(16);
  int64_t oldest = 0;
  int held = 0;
  std::string oldestKey;
  for (auto it = passports_.begin(); it != passports_.end();) {
    if (it->second.expires <= now) {
      it = passports_.erase(it);
      continue;
    }
    if (it->second.account == name) {
      ++held;
      // All passports get the same lifetime, so the earliest expiry marks the one issued first.
      if (oldestKey.empty() || it->second.expires < oldest) {
        oldest = it->second.expires;
        oldestKey = it->first;
      }
    }
    ++it;
  }
  // Dropping one of eight before adding the new one keeps an account at eight at most.
  if (held >= 8) passports_.erase(oldestKey);
  passports_[pass] = {name, storedHash, now + opt_.passportLifetime};
  std::string sid = newSession(name, now);
  // Fields carry no tags, so their order is the format; the refusal above writes the same sequence
  // with zeros and empty strings in place of the number, passport and session.
  putU32BE(rec, 0);
  putStr(rec, "");
  putU32BE(rec, uint32_t(now));
  putU32BE(rec, number);
  putU32BE(rec, 0);
  putU32BE(rec, 0);
  putStr(rec, pass);
  putStr(rec, "Welcome to the Solvane sample database.");
  putU32BE(rec, uint32_t(lifetime_));
  putStr(rec, sid);
  return {200, encodeReply(m, rec), "login " + name};
}

// None means that no SessionId cookie was sent; Invalid means that one was sent but is unknown,
// empty or expired. If the cookie appears twice, the last one counts.
LoginService::Session LoginService::check(const std::string& cookies) {
  std::string id;
  bool found = false;
  std::istringstream in(cookies);
  std::string part;
  while (std::getline(in, part, ';')) {
    size_t s = part.find_first_not_of(' ');
    if (s == std::string::npos) continue;
    part = part.substr(s);
    if (part.rfind("SessionId=", 0) == 0) {
      id = part.substr(10);
      found = true;
    }
  }
  if (!found) return Session::None;
  const int64_t now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  reloadAccounts(now);  // a changed or removed account's sessions end here, not at the next login
  auto it = sessions_.find(id);
  // expire is not called on this path, so the expiry is tested here. A valid check does not extend
  // the session.
  if (it == sessions_.end() || it->second.expires <= now) return Session::Invalid;
  return Session::Valid;
}

}  // namespace dataserver
