// Automatic sync: what the auto-sync controller is handed for the selected clip, its runs and
// results, and the unattended sync of newly imported footage, which a choice on the page supersedes.
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model_log.h"

#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"

namespace quintrel {

namespace {

// The detected offset and source the group keeps from its last automatic find, taken from its
// first chapter that holds both.
std::optional<std::pair<qint64, QString>> storedAutoSyncResult(const QList<SessionVideoSegment> &segments, const QString &groupId)
{
    const SessionVideoSegment *first = nullptr;
    for (const SessionVideoSegment &segment : segments) {
        if (segment.groupId == groupId && segment.autoSyncOffsetMs && segment.autoSyncSource
            && (!first || segment.chapterIndex < first->chapterIndex))
            first = &segment;
    }
    if (!first)
        return std::nullopt;
    return std::pair(*first->autoSyncOffsetMs, *first->autoSyncSource);
}

} // namespace

void DesktopSessionVideoViewModel::noteUnattendedAutoSync(std::optional<quint64> sync)
{
    // A new import queued while a superseded run still ends counts as a sync of its own.
    if (m_disposed || m_unattendedSync == sync)
        return;
    m_unattendedSync = sync;
    m_unattended = sync.has_value();
    m_unattendedSuperseded = false;
    notify();
}

void DesktopSessionVideoViewModel::configureAutoSync()
{
    if (m_disposed)
        return;
    ensureFrameStep();
    SessionVideoAutoSyncSelection selection;
    if (const std::optional<SessionVideoSegment> segment = m_selection->selectedSegment()) {
        selection.groupId = segment->groupId;
        if (m_services.detectAutoSync) {
            // Engine sound is matched only where the resolver can listen to the clip.
            const bool rpm = !m_services.syncResolver || m_services.syncResolver->hasRpmDetector();
            for (const VideoAutoSyncMethod method : videoAutoSyncMethodsForClip(segment->sourceId)) {
                if (rpm || method != VideoAutoSyncMethod::rpm)
                    selection.availableMethods.insert(method);
            }
        }
        selection.storedSource = segment->syncSource;
        selection.workingOffsetMs = savedVideoSyncOffsetMs();
        // What automatic sync found stays known while the group stays selected; a group opened
        // again starts from the find it stored, which outlives a later hand-set offset, or else
        // from an offset saved from a detector.
        if (m_autoSync->groupId() == segment->groupId) {
            selection.detectedOffsetMs = m_autoSync->detectedOffsetMs();
            selection.detectedSource = m_autoSync->detectedSource();
        } else if (const auto stored = storedAutoSyncResult(m_segments, segment->groupId); stored) {
            if (sessionVideoAutoSyncResultOffered(stored->second, selection.availableMethods)) {
                selection.detectedOffsetMs = stored->first;
                selection.detectedSource = stored->second;
            }
        } else if (segment->syncSourceIsAutomatic() && segment->syncOffsetMs
            && sessionVideoAutoSyncResultOffered(segment->syncSource, selection.availableMethods)) {
            // A capture-window placement this clip cannot be searched for is no find to restore.
            selection.detectedOffsetMs = selection.workingOffsetMs;
            selection.detectedSource = segment->syncSource;
        }
    }
    if (!selection.groupId && !m_autoSync->groupId())
        return;
    m_autoSync->configureSelection(selection);
    if (hasUnsavedVideoSyncOffset())
        m_autoSync->updateWorkingOffset(videoSyncOffsetMs());
}

void DesktopSessionVideoViewModel::followWorkingOffset()
{
    // Back at the saved offset the clip's stored source holds again, not a hand edit.
    if (hasUnsavedVideoSyncOffset())
        m_autoSync->updateWorkingOffset(videoSyncOffsetMs());
    else
        configureAutoSync();
}

bool DesktopSessionVideoViewModel::importSyncOvertaken() const
{
    return !m_importSyncPending || (m_unattendedOvertaken && m_unattendedOvertaken());
}

void DesktopSessionVideoViewModel::supersedeImportAutoSync(const QString &reason)
{
    if (m_importSyncPending) {
        m_importSyncPending = false;
        ++m_importSyncGeneration;
    } else if (m_unattended && !m_unattendedSuperseded && m_supersedeUnattended) {
        // The queue's sync of this session runs on a model of its own: it gives way to this one.
        m_unattendedSuperseded = true;
        m_supersedeUnattended();
    } else {
        return;
    }
    sessionVideoViewModelLog().debug(QStringLiteral("Automatic sync of imported video superseded."),
        Json {{"session", m_session.id}, {"reason", reason}, {"started", m_unattended}});
}

QCoro::Task<SessionVideoAutoSyncRunResult> DesktopSessionVideoViewModel::runVideoAutoSync(
    std::optional<VideoAutoSyncMethod> only)
{
    if (m_disposed)
        co_return SessionVideoAutoSyncRunResult::unavailable;
    supersedeImportAutoSync(only ? QStringLiteral("methodRun") : QStringLiteral("autoPressed"));
    auto running = m_autoSync->run(only);
    co_return co_await std::move(running);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::useVideoAutoSyncMethod(VideoAutoSyncMethodOutcome outcome)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed)
        co_return false;
    supersedeImportAutoSync(QStringLiteral("methodChosen"));
    auto applying = m_autoSync->applyMethod(std::move(outcome));
    const bool applied = co_await std::move(applying);
    if (!applied || goneAfterWait(alive, this))
        co_return applied;
    if (m_autoSync->workingOffsetMs() != videoSyncOffsetMs())
        followWorkingOffset();
    rebuildFrameSource();
    notify();
    co_return true;
}

void DesktopSessionVideoViewModel::restoreVideoAutoSyncOffset()
{
    if (m_disposed)
        return;
    if (const std::optional<qint64> offset = m_autoSync->restoreAutoOffset())
        setVideoSyncOffset(*offset);
}

QCoro::Task<std::optional<SessionVideoUnattendedSyncResult>> DesktopSessionVideoViewModel::syncImportedVideoUnattended(
    QList<SessionVideoClip> clips, QStringList groupsBefore, std::function<bool()> superseded)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed)
        co_return std::nullopt;
    m_unattended = true;
    m_unattendedOvertaken = std::move(superseded);
    updateResolvedVideoClips(std::move(clips), true);
    auto loading = load();
    co_await std::move(loading);
    if (goneAfterWait(alive, this))
        co_return std::nullopt;
    SessionVideoUnattendedSyncResult result;
    QStringList added;
    for (const QString &group : groups()) {
        if (!groupsBefore.contains(group))
            added.append(group);
    }
    result.searched = !added.isEmpty();
    // Each new group in turn, automatic mode: the first method that applies puts its offset in
    // effect. A choice of the user meanwhile supersedes the rest.
    const quint64 generation = ++m_importSyncGeneration;
    m_importSyncPending = m_services.detectAutoSync && !added.isEmpty();
    for (const QString &group : added) {
        if (importSyncOvertaken() || generation != m_importSyncGeneration)
            break;
        auto selecting = m_selection->selectGroup(group);
        co_await std::move(selecting);
        if (goneAfterWait(alive, this))
            co_return std::nullopt;
        if (generation != m_importSyncGeneration || selectedSyncGroup() != group)
            break;
        configureAutoSync();
        auto running = m_autoSync->run(std::nullopt, VideoAutoSyncMode::automatic);
        const SessionVideoAutoSyncRunResult outcome = co_await std::move(running);
        if (goneAfterWait(alive, this))
            co_return std::nullopt;
        if (outcome == SessionVideoAutoSyncRunResult::applied && !result.appliedSource)
            result.appliedSource = m_autoSync->detectedSource();
    }
    if (generation == m_importSyncGeneration)
        m_importSyncPending = false;
    m_unattended = false;
    m_unattendedOvertaken = nullptr;
    sessionVideoViewModelLog().info(QStringLiteral("Automatic sync of imported video finished."),
        Json {{"session", m_session.id}, {"searched", result.searched}, {"applied", result.appliedSource.has_value()},
            {"source", result.appliedSource.value_or(QString())}});
    notify();
    co_return result;
}

} // namespace quintrel
