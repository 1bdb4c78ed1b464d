#include "quintrel_core/tests/features/session_sync/sync_engine_test.h"

namespace quintrel::testing {
namespace {

TEST_F(SyncEngineTest, DeadLetterRecoveryFollowsTheCloudProbe)
{
    makeEngine();
    signIn("me");
    const auto gone = sampleSession("gone");
    const auto half = sampleSession("other");
    store(gone, QString("me"));
    store(half, QString("me"));
    // Both deletions are refused, and the first probes cannot reach the cloud: counted, not decided.
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    cloud.probeFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "unavailable"));
    runTask(engine->deleteSession(gone));
    runTask(engine->deleteSession(half));
    // The probes run on their own after the refusals: waited for, as a loaded machine may take long.
    std::vector<DurableOperation> dead;
    ASSERT_TRUE(waitUntil([&] {
        dead = runTask(outbox->deadLetters(QStringList(kSessionDeleteOperationKind)));
        return dead.size() == 2u && std::all_of(dead.begin(), dead.end(), [](const auto &row) { return row.recoveryAttemptCount >= 1; });
    }));
    for (const auto &row : dead) {
        EXPECT_GE(row.recoveryAttemptCount, 1);
        EXPECT_FALSE(row.recoveryExhaustedAtMs);
        EXPECT_EQ(row.recoveryLastErrorCode, QString("session_delete_recovery_probe_failed"));
    }

    // Now the probe finds both cloud copies deleted: the next cycle completes them.
    cloud.deleteFailure = nullptr;
    cloud.probeFailure = nullptr;
    cloud.probeAnswers = {CloudSessionDeletionState::deleted};
    // The clock moves on only between recovery cycles: one that still holds its lease finishes
    // first, or it would lose the lease to the next cycle every time.
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = outstanding();
        if (rows.empty())
            return true;
        const bool leased = std::any_of(rows.begin(), rows.end(), [&](const DurableOperation &row) {
            return row.recoveryClaimExpiresAtMs && *row.recoveryClaimExpiresAtMs > time.nowUtcMs();
        });
        if (!leased)
            time.advance(900'000);
        return false;
    }));
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("gone")).has_value());
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("other")).has_value());
    EXPECT_FALSE(guard.isCleanupActive("gone"));
}

TEST_F(SyncEngineTest, PartlyDeletedCloudCopyIsRepairedFromMatchingLocalFilesOrDeletedAgain)
{
    makeEngine();
    signIn("me");
    // Two cloud-backed streams whose objects went missing; the local files still match one record.
    auto withFiles = [&](const QString &id, bool intact) {
        auto session = sampleSession(id);
        QDir(dir.path()).mkpath("sessions/" + id);
        for (auto &stream : session.telemetryStreams) {
            const QByteArray bytes = QByteArray(3000, 'x') + stream.streamId.toUtf8();
            QFile file(dir.filePath(*stream.localPath));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(intact ? bytes : bytes.left(10));
            stream.storagePath = "users/me/sessions/" + id + "/telemetry/" + stream.streamId + ".csv.gz";
            stream.fileSizeBytes = bytes.size();
            stream.checksumSha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        }
        session.firebaseSaveState = SessionFirebaseSaveState::saved;
        store(session, QString("me"));
        return session;
    };
    const auto repairable = withFiles("repairable", true);
    const auto changed = withFiles("changed", false);
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("firebase_storage", "unauthorized"));

    testing::LogCapture logs;
    cloud.probeAnswers = {CloudSessionDeletionState::presentWithMissingTelemetry, CloudSessionDeletionState::present};
    EXPECT_THROW(runTask(engine->deleteSession(repairable)), DurableOperationPermanentFailure);
    EXPECT_NE(logs.find("Terminal session deletion cancelled after verified cloud repair."), nullptr);
    EXPECT_EQ(cloud.uploads, 2);
    EXPECT_EQ(cloud.saves, 1);
    const auto kept = stored("repairable");
    EXPECT_EQ(kept.firebaseSaveState, SessionFirebaseSaveState::saved);
    EXPECT_EQ(syncState->sessionCloudHashForUser("me", "repairable"), QString("repaired-hash"));
    EXPECT_FALSE(pendingFor("me", "repairable"));

    // Files that no longer match their record are not uploaded; the deletion is repeated.
    cloud.probeAnswers = {CloudSessionDeletionState::presentWithMissingTelemetry, CloudSessionDeletionState::deleted};
    const int deletes = cloud.sessionDeletes;
    cloud.deleteFailuresLeft = 1;
    runTask(engine->deleteSession(changed));
    settle();
    EXPECT_NE(logs.find("Terminal session deletion cloud repair was unavailable."), nullptr);
    EXPECT_EQ(cloud.uploads, 2);
    EXPECT_GT(cloud.sessionDeletes, deletes);
    EXPECT_TRUE(outstanding().empty());
    EXPECT_FALSE(runTask(mirror->loadSessionByStorageKey("changed")).has_value());
}

TEST_F(SyncEngineTest, DeadLetterRecoveryGivesUpWhereOnlyAPersonCanDecide)
{
    makeEngine();
    signIn("me");
    const auto broken = sampleSession("broken");
    const auto refused = sampleSession("refused");
    store(broken, QString("me"));
    store(refused, QString("me"));
    cloud.deleteFailure = std::make_exception_ptr(CloudBackendException("cloud_firestore", "permission-denied"));
    // The cloud document does not decode: manual resolution at once.
    cloud.probeFailure = std::make_exception_ptr(CloudSessionFormatError("undecodable"));
    runTask(engine->deleteSession(broken));
    // The repeated deletion is refused as well.
    cloud.probeFailure = nullptr;
    cloud.probeAnswers = {CloudSessionDeletionState::tombstoneMissing};
    runTask(engine->deleteSession(refused));

    std::map<QString, DurableOperation> byKey;
    for (const auto &row : runTask(outbox->deadLetters(QStringList(kSessionDeleteOperationKind))))
        byKey[QString::fromStdString(Json::parse(row.deduplicationKey.toStdString())[2].get<std::string>())] = row;
    ASSERT_EQ(byKey.size(), 2u);
    EXPECT_EQ(byKey["broken"].recoveryLastErrorCode, QString("session_delete_recovery_probe_failed"));
    EXPECT_TRUE(byKey["broken"].recoveryExhaustedAtMs.has_value());
    EXPECT_EQ(byKey["refused"].recoveryLastErrorCode, QString("session_delete_recovery_cloud_firestore_permission-denied"));
    EXPECT_TRUE(byKey["refused"].recoveryExhaustedAtMs.has_value());
    // Exhausted dead letters keep their sessions hidden and are never tried again.
    const int probes = cloud.probes;
    time.advance(900'000);
    settle();
    EXPECT_EQ(cloud.probes, probes);
    EXPECT_EQ(outstanding().size(), 2u);
}

} // namespace
} // namespace quintrel::testing
