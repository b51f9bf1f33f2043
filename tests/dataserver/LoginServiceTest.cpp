// The login service against strangers: the replay table, the limits on
// failed logins, the hash's lock and timing, passports' lifetime and
// revocation.
#include "LoginService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestClient.h"

namespace fs = std::filesystem;
using dataserver::Account;
using dataserver::LoginOptions;
using dataserver::LoginService;

namespace {

// Every service made here reads the hand-moved clock now_, and login_ holds the public key of the
// service made last. A second make() replaces login_, so forms must be built after the make()
// whose service they are meant for.
class LoginServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<LoginService> make(LoginOptions o = {}, std::vector<Account> accounts = {}) {
    if (accounts.empty()) accounts.push_back({"demo", dataserver::hashPassword("demo"), 1001});
    dataserver::PKey key = dataserver::generateServiceKey();
    // The public half is taken before the key is moved into the service below; afterwards key is
    // no longer usable here.
    pub_ = dataserver::publicKeyRecord(key);
    login_ = std::make_unique<testclient::Login>(pub_);
    // The clock lambda captures the fixture, so the service must not outlive it; the tests hold
    // theirs in a local variable.
    return std::make_unique<LoginService>(std::move(key), std::move(accounts), 60, [this] { return now_.load(); },
                                          o);
  }
  // The reply's login status (0 accepted, 4 refused), or -HTTP status.
  int logIn(LoginService& s, const std::string& user, const std::string& pw, const std::string& client = "10.0.0.1",
            std::string* passport = nullptr, std::string* session = nullptr) {
    return result(s.handle(login_->loginForm(user, pw), client), passport, session, false);
  }
  int renew(LoginService& s, const std::string& passport, std::string* session = nullptr) {
    return result(s.handle(login_->sessionForm(passport), "10.0.0.1"), nullptr, session, true);
  }
  // Folds two layers into one int: an HTTP status other than 200 turns negative, so 429 becomes
  // -429, an undecodable body gives -1, and otherwise the reply's own status is returned. The
  // out-parameters are filled from a decoded reply even if its status is a refusal, so callers
  // check the status first.
  int result(const LoginService::Reply& r, std::string* passport, std::string* session, bool renewal) {
    if (r.status != 200) return -r.status;
    auto reply = renewal ? login_->decodeSessionReply(r.body) : login_->decodeLoginReply(r.body);
    if (!reply) return -1;
    if (passport) *passport = reply->passport;
    if (session) *session = reply->sessionId;
    return int(reply->status);
  }

  // Moved by hand instead of sleeping. It is atomic because the clock may be read from the
  // guessing threads while the test runs on.
  std::atomic<int64_t> now_{1000000};
  testclient::Bytes pub_;
  std::unique_ptr<testclient::Login> login_;
};

TEST_F(LoginServiceTest, StrangersNeitherFillTheReplayTableNorLockAnyoneOut) {
  LoginOptions o;
  o.replayCapacity = 3;
  auto s = make(o);
  // Twice the table's capacity in refused logins, under six names, then the same refused bytes
  // sent twice more: a table that kept them would be full, or would answer the repeat with 403 as
  // it does for the accepted form below.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(logIn(*s, "mallory" + std::to_string(i), "guess", "10.0.0.9"), 4);
  const std::string failed = login_->loginForm("mallory", "guess");
  EXPECT_EQ(result(s->handle(failed, "10.0.0.9"), nullptr, nullptr, false), 4);
  EXPECT_EQ(result(s->handle(failed, "10.0.0.9"), nullptr, nullptr, false), 4) << "a refused message is not kept";

  // Past the table's capacity valid logins still pass; the newest are kept.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(logIn(*s, "demo", "demo"), 0) << i;
  const std::string good = login_->loginForm("demo", "demo");
  EXPECT_EQ(result(s->handle(good, "10.0.0.1"), nullptr, nullptr, false), 0);
  EXPECT_EQ(s->handle(good, "10.0.0.1").status, 403) << "an accepted message is not accepted twice";
}

TEST_F(LoginServiceTest, FailedLoginsAreLimitedPerClientAndPerClientAndName) {
  // The third failure brings the count to 3, and with a limit of 3 the next login is turned away
  // even with the right password. Counting per pair, x, x, y from client a gives 2 for (a, x), 1
  // for (a, y) and 0 for (a, demo), so demo still gets in.
  struct Case {
    const char* what;
    int perClient, perPair;
    std::vector<std::pair<std::string, std::string>> failures;  // (client, name)
    std::string client;                                          // of the valid login that follows
    bool limited;
  } cases[] = {
      {"one client guessing many names", 3, 100, {{"a", "x"}, {"a", "y"}, {"a", "z"}}, "a", true},
      {"another client is not held back", 3, 100, {{"a", "x"}, {"a", "y"}, {"a", "z"}}, "b", false},
      {"one client guessing one name", 100, 3, {{"a", "demo"}, {"a", "demo"}, {"a", "demo"}}, "a", true},
      {"the owner elsewhere is not locked out", 100, 3, {{"a", "demo"}, {"a", "demo"}, {"a", "demo"}}, "b", false},
      {"many clients guessing one name", 100, 3, {{"a", "demo"}, {"b", "demo"}, {"c", "demo"}}, "d", false},
      {"each of them once", 100, 3, {{"a", "demo"}, {"b", "demo"}, {"c", "demo"}}, "c", false},
      {"a client's other names do not count", 100, 3, {{"a", "x"}, {"a", "x"}, {"a", "y"}}, "a", false},
      {"below both limits", 3, 3, {{"a", "demo"}, {"b", "demo"}}, "a", false},
  };
  for (const Case& k : cases) {
    LoginOptions o;
    o.failuresPerClient = k.perClient;
    o.failuresPerClientAndName = k.perPair;
    o.limitWindow = 60;
    // A new service starts without failures, so no case inherits counts from the one before,
    // though now_ runs on through all of them.
    auto s = make(o);
    for (const auto& [client, name] : k.failures) EXPECT_EQ(logIn(*s, name, "wrong", client), 4) << k.what;
    EXPECT_EQ(logIn(*s, "demo", "demo", k.client), k.limited ? -429 : 0) << k.what;
    now_ += 61;
    EXPECT_EQ(logIn(*s, "demo", "demo", k.client), 0) << k.what << ": the window passes";
  }
}

TEST_F(LoginServiceTest, AnUnknownNameTakesAsLongAsAWrongPassword) {
  // The work a refusal costs, as this thread's processor time: the service
  // answers on the caller's thread, and other programs' load adds waiting,
  // not work, so no load can bring the two medians together or apart.
  auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  };
  LoginOptions o;
  o.failuresPerClient = o.failuresPerClientAndName = 1000000;  // every sample is hashed, none limited
  auto s = make(o);
  // Interleaved, so what changes over the run weighs on both alike.
  std::vector<double> known, unknown;
  for (int i = 0; i < 21; ++i)
    for (auto* out : {&known, &unknown}) {
      // Built before the clock is read, so the client's own work on the form is not part of the
      // sample.
      const std::string form = login_->loginForm(out == &known ? "demo" : "nobody", "wrong");
      const double t0 = cpuMs();
      const int status = result(s->handle(form, "10.0.0." + std::to_string(i)), nullptr, nullptr, false);
      out->push_back(cpuMs() - t0);
      ASSERT_EQ(status, 4) << "a refusal, not a limit";
    }
  std::sort(known.begin(), known.end());
  std::sort(unknown.begin(), unknown.end());
  const double k = known[known.size() / 2], u = unknown[unknown.size() / 2];
  // Only the lower side is bounded: were unknown names refused without hashing, u would fall far
  // below k. With k at 50 ms, u must exceed 30 ms.
  EXPECT_GT(u, k * 0.6) << "known " << k << " ms, unknown " << u << " ms";
}

TEST_F(LoginServiceTest, SessionChecksDoNotWaitForPasswordHashing) {
  // A costly hash makes a lock held while hashing plain to see.
  std::string slow;
  {
    // "pbkdf2-sha256:ITER:SALT:HASH" with many iterations, made by the service's own hasher.
    std::string h = dataserver::hashPassword("demo");
    // The iteration count lies between the first two colons: a is 14, just past "pbkdf2-sha256:",
    // and b is the second colon, so the salt and hash are kept and only the count changes.
    const size_t a = h.find(':') + 1, b = h.find(':', a);
    slow = h.substr(0, a) + "400000" + h.substr(b);  // a different count: never verifies, always costs
  }
  LoginOptions o;
  o.failuresPerClient = o.failuresPerClientAndName = 1000000;
  auto s = make(o, {{"demo", dataserver::hashPassword("demo"), 1001}, {"slow", slow, 1002}});
  std::string sid;
  ASSERT_EQ(logIn(*s, "demo", "demo", "10.0.0.1", nullptr, &sid), 0);
  std::vector<std::string> forms;
  // Built up front on this thread, so the guessers do not share login_ and spend their time in
  // handle().
  for (int i = 0; i < 8; ++i) forms.push_back(login_->loginForm("slow", "wrong"));
  std::atomic<bool> done{false};
  std::vector<std::thread> guessers;
  // Thread 0 takes forms 0, 2, 4, 6 and thread 1 takes 1, 3, 5, 7; done is looked at between
  // forms, so a hash in progress is finished before the join.
  for (int t = 0; t < 2; ++t)
    guessers.emplace_back([&, t] {
      for (int i = t; i < 8 && !done; i += 2) s->handle(forms[size_t(i)], "10.0.0.2");
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<double> ms;
  for (int i = 0; i < 40; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT: an early return would destroy threads still joinable, which ends
    // the program.
    EXPECT_EQ(s->check("SessionId=" + sid), LoginService::Session::Valid);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  for (auto& t : guessers) t.join();
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[ms.size() / 2], 20.0) << "median session check " << ms[ms.size() / 2] << " ms";
}

TEST_F(LoginServiceTest, PassportsExpireAndAreRevokedWithTheirAccount) {
  const fs::path file = fs::temp_directory_path() / ("accounts-" + std::to_string(getpid()) + ".txt");
  auto write = [&](const std::string& password) {
    std::ofstream(file) << dataserver::accountLine({"demo", dataserver::hashPassword(password), 1001});
  };
  write("demo");
  LoginOptions o;
  o.passportLifetime = 100;
  o.accountsPath = file.string();
  std::vector<Account> accounts;
  std::string error;
  ASSERT_TRUE(dataserver::loadAccounts(file.string(), accounts, error)) << error;
  auto s = make(o, accounts);

  std::string passport, sid;
  ASSERT_EQ(logIn(*s, "demo", "demo", "10.0.0.1", &passport), 0);
  EXPECT_EQ(renew(*s, passport), 0);
  now_ += 101;
  EXPECT_EQ(renew(*s, passport), 2) << "the passport has run out";

  ASSERT_EQ(logIn(*s, "demo", "demo", "10.0.0.1", &passport, &sid), 0);
  EXPECT_EQ(renew(*s, passport), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a file time of its own
  write("changed");
  // Only 2 of the passport's 100, so the refusal that follows comes from the password and not from
  // age.
  now_ += 2;
  EXPECT_EQ(renew(*s, passport), 2) << "a changed password revokes the passport";
  EXPECT_EQ(s->check("SessionId=" + sid), LoginService::Session::Invalid) << "and its sessions";
  EXPECT_EQ(logIn(*s, "demo", "demo"), 4);
  EXPECT_EQ(logIn(*s, "demo", "changed"), 0) << "the file is read again";
  fs::remove(file);
}

}  // namespace
