/*
 * Checks how an account's custom tracks are decoded and loaded through a local cloud backend kept
 * in a temporary directory. The fixture signs in, writes a library document for that account and
 * loads it through the same store and loader for each test. Results are judged by the tracks
 * returned and by the log entries, since a failed load answers with no tracks instead of throwing.
 */
#include "quintrel_core/features/tracks/data/cloud_custom_track_store.h"
#include "quintrel_core/features/tracks/data/cloud_custom_tracks.h"
#include "quintrel_core/features/tracks/domain/custom_track_codec.h"
#include "quintrel_core/features/tracks/domain/track_format_error.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using testing::runTask;

Json customTrack(const char *id, const char *name)
{
    return Json {{"id", id}, {"name", name}, {"layoutId", "main"},
        {"startFinishLine", {{"center", {{"lat", 52.0}, {"lng", 1.0}}}, {"bearingDegrees", 90}, {"widthMetres", 12}}}};
}

TEST(CustomTrackCodec, KeepsUsableTracksAndRefusesWrongTypes)
{
    const auto full = CustomTrackCodec::fromJson(customTrack("a", "Home"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->layoutId, QStringLiteral("main"));
    EXPECT_EQ(full->layoutName, std::nullopt);
    ASSERT_TRUE(full->startFinishLine);
    EXPECT_FALSE(full->isDefault);

    // Without a width the line cannot be used, but the track itself is kept.
    Json noWidth = customTrack("b", "Kart");
    noWidth["startFinishLine"].erase("widthMetres");
    const auto withoutLine = CustomTrackCodec::fromJson(noWidth);
    ASSERT_TRUE(withoutLine);
    EXPECT_FALSE(withoutLine->startFinishLine);

    // An empty name or a numeric id makes the codec answer nothing, whereas a numeric layout id
    // throws. The difference matters to a library read: the first loses one track, the second the
    // whole library.
    EXPECT_FALSE(CustomTrackCodec::fromJson(customTrack("c", "")));
    EXPECT_FALSE(CustomTrackCodec::fromJson(Json {{"id", 3}, {"name", "X"}}));
    Json numericLayout = customTrack("d", "D");
    numericLayout["layoutId"] = 3;
    EXPECT_THROW(CustomTrackCodec::fromJson(numericLayout), TrackTypeError);
}

class CustomTracksTest : public ::testing::Test {
protected:
    CustomTracksTest()
    {
        // The order matters: the account id comes from signing in to the running backend, and the
        // store is built on that backend's documents.
        m_backend = LocalCloudBackend::start(
            m_dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, m_logging.time);
        m_uid = runTask(m_backend->signInLocalAccountForTesting()).uid;
        m_store = std::make_unique<CloudCustomTrackStore>(m_backend->documents());
    }

    void storeLibrary(const Json &data)
    {
        runTask(m_backend->backendDocuments().set(
            DocumentRef::at(QStringLiteral("users/%1/customTracks/library").arg(m_uid)), data));
    }

    // The account lambda reads the fixture's members when it is called, so a test can sign out or
    // switch account just by changing them.
    std::vector<TestTrack> load(CloudAttestationWait wait = {})
    {
        CloudCustomTracks tracks(
            *m_store, [this] { return m_signedIn ? std::optional<QString>(m_uid) : std::nullopt; }, std::move(wait));
        return runTask(tracks.loadTracks());
    }

    // Returns the fields of the first entry with this message, or an empty object if it has none.
    // An empty optional therefore means that the message was not logged.
    std::optional<Json> loggedFields(const QString &message)
    {
        for (const auto &entry : m_logging.entries()) {
            if (entry.message == message)
                return entry.fields.value_or(Json::object());
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the store goes before the backend it uses, and
    // the backend before its directory and the logging scope that supplies its clock.
    testing::LoggingTestScope m_logging;
    QTemporaryDir m_dir;
    std::unique_ptr<LocalCloudBackend> m_backend;
    std::unique_ptr<CloudCustomTrackStore> m_store;
    QString m_uid;
    bool m_signedIn = true;
};

TEST_F(CustomTracksTest, ReadsTheAccountLibraryWithoutDeletedTracks)
{
    // Only b survives: a has a dated deletion, the string is not a track and c has no name. The
    // deletion of b is ignored because its date cannot be read.
    const Json updatedAt = cloudTimestampForTesting(1'700'000'000'000'000);
    storeLibrary({{"updatedAt", updatedAt},
        {"tracks", Json::array({customTrack("a", "A"), "not a track", customTrack("b", "B"), customTrack("c", "")})},
        {"deleted", {{"a", "2026-01-01T00:00:00Z"}, {"b", "not a date"}}}});
    int waits = 0;
    const auto tracks = load([&waits]() -> QCoro::Task<void> {
        ++waits;
        co_return;
    });
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].id, QStringLiteral("b"));
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(loggedFields(QStringLiteral("Read account custom tracks."))->value("count", -1), 1);

    // A failed attestation wait is logged and the read still happens.
    const auto unattested = load([]() -> QCoro::Task<void> {
        // The unreachable co_return keeps this lambda a coroutine, so the exception is raised
        // inside the task. Without it the lambda would throw directly when called.
        throw std::runtime_error("no attestation");
        co_return;
    });
    EXPECT_EQ(unattested.size(), 1u);
    EXPECT_EQ(loggedFields(QStringLiteral("Attestation wait failed before reading custom tracks; reading unattested."))
                  ->value("error", std::string()),
        "runtime_error");
}

TEST_F(CustomTracksTest, AnswersNoTracksForAbsentUnreadableOrMalformedLibraries)
{
    struct Case {
        const char *name;
        std::optional<Json> library; // none: no document
        bool expectWarning;
    };
    Json numericLayout = customTrack("x", "X");
    numericLayout["layoutId"] = 3;
    const Case cases[] = {
        {"no document", std::nullopt, false},
        {"no updatedAt", Json {{"tracks", Json::array({customTrack("a", "A")})}}, false},
        {"updatedAt that is not a date", Json {{"updatedAt", "soon"}, {"tracks", Json::array({customTrack("a", "A")})}},
            false},
        {"a layout id that is a number",
            Json {
                {"updatedAt", "2026-01-01T00:00:00Z"}, {"tracks", Json::array({customTrack("a", "A"), numericLayout})}},
            true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case because loggedFields finds the oldest match, which
        // could belong to the case before.
        runTask(m_logging.log.clear());
        const auto ref = DocumentRef::at(QStringLiteral("users/%1/customTracks/library").arg(m_uid));
        runTask(m_backend->backendDocuments().remove(ref));
        if (c.library)
            storeLibrary(*c.library);
        EXPECT_TRUE(load().empty());
        const auto warning
            = loggedFields(QStringLiteral("Could not read account custom tracks; matching the catalogue only."));
        EXPECT_EQ(warning.has_value(), c.expectWarning);
        // Only the numeric layout id causes a warning, and it costs the usable track beside it
        // too. A missing or unreadable updatedAt counts as an empty library, logged as a normal
        // read of 0 tracks.
        if (c.expectWarning)
            EXPECT_EQ(warning->value("error", std::string()), "TrackTypeError");
        else
            EXPECT_EQ(loggedFields(QStringLiteral("Read account custom tracks."))->value("count", -1), 0);
    }

    // Signed out: no read at all, and nothing logged.
    runTask(m_logging.log.clear());
    m_signedIn = false;
    EXPECT_TRUE(load().empty());
    EXPECT_TRUE(m_logging.entries().empty());

    // Another account's library is refused by the backend: a warning and no tracks.
    m_signedIn = true;
    // The backend is still signed in to the first account; only the id given to the loader
    // changes.
    m_uid = QStringLiteral("someone-else");
    EXPECT_TRUE(load().empty());
    EXPECT_TRUE(loggedFields(QStringLiteral("Could not read account custom tracks; matching the catalogue only.")));
    // An id that is not one path segment never reaches the backend.
    EXPECT_THROW(runTask(m_store->loadTracks(QStringLiteral("a/../b"))), CustomTrackUserIdError);
}

} // namespace
} // namespace quintrel
