/*
 * Drives the export queue through its whole life with scripted collaborators and a fake clock. An
 * enqueued request becomes an entry, is prepared, is handed to the export service as a job and is
 * followed there until it ends, while the store receives the records needed to carry on after a
 * restart. The fakes record calls and hold answers back, so a test decides when a step finishes
 * and uses settle to let the queue react. Stored records and service jobs have to be in place
 * before start, because the restore begins there.
 */
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"

#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

// Stands in for the service that renders. Its jobs move on solely when a test or a queue call
// changes them, and the methods that change the list publish it to the subscribers.
class ScriptedExportService final : public SessionVideoExportService {
public:
    // Tests may edit this list directly; subscribers hear of such an edit with the next publish,
    // for instance through set.
    SessionVideoExportJobList jobs;
    // Ids are noted even when no such job exists, so these lists show what the queue asked for and
    // not what took effect.
    QStringList cancelled, paused, resumed, cleared;
    QList<SessionVideoExportJobRequest> requests;
    BroadcastStream<SessionVideoExportJobList> stream;

    // The pointer goes into the jobs list and is good only until that list grows, shrinks or is
    // replaced.
    SessionVideoExportJobSnapshot *find(const QString &id)
    {
        for (auto &job : jobs) {
            if (job.id == id)
                return &job;
        }
        return nullptr;
    }
    // The id must be in the list. An error code left out clears an earlier one.
    void set(const QString &id, SessionVideoExportJobState state, std::optional<QString> errorCode = std::nullopt)
    {
        find(id)->state = state;
        find(id)->errorCode = errorCode;
        stream.publish(jobs);
    }
    // The job disappears without passing through a final state, as when the service has lost it.
    void drop(const QString &id)
    {
        jobs.removeIf([&](const auto &job) { return job.id == id; });
        stream.publish(jobs);
    }
    // Builds a snapshot without adding or publishing it, so a test can set its times first.
    static SessionVideoExportJobSnapshot job(const QString &id, SessionVideoExportJobMetadata metadata,
                                             SessionVideoExportJobState state = SessionVideoExportJobState::running)
    {
        SessionVideoExportJobSnapshot s;
        s.id = id;
        s.state = state;
        s.metadata = std::move(metadata);
        return s;
    }

    // Ids count the requests received, so the first job is job-1. The progress callback is
    // ignored: progress reaches the queue through the published snapshots.
    QCoro::Task<SessionVideoExportJobSnapshot>
    enqueueVideoExportJob(SessionVideoExportJobRequest request,
                          std::function<void(const SessionVideoExportProgress &)>) override
    {
        requests.append(request);
        SessionVideoExportJobSnapshot created;
        created.id = QStringLiteral("job-") + QString::number(requests.size());
        created.metadata = request.metadata;
        jobs.append(created);
        stream.publish(jobs);
        co_return created;
    }
    // A finished job keeps its state. The id is looked up again for the answer, because the
    // earlier pointer may not outlast the publish inside set.
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> cancelVideoExportJob(QString id) override
    {
        cancelled << id;
        if (auto *j = find(id); j && !j->isTerminal())
            set(id, SessionVideoExportJobState::cancelled);
        co_return find(id) ? std::optional(*find(id)) : std::nullopt;
    }
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> pauseVideoExportJob(QString id) override
    {
        paused << id;
        if (auto *j = find(id); j && !j->isTerminal())
            set(id, SessionVideoExportJobState::paused);
        co_return find(id) ? std::optional(*find(id)) : std::nullopt;
    }
    // A paused job goes back to queued, not straight to running; a job in another state is left as
    // it is.
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> resumeVideoExportJob(QString id) override
    {
        resumed << id;
        if (auto *j = find(id); j && j->state == SessionVideoExportJobState::paused)
            set(id, SessionVideoExportJobState::queued);
        co_return find(id) ? std::optional(*find(id)) : std::nullopt;
    }
    QCoro::Task<> clearVideoExportJob(QString id) override
    {
        cleared << id;
        drop(id);
        co_return;
    }
    // copies: QCoro moves from what co_return is given
    QCoro::Task<SessionVideoExportJobList> listVideoExportJobs() override { co_return SessionVideoExportJobList(jobs); }
    QCoro::Task<SessionVideoExportCapabilities> videoExportCapabilities() override { co_return {}; }
    Subscription watchVideoExportJobs(std::function<void(const SessionVideoExportJobList &)> listener) override
    {
        // The listener gets the current list before it subscribes. The queue thus learns at once
        // which jobs exist, and the call has to come first because the next line moves the
        // listener away.
        listener(jobs);
        return stream.subscribe(std::move(listener));
    }
};

// Keeps the queue file in memory. The file member is what a restart would read, and saves keeps
// the successive versions, so a test can also tell that nothing was written.
class ScriptedQueueStore final : public VideoExportQueueStore {
public:
    QList<Json> file;
    QList<QList<Json>> saves;
    int keptCopies = 0;
    // When set before the start, load waits on it, which lets a test look at the queue in the
    // middle of a restore.
    std::shared_ptr<SharedPromise<>> loadGate;

    QCoro::Task<QList<Json>> load() override
    {
        if (loadGate) {
            auto gate = loadGate->future();
            co_await gate;
        }
        co_return QList<Json>(file);
    }
    QCoro::Task<QList<Json>> loadStrict() override { co_return QList<Json>(file); }
    QCoro::Task<> keepUnreadableCopy() override
    {
        ++keptCopies;
        co_return;
    }
    // A save replaces the whole file, so a record missing from the list is gone from it.
    QCoro::Task<> save(QList<Json> records) override
    {
        saves.append(records);
        file = records;
        co_return;
    }
};

// Turns a stored descriptor back into a request by copying the metadata, destination and map flag.
// With refuse set it answers that the request can no longer be rebuilt.
class DescriptorHydrator final : public VideoExportRequestHydrator {
public:
    bool refuse = false;
    QCoro::Task<std::optional<VideoExportPrepareRequest>> hydrate(VideoExportRequestDescriptor descriptor) override
    {
        if (refuse)
            co_return std::nullopt;
        VideoExportPrepareRequest request;
        request.metadata = descriptor.metadata;
        request.destination = descriptor.destination;
        request.hasMapOverlay = descriptor.hasMapOverlay;
        co_return request;
    }
};

// Parks each preparation until the test answers it, which makes the time between start and finish
// observable.
class HeldPreparer final : public VideoExportPreparer {
public:
    struct Call {
        VideoExportPrepareRequest request;
        std::function<bool()> isCancelled;
        std::function<void(const SessionVideoExportProgress &)> onProgress;
        SharedPromise<std::shared_ptr<const SessionVideoExportSpec>> done;
    };
    // Calls are shared with the waiting coroutine, so clearing this list does not pull the promise
    // from under a preparation still in progress.
    QList<std::shared_ptr<Call>> calls;

    QCoro::Task<std::shared_ptr<const SessionVideoExportSpec>>
    prepare(VideoExportPrepareRequest request, std::function<bool()> isCancelled,
            std::function<void(const SessionVideoExportProgress &)> onProgress) override
    {
        auto call = std::make_shared<Call>();
        call->request = std::move(request);
        call->isCancelled = std::move(isCancelled);
        call->onProgress = std::move(onProgress);
        calls.append(call);
        // The future is kept in a local so that it lives in the coroutine frame for as long as the
        // await lasts.
        auto done = call->done.future();
        co_return co_await done;
    }
    // Answers with an empty spec, since the queue tests look at the hand-over and not at what is
    // rendered.
    void finish(int i) { calls[i]->done.setValue(std::make_shared<const SessionVideoExportSpec>()); }
};

class CountingChaseFrames final : public VideoExportChaseFrameStore {
public:
    std::function<QSet<QString>()> provider;
    int releases = 0;
    void setActiveSessionProvider(std::function<QSet<QString>()> p) override { provider = std::move(p); }
    QCoro::Task<> releaseIdle() override
    {
        ++releases;
        co_return;
    }
};

// Without a key the assignment stays empty, which counts as different from a key that is set.
// Tests for other targets start from this and overwrite the type.
SessionVideoExportJobMetadata lapOf(const QString &session, int lap, std::optional<QString> key = std::nullopt)
{
    SessionVideoExportJobMetadata m;
    m.sessionId = session;
    m.targetType = SessionVideoExportTargetType::lap;
    m.lapNumber = lap;
    m.sourceAssignmentKey = std::move(key);
    return m;
}

// The map flag decides whether preparation gets a share of the shown progress. The subtitle is the
// text that a refused entry reports as its error.
VideoExportPrepareRequest requestFor(SessionVideoExportJobMetadata metadata, bool mapPass = false)
{
    VideoExportPrepareRequest request;
    request.metadata = std::move(metadata);
    request.hasMapOverlay = mapPass;
    request.text.failedSubtitle = QStringLiteral("Could not export");
    return request;
}

// A valid record is serialised first and its phase is then overwritten as plain text, so a test
// can put down a phase exactly as a file would hold it.
Json recordJson(const QString &id, const char *phase, std::optional<QString> job, const SessionVideoExportJobMetadata &m)
{
    VideoExportRequestDescriptor descriptor;
    descriptor.metadata = m;
    Json json = VideoExportQueueRecord{id, VideoExportQueuePhase::queued, job, descriptor}.toJson();
    json["phase"] = phase;
    return json;
}

class VideoExportQueueCoordinatorTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A preparation or a job still held would leave its coroutine frame parked for ever;
        // ending one may start the next entry, so repeat until nothing is left.
        for (int round = 0; round < 8; ++round) {
            bool answered = false;
            for (const auto &call : m_preparer.calls) {
                // A promise already answered is skipped, so a round that finds nothing open leaves
                // answered false and ends the loop.
                if (!call->done.isReady())
                    answered |= call->done.setError(std::make_exception_ptr(std::runtime_error("test ended")));
            }
            // The loop runs over a copy, because set changes the list and its publish may lead the
            // queue to change it again.
            for (const auto &job : SessionVideoExportJobList(m_service.jobs)) {
                if (!job.isTerminal()) {
                    m_service.set(job.id, SessionVideoExportJobState::cancelled);
                    answered = true;
                }
            }
            settle();
            if (!answered)
                break;
        }
    }
    // Builds the queue and lets its restore run as far as it can. The display list is captured
    // from the first moment, so shown works straight after this.
    VideoExportQueueCoordinator &start()
    {
        m_coordinator = std::make_unique<VideoExportQueueCoordinator>(VideoExportQueueCoordinator::Collaborators{
            m_frames, m_hydrator, m_preparer, m_store, m_guard, m_service, m_time, m_time});
        m_watch = m_coordinator->watchDisplayJobs([this](const auto &jobs) { m_display = jobs; });
        settle();
        return *m_coordinator;
    }
    void settle() { m_time.flush(); }
    // Returns a copy, so a phase read before a settle does not follow later changes. An unknown id
    // fails the test but still returns an empty entry, so the remaining checks run.
    VideoExportQueueEntry entry(const QString &id) const
    {
        for (const auto &e : m_coordinator->entries()) {
            if (e.id == id)
                return e;
        }
        ADD_FAILURE() << "no entry " << id.toStdString();
        return {};
    }
    // Reads the list last pushed to the display watcher rather than asking the queue, so it also
    // proves that a change was announced.
    SessionVideoExportJobSnapshot shown(const QString &id) const
    {
        for (const auto &job : m_display) {
            if (job.id == id)
                return job;
        }
        ADD_FAILURE() << "not shown " << id.toStdString();
        return {};
    }

    // The fakes are declared ahead of the coordinator and so are destroyed after it, which keeps
    // its collaborators alive to the end.
    FakeTime m_time;
    ScriptedExportService m_service;
    ScriptedQueueStore m_store;
    DescriptorHydrator m_hydrator;
    HeldPreparer m_preparer;
    CountingChaseFrames m_frames;
    SessionVideoCleanupExportGuard m_guard;
    std::unique_ptr<VideoExportQueueCoordinator> m_coordinator;
    SessionVideoExportJobList m_display;
    // Declared last and so released first: no display update can arrive once m_display is gone.
    Subscription m_watch;
};

TEST_F(VideoExportQueueCoordinatorTest, RestoresEveryRecordThatDecodesWithoutWritingDuringTheRestore)
{
    // Six records give four entries. The numeric sessionId does not decode, and the second a
    // repeats an id already taken, so its lap 9 is dropped. Record c names a job that the service
    // does not have.
    m_store.file = {recordJson("a", "encoding", std::nullopt, lapOf("s", 1)),
                    Json{{"entryId", "bad"}, {"phase", "queued"}, {"descriptor", {{"metadata", {{"sessionId", 7}}}}}},
                    recordJson("b", "generatingMap", std::nullopt, lapOf("s", 2)),
                    recordJson("a", "queued", std::nullopt, lapOf("s", 9)),
                    recordJson("late", "queued", std::nullopt, lapOf("s", 3)),
                    recordJson("c", "encoding", QStringLiteral("gone"), lapOf("s", 4))};
    // With the load held back, a queue that saved too early would overwrite the file with an empty
    // list, which the check on saves would catch.
    m_store.loadGate = std::make_shared<SharedPromise<>>();
    auto &queue = start();
    EXPECT_TRUE(m_store.saves.isEmpty());

    m_store.loadGate->setValue();
    settle();
    const auto entries = queue.entries();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].id, QStringLiteral("a"));
    EXPECT_EQ(entries[1].id, QStringLiteral("b"));
    // The map phase is not resumed half way: the record returns as queued and waits its turn.
    EXPECT_EQ(entries[1].phase, VideoExportQueuePhase::queued);
    EXPECT_EQ(entries[3].id, QStringLiteral("c"));
    // the first is being prepared again from the start: encoding without a job renders anew
    ASSERT_EQ(m_preparer.calls.size(), 1);
    // Lap 1 shows that the first record named a was kept, not its duplicate.
    EXPECT_EQ(m_preparer.calls[0]->request.metadata.lapNumber, 1);
    ASSERT_FALSE(m_store.saves.isEmpty());
    EXPECT_EQ(m_store.file.size(), 4); // the bad record alone is gone
    EXPECT_EQ(m_store.keptCopies, 1);     // from the file, after a copy was kept
    EXPECT_TRUE(queue.activeSessionIds().contains(QStringLiteral("s")));
}

TEST_F(VideoExportQueueCoordinatorTest, ReapsOwnerlessServiceJobsOlderThanADay)
{
    const qint64 day = VideoExportQueueCoordinator::kOrphanAgeMs;
    // One second past the limit is reaped, while an age of exactly the limit is not. The third job
    // is as old as the first but is spared because a stored record names it.
    auto stale = ScriptedExportService::job("stale", lapOf("s", 1));
    stale.createdAt = QDateTime::fromMSecsSinceEpoch(m_time.nowUtcMs() - day - 1000);
    auto exact = ScriptedExportService::job("exact", lapOf("s", 2));
    // This job has a start time and no creation time, so either time can serve for working out the
    // age.
    exact.startedAt = QDateTime::fromMSecsSinceEpoch(m_time.nowUtcMs() - day);
    auto owned = ScriptedExportService::job("owned", lapOf("s", 3));
    owned.createdAt = stale.createdAt;
    m_service.jobs = {stale, exact, owned};
    m_store.file = {recordJson("e", "encoding", QStringLiteral("owned"), lapOf("s", 3))};
    start();
    // Cancelled and cleared both hold this one id: a reaped job is stopped as well as removed from
    // the service.
    EXPECT_EQ(m_service.cancelled, QStringList{"stale"});
    EXPECT_EQ(m_service.cleared, QStringList{"stale"});
}

TEST_F(VideoExportQueueCoordinatorTest, RunsAnEntryThroughPreparationAndTheServiceWithUnifiedProgress)
{
    auto &queue = start();
    const QString id = queue.enqueue(requestFor(lapOf("s", 1), true));
    EXPECT_TRUE(id.startsWith(QStringLiteral("export-")));
    settle();
    ASSERT_EQ(m_preparer.calls.size(), 1);
    EXPECT_EQ(entry(id).phase, VideoExportQueuePhase::generatingMap);
    // With a map pass, preparation fills the first fifth of the bar: 0.5 x 0.2 = 0.1, and 0.75 x
    // 0.2 = 0.15. Rendering takes the rest, so half a render shows 0.2 + 0.5 x 0.8 = 0.6.
    m_preparer.calls[0]->onProgress({SessionVideoExportProgressPhase::generatingOverlay, 0.5});
    EXPECT_DOUBLE_EQ(*shown(id).progress->fraction, 0.1);
    // within the 200 ms window a report waits; a phase change passes at once
    m_preparer.calls[0]->onProgress({SessionVideoExportProgressPhase::generatingOverlay, 0.75});
    EXPECT_DOUBLE_EQ(*shown(id).progress->fraction, 0.1);
    // The held report is not lost: when the window ends, the latest value goes out without a
    // further report.
    m_time.advance(VideoExportQueueCoordinator::kProgressWindowMs);
    EXPECT_DOUBLE_EQ(*shown(id).progress->fraction, 0.15);

    m_preparer.finish(0);
    settle();
    ASSERT_EQ(m_service.requests.size(), 1);
    EXPECT_EQ(entry(id).phase, VideoExportQueuePhase::encoding);
    EXPECT_EQ(entry(id).nativeJobId, QStringLiteral("job-1"));
    // The job id is saved with the phase, because a restart needs it to find the render that is
    // already under way.
    ASSERT_EQ(m_store.file.size(), 1);
    EXPECT_EQ(m_store.file[0]["phase"], "encoding");
    EXPECT_EQ(m_store.file[0]["nativeJobId"], "job-1");

    // Editing the snapshot announces nothing; the set on the next line publishes the new progress
    // together with the state.
    m_service.find("job-1")->progress = SessionVideoExportProgress{SessionVideoExportProgressPhase::rendering, 0.5};
    m_service.set("job-1", SessionVideoExportJobState::running);
    EXPECT_DOUBLE_EQ(*shown(id).progress->fraction, 0.6);
    EXPECT_EQ(m_display.size(), 1); // the service job shows only through its entry
    EXPECT_FALSE(shown(id).queueOnly);

    m_service.set("job-1", SessionVideoExportJobState::completed);
    settle();
    EXPECT_EQ(entry(id).phase, VideoExportQueuePhase::completed);
    // A finished entry stays visible in memory but leaves the file, so it does not return after a
    // restart.
    EXPECT_TRUE(m_store.file.isEmpty());

    // a second export without a map pass shows the render fraction as it is
    const QString plain = queue.enqueue(requestFor(lapOf("s", 2)));
    settle();
    m_preparer.finish(1);
    settle();
    m_service.find("job-2")->progress = SessionVideoExportProgress{SessionVideoExportProgressPhase::rendering, 0.5};
    m_service.set("job-2", SessionVideoExportJobState::running);
    EXPECT_DOUBLE_EQ(*shown(plain).progress->fraction, 0.5);
    m_service.set("job-2", SessionVideoExportJobState::failed, QString::fromLatin1(kVideoExportStorageFullCode));
    settle();
    EXPECT_EQ(entry(plain).phase, VideoExportQueuePhase::failed);
    EXPECT_EQ(entry(plain).errorCode, QString::fromLatin1(kVideoExportStorageFullCode));

    // clear removes the entry, while clearByDisplayJobId also clears the service's job. That is
    // why job-1 appears in the cleared list below and job-2 does not.
    queue.clear(plain);
    EXPECT_EQ(queue.entries().size(), 1);
    runTask(queue.clearByDisplayJobId(id));
    EXPECT_TRUE(queue.entries().isEmpty());
    EXPECT_EQ(m_service.cleared, QStringList{"job-1"});
}

TEST_F(VideoExportQueueCoordinatorTest, EnqueueDeduplicatesAdoptsAndRefuses)
{
    m_service.jobs = {ScriptedExportService::job("left-over", lapOf("s", 5))};
    auto &queue = start();
    const QString first = queue.enqueue(requestFor(lapOf("s", 1, QStringLiteral("front"))));
    // The same session, lap and camera assignment return the existing id. Another assignment key
    // makes a separate export of the same lap.
    EXPECT_EQ(queue.enqueue(requestFor(lapOf("s", 1, QStringLiteral("front")))), first);
    const QString otherCameras = queue.enqueue(requestFor(lapOf("s", 1, QStringLiteral("rear"))));
    EXPECT_NE(otherCameras, first);
    EXPECT_TRUE(entry(first).request.has_value());
    EXPECT_FALSE(entry(otherCameras).request.has_value()); // kept as its descriptor only

    // A service job with matching metadata is taken over instead of rendered a second time. The
    // entry goes straight to encoding although others were queued before it.
    const QString adopted = queue.enqueue(requestFor(lapOf("s", 5)));
    EXPECT_EQ(entry(adopted).phase, VideoExportQueuePhase::encoding);
    EXPECT_EQ(entry(adopted).nativeJobId, QStringLiteral("left-over"));

    // an entry without a scope key is not the same export as a narrower scope of that session
    SessionVideoExportJobMetadata whole = lapOf("w", 0);
    whole.targetType = SessionVideoExportTargetType::wholeVideo;
    const QString wholeEntry = queue.enqueue(requestFor(whole));
    SessionVideoExportJobMetadata timedLaps = whole;
    timedLaps.sourceAssignmentKey = QStringLiteral("timed-laps|bg:|cam:");
    const QString timedEntry = queue.enqueue(requestFor(timedLaps));
    EXPECT_NE(timedEntry, wholeEntry);
    EXPECT_EQ(queue.enqueue(requestFor(timedLaps)), timedEntry);

    // While a cleanup holds the session, enqueue still returns an id, but its entry has already
    // failed and carries the request's own text. It is kept out of the file, so a restart does not
    // bring it back.
    m_guard.reserveCleanup(QStringLiteral("busy"), QStringLiteral("op"), 1);
    const QString refused = queue.enqueue(requestFor(lapOf("busy", 1)));
    EXPECT_EQ(entry(refused).phase, VideoExportQueuePhase::failed);
    EXPECT_EQ(entry(refused).errorMessage, QStringLiteral("Could not export"));
    settle();
    for (const Json &record : m_store.file)
        EXPECT_NE(record["entryId"], refused.toStdString());

    // A disposed queue takes nothing and says so with an empty id.
    queue.dispose();
    EXPECT_EQ(queue.enqueue(requestFor(lapOf("s", 8))), QString());
}

TEST_F(VideoExportQueueCoordinatorTest, ADayOptimalExportQueuedBehindAnotherKeepsItsPlanInTheQueueFile)
{
    auto &queue = start();
    // This export goes first, so the one under test has to wait and gives up its full request in
    // favour of the descriptor.
    queue.enqueue(requestFor(lapOf("s", 1)));

    auto day = std::make_shared<DayOptimalVideoExportRequestData>();
    day->sessions = testing::dayOptimalSessions({{QStringLiteral("a"), 60000, {}}, {QStringLiteral("b"), 60000, {}}});
    // The sections last 20000, 12500 and 2000, which add up to the lap time of 34500. Their
    // running total gives the output starts 0, 20000 and 32500. The third section names a session
    // that is not in the list.
    day->plan = OptimalLapVideoPlan::fromSections({testing::dayOptimalSection(1, QStringLiteral("a"), 3, 1000, 21000),
                                                   testing::dayOptimalSection(2, QStringLiteral("b"), 5, 40000, 52500),
                                                   testing::dayOptimalSection(3, QStringLiteral("gone"), 2, 7000, 9000)});
    day->dayBestLapSessionKey = QStringLiteral("b");
    day->dayBestLapNumber = 4;
    day->dayBestLapDurationMs = 35000;
    SessionVideoExportJobMetadata metadata = lapOf("a", 0);
    metadata.targetType = SessionVideoExportTargetType::optimalLap;
    VideoExportPrepareRequest request = requestFor(metadata);
    request.dayOptimal = day;
    const QString id = queue.enqueue(request);
    settle();
    ASSERT_FALSE(entry(id).request.has_value()); // only the descriptor stands for it now

    // The pointer goes into the store's file, so nothing may be saved between this search and the
    // last use of saved.
    const Json *saved = nullptr;
    for (const Json &record : m_store.file) {
        if (record["entryId"] == id.toStdString())
            saved = &record;
        else
            EXPECT_FALSE(record["descriptor"].contains("dayOptimal"));
    }
    ASSERT_NE(saved, nullptr);
    // Decoding the saved record shows that the plan survives the round trip, not merely that the
    // field was written.
    const auto block = VideoExportQueueRecord::fromJson(*saved).descriptor.dayOptimal;
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->lapTimeMs, 34500);
    // The section whose session is unknown is kept with an empty second field, so the plan's
    // length and output times stay intact.
    const QList<DayOptimalExportDescriptorSegment> expected {
        {QStringLiteral("a"), QStringLiteral("a"), 3, 1000, 21000, 0, 1, 1},
        {QStringLiteral("b"), QStringLiteral("b"), 5, 40000, 52500, 20000, 2, 2},
        {QStringLiteral("gone"), QString(), 2, 7000, 9000, 32500, 3, 3},
    };
    EXPECT_EQ(block->segments, expected);
    EXPECT_EQ(block->dayBestLapSessionKey, QStringLiteral("b"));
    EXPECT_EQ(block->dayBestLapNumber, 4);
    EXPECT_EQ(block->dayBestLapDurationMs, 35000);
}

TEST_F(VideoExportQueueCoordinatorTest, CancelDuringPreparationNeverReachesTheService)
{
    auto &queue = start();
    const QString preparing = queue.enqueue(requestFor(lapOf("s", 1)));
    const QString waiting = queue.enqueue(requestFor(lapOf("s", 2)));
    settle();
    // A waiting entry can end at once, since no step is running for it. The one in preparation
    // merely has its flag raised and keeps its phase until the preparer answers.
    runTask(queue.cancel(waiting));
    EXPECT_EQ(entry(waiting).phase, VideoExportQueuePhase::cancelled);
    runTask(queue.cancel(preparing));
    EXPECT_EQ(entry(preparing).phase, VideoExportQueuePhase::generatingMap);
    EXPECT_TRUE(m_preparer.calls[0]->isCancelled());
    // The preparation succeeds despite the cancel, so the queue has to check the flag again before
    // it hands anything to the service.
    m_preparer.finish(0);
    settle();
    EXPECT_EQ(entry(preparing).phase, VideoExportQueuePhase::cancelled);
    EXPECT_TRUE(m_service.requests.isEmpty());
    // Still one call: the cancelled entry behind it was passed over and never prepared.
    EXPECT_EQ(m_preparer.calls.size(), 1);
}

TEST_F(VideoExportQueueCoordinatorTest, AStepThatStopsForTheUsersCancelEndsTheExportCancelledNotFailed)
{
    // The frozen sound mix answers a cancel with its own failure.
    auto &queue = start();
    const QString mixing = queue.enqueue(requestFor(lapOf("s", 1)));
    const QString failing = queue.enqueue(requestFor(lapOf("s", 2)));
    settle();
    // The cancel comes before the error, and that order decides the outcome: the same exception
    // means cancelled with the flag raised and failed without it.
    runTask(queue.cancel(mixing));
    m_preparer.calls[0]->done.setError(std::make_exception_ptr(SessionAudioException(SessionAudioFailure::cancelled)));
    settle();
    EXPECT_EQ(entry(mixing).phase, VideoExportQueuePhase::cancelled);
    EXPECT_EQ(shown(mixing).state, SessionVideoExportJobState::cancelled);

    // Without a cancel the same failure stays a failure.
    ASSERT_EQ(m_preparer.calls.size(), 2);
    m_preparer.calls[1]->done.setError(std::make_exception_ptr(SessionAudioException(SessionAudioFailure::cancelled)));
    settle();
    EXPECT_EQ(entry(failing).phase, VideoExportQueuePhase::failed);
    EXPECT_TRUE(m_service.requests.isEmpty());
}

TEST_F(VideoExportQueueCoordinatorTest, PauseHoldsTheQueueAndResumeWakesTheEarliestEntrysJob)
{
    auto &queue = start();
    // A pause with no work must not stick, or the next export would be held without anyone having
    // asked for it.
    runTask(queue.pause());
    EXPECT_FALSE(queue.isPausedForTesting()); // nothing to hold

    const QString first = queue.enqueue(requestFor(lapOf("s", 1)));
    settle();
    runTask(queue.pause());
    EXPECT_TRUE(queue.isPausedForTesting());
    m_preparer.finish(0);
    settle();
    // handed over while paused: paused there at once
    EXPECT_EQ(m_service.find("job-1")->state, SessionVideoExportJobState::paused);
    EXPECT_EQ(shown(first).state, SessionVideoExportJobState::paused);

    // A paused job that belongs to no entry is put first in the list. Resuming the first paused
    // job found would wake it, so the queue has to go by its own entries.
    m_service.jobs.prepend(ScriptedExportService::job("stranger", lapOf("x", 1), SessionVideoExportJobState::paused));
    runTask(queue.resume());
    EXPECT_FALSE(queue.isPausedForTesting());
    EXPECT_EQ(m_service.resumed, QStringList{"job-1"});

    // The queue is paused again and its one export is then cancelled. The pause has to end with
    // that work, or later exports would inherit it.
    runTask(queue.pause());
    runTask(queue.cancel(first));
    m_service.set("job-1", SessionVideoExportJobState::cancelled);
    settle();
    EXPECT_EQ(entry(first).phase, VideoExportQueuePhase::cancelled);
    EXPECT_FALSE(queue.isPausedForTesting()); // the work it held is gone
}

TEST_F(VideoExportQueueCoordinatorTest, AJobThatDidNotSurviveIsRenderedAgain)
{
    m_store.file = {recordJson("r", "encoding", QStringLiteral("old-job"), lapOf("s", 1))};
    auto &queue = start();
    settle();
    // the service's first list did not hold the job: rendered again from its descriptor
    ASSERT_EQ(m_preparer.calls.size(), 1);
    m_preparer.finish(0);
    settle();
    EXPECT_EQ(entry("r").nativeJobId, QStringLiteral("job-1"));
    // the job disappears while it is followed: queued again, not failed
    m_service.drop("job-1");
    settle();
    ASSERT_EQ(m_preparer.calls.size(), 2);
    EXPECT_EQ(entry("r").phase, VideoExportQueuePhase::generatingMap);
    m_hydrator.refuse = true;
    // The error code is picked out of the exception's text, so a full disk met during preparation
    // is reported like one the service reports itself.
    m_preparer.calls[1]->done.setError(std::make_exception_ptr(std::runtime_error("disk: video-export-storage-full")));
    settle();
    EXPECT_EQ(entry("r").phase, VideoExportQueuePhase::failed);
    EXPECT_EQ(entry("r").errorCode, QString::fromLatin1(kVideoExportStorageFullCode));
    EXPECT_FALSE(queue.hasActiveWork());
}

TEST_F(VideoExportQueueCoordinatorTest, ASaveStillQueuedWhenTheQueueGoesNeverReachesTheStore)
{
    auto &queue = start();
    // The count is taken after the start, so it leaves out whatever the restore itself wrote.
    const qsizetype before = m_store.saves.size();
    queue.enqueue(requestFor(lapOf("s", 1)));
    // The queue goes before settle runs, so the save asked for by enqueue is still pending. It
    // must not touch the store afterwards.
    m_coordinator.reset(); // the store goes with the same owner in the app
    settle();
    // Real events get a chance to run as well as the fake clock, so a late save by either route
    // would be noticed.
    testing::waitForEvents(20);
    EXPECT_EQ(m_store.saves.size(), before);
}

TEST_F(VideoExportQueueCoordinatorTest, AQuitStopKeepsTheSavedQueueAndEndsEveryStepThatWaitsForARender)
{
    auto &queue = start();
    const QString running = queue.enqueue(requestFor(lapOf("s", 1)));
    settle();
    ASSERT_EQ(m_preparer.calls.size(), 1);
    // The weak pointer tells when the spec is let go. Moving the shared one into the promise and
    // clearing both recorded lists leaves the queue's own waiting step as its holder.
    auto spec = std::make_shared<const SessionVideoExportSpec>();
    const std::weak_ptr<const SessionVideoExportSpec> followed = spec;
    m_preparer.calls[0]->done.setValue(std::move(spec));
    settle();
    ASSERT_EQ(entry(running).nativeJobId, QStringLiteral("job-1"));
    // the step that follows the render now holds the only copy
    m_service.requests.clear();
    m_preparer.calls.clear();
    ASSERT_FALSE(followed.expired());

    // asked just before the quit: its save still reaches the file
    const QString behind = queue.enqueue(requestFor(lapOf("s", 2)));
    // The stop is requested while the save for the second export is still pending, so both records
    // have to be in the file once it has settled.
    runTask(queue.stopForQuit());
    settle();
    const QList<Json> saved = m_store.file;
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0]["phase"], "encoding");
    EXPECT_EQ(saved[0]["nativeJobId"], "job-1");
    EXPECT_EQ(saved[1]["entryId"], behind.toStdString());
    EXPECT_EQ(saved[1]["phase"], "queued");
    // the waiting steps ended and let their frames go
    EXPECT_TRUE(followed.expired());
    EXPECT_EQ(m_service.stream.listenerCountForTesting(), 0);
    // The render itself is not cancelled: its job id stays in the file, so the next start can
    // follow it again.
    EXPECT_TRUE(m_service.cancelled.isEmpty());

    // the service's own stop pausing the render changes neither the queue nor its file, and
    // nothing starts or is taken after the stop
    const qsizetype saves = m_store.saves.size();
    m_service.set("job-1", SessionVideoExportJobState::paused);
    settle();
    EXPECT_TRUE(queue.enqueue(requestFor(lapOf("s", 3))).isEmpty());
    // After the stop a cancel no longer changes the saved queue, and a second stop does no harm.
    runTask(queue.cancel(behind));
    runTask(queue.stopForQuit());
    settle();
    // The list was emptied earlier, so an entry here would mean that a preparation started after
    // the stop.
    EXPECT_TRUE(m_preparer.calls.isEmpty());
    EXPECT_EQ(m_store.saves.size(), saves);
    EXPECT_EQ(m_store.file, saved);
}

} // namespace
} // namespace quintrel
