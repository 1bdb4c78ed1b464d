/*
 * Drives the reconciler that sets a session's video offset in the cloud to 0 after it was cleared
 * locally. An operation goes from the outbox into run, which compares its payload with the
 * signed-in user, the local session and the cloud document before it writes. The outcome is
 * completion, a deferral or a permanent failure with a code. Failed operations go on to
 * reconcileDeadLetter, which tries again and counts attempts in the outbox row. The tests steer it
 * through signedIn, localSessions and writable, and read the result back with backend rights.
 */
#include "quintrel_core/features/session_sync/data/cloud_video_offset_reconciler.h"

#include "quintrel_core/tests/features/session/data/db/database_test_support.h"

#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session_sync/data/cloud_session_recording_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

const QString kOffsetOwner = QStringLiteral("owner-1");

// Builds a state in which clearing is still due: the cloud document has offset 1200 with alignment
// "A", while the local copy has the same alignment and offset 0. Each test then changes one side
// of it.
class CloudVideoOffsetReconcilerTest : public testing::DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        db = &openDb();
        outbox = std::make_unique<SqlDurableOperationOutbox>(*db);
        // The owner may read everything of theirs but write no session document.
        const CloudAccessRules rules({CloudAccessRule {CloudResource::Document, QStringLiteral("users/{uid}/**"),
            CloudAllow::Owner, writable ? CloudAllow::Owner : CloudAllow::Nobody}});
        documentStore = LocalCloudDocumentStore::open(dir.filePath("cloud.sqlite"), rules, time);
        // The caller is given as a function and is fixed to the owner. Changing signedIn therefore
        // affects just what the reconciler sees, not the rights used for the cloud access.
        documents = documentStore->documentsFor([this] { return CloudCaller::user(kOffsetOwner); });
        objects = std::make_shared<LocalCloudObjectStore>(dir.filePath("objects"), rules, time);
        storage = localCloudObjectStorage(objects, [] { return CloudCaller::user(kOffsetOwner); });
        cloud = std::make_unique<CloudSessionRecordingStore>(*documents, *storage, time);
        reconciler = std::make_unique<CloudVideoOffsetReconciler>(*cloud, *outbox,
            [this] { return signedIn; },
            // A copy: the task would move from a member it is handed.
            [this]() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary>(localSessions); },
            [this](std::exception_ptr, const Json &, const QString &message, const QString &) { reports.push_back(message); },
            time, time);
        session = testing::sampleSession();
        session.videoAlignmentId = QStringLiteral("A");
        session.videoTelemetryOffsetMs = 1200;
        Json document = CloudSessionRecordingStore::sessionDocumentData(session, time.nowUtc(), std::nullopt);
        backendWrite(QStringLiteral("users/owner-1/sessions/session-1"), document);
        // Copied after the cloud document was built from session, so the two sides differ in the
        // offset alone.
        SessionRecordingSummary cleared = session;
        cleared.videoTelemetryOffsetMs = 0;
        localSessions = {cleared};
    }
    // Acts as the backend and not as the owner, so the starting document can be written even when
    // the rules let nobody write.
    void backendWrite(const QString &path, const Json &data)
    {
        auto privileged = documentStore->documentsFor([] { return CloudCaller::backend(); });
        runTask(privileged->set(DocumentRef::at(path), data));
    }
    // Expects the document to exist, as the optional is dereferenced unchecked. SetUp writes it,
    // and a fresh read each time shows the stored state.
    Json cloudDocument()
    {
        auto privileged = documentStore->documentsFor([] { return CloudCaller::backend(); });
        return *runTask(privileged->get(DocumentRef::at(QStringLiteral("users/owner-1/sessions/session-1")))).data;
    }
    // Matches the starting cloud document: the expected offset 1200 and alignment "A" are the
    // values a write depends on.
    static Json payload()
    {
        return Json {{"sessionId", "session-1"}, {"userId", "owner-1"}, {"storageKey", "session-1"},
            {"expectedOffsetMs", 1200}, {"expectedVideoAlignmentId", "A"}};
    }
    // Enqueues under a new key each time, offset-1, offset-2 and so on, so several operations in
    // one test do not collide on the key.
    DurableOperation operation(Json body = payload(), qint64 version = CloudVideoOffsetReconciler::kPayloadVersion)
    {
        return runTask(outbox->enqueue(QStringLiteral("offset-") + QString::number(++count), newDurableOperationId(time.nowUtcUs()),
            QStringLiteral("remote_pending"), kVideoOffsetReconcileOperationKind, time.nowUtcMs(), std::move(body), version));
    }
    // Turns a permanent failure into its code and gives no value when run completes. Other
    // exceptions, such as DurableOperationDeferred, pass through, so a test expecting those calls
    // run itself.
    std::optional<QString> permanentCode(DurableOperation op)
    {
        try {
            runTask(reconciler->run(std::move(op)));
        } catch (const DurableOperationPermanentFailure &e) {
            return e.code();
        }
        return std::nullopt;
    }

    // Read once, while SetUp builds the rules, so a change made in a test body comes too late.
    bool writable = true;
    int count = 0;
    SessionDatabase *db = nullptr;
    FakeTime time;
    // The order matters, because members are destroyed in reverse: the reconciler goes before the
    // cloud store and outbox it refers to, and the cloud store before documents and storage.
    std::unique_ptr<SqlDurableOperationOutbox> outbox;
    std::unique_ptr<LocalCloudDocumentStore> documentStore;
    std::unique_ptr<CloudDocuments> documents;
    std::shared_ptr<LocalCloudObjectStore> objects;
    std::unique_ptr<CloudObjectStorage> storage;
    std::unique_ptr<CloudSessionRecordingStore> cloud;
    std::unique_ptr<CloudVideoOffsetReconciler> reconciler;
    std::optional<QString> signedIn = kOffsetOwner;
    QList<SessionRecordingSummary> localSessions;
    SessionRecordingSummary session;
    std::vector<QString> reports;
};

TEST_F(CloudVideoOffsetReconcilerTest, RefusesPayloadsItCannotRead)
{
    // Each payload breaks one thing: a number sent as text, a missing key, and an alignment id
    // that is neither text nor null. All three must fail with the same code, and the offset of
    // 1200 must stay.
    Json text = payload();
    text["expectedOffsetMs"] = "1200";
    Json noKey = payload();
    noKey.erase("storageKey");
    Json numberId = payload();
    numberId["expectedVideoAlignmentId"] = 7;
    const QString invalid = QStringLiteral("video_offset_reconcile_payload_invalid");
    EXPECT_EQ(permanentCode(operation(text)), invalid);
    EXPECT_EQ(permanentCode(operation(noKey)), invalid);
    EXPECT_EQ(permanentCode(operation(numberId)), invalid);
    EXPECT_EQ(permanentCode(operation(payload(), 3)), QStringLiteral("video_offset_reconcile_payload_version_unsupported"));
    EXPECT_EQ(cloudDocument()["videoTelemetryOffsetMs"], 1200);
}

TEST_F(CloudVideoOffsetReconcilerTest, ClearsTheCloudOffsetOnlyForTheSignedInOwnerOfAStillClearedSession)
{
    signedIn = QStringLiteral("someone-else");
    // The wrong user is a reason to wait and not a failure, since the owner may sign in later.
    EXPECT_THROW(runTask(reconciler->run(operation())), DurableOperationDeferred);
    signedIn = kOffsetOwner;

    // Re-aligned here since: nothing is written.
    QList<SessionRecordingSummary> cleared = localSessions;
    // The local offset is 300 and no longer 0, so the clearing is out of date. The operation
    // completes, which takes it off the list of work without touching the cloud.
    localSessions[0].videoTelemetryOffsetMs = 300;
    EXPECT_EQ(runTask(reconciler->run(operation())), DurableOperationDisposition::completed);
    EXPECT_EQ(cloudDocument()["videoTelemetryOffsetMs"], 1200);

    localSessions = cleared;
    Json nullId = payload();
    // Null is a valid value here, unlike the number 7 above, but it does not equal the cloud's
    // "A".
    nullId["expectedVideoAlignmentId"] = nullptr;
    EXPECT_EQ(runTask(reconciler->run(operation(nullId))), DurableOperationDisposition::completed);
    EXPECT_EQ(cloudDocument()["videoTelemetryOffsetMs"], 1200); // another alignment: superseded
    EXPECT_EQ(runTask(reconciler->run(operation())), DurableOperationDisposition::completed);
    EXPECT_EQ(cloudDocument()["videoTelemetryOffsetMs"], 0);
    // Clearing changes the offset and leaves the alignment id in place.
    EXPECT_EQ(cloudDocument()["videoAlignmentId"], "A");
}

// The constructor runs before SetUp, so the rules are already built with writing forbidden.
class CloudVideoOffsetRefusedTest : public CloudVideoOffsetReconcilerTest {
protected:
    CloudVideoOffsetRefusedTest() { writable = false; }
};

TEST_F(CloudVideoOffsetRefusedTest, ARefusedWriteBecomesAPermanentFailureAndItsDeadLetterIsCounted)
{
    const DurableOperation op = operation();
    EXPECT_EQ(permanentCode(op), QStringLiteral("video_offset_reconcile_refused"));

    // Puts the operation into the dead-letter state that reconcileDeadLetter works on. The
    // revision passed must be that of the stored row.
    ASSERT_TRUE(runTask(outbox->recordTerminalFailure(time.nowUtcMs(), QStringLiteral("video_offset_reconcile_refused"),
        op.revision, op.id, true)));
    auto dead = *runTask(outbox->get(op.id));
    for (int attempt = 1; attempt <= CloudVideoOffsetReconciler::kRecoveryAttemptLimit; ++attempt) {
        // True means that another attempt is worth making. The result turns false on the attempt
        // that reaches kRecoveryAttemptLimit.
        const bool again = runTask(reconciler->reconcileDeadLetter(dead));
        // Read again in each round, because the attempt count lives in the stored row and the old
        // copy would be stale.
        dead = *runTask(outbox->get(op.id));
        EXPECT_EQ(dead.recoveryAttemptCount, attempt);
        EXPECT_EQ(dead.recoveryLastErrorCode, QStringLiteral("video_offset_reconcile_refused"));
        EXPECT_EQ(again, attempt < CloudVideoOffsetReconciler::kRecoveryAttemptLimit);
    }
    EXPECT_TRUE(dead.recoveryExhaustedAtMs);
    // One report in all: the earlier failed attempts stay silent, and exhaustion is what gets
    // reported.
    EXPECT_EQ(reports, std::vector<QString> {QStringLiteral("Clearing a cloud video offset exhausted its recovery.")});
}

TEST_F(CloudVideoOffsetReconcilerTest, ADeadLetterThatNowSucceedsIsRemoved)
{
    const DurableOperation op = operation();
    ASSERT_TRUE(runTask(outbox->recordTerminalFailure(time.nowUtcMs(), QStringLiteral("TypeError"), op.revision, op.id, true)));
    // With nobody signed in the attempt is deferred. It returns true, gives its claim back and
    // leaves the count at 0, so waiting for a sign-in uses up no attempts.
    signedIn.reset();
    EXPECT_TRUE(runTask(reconciler->reconcileDeadLetter(*runTask(outbox->get(op.id)))));
    const DurableOperation released = *runTask(outbox->get(op.id));
    EXPECT_FALSE(released.recoveryClaimToken);
    EXPECT_EQ(released.recoveryAttemptCount, 0);

    signedIn = kOffsetOwner;
    // False here means finished: the write went through and the row is gone from the outbox. An
    // exhausted operation also returns false, but its row stays.
    EXPECT_FALSE(runTask(reconciler->reconcileDeadLetter(released)));
    EXPECT_FALSE(runTask(outbox->get(op.id)));
    EXPECT_EQ(cloudDocument()["videoTelemetryOffsetMs"], 0);
}

} // namespace
} // namespace quintrel
