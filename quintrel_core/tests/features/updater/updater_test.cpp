/*
 * Exercises desktop self-update from the feed text up to the end of the process. AppcastServerTest
 * answers on a loopback server with whatever response holds, so a real AppcastFeedBackend fetches
 * over HTTP while logs.time supplies virtual time for timeouts and the schedule. What the backend
 * finds goes to a listener: either the recording one, which keeps it as strings, or a
 * DesktopUpdater, which turns it into an offer or a quit. Where only the calls and their order
 * matter, a scripted backend replaces the network and the test plays the feed checker's part
 * through the captured listener. The track store and the installer ending are tested without a
 * server.
 */
#include "quintrel_core/features/updater/data/appcast_feed.h"
#include "quintrel_core/features/updater/data/appcast_feed_backend.h"
#include "quintrel_core/features/updater/data/desktop_update_track_store.h"
#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace quintrel {
namespace {

using testing::runTask;

// Counts entries whose whole text equals the message: the comparison yields 0 or 1, which is added
// up. A message with extra text around it is not counted.
int countMessages(testing::LoggingTestScope &logs, const QString &message)
{
    int n = 0;
    for (const auto &entry : logs.entries())
        n += entry.message == message;
    return n;
}

// Counts by event name, the first half of what the logging backend stores per event, and ignores
// the rest of it.
int countEvents(testing::LoggingTestScope &logs, const char *name)
{
    int n = 0;
    for (const auto &event : logs.backend->events)
        n += event.first == QLatin1String(name);
    return n;
}

// Pins the file name for the two tracks and what happens to an untidy base address. The server
// tests build their own address through the same function, so a change here moves the path they
// expect as well.
TEST(DesktopUpdateFeed, FeedUrlsFollowTheBaseAndTheTrack)
{
    const QString base = QStringLiteral("https://quintrel.example.test/updates");
    EXPECT_EQ(desktopUpdateFeedUrl(base, DesktopUpdateTrack::stable), base + QStringLiteral("/appcast-linux.xml"));
    // The base arrives as two spaces, the address, a slash and one more space. Both the blanks and
    // the slash have to go, or the result would hold a blank or a double slash before the file
    // name.
    EXPECT_EQ(desktopUpdateFeedUrl(QStringLiteral("  ") + base + QStringLiteral("/ "), DesktopUpdateTrack::beta),
        base + QStringLiteral("/appcast-linux-beta.xml"));
    // A base of blanks only counts as not configured and gives no address at all, rather than a
    // bare file name.
    EXPECT_EQ(desktopUpdateFeedUrl(QStringLiteral(" \t"), DesktopUpdateTrack::stable), std::nullopt);

    testing::LoggingTestScope logs;
    // Does nothing on any call. It exists only because forHost takes a backend by reference, even
    // when no updater comes of it.
    class NoFramework final : public UpdateFrameworkBackend {
        void addListener(UpdateFrameworkListener *) override { }
        QCoro::Task<> setScheduledCheckInterval(qint64) override { co_return; }
        QCoro::Task<> setFeedUrl(QString) override { co_return; }
        QCoro::Task<> checkForUpdates(bool) override { co_return; }
    } framework;
    // No updater is made without a feed, so callers have to expect a null pointer. The reason is
    // left in the log, which the next checks read from the last entry.
    EXPECT_EQ(DesktopUpdater::forHost(framework, {}, DesktopUpdateTrack::stable, QStringLiteral("   ")), nullptr);
    const auto entries = logs.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, QStringLiteral("Self-update is off for this build."));
    // Compares the whole field object, so an added, missing or renamed field fails here too. The
    // expected values also tie this test to a host reported as linux and to a release build.
    EXPECT_EQ(
        *entries.back().fields, (Json {{"reason", "noFeedConfigured"}, {"platform", "linux"}, {"releaseBuild", true}}));
}

// The sign of the result says which side is newer, and an unreadable version gives no result
// instead of counting as old or equal.
TEST(DesktopUpdateFeed, VersionsCompareByNumbersThenPreReleaseSuffix)
{
    struct Case {
        const char *a;
        const char *b;
        std::optional<int> expected;
    };
    // The numbers are compared as numbers: 0.9.0 is below 0.10.0 because 9 is less than 10,
    // although the text sorts the other way. A missing part counts as zero, so 0.1 equals 0.1.0. A
    // pre-release suffix puts 1.0.0-beta.1 below 1.0.0, and two suffixes are ordered between
    // themselves.
    const std::vector<Case> cases {
        {"0.2.0", "0.1.0", 1},
        {"0.1.0", "0.1.0", 0},
        {"0.1", "0.1.0", 0},
        {"0.9.0", "0.10.0", -1},
        {"1.0.0-beta.1", "1.0.0", -1},
        {"1.0.0-beta.2", "1.0.0-beta.1", 1},
        {"latest", "0.1.0", std::nullopt},
        {"", "0.1.0", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compareAppVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
}

// Builds a feed with one item per pair, in the order given. The version goes in twice for the
// parser, with a leading v as the short version and bare on the enclosure, so tests can tell the
// shown version from the compared one. Nothing is escaped, so the arguments must already be valid
// inside XML.
QByteArray appcastOf(const std::vector<std::pair<const char *, const char *>> &versionsAndLinks)
{
    QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:upd="https://quintrel.example.test/xml/appcast"><channel><title>Quintrel</title>)";
    for (const auto &[version, link] : versionsAndLinks) {
        xml += "<item><title>Quintrel ";
        xml += version;
        xml += "</title><link>";
        xml += link;
        xml += "</link><upd:shortVersionString>v";
        xml += version;
        xml += "</upd:shortVersionString><enclosure url=\"https://quintrel.example.test/q.tar.gz\" upd:version=\"";
        xml += version;
        xml += "\" length=\"10\" type=\"application/octet-stream\"/></item>";
    }
    return xml + "</channel></rss>";
}

// Flattens the callbacks into one ordered list of short strings, so a test can compare the whole
// course of a check, order included, in a single expectation.
class RecordingUpdateListener final : public UpdateFrameworkListener {
public:
    void onCheckingForUpdate(std::optional<int> count) override
    {
        // A check that gives no count is written as -1, which keeps it apart from a feed with zero
        // items.
        reports.push_back(QStringLiteral("checking:%1").arg(count.value_or(-1)));
    }
    void onUpdateAvailable(const AppcastItem &item) override
    {
        reports.push_back(QStringLiteral("available:") + item.version);
        available = item;
    }
    void onUpdateNotAvailable(const QString &) override { reports.push_back(QStringLiteral("none")); }
    void onUpdateDownloaded(const AppcastItem &) override { reports.push_back(QStringLiteral("downloaded")); }
    void onUpdaterError(const std::optional<QString> &message) override
    {
        // An error without a message leaves the bare prefix, so it still shows up as a report.
        reports.push_back(QStringLiteral("error:") + message.value_or(QString()));
    }
    void onBeforeQuitForUpdate(const AppcastItem &item) override { reports.push_back(QStringLiteral("quit:") + item.version); }

    QStringList reports;
    std::optional<AppcastItem> available;
};

// A feed checker that cannot be armed.
class UnarmableFramework final : public UpdateFrameworkBackend {
public:
    void addListener(UpdateFrameworkListener *) override {}
    // There is no co_await or co_return in this body, so it is a plain function and the exception
    // leaves the call itself, before there is a task to await. ScriptedFramework covers the other
    // way, where the exception travels through the task.
    QCoro::Task<> setScheduledCheckInterval(qint64) override { throw std::runtime_error("framework missing"); }
    QCoro::Task<> setFeedUrl(QString) override { co_return; }
    QCoro::Task<> checkForUpdates(bool) override { co_return; }
};

// The product's web site on the loopback interface, serving what the test sets.
class AppcastServerTest : public ::testing::Test {
protected:
    // The handler captures this and reads the members anew for each request, so a test can change
    // response or hold at any time after the server has started.
    AppcastServerTest()
    {
        auto handler = [this](HttpServerRequest request) -> QCoro::Task<HttpServerResponse> {
            // Recorded before any waiting, so a request that is held back still counts as
            // received.
            requestedPaths.append(request.path);
            // A default hold is not valid and lets the answer go out at once. A test that assigns
            // a future parks its requests here until that future completes.
            if (hold.isValid())
                co_await hold;
            // The member has to keep its content, since the same response may be served to several
            // requests of one test.
            co_return copyOf(response);
        };
        server = std::make_unique<LoopbackHttpServer>(
            handler, [](const QByteArray &, const QString &) { return qint64(0); });
        EXPECT_TRUE(server->listen());
    }
    // Closing comes first because the handler uses the fixture's members, which are destroyed
    // after this body has run.
    ~AppcastServerTest() override { server->close(); }

    // Ends in a slash on purpose: the requested path is still expected to have a single one,
    // /updates/appcast-linux.xml. The origin is only known once the server listens.
    QString feedBase() const { return server->origin() + QStringLiteral("/updates/"); }
    // Dereferenced without a check, which holds because the base contains the server's origin and
    // so is not blank.
    QString feedUrl() const { return *desktopUpdateFeedUrl(feedBase(), DesktopUpdateTrack::stable); }

    // Holds the log entries and events, and also the virtual clock that the backends under test
    // run on.
    testing::LoggingTestScope logs;
    HttpServerResponse response;
    SharedFuture<> hold;
    QStringList requestedPaths;
    // Declared last and therefore destroyed first, while the members its handler refers to still
    // exist.
    std::unique_ptr<LoopbackHttpServer> server;
};

// Runs one check per feed against an installed version of 0.1.0 and compares the complete list of
// reports, so a surplus callback fails as much as a missing one.
TEST_F(AppcastServerTest, AnnouncesOnlyANewerVersionAndReportsBadFeeds)
{
    const char *page = "https://quintrel.example.test/releases/0.2.0";
    struct Case {
        const char *name;
        HttpServerResponse served;
        QStringList reports;
    };
    auto feed = [](const QByteArray &xml) { return HttpServerResponse {200, "application/xml", xml, {}}; };
    // The number after checking counts the items in the feed, not the usable ones: the older case
    // has two items, one with an unreadable version, and reports checking:2 and then none. In the
    // newer case the highest version stands in the middle, so taking the first or the last item
    // would fail. Feeds that cannot be read give an error with no checking report before it.
    const std::vector<Case> cases {
        {"newer", feed(appcastOf({{"0.0.9", page}, {"0.2.0", page}, {"0.1.5", page}})),
            {QStringLiteral("checking:3"), QStringLiteral("available:0.2.0")}},
        {"equal", feed(appcastOf({{"0.1.0", page}})), {QStringLiteral("checking:1"), QStringLiteral("none")}},
        {"older", feed(appcastOf({{"0.0.1", page}, {"not-a-version", page}})),
            {QStringLiteral("checking:2"), QStringLiteral("none")}},
        {"empty feed", feed(appcastOf({})), {QStringLiteral("checking:0"), QStringLiteral("none")}},
        {"malformed", feed("<rss><channel><item><title>x</item></channel></rss>"), {}},
        {"not a feed", feed("<html><body>maintenance</body></html>"),
            {QStringLiteral("error:The update feed is not an RSS document.")}},
        {"missing", HttpServerResponse::text(404, "gone"),
            {QStringLiteral("error:The update feed answered HTTP 404.")}},
    };
    // Backend and listener are new for each case, so no announced version or report carries over
    // to the next one.
    for (const auto &c : cases) {
        response = c.served;
        AppcastFeedBackend backend(logs.time, QStringLiteral("0.1.0"));
        RecordingUpdateListener listener;
        backend.addListener(&listener);
        runTask(backend.setFeedUrl(feedUrl()));
        runTask(backend.runCheckForTesting());
        // The malformed case has an empty expected list because the end of its message is left
        // open; only the count and the beginning of the text are checked.
        if (QLatin1String(c.name) == QLatin1String("malformed")) {
            ASSERT_EQ(listener.reports.size(), 1);
            EXPECT_TRUE(listener.reports[0].startsWith(QStringLiteral("error:The update feed is not well-formed XML")))
                << listener.reports[0].toStdString();
        } else {
            EXPECT_EQ(listener.reports, c.reports) << c.name;
        }
        // An installer about to replace the files: the quit names the update announced, if any.
        backend.reportInstallerDue();
        // Looks only at the last report. In the newer case it is quit:0.2.0; in the others no
        // update was announced, so the version after the colon is empty.
        EXPECT_EQ(listener.reports.value(listener.reports.size() - 1),
            QStringLiteral("quit:") + (QLatin1String(c.name) == QLatin1String("newer") ? QStringLiteral("0.2.0") : QString()))
            << c.name;
    }
    // The first request shows that the trailing slash of the base did not end up doubled in the
    // path.
    EXPECT_EQ(requestedPaths.value(0), QStringLiteral("/updates/appcast-linux.xml"));
}

// Parses the text directly and sends no request. A link that is not https is dropped and the item
// stays, so the version can still be announced, only without a page to open.
TEST_F(AppcastServerTest, OnlyHttpsReleasePagesAreOffered)
{
    const std::vector<std::pair<const char *, QUrl>> cases {
        {"https://quintrel.example.test/releases/0.2.0",
            QUrl(QStringLiteral("https://quintrel.example.test/releases/0.2.0"))},
        {"javascript:alert(1)", QUrl()},
        {"file:///etc/passwd", QUrl()},
        {"http://quintrel.example.test/releases", QUrl()},
    };
    for (const auto &[link, expected] : cases) {
        const auto parsed = AppcastFeed::parse(appcastOf({{"0.2.0", link}}));
        ASSERT_EQ(parsed.items.size(), 1u);
        EXPECT_EQ(parsed.items[0].infoLink, expected) << link;
        // The shown version comes from the short version element with its leading v, not from the
        // bare enclosure attribute.
        EXPECT_EQ(parsed.items[0].displayVersion, QStringLiteral("v0.2.0"));
    }
}

// Covers the two bounds on a fetch, size and time. In both cases the listener gets exactly one
// report, an error that names the path.
TEST_F(AppcastServerTest, OversizedAndSlowFeedsEndInAnError)
{
    // Valid XML followed by 4096 blanks: the version in it is newer than 0.1.0, so if the size
    // were not checked an update would be announced instead of an error.
    response = HttpServerResponse {
        200, "application/xml", appcastOf({{"0.2.0", "https://quintrel.example.test/r"}}) + QByteArray(4096, ' '), {}};
    {
        // The third limit is the size in bytes. The padding alone is 4096 bytes, twice the 2048
        // allowed.
        AppcastFeedBackend backend(logs.time, QStringLiteral("0.1.0"), BoundedHttpGetLimits {20'000, 20'000, 2'048});
        RecordingUpdateListener listener;
        backend.addListener(&listener);
        runTask(backend.setFeedUrl(feedUrl()));
        runTask(backend.runCheckForTesting());
        ASSERT_EQ(listener.reports.size(), 1);
        EXPECT_EQ(listener.reports[0], QStringLiteral("error:/updates/appcast-linux.xml is larger than 2048 bytes."));
    }
    // This promise is not fulfilled, so the server takes the request and gives no answer, and the
    // check can only end by its time limit.
    SharedPromise<> never;
    hold = never.future();
    AppcastFeedBackend backend(logs.time, QStringLiteral("0.1.0"));
    RecordingUpdateListener listener;
    backend.addListener(&listener);
    runTask(backend.setFeedUrl(feedUrl()));
    // Taken just before the check, because the virtual clock is shared by the whole test and only
    // the difference counts.
    const qint64 start = logs.time.monotonicMs();
    // Small steps let the real connection settle before virtual time runs out.
    runTask(backend.runCheckForTesting(), &logs.time, 1);
    EXPECT_EQ(listener.reports, QStringList {QStringLiteral("error:Timed out fetching /updates/appcast-linux.xml.")})
        << listener.reports.join(u';').toStdString();
    // The 20 s limit counts from the request; on a loaded machine the real connection can start a few
    // virtual seconds late, so only a limit far past 20 s fails here.
    EXPECT_LE(logs.time.monotonicMs() - start, 30'000);
}

// Follows the real backend and the updater through two scheduled checks, the first with nothing
// new and the second with a release.
TEST_F(AppcastServerTest, TheUpdaterArmsChecksOnScheduleAndOffersTheReleasePage)
{
    // The feed first offers the version already running, so the check at start ends without an
    // offer.
    response
        = HttpServerResponse {200, "application/xml", appcastOf({{"0.1.0", "https://quintrel.example.test/r"}}), {}};
    AppcastFeedBackend backend(logs.time, QStringLiteral("0.1.0"));
    // The quit callback is there only to be counted; finding an update must not call it, as the
    // zero at the end shows.
    int quits = 0;
    auto quit = [&quits]() -> QCoro::Task<> {
        ++quits;
        co_return;
    };
    auto updater = DesktopUpdater::forHost(backend, quit, DesktopUpdateTrack::stable, feedBase());
    ASSERT_NE(updater, nullptr);
    // Counts the updater's notifications over both checks. The expected total is one, so a check
    // that finds nothing must not add to it.
    int changes = 0;
    auto subscription = updater->addListener([&changes] { ++changes; });

    runTask(updater->startAndCheckForUpdates());
    // The fetch may still be running when the start task returns, so the test waits for the log
    // line and for the backend to be idle. Changing the response earlier could let the first check
    // see the new release.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return !backend.isChecking() && countMessages(logs, QStringLiteral("No update available.")) == 1; }));
    EXPECT_TRUE(updater->isArmed());
    EXPECT_FALSE(updater->offer().has_value());

    // A release appears; the scheduled check six hours later finds it.
    response.body = appcastOf({{"0.3.0", "https://quintrel.example.test/releases/0.3.0"}});
    // 21,599,000 ms is one second short of six hours and must send no request. The next 1,000 ms
    // make it 21,600,000 and trigger the check.
    logs.time.advance(21'599'000);
    EXPECT_EQ(requestedPaths.size(), 1);
    logs.time.advance(1'000);
    // Advancing the clock only starts the check. The answer arrives over a real connection, so the
    // offer has to be waited for.
    ASSERT_TRUE(testing::waitUntil([&] { return updater->offer().has_value(); }));
    EXPECT_EQ(updater->offer()->displayVersion, QStringLiteral("v0.3.0"));
    EXPECT_EQ(updater->offer()->infoLink, QUrl(QStringLiteral("https://quintrel.example.test/releases/0.3.0")));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(quits, 0) << "nothing downloaded is ever run";
    // Exactly two requests, both for the same path: one at the start and one from the schedule.
    EXPECT_EQ(requestedPaths,
        (QStringList {QStringLiteral("/updates/appcast-linux.xml"), QStringLiteral("/updates/appcast-linux.xml")}));
}

// The installer may ask again while the member still answers whether to end the running work:
// one quit is asked at a time, and once it has ended a new request asks again.
TEST_F(AppcastServerTest, AnInstallerAskingAgainWhileTheQuitIsAnsweredStartsNoSecondQuit)
{
    // The quit callback is suspended on a promise the test controls, which keeps the quit open for
    // as long as needed.
    AppcastFeedBackend backend(logs.time, QStringLiteral("0.1.0"));
    int quits = 0;
    int answered = 0;
    // Shared because the test replaces it later, while a quit may still hold the earlier one.
    auto answer = std::make_shared<SharedPromise<>>();
    auto quit = [&quits, &answered, &answer]() -> QCoro::Task<> {
        // Counted before the wait, whereas answered is counted after it, so the two numbers show a
        // quit that has begun but not ended.
        ++quits;
        // Takes its own reference to the promise in use now. Without it, assigning a new one to
        // answer could destroy the promise this quit is waiting on.
        auto pending = answer;
        co_await pending->future();
        ++answered;
    };
    auto updater = DesktopUpdater::forHost(backend, quit, DesktopUpdateTrack::stable, feedBase());
    ASSERT_NE(updater, nullptr);
    runTask(updater->start());
    backend.reportInstallerDue();
    backend.reportInstallerDue();
    // Both requests are logged, but the second finds a quit in progress and does not call the
    // callback again.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(countMessages(logs, QStringLiteral("Quitting for the update installer.")), 2);
    answer->setValue();
    // The next request may only come once the first quit has ended, or it would be dropped like
    // the second one.
    ASSERT_TRUE(testing::waitUntil([&] { return answered == 1; }));
    // Must be replaced before the request below, because the callback reads it when it starts and
    // a promise already fulfilled would not hold the quit open.
    answer = std::make_shared<SharedPromise<>>();
    backend.reportInstallerDue();
    EXPECT_EQ(quits, 2);
    answer->setValue();
    ASSERT_TRUE(testing::waitUntil([&] { return answered == 2; }));
}

// A check the user asked for ends in what it found, whatever the feed answered.
TEST_F(AppcastServerTest, AForegroundCheckEndsInWhatItFound)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        DesktopUpdateCheckOutcome outcome;
    };
    // A server error and a page that is not a feed both end as failed, not as upToDate, so a user
    // is not told that all is current when nothing could be read.
    const std::vector<Case> cases {
        {"newer", 200, appcastOf({{"0.3.0", "https://quintrel.example.test/releases/0.3.0"}}), DesktopUpdateCheckOutcome::updateAvailable},
        {"same", 200, appcastOf({{"0.1.0", "https://quintrel.example.test/r"}}), DesktopUpdateCheckOutcome::upToDate},
        {"server error", 500, QByteArray("no"), DesktopUpdateCheckOutcome::failed},
        {"not a feed", 200, QByteArray("<html>"), DesktopUpdateCheckOutcome::failed},
    };
    // A new updater per case, so the offer found in the first one cannot be mistaken for a result
    // of the later ones.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        response = HttpServerResponse {c.status, "application/xml", c.body, {}};
        AppcastFeedBackend backend(logs.time, QStringLiteral("0.1.0"));
        auto updater = DesktopUpdater::forHost(backend, {}, DesktopUpdateTrack::stable, feedBase());
        ASSERT_NE(updater, nullptr);
        EXPECT_EQ(runTask(updater->checkInForeground()), c.outcome);
        // An offer exists exactly when the outcome says an update is available; the other outcomes
        // leave none behind.
        EXPECT_EQ(updater->offer().has_value(), c.outcome == DesktopUpdateCheckOutcome::updateAvailable);
    }

    // A checker that does not take the check gives no outcome.
    UnarmableFramework refusing;
    // Arming throws here, so no check starts. The result is empty, which callers must keep apart
    // from failed, the outcome of a check that ran.
    auto updater = DesktopUpdater::forHost(refusing, {}, DesktopUpdateTrack::stable, feedBase());
    EXPECT_EQ(runTask(updater->checkInForeground()), std::nullopt);
}

// The feed checker as the updater sees it, with every call recorded.
class ScriptedFramework final : public UpdateFrameworkBackend {
public:
    void addListener(UpdateFrameworkListener *l) override
    {
        calls.append(QStringLiteral("listen"));
        // Kept so that tests can send callbacks as the framework would. It is null until the
        // updater has registered, so a test has to arm the updater first.
        listener = l;
    }
    QCoro::Task<> setScheduledCheckInterval(qint64 seconds) override
    {
        // Recorded before the throw, so a failed arming attempt can still be seen in the calls.
        calls.append(QStringLiteral("interval:%1").arg(seconds));
        if (failArming)
            throw std::runtime_error("framework missing");
        co_return;
    }
    QCoro::Task<> setFeedUrl(QString url) override
    {
        // Keeps only the part after the last slash, which is enough to tell the tracks apart.
        calls.append(QStringLiteral("feed:") + url.section(u'/', -1));
        co_return;
    }
    QCoro::Task<> checkForUpdates(bool inBackground) override
    {
        calls.append(inBackground ? QStringLiteral("check:background") : QStringLiteral("check"));
        co_return;
    }
    QStringList calls;
    UpdateFrameworkListener *listener = nullptr;
    bool failArming = false;
};

// The same track change has two results: before arming it simply selects the feed, after arming it
// waits for the next launch.
TEST(DesktopUpdater, ArmsOnceAndAppliesTrackChangesBeforeOrAfterArming)
{
    testing::LoggingTestScope logs;
    ScriptedFramework framework;
    const QString base = QStringLiteral("https://quintrel.example.test/updates");
    auto updater = DesktopUpdater::forHost(framework, {}, DesktopUpdateTrack::stable, base);
    ASSERT_NE(updater, nullptr);

    // Remembers the log size, so that silence on an unchanged track can be tested without knowing
    // what was logged earlier.
    const int before = static_cast<int>(logs.entries().size());
    EXPECT_EQ(runTask(updater->setTrack(DesktopUpdateTrack::stable)), UpdateTrackChange::applied);
    EXPECT_EQ(static_cast<int>(logs.entries().size()), before) << "the same track logs nothing";
    EXPECT_EQ(runTask(updater->setTrack(DesktopUpdateTrack::beta)), UpdateTrackChange::applied);
    EXPECT_TRUE(runTask(updater->checkNow()));
    // The order matters: the listener is registered and the feed set before the check is asked.
    // 21600 seconds is the six hours of the schedule, and the feed is the beta one because the
    // track was changed before arming.
    EXPECT_EQ(framework.calls,
        (QStringList {QStringLiteral("listen"), QStringLiteral("interval:21600"),
            QStringLiteral("feed:appcast-linux-beta.xml"), QStringLiteral("check")}));

    framework.listener->onUpdateAvailable(AppcastItem {QStringLiteral("0.3.0"), QStringLiteral("0.3"), {}});
    ASSERT_TRUE(updater->offer().has_value());
    // The offer came from the beta feed, so leaving that track withdraws it at once. The armed
    // feed and the chosen track now differ: feedUrl still names beta while track already says
    // stable.
    EXPECT_EQ(runTask(updater->setTrack(DesktopUpdateTrack::stable)), UpdateTrackChange::appliedAfterRestart);
    EXPECT_FALSE(updater->offer().has_value());
    EXPECT_EQ(updater->feedUrl(), base + QStringLiteral("/appcast-linux-beta.xml"))
        << "the armed feed stays until the next launch";
    EXPECT_EQ(updater->track(), DesktopUpdateTrack::stable);
    // Starting again succeeds without a second registration; a listener registered twice would get
    // its callbacks twice.
    EXPECT_TRUE(runTask(updater->start()));
    EXPECT_EQ(framework.calls.count(QStringLiteral("listen")), 1);
    EXPECT_EQ(countMessages(logs, QStringLiteral("Update track changed; it takes effect on the next launch.")), 1);
}

// checkNow reports the failure through its result, startAndCheckForUpdates only through the log,
// and neither goes on to ask for a check.
TEST(DesktopUpdater, AFailedArmingIsRecordedAndNoCheckIsAsked)
{
    testing::LoggingTestScope logs;
    ScriptedFramework framework;
    framework.failArming = true;
    auto updater = DesktopUpdater::forHost(
        framework, {}, DesktopUpdateTrack::stable, QStringLiteral("https://quintrel.example.test/updates"));
    EXPECT_FALSE(runTask(updater->checkNow()));
    runTask(updater->startAndCheckForUpdates());
    EXPECT_FALSE(framework.calls.contains(QStringLiteral("check")));
    EXPECT_FALSE(framework.calls.contains(QStringLiteral("check:background")));
    // Two events for two calls: a failed arming is not remembered as done, and the next call tries
    // again.
    EXPECT_EQ(countEvents(logs, "updater_start_failed"), 2);
    EXPECT_FALSE(updater->isArmed());
}

// The framework may follow a no-update report with an error carrying the same text. That one error
// is swallowed, and the pass does not extend to later ones.
TEST(DesktopUpdater, TheAbortAfterANoUpdateCheckIsNotAFailure)
{
    testing::LoggingTestScope logs;
    ScriptedFramework framework;
    auto updater = DesktopUpdater::forHost(
        framework, {}, DesktopUpdateTrack::stable, QStringLiteral("https://quintrel.example.test/updates"));
    ASSERT_TRUE(runTask(updater->start()));
    auto *listener = framework.listener;

    listener->onUpdateAvailable(AppcastItem {QStringLiteral("0.3.0"), QStringLiteral("0.3.0"), {}});
    // Withdraws the offer made just before and leaves its text to be matched against the next
    // error.
    listener->onUpdateNotAvailable(QStringLiteral("Up to date."));
    EXPECT_FALSE(updater->offer().has_value());
    listener->onUpdaterError(QStringLiteral("Up to date."));
    EXPECT_EQ(countMessages(logs, QStringLiteral("Ignoring the no-update abort that follows a completed check.")), 1);
    EXPECT_EQ(countEvents(logs, "updater_error"), 0);

    // The same error without the report before it, and one without a message, are failures.
    listener->onUpdaterError(QStringLiteral("Up to date."));
    // A new check begins without a count and then fails without a message; there is no text to
    // match, so it counts as a failure.
    listener->onCheckingForUpdate(std::nullopt);
    listener->onUpdaterError(std::nullopt);
    EXPECT_EQ(countEvents(logs, "updater_error"), 2);
}

// Reading falls back to stable whenever the stored value is of no use, and writing reports whether
// the value was kept.
TEST(DesktopUpdateTrackStore, ReadsKnownTracksAndReportsRefusedWrites)
{
    testing::LoggingTestScope logs;
    FakePreferencesStore preferences;
    DesktopUpdateTrackStore store(preferences);
    // The key is spelled out because a track stored under it would no longer be found if the name
    // changed.
    const QString key = QString::fromLatin1(DesktopUpdateTrackStore::kKey);
    EXPECT_EQ(key, QStringLiteral("desktop.update.track"));

    const std::vector<std::pair<std::optional<const char *>, DesktopUpdateTrack>> cases {
        {std::nullopt, DesktopUpdateTrack::stable}, {"beta", DesktopUpdateTrack::beta},
        {"stable", DesktopUpdateTrack::stable}, {"nightly", DesktopUpdateTrack::stable}};
    for (const auto &[stored, expected] : cases) {
        // Clears what the previous case stored, so that the case without a value really reads an
        // absent key.
        preferences.remove(key);
        if (stored)
            preferences.setString(key, QString::fromLatin1(*stored));
        EXPECT_EQ(store.read(), expected) << stored.value_or("none");
    }
    // One entry for four reads: only nightly is reported. An absent value is normal and falls back
    // to stable silently.
    EXPECT_EQ(
        countMessages(logs, QStringLiteral("Stored update track is not a track this build knows; using stable.")), 1);

    EXPECT_TRUE(runTask(store.write(DesktopUpdateTrack::beta)));
    EXPECT_EQ(preferences.getString(key), QStringLiteral("beta"));
    // From here the store turns writes down, so write returns false and the earlier beta stays in
    // place.
    preferences.setRefuseWrites(true);
    EXPECT_FALSE(runTask(store.write(DesktopUpdateTrack::stable)));
    EXPECT_EQ(preferences.getString(key), QStringLiteral("beta"));
    EXPECT_EQ(
        countMessages(logs, QStringLiteral("Could not persist the update track; it will revert at the next launch.")),
        1);
}

// Ending for the installer: the system's termination with code 0, and a normal exit with code 0
// when it refuses or cannot be had, each with its warning.
TEST(DesktopUpdaterInstallerEnd, TerminatesAtOnceElseExitsNormally)
{
    // Returning normally from this call means refusal, since a termination that worked would not
    // come back. With throws set it stands for a call that cannot be made.
    struct Refusing final : ProcessTermination {
        std::vector<int> *calls;
        bool throws;
        void terminateCurrentProcess(int code) override
        {
            calls->push_back(code);
            if (throws)
                throw std::runtime_error("no such call");
        }
    };
    struct Case {
        const char *name;
        bool bindFails;
        bool terminateThrows;
        const char *warning;
        bool withError;
    };
    // A plain refusal has its own warning and no error field. Failing to obtain the call and
    // failing while making it share the other warning, and both carry the error that was caught.
    for (const Case &c : {Case {"refused", false, false, "TerminateProcess refused to end the app; exiting normally.", false},
             Case {"unbound", true, false, "TerminateProcess unavailable; exiting normally.", true},
             Case {"call fails", false, true, "TerminateProcess unavailable; exiting normally.", true}}) {
        SCOPED_TRACE(c.name);
        testing::LoggingTestScope logs;
        std::vector<int> terminated;
        std::vector<int> exited;
        // The first argument creates the termination and the second is the normal exit. Here both
        // return, which lets the test go on and look at what was called.
        endProcessForInstaller(
            [&]() -> std::unique_ptr<ProcessTermination> {
                if (c.bindFails)
                    throw std::runtime_error("not on this system");
                auto fake = std::make_unique<Refusing>();
                // The fake is handed over and may be gone when the checks run, so it writes to a
                // list that the test owns.
                fake->calls = &terminated;
                fake->throws = c.terminateThrows;
                return fake;
            },
            [&](int code) { exited.push_back(code); });
        // When binding fails there is nothing to call and the list stays empty. In the other cases
        // termination is tried once, with code 0, before the normal exit.
        EXPECT_EQ(terminated, c.bindFails ? std::vector<int> {} : std::vector<int> {0});
        EXPECT_EQ(exited, std::vector<int> {0});
        const auto entries = logs.entries();
        ASSERT_EQ(countMessages(logs, QString::fromLatin1(c.warning)), 1);
        EXPECT_EQ(entries.back().level, DiagnosticLogLevel::warning);
        // The fields may be absent altogether, so their presence is tested before looking for the
        // error.
        EXPECT_EQ(entries.back().fields && entries.back().fields->contains("error"), c.withError);
    }
}

// The real call ends the process with code 0 and nothing after it runs.
TEST(DesktopUpdaterInstallerEndDeathTest, TheSystemCallEndsTheProcessWithCodeZero)
{
    // In this style GoogleTest starts the test program afresh for the child process instead of
    // running on in a fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code cannot tell the two ways of ending apart, because the normal exit also uses 0.
    // The atexit handler can: it prints on a normal exit, so its text must be missing from stderr.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("exit handlers ran", stderr); });
            endProcessForInstaller();
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("exit handlers ran")));
}

} // namespace
} // namespace quintrel
