/*
 * Covers telemetry transfers in two parts: holding them while a session records and resuming them
 * afterwards, and preparing, uploading and reporting a single stream. The live-recording registry
 * is shared static state, so a test that sets a session live has to end it again.
 */
#include "quintrel_core/tests/features/session_sync/sync_engine_test.h"

namespace quintrel::testing {
namespace {

// An upload and a download are held during the same recording. They share one log line, and the
// end of the recording releases both with one line and a pass that includes a pull.
TEST_F(SyncEngineTest, TelemetryHoldsReleaseWhenRecordingEnds)
{
    makeEngine();
    signIn("me");
    ASSERT_TRUE(waitUntil([&] { return !engine->isSyncing(); }));
    body.passes.clear();
    testing::LogCapture logs;
    LiveRecordingSessionRegistry::setLive("live-1", true);
    EXPECT_THROW(
        SyncingSessionRecordingRepository::requireNoRecordingForTelemetryTransfer(), TelemetryTransferHeldError);
    engine->noteTelemetryHeld(TelemetryTransferHolds::Kind::upload, QString("k1"));
    engine->noteTelemetryHeld(TelemetryTransferHolds::Kind::download);
    EXPECT_EQ(logs.count("Telemetry transfers held while a session records"), 1);
    LiveRecordingSessionRegistry::setLive("live-1", false);
    EXPECT_EQ(logs.count("Recording ended; held telemetry transfers resume"), 1);
    ASSERT_TRUE(waitUntil([&] { return !body.passes.empty(); }));
    EXPECT_TRUE(body.passes.front());
    // Nothing was held during this second recording, so ending it must not announce a resumption.
    // The earlier holds were used up by the first release.
    LiveRecordingSessionRegistry::setLive("live-2", true);
    LiveRecordingSessionRegistry::setLive("live-2", false);
    EXPECT_EQ(logs.count("Recording ended; held telemetry transfers resume"), 1);
}

TEST_F(SyncEngineTest, TelemetryUploadPreparesChecksOwnershipAndWrapsFailures)
{
    makeEngine();
    signIn("me");
    auto s = sampleSession("t1");
    store(s, QString("me"));
    QDir(dir.path()).mkpath("sessions/t1");
    QFile file(dir.filePath("sessions/t1/gps.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A known size of 4000 bytes lets the figures below be told apart from the compressed size.
    file.write(QByteArray(4000, 'a'));
    file.close();

    TelemetryPrepareStats stats;
    testing::LogCapture logs;
    auto upload = runTask(engine->prepareTelemetryUpload(s, s.telemetryStreams[0], stats));
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(stats.streamCount, 1);
    EXPECT_EQ(stats.payloadBytes, 4000);
    EXPECT_EQ(stats.compressedBytes, upload->compressed.size());
    engine->logTelemetryPrepared(s, stats);
    const auto *line = logs.find("Telemetry upload prepared off the main isolate");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->fields["payload_bytes"], 4000);
    // Empty statistics mean that nothing was prepared, so no line is added and the count stays at
    // 1.
    engine->logTelemetryPrepared(s, TelemetryPrepareStats {});
    EXPECT_EQ(logs.count("Telemetry upload prepared off the main isolate"), 1);

    const QDateTime at = QDateTime::fromMSecsSinceEpoch(time.nowUtcMs(), Qt::UTC);
    const auto uploaded = runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "me"));
    EXPECT_EQ(uploaded.storagePath, QString("users/me/telemetry/gps"));

    cloud.uploadFailure = std::make_exception_ptr(CloudBackendException("firebase_storage", "unavailable"));
    try {
        runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "me"));
        FAIL() << "expected a failure";
    } catch (const TelemetryUploadFailureError &e) {
        EXPECT_EQ(e.streamId(), QString("gps"));
        // The wrapped failure reports the uncompressed size, not the number of bytes sent.
        EXPECT_EQ(e.byteCount(), 4000);
    }
    // Both ownership refusals, for another user's id and after sign-out, must come before the
    // cloud is called, so this count may not change.
    const int calls = cloud.uploads;
    EXPECT_THROW(
        runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "other")), SessionOwnershipChangedError);
    auth.publish(std::nullopt);
    EXPECT_THROW(runTask(engine->uploadTelemetryStream("t1", "t1", *upload, at, "me")), SessionOwnershipChangedError);
    EXPECT_EQ(cloud.uploads, calls);
}

} // namespace
} // namespace quintrel::testing
