#include "quintrel_core/features/tracks/data/desktop_track_catalog_refresh.h"
#include "quintrel_core/features/tracks/data/remote_track_catalog_client.h"
#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"
#include "quintrel_core/features/tracks/data/track_catalog_refresher.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/host/host_reports.h"
#include "quintrel_core/platform/net/loopback_http_server.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quintrel {
namespace {

using testing::runTask;
using testing::waitUntil;

constexpr qint64 kRefresherTestBodyLimit = 64 * 1024;

QByteArray hostedCatalog(qint64 catalogVersion, qint64 schemaVersion = 1, const char *tracks = nullptr)
{
    const QByteArray venues
        = tracks ? QByteArray(tracks) : QByteArray(R"([{"id": "v", "name": "V", "layouts": [{"id": "l"}]}])");
    return "{\"schemaVersion\": " + QByteArray::number(schemaVersion)
        + ", \"catalogVersion\": " + QByteArray::number(catalogVersion) + ", \"tracks\": " + venues + "}";
}

HttpServerResponse catalogAnswer(const QByteArray &body, const QByteArray &etag = "\"fresh\"")
{
    auto response = HttpServerResponse::text(200, body);
    response.contentType = "application/json";
    response.headers.emplace_back("etag", etag);
    return response;
}

// One refresher against a loopback static host whose answer each test scripts; virtual time
// drives the due check, the attempt spacing and the download time limits.
class TrackCatalogRefresherTest : public ::testing::Test {
protected:
    TrackCatalogRefresherTest()
    {
        EXPECT_TRUE(m_server.listen());
        auto endpoint = IoRemoteTrackCatalogClient::endpointFor(m_server.origin());
        EXPECT_TRUE(endpoint);
        BoundedHttpGetLimits limits;
        limits.maxBodyBytes = kRefresherTestBodyLimit;
        m_client = std::make_shared<IoRemoteTrackCatalogClient>(endpoint.value_or(QUrl()), time(), limits);
        m_refresher = std::make_unique<TrackCatalogRefresher>(m_store, m_client, m_preferences, time());
    }

    FakeTime &time() { return m_logging.time; }

    QCoro::Task<HttpServerResponse> handle(HttpServerRequest request)
    {
        m_requests.push_back(request);
        if (m_hang)
            co_await time().delay(3'600'000);
        co_return m_answer();
    }

    TrackCatalogRefreshResult refresh() { return runTask(m_refresher->refreshResultIfDue()); }

    void cache(qint64 catalogVersion, const QByteArray &text, const QString &etag = QStringLiteral("\"cached\""))
    {
        runTask(m_store->write(QString::fromUtf8(text), {catalogVersion, 1, etag, std::nullopt}));
    }

    std::optional<TrackCatalogCacheMetadata> cachedMetadata() { return runTask(m_store->readStatus()).metadata; }
    std::optional<qint64> lastChecked()
    {
        return m_preferences.getInt(QString::fromLatin1(TrackCatalogRefresher::kLastCheckedKey));
    }

    const DiagnosticLogEntry *logged(const QString &message)
    {
        m_entries = m_logging.entries();
        for (const auto &entry : m_entries) {
            if (entry.message == message)
                return &entry;
        }
        return nullptr;
    }

    testing::LoggingTestScope m_logging;
    QTemporaryDir m_dir;
    std::shared_ptr<TrackCatalogCacheStore> m_store
        = std::make_shared<TrackCatalogCacheStore>(m_dir.filePath(QStringLiteral("track_catalog")));
    FakePreferencesStore m_preferences;
    std::vector<HttpServerRequest> m_requests;
    std::function<HttpServerResponse()> m_answer = [] { return catalogAnswer(hostedCatalog(42)); };
    bool m_hang = false;
    LoopbackHttpServer m_server {[this](HttpServerRequest request) { return handle(std::move(request)); },
        [](const QByteArray &, const QString &) { return qint64(0); }};
    std::shared_ptr<IoRemoteTrackCatalogClient> m_client;
    std::unique_ptr<TrackCatalogRefresher> m_refresher;
    std::vector<DiagnosticLogEntry> m_entries;
};

TEST(IoRemoteTrackCatalogClient, BuildsTheEndpointOnlyFromASafeStaticHost)
{
    struct Case {
        const char *host;
        const char *expected; // nullptr: no hosted catalogue
    };
    const Case cases[] = {
        {"", nullptr},
        {"https://static.example.test", "https://static.example.test/catalog/v1/track_catalog.json"},
        {"https://static.example.test/base/", "https://static.example.test/base/catalog/v1/track_catalog.json"},
        {"http://static.example.test", nullptr},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/catalog/v1/track_catalog.json"},
        {"https://user:secret@static.example.test", nullptr},
        {"https://static.example.test/?x=1", nullptr},
        {"file:///etc", nullptr},
    };
    for (const auto &c : cases) {
        const auto url = IoRemoteTrackCatalogClient::endpointFor(QString::fromLatin1(c.host));
        EXPECT_EQ(url.has_value(), c.expected != nullptr) << c.host;
        if (url && c.expected) {
            EXPECT_EQ(url->toString(), QString::fromLatin1(c.expected)) << c.host;
        }
    }
    EXPECT_TRUE(isUsableTrackCatalogEntityTag(QStringLiteral("W/\"abc\"")));
    EXPECT_FALSE(isUsableTrackCatalogEntityTag(QStringLiteral("\"a\"\r\nx-injected: 1")));
    EXPECT_FALSE(isUsableTrackCatalogEntityTag(QString(600, u'a')));
}

TEST_F(TrackCatalogRefresherTest, ActsOnEachAnswerOfTheHost)
{
    struct Case {
        const char *name;
        std::optional<qint64> cachedVersion; // none: empty cache
        bool orphanedMetadata; // metadata without its catalogue file
        std::function<HttpServerResponse()> answer;
        TrackCatalogRefreshResult expected;
        bool expectMarked;
        std::optional<qint64> expectedCachedVersion;
        const char *expectedMessage;
    };
    using S = TrackCatalogRefreshStatus;
    const Case cases[] = {
        {"not modified", 42, false, [] { return HttpServerResponse::text(304, {}); }, {S::upToDate, std::nullopt}, true,
            42, "Catalog check: not modified"},
        {"newer catalogue", std::nullopt, false, [] { return catalogAnswer(hostedCatalog(42)); }, {S::updated, 42},
            true, 42, "Catalog update ready for same-launch activation"},
        {"below the built-in version", std::nullopt, false, [] { return catalogAnswer(hostedCatalog(30)); },
            {S::upToDate, std::nullopt}, true, 30, "Catalog updated"},
        {"same version as the cache", 42, false, [] { return catalogAnswer(hostedCatalog(42), "\"changed\""); },
            {S::upToDate, std::nullopt}, true, 42, "Catalog update skipped: not newer than cache"},
        {"unsupported schema", std::nullopt, false, [] { return catalogAnswer(hostedCatalog(50, 2)); },
            {S::appUpdateRequired, std::nullopt}, true, std::nullopt, "Catalog update skipped: unsupported schema"},
        {"catalogue version 0", std::nullopt, false, [] { return catalogAnswer(hostedCatalog(0)); },
            {S::failed, std::nullopt}, true, std::nullopt, "catalog_download_invalid"},
        {"no tracks", std::nullopt, false, [] { return catalogAnswer(hostedCatalog(43, 1, "[]")); },
            {S::failed, std::nullopt}, true, std::nullopt, "catalog_download_invalid"},
        {"tracks the reader refuses", 39, false,
            [] { return catalogAnswer(hostedCatalog(43, 1, R"([{"id": 5, "name": "V"}])")); },
            {S::failed, std::nullopt}, true, 39, "catalog_download_invalid"},
        {"an HTML page", std::nullopt, false, [] { return catalogAnswer("<html>captive portal</html>"); },
            {S::failed, std::nullopt}, true, std::nullopt, "Catalog check failed"},
        {"server error", 42, false, [] { return HttpServerResponse::text(500, "oops"); }, {S::failed, std::nullopt},
            true, 42, "Catalog check failed"},
        {"oversized body", std::nullopt, false,
            [] { return catalogAnswer(QByteArray(kRefresherTestBodyLimit + 1, ' ')); }, {S::failed, std::nullopt}, true,
            std::nullopt, "Catalog check failed"},
        {"orphaned metadata", 41, true, [] { return catalogAnswer(hostedCatalog(42)); }, {S::updated, 42}, true, 42,
            "Catalog metadata had no cache body; requesting a full repair"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(m_logging.log.clear());
        QDir(m_store->folder()).removeRecursively();
        m_preferences.remove(QString::fromLatin1(TrackCatalogRefresher::kLastCheckedKey));
        m_requests.clear();
        m_refresher = std::make_unique<TrackCatalogRefresher>(m_store, m_client, m_preferences, time());
        if (c.cachedVersion)
            cache(*c.cachedVersion, hostedCatalog(*c.cachedVersion));
        if (c.orphanedMetadata)
            QFile::remove(m_store->catalogFilePath());
        m_answer = c.answer;

        EXPECT_EQ(refresh(), c.expected);
        EXPECT_EQ(lastChecked().has_value(), c.expectMarked);
        const auto metadata = cachedMetadata();
        EXPECT_EQ(metadata ? std::optional<qint64>(metadata->catalogVersion) : std::nullopt, c.expectedCachedVersion);
        EXPECT_TRUE(logged(QString::fromLatin1(c.expectedMessage)));
        ASSERT_EQ(m_requests.size(), 1u);
        const bool conditional = c.cachedVersion && !c.orphanedMetadata;
        EXPECT_EQ(m_requests[0].header("if-none-match"), conditional ? QByteArray("\"cached\"") : QByteArray());
        EXPECT_EQ(m_requests[0].path, QStringLiteral("/catalog/v1/track_catalog.json"));
        if (c.expected.status == S::updated) {
            EXPECT_EQ(metadata->etag, QStringLiteral("\"fresh\""));
            EXPECT_TRUE(metadata->fetchedAt);
            EXPECT_EQ(runTask(m_store->readEntryIfMetadataWins()).catalogText, QString::fromUtf8(hostedCatalog(42)));
        }
    }
    // The failure categories as the log gives them.
    runTask(m_logging.log.clear());
    m_preferences.remove(QString::fromLatin1(TrackCatalogRefresher::kLastCheckedKey));
    m_refresher = std::make_unique<TrackCatalogRefresher>(m_store, m_client, m_preferences, time());
    m_answer = [] { return HttpServerResponse::text(404, {}); };
    refresh();
    const auto *entry = logged(QStringLiteral("Catalog check failed"));
    ASSERT_TRUE(entry && entry->fields);
    EXPECT_EQ(entry->fields->value("category", std::string()), "http_404");
}

TEST_F(TrackCatalogRefresherTest, ChecksOnceADayAndSpacesAttemptsAfterANetworkFailure)
{
    using S = TrackCatalogRefreshStatus;
    const QString key = QString::fromLatin1(TrackCatalogRefresher::kLastCheckedKey);
    m_answer = [] { return HttpServerResponse::text(304, {}); };

    m_preferences.setInt(key, time().nowUtcMs() - 86'399'000);
    EXPECT_EQ(refresh().status, S::notDue);
    EXPECT_TRUE(m_requests.empty());
    m_preferences.setInt(key, time().nowUtcMs() - 86'400'000);
    EXPECT_EQ(refresh().status, S::upToDate);
    EXPECT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(lastChecked(), time().nowUtcMs());

    // A check time in the future (the clock was set back) makes the check due.
    m_refresher = std::make_unique<TrackCatalogRefresher>(m_store, m_client, m_preferences, time());
    m_preferences.setInt(key, time().nowUtcMs() + 3'600'000);
    EXPECT_EQ(refresh().status, S::upToDate);
    EXPECT_EQ(m_requests.size(), 2u);

    // A host that never answers times out in virtual time; the check is not marked.
    m_refresher = std::make_unique<TrackCatalogRefresher>(m_store, m_client, m_preferences, time());
    m_preferences.remove(key);
    m_hang = true;
    auto first = SharedFuture<TrackCatalogRefreshResult>::fromTask(m_refresher->refreshResultIfDue());
    ASSERT_TRUE(waitUntil([&] { return m_requests.size() == 3; }));
    // A second trigger while the first runs shares it.
    auto second = SharedFuture<TrackCatalogRefreshResult>::fromTask(m_refresher->refreshResultIfDue());
    time().advance(20'000);
    ASSERT_TRUE(waitUntil([&] { return first.isReady() && second.isReady(); }));
    EXPECT_EQ(runTask([](SharedFuture<TrackCatalogRefreshResult> f) -> QCoro::Task<TrackCatalogRefreshResult> {
        co_return co_await f;
    }(first))
                  .status,
        S::failed);
    EXPECT_EQ(m_requests.size(), 3u);
    EXPECT_FALSE(lastChecked());
    EXPECT_TRUE(logged(QStringLiteral("Catalog check skipped")));

    m_hang = false;
    time().advance(600'000);
    EXPECT_EQ(refresh().status, S::notDue);
    EXPECT_EQ(m_requests.size(), 3u);
    time().advance(280'000); // 900 s after the attempt
    EXPECT_EQ(refresh().status, S::upToDate);
    EXPECT_EQ(m_requests.size(), 4u);
    // The host's hung handler ends after its hour; until then its frames stay suspended.
    time().advance(3'600'000);
}

class TrackCatalogTestLifecycle final : public AppLifecycleSource {
public:
    std::optional<QString> currentState() const override { return QStringLiteral("resumed"); }
    Subscription onStateChanged(std::function<void(const QString &)> listener) override
    {
        m_listener = std::move(listener);
        return Subscription([this] { m_listener = nullptr; });
    }
    void change(const QString &state)
    {
        if (m_listener)
            m_listener(state);
    }

private:
    std::function<void(const QString &)> m_listener;
};

TEST_F(TrackCatalogRefresherTest, TheDesktopTriggerRunsAtStartOnResumeAndHourly)
{
    TrackCatalogTestLifecycle lifecycle;
    DesktopTrackCatalogRefresh trigger(*m_refresher, time());
    m_answer = [] { return HttpServerResponse::text(503, {}); };
    trigger.start(&lifecycle);
    ASSERT_TRUE(waitUntil([&] { return lastChecked().has_value(); }));
    EXPECT_EQ(m_requests.size(), 1u);

    // A day later a resume checks again and announces the newer catalogue.
    m_answer = [] { return catalogAnswer(hostedCatalog(44)); };
    time().advance(900'000);
    time().jumpWallClock(86'400'000);
    lifecycle.change(QStringLiteral("inactive"));
    lifecycle.change(QStringLiteral("resumed"));
    ASSERT_TRUE(waitUntil([&] {
        return logged(QStringLiteral("Downloaded a newer track catalogue; it applies at the next launch.")) != nullptr;
    }));
    EXPECT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(cachedMetadata()->catalogVersion, 44);

    // The hourly wake finds nothing due until the next day.
    time().advance(2'700'000);
    drainPostedEvents();
    EXPECT_EQ(m_requests.size(), 2u);
    time().jumpWallClock(86'400'000);
    m_answer = [] { return HttpServerResponse::text(304, {}); };
    time().advance(3'600'000);
    ASSERT_TRUE(waitUntil([&] { return m_requests.size() == 3; }));
    trigger.stop();
}

} // namespace
} // namespace quintrel
