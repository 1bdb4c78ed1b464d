/*
 * Pins down the helpers cloud sync uses around a document write and after a failure. For a write,
 * stored fields the build does not know are merged in, and a newer stored schema stops it; reading
 * turns timestamps and tombstones into plain values and drops what it cannot read. After a
 * failure, an exception_ptr goes through separate classifiers, and recordCloudSyncFailure turns it
 * into a log warning or an error report.
 */
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(PreserveUnknownFields, CarriesStoredFieldsTheBuildDoesNotKnow)
{
    const Json stored = {{"name", "old"}, {"future", 1}, {"both", "stored"}};
    const Json outgoing = {{"name", "new"}, {"both", "mine"}};
    // future is the one stored name missing from the known list, so it is carried over as 1; name
    // and both are known and keep the outgoing values.
    EXPECT_EQ(preserveUnknownFields(outgoing, {QStringLiteral("name"), QStringLiteral("both")}, &stored),
              (Json{{"name", "new"}, {"both", "mine"}, {"future", 1}}));
    EXPECT_EQ(preserveUnknownFields(outgoing, {}, nullptr), outgoing);

    const std::vector<std::pair<QString, UnknownFieldListSpec>> streams{{QStringLiteral("telemetryStreams"), UnknownFieldListSpec::sessionTelemetryStreams()}};
    const Json storedDoc = {{"telemetryStreams", {{{"streamId", "gps"}, {"captureClock", "phone"}, {"encoding", "gzip"}, {"newThing", 2}}}}};
    const Json out = preserveUnknownFields(Json{{"telemetryStreams", {{{"streamId", "gps"}}}}}, {QStringLiteral("telemetryStreams")}, &storedDoc, streams);
    // The outgoing gps element gets captureClock and newThing back from the stored one with the
    // same streamId, but not encoding, which stays removed because the outgoing element omits it.
    EXPECT_EQ(out["telemetryStreams"][0], (Json{{"streamId", "gps"}, {"captureClock", "phone"}, {"newThing", 2}}));
}

TEST(PreserveUnknownFields, RefusesToOverwriteNewerSchemas)
{
    const std::vector<std::pair<QString, UnknownFieldListSpec>> presets{{QStringLiteral("presets"), UnknownFieldListSpec::layoutPresets()}};
    const Json stored = {{"presets", {{{"id", "p1"}, {"schemaVersion", 2}}}}};
    try {
        // Stored p1 has version 2 and the outgoing p1 version 1, so writing would replace a newer
        // form; try and catch are used because the exception's text is checked too.
        preserveUnknownFields(Json{{"presets", {{{"id", "p1"}, {"schemaVersion", 1}}}}}, {QStringLiteral("presets")}, &stored, presets);
        FAIL();
    } catch (const CloudDocumentSchemaNewerException &e) {
        EXPECT_EQ(e.description(), QStringLiteral("list \"presets\" element \"p1\""));
    }
    // A newer preset that is not written again is dropped without failing.
    EXPECT_EQ(preserveUnknownFields(Json{{"presets", {{{"id", "p2"}}}}}, {QStringLiteral("presets")}, &stored, presets)["presets"].size(), 1u);

    const std::vector<std::pair<QString, UnknownFieldListSpec>> streams{{QStringLiteral("s"), UnknownFieldListSpec::sessionTelemetryStreams()}};
    const Json nested = {{"s", {{{"streamId", "a"}, {"gpsTimeCalibration", {{"schemaVersion", 3}}}}}}};
    // The version compared here sits one level down, in gpsTimeCalibration, 3 against 2; it is
    // checked even with an empty list of known names.
    EXPECT_THROW(preserveUnknownFields(Json{{"s", {{{"streamId", "a"}, {"gpsTimeCalibration", {{"schemaVersion", 2}}}}}}}, {}, &nested, streams),
                 CloudDocumentSchemaNewerException);

    const Json doc = {{"schemaVersion", 3}};
    EXPECT_TRUE(cloudDocumentSchemaIsNewer(&doc, 2));
    // Equal versions are not newer: the stored number has to be above the supported one, and a
    // null document does not count.
    EXPECT_FALSE(cloudDocumentSchemaIsNewer(&doc, 3));
    EXPECT_FALSE(cloudDocumentSchemaIsNewer(nullptr, 1));
}

TEST(FirestoreTimestamps, ReadsTimestampsAndIsoTexts)
{
    EXPECT_EQ(readFirestoreTimestamp(Json("2024-05-01T12:00:00+02:00")), readFirestoreTimestamp(Json("2024-05-01T10:00:00Z")));
    EXPECT_EQ(readFirestoreTimestamp(cloudTimestampForTesting(1'234'567)), 1'234'567);
    EXPECT_EQ(readFirestoreTimestamp(toJson(CloudTimestamp {1'234'567})), 1'234'567);
    EXPECT_EQ(readFirestoreTimestamp(Json(5)), std::nullopt);
    // b holds a bare number, which is no timestamp, so only a and c remain; one bad entry does not
    // discard the map.
    const auto tombstones = readFirestoreTombstones(Json{{"a", "2024-01-01T00:00:00Z"}, {"b", 7}, {"c", cloudTimestampForTesting(9)}});
    EXPECT_EQ(tombstones.size(), 2u);
    EXPECT_TRUE(readFirestoreTombstones(Json::array()).empty());
}

std::exception_ptr firestore(const char *code, const char *message)
{
    return std::make_exception_ptr(CloudBackendException(QStringLiteral("cloud_firestore"), QString::fromLatin1(code), QString::fromLatin1(message)));
}

TEST(CloudFailureClassification, ClassifiesBackendFailures)
{
    struct Case {
        std::exception_ptr error;
        // Three separate answers, not one category: a failure can be transient, refused and still
        // spend a retry attempt, as the fourth case does.
        bool transient, refused, spends;
    };
    // The code alone does not decide: unknown and unauthenticated each appear with a Firestore
    // message that makes them transient and one that does not. The word timeout in a plain
    // runtime_error does not count.
    const Case cases[] = {
        {firestore("unknown", "Failed (Such As Timeout, Interrupted Connection Or Unreachable Host) x"), true, false, false},
        {firestore("unknown", "something else"), false, false, true},
        {std::make_exception_ptr(CloudBackendException(QStringLiteral("firebase_storage"), QStringLiteral("unknown"))), true, false, true},
        {firestore("unauthenticated", "  unauthenticated "), true, true, true},
        {firestore("unauthenticated", "The request lacks credentials"), false, true, true},
        {firestore("unavailable", "down"), true, false, false},
        {std::make_exception_ptr(CloudDocumentSchemaNewerException(QStringLiteral("session document"))), true, true, false},
        {std::make_exception_ptr(std::runtime_error("timeout")), false, false, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(isExpectedTransientCloudFailure(cases[i].error), cases[i].transient) << i;
        EXPECT_EQ(isPermanentlyRefusedCloudFailure(cases[i].error), cases[i].refused) << i;
        EXPECT_EQ(cloudFailureSpendsRetryAttempt(cases[i].error), cases[i].spends) << i;
    }
    EXPECT_EQ(remoteFailureCode(std::make_exception_ptr(CallableFunctionsException(QStringLiteral("not-found"), QStringLiteral("x")))),
              QStringLiteral("callable/not-found"));
    EXPECT_EQ(cloudFailureCode(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);

    EXPECT_EQ(describeLocalSessionPresence([] { return true; }), Json(true));
    // A lookup that throws gives the text unavailable, not false, so an unknown state is not
    // mistaken for a missing session.
    EXPECT_EQ(describeLocalSessionPresence([]() -> bool { throw std::runtime_error("x"); }), Json("unavailable"));
    // A failed lookup does not count as a change of user, but an empty result does.
    EXPECT_FALSE(cloudUserChanged(QStringLiteral("u"), []() -> std::optional<QString> { throw std::runtime_error("x"); }));
    EXPECT_TRUE(cloudUserChanged(QStringLiteral("u"), [] { return std::optional<QString>(); }));
}

class RecordCloudSyncFailureTest : public ::testing::Test {
protected:
    testing::LoggingTestScope scope;
    // These refer into scope, which has to be declared first because members are initialised in
    // order of declaration.
    FakeTime &time = scope.time;
    DiagnosticLog &log = scope.log;
    std::shared_ptr<testing::RecordingObservabilityBackend> &backend = scope.backend;
};

TEST_F(RecordCloudSyncFailureTest, ExpectedFailuresLogAWarningOnlyAndOthersAReport)
{
    testing::runTask(recordCloudSyncFailure(std::make_exception_ptr(CloudDocumentSchemaNewerException(QStringLiteral("session document"))), {},
                                            Json{{"session", "s1"}}, QStringLiteral("session_metadata_sync_failed"), QStringLiteral("sessions_sync")),
                     &time);
    EXPECT_TRUE(backend->errors.empty());
    auto entries = log.visibleEntriesSnapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DiagnosticLogLevel::warning);
    EXPECT_EQ((*entries[0].fields)["error_code"], "none");
    EXPECT_EQ((*entries[0].fields)["app_check"], "unknown");

    testing::runTask(recordCloudSyncFailure(std::make_exception_ptr(std::runtime_error("timeout")), {}, Json::object(),
                                            QStringLiteral("video_layout_sync_drain_failed"), QStringLiteral("video_layout_sync")),
                     &time);
    ASSERT_EQ(backend->errors.size(), 1u);
    EXPECT_EQ(backend->customKeys.back().first, QStringLiteral("last_cloud_failure"));
    // The text starts with the last argument, a slash and the argument before it; with the empty
    // second argument the identity is unknown and its age -1.
    EXPECT_EQ(backend->customKeys.back().second, "video_layout_sync/video_layout_sync_drain_failed error_code=none auth_identity=unknown auth_identity_age_s=-1");
    // The first snapshot is from before this failure, so it is taken again for back() to be the
    // new entry.
    entries = log.visibleEntriesSnapshot();
    EXPECT_EQ(entries.back().level, DiagnosticLogLevel::error);
}

} // namespace
} // namespace quintrel
