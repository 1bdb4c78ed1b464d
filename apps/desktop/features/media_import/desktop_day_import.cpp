#include "apps/desktop/features/media_import/desktop_day_import.h"

#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &dayLog() { return AppLog::of("desktop.import"); }

QString sourceName(DesktopImportSource source)
{
    return source == DesktopImportSource::goProUsb ? QStringLiteral("goProUsb") : QStringLiteral("folder");
}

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

DesktopDayImport::DesktopDayImport(DesktopSessionImport &queue, GoProMediaImportService *camera, FileSessionVideoLinkStore *links)
    : m_queue(queue)
    , m_camera(camera)
    , m_links(links)
{
    // The queue's progress and job states are part of what the day dialog shows.
    m_queueChanges = m_queue.addListener([this] { notifyListeners(); });
}

DesktopDayImport::~DesktopDayImport() = default;

void DesktopDayImport::dispose()
{
    m_queueChanges.cancel();
    ChangeNotifier::dispose();
}

bool DesktopDayImport::canScanDay(DesktopImportSource source) const
{
    if (m_scanning || m_job)
        return false;
    // Only the camera can scan a day here; the folder day comes with the folder service.
    if (source != DesktopImportSource::goProUsb || !m_camera)
        return false;
    const DesktopSessionImport::Job *running = m_queue.running();
    return !(running && running->transport == m_camera);
}

bool DesktopDayImport::canStartDay() const { return !m_scanning && !m_job; }

void DesktopDayImport::setBatch(SessionVideoBatchState batch)
{
    m_batch = std::move(batch);
    notifyListeners();
}

QCoro::Task<> DesktopDayImport::scanDay(QList<SessionRecordingSummary> sessions, DesktopImportSource source)
{
    if (sessions.isEmpty() || !canScanDay(source))
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    const int generation = ++m_generation;
    m_source = source;
    m_error.reset();
    m_errors.clear();
    SessionVideoBatchState plan;
    for (const SessionRecordingSummary &session : sessions) {
        SessionVideoBatchEntry entry;
        entry.session = session;
        plan.entries.append(entry);
    }
    plan.status = SessionVideoBatchStatus::loadingMatches;
    m_scanning = true;
    m_scanProgress.reset();
    setBatch(plan);
    dayLog().info(QStringLiteral("Day import scan started."),
        Json {{"sessions", sessions.size()}, {"source", toStd(sourceName(source))}, {"copiesWaiting", m_queue.activities().size()}});

    auto current = [this, alive, generation] { return !alive.expired() && m_generation == generation; };
    std::exception_ptr failure;
    QList<SessionVideoMatchSet> sets;
    try {
        auto loading = m_camera->loadBatchMatches(
            CameraDevice::usbCamera(), [current] { return !current(); },
            [this, current](const VideoImportProgress &progress) {
                if (!current())
                    return;
                m_scanProgress = progress;
                notifyListeners();
            },
            sessions);
        sets = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (current()) {
        if (failure) {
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
            for (const SessionVideoBatchEntry &entry : ranked.entries) {
                eligible += entry.isEligible() ? 1 : 0;
                preselected += entry.willImport() ? 1 : 0;
                multiCamera += entry.selectedMatches.size() > 1 ? 1 : 0;
                alreadyLinked += (entry.linkedVideo == SessionLinkedVideo::imported || entry.footageAlreadyLinked) ? 1 : 0;
                phoneOnly += entry.linkedVideo == SessionLinkedVideo::phoneRecordingOnly ? 1 : 0;
                appends += (entry.linkedVideo != SessionLinkedVideo::none && entry.willImport()) ? 1 : 0;
                nothingNew += (entry.linkedVideo != SessionLinkedVideo::none
                                  && entry.result == SessionVideoBatchEntryResult::skipped)
                    ? 1
                    : 0;
            }
            dayLog().info(QStringLiteral("Day import scan ranked."),
                Json {{"sessions", ranked.entries.size()}, {"source", toStd(sourceName(source))}, {"withCandidates", eligible},
                    {"preselected", preselected}, {"multiCamera", multiCamera}, {"alreadyLinked", alreadyLinked},
                    {"phoneRecordingOnly", phoneOnly}, {"relinking", 0}, {"replacing", 0}, {"recoveryPreselected", 0},
                    {"withAudio", 0}, {"audioPreselected", 0}, {"recordingsPreselected", 0}, {"preselectedAppends", appends},
                    {"nothingNew", nothingNew}});
        }
    }
    // A scan that was cancelled leaves the plan alone but still ends here.
    m_scanning = false;
    m_scanProgress.reset();
    notifyListeners();
}

std::optional<DesktopImportError> DesktopDayImport::dayErrorFor(const QString &sessionId) const
{
    if (!m_errors.contains(sessionId))
        return std::nullopt;
    return m_errors.value(sessionId);
}

bool DesktopDayImport::dayQueued() const { return m_job && !m_job->started; }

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

void DesktopDayImport::setDaySessionChecked(const QString &sessionId, bool checked)
{
    if (planLocked())
        return;
    setBatch(m_batch->withSessionChecked(sessionId, checked));
}

QCoro::Task<> DesktopDayImport::importDay(OnImported onImported)
{
    if (!m_batch || m_batch->status == SessionVideoBatchStatus::loadingMatches
        || m_batch->status == SessionVideoBatchStatus::downloading || m_job || !m_camera || m_scanning)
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
    std::weak_ptr<bool> alive = m_alive;
    auto run = [this, alive, list, onImported](DesktopSessionImport::JobPtr job) -> QCoro::Task<DesktopImportJobResult> {
        if (alive.expired())
            co_return DesktopImportJobResult {0, 0, DesktopImportOutcomeKind::cancelled};
        co_return co_await runDay(std::move(job), list, onImported);
    };
    m_job = m_queue.enqueue(DesktopImportActivityKind::day, std::move(run), m_camera, std::move(sessions), m_source);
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

QCoro::Task<DesktopImportJobResult> DesktopDayImport::runDay(
    DesktopSessionImport::JobPtr job, QList<SessionVideoBatchEntry> list, OnImported onImported)
{
    std::weak_ptr<bool> alive = m_alive;
    const int total = int(list.size());
    setBatch(m_batch->copyWith({.status = SessionVideoBatchStatus::downloading, .currentIndex = 1, .selectedTotal = total, .completedCount = 0}));
    int appends = 0;
    for (const SessionVideoBatchEntry &entry : list)
        appends += entry.linkedVideo != SessionLinkedVideo::none ? 1 : 0;
    dayLog().info(QStringLiteral("Day import started."),
        Json {{"sessions", total}, {"source", toStd(sourceName(m_source))}, {"mode", "copy"}, {"appends", appends}});
    int imported = 0;
    int failed = 0;
    std::exception_ptr runFailure;
    try {
        for (int i = 0; i < total; ++i) {
            if (m_cancelled)
                break;
            const SessionVideoBatchEntry &entry = list[i];
            const QString id = entry.session.id;
            job->activity.currentSessionNumber = i + 1;
            job->activity.singleSessionId = id;
            job->progress.reset();
            setBatch(m_batch->withEntryResult(id, SessionVideoBatchEntryResult::importing)
                         .copyWith({.currentSessionId = id, .currentIndex = i + 1}));
            std::optional<QSet<QString>> groupsBefore;
            std::exception_ptr failure;
            try {
                const QList<SessionVideoSegment> before = co_await m_links->loadSegments(entry.session);
                QSet<QString> groups;
                for (const SessionVideoSegment &clip : before)
                    groups.insert(clip.groupId);
                bool append = entry.linkedVideo != SessionLinkedVideo::none;
                for (qsizetype m = 0; m < entry.selectedMatches.size(); ++m) {
                    const VideoImportMatchPtr match = entry.selectedMatches[m];
                    auto downloading = m_camera->downloadMatch(append, CameraDevice::usbCamera(),
                        [this, job] { return m_cancelled || job->cancelRequested; }, i == 0 && m == 0,
                        i == total - 1 && m == entry.selectedMatches.size() - 1, match,
                        [this, job](const VideoImportProgress &progress) { m_queue.reportProgress(job, progress); }, entry.session);
                    co_await std::move(downloading);
                    if (alive.expired())
                        co_return DesktopImportJobResult {};
                    groupsBefore = groups;
                    append = true;
                    setBatch(m_batch->withImportedVideo(id, match));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (alive.expired())
                co_return DesktopImportJobResult {};
            if (groupsBefore && onImported) {
                try {
                    onImported(entry.session, *groupsBefore);
                } catch (const std::exception &error) {
                    AppObservability::recordNonFatal(ErrorInfo::of(error), QString(), QStringLiteral("day_import_sync_handoff_failed"),
                        QStringLiteral("desktop.import"), std::nullopt, Json {{"sessionId", toStd(id)}});
                }
            }
            if (!failure) {
                ++imported;
                setBatch(m_batch->withEntryResult(id, SessionVideoBatchEntryResult::imported).copyWith({.completedCount = i + 1}));
                continue;
            }
            if (m_cancelled || job->cancelRequested || isCancellation(failure)) {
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
    const bool cancelled = std::exchange(m_cancelled, false);
    const SessionVideoBatchStatus status = cancelled ? SessionVideoBatchStatus::cancelled
        : (imported > 0 && !m_error)                 ? SessionVideoBatchStatus::complete
                                                     : SessionVideoBatchStatus::failed;
    m_batch = m_batch->copyWith({.status = status, .clearCurrentSessionId = true});
    job->error = m_error;
    notifyListeners();
    dayLog().info(QStringLiteral("Day import finished."),
        Json {{"imported", imported}, {"failed", failed}, {"notAttempted", total - imported - failed}, {"cancelled", cancelled},
            {"stoppedFor", m_error ? Json(toStd(backgroundImportErrorName(*m_error))) : Json()}});
    try {
        co_await m_camera->releaseImportResources();
    } catch (const std::exception &error) {
        dayLog().warning(QStringLiteral("Could not release the camera after the day import."), Json {{"error", error.what()}});
    }
    if (runFailure)
        std::rethrow_exception(runFailure);
    const DesktopImportOutcomeKind outcome = cancelled ? DesktopImportOutcomeKind::cancelled
        : (imported > 0 && !m_error)                   ? DesktopImportOutcomeKind::completed
                                                       : DesktopImportOutcomeKind::failed;
    co_return DesktopImportJobResult {failed, imported, outcome};
}

void DesktopDayImport::cancelDay()
{
    if (!m_batch)
        return;
    if (m_job) {
        if (m_job->started)
            m_cancelled = true;
        m_queue.cancelActivity(m_job->activity.taskId);
        notifyListeners();
        return;
    }
    if (m_batch->status == SessionVideoBatchStatus::loadingMatches) {
        dayLog().info(QStringLiteral("Day import cancelled."), Json {{"phase", "SessionVideoBatchStatus.loadingMatches"}});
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
    if (m_batch->status == SessionVideoBatchStatus::loadingMatches)
        ++m_generation;
    m_batch.reset();
    m_error.reset();
    m_errors.clear();
    notifyListeners();
}

} // namespace quintrel
