#include "quintrel_core/tests/features/session_sync/two_install_sync_test.h"

namespace quintrel::testing {
namespace {

TEST_F(TwoInstallSyncTest, AVideoAlignmentPublishesFromOneInstallAndIsPulledByTheOther)
{
    first->importSession("s1", kGpsCsv);
    first->sync(false);
    second->sync(true);
    ASSERT_TRUE(second->session("s1"));

    const SessionVideoMutationToken token = second->gate.issueMutationToken("s1");
    SessionRecordingSummary aligned = *second->session("s1");
    aligned.videoTelemetryOffsetMs = 1250;
    aligned.videoAlignmentFootageId = QString("clip-7");
    runTask(second->engine->saveVideoSyncOffset(aligned, token));
    EXPECT_TRUE(second->session("s1")->videoAlignmentPendingPublish);
    time.advance(1000);
    second->sync(false);
    const auto published = second->session("s1");
    EXPECT_FALSE(published->videoAlignmentPendingPublish);
    EXPECT_EQ(published->firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(logs.count("Video alignment published."), 1);
    const auto document = cloudDocument("users/" + user + "/sessions/s1");
    EXPECT_EQ((*document)["videoTelemetryOffsetMs"], 1250);
    EXPECT_EQ((*document)["videoAlignmentFootageId"], "clip-7");

    time.advance(1000);
    first->sync(true);
    const auto pulled = first->session("s1");
    EXPECT_EQ(pulled->videoTelemetryOffsetMs, 1250);
    EXPECT_EQ(pulled->videoAlignmentId, published->videoAlignmentId);
    const auto row = cloudDocument("users/" + user + "/sessionIndex/s1");
    EXPECT_EQ(first->syncState->sessionCloudHashForUser(user, "s1"), fromStd((*row)["summaryHash"].get<std::string>()));
}

TEST_F(TwoInstallSyncTest, ARefusedSaveCountsAttemptsAndParksTheSession)
{
    first->importSession("s1", kGpsCsv);
    first->cloud->saveFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    // The save's own scheduled pass may count too; five attempts park it either way.
    for (int attempt = 1; attempt <= 5 && first->engine->saveAttempts("s1") < 5; ++attempt)
        first->sync(false);
    EXPECT_EQ(first->engine->saveAttempts("s1"), 5);
    EXPECT_EQ(first->session("s1")->firebaseSaveState, SessionFirebaseSaveState::notSaved);
    EXPECT_FALSE(first->syncState->pendingSessionIdsForUser(user).contains("s1"));
    EXPECT_EQ(logs.count("Parked cloud save for session after 5 failed attempt(s); will retry when it changes locally "
                         "or on next launch."),
        1);
    first->sync(false); // parked: not queued again
    EXPECT_EQ(first->engine->saveAttempts("s1"), 5);
    EXPECT_FALSE(cloudDocument("users/" + user + "/sessions/s1").has_value());
}

TEST_F(TwoInstallSyncTest, AFirstUploadAlreadyInTheCloudIsTakenAsLandedAndNotWrittenAgain)
{
    second->importSession("s1", kGpsCsv, [](SessionRecordingSummary &s) { s.trackName = QStringLiteral("Cloud copy"); });
    second->sync(false);
    const auto written = cloudDocument("users/" + user + "/sessions/s1");
    ASSERT_TRUE(written);

    // The same session authored here too, as after an upload whose landing was never recorded.
    first->importSession("s1", kGpsCsv, [](SessionRecordingSummary &s) { s.trackName = QStringLiteral("Local edit"); });
    ASSERT_TRUE(first->syncState->isAuthoredLocally("s1"));
    first->sync(false);

    EXPECT_EQ(cloudDocument("users/" + user + "/sessions/s1"), written);
    EXPECT_FALSE(first->syncState->hasAuthoredSessions());
    EXPECT_FALSE(first->syncState->pendingSessionIds().contains("s1"));
    EXPECT_EQ(first->session("s1")->firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(logs.count("An authored session was already in the cloud; its interrupted first upload is treated as "
                         "landed."),
        1);
    EXPECT_EQ(logs.count("Authored session changed during its first upload; the next pull adopts the cloud copy."), 1);
    EXPECT_EQ(logs.count("Pushed sessions authored on this install."), 1); // the second install's only
}

TEST_F(TwoInstallSyncTest, ADeniedSaveAdoptsTheCloudGpsRateFlagOnlyWhenTheCloudHasItAndHereNot)
{
    struct Case {
        bool cloudResolved;
        bool localResolved;
        bool adopted;
    };
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(index);
        const QString id = QStringLiteral("denied-%1").arg(index++);
        second->importSession(id, kGpsCsv, [&](SessionRecordingSummary &s) { s.gpsSampleRateResolved = c.cloudResolved; });
        second->sync(false);
        first->importSession(id, kGpsCsv, [&](SessionRecordingSummary &s) { s.gpsSampleRateResolved = c.localResolved; });
        // The first-upload check misses the cloud copy, and the backend refuses the write.
        first->cloud->hiddenLoads = 1;
        first->cloud->saveFailure
            = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
        const int adoptedBefore = logs.count("Adopted the cloud value for a monotonic session field after a denied save; "
                                             "the local row had contradicted it and every retry would have been denied "
                                             "identically.");
        first->sync(false);
        first->cloud->saveFailure = nullptr;
        EXPECT_EQ(first->session(id)->gpsSampleRateResolved, c.cloudResolved || c.localResolved);
        EXPECT_EQ(logs.count("Adopted the cloud value for a monotonic session field after a denied save; the local "
                             "row had contradicted it and every retry would have been denied identically.")
                - adoptedBefore,
            c.adopted ? 1 : 0);
    }
}

} // namespace
} // namespace quintrel::testing
