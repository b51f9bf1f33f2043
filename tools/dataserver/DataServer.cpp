/*
 * Answers the login POST, the session check of a front, the settings packets and the data
 * requests, and can spoil its answers on purpose. bind() must succeed first: it loads key,
 * settings and accounts, opens the socket and only then encodes the settings packets, because they
 * name the port. After that run() or start() serves until stop(). Each request passes through
 * handle(), which collects the matching faults, checks the session, picks or reads a body, applies
 * the content faults and writes one log line. Workers share the request log, which a mutex guards.
 */
#include "DataServer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fnmatch.h>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>

#include <httplib.h>

#include "DatabaseBuilder.h"
#include "GuardedServer.h"
#include "Packets.h"

namespace fs = std::filesystem;

namespace dataserver {

namespace {

// One table serves the parser, the log and the help text, so a new fault needs a row here and its
// effect in handle().
struct FaultName {
  const char* name;
  FaultKind kind;
  const char* help;
};
const FaultName kFaults[] = {
    {"delay", FaultKind::Delay, "delay:MS   answer after MS milliseconds (at most 60000)"},
    {"drop", FaultKind::Drop, "drop       close the connection after the headers, before any body byte"},
    {"403", FaultKind::Forbidden, "403        answer 403 Forbidden"},
    {"404", FaultKind::NotFound, "404        answer 404 Not Found"},
    {"corrupt", FaultKind::Corrupt, "corrupt    flip the bits of every body byte after the first 8"},
    {"truncate", FaultKind::Truncate, "truncate   send only the first half of the body"},
    {"wrongkey", FaultKind::WrongKey, "wrongkey   scramble with another key than the database root's"},
    {"oversize", FaultKind::Oversize, "oversize   announce 131073 bytes in the compressed wrapper"},
    {"bigendian", FaultKind::BigEndian, "bigendian  write the wrapper's and the root's magic big-endian"},
};

const char* faultName(FaultKind k) {
  for (const FaultName& f : kFaults)
    if (f.kind == k) return f.name;
  return "?";
}

const char* const kPrivateText = kPrivateSettings;

// The kind decides how handle() treats the file: icons need no session and go out unscrambled,
// imagery is scrambled but has no wrapper, and the other three have both.
enum class Kind { Quadtree, Terrain, Vector, Imagery, Icon };

// Reads the parts of a data request's name in order.
struct NameReader {
  // Only a reference, so the string must outlive the reader.
  const std::string& s;
  size_t at = 0;
  // On a mismatch the position stays where it was, so a caller can try one literal after another.
  // It moves only over matched text and so never passes the end, which compare() would answer with
  // an exception.
  bool lit(const char* t) {
    size_t n = std::strlen(t);
    if (s.compare(at, n, t) != 0) return false;
    at += n;
    return true;
  }
  // An empty path is accepted and names the root, as in "q2-0". The whole run of digits is
  // consumed before the length is judged.
  bool digits(std::string& out) {  // quadtree path, at most 32 levels
    size_t b = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '3') ++at;
    out = s.substr(b, at - b);
    return out.size() <= 32;
  }
  // Stops after five digits, so stoul cannot overflow; a sixth digit stays unread and makes the
  // following lit() or end() fail. 65535 passes and 65536 does not. The text is kept as written,
  // leading zeros included.
  bool number(std::string& out) {  // a 16-bit version or channel
    size_t b = at;
    while (at < s.size() && std::isdigit(uint8_t(s[at])) && at - b < 5) ++at;
    out = s.substr(b, at - b);
    return !out.empty() && std::stoul(out) <= 0xFFFF;
  }
  bool end() const { return at == s.size(); }
};

// Maps the query of a data request to the file that holds its answer.
bool parseDataRequest(const std::string& q, Kind& kind, std::string& file) {
  // The file name is put together from the parsed pieces. "f1c-0123-d.5.7" gives path "123",
  // channel "5" and version "7", and thus the file of that same name.
  NameReader r{q};
  std::string d, v, c;
  if (r.lit("q2-0")) {
    kind = Kind::Quadtree;
    if (!r.digits(d) || !r.end()) return false;
    file = "q2-0" + d;
    return true;
  }
  if (r.lit("lf-0-")) {
    kind = Kind::Icon;
    std::string name = q.substr(r.at);
    // The name becomes part of a file path, so a slash, a leading dot and ".." are all refused.
    // The cast to uint8_t matters because isalnum is undefined for negative values.
    if (name.empty() || name.size() > 64 || name[0] == '.' || name.find("..") != std::string::npos) return false;
    for (char ch : name)
      if (!std::isalnum(uint8_t(ch)) && ch != '_' && ch != '-' && ch != '.') return false;
    file = q;
    return true;
  }
  if (!r.lit("f1")) return false;
  // The "c" is optional for terrain and vector requests, and both spellings lead to the same "f1c"
  // file: "f1-012-t.3" reads "f1c-012-t.3". Imagery is accepted only without it.
  const bool compressed = r.lit("c");
  if (!r.lit("-0") || !r.digits(d)) return false;
  if (r.lit("-t.")) {
    kind = Kind::Terrain;
    if (!r.number(v) || !r.end()) return false;
    file = "f1c-0" + d + "-t." + v;
  } else if (r.lit("-d.")) {
    kind = Kind::Vector;
    if (!r.number(c) || !r.lit(".") || !r.number(v) || !r.end()) return false;
    file = "f1c-0" + d + "-d." + c + "." + v;
  } else if (!compressed && r.lit("-i.")) {
    kind = Kind::Imagery;
    if (!r.number(v) || !r.end()) return false;
    file = "f1-0" + d + "-i." + v;
  } else {
    return false;
  }
  return true;
}

// Takes the size from the end position and refuses a file above the limit before any memory is set
// aside for it; a file of exactly the limit passes. A short read also counts as failure, though
// out has been resized by then.
bool readFile(const fs::path& p, Bytes& out, size_t limit) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  std::streamoff n = f.tellg();
  if (n < 0 || size_t(n) > limit) return false;
  f.seekg(0);
  out.resize(size_t(n));
  f.read(reinterpret_cast<char*>(out.data()), n);
  return bool(f);
}

}  // namespace

bool parseFault(const std::string& text, Fault& out, std::string& error) {
  // The first '=' divides kind and pattern, so the pattern may hold further ones.
  // "delay:250=/svpriv?server=*" gives kind "delay", argument "250" and pattern
  // "/svpriv?server=*".
  auto eq = text.find('=');
  if (eq == std::string::npos || eq + 1 == text.size()) {
    error = "fault '" + text + "': expected KIND[:ARG]=PATTERN";
    return false;
  }
  std::string kind = text.substr(0, eq), arg;
  out.pattern = text.substr(eq + 1);
  if (auto c = kind.find(':'); c != std::string::npos) {
    arg = kind.substr(c + 1);
    kind.resize(c);
  }
  for (const FaultName& f : kFaults)
    if (kind == f.name) {
      out.kind = f.kind;
      if (f.kind == FaultKind::Delay) {
        char* end = nullptr;
        long ms = std::strtol(arg.c_str(), &end, 10);
        // strtol clamps a number too large for long, so that also ends above 60000 and is refused.
        // The *end test rejects trailing text such as "250ms".
        if (arg.empty() || *end || ms < 0 || ms > 60000) {
          error = "fault '" + text + "': delay needs milliseconds from 0 to 60000";
          return false;
        }
        out.milliseconds = int(ms);
      } else if (!arg.empty()) {
        error = "fault '" + text + "': " + kind + " takes no argument";
        return false;
      }
      return true;
    }
  error = "fault '" + text + "': unknown kind '" + kind + "'";
  return false;
}

std::string faultHelp() {
  std::string s =
      "Fault switches (repeatable): --fault KIND[:ARG]=PATTERN\n"
      "  PATTERN is a shell pattern over the request target, e.g. '/flatfile?q2-0*'.\n"
      "  The content faults work on the bytes as sent; the wrapper faults act on\n"
      "  quadtree, terrain and vector packets and on the database root.\n";
  for (const FaultName& f : kFaults) s += std::string("  ") + f.help + "\n";
  return s;
}

DataServer::DataServer(ServerOptions options) : opt_(std::move(options)) {}

DataServer::~DataServer() { stop(); }

std::string servedSettings(const std::string& settings, bool requireLogin, int authPort) {
  return settings + "\n[authServer]\n{\n[enable] " + std::string(requireLogin ? "true" : "false") + "\n[port] " +
         std::to_string(authPort) + "\n}\n";
}

bool DataServer::bind(std::string& error) {
  const fs::path db(opt_.dbDir);
  // A login service needs the accounts and its key, not the packets.
  if (!opt_.authOnly) {
    // The limit refuses a longer file and the comparison a shorter one, so only exactly kKeySize
    // bytes pass.
    if (!readFile(db / "database.key", key_, kKeySize) || key_.size() != kKeySize) {
      error = (db / "database.key").string() + ": missing or not 1016 bytes";
      return false;
    }
    wrongKey_ = key_;
    // XOR with a nonzero value changes every byte, so the wrong key differs from the real one at
    // each position.
    for (uint8_t& b : wrongKey_) b ^= 0x5C;
    Bytes text;
    if (!readFile(db / "settings.txt", text, 1 << 20)) {
      error = (db / "settings.txt").string() + ": missing or larger than 1 MB";
      return false;
    }
    settings_.assign(text.begin(), text.end());
  }
  std::vector<Account> accounts;
  // A database without an accounts file is valid: the list stays empty, login_ stays null, and
  // handle() then serves data without a session and answers the login POST with 404.
  if (fs::exists(db / "accounts.txt") && !loadAccounts((db / "accounts.txt").string(), accounts, error)) return false;
  requireLogin_ = !accounts.empty();
  if (requireLogin_) {
    PKey key = loadPrivateKey((db / "service.key").string(), error);
    if (!key) return false;
    if (opt_.sessionLifetime < 1) {
      error = "session lifetime must be at least 1 second";
      return false;
    }
    if (opt_.login.passportLifetime < 1) {
      error = "passport lifetime must be at least 1 second";
      return false;
    }
    // Works on a copy, so that the accounts path always is the database's, whatever the options
    // name.
    LoginOptions lo = opt_.login;
    lo.accountsPath = (db / "accounts.txt").string();
    login_ = std::make_unique<LoginService>(std::move(key), std::move(accounts), opt_.sessionLifetime, opt_.clock, lo);
  }
  if (!opt_.logFile.empty()) {
    logFile_.open(opt_.logFile, std::ios::app);
    if (!logFile_) {
      error = "cannot write " + opt_.logFile;
      return false;
    }
  }

  for (const std::string& a : opt_.trustedProxies) {
    // Only the syntax is checked and the parsed address is dropped; an in6_addr has room for
    // either family. clientOf() later compares the text, so an entry must be spelled the way the
    // library reports the peer.
    in6_addr any;
    if (inet_pton(AF_INET, a.c_str(), &any) != 1 && inet_pton(AF_INET6, a.c_str(), &any) != 1) {
      error = "trusted proxy '" + a + "' is not an IPv4 or IPv6 address";
      return false;
    }
  }
  {
    in6_addr any;
    if (inet_pton(AF_INET, opt_.address.c_str(), &any) != 1 && inet_pton(AF_INET6, opt_.address.c_str(), &any) != 1) {
      error = "listen address '" + opt_.address + "' is not an IPv4 or IPv6 address";
      return false;
    }
  }
  ConnectionLimits limits = opt_.limits;
  // The proxies are added to a copy of the limits and leave the options untouched.
  limits.proxies.insert(limits.proxies.end(), opt_.trustedProxies.begin(), opt_.trustedProxies.end());
  http_ = std::make_unique<GuardedServer>(limits);
  http_->set_payload_max_length(opt_.limits.maxBody);
  http_->set_tcp_nodelay(true);
  // The library listens with a backlog of 5, which drops connections when
  // many clients arrive at once; the socket is listened on again below.
  int listenFd = -1;
  http_->set_socket_options([&listenFd](socket_t fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Keeps the descriptor that the library does not hand out otherwise; it is needed for the
    // second listen() below.
    listenFd = fd;
  });
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  http_->Get(".*", h);
  http_->Post(".*", h);
  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error\n", "text/plain");
  });
  if (opt_.port < 0 || opt_.port > 65535) {
    error = "port must lie between 0 and 65535";
    return false;
  }
  if (opt_.port == 0) {
    port_ = http_->bind_to_any_port(opt_.address);
  } else if (http_->bind_to_port(opt_.address, opt_.port)) {
    port_ = opt_.port;
  } else {
    port_ = -1;
  }
  // Covers both ways of binding, since a failed bind_to_any_port gives a negative number.
  if (port_ <= 0) {
    error = "cannot listen on " + opt_.address + ":" + std::to_string(opt_.port);
    return false;
  }
  // Calling listen() again on a listening socket only changes its backlog.
  if (listenFd >= 0) ::listen(listenFd, 256);
  // The login port the engine is told; the block comes last so that it wins.
  const int authPort = opt_.authPort > 0 ? opt_.authPort : port_;
  if (!opt_.authOnly) {
    settings_ = servedSettings(settings_, requireLogin_, authPort);
    // Both packets are encoded once here, and requests without a wrapper fault just copy them.
    root_ = encodeRootPacket(key_, 1, kRootQuadtreeVersion, settings_);
    privateRoot_ = encodeRootPacket(key_, 1, kRootQuadtreeVersion, kPrivateText);
  }
  return true;
}

void DataServer::run() {
  if (http_) http_->listen_after_bind();
}

void DataServer::start() {
  // Set when run() returns. Without it, a server that ends before it reports running would leave
  // the loop below waiting forever. The shared pointer keeps the flag alive for whichever side
  // finishes last.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    run();
    *ended = true;
  });
  while (http_ && !http_->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The thread is joined before shutdown(), so run() has returned on it by then. A second call finds
// nothing to join, which lets the destructor call this after an explicit stop().
void DataServer::stop() {
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
  if (http_) http_->shutdown();
}

std::vector<std::string> DataServer::requestLog() const {
  // Returns a copy made under the lock, because workers may append while the caller reads.
  std::lock_guard<std::mutex> g(logMutex_);
  return log_;
}

// What a client sent reaches the log with its control bytes escaped, so it
// can neither end a line nor forge one.
static std::string escapeForLog(const std::string& s) {
  std::string out;
  for (char ch : s) {
    const uint8_t c = uint8_t(ch);
    // The backslash is escaped too, so a client that sends the four characters \x0a cannot be
    // mistaken for one that sent a newline. Bytes from 0x80 up pass unchanged.
    if (c < 0x20 || c == 0x7F || c == '\\') {
      // Backslash, x, two digits and the NUL make exactly five.
      char b[5];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += ch;
    }
  }
  return out;
}

// A part of a line that a client chose, cut so that no request makes a long
// line; "..." marks a cut.
static std::string cutForLog(const std::string& s) {
  // With a limit of 200, a longer part keeps 197 bytes plus the dots. The cut comes before the
  // escaping in log(), where one byte can still grow to four.
  return s.size() <= kLoggedPartMax ? s : s.substr(0, kLoggedPartMax - 3) + "...";
}

void DataServer::log(const std::string& raw) {
  const std::string line = escapeForLog(raw);
  std::lock_guard<std::mutex> g(logMutex_);
  // The min keeps the unsigned subtraction from wrapping. With 100 bytes allowed and 90 used, a
  // line of 12 is left out of memory while a later one of 8 still fits; the file gets both.
  if (line.size() <= opt_.logBytes - std::min(logSize_, opt_.logBytes)) {
    log_.push_back(line);
    logSize_ += line.size();
  }
  if (logFile_.is_open()) logFile_ << line << std::endl;
}

std::string describeStatsCookie(const std::string& cookieHeader) {
  std::string value;
  bool found = false;
  size_t pos = 0;
  // Walks the parts between semicolons and trims leading spaces. When the cookie appears more than
  // once, the last one counts.
  while (pos < cookieHeader.size()) {
    size_t end = cookieHeader.find(';', pos);
    if (end == std::string::npos) end = cookieHeader.size();
    std::string part = cookieHeader.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    if (part.rfind("PStats=", 0) == 0) {
      value = part.substr(7);
      found = true;
    }
    pos = end + 1;
  }
  if (!found) return "";
  Bytes b;
  // Five words of four bytes form the fixed part, so fewer than 20 bytes or a broken word cannot
  // be read.
  if (!base64Decode(value, b) || b.size() < 20 || b.size() % 4 != 0) return "bad";
  auto word = [&](size_t i) { return getU32LE(b.data() + 4 * i); };
  uint32_t sum = 0;
  // The first word must equal the sum of all the others, taken modulo 2^32 by unsigned overflow.
  for (size_t i = 1; i < b.size() / 4; ++i) sum += word(i);
  const uint32_t n = word(4);
  // The division bounds n before 16 * n is formed, so a huge count cannot overflow. For 52 bytes,
  // (52 - 20) / 16 = 2, and only n = 2 also meets the exact size.
  if (sum != word(0) || word(1) != 0x73827D36u || word(2) != 1 || n > (b.size() - 20) / 16 ||
      b.size() != 20 + 16 * size_t(n))
    return "bad";
  std::string out = std::to_string(word(3));
  for (uint32_t r = 0; r < n; ++r) {
    // Each record takes four words after the first five: record 1 starts at word 9, which is byte
    // 36. Its first word is printed as signed, so 0xFFFFFFFF reads -1.
    const size_t w = 5 + 4 * r;
    out += (r == 0 ? ":" : ",") + std::to_string(int32_t(word(w))) + "/" + std::to_string(word(w + 1)) + "/" +
           std::to_string(word(w + 2)) + "/" + std::to_string(word(w + 3));
  }
  return out;
}

std::string DataServer::sessionState(const httplib::Request& req) {
  // "open" means that no login is set up, which differs from "none", where one is needed but the
  // request carries no session.
  if (!login_) return "open";
  switch (login_->check(req.get_header_value("Cookie"))) {
    case LoginService::Session::Valid: return "ok";
    case LoginService::Session::Invalid: return "bad";
    default: return "none";
  }
}

std::string DataServer::clientOf(const httplib::Request& req) const {
  // The header counts only when the peer itself is a listed front; from others it is ignored, as
  // any client can send it. An empty name or one over 64 bytes falls back to the peer's address.
  for (const std::string& p : opt_.trustedProxies)
    if (p == req.remote_addr) {
      const std::string named = req.get_header_value(kClientAddressHeader);
      if (!named.empty() && named.size() <= 64) return named;
    }
  return req.remote_addr;
}

void DataServer::handle(const httplib::Request& req, httplib::Response& res) {
  const std::string& target = req.target;
  std::vector<const Fault*> faults;
  // With flags 0 a '*' also matches slashes, and the '?' in "/flatfile?q2-0*" matches the literal
  // question mark like any other character. All matching faults apply together.
  for (const Fault& f : opt_.faults)
    if (fnmatch(f.pattern.c_str(), target.c_str(), 0) == 0) faults.push_back(&f);
  std::string faultText;
  auto has = [&](FaultKind k) {
    for (const Fault* f : faults)
      if (f->kind == k) return true;
    return false;
  };
  for (const Fault* f : faults) {
    faultText += (faultText.empty() ? "" : ",") + std::string(faultName(f->kind));
    // Delays add up, so 200 and 300 hold the request for 500 ms. They come before the session
    // check and thus slow down refusals as well.
    if (f->kind == FaultKind::Delay) std::this_thread::sleep_for(std::chrono::milliseconds(f->milliseconds));
  }
  const std::string session = sessionState(req);
  std::string note;
  const std::string pstats = describeStatsCookie(req.get_header_value("Cookie"));
  // Captures by reference and reads status and note when it is called, so both must be set before.
  // Each way out of this method runs it once, directly or through fail().
  auto finish = [&] {
    log(req.method + " " + cutForLog(target) + " " + std::to_string(res.status) + " session=" + session +
        " fault=" + (faultText.empty() ? "-" : faultText) + (note.empty() ? "" : " note=" + cutForLog(note)) +
        (pstats.empty() ? "" : " pstats=" + cutForLog(pstats)));
  };
  auto fail = [&](int status, const char* text) {
    res.status = status;
    res.set_content(text, "text/plain");
    finish();
  };
  if (has(FaultKind::Forbidden)) return fail(403, "forbidden\n");
  if (has(FaultKind::NotFound)) return fail(404, "not found\n");

  Bytes body;
  std::string type = "application/octet-stream";
  bool wrapped = false, scrambled = false;
  if (req.method == "GET" && req.path == kSessionCheckPath) {
    // For a front: may the original target be served? The same rule as the
    // data requests below.
    const std::string original = req.get_header_value(kOriginalTargetHeader);
    note = original.substr(0, kLoggedPartMax);
    // The parts of a log line are divided by spaces, so a note may not contain one.
    for (char& c : note)
      if (c == ' ') c = '_';
    Kind kind = Kind::Quadtree;
    std::string file;
    // 10 is the length of "/flatfile?". An original target that does not parse is not an icon and
    // therefore needs a valid session when logins are on.
    const bool icon = original.rfind("/flatfile?", 0) == 0 && parseDataRequest(original.substr(10), kind, file) &&
                      kind == Kind::Icon;
    if (login_ && !icon && session != "ok") return fail(403, "no valid session\n");
    res.status = 204;
    finish();
    return;
  }
  if (req.method == "POST") {
    if (req.path != "/cgi-bin/client_login" || !login_) return fail(404, "not found\n");
    LoginService::Reply r = login_->handle(req.body, clientOf(req));
    note = r.note;
    for (char& c : note)
      if (c == ' ') c = '_';
    // A refused login leaves here, so the content faults further down touch successful replies
    // only.
    if (r.status != 200) return fail(r.status, r.body.c_str());
    body.assign(r.body.begin(), r.body.end());
    type = "text/plain";
  } else if (opt_.authOnly) {
    return fail(404, "not found\n");
  } else if (target == "/dbRoot.v4" || target == "/svinit" || target.rfind("/svpriv?server=", 0) == 0) {
    if (target.size() > 300) return fail(400, "bad request\n");
    RootOptions ro;
    ro.bigEndian = has(FaultKind::BigEndian);
    ro.oversize = has(FaultKind::Oversize);
    const bool priv = target.rfind("/svpriv", 0) == 0;
    // The two wrapper faults change how the packet is built, so it is encoded anew for this
    // request; otherwise a copy of the stored packet will do.
    if (ro.bigEndian || ro.oversize)
      body = encodeRootPacket(key_, 1, kRootQuadtreeVersion, priv ? kPrivateText : settings_, ro);
    else
      body = priv ? privateRoot_ : root_;
    // Overwrites the key in the packet, which starts at byte 8, while the rest stays scrambled
    // with the real one. It acts on this request's copy, so root_ stays intact.
    if (has(FaultKind::WrongKey)) std::copy(wrongKey_.begin(), wrongKey_.end(), body.begin() + 8);
  } else if (target.rfind("/flatfile?", 0) == 0) {
    Kind kind;
    std::string file;
    if (!parseDataRequest(target.substr(10), kind, file)) return fail(400, "malformed data request\n");
    if (kind != Kind::Icon && login_ && session != "ok") return fail(403, "no valid session\n");
    // A missing file and one above 64 MB give the same 404.
    if (!readFile(fs::path(opt_.dbDir) / "flatfile" / file, body, size_t(64) << 20)) return fail(404, "not found\n");
    wrapped = kind == Kind::Quadtree || kind == Kind::Terrain || kind == Kind::Vector;
    scrambled = kind != Kind::Icon;
    if (kind == Kind::Icon) type = "image/png";
  } else {
    return fail(404, "not found\n");
  }

  // The files are stored scrambled, so these faults need the plain bytes first: the first
  // scramble() takes the scrambling off and the second puts it back, with the other key if asked.
  if (scrambled && (has(FaultKind::WrongKey) || (wrapped && (has(FaultKind::Oversize) || has(FaultKind::BigEndian))))) {
    scramble(body, key_);
    if (wrapped && body.size() >= 8 && getU32LE(body.data()) == kWrapperMagic) {
      // Written while the wrapper is still little-endian, hence before the big-endian step. The
      // size becomes one more than the largest allowed, 131072 + 1.
      if (has(FaultKind::Oversize)) setU32LE(body, 4, kMaxWrappedSize + 1);
      if (has(FaultKind::BigEndian)) makeWrapperBigEndian(body);
    }
    scramble(body, has(FaultKind::WrongKey) ? wrongKey_ : key_);
  }
  // Runs after the scrambling, so it flips bytes as they are sent. The first 8 stay, and a body of
  // 8 bytes or fewer is unchanged.
  if (has(FaultKind::Corrupt))
    for (size_t i = 8; i < body.size(); ++i) body[i] ^= 0xFF;
  if (has(FaultKind::Truncate)) body.resize(body.size() / 2);

  res.status = 200;
  if (has(FaultKind::Drop)) {
    res.set_header("Connection", "close");
    // The full length is announced, then the provider fails at its first call, so the headers go
    // out and no body byte follows.
    res.set_content_provider(body.size(), type, [](size_t, size_t, httplib::DataSink&) { return false; });
  } else {
    res.set_content(reinterpret_cast<const char*>(body.data()), body.size(), type);
  }
  // Logged before the library sends the body, so a dropped or truncated answer still shows status
  // 200; the fault field tells them apart.
  finish();
}

}  // namespace dataserver
