/*
 * Turns the front's options into files nginx can run from: two encoded settings packets, a site
 * file with the server block, and a whole configuration that includes the site file. Text options
 * are checked first, because they are pasted into configuration text that has no other escaping.
 * The database's key, settings and accounts are read next, and only then are folders made and
 * files written. In the result nginx serves data packets straight from the database folder and
 * passes logins and session checks to the login service. A failed write stops the run and leaves
 * the files already written in place.
 */
#include "NginxFront.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "DataServer.h"
#include "DatabaseBuilder.h"
#include "LoginService.h"
#include "Packets.h"

namespace fs = std::filesystem;

namespace dataserver {

namespace {

// The size is compared after the whole file has been read, and a file of exactly limit bytes
// passes. An empty file reads as success with an empty string, so callers that need content check
// the size themselves.
bool readAll(const fs::path& p, std::string& out, size_t limit) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return out.size() <= limit;
}

// Replaces the file's contents. One test after close is enough: a failed open or write leaves the
// stream in a failed state, and close flushes the buffer, so a full disk shows up here too.
bool writeAll(const fs::path& p, const void* data, size_t n, std::string& error) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(n));
  f.close();
  if (!f) {
    error = "cannot write " + p.string();
    return false;
  }
  return true;
}

// A path nginx takes in double quotes: no quote, backslash, variable sign,
// braces, semicolon or control character.
bool plainPath(const std::string& s) {
  // Only absolute paths pass. Spaces and bytes from 0x80 up are allowed since the paths are
  // written in quotes; a line break is not, as it would also end the '#' comments that the paths
  // appear in.
  if (s.empty() || s[0] != '/') return false;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '"' || ch == '\\' || ch == '$' || ch == '{' || ch == '}' || ch == ';')
      return false;
  }
  return true;
}

// At most five digits are accepted, which keeps std::stoi from overflowing. "0" and "65536" fail
// the range test, while "08080" is read as 8080. port may be overwritten even when the result is
// false.
bool portOf(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

// "PORT", "HOST:PORT" or "[IPv6]:PORT"; the host of letters, digits, dots,
// dashes and (inside brackets) colons.
bool endpoint(const std::string& text, bool needHost, int& port) {
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and 8080. An IPv6
  // address without brackets leaves colons in the host and is refused by the last loop.
  size_t colon = text.rfind(':');
  std::string host;
  if (colon == std::string::npos) {
    // A bare port is enough to listen on but not to reach a login service, so the caller decides
    // whether a host is needed.
    if (needHost) return false;
    return portOf(text, port);
  }
  host = text.substr(0, colon);
  if (!portOf(text.substr(colon + 1), port) || host.empty()) return false;
  if (host.front() == '[') {
    // The shortest accepted form has one character between the brackets; "[]" is refused.
    if (host.size() < 3 || host.back() != ']') return false;
    for (size_t i = 1; i + 1 < host.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
    return true;
  }
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return true;
}

// The name goes into the "user" directive without quotes, so only lowercase letters, digits, '_'
// and '-' pass, with a letter or '_' first and at most 32 characters.
bool userName(const std::string& s) {
  if (s.empty() || s.size() > 32 || !(std::islower(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_' &&
        c != '-')
      return false;
  return true;
}

// Adds quotes without escaping anything. This is right only for paths built from folders that
// passed plainPath plus fixed file names.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

bool writeNginxFront(const FrontOptions& o, FrontFiles& out, std::string& error) {
  // Clears results of an earlier call. The three paths in out are filled only at the very end, but
  // loginRequired and publicPort are set before the files are written.
  out = FrontFiles{};
  if (o.dbDir.empty()) {
    error = "no database folder";
    return false;
  }
  std::error_code ec;
  // nginx resolves relative paths against its own prefix, not the folder this program was started
  // in, so both folders are made absolute. If that fails the path comes back empty, which
  // plainPath refuses.
  const fs::path db = fs::absolute(o.dbDir, ec).lexically_normal();
  const fs::path dir = fs::absolute(o.outDir.empty() ? (fs::path(o.dbDir) / "nginx") : fs::path(o.outDir), ec)
                           .lexically_normal();
  if (!plainPath(db.string()) || !plainPath(dir.string())) {
    error = "the database and output folders must be paths without quotes, backslashes, '$', braces or ';'";
    return false;
  }
  int listenPort = 0;
  if (!endpoint(o.listen, false, listenPort)) {
    error = "listen '" + o.listen + "': expected PORT, ADDRESS:PORT or [IPv6]:PORT";
    return false;
  }
  std::vector<std::string> logins;
  {
    size_t from = 0;
    for (;;) {
      const size_t comma = o.login.find(',', from);
      const std::string one = o.login.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      int p = 0;
      if (!endpoint(one, true, p)) {
        error = "login '" + one + "': expected ADDRESS:PORT";
        return false;
      }
      logins.push_back(one);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (logins.empty() || logins.size() > 64) {
      error = "login: one to 64 ADDRESS:PORT, separated by commas";
      return false;
    }
  }
  // Zero passes on purpose: it selects the listening port further down.
  if (o.publicPort < 0 || o.publicPort > 65535) {
    error = "the public port must lie between 1 and 65535";
    return false;
  }
  if (!o.user.empty() && !userName(o.user)) {
    error = "user '" + o.user + "' is not a user name";
    return false;
  }

  // The settings and root as this front serves them: they name its port as
  // the login port.
  std::string key, settings;
  // readAll refuses a longer file and the second test a shorter one, so the key has exactly the
  // length encodeRootPacket requires; it throws for any other.
  if (!readAll(db / "database.key", key, kKeySize) || key.size() != kKeySize) {
    error = (db / "database.key").string() + ": missing or not 1016 bytes";
    return false;
  }
  if (!readAll(db / "settings.txt", settings, 1 << 20)) {
    error = (db / "settings.txt").string() + ": missing or larger than 1 MB";
    return false;
  }
  std::vector<Account> accounts;
  // A database without accounts.txt is open to everyone. A file that exists but cannot be loaded
  // stops the run instead, so a bad file does not turn into a front without logins.
  if (fs::exists(db / "accounts.txt") && !loadAccounts((db / "accounts.txt").string(), accounts, error)) return false;
  out.loginRequired = !accounts.empty();
  // The two ports differ when something forwards to the front: listening on 8080 with a public
  // port of 443 must announce 443, because clients connect to the announced one.
  out.publicPort = o.publicPort ? o.publicPort : listenPort;

  const fs::path rootDir = dir / "root", run = dir / "run";
  // The error code is ignored and the folder itself is tested, so folders kept from an earlier run
  // are fine. run/tmp has to exist beforehand because nginx creates only the last level of its
  // temporary folders.
  for (const fs::path& d : {dir, rootDir, run, run / "tmp"}) {
    fs::create_directories(d, ec);
    if (!fs::is_directory(d)) {
      error = "cannot make " + d.string();
      return false;
    }
  }
  const Bytes keyBytes(key.begin(), key.end());
  const Bytes root = encodeRootPacket(keyBytes, 1, kRootQuadtreeVersion,
                                      servedSettings(settings, out.loginRequired, out.publicPort));
  const Bytes priv = encodeRootPacket(keyBytes, 1, kRootQuadtreeVersion, kPrivateSettings);
  // The second packet is not attempted once the first has failed, so error describes the first
  // failure.
  if (!writeAll(rootDir / "dbRoot.v4", root.data(), root.size(), error) ||
      !writeAll(rootDir / "svpriv", priv.data(), priv.size(), error))
    return false;

  // Packets are kept by browsers and caches as long as their names stay:
  // versioned names a day, quadtree packets (rewritten in place when the
  // database is rebuilt) an hour. Behind a login only the client keeps them.
  const std::string scope = out.loginRequired ? "private" : "public";
  // The site text uses upstream, map and proxy_cache_path, which nginx accepts only at the http
  // level. The file must therefore be included inside an http block, not inside a server.
  std::ostringstream site;
  site << "# The web-server front of the globe database " << db.string() << ",\n"
       << "# made by `dataserver nginx`. Packets come from the database's files,\n"
       << "# the settings from " << rootDir.string() << ", the logins and the\n"
       << "# session checks of the data requests from `dataserver serve --auth-only`.\n\n"
       << "upstream solvane_login {\n";
  // nginx spreads requests over these entries in turn, so consecutive checks of one session may
  // reach different login services.
  for (const std::string& l : logins) site << "    server " << l << ";\n";
  // The packet map rebuilds file names from matched pieces, so only these shapes reach the disk:
  // "f1-012-t.3" becomes "f1c-012-t.3". In /flatfile nginx runs the "if" before auth_request and
  // try_files last, which gives the order 400, 403, 404. Only 204 answers are cached, under the
  // session cookie. An icon's answer must stay out: it says nothing about the session, yet would
  // admit later data requests under the same key. HTTP/1.1 with an empty Connection header is what
  // lets upstream connections be reused. The address header replaces any the client sent.
  site << "    keepalive 16;\n"
       << "    keepalive_timeout 4s; # the login service closes idle connections after 5 s\n"
       << "}\n\n"
       << "# The file of a data request's name, as the service reads the name;\n"
       << "# empty for a malformed one.\n"
       << "map $args $solvane_packet {\n"
       << "    default \"\";\n"
       << "    \"~^(?<sv_q>q2-0[0-3]{0,32})$\" $sv_q;\n"
       << "    \"~^f1-0(?<sv_ip>[0-3]{0,32})-i\\.(?<sv_iv>[0-9]{1,5})$\" f1-0$sv_ip-i.$sv_iv;\n"
       << "    \"~^f1c?-0(?<sv_tp>[0-3]{0,32})-t\\.(?<sv_tv>[0-9]{1,5})$\" f1c-0$sv_tp-t.$sv_tv;\n"
       << "    \"~^f1c?-0(?<sv_dp>[0-3]{0,32})-d\\.(?<sv_dc>[0-9]{1,5})\\.(?<sv_dv>[0-9]{1,5})$\" "
          "f1c-0$sv_dp-d.$sv_dc.$sv_dv;\n"
       << "    \"~^(?<sv_icon>lf-0-(?!\\.)(?!.*\\.\\.)[A-Za-z0-9_.-]{1,64})$\" $sv_icon;\n"
       << "}\n\n"
       << "# The session check's answers are kept a few seconds per session, so\n"
       << "# tiles do not each wait on the login service; a session ended there\n"
       << "# is refused here within that time. Only live sessions are kept: a\n"
       << "# request without the cookie, and an icon (which needs none), always ask.\n"
       << "proxy_cache_path " << quoted(run / "sessions") << " levels=1:2 keys_zone=solvane_sessions:4m"
       << " max_size=64m inactive=1m use_temp_path=off;\n\n"
       << "map $cookie_SessionId $solvane_session_cookie {\n"
       << "    \"\" \"\";\n"
       << "    default \"SessionId=$cookie_SessionId\";\n"
       << "}\n\n"
       << "map $cookie_SessionId $solvane_no_session {\n"
       << "    \"\" 1;\n"
       << "    default 0;\n"
       << "}\n\n"
       << "map $solvane_packet $solvane_icon {\n"
       << "    \"~^lf-0-\" 1;\n"
       << "    default 0;\n"
       << "}\n\n"
       << "map $solvane_packet $solvane_cache {\n"
       << "    default \"" << scope << ", max-age=3600\";\n"
       << "    \"~^f1\" \"" << scope << ", max-age=86400\";\n"
       << "    \"~^lf-0-\" \"public, max-age=86400\";\n"
       << "}\n\n"
       << "server {\n"
       << "    listen " << o.listen << ";\n"
       << "    server_tokens off;\n"
       << "    root " << quoted(db) << ";\n"
       << "    types { image/png png; }\n"
       << "    default_type application/octet-stream;\n\n"
       << "    # The settings and the database root, naming this front's port " << out.publicPort << "\n"
       << "    # for the login.\n"
       << "    location = /dbRoot.v4 {\n"
       << "        alias " << quoted(rootDir / "dbRoot.v4") << ";\n"
       << "        add_header Cache-Control \"no-cache\";\n"
       << "    }\n"
       << "    location = /svinit {\n"
       << "        alias " << quoted(rootDir / "dbRoot.v4") << ";\n"
       << "        add_header Cache-Control \"no-cache\";\n"
       << "    }\n"
       << "    location = /svpriv {\n"
       << "        if ($args !~ \"^server=\") { return 404; }\n"
       << "        alias " << quoted(rootDir / "svpriv") << ";\n"
       << "        add_header Cache-Control \"no-cache\";\n"
       << "    }\n\n"
       << "    # The login and session messages.\n"
       << "    location = /cgi-bin/client_login {\n"
       << "        client_max_body_size 64k;\n"
       << "        proxy_pass http://solvane_login;\n"
       << "        proxy_http_version 1.1;\n"
       << "        proxy_set_header Connection \"\";\n"
       << "        proxy_set_header " << kClientAddressHeader << " $remote_addr;\n"
       << "    }\n\n"
       << "    # Data requests: the name, then the session, then the file, in the\n"
       << "    # service's order (400, 403, 404).\n"
       << "    location = /flatfile {\n"
       << "        if ($solvane_packet = \"\") { return 400; }\n"
       << "        auth_request /_solvane_session;\n"
       << "        add_header Cache-Control $solvane_cache;\n"
       << "        try_files /flatfile/$solvane_packet =404;\n"
       << "    }\n"
       << "    location = /_solvane_session {\n"
       << "        internal;\n"
       << "        proxy_pass http://solvane_login" << kSessionCheckPath << ";\n"
       << "        proxy_pass_request_body off;\n"
       << "        proxy_set_header Content-Length \"\";\n"
       << "        proxy_set_header " << kOriginalTargetHeader << " $request_uri;\n"
       << "        proxy_set_header " << kClientAddressHeader << " $remote_addr;\n"
       << "        # The service sees the one session the cache keys on.\n"
       << "        proxy_set_header Cookie $solvane_session_cookie;\n"
       << "        proxy_http_version 1.1;\n"
       << "        proxy_set_header Connection \"\";\n"
       << "        proxy_cache solvane_sessions;\n"
       << "        proxy_cache_key $cookie_SessionId;\n"
       << "        proxy_cache_valid 204 " << kSessionCacheSeconds << "s;\n"
       << "        proxy_cache_bypass $solvane_no_session $solvane_icon;\n"
       << "        proxy_no_cache $solvane_no_session $solvane_icon;\n"
       << "        # No cache lock: the requests of a session whose answer just ended\n"
       << "        # would wait half a second each for the first one's check.\n"
       << "        proxy_cache_lock off;\n"
       << "    }\n\n"
       << "    location / {\n"
       << "        return 404;\n"
       << "    }\n"
       << "}\n";
  const std::string siteText = site.str();
  const fs::path sitePath = dir / "solvane-site.conf", confPath = dir / "nginx.conf";
  // The site file is written before the configuration that includes it, so a new nginx.conf does
  // not appear without its site file.
  if (!writeAll(sitePath, siteText.data(), siteText.size(), error)) return false;

  std::ostringstream conf;
  // The pid file, logs and temporary folders all lie under run, so nginx can be started by a user
  // who has no access to its system-wide default folders.
  conf << "# A whole nginx configuration around " << sitePath.filename().string() << ", made by\n"
       << "# `dataserver nginx`. Run it with\n"
       << "#   nginx -p " << run.string() << " -e " << (run / "error.log").string() << " -c "
       << confPath.string() << "\n"
       << "# or include the site file in the http block of an nginx of your own.\n";
  // Without this line nginx picks its built-in user. The directive has an effect only when the
  // master process runs with root rights.
  if (!o.user.empty()) conf << "user " << o.user << ";\n";
  // The open file cache rechecks a file after 30 s, so a packet replaced on disk can still be
  // served in its earlier state for that long, on top of the clients' own caching.
  conf << "worker_processes auto;\n"
       << "pid " << quoted(run / "nginx.pid") << ";\n"
       << "error_log " << quoted(run / "error.log") << " warn;\n\n"
       << "events {\n    worker_connections 4096;\n}\n\n"
       << "http {\n"
       << "    access_log " << quoted(run / "access.log") << " combined buffer=64k flush=1s;\n"
       << "    client_body_temp_path " << quoted(run / "tmp" / "body") << ";\n"
       << "    proxy_temp_path " << quoted(run / "tmp" / "proxy") << ";\n"
       << "    fastcgi_temp_path " << quoted(run / "tmp" / "fastcgi") << ";\n"
       << "    uwsgi_temp_path " << quoted(run / "tmp" / "uwsgi") << ";\n"
       << "    scgi_temp_path " << quoted(run / "tmp" / "scgi") << ";\n"
       << "    sendfile on;\n"
       << "    tcp_nodelay on;\n"
       << "    keepalive_timeout 65;\n"
       << "    keepalive_requests 10000;\n"
       << "    open_file_cache max=10000 inactive=60s;\n"
       << "    open_file_cache_valid 30s;\n"
       << "    include " << quoted(sitePath) << ";\n"
       << "}\n";
  const std::string confText = conf.str();
  if (!writeAll(confPath, confText.data(), confText.size(), error)) return false;
  out.config = confPath.string();
  out.site = sitePath.string();
  out.runDir = run.string();
  return true;
}

}  // namespace dataserver
