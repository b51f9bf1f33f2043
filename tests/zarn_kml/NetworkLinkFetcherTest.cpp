/*
 * Drives network links and style addresses from an opened document through real downloads to the
 * objects they leave behind. Downloads come from a loopback server and run in real time, while
 * timers follow a clock that only the test moves, so a refresh interval can be crossed to the
 * millisecond without waiting for it. A test opens a document, runs the clock until a link has a
 * fetched child, then changes the server's answer or the time and looks again. Request counts on
 * the server show whether something was fetched too often or too early.
 */
#include "KmlTestSupport.h"
#include "LoopbackHttpServer.h"

#include "bedrock/Timer.h"
#include "core/seams/LandbookContextImpl.h"
#include "kml/NetworkLinkFetcher.h"
#include "landbook/Vocabulary.h"
#include "transport/FetchPool.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

using namespace kmltest;
using ku::ZARN::LandbookContextImpl;
using ku::ZARN::NetworkLinkFetcher;

namespace {

// Timers on a clock the test moves; calls handed to the main thread run
// when the test runs them.
class VirtualClock : public ku::Timer::Manager {
public:
    ~VirtualClock() override
    {
        // Records that never ran go with the manager.
        for (ku::Timer::SyncMethod* m : mQueue)
            delete m;
    }
    // May be called from a download's thread, hence the lock and the wake-up for runUntil. mDue
    // and mNow are not locked, so timers have to be started and stopped on the thread that runs
    // the clock.
    void post(ku::Timer::SyncMethod* m) override
    {
        std::lock_guard lock(mMutex);
        mQueue.push_back(m);
        mPosted.notify_all();
    }
    // The 1 ms delay of a first load fires at the next run.
    void startTimer(ku::Timer* t) override { mDue[t] = mNow + (t->interval() <= 1 ? 0 : t->interval()); }
    // A timer's callback may stop itself or another timer while run() is working; run() looks each
    // timer up again before it fires it.
    void stopTimer(ku::Timer* t) override { mDue.erase(t); }

    // Moves the time only. A timer that has become due fires at the next run().
    void advance(int64_t ms) { mNow += ms; }
    // One turn of the event loop: runs what was handed over before it began
    // (what comes meanwhile waits for the next turn, as posted events do)
    // and the timers due by now.
    int run()
    {
        // Counts calls and timers alike, so a result of 0 means that nothing was ready in this
        // turn.
        int ran = 0;
        size_t waiting;
        {
            std::lock_guard lock(mMutex);
            waiting = mQueue.size();
        }
        for (; waiting > 0; --waiting) {
            ku::Timer::SyncMethod* m = nullptr;
            {
                // The lock is held only to take the record out. m->run() below is called without
                // it, because the call may post again and the mutex is not recursive.
                std::lock_guard lock(mMutex);
                if (mQueue.empty())
                    break;
                m = mQueue.front();
                mQueue.pop_front();
            }
            // The flag is fetched before the call and m is not used after it, so the record may be
            // gone once it has run. The flag is set last, so whoever waits on it sees the call's
            // effects.
            std::atomic<bool>* flag = m->completed;
            m->run();
            if (flag)
                flag->store(true);
            ++ran;
        }
        // Due timers are collected first, because a callback may start or stop timers and so
        // change mDue during the walk. The second look at mDue below skips one that an earlier
        // callback has stopped or put off.
        std::vector<ku::Timer*> due;
        for (auto& [t, at] : mDue)
            if (at <= mNow)
                due.push_back(t);
        for (ku::Timer* t : due) {
            auto it = mDue.find(t);
            if (it == mDue.end() || it->second > mNow)
                continue;
            // The entry is updated before the callback, so that what the callback does to its own
            // timer stands. The next time counts from now: a 10 ms timer started at 0 and run at
            // 35 fires once and is next due at 45.
            if (t->isSingleShot())
                mDue.erase(it);
            else
                it->second = mNow + t->interval();
            expire(t);
            ++ran;
        }
        return ran;
    }
    // Runs until the condition holds (true) or real seconds have passed.
    bool runUntil(const std::function<bool()>& done, double seconds = 10)
    {
        // The limit is in real seconds because downloads take real time; the virtual clock stands
        // still in here, so waiting never makes an interval pass.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            run();
            if (done())
                return true;
            std::unique_lock lock(mMutex);
            // Wakes early for a posted call. The 20 ms cap is for conditions that change without
            // one, such as the server's request counts.
            mPosted.wait_for(lock, std::chrono::milliseconds(20), [&] { return !mQueue.empty(); });
        }
        return done();
    }
    // Runs for a while of real time (downloads that should not happen).
    void settle(double seconds = 0.3) { runUntil([] { return false; }, seconds); }
    size_t timers() const { return mDue.size(); }

private:
    std::mutex mMutex;
    std::condition_variable mPosted;
    std::deque<ku::Timer::SyncMethod*> mQueue;
    // The clock time in ms at which each running timer is due; a stopped timer has no entry.
    std::map<ku::Timer*, int64_t> mDue;
    int64_t mNow = 0;
};

// Threads of this process now.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line reads like "Threads:" followed by a tab and the number. Cutting 8 characters leaves
    // the tab, which stoi skips. Without such a line the result is -1.
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

class NetworkLinkTest : public KmlTest {
protected:
    void SetUp() override
    {
        // Installed before the context and any link is touched, so that timers started by the test
        // run on this clock.
        ku::Timer::setManager(&clock);
        context = LandbookContextImpl::getSingleton();
        ASSERT_TRUE(context);
        // Links read by other tests are not served here.
        NetworkLinkFetcher::destroyAll();
    }
    void TearDown() override
    {
        // Fetchers go first, then what they had already posted is run until a turn finds nothing,
        // and only then is the clock taken away. The timeout is a shared setting that one test
        // shortens, so it is put back for the others.
        NetworkLinkFetcher::destroyAll();
        NetworkLinkFetcher::setTimeoutSeconds(30);
        while (clock.run() > 0) {
        }
        ku::Timer::setManager(nullptr);
    }

    // A document with one network link.
    static std::string linkDoc(const std::string& href, const std::string& linkExtra = "",
                               const std::string& netExtra = "")
    {
        // netExtra lands inside the NetworkLink and linkExtra inside its Link, which is where
        // refresh modes and intervals belong. The address is inserted as it is, so a caller has to
        // escape characters that are special in XML.
        return "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><NetworkLink><name>net</name>" + netExtra +
               "<Link><href>" + href + "</href>" + linkExtra + "</Link></NetworkLink></Document></kml>";
    }
    static std::string places(const std::string& body)
    {
        // The folder's name, "fetched", lets a test tell loaded content from an error folder,
        // whose name starts with the address.
        return "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Folder><name>fetched</name>" + body +
               "</Folder></kml>";
    }

    // The path only names the document, as the base its links are resolved against. The content
    // comes from memory, so no such file has to exist.
    RefPtr<SchemaObject> open(const std::string& doc, const char16_t* path = u"/nonexistent/links.kml")
    {
        RefPtr<SchemaObject> root = context->loadData(path, doc.data(), doc.size(), 2);
        EXPECT_TRUE(root);
        return root;
    }

    static NetworkLink* linkIn(SchemaObject* o)
    {
        if (!o)
            return nullptr;
        if (auto* l = dynamic_cast<NetworkLink*>(o))
            return l;
        // Walks the object fields depth first and returns the first link met, so it suits
        // documents with a single link.
        for (const Schema::Field* f : o->getSchema()->getAllFields())
            if (f->getKind() == Schema::Field::Object)
                for (size_t i = 0; i < f->getCount(o); ++i)
                    if (NetworkLink* l = linkIn(f->getObject(o, int(i))))
                        return l;
        return nullptr;
    }
    static AbstractFeature* childNamed(AbstractFeature* f, std::u16string_view name)
    {
        // Looks at direct children only. A null or something that is not a folder fails the cast
        // and gives null, so a link's fetched child can be passed without a check.
        auto* folder = dynamic_cast<AbstractFolder*>(f);
        for (size_t i = 0; folder && i < folder->getChildCount(); ++i)
            if (folder->getChild(i)->getName() == name)
                return folder->getChild(i);
        return nullptr;
    }

    VirtualClock clock;
    ku::ZARN::LandbookContext* context = nullptr;
    LoopbackHttpServer server;
};

TEST_F(NetworkLinkTest, LoadsRefreshesOnItsIntervalAndKeepsTheUsersVisibility)
{
    server.set("/places.kml", {200, places("<Placemark id=\"p1\"><name>one</name></Placemark>"
                                           "<Placemark><name>two</name></Placemark>"
                                           "<Placemark><name>three</name><visibility>0</visibility></Placemark>"),
                               0});
    RefPtr<SchemaObject> root =
        open(linkDoc(server.url("/places.kml"), "<refreshMode>onInterval</refreshMode><refreshInterval>10"
                                                "</refreshInterval>"));
    NetworkLink* link = linkIn(root.get());
    ASSERT_TRUE(link);
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild(); }));
    AbstractFeature* shown = link->getFetchedChild();
    EXPECT_EQ(NetworkLinkFetcher::count(), 1u);
    EXPECT_EQ(shown->getName(), u"fetched");
    EXPECT_EQ(shown->getParentObject(), link);
    ASSERT_TRUE(childNamed(shown, u"one") && childNamed(shown, u"two"));
    EXPECT_EQ(server.requests("/places.kml"), 1);

    // The user hides one by id and one by name, and shows the hidden one.
    childNamed(shown, u"one")->setVisibility(false);
    childNamed(shown, u"two")->setVisibility(false);
    childNamed(shown, u"three")->setVisibility(true);
    // The first placemark changes its name, so only its id can carry the user's choice over. The
    // second and third have no id and can only be recognised by name.
    server.set("/places.kml", {200, places("<Placemark id=\"p1\"><name>renamed</name></Placemark>"
                                           "<Placemark><name>two</name></Placemark>"
                                           "<Placemark><name>three</name><visibility>0</visibility></Placemark>"
                                           "<Placemark><name>four</name></Placemark>"),
                               0});
    // Not before the interval.
    clock.advance(9999);
    // Real time passes here so that a request sent too early would have arrived and been counted.
    clock.settle();
    EXPECT_EQ(server.requests("/places.kml"), 1);
    EXPECT_EQ(link->getFetchedChild(), shown);
    clock.advance(1);
    // A reload puts a new object in place, so a changed pointer is the sign that it has happened.
    // From here on the old pointer serves for comparison only.
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild() != shown; }));
    EXPECT_EQ(server.requests("/places.kml"), 2);
    AbstractFeature* reloaded = link->getFetchedChild();
    ASSERT_TRUE(childNamed(reloaded, u"renamed") && childNamed(reloaded, u"four"));
    EXPECT_FALSE(childNamed(reloaded, u"renamed")->isVisible()); // by id
    EXPECT_FALSE(childNamed(reloaded, u"two")->isVisible());     // by name
    EXPECT_TRUE(childNamed(reloaded, u"three")->isVisible());
    EXPECT_TRUE(childNamed(reloaded, u"four")->isVisible()); // new: as the document says
    EXPECT_TRUE(link->isVisible());

    // Again after the next interval; a hidden link stops being served.
    clock.advance(10000);
    // The server counts a request before it replies, so the count alone would be reached while the
    // old content is still shown.
    ASSERT_TRUE(clock.runUntil([&] { return server.requests("/places.kml") == 3 && link->getFetchedChild() != reloaded; }));
    // The link is hidden while its next refresh is pending. When that falls due no request may go
    // out, and the fetcher is expected to be gone.
    link->setVisibility(false);
    clock.advance(10000);
    clock.settle();
    EXPECT_EQ(server.requests("/places.kml"), 3);
    EXPECT_EQ(NetworkLinkFetcher::count(), 0u);
}

TEST_F(NetworkLinkTest, ResetVisibilityTakesTheDocumentsAndAHiddenLinkHidesWhatItLoads)
{
    server.set("/v.kml", {200, places("<Placemark id=\"a\"><name>a</name></Placemark>"), 0});
    // Same steps as in the test before, but with refreshVisibility set: this time the document's
    // own visibility must win over the user's.
    RefPtr<SchemaObject> root = open(linkDoc(server.url("/v.kml"), "<refreshMode>onInterval</refreshMode>"
                                                                   "<refreshInterval>5</refreshInterval>",
                                             "<refreshVisibility>1</refreshVisibility>"));
    NetworkLink* link = linkIn(root.get());
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild(); }));
    AbstractFeature* first = link->getFetchedChild();
    childNamed(first, u"a")->setVisibility(false);
    clock.advance(5000);
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild() != first; }));
    EXPECT_TRUE(childNamed(link->getFetchedChild(), u"a")->isVisible());
    EXPECT_EQ(server.requests("/v.kml"), 2);
}

TEST_F(NetworkLinkTest, WithoutAnIntervalALinkLoadsOnceAndAnEmptiedAddressTakesItsContentAway)
{
    server.set("/once.kml", {200, places("<Placemark><name>x</name></Placemark>"), 0});
    // None of these variants may refresh. An hour on the clock would be 1,200 intervals of 3
    // seconds, so even a single wrong refresh would show in the count.
    for (const char* extra : {"", "<refreshInterval>0</refreshInterval>",
                              "<refreshMode>onChange</refreshMode><refreshInterval>3</refreshInterval>",
                              "<refreshInterval>3</refreshInterval>", // onChange is the default mode
                              "<refreshInterval>-1</refreshInterval>",
                              "<refreshMode>onExpire</refreshMode><refreshInterval>3</refreshInterval>"}) {
        // The variants share one path and the server's counts only grow, so each pass compares
        // with the count at its start.
        const int before = server.requests("/once.kml");
        RefPtr<SchemaObject> root = open(linkDoc(server.url("/once.kml"), extra));
        NetworkLink* link = linkIn(root.get());
        ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild(); })) << extra;
        clock.advance(3'600'000);
        clock.settle(0.2);
        EXPECT_EQ(server.requests("/once.kml"), before + 1) << extra;
    }

    RefPtr<SchemaObject> root =
        open(linkDoc(server.url("/once.kml"), "<refreshMode>onInterval</refreshMode><refreshInterval>2</refreshInterval>"));
    NetworkLink* link = linkIn(root.get());
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild(); }));
    // The change is noticed at the next refresh, not at once, which is why the link needs an
    // interval here. With no address left the content is taken away and the link is no longer
    // served.
    link->getLink()->setHref(u"");
    clock.advance(2000);
    ASSERT_TRUE(clock.runUntil([&] { return !link->getFetchedChild(); }));
    EXPECT_FALSE(NetworkLinkFetcher::find(link));
}

TEST_F(NetworkLinkTest, FailuresBecomeErrorFoldersWithoutLoopsOrHangs)
{
    // One real second, well below the 5000 ms that the slow route waits, so that case ends in a
    // timeout and not in an answer.
    NetworkLinkFetcher::setTimeoutSeconds(1);
    server.set("/slow.kml", {200, places(""), 5000});
    server.set("/text.kml", {200, "just some words, no markup", 0});
    server.set("/empty.kml", {200, "", 0});
    server.set("/self.kml", {200, "", 0});
    server.set("/self.kml", {200, linkDoc(server.url("/self.kml"), "<refreshInterval>1</refreshInterval>"), 0});
    // These two link to each other. The opened document loads the first, that one loads the
    // second, and the second's link back is refused, so the error sits three links down.
    server.set("/ping.kml", {200, linkDoc(server.url("/pong.kml")), 0});
    server.set("/pong.kml", {200, linkDoc(server.url("/ping.kml")), 0});
    const struct {
        const char* path;
        const char16_t* description; // the start of the error folder's description
        int depth;                   // links to follow to the error folder
    } cases[] = {
        {"/missing.kml", u"The server answered with HTTP status 404", 1},
        {"/slow.kml", u"No answer from the server", 1},
        {"/text.kml", u"Parse error: ", 1},
        {"/empty.kml", u"Parse error: ", 1},
        {"/self.kml", u"Network link loads the document that holds it: ", 2},
        {"/ping.kml", u"Network link loads the document that holds it: ", 3},
    };
    for (const auto& c : cases) {
        RefPtr<SchemaObject> root = open(linkDoc(server.url(c.path)));
        NetworkLink* link = linkIn(root.get());
        ASSERT_TRUE(link);
        // Follow the links down to the one that failed.
        auto errorFolder = [&]() -> AbstractFeature* {
            // Depth 1 is the opened document's own link. Each further step goes to the link inside
            // the content fetched so far, and gives null as long as that has not arrived.
            NetworkLink* l = link;
            for (int d = 1; d < c.depth && l; ++d)
                l = l->getFetchedChild() ? linkIn(l->getFetchedChild()) : nullptr;
            AbstractFeature* f = l ? l->getFetchedChild() : nullptr;
            // Access 0 together with the Folder type marks the error folder, so ordinary content
            // that has loaded is not mistaken for it.
            return f && f->getAccess() == 0 && dynamic_cast<Folder*>(f) ? f : nullptr;
        };
        // The lookup is repeated on each turn because the inner links only exist after the outer
        // ones have loaded.
        ASSERT_TRUE(clock.runUntil([&] { return errorFolder(); }, 10)) << c.path;
        AbstractFeature* f = errorFolder();
        EXPECT_TRUE(f->getDescription().starts_with(c.description)) << c.path << ": " << utf8(f->getDescription());
        EXPECT_TRUE(f->getName().starts_with(u"http://127.0.0.1:")) << c.path;
        // No fetch runs on, however long the clock goes.
        clock.advance(60'000);
        clock.settle(0.2);
    }
    // One request each: a link that would close a loop is refused before anything is sent, and the
    // failed slow fetch is not tried again.
    EXPECT_EQ(server.requests("/self.kml"), 1);
    EXPECT_EQ(server.requests("/ping.kml"), 1);
    EXPECT_EQ(server.requests("/pong.kml"), 1);
    EXPECT_EQ(server.requests("/slow.kml"), 1);
}

TEST_F(NetworkLinkTest, LocalFilesOnlyBesideTheOpenedFileAndNeverForDownloadedDocuments)
{
    namespace fs = std::filesystem;
    // Made canonical because the expected paths are compared as text; a symbolic link in the
    // temporary folder's own path would make them differ.
    const fs::path dir = fs::weakly_canonical(tempDir() / "links-local");
    fs::create_directories(dir / "sub");
    const fs::path outside = dir.parent_path() / "links-outside.kml";
    std::ofstream(outside) << places("");
    std::ofstream(dir / "sub" / "child.kml") << places("<Placemark><name>beside</name></Placemark>");
    // Takes away what an earlier run may have left, since creating a symbolic link fails when the
    // name exists.
    fs::remove(dir / "escape.kml");
    fs::create_symlink(outside, dir / "escape.kml");
    const std::u16string base = (dir / "doc.kml").u16string();
    const std::string web = "http://h.example/maps/doc.kml";
    // The base decides what a link may reach. From a local document that is the web, or a file in
    // its folder or below, judged after dots and symbolic links are resolved. From a web document
    // it is the web only, and there a path starting with a slash means the same host, not this
    // machine's disk.
    const struct {
        std::string base;
        std::string href;
        std::u16string resolved; // empty: refused
    } cases[] = {
        {toUtf8(base), "sub/child.kml", (dir / "sub" / "child.kml").u16string()},
        {toUtf8(base), "./sub/../sub/child.kml", (dir / "sub" / "child.kml").u16string()},
        {toUtf8(base), "file://" + (dir / "sub" / "child.kml").string(),
         (dir / "sub" / "child.kml").u16string()},
        {toUtf8(base), "../links-outside.kml", u""},
        {toUtf8(base), outside.string(), u""},
        {toUtf8(base), "escape.kml", u""}, // a link out of the folder
        {toUtf8(base), "file:///etc/passwd", u""},
        {toUtf8(base), "ftp://h.example/x.kml", u""},
        {toUtf8(base), "HTTPS://h.example/x.kml", u"HTTPS://h.example/x.kml"},
        {web, "other.kml", u"http://h.example/maps/other.kml"},
        {web, "/etc/passwd", u"http://h.example/etc/passwd"},
        {web, "file:///etc/passwd", u""},
        {web, "data:text/plain,x", u""},
    };
    for (const auto& c : cases) {
        const std::u16string b = toU16(c.base);
        RefPtr<SchemaObject> root = open(linkDoc(c.href), b.c_str());
        // Opening the document may already have started serving the link. That is dropped, because
        // only the resolved address is of interest and nothing should be fetched.
        NetworkLinkFetcher::destroyAll();
        std::u16string why;
        EXPECT_EQ(NetworkLinkFetcher::resolveAddress(linkIn(root.get()), &why), c.resolved) << c.base << " " << c.href;
        if (c.resolved.empty())
            EXPECT_TRUE(why.starts_with(u"Only http and https addresses")) << c.href;
    }

    // Loaded end to end from the opened file's folder; refused ones show why.
    RefPtr<SchemaObject> root = open(linkDoc("sub/child.kml"), base.c_str());
    NetworkLink* link = linkIn(root.get());
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild(); }));
    EXPECT_TRUE(childNamed(link->getFetchedChild(), u"beside"));
    RefPtr<SchemaObject> refused = open(linkDoc("../links-outside.kml"), base.c_str());
    NetworkLink* bad = linkIn(refused.get());
    ASSERT_TRUE(clock.runUntil([&] { return bad->getFetchedChild(); }));
    EXPECT_TRUE(bad->getFetchedChild()->getDescription().starts_with(u"Only http and https addresses"));
    // A named pipe beside the file is not opened: opening it would wait for
    // a writer, on the main thread, for ever.
    fs::remove(dir / "pipe.kml");
    // Asserted and not just expected: without the pipe the link would fail for another reason and
    // the check below would say nothing about pipes.
    ASSERT_EQ(::mkfifo((dir / "pipe.kml").c_str(), 0600), 0);
    RefPtr<SchemaObject> piped = open(linkDoc("pipe.kml"), base.c_str());
    NetworkLink* pipeLink = linkIn(piped.get());
    ASSERT_TRUE(clock.runUntil([&] { return pipeLink->getFetchedChild(); }));
    EXPECT_EQ(pipeLink->getFetchedChild()->getDescription(), u"Not a regular file: " + (dir / "pipe.kml").u16string());
    fs::remove(dir / "pipe.kml");
    // A downloaded document may not reach a local file.
    server.set("/local.kml", {200, linkDoc("file://" + (dir / "sub" / "child.kml").string()), 0});
    // The opened document is local and could reach this file itself. The link in question stands
    // in the downloaded document, so that document's address has to decide.
    RefPtr<SchemaObject> remote = open(linkDoc(server.url("/local.kml")), base.c_str());
    NetworkLink* outer = linkIn(remote.get());
    ASSERT_TRUE(clock.runUntil([&] {
        // Two fetches follow each other here: the inner link exists only once the outer one has
        // its content, and its refusal shows one level further down.
        NetworkLink* inner = outer->getFetchedChild() ? linkIn(outer->getFetchedChild()) : nullptr;
        return inner && inner->getFetchedChild();
    }));
    NetworkLink* inner = linkIn(outer->getFetchedChild());
    EXPECT_TRUE(inner->getFetchedChild()->getDescription().starts_with(u"Only http and https addresses"));
}

TEST_F(NetworkLinkTest, AStyleAddressIsFetchedOnceWhileItsDownloadRuns)
{
    // Counts refusals only. Deliveries are ignored, because the test recognises success by the
    // style's id becoming known.
    struct Request : StyleSelector::StyleRequest {
        int refused = 0;
        void deliver(StyleSelector*) override {}
        void cannotDeliver() override { ++refused; }
    };
    auto* loader = StyleSelector::StyleLoader::getSingleton();
    ASSERT_TRUE(loader);
    // The 200 ms delay keeps the first download under way while the second request for the same
    // address is made.
    server.set("/styles.kml", {200, "<kml><Document><Style id=\"fetched-style\"/></Document></kml>", 200});
    Request a, b, missing, empty;
    loader->fetchStyle(toU16(server.url("/styles.kml")), &a);
    loader->fetchStyle(toU16(server.url("/styles.kml")), &b);
    loader->fetchStyle(toU16(server.url("/nothing.kml")), &missing);
    loader->fetchStyle(u"", &empty);
    // Already refused although the clock has not run since the call: an empty address is turned
    // down at once, not through a posted call.
    EXPECT_EQ(empty.refused, 1);
    // The styles read stay known by their ids.
    ASSERT_TRUE(clock.runUntil([&] { return missing.refused == 1 && SchemaObject::find(KmlId(u"fetched-style")); }));
    // Leaves time for a second download of the same address to reach the server before the
    // requests are counted.
    clock.settle(0.1);
    EXPECT_TRUE(SchemaObject::find(KmlId(u"fetched-style")));
    EXPECT_EQ(server.requests("/styles.kml"), 1);
    EXPECT_EQ(a.refused + b.refused, 0);
}

TEST_F(NetworkLinkTest, AStyleInAnotherDocumentIsFetchedOnceByTheRulesOfLinks)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::weakly_canonical(tempDir() / "styles-local");
    fs::create_directories(dir);
    std::ofstream(dir / "beside.kml") << "<kml><Document><Style id=\"blue\"><LineStyle><width>3</width></LineStyle>"
                                         "</Style></Document></kml>";
    server.set("/styles.kml", {200, "<kml><Document><Style id=\"red\"><LineStyle><width>2</width></LineStyle>"
                                    "</Style></Document></kml>", 0});
    server.set("/maps/more.kml", {200, "<kml><Document><Style id=\"green\"/></Document></kml>", 0});
    const std::u16string local = (dir / "doc.kml").u16string();
    const std::u16string web = toU16(server.url("/maps/doc.kml"));
    // The part after # picks the style and the part before it the document, resolved against the
    // base as for links. With nothing before the # the style comes from the placemark's own
    // document.
    const struct {
        std::u16string base;   // of the document holding the placemark
        std::string styleUrl;
        const char* found;     // id of the style drawn with; null: none
        std::u16string from;   // the document it comes from
        const char* path;      // fetched once; null: nothing fetched
    } cases[] = {
        {local, server.url("/styles.kml#red"), "red", toU16(server.url("/styles.kml")), "/styles.kml"},
        {web, "more.kml#green", "green", toU16(server.url("/maps/more.kml")), "/maps/more.kml"},
        {local, "beside.kml#blue", "blue", (dir / "beside.kml").u16string(), nullptr},
        {local, "#here", "here", local, nullptr},
        {local, "file:///etc/passwd#x", nullptr, u"", nullptr},
        {web, "file:///etc/passwd#x", nullptr, u"", nullptr},
        {local, server.url("/styles.kml#nosuch"), nullptr, u"", nullptr},
    };
    for (const auto& c : cases) {
        const std::string doc = "<kml><Document><Style id=\"here\"/><Placemark><name>p</name><styleUrl>" + c.styleUrl +
                                "</styleUrl><LineString><coordinates>1,2 3,4</coordinates></LineString>"
                                "</Placemark></Document></kml>";
        RefPtr<SchemaObject> root = open(doc, c.base.c_str());
        const Placemark* pm = nullptr;
        // A std::function because the lambda calls itself, which it can only do through a named
        // object that it captures.
        std::function<void(SchemaObject*)> findPm = [&](SchemaObject* o) {
            if (auto* p = dynamic_cast<Placemark*>(o))
                pm = p;
            for (const Schema::Field* f : o->getSchema()->getAllFields())
                if (f->getKind() == Schema::Field::Object)
                    for (size_t i = 0; i < f->getCount(o); ++i)
                        findPm(f->getObject(o, int(i)));
        };
        findPm(root.get());
        ASSERT_TRUE(pm) << c.styleUrl;
        // Stays null until the style can be found. The result of the wait is not checked, since
        // for some rows finding nothing is right; those wait 0.3 seconds instead of 10.
        const SchemaObject* style = nullptr;
        // Asked for every frame, as the drawing does, until it is there.
        clock.runUntil([&] { return (style = StyleSelector::styleOf(pm)) != nullptr; }, c.found ? 10 : 0.3);
        if (!c.found) {
            EXPECT_FALSE(style) << c.styleUrl;
            continue;
        }
        ASSERT_TRUE(style) << c.styleUrl;
        EXPECT_EQ(style->getId().text(), toU16(c.found));
        // The base address has no # part: it is that of the document the style was read from, not
        // of the placemark's.
        EXPECT_EQ(style->getBaseUrl()->str(), c.from) << c.styleUrl;
        if (c.path)
            EXPECT_EQ(server.requests(c.path), 1) << c.styleUrl;
    }
    // Two rows ask for this document, one for an id it has and one for an id it lacks. A missing
    // id must not cause a second download.
    EXPECT_EQ(server.requests("/styles.kml"), 1); // known, or asked once, whoever asks
}

TEST_F(NetworkLinkTest, AFailedLinkWithAnIntervalIsRetriedLaterAndLaterShowingWhatItLoadedLast)
{
    const std::string every10s = "<refreshMode>onInterval</refreshMode><refreshInterval>10</refreshInterval>";
    server.set("/feed.kml", {200, places("<Placemark><name>first</name></Placemark>"), 0});
    RefPtr<SchemaObject> root = open(linkDoc(server.url("/feed.kml"), every10s));
    NetworkLink* link = linkIn(root.get());
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild(); }));
    AbstractFeature* good = link->getFetchedChild();
    ASSERT_TRUE(childNamed(good, u"first"));

    // Failures in a row: after the first the interval holds, then each
    // further one doubles the wait; what was loaded stays shown meanwhile.
    const struct {
        // The status and body answer the try that comes after the wait, so each wait reflects the
        // failures of the rows above it: none or one gives 10 s, two give 20 s and three give 40
        // s.
        int status;
        const char* body;
        int64_t wait; // ms after the previous try
    } tries[] = {
        {503, "busy", 10'000},
        {200, "no markup at all", 10'000}, // a reply that is no document counts too
        {500, "", 20'000},
        {503, "", 40'000},
    };
    // The first successful load is already counted.
    int requests = 1;
    for (const auto& t : tries) {
        server.set("/feed.kml", {t.status, t.body, 0});
        // Stops 1 ms short of the wait to show that nothing is sent early; the single millisecond
        // below must then bring the request.
        clock.advance(t.wait - 1);
        clock.settle(0.1);
        EXPECT_EQ(server.requests("/feed.kml"), requests) << "too early before the wait of " << t.wait;
        clock.advance(1);
        ++requests;
        ASSERT_TRUE(clock.runUntil([&] { return server.requests("/feed.kml") == requests; })) << t.wait;
        // The request is counted before its reply is handled. This pause lets the failure be taken
        // in and the next try be scheduled before the clock moves again.
        clock.settle(0.1);
        EXPECT_EQ(link->getFetchedChild(), good) << t.wait;
    }
    // Back again: the new content, and the interval as before.
    server.set("/feed.kml", {200, places("<Placemark><name>second</name></Placemark>"), 0});
    // Four failures in a row have doubled the wait to 80,000 ms, again approached with 1 ms to
    // spare.
    clock.advance(79'999);
    clock.settle(0.1);
    EXPECT_EQ(server.requests("/feed.kml"), requests);
    clock.advance(1);
    ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild() != good; }));
    EXPECT_TRUE(childNamed(link->getFetchedChild(), u"second"));
    clock.advance(10'000);
    // One request for the recovery and one more after only 10 s, which shows that a success has
    // set the wait back to the interval.
    ASSERT_TRUE(clock.runUntil([&] { return server.requests("/feed.kml") == requests + 2; }));

    // Never loaded yet: the error folder shows, and the link still tries.
    server.set("/down.kml", {503, "", 0});
    RefPtr<SchemaObject> other = open(linkDoc(server.url("/down.kml"), every10s));
    NetworkLink* down = linkIn(other.get());
    ASSERT_TRUE(clock.runUntil([&] { return down->getFetchedChild(); }));
    EXPECT_EQ(down->getFetchedChild()->getDescription(), u"The server answered with HTTP status 503");
    server.set("/down.kml", {200, places("<Placemark><name>up</name></Placemark>"), 0});
    clock.advance(10'000);
    // While the error folder is shown it has no child of this name, so the condition holds only
    // once the real content has replaced it.
    ASSERT_TRUE(clock.runUntil([&] { return childNamed(down->getFetchedChild(), u"up"); }));
}

TEST_F(NetworkLinkTest, ASuperOverlayLoadsThroughABoundedPoolWhileTheMainThreadStaysResponsive)
{
    // A quadtree of documents six levels deep, each linking its four
    // children, as large imagery is published: 5,460 nested links.
    constexpr int branching = 4, nodes = 5460;
    // Node n links to nodes 4n + 1 to 4n + 4, so the number alone gives the children. Node 0 has 1
    // to 4, node 1364 has 5457 to 5460, and node 1365 would start at 5461, past the end, so it is
    // the first leaf.
    auto doc = [&](int node) {
        std::string body = "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>n" +
                           std::to_string(node) + "</name>";
        for (int c = branching * node + 1; c <= branching * node + branching && c <= nodes; ++c)
            body += "<NetworkLink><name>l" + std::to_string(c) + "</name><Link><href>" +
                    server.url("/n" + std::to_string(c) + ".kml") + "</href></Link></NetworkLink>";
        if (branching * node + 1 > nodes)
            body += "<Placemark><name>leaf</name></Placemark>";
        return body + "</Document></kml>";
    };
    // Starts at 1 because node 0 is opened from memory and never requested; the total of requests
    // can therefore be compared with the number of nodes.
    for (int n = 1; n <= nodes; ++n)
        server.set("/n" + std::to_string(n) + ".kml", {200, doc(n), 0});
    // Taken before the document is opened, so that the server's accepting thread and whatever else
    // already runs does not count against the limit below.
    const int threadsBefore = threadCount();
    RefPtr<SchemaObject> root = open(doc(0));
    // Pump the main thread as its event loop does, timing every pump by the
    // main thread's own time (a loaded machine's waits are not its work).
    auto threadSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    double longest = 0;
    int mostThreads = 0;
    auto pump = [&] {
        const double start = threadSeconds();
        clock.run();
        longest = std::max(longest, threadSeconds() - start);
        // Sampled once after each pump, so this is the highest number seen at those moments.
        mostThreads = std::max(mostThreads, threadCount());
    };
    std::function<size_t(SchemaObject*)> leaves = [&](SchemaObject* o) -> size_t {
        size_t n = 0;
        // A link counts what it has fetched, or nothing yet, so the sum reaches the expected
        // number only when all branches have loaded to the bottom.
        if (auto* link = dynamic_cast<NetworkLink*>(o))
            return link->getFetchedChild() ? leaves(link->getFetchedChild()) : 0;
        if (auto* pm = dynamic_cast<Placemark*>(o))
            return pm->getName() == u"leaf" ? 1 : 0;
        for (const Schema::Field* f : o->getSchema()->getAllFields())
            if (f->getKind() == Schema::Field::Object)
                for (size_t i = 0; i < f->getCount(o); ++i)
                    n += leaves(f->getObject(o, int(i)));
        return n;
    };
    // Nodes 1 to 1364 have children, which is 5459 / 4 rounded down, leaving 5460 - 1364 = 4096
    // leaves.
    const size_t expectedLeaves = size_t(nodes - (nodes - 1) / branching);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < until) {
        pump();
        // The cheap tests come first, because counting leaves walks the whole tree. It is done
        // outside pump(), so its cost does not enter the measured time. An idle pool is not enough
        // by itself, as the last replies may still wait to be handled.
        if (server.totalRequests() >= nodes && ku::Network::FetchPool::shared().pending() == 0)
            done = leaves(root.get()) == expectedLeaves;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done) << server.totalRequests() << " of " << nodes << " requests, " << leaves(root.get())
                      << " leaves";
    EXPECT_EQ(server.totalRequests(), nodes); // each document once
    // Visible links that have loaded are still served, one fetcher for each link in the tree.
    EXPECT_EQ(NetworkLinkFetcher::count(), size_t(nodes));
    // Under a sanitizer's checks every step takes some times as long.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double allowed = 0.050 * 4;
#else
    constexpr double allowed = 0.050;
#endif
    EXPECT_LT(longest, allowed) << "longest pump " << longest * 1000 << " ms";
    // The pool's one worker and the server's threads for the few
    // connections the pool keeps.
    EXPECT_LE(mostThreads - threadsBefore, 16) << mostThreads << " threads, " << threadsBefore << " before";
}

TEST_F(NetworkLinkTest, AFetchThatCannotStartFailsIntoTheErrorFolder)
{
    // Without a thread to be had (the process's limit reached) the link
    // shows why, and the program goes on.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts a thread";
#endif
    server.set("/any.kml", {200, places(""), 0});
    // The check below forks, and a forked child has only the calling thread. With no worker
    // running at the fork, the child's pool has to start one, which is the step that must fail.
    ASSERT_TRUE(clock.runUntil([] { return !ku::Network::FetchPool::shared().workerRunning(); }, 10));
    // Runs in the forked child and reports by exit code: 0 for the expected error folder, 1 for
    // anything else, 2 and 3 when the conditions could not be set up.
    auto child = [&] {
        // The limit on processes does not bind root, so the child gives that up first. The group
        // goes before the user, because afterwards the right to change it is lost.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(2);
        // Threads count towards this limit, so with 0 no new one can be created.
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            std::_Exit(3);
        RefPtr<SchemaObject> root = open(linkDoc(server.url("/any.kml")));
        NetworkLink* link = linkIn(root.get());
        const bool shown = clock.runUntil([&] { return link && link->getFetchedChild(); }, 10);
        // _Exit skips destructors. The server's would join threads that exist only in the parent.
        std::_Exit(shown && link->getFetchedChild()->getDescription() == u"The address cannot be fetched" ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(NetworkLinkTest, RedirectsAreFollowedABoundedNumberOfTimesToWebAddressesOnly)
{
    server.set("/doc.kml", {200, places("<Placemark><name>moved</name></Placemark>"), 0});
    // The chain uses the three forms a Location can take: a path on the same host here, a full
    // address next, and a name relative to the current address last.
    server.set("/r1", {302, "", 0, {"Location: /r2"}});
    server.set("/r2", {301, "", 0, {"Location: " + server.url("/r3")}});
    server.set("/r3", {307, "", 0, {"Location: doc.kml"}});
    server.set("/loop", {302, "", 0, {"Location: /loop"}});
    server.set("/file", {302, "", 0, {"Location: file:///etc/passwd"}});
    server.set("/ftp", {302, "", 0, {"Location: ftp://127.0.0.1/doc.kml"}});
    // A redirect without a Location has nowhere to go, so its own status is what gets reported.
    server.set("/nowhere", {302, "", 0, {}});
    const struct {
        const char* path;
        const char16_t* description; // empty: the document is shown
        int requests;                // of the path itself
    } cases[] = {
        {"/r1", u"", 1},
        {"/loop", u"The server answered with HTTP status 302", 6}, // the first and five redirects
        {"/file", u"The server answered with HTTP status 302", 1},
        {"/ftp", u"The server answered with HTTP status 302", 1},
        {"/nowhere", u"The server answered with HTTP status 302", 1},
    };
    for (const auto& c : cases) {
        RefPtr<SchemaObject> root = open(linkDoc(server.url(c.path)));
        NetworkLink* link = linkIn(root.get());
        ASSERT_TRUE(clock.runUntil([&] { return link->getFetchedChild(); })) << c.path;
        AbstractFeature* shown = link->getFetchedChild();
        // Tests the first character: an empty description in the table means that the redirects
        // should end at the document itself.
        if (*c.description) {
            EXPECT_EQ(shown->getDescription(), c.description) << c.path;
        } else {
            EXPECT_EQ(shown->getName(), u"fetched") << c.path;
            EXPECT_TRUE(childNamed(shown, u"moved")) << c.path;
        }
        EXPECT_EQ(server.requests(c.path), c.requests) << c.path;
    }
    // Only the first row ends at this document, and it must get there with a single download.
    EXPECT_EQ(server.requests("/doc.kml"), 1);
}

} // namespace
