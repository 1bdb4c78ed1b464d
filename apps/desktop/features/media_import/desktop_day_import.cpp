/*
 * Runs the import of a day's sessions in two stages that share one plan, m_batch. scanDay reads a
 * camera or folder, ranks what it finds and leaves a ready plan, which the choose and check
 * methods may edit until a job takes it. importDay then queues a job, in which runDay takes the
 * sessions in order, imports their recordings and audio, and writes the outcomes into the plan.
 * The scan's folder service and transport are kept for the import, so a scan has to come first.
 * scanDay, importDay and runDay test m_alive after their waits before touching the object again.
 */
#include "apps/desktop/features/media_import/desktop_day_import.h"

#include "apps/desktop/features/media_import/folder_session_audio_match_importer.h"

#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace quintrel {

namespace {

AppLogger &dayLog() { return AppLog::of("desktop.import"); }

QString sourceName(DesktopImportSource source)
{
    return source == DesktopImportSource::goProUsb ? QStringLiteral("goProUsb") : QStringLiteral("folder");
}

// Failures that would meet the next session as well, such as a full disk or a lost source. runDay
// ends the run on these; another error costs the one session it happened in.
bool isStopError(DesktopImportError error)
{
    return error == DesktopImportError::folderUnavailable || error == DesktopImportError::diskFull
        || error == DesktopImportError::cameraDisconnected || error == DesktopImportError::cameraNotFound;
}

bool isCancellation(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VideoImportCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Leaves the footage, recovery and audio collaborators out. Then withRecoveries hands its sets
// back unchanged, importMatch reads the manifest directly, and importAudio refuses with an error.
DesktopDayImport::DesktopDayImport(DesktopSessionImport &queue, GoProMediaImportService *camera, FileSessionVideoLinkStore *links)
    : DesktopDayImport(Collaborators {&queue, camera, links, nullptr, nullptr, {}, {}})
{
}

// The queue is dereferenced at once and must exist. The camera may be null, which canScanDay
// answers with no; links is needed as soon as a recording is imported.
DesktopDayImport::DesktopDayImport(Collaborators collaborators)
    : m_queue(*collaborators.queue)
    , m_camera(collaborators.camera)
    , m_links(collaborators.links)
    , m_c(std::move(collaborators))
{
    // The queue's progress and job states are part of what the day dialog shows.
    m_queueChanges = m_queue.addListener([this] { notifyListeners(); });
    // The queue keeps this callback and may call it later, so it tests the weak token before
    // reading a member.
    m_queue.setDayScanProgress([this, alive = std::weak_ptr<bool>(m_alive)]() -> std::optional<VideoImportProgress> {
        if (alive.expired() || !m_scanning)
            return std::nullopt;
        return m_scanProgress;
    });
}

DesktopDayImport::~DesktopDayImport() { m_queue.setDayScanProgress({}); }

void DesktopDayImport::dispose()
{
    // Both ties to the queue are cut before the notifier is disposed, or a change in the queue
    // would notify through a disposed object.
    m_queue.setDayScanProgress({});
    m_queueChanges.cancel();
    ChangeNotifier::dispose();
}

// One scan or job at a time. A folder scan then depends on the queue offering folders, a camera
// scan on having a camera service that the queue does not report as busy.
bool DesktopDayImport::canScanDay(DesktopImportSource source) const
{
    if (m_scanning || m_job)
        return false;
    if (source == DesktopImportSource::folder)
        return m_queue.offersFolders();
    return m_camera && !m_queue.cameraBusy();
}

bool DesktopDayImport::canStartDay() const { return !m_scanning && !m_job; }

void DesktopDayImport::setBatch(SessionVideoBatchState batch)
{
    m_batch = std::move(batch);
    notifyListeners();
}

// Shows an unranked plan at once, reads the source, ranks the answer and ends with status ready,
// failed or cancelled. Without sessions, or while another scan or job runs, it returns and leaves
// the present plan alone.
QCoro::Task<> DesktopDayImport::scanDay(QList<SessionRecordingSummary> sessions, DesktopImportSource source)
{
    if (sessions.isEmpty() || !canScanDay(source))
        co_return;
    std::shared_ptr<FolderMediaImportService> folder;
    if (source == DesktopImportSource::folder) {
        // The service is taken before anything here is reset, so having no folder to scan leaves
        // the earlier plan and its errors as they were.
        folder = m_queue.takeFolderService();
        if (!folder)
            co_return;
    }
    std::weak_ptr<bool> alive = m_alive;
    // Each scan gets its own number, and cancelDay and clearDay raise it too. If this scan is 5
    // and cancelDay makes it 6, its progress and result are dropped when they arrive.
    const int generation = ++m_generation;
    m_source = source;
    m_folder = folder;
    // The service's address is how the queue is told which source is meant, both for this scan and
    // for the job importDay queues later.
    m_transport = folder ? static_cast<const void *>(folder.get()) : static_cast<const void *>(m_camera);
    const void *held = m_transport;
    m_error.reset();
    m_errors.clear();
    m_recoveries.clear();
    m_unreadable.clear();
    m_unopened.clear();
    SessionVideoBatchState plan;
    for (const SessionRecordingSummary &session : sessions) {
        SessionVideoBatchEntry entry;
        entry.session = session;
        plan.entries.append(entry);
    }
    plan.status = SessionVideoBatchStatus::loadingMatches;
    // Set before the plan is published, so that listeners called by setBatch find it locked.
    m_scanning = true;
    m_scanProgress.reset();
    // While the scan reads its source, a queued job on the same service waits for it.
    m_queue.holdTransportForScan(held);
    setBatch(plan);
    dayLog().info(QStringLiteral("Day import scan started."),
        Json {{"sessions", sessions.size()}, {"source", toStd(sourceName(source))}, {"copiesWaiting", m_queue.activities().size()}});

    // The token is tested first because m_generation can be read only while the object lives.
    auto current = [this, alive, generation] { return !alive.expired() && m_generation == generation; };
    auto isCancelled = [current] { return !current(); };
    auto onProgress = [this, current](const VideoImportProgress &progress) {
        if (!current())
            return;
        m_scanProgress = progress;
        notifyListeners();
    };
    std::exception_ptr failure;
    QList<SessionVideoMatchSet> sets;
    try {
        CameraVideoImportService *service = folder ? static_cast<CameraVideoImportService *>(folder.get()) : m_camera;
        auto loading = service->loadBatchMatches(
            importDeviceOf(source), isCancelled, onProgress, VideoImportTransport::usb, sessions);
        sets = co_await std::move(loading);
        if (folder && current()) {
            m_unreadable = folder->unreadableFiles();
            m_unopened = folder->unopenedFiles();
        }
        if (current()) {
            auto recovering = withRecoveries(std::move(sets), isCancelled, folder != nullptr);
            sets = co_await std::move(recovering);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (current()) {
        if (failure) {
            m_recoveries.clear();
            m_error = m_queue.classify(failure, sourceName(source) + QStringLiteral("_day_import_scan_failed"), source);
            if (m_batch)
                m_batch = m_batch->copyWith({.status = m_error ? SessionVideoBatchStatus::failed : SessionVideoBatchStatus::cancelled});
        } else {
            SessionVideoBatchState ranked;
            ranked.entries = planSessionVideoBatch(sets);
            ranked.status = SessionVideoBatchStatus::ready;
            m_batch = ranked;
            int eligible = 0;
            int preselected = 0;
            int multiCamera = 0;
            int alreadyLinked = 0;
            int phoneOnly = 0;
            int appends = 0;
            int nothingNew = 0;
            int recoveryPreselected = 0;
            int withAudio = 0;
            int audioPreselected = 0;
            int recordingsPreselected = 0;
            for (const SessionVideoBatchEntry &entry : ranked.entries) {
                eligible += entry.isEligible() ? 1 : 0;
                preselected += entry.willImport() ? 1 : 0;
                multiCamera += entry.selectedMatches.size() > 1 ? 1 : 0;
                alreadyLinked += (entry.linkedVideo == SessionLinkedVideo::imported || entry.hasAlreadyLinkedFootage) ? 1 : 0;
                phoneOnly += entry.linkedVideo == SessionLinkedVideo::phoneRecordingOnly ? 1 : 0;
                appends += (entry.linkedVideo != SessionLinkedVideo::none && entry.willImport()) ? 1 : 0;
                nothingNew += (entry.linkedVideo != SessionLinkedVideo::none
                                  && entry.result == SessionVideoBatchEntryResult::skipped)
                    ? 1
                    : 0;
                recoveryPreselected += (m_recoveries.contains(entry.session.id) && entry.willImport()) ? 1 : 0;
                withAudio += entry.audioMatches.isEmpty() ? 0 : 1;
                audioPreselected += entry.selectedAudioMatches.isEmpty() ? 0 : 1;
                recordingsPreselected += int(entry.selectedAudioMatches.size());
            }
            int relinking = 0;
            int replacing = 0;
            for (const DesktopFootageRecovery &recovery : std::as_const(m_recoveries)) {
                relinking += recovery.relinkable.isEmpty() ? 0 : 1;
                replacing += recovery.replaceable.isEmpty() ? 0 : 1;
            }
            dayLog().info(QStringLiteral("Day import scan ranked."),
                Json {{"sessions", ranked.entries.size()}, {"source", toStd(sourceName(source))}, {"withCandidates", eligible},
                    {"preselected", preselected}, {"multiCamera", multiCamera}, {"alreadyLinked", alreadyLinked},
                    {"phoneRecordingOnly", phoneOnly}, {"relinking", relinking}, {"replacing", replacing},
                    {"recoveryPreselected", recoveryPreselected}, {"withAudio", withAudio},
                    {"audioPreselected", audioPreselected}, {"recordingsPreselected", recordingsPreselected},
                    {"preselectedAppends", appends}, {"nothingNew", nothingNew}});
        }
    }
    // A scan that was cancelled or replaced leaves the plan alone but still ends here.
    m_scanning = false;
    // Reached by a cancelled scan as well. cancelDay marks the plan at once, but m_scanning stays
    // set until the source has answered, so no second scan starts meanwhile; the hold is then
    // released with the address it was taken with.
    m_scanProgress.reset();
    m_queue.releaseTransportFromScan(held);
    notifyListeners();
}

// Finds linked clips that are lost but can be relinked or replaced from this source, and adjusts
// the sets so that ranking sees them as missing. scanDay allows relinking for a folder alone,
// whose files have a local path to point at.
QCoro::Task<QList<SessionVideoMatchSet>> DesktopDayImport::withRecoveries(
    QList<SessionVideoMatchSet> sets, std::function<bool()> isCancelled, bool relinkAllowed)
{
    if (!m_c.footage)
        co_return sets;
    std::weak_ptr<bool> alive = m_alive;
    // Every session's footage is looked up at once; the tasks run as soon as they are made.
    std::vector<QCoro::Task<DesktopSessionFootageService::Footage>> lookups;
    lookups.reserve(size_t(sets.size()));
    for (const SessionVideoMatchSet &set : std::as_const(sets))
        lookups.push_back(m_c.footage->footageOf(set.session, false, isCancelled));
    std::vector<DesktopSessionFootageService::Footage> footage;
    footage.reserve(lookups.size());
    for (auto &lookup : lookups) {
        // Awaited in the order of the sets, so that footage[i] belongs to sets[i] in the loop
        // below.
        DesktopSessionFootageService::Footage found = co_await std::move(lookup);
        footage.push_back(std::move(found));
    }
    // Lands in scanDay's catch, where the scan is no longer current and the exception is dropped.
    if (alive.expired() || isCancelled())
        throw VideoImportCancelled();
    QHash<QString, DesktopFootageRecovery> recoveries;
    for (qsizetype i = 0; i < sets.size(); ++i) {
        SessionVideoMatchSet &set = sets[i];
        const DesktopSessionFootageService::Footage &held = footage[size_t(i)];
        const DesktopFootageRecovery recovery
            = DesktopSessionFootageService::recoveryFor(held.resolution, held.clips, set.matches, relinkAllowed);
        if (recovery.isEmpty())
            continue;
        recoveries.insert(set.session.id, recovery);
        // Footage the source can relink or replace counts as missing, not as held.
        QList<SessionVideoSegment> live;
        // With three clips of which one is recoverable, two stay linked and the session still has
        // video. If its single clip is recoverable, the session goes into the ranking as having
        // none.
        for (const SessionVideoSegment &clip : held.clips) {
            if (!recovery.relinkable.contains(clip.localPath) && !recovery.replaceable.contains(clip.localPath))
                live.append(clip);
        }
        set.hasLinkedVideo = !live.isEmpty();
        set.linkedSegments = live;
    }
    // Published in one step after the loop, so a cancelled lookup leaves no half-filled table.
    m_recoveries = std::move(recoveries);
    co_return sets;
}

std::optional<DesktopImportError> DesktopDayImport::dayErrorFor(const QString &sessionId) const
{
    if (!m_errors.contains(sessionId))
        return std::nullopt;
    return m_errors.value(sessionId);
}

bool DesktopDayImport::dayQueued() const { return m_job && !m_job->started; }

// 0 means there is nothing to wait for, or that the job is first in line; dayQueued tells the two
// apart. A job third in the list answers 2, and one that the list does not hold answers -1.
int DesktopDayImport::dayQueuePosition() const
{
    if (!m_job || m_job->started)
        return 0;
    const auto activities = m_queue.activities();
    for (size_t i = 0; i < activities.size(); ++i) {
        if (activities[i].taskId == m_job->activity.taskId)
            return int(i);
    }
    return -1;
}

bool DesktopDayImport::dayCancelRequested() const
{
    // m_cancelled can stay set until runDay ends, so it counts as a pending request just while the
    // plan is downloading.
    return m_cancelled && m_batch && m_batch->status == SessionVideoBatchStatus::downloading;
}

std::optional<VideoImportProgress> DesktopDayImport::progress() const
{
    if (m_scanning)
        return m_scanProgress;
    return m_job && m_job->started ? m_job->progress : std::nullopt;
}

std::optional<VideoImportProgress> DesktopDayImport::progressFor(const QString &sessionId) const
{
    if (!m_job || !m_job->started || !m_batch || m_batch->currentSessionId != sessionId)
        return std::nullopt;
    return m_job->progress;
}

// The edit methods rely on this test for m_batch being set. A plan is also locked while a
// cancelled scan winds down, since m_scanning is still true then.
bool DesktopDayImport::planLocked() const { return !m_batch || m_scanning || m_job; }

void DesktopDayImport::chooseDayMatches(const QString &sessionId, const QList<VideoImportMatchPtr> &matches)
{
    if (planLocked())
        return;
    dayLog().debug(QStringLiteral("Day import clips chosen by hand."), Json {{"sessionId", toStd(sessionId)}, {"recordings", matches.size()}});
    setBatch(m_batch->withChosenMatches(sessionId, matches));
}

void DesktopDayImport::clearDayMatch(const QString &sessionId)
{
    if (planLocked())
        return;
    dayLog().debug(QStringLiteral("Day import clip declined by hand."), Json {{"sessionId", toStd(sessionId)}});
    setBatch(m_batch->withoutChosenVideo(sessionId));
}

void DesktopDayImport::chooseDayAudio(const QString &sessionId, const QList<AudioImportMatchPtr> &matches)
{
    if (planLocked())
        return;
    dayLog().debug(QStringLiteral("Day import audio chosen by hand."), Json {{"sessionId", toStd(sessionId)}, {"recordings", matches.size()}});
    setBatch(m_batch->withChosenAudioMatches(sessionId, matches));
}

std::optional<DesktopFootageRecovery::Kind> DesktopDayImport::dayFootageRecovery(
    const QString &sessionId, const QList<VideoImportMatchPtr> &chosen) const
{
    const auto found = m_recoveries.constFind(sessionId);
    return found == m_recoveries.constEnd() ? std::nullopt : found->kindFor(chosen);
}

bool DesktopDayImport::dayOffersReplacement() const
{
    if (!m_batch)
        return false;
    // One pending session is enough, because importDay takes a single replaceMissing answer for
    // the whole day.
    const QList<SessionVideoBatchEntry> pending = m_batch->pendingImports();
    return std::any_of(pending.begin(), pending.end(), [this](const SessionVideoBatchEntry &entry) {
        return dayFootageRecovery(entry.session.id, entry.selectedMatches) == DesktopFootageRecovery::Kind::replace;
    });
}

void DesktopDayImport::setDaySessionChecked(const QString &sessionId, bool checked)
{
    if (planLocked())
        return;
    setBatch(m_batch->withSessionChecked(sessionId, checked));
}

// Queues the import of the pending sessions and waits until the job is done or has left the queue.
// It needs a finished scan: a plan that is not loading or downloading, and the transport that scan
// kept.
QCoro::Task<> DesktopDayImport::importDay(OnImported onImported, DesktopVideoImportMode mode, bool replaceMissing)
{
    if (!m_batch || m_batch->status == SessionVideoBatchStatus::loadingMatches
        || m_batch->status == SessionVideoBatchStatus::downloading || m_job || !m_transport || m_scanning)
        co_return;
    const QList<SessionVideoBatchEntry> list = m_batch->pendingImports();
    if (list.isEmpty())
        co_return;
    m_cancelled = false;
    m_error.reset();
    std::vector<SessionRecordingSummary> sessions;
    for (const SessionVideoBatchEntry &entry : list) {
        m_errors.remove(entry.session.id);
        sessions.push_back(entry.session);
    }
    // Camera footage has no place to stay: it is always copied.
    if (m_source == DesktopImportSource::goProUsb)
        mode = DesktopVideoImportMode::copyToQuintrel;
    std::weak_ptr<bool> alive = m_alive;
    auto run = [this, alive, list, onImported, mode, replaceMissing](
                   DesktopSessionImport::JobPtr job) -> QCoro::Task<DesktopImportJobResult> {
        // The job may start long after it was queued, when this object may be gone.
        if (alive.expired())
            co_return DesktopImportJobResult {0, 0, DesktopImportOutcomeKind::cancelled};
        co_return co_await runDay(std::move(job), list, onImported, mode, replaceMissing);
    };
    m_job = m_queue.enqueue(DesktopImportActivityKind::day, std::move(run), m_transport, std::move(sessions), m_source);
    notifyListeners();
    const DesktopSessionImport::JobPtr job = m_job;
    auto done = job->done.future();
    co_await done;
    if (alive.expired())
        co_return;
    if (m_job == job)
        m_job.reset();
    // A job that left the queue before it started gives the plan back as it was.
    if (!job->started && m_batch)
        m_batch = m_batch->copyWith({.status = SessionVideoBatchStatus::ready});
    notifyListeners();
}

// What one day run shares with the steps that import a session's recordings.
struct DesktopDayImport::Run {
    DesktopSessionImport::JobPtr job;
    DesktopVideoImportMode mode = DesktopVideoImportMode::copyToQuintrel;
    DesktopImportSource source = DesktopImportSource::folder;
    std::shared_ptr<FolderMediaImportService> folder;
    DesktopFootageRecovery recovery;
    std::function<bool()> isCancelled;
    std::function<void(VideoImportProgress)> onProgress;
    // Replaced for each session, as it writes to a local of that session's turn; it must not be
    // called afterwards.
    std::function<void(const QSet<QString> &)> onPartial;
};

// Takes the sessions in order. A failed session is noted and the next one tried, unless the error
// is one that stops the run or a cancel came in. If the object still lives, the plan then gets its
// final status and the source is released, before a stored failure is thrown on.
QCoro::Task<DesktopImportJobResult> DesktopDayImport::runDay(DesktopSessionImport::JobPtr job,
    QList<SessionVideoBatchEntry> list, OnImported onImported, DesktopVideoImportMode mode, bool replaceMissing)
{
    std::weak_ptr<bool> alive = m_alive;
    const int total = int(list.size());
    setBatch(m_batch->copyWith({.status = SessionVideoBatchStatus::downloading, .currentIndex = 1, .selectedTotal = total, .completedCount = 0}));
    int appends = 0;
    for (const SessionVideoBatchEntry &entry : list)
        appends += entry.linkedVideo != SessionLinkedVideo::none ? 1 : 0;
    const char *modeName = m_source == DesktopImportSource::goProUsb ? "copy"
        : mode == DesktopVideoImportMode::useInPlace                  ? "useInPlace"
                                                                      : "copyToQuintrel";
    dayLog().info(QStringLiteral("Day import started."),
        Json {{"sessions", total}, {"source", toStd(sourceName(m_source))}, {"mode", modeName}, {"appends", appends}});
    auto run = std::make_shared<Run>();
    run->job = job;
    run->mode = mode;
    run->source = m_source;
    run->folder = m_folder;
    run->isCancelled = [this, job] { return m_cancelled || job->cancelRequested; };
    run->onProgress = [this, alive, job](const VideoImportProgress &progress) {
        if (!alive.expired())
            m_queue.reportProgress(job, progress);
    };
    int imported = 0;
    int failed = 0;
    std::exception_ptr runFailure;
    try {
        for (int i = 0; i < total; ++i) {
            if (m_cancelled || job->cancelRequested)
                break;
            const SessionVideoBatchEntry &entry = list[i];
            const QString id = entry.session.id;
            job->activity.currentSessionNumber = i + 1;
            job->activity.singleSessionId = id;
            job->progress.reset();
            setBatch(m_batch->withEntryResult(id, SessionVideoBatchEntryResult::importing)
                         .copyWith({.currentSessionId = id, .currentIndex = i + 1}));
            run->recovery = m_recoveries.value(id);
            // The clip groups the session had before this import, as far as the import left them
            // alone. None means no import has answered, and then nothing is handed on; an empty
            // set means that no old group was left untouched.
            std::optional<QSet<QString>> groupsBefore;
            // Chapters a failing recording saved are handed on to the sync as well.
            run->onPartial = [&groupsBefore](const QSet<QString> &groups) {
                groupsBefore = groupsBefore ? QSet<QString>(*groupsBefore).intersect(groups) : groups;
            };
            std::exception_ptr failure;
            try {
                // After the first recording the session has video, so the following ones are added
                // to it.
                bool append = entry.linkedVideo != SessionLinkedVideo::none;
                const qsizetype matches = entry.selectedMatches.size();
                for (qsizetype m = 0; m < matches; ++m) {
                    const VideoImportMatchPtr match = entry.selectedMatches[m];
                    if (matches > 1) {
                        dayLog().debug(QStringLiteral("Importing one of several recordings."),
                            Json {{"sessionId", toStd(id)}, {"recording", m + 1}, {"of", matches}, {"append", append}});
                    }
                    // Replacing is left to the first recording, as a second one would meet the
                    // clips the first just wrote. The turbo flags go to the first and the last
                    // recording of the whole run: with two sessions of two recordings, useTurbo is
                    // set for the first of four and disableTurboAfter for the fourth.
                    auto importing = importMatch(run, entry.session, match, append, replaceMissing && m == 0,
                        i == 0 && m == 0, i == total - 1 && m == matches - 1);
                    QSet<QString> answered = co_await std::move(importing);
                    if (alive.expired())
                        co_return DesktopImportJobResult {};
                    // The answers are intersected because a later recording sees the group an
                    // earlier one wrote as old. If the first answers {A} and the second {A, B}, B
                    // was new to this run, and {A} is what remains.
                    groupsBefore = groupsBefore ? QSet<QString>(*groupsBefore).intersect(answered) : answered;
                    append = true;
                    setBatch(m_batch->withImportedVideo(id, match));
                }
                // Audio follows the video. If it fails the session counts as failed, though the
                // video already imported is still handed on below.
                for (const AudioImportMatchPtr &audio : entry.selectedAudioMatches) {
                    auto importing = importAudio(run, entry.session, audio);
                    co_await std::move(importing);
                    if (alive.expired())
                        co_return DesktopImportJobResult {};
                    setBatch(m_batch->withImportedAudio(id, audio));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (alive.expired())
                co_return DesktopImportJobResult {};
            // Done before the failure is looked at, so that chapters saved by a failed or
            // cancelled session are passed on too.
            if (groupsBefore)
                DesktopSessionImport::handOnImported(
                    onImported, entry.session, *groupsBefore, QStringLiteral("day_import_sync_handoff_failed"));
            if (!failure) {
                ++imported;
                setBatch(m_batch->withEntryResult(id, SessionVideoBatchEntryResult::imported).copyWith({.completedCount = i + 1}));
                continue;
            }
            if (m_cancelled || job->cancelRequested || isCancellation(failure)) {
                // A cancelled session goes back to pending, not failed, so it can be imported
                // later. The flag is set as well because the cancellation may have shown up as an
                // exception alone.
                setBatch(m_batch->withEntryResult(id, SessionVideoBatchEntryResult::pending));
                m_cancelled = true;
                break;
            }
            const std::optional<DesktopImportError> error
                = m_queue.classify(failure, sourceName(m_source) + QStringLiteral("_day_import_failed"), m_source);
            if (error)
                m_errors.insert(id, *error);
            ++failed;
            dayLog().debug(QStringLiteral("Day import session failed."),
                Json {{"sessionId", toStd(id)}, {"position", i + 1}, {"of", total},
                    {"kind", error ? toStd(backgroundImportErrorName(*error)) : std::string("abandoned")}});
            setBatch(m_batch->withEntryResult(id, SessionVideoBatchEntryResult::failed));
            if (error && isStopError(*error)) {
                // Also decides the final status: with a stop error the day ends as failed even
                // when earlier sessions were imported.
                m_error = error;
                break;
            }
            setBatch(m_batch->copyWith({.completedCount = i + 1}));
        }
    } catch (...) {
        runFailure = std::current_exception();
    }
    if (alive.expired())
        co_return DesktopImportJobResult {};
    // The exchange has to stand first: it clears the flag for the next run, and after a true
    // cancelRequested the || would skip it.
    const bool cancelled = std::exchange(m_cancelled, false) || job->cancelRequested;
    const SessionVideoBatchStatus status = cancelled ? SessionVideoBatchStatus::cancelled
        : (imported > 0 && !m_error)                 ? SessionVideoBatchStatus::complete
                                                     : SessionVideoBatchStatus::failed;
    m_batch = m_batch->copyWith({.status = status, .clearCurrentSessionId = true});
    job->error = m_error;
    notifyListeners();
    dayLog().info(QStringLiteral("Day import finished."),
        Json {{"imported", imported}, {"failed", failed}, {"notAttempted", total - imported - failed}, {"cancelled", cancelled},
            {"stoppedFor", m_error ? Json(toStd(backgroundImportErrorName(*m_error))) : Json()}});
    auto releasing = releaseTransport();
    co_await std::move(releasing);
    if (runFailure)
        std::rethrow_exception(runFailure);
    const DesktopImportOutcomeKind outcome = cancelled ? DesktopImportOutcomeKind::cancelled
        : (imported > 0 && !m_error)                   ? DesktopImportOutcomeKind::completed
                                                       : DesktopImportOutcomeKind::failed;
    co_return DesktopImportJobResult {failed, imported, outcome};
}

// Gives the source back and, for a camera, its import resources. A standard exception from either
// step is logged and goes no further, so the import's own result stands.
QCoro::Task<> DesktopDayImport::releaseTransport()
{
    std::weak_ptr<bool> alive = m_alive;
    const DesktopImportSource source = m_source;
    const void *transport = m_transport;
    GoProMediaImportService *camera = m_camera;
    try {
        auto releasing = m_queue.releaseTransport(source, transport);
        co_await std::move(releasing);
    } catch (const std::exception &error) {
        dayLog().warning(QStringLiteral("Could not release the import source after the day import."), Json {{"error", error.what()}});
    }
    if (source != DesktopImportSource::goProUsb || !camera || alive.expired())
        co_return;
    // Released quietly: a camera that cannot let go is only noted.
    try {
        auto freeing = camera->releaseImportResources();
        co_await std::move(freeing);
    } catch (const std::exception &failure) {
        dayLog().warning(QStringLiteral("Releasing camera import resources failed."), Json {{"type", typeNameOf(typeid(failure))}});
    }
}

// Imports one recording and answers the clip groups that were there before and were not touched.
// Lost clips are first relinked or marked for replacement, chapters already held are taken out of
// the match, and the rest is linked or copied. If that step fails, the chapters saved so far are
// reported through onPartial before the exception goes on.
QCoro::Task<QSet<QString>> DesktopDayImport::importMatch(std::shared_ptr<Run> run, SessionRecordingSummary session,
    VideoImportMatchPtr match, bool append, bool replaceMissing, bool useTurbo, bool disableTurboAfter)
{
    FolderMediaImportService *folder = run->source == DesktopImportSource::folder ? run->folder.get() : nullptr;
    const DesktopFootageRecovery &recovery = run->recovery;
    QList<SessionVideoSegment> clips;
    std::optional<SessionVideoResolution> resolution;
    // The recovery was found at scan time and the job may have waited since, so the footage is
    // looked up again; that lookup also brings the resolution, which tells which paths are dead.
    if (recovery.isEmpty() || !m_c.footage) {
        auto loading = m_links->loadManifestSegments(session);
        clips = co_await std::move(loading);
    } else {
        auto looking = m_c.footage->footageOf(session, true, run->isCancelled);
        DesktopSessionFootageService::Footage footage = co_await std::move(looking);
        clips = footage.clips;
        resolution = footage.resolution;
    }
    const QSet<QString> dead = resolution ? DesktopSessionFootageService::deadPaths(*resolution) : QSet<QString>();

    // Unavailable clips whose very files (name and size) lie in the scanned folder are relinked.
    QMap<QString, QString> pairs;
    if (resolution && folder && !recovery.relinkable.isEmpty()) {
        // A clip is paired once: two scanned files of the same name and size go to two clips, not
        // both to the first.
        QSet<QString> taken;
        for (const VideoImportSegment &segment : match->segments) {
            const std::optional<QString> local = folder->localPathFor(segment.file);
            if (!local)
                continue;
            for (const SessionVideoSegment &clip : std::as_const(clips)) {
                if (taken.contains(clip.localPath) || !recovery.relinkable.contains(clip.localPath) || !dead.contains(clip.localPath))
                    continue;
                // Name and size must both agree. A file with the right name but 3,900,000 bytes
                // where the clip had 4,000,000 is not taken for it.
                if (clip.sourceFileName != segment.file.name || clip.fileSizeBytes != segment.file.sizeBytes)
                    continue;
                pairs.insert(clip.localPath, *local);
                taken.insert(clip.localPath);
                break;
            }
        }
    }
    QSet<QString> relinkedGroups;
    qsizetype relinked = 0;
    if (!pairs.isEmpty()) {
        auto saving = m_c.footage->saveRelinks(session, pairs, QStringLiteral("chosen_footage"));
        const QMap<QString, QString> saved = co_await std::move(saving);
        relinked = saved.size();
        if (!saved.isEmpty()) {
            // The clips in hand still carry their old paths; they are read again to find the
            // groups by the new ones.
            auto reloading = m_links->loadManifestSegments(session);
            clips = co_await std::move(reloading);
            const QList<QString> newPaths = saved.values();
            for (const SessionVideoSegment &clip : std::as_const(clips)) {
                if (newPaths.contains(clip.localPath))
                    relinkedGroups.insert(clip.groupId);
            }
        }
    }
    QSet<QString> replaced;
    // Nothing is replaced unless the caller asked for it, no clip was relinked and the resolution
    // says the linked footage is gone. Even then a path must be missing in the new lookup, as a
    // drive may have come back since the scan.
    if (replaceMissing && relinked == 0 && resolution && resolution->linkedFootageGone()) {
        for (const QString &path : recovery.replaceable) {
            if (resolution->missingExternalPaths.contains(path))
                replaced.insert(path);
        }
    }
    // kept is what stays beside the import, held the part of it that can be used. With A live, B
    // dead but recoverable and C replaced, kept is A and B while held is A, so B's chapter is
    // imported again. A clip relinked above has a new path and counts as held.
    QList<SessionVideoSegment> kept;
    QList<SessionVideoSegment> held;
    for (const SessionVideoSegment &clip : std::as_const(clips)) {
        if (replaced.contains(clip.localPath))
            continue;
        kept.append(clip);
        const bool recoverable = recovery.relinkable.contains(clip.localPath) || recovery.replaceable.contains(clip.localPath);
        if (!(recoverable && dead.contains(clip.localPath)))
            held.append(clip);
    }
    QSet<QString> matchFiles;
    for (const VideoImportSegment &segment : match->segments)
        matchFiles.insert(segment.file.folder + u'/' + segment.file.name);
    // Starts from the relinked groups and adds those of kept clips that this match does not
    // contain. A clip whose file is in the match is left out, so its group counts as touched
    // unless another clip brings it in.
    QSet<QString> before = relinkedGroups;
    int keptUnavailable = 0;
    for (const SessionVideoSegment &clip : std::as_const(kept)) {
        keptUnavailable += recovery.replaceable.contains(clip.localPath) ? 1 : 0;
        if (!matchFiles.contains(clip.sourceFolder.value_or(QString()) + u'/' + clip.sourceFileName.value_or(QString())))
            before.insert(clip.groupId);
    }
    // Anything kept forces an append, even if the session counted as having no video, so that
    // those entries stay beside the new ones. When the single clip of a session is replaced, kept
    // is empty and the import starts afresh although append was asked for.
    const bool serviceAppend = (append && replaced.isEmpty()) || !kept.isEmpty();

    // A copying import leaves nothing it relinked in place as an outside link.
    const bool copyRelinkedIn = !relinkedGroups.isEmpty() && run->mode == DesktopVideoImportMode::copyToQuintrel && folder
        && m_c.recovery;

    const VideoImportMatchPtr remaining = withoutLinkedChapters(match, held);
    // Null and empty both mean that held clips cover the recording already, as after relinking its
    // last lost chapter.
    if (!remaining || remaining->segments.isEmpty()) {
        if (copyRelinkedIn) {
            auto copying = m_c.recovery->makeExternalVideoAvailableOffline(
                relinkedGroups, run->isCancelled, run->onProgress, m_c.resolvePath, session);
            co_await std::move(copying);
        }
        dayLog().info(QStringLiteral("Footage already linked; nothing left to import."),
            Json {{"sessionId", toStd(session.id)}, {"segments", match->segments.size()}, {"relinkedInPlace", relinked}});
        co_return before;
    }
    const bool inPlace = folder && run->mode == DesktopVideoImportMode::useInPlace;
    QList<SessionVideoSegment> result;
    std::exception_ptr failure;
    try {
        if (inPlace) {
            auto linking = folder->linkMatchInPlace(remaining, session, serviceAppend, run->isCancelled, run->onProgress);
            result = (co_await std::move(linking)).segments;
        } else {
            CameraVideoImportService *service = folder ? static_cast<CameraVideoImportService *>(folder) : m_camera;
            if (!service)
                throw std::logic_error("This day has no camera to import from.");
            auto downloading = service->downloadMatch(serviceAppend, importDeviceOf(run->source), run->isCancelled,
                useTurbo, disableTurboAfter, remaining, run->onProgress, VideoImportTransport::usb, session);
            result = (co_await std::move(downloading)).segments;
        }
    } catch (...) {
        // Kept for later because a coroutine cannot co_await inside a catch block, and the saved
        // chapters have to be looked up before it is thrown on.
        failure = std::current_exception();
    }
    if (failure) {
        auto finding = savedChapterGroupsOf(session, remaining);
        const QSet<QString> saved = co_await std::move(finding);
        // Groups that gained a chapter no longer count as untouched, so runDay hands them on
        // despite the failure.
        if (!saved.isEmpty() && run->onPartial)
            run->onPartial(QSet<QString>(before).subtract(saved));
        std::rethrow_exception(failure);
    }
    // The new clips are taken from the end of the result: five segments after importing two give
    // the last two. The smaller count guards against a result shorter than the match.
    const qsizetype written = std::min(result.size(), remaining->segments.size());
    const QList<SessionVideoSegment> added = result.mid(result.size() - written);
    const auto phoneClips = std::count_if(
        added.begin(), added.end(), [](const SessionVideoSegment &clip) { return CameraSourceIds::isPhone(clip.sourceId); });
    dayLog().info(inPlace ? QStringLiteral("Linked footage in place.") : QStringLiteral("Imported footage."),
        Json {{"sessionId", toStd(session.id)}, {"source", toStd(sourceName(run->source))},
            {"mode", inPlace ? "external" : "managed"}, {"segments", remaining->segments.size()},
            {"alreadyLinkedChapters", match->segments.size() - remaining->segments.size()}, {"phoneClips", phoneClips},
            {"bytes", FolderMediaImportService::bytesOf(remaining->segments).totalBytes}, {"append", serviceAppend},
            {"appendForOfflineFootage", serviceAppend && !append}, {"relinkedInPlace", relinked},
            {"replacedUnavailableLinks", replaced.size()}, {"keptUnavailableLinks", keptUnavailable}});
    if (copyRelinkedIn) {
        auto copying = m_c.recovery->makeExternalVideoAvailableOffline(
            relinkedGroups, run->isCancelled, run->onProgress, m_c.resolvePath, session);
        co_await std::move(copying);
    }
    // An old group that gained chapters has changed and must not be reported as untouched.
    for (const SessionVideoSegment &clip : added)
        before.remove(clip.groupId);
    co_return before;
}

// Reads the manifest after a failed import to learn which chapters made it. The match passed in
// has already lost the chapters that were held before, so what it still shares with the manifest
// is taken as saved by this import.
QCoro::Task<QSet<QString>> DesktopDayImport::savedChapterGroupsOf(SessionRecordingSummary session, VideoImportMatchPtr match)
{
    QSet<QString> groups;
    try {
        auto loading = m_links->loadManifestSegments(session);
        const QList<SessionVideoSegment> clips = co_await std::move(loading);
        int saved = 0;
        for (const SessionVideoSegment &clip : clips) {
            if (withoutLinkedChapters(match, {clip}) != match) {
                ++saved;
                groups.insert(clip.groupId);
            }
        }
        if (saved > 0) {
            dayLog().info(QStringLiteral("Import stopped part-way; the chapters it saved will be synced."),
                Json {{"sessionId", toStd(session.id)}, {"savedChapters", saved}, {"of", match->segments.size()}});
        }
    } catch (const std::exception &error) {
        AppObservability::recordNonFatal(ErrorInfo::of(error), QString(), QStringLiteral("partial_import_manifest_read_failed"),
            QStringLiteral("desktop.import"), std::nullopt, Json {{"sessionId", toStd(session.id)}});
        // An empty answer lets the caller go on to throw the import's own error instead of this
        // one.
        groups.clear();
    }
    co_return groups;
}

QCoro::Task<> DesktopDayImport::importAudio(std::shared_ptr<Run> run, SessionRecordingSummary session, AudioImportMatchPtr match)
{
    // A camera run or a host without an audio importer cannot do this; the exception fails the
    // session in runDay.
    if (!run->folder || run->source != DesktopImportSource::folder || !m_c.importAudio)
        throw std::logic_error("This host imports no audio from a folder.");
    auto importing = m_c.importAudio(
        *run->folder, run->mode == DesktopVideoImportMode::useInPlace, run->isCancelled, match, run->onProgress, session);
    co_await std::move(importing);
}

void DesktopDayImport::cancelDay()
{
    if (!m_batch)
        return;
    if (m_job) {
        // m_cancelled is for a run in progress, which puts the current session back to pending and
        // ends. A job still waiting is just cancelled in the queue, and importDay returns the plan
        // to ready once it has left without starting.
        if (m_job->started)
            m_cancelled = true;
        m_queue.cancelActivity(m_job->activity.taskId);
        notifyListeners();
        return;
    }
    if (m_batch->status == SessionVideoBatchStatus::loadingMatches) {
        dayLog().info(QStringLiteral("Day import cancelled."), Json {{"phase", "loadingMatches"}});
        // Raising the number makes the running scan's result stale; m_scanning is cleared by the
        // scan itself when it ends.
        ++m_generation;
        setBatch(m_batch->copyWith({.status = SessionVideoBatchStatus::cancelled}));
    }
}

void DesktopDayImport::clearDay()
{
    if (!m_batch || m_job)
        return;
    if (m_batch->status == SessionVideoBatchStatus::ready) {
        dayLog().info(QStringLiteral("Day import closed without importing."),
            Json {{"sessions", m_batch->entries.size()}, {"ticked", m_batch->checkedCount()}});
    }
    if (m_batch->status == SessionVideoBatchStatus::loadingMatches) {
        dayLog().info(QStringLiteral("Day import cancelled."), Json {{"phase", "loadingMatches"}});
        ++m_generation;
    }
    m_batch.reset();
    m_folder.reset();
    m_error.reset();
    m_errors.clear();
    m_recoveries.clear();
    notifyListeners();
}

// Where the session's start lies inside the file: a file begun at 10:00:00.000 for a session begun
// at 10:00:02.500 gives 2,500,000 µs. A file begun later than the session gives a negative offset.
qint64 folderAudioOffsetUs(const QDateTime &sessionStart, const QDateTime &fileStart)
{
    return fileStart.msecsTo(sessionStart) * 1000;
}

// Builds an importer of the kind importAudio calls: stage the files, import them one by one into
// the session's repository and place their tracks, then discard the staged files whether or not
// that worked.
DesktopDayImport::AudioImporter desktopFolderAudioImporter(SessionActivityLoader activity)
{
    return [activity](FolderMediaImportService &folder, bool useInPlace, std::function<bool()> isCancelled, AudioImportMatchPtr match,
               std::function<void(VideoImportProgress)> onProgress, SessionRecordingSummary session) -> QCoro::Task<> {
        // Copied before the first wait: the frame must not read the lambda's captures after it.
        const SessionActivityLoader activityOf = activity;
        SessionAudioRuntime *runtime = SessionAudioRuntime::instance();
        if (!runtime) {
            dayLog().warning(QStringLiteral("Folder audio skipped: this host keeps no session audio."));
            throw SessionAudioException(SessionAudioFailure::unavailable);
        }
        auto staging = folder.stageAudioMatch(match, isCancelled, onProgress);
        const QList<StagedAudioFile> staged = co_await std::move(staging);
        if (onProgress)
            onProgress(VideoImportProgress {VideoImportStage::syncing});
        // Failures are held back until the staged files are discarded, which needs a co_await and
        // so cannot happen in the catch block.
        std::exception_ptr failure;
        try {
            SessionAudioRepository &repository = runtime->repository(session);
            auto loading = repository.load();
            co_await std::move(loading);
            const QDateTime sessionStart = session.instantOf(session.startedAt);
            ImportedRecordingPlacer placer(*runtime, session, activityOf);
            for (const StagedAudioFile &file : staged) {
                SessionAudioImportOptions options;
                // A staging copy is moved in: it goes once the import is done anyway.
                options.moveSource = file.isTemporaryCopy;
                // Without a known start on both sides the options keep their default offset.
                if (file.startedAt && sessionStart.isValid())
                    options.offsetUs = folderAudioOffsetUs(sessionStart, *file.startedAt);
                // A file is taken in as a copy unless it is used in place, and a staging copy is
                // taken in even then, as a link to it would break when the staging is discarded.
                auto importing = repository.importFile(
                    file.path, !useInPlace || file.isTemporaryCopy, isCancelled, QFileInfo(file.path).fileName(), options);
                const QList<SessionAudioTrack> tracks = co_await std::move(importing);
                auto placing = placer.place(tracks, isCancelled);
                co_await std::move(placing);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        auto discarding = FolderMediaImportService::discardStagedAudio(staged);
        co_await std::move(discarding);
        if (failure)
            std::rethrow_exception(failure);
    };
}

} // namespace quintrel
