/*
 * Tests the export job queue of FfmpegVideoExportService without running ffmpeg: time is fake,
 * encoder probes give prepared answers, and renders stay open until the test ends them. A test
 * enqueues a job, calls settle so that the event loop can start it, finds the started render in
 * HeldRenders and settles its promise with a file or an error. After another settle the outcome is
 * read from the last job list the service published. The closing test checks exportIdentity, the
 * hash that names the working folders.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

class ListingEncoderProbe final : public FfmpegEncoderProbe {
public:
    // Counts real trials, so that a test can tell an answer the selector remembered from one it
    // had to probe for again.
    int trials = 0;
    QCoro::Task<QSet<QString>> probeEncoders() override { co_return QSet<QString>{QStringLiteral("libx264")}; }
    QCoro::Task<FfmpegEncoderTrial> tryEncoder(FfmpegVideoEncoder, CancelToken, int, int) override
    {
        ++trials;
        co_return FfmpegEncoderTrial{};
    }
};

// Trials whose children are killed on cancel and reaped only later, as the event loop reaps one.
class KilledTrialProbe final : public FfmpegEncoderProbe {
public:
    // One promise for all trials: setting it once ends every trial that waits on it.
    SharedPromise<> reaped;
    int kills = 0;
    QCoro::Task<QSet<QString>> probeEncoders() override
    {
        co_return QSet<QString>{QStringLiteral("libx264"), QStringLiteral("hevc_nvenc")};
    }
    QCoro::Task<FfmpegEncoderTrial> tryEncoder(FfmpegVideoEncoder, CancelToken cancel, int, int) override
    {
        auto killed = std::make_shared<bool>(false);
        // Firing the token only notes the kill. The trial itself stays open until reaped is set,
        // and the subscription lives in the coroutine frame over that wait.
        const Subscription kill = cancel.onCancel([this, killed] {
            *killed = true;
            ++kills;
        });
        auto gone = reaped.future();
        co_await gone;
        co_return FfmpegEncoderTrial{*killed, std::nullopt};
    }
};

// Renders that the test finishes by hand; a fired abort ends them as the real renderer does.
struct HeldRenders {
    // One started render. It is held through a shared pointer because the coroutine, the cancel
    // callback and the test all use it.
    struct Call {
        FfmpegExportRenderSpec spec;
        QString workspace;
        std::function<void(const FfmpegExportProgress &)> onProgress;
        SharedPromise<QString> done;
    };
    // In order of start and never shortened, so calls[1] stays the second render even after the
    // first has ended.
    QList<std::shared_ptr<Call>> calls;

    // The returned lambdas capture this, so the object has to outlive each service that was given
    // the factory.
    FfmpegExportRendererFactory factory()
    {
        return [this](FfmpegExportDriver &, FfmpegExportWorkspace workspace, FfmpegEncoderSelector &) {
            return FfmpegExportRender([this, workspace](FfmpegExportRenderSpec spec, CancelToken cancel,
                                                        std::function<void(const FfmpegExportProgress &)> onProgress)
                                          -> QCoro::Task<QString> {
                // A token that fired before the start throws before anything is recorded, so the
                // size of calls counts only renders that really began.
                if (cancel.isCancelled())
                    throw FfmpegExportAborted();
                auto call = std::make_shared<Call>();
                call->spec = std::move(spec);
                call->workspace = workspace.directory();
                call->onProgress = std::move(onProgress);
                calls.append(call);
                // An abort settles the promise with the exception, and the co_await below rethrows
                // it into the service.
                const Subscription stop = cancel.onCancel(
                    [call] { call->done.setError(std::make_exception_ptr(FfmpegExportAborted())); });
                auto finished = call->done.future();
                co_return co_await finished;
            });
        };
    }
};

class FfmpegVideoExportServiceTest : public ::testing::Test {
protected:
    // The metadata does not depend on the name, so request(QString()).metadata equals that of any
    // job enqueued for the same session.
    SessionVideoExportJobRequest request(const QString &name, const QString &session = QStringLiteral("s1")) const
    {
        auto spec = std::make_shared<SessionVideoExportSpec>();
        spec->sourcePath = QStringLiteral("clip.mp4");
        spec->fileName = name;
        SessionVideoExportJobRequest request;
        request.spec = spec;
        request.metadata.sessionId = session;
        request.metadata.targetType = SessionVideoExportTargetType::lap;
        request.metadata.lapNumber = 2;
        return request;
    }

    // Returns the snapshot taken at enqueueing; the job has not run yet. Progress of all jobs made
    // here goes into the one list m_reported.
    SessionVideoExportJobSnapshot enqueue(const QString &name)
    {
        return runTask(m_service.enqueueVideoExportJob(request(name), [this](const SessionVideoExportProgress &p) {
            m_reported.append(p);
        }));
    }

    // Reads the last published list instead of asking the service, so a change of state that was
    // never published shows up as a failure.
    SessionVideoExportJobSnapshot current(const QString &id) const
    {
        for (const auto &job : m_lists.last()) {
            if (job.id == id)
                return job;
        }
        ADD_FAILURE() << "no job " << id.toStdString();
        return {};
    }

    // Serves the loop until the queued runs had their turn.
    void settle() { drainPostedEvents(); }

    // Writes a real file first, because the service moves the finished file to its final place.
    // The folder must exist already: a failed ASSERT leaves only this helper, and the render stays
    // open.
    void finish(int call, const QString &file)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("mp4");
        out.close();
        m_renders.calls[call]->done.setValue(file);
        settle();
    }

    // The order of these members matters. The service is built from the directory, time, probe and
    // renders above it, and since members are destroyed in reverse, it goes before them.
    QTemporaryDir m_dir;
    FakeTime m_time;
    ListingEncoderProbe m_probe;
    HeldRenders m_renders;
    QStringList m_revealed;
    FfmpegVideoExportService m_service{m_dir.path(), QStringLiteral("ffmpeg"),
                                       {m_time, m_time, m_renders.factory(),
                                        [this](QString file) -> QCoro::Task<bool> {
                                            m_revealed << file;
                                            co_return true;
                                        },
                                        &m_probe}};
    // Declared before m_watch, because the watch calls back with the current list while it is
    // being set up.
    QList<SessionVideoExportJobList> m_lists;
    Subscription m_watch = m_service.watchVideoExportJobs([this](const auto &list) { m_lists.append(list); });
    QList<SessionVideoExportProgress> m_reported;
};

TEST_F(FfmpegVideoExportServiceTest, RunsJobsOneAtATimeWithNumberedIdsAndRisingRevisions)
{
    ASSERT_EQ(m_lists.size(), 1); // the current, empty list at once
    EXPECT_TRUE(m_lists.first().isEmpty());
    const auto first = enqueue(QStringLiteral("a.mp4"));
    const auto second = enqueue(QStringLiteral("b.mp4"));
    EXPECT_TRUE(first.id.startsWith(QStringLiteral("ffmpeg-export-")));
    EXPECT_TRUE(first.id.endsWith(QStringLiteral("-0")));
    EXPECT_TRUE(second.id.endsWith(QStringLiteral("-1")));
    // Even with nothing else to do, a job is only queued at first; its run starts once the event
    // loop is served.
    EXPECT_EQ(first.state, SessionVideoExportJobState::queued);
    settle();
    ASSERT_EQ(m_renders.calls.size(), 1);
    EXPECT_EQ(current(first.id).state, SessionVideoExportJobState::running);
    EXPECT_EQ(current(second.id).state, SessionVideoExportJobState::queued);
    // The working folder is named by the identity of target and file name, so the same export
    // finds the same folder again.
    EXPECT_EQ(m_renders.calls[0]->workspace,
              QDir(m_dir.path()).filePath(exportIdentity(request(QString()).metadata, QStringLiteral("a.mp4"))));

    // Progress reaches the caller's callback and the published list within this call, without a
    // settle.
    m_renders.calls[0]->onProgress({FfmpegExportProgress::Phase::rendering, 0.4, 2, 5});
    ASSERT_EQ(m_reported.size(), 1);
    EXPECT_EQ(m_reported[0].phase, SessionVideoExportProgressPhase::rendering);
    EXPECT_EQ(m_reported[0].chunk, 2);
    EXPECT_EQ(current(first.id).progress, m_reported[0]);

    finish(0, m_dir.filePath(QStringLiteral("a.mp4")));
    const auto done = current(first.id);
    EXPECT_EQ(done.state, SessionVideoExportJobState::completed);
    ASSERT_TRUE(done.result);
    EXPECT_EQ(done.result->fileName, QStringLiteral("a.mp4"));
    EXPECT_TRUE(done.finishedAt);
    // The end of the first render let the second job start within the same settle.
    ASSERT_EQ(m_renders.calls.size(), 2);

    // every publication stamps all jobs with a higher revision
    qint64 last = 0;
    for (const auto &list : m_lists) {
        // The list published before the first job is empty and has no job to carry a revision.
        if (list.isEmpty())
            continue;
        // last begins at 0, so the first published revision has to be at least 1, and equal
        // neighbours fail as well.
        EXPECT_GT(*list.first().revision, last);
        for (const auto &job : list)
            EXPECT_EQ(job.revision, list.first().revision);
        last = *list.first().revision;
    }
}

TEST_F(FfmpegVideoExportServiceTest, AFinishedFileIsNeverTheWorkFileOfALaterExportOfTheSameTarget)
{
    // Two exports of the same lap under the same name share a working folder; each finished
    // file gets a name of its own outside it.
    const auto first = enqueue(QStringLiteral("quintrel-s1-lap-2.mp4"));
    const auto second = enqueue(QStringLiteral("quintrel-s1-lap-2.mp4"));
    settle();
    ASSERT_EQ(m_renders.calls.size(), 1);
    const QString work = QDir(m_renders.calls[0]->workspace).filePath(QStringLiteral("quintrel-s1-lap-2.mp4"));
    // Held renders create no folders, and without this one finish could not open the work file.
    ASSERT_TRUE(QDir().mkpath(m_renders.calls[0]->workspace));
    finish(0, work);
    ASSERT_EQ(m_renders.calls.size(), 2);
    EXPECT_EQ(m_renders.calls[1]->workspace, m_renders.calls[0]->workspace);
    const QString kept = current(first.id).result->path;
    EXPECT_NE(kept, work);
    EXPECT_FALSE(QFile::exists(work));

    // The second render writes to the very path the first one used. It is written by hand and not
    // through finish, so that the two files differ in content.
    QFile again(work);
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write("second render");
    again.close();
    m_renders.calls[1]->done.setValue(work);
    settle();
    const QString later = current(second.id).result->path;
    EXPECT_NE(later, kept);
    EXPECT_NE(later, work);
    EXPECT_EQ(QFileInfo(kept).fileName(), QStringLiteral("quintrel-s1-lap-2.mp4"));
    // The plain name is taken by the first file, so a counter goes before the suffix:
    // quintrel-s1-lap-2.mp4 becomes quintrel-s1-lap-2-2.mp4.
    EXPECT_EQ(QFileInfo(later).fileName(), QStringLiteral("quintrel-s1-lap-2-2.mp4"));
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    // The first file still holds its own bytes, so the second export did not overwrite it.
    EXPECT_EQ(keptFile.readAll(), "mp4");
    QFile laterFile(later);
    ASSERT_TRUE(laterFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(laterFile.readAll(), "second render");
}

TEST_F(FfmpegVideoExportServiceTest, TheRenderGetsTheCameraSourcesAndTheLayoutWithItsCameraElements)
{
    SessionVideoLayoutDocument layout(QStringLiteral("tiles"));
    SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayBoundsPlacement{0.5, 0.5, 0.5, 0.5});
    camera.cameraConfig.sourceId = QStringLiteral("rear");
    layout.widgets = {camera};
    SessionVideoExportJobRequest tiled = request(QStringLiteral("a.mp4"));
    // The spec is copied, changed and put back into the request.
    auto spec = std::make_shared<SessionVideoExportSpec>(*tiled.spec);
    // The layout enters the job as an encoded payload; the render receives it decoded, which the
    // checks on render.layout rely on.
    spec->layoutPayload = encodeVideoLayoutDocument(layout);
    spec->cameraSources = {{QStringLiteral("rear"), QStringLiteral("rear.mp4"), -500, 0, std::nullopt, {}}};
    tiled.spec = spec;
    runTask(m_service.enqueueVideoExportJob(tiled, {}));
    settle();
    ASSERT_EQ(m_renders.calls.size(), 1);
    const FfmpegExportRenderSpec &render = m_renders.calls[0]->spec;
    EXPECT_EQ(render.cameraSources, spec->cameraSources);
    ASSERT_TRUE(render.layout);
    ASSERT_EQ(render.layout->widgets.size(), 1);
    EXPECT_TRUE(render.layout->widgets[0].visible); // only the overlay painter hides it
    EXPECT_EQ(render.layout->widgets[0].cameraConfig.sourceId, QStringLiteral("rear"));
}

TEST_F(FfmpegVideoExportServiceTest, PauseCancelAndResumeFollowTheJobsState)
{
    const auto running = enqueue(QStringLiteral("a.mp4"));
    const auto waiting = enqueue(QStringLiteral("b.mp4"));
    settle();
    m_renders.calls[0]->onProgress({FfmpegExportProgress::Phase::rendering, 0.5, 3, 4});
    // Pausing a running job aborts its render, and the paused state is published only after the
    // loop has been served. The last progress is kept: fraction 0.5 and chunk 3 stay, only the
    // phase changes.
    runTask(m_service.pauseVideoExportJob(running.id));
    runTask(m_service.pauseVideoExportJob(waiting.id));
    settle();
    const auto paused = current(running.id);
    EXPECT_EQ(paused.state, SessionVideoExportJobState::paused);
    ASSERT_TRUE(paused.progress);
    EXPECT_EQ(paused.progress->phase, SessionVideoExportProgressPhase::paused);
    EXPECT_EQ(paused.progress->fraction, 0.5);
    EXPECT_EQ(paused.progress->chunk, 3);
    // A pause is not an end, so no finish time is set; the cancelled job below gets one.
    EXPECT_FALSE(paused.finishedAt);
    // the waiting job met its fired signal before any render started
    EXPECT_EQ(current(waiting.id).state, SessionVideoExportJobState::paused);
    EXPECT_EQ(m_renders.calls.size(), 1);

    // a second pause changes nothing
    EXPECT_EQ(runTask(m_service.pauseVideoExportJob(running.id))->state, SessionVideoExportJobState::paused);

    // No render of this job is open, so the cancel takes effect at once and the returned snapshot
    // already shows it.
    const auto cancelled = runTask(m_service.cancelVideoExportJob(waiting.id));
    EXPECT_EQ(cancelled->state, SessionVideoExportJobState::cancelled);
    EXPECT_TRUE(cancelled->finishedAt);

    EXPECT_EQ(runTask(m_service.resumeVideoExportJob(running.id))->state, SessionVideoExportJobState::queued);
    // Resuming a queued job must not queue it twice; the two resumes together lead to one new
    // render, the second in calls.
    EXPECT_EQ(runTask(m_service.resumeVideoExportJob(running.id))->state, SessionVideoExportJobState::queued);
    settle();
    ASSERT_EQ(m_renders.calls.size(), 2);
    EXPECT_EQ(current(running.id).state, SessionVideoExportJobState::running);
    // This job has a render again, so its end comes through the abort and needs a settle before it
    // shows.
    runTask(m_service.cancelVideoExportJob(running.id));
    settle();
    EXPECT_EQ(current(running.id).state, SessionVideoExportJobState::cancelled);
    // Cancelled is final: a resume returns the job unchanged.
    EXPECT_EQ(runTask(m_service.resumeVideoExportJob(running.id))->state, SessionVideoExportJobState::cancelled);
    // An unknown id gives an empty result and no error.
    EXPECT_FALSE(runTask(m_service.cancelVideoExportJob(QStringLiteral("nobody"))));
}

TEST_F(FfmpegVideoExportServiceTest, FailuresSetTheirCodeAndOnlyUnexpectedOnesForgetTheEncoderTrials)
{
    // Makes the selector try the encoder once and remember the answer. The held renders never
    // touch the selector, so from here on only the select calls of this test can add trials.
    runTask(m_service.encoderSelector().select({}, 1080, false, std::nullopt, 1920));
    ASSERT_EQ(m_probe.trials, 1);
    // The three ffmpeg errors share exit code 1, so their message alone decides the code. Only the
    // general "Conversion failed!" casts doubt on the encoder and drops the remembered trials.
    const struct {
        std::exception_ptr error;
        const char *code;
        bool trialsForgotten;
    } cases[] = {
        {std::make_exception_ptr(FfmpegExportFailure(QStringLiteral("lapVideoUnavailable"))), "lapVideoUnavailable",
         false},
        {std::make_exception_ptr(FfmpegExportException(1, QStringLiteral("av_interleaved_write_frame(): No space left on device"))),
         "video-export-storage-full", false},
        {std::make_exception_ptr(FfmpegExportException(1, QStringLiteral("Conversion failed!"))), "render_failed", true},
        // a clip ffmpeg cannot read is named as such, and the encoders are not to blame
        {std::make_exception_ptr(FfmpegExportException(1,
             QStringLiteral("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] moov atom not found\n<path>: Invalid data found when processing input"))),
         "video-export-source-unreadable", false},
    };
    int call = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        const int trialsBefore = m_probe.trials;
        const auto job = enqueue(QStringLiteral("x.mp4"));
        settle();
        // The failed job before it has freed the queue, so each round's job starts in its own
        // settle and its render has the next index.
        m_renders.calls[call++]->done.setError(c.error);
        settle();
        EXPECT_EQ(current(job.id).state, SessionVideoExportJobState::failed);
        EXPECT_EQ(current(job.id).errorCode, QString::fromLatin1(c.code));
        // The same question as before the loop: remembered trials answer it without a new one,
        // forgotten ones cost exactly one. Over the four cases the count goes 1, 1, 2, 2.
        runTask(m_service.encoderSelector().select({}, 1080, false, std::nullopt, 1920));
        EXPECT_EQ(m_probe.trials, trialsBefore + (c.trialsForgotten ? 1 : 0));
    }
}

TEST_F(FfmpegVideoExportServiceTest, ClearRemovesChunksOfUnfinishedJobsOnly)
{
    const auto failed = enqueue(QStringLiteral("a.mp4"));
    settle();
    // Opens the render's working folder by its path and creates it, so that there is a chunks
    // directory for the clearing to remove or keep.
    const FfmpegExportWorkspace failedSpace(m_renders.calls[0]->workspace);
    failedSpace.ensureCreated();
    m_renders.calls[0]->done.setError(std::make_exception_ptr(FfmpegExportFailure(QStringLiteral("lapVideoUnavailable"))));
    settle();
    const auto completed = enqueue(QStringLiteral("b.mp4"));
    settle();
    const FfmpegExportWorkspace completedSpace(m_renders.calls[1]->workspace);
    completedSpace.ensureCreated();
    finish(1, completedSpace.outputFile(QStringLiteral("b.mp4")));

    // Clearing an unknown id must not publish a list, so the count is taken first.
    const auto publications = m_lists.size();
    runTask(m_service.clearVideoExportJob(QStringLiteral("unknown")));
    EXPECT_EQ(m_lists.size(), publications);
    runTask(m_service.clearVideoExportJob(failed.id));
    runTask(m_service.clearVideoExportJob(completed.id));
    // Both jobs leave the list, but only the failed one loses its chunks; those of the completed
    // export stay on disk.
    EXPECT_FALSE(QFileInfo::exists(failedSpace.chunksDirectory()));
    EXPECT_TRUE(QFileInfo::exists(completedSpace.chunksDirectory()));
    EXPECT_TRUE(m_lists.last().isEmpty());
}

TEST_F(FfmpegVideoExportServiceTest, RevealsTheLastCompletedExportOrTheNamedOne)
{
    // With no completed export there is nothing to show, and the call says so with false.
    EXPECT_FALSE(runTask(m_service.openSavedExport()));
    for (const char *name : {"a.mp4", "b.mp4"}) {
        enqueue(QString::fromLatin1(name));
        settle();
        // Each job ends before the next is enqueued, so the newest render is the last in calls.
        finish(int(m_renders.calls.size()) - 1, m_dir.filePath(QString::fromLatin1(name)));
    }
    EXPECT_TRUE(runTask(m_service.openSavedExport()));
    EXPECT_TRUE(runTask(m_service.openSavedExport(QStringLiteral("a.mp4"))));
    EXPECT_FALSE(runTask(m_service.openSavedExport(QStringLiteral("c.mp4"))));
    // Finished files wait under names of their own outside the working folders.
    EXPECT_EQ(m_revealed, (QStringList{m_dir.filePath("finished/b.mp4"), m_dir.filePath("finished/a.mp4")}));
    // Once the newest file is gone, the call returns false; it does not fall back to a.mp4, and
    // nothing more is revealed.
    QFile::remove(m_dir.filePath(QStringLiteral("finished/b.mp4")));
    EXPECT_FALSE(runTask(m_service.openSavedExport()));
    EXPECT_EQ(m_revealed.size(), 2);
}

TEST_F(FfmpegVideoExportServiceTest, RevealsNothingWithoutAFileManager)
{
    // A second service with an empty reveal function. It shares m_renders with the fixture's
    // service, so finish can end its render too.
    FfmpegVideoExportService service{m_dir.path(), QStringLiteral("ffmpeg"),
                                     {m_time, m_time, m_renders.factory(), {}, &m_probe}};
    runTask(service.enqueueVideoExportJob(request(QStringLiteral("a.mp4")), [](const SessionVideoExportProgress &) {}));
    settle();
    finish(int(m_renders.calls.size()) - 1, m_dir.filePath(QStringLiteral("a.mp4")));
    // The export did complete, so false comes from the absent reveal function and not from an
    // empty history.
    EXPECT_FALSE(runTask(service.openSavedExport()));
    EXPECT_TRUE(m_revealed.isEmpty());
}

TEST_F(FfmpegVideoExportServiceTest, ChunksOfOlderFormatsAreDiscardedBeforeARun)
{
    const auto metadata = request(QString()).metadata;
    // The folder that format version 3 would use for the same target and name; its identity
    // differs from the current one, so the new run would not meet it by itself.
    const FfmpegExportWorkspace older(m_service.workingFolderFor(metadata, QStringLiteral("a.mp4"), 3));
    older.ensureCreated();
    enqueue(QStringLiteral("a.mp4"));
    settle();
    EXPECT_FALSE(QFileInfo::exists(older.chunksDirectory()));
}

TEST_F(FfmpegVideoExportServiceTest, AQuitStopEndsTheRenderAsAPauseStartsNothingAndWaitsForEveryTrialsChild)
{
    KilledTrialProbe probe;
    // a render that is still trying its encoder
    const FfmpegExportRendererFactory trying = [](FfmpegExportDriver &, FfmpegExportWorkspace, FfmpegEncoderSelector &selector) {
        return FfmpegExportRender([&selector](FfmpegExportRenderSpec, CancelToken cancel,
                                              std::function<void(const FfmpegExportProgress &)>) -> QCoro::Task<QString> {
            // The render hangs inside the encoder trial and can go on only when the probe's reaped
            // promise is set.
            co_await selector.runsAt(FfmpegVideoEncoder::x264, cancel, 1080, 1920);
            co_return QString();
        });
    };
    FfmpegVideoExportService service{m_dir.path(), QStringLiteral("ffmpeg"), {m_time, m_time, trying, {}, &probe}};
    const auto running = runTask(service.enqueueVideoExportJob(request(QStringLiteral("a.mp4")), {}));
    runTask(service.enqueueVideoExportJob(request(QStringLiteral("b.mp4")), {}));
    // the settings page's HEVC check, whose trial no caller can cancel
    const auto capabilities = SharedFuture<SessionVideoExportCapabilities>::fromTask(service.videoExportCapabilities());
    settle();
    // Two trials are now open: the one of the first job's render and the one of the HEVC check.
    ASSERT_FALSE(capabilities.isReady());

    // Held as a future, because running the task to its end here would wait for children that only
    // the lines below let go.
    const auto stopped = SharedFuture<>::fromTask(service.stopForQuit());
    settle();
    // The stop reaches both trials, also the one of the HEVC check, which was started without a
    // token from the caller.
    EXPECT_EQ(probe.kills, 2);
    // the children are killed, not yet reaped
    EXPECT_FALSE(stopped.isReady());
    probe.reaped.setValue();
    settle();
    EXPECT_TRUE(stopped.isReady());
    ASSERT_TRUE(capabilities.isReady());
    // A killed trial does not show that the encoder works, so HEVC counts as not supported.
    EXPECT_FALSE(runTask(capabilities.toTask()).supportsHevc);

    const auto jobs = runTask(service.listVideoExportJobs());
    ASSERT_EQ(jobs.size(), 2);
    // The aborted job ends as paused and not as failed, and the freed queue does not start the
    // second one.
    EXPECT_EQ(jobs[0].state, SessionVideoExportJobState::paused);
    EXPECT_EQ(jobs[1].state, SessionVideoExportJobState::queued);
    // After the stop a resume changes nothing: the job stays paused, and the other one is still
    // queued after another settle.
    EXPECT_EQ(runTask(service.resumeVideoExportJob(running.id))->state, SessionVideoExportJobState::paused);
    settle();
    EXPECT_EQ(runTask(service.listVideoExportJobs())[1].state, SessionVideoExportJobState::queued);
}

TEST(ExportIdentity, HashesTheTargetAndNameWithTheFormatVersion)
{
    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = QStringLiteral("s");
    const QString v8 = exportIdentity(metadata, QStringLiteral("o.mp4"));
    // Sixteen hex digits are the first 8 bytes of the SHA-256 hash.
    EXPECT_EQ(v8.size(), 16);
    // Leaving out the version means version 8. Raising the default moves each export to a new
    // folder, and this line has to follow.
    EXPECT_EQ(v8, exportIdentity(metadata, QStringLiteral("o.mp4"), 8));
    // version 1 hashes five texts only: sessionId, target, lap, key, name
    const QByteArray five = QByteArray("s") + '\0' + "wholeVideo" + '\0' + '\0' + '\0' + "o.mp4";
    // Empty texts still get their separator, so an unset lap and key leave three NUL bytes in a
    // row: five texts, four separators, 20 bytes in all. Folders of old versions can be found only
    // while this layout stays as it is.
    EXPECT_EQ(exportIdentity(metadata, QStringLiteral("o.mp4"), 1),
              QString::fromLatin1(QCryptographicHash::hash(five, QCryptographicHash::Sha256).toHex().left(16)));
    // The same target and name under another version must give another folder, so that chunks of
    // two formats never mix.
    EXPECT_NE(exportIdentity(metadata, QStringLiteral("o.mp4"), 7), v8);
    // The assignment key takes part in the current hash, so another choice of sources does not
    // reuse chunks rendered from the old one.
    metadata.sourceAssignmentKey = QStringLiteral("cams");
    EXPECT_NE(exportIdentity(metadata, QStringLiteral("o.mp4")), v8);
}

} // namespace
} // namespace quintrel
