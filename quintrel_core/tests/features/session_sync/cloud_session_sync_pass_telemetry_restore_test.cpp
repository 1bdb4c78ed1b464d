/*
 * Uploads a session from one install, removes its telemetry object straight from storage, and
 * checks that the other install still gets the session while the restore yields no file, logs the
 * missing object and leaves nothing pending.
 */
#include "quintrel_core/tests/features/session_sync/two_install_sync_test.h"

namespace quintrel::testing {
namespace {

TEST_F(TwoInstallSyncTest, AMissingTelemetryObjectLeavesTheSessionWithoutItsFileAndIsReported)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    // Read after the sync, since the push is what fills in storagePath.
    const auto objectPath = first->session("s1")->telemetryStreams[0].storagePath;
    ASSERT_TRUE(objectPath);
    runTask(backend->storage().remove(*objectPath));
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));

    const auto restored = runTask(second->engine->ensureTelemetryDownloaded(*second->session("s1")));
    EXPECT_FALSE(restored.telemetryStreams[0].localPath.has_value());
    EXPECT_FALSE(QFileInfo::exists(second->folder + "/sessions/s1/gps.csv"));
    const bool reported = std::any_of(logs.records.cbegin(), logs.records.cend(), [](const LogRecord &r) {
        return r.message.startsWith("session_telemetry_storage_object_missing. ");
    });
    EXPECT_TRUE(reported);
    EXPECT_TRUE(second->syncState->pendingSessionIds().isEmpty()); // nothing owed back to the cloud
}

} // namespace
} // namespace quintrel::testing
