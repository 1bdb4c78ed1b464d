/*
 * Carries the requests of the sync controllers into the model: it fills a detection run from the
 * model's state and writes offsets through the model's own saves. A save that answers false is
 * turned into an exception here, so an awaiting caller learns of the failure by the throw. The
 * model can go away while a save waits, so it is read again only after a check that it still
 * exists.
 */
#include "apps/desktop/features/session_video/desktop_session_video_sync_page.h"

#include <stdexcept>

namespace quintrel {

bool DesktopSessionVideoViewModel::SyncPage::canDetect(const QString &groupId) const
{
    // All three are needed because a run is filled from them: the detect service, loaded telemetry
    // and at least one clip of the group.
    return m_model.m_services.detectAutoSync && m_model.m_playback && !m_model.clipsOfGroup(groupId).isEmpty();
}

QCoro::Task<VideoAutoSyncBreakdown> DesktopSessionVideoViewModel::SyncPage::resolveSelectedClip(QString groupId,
    SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only)
{
    // The working offset belongs to the clip selected for syncing, so a run for another group gets
    // no current offset instead of a foreign one.
    DesktopVideoAutoSyncRun run {.session = m_model.m_session,
        .playback = m_model.m_playback,
        .clips = m_model.clipsOfGroup(groupId),
        .segments = m_model.m_segments,
        .reference = m_model.m_selection->referenceGroupId() == groupId,
        .currentOffsetMs = m_model.selectedSyncGroup() == groupId ? std::optional(m_model.videoSyncOffsetMs()) : std::nullopt,
        .progress = std::move(progress),
        .mode = mode,
        .only = only};
    auto detecting = m_model.m_services.detectAutoSync(std::move(run));
    co_return co_await std::move(detecting);
}

QCoro::Task<> DesktopSessionVideoViewModel::SyncPage::saveAutoSyncOffset(QString groupId, qint64 offsetMs, QString source)
{
    DesktopSessionVideoViewModel &model = m_model;
    const std::weak_ptr<bool> alive = model.m_alive;
    // Decided once, before the wait: the save and the update after it then follow the same branch
    // even if the reference group changes meanwhile.
    const bool reference = groupId == model.m_selection->referenceGroupId();
    bool saved = false;
    if (reference) {
        auto saving = model.saveReferenceOffset(offsetMs, source);
        saved = co_await std::move(saving);
    } else {
        auto saving = model.saveGroupSyncOffset(groupId, offsetMs, source);
        saved = co_await std::move(saving);
    }
    // Reads only a local, so a failed save throws even when the model is already gone.
    if (!saved)
        throw std::runtime_error("The automatic sync offset was not saved.");
    if (DesktopSessionVideoViewModel::goneAfterWait(alive, &model))
        co_return;
    // The found offset is now the one in effect, saved.
    if (reference)
        model.m_sync->setPersistedReferenceOffset(std::chrono::milliseconds(offsetMs));
    else if (model.selectedSyncGroup() == groupId)
        model.m_selection->setPersistedSelectedOffset(offsetMs);
    model.logCameraClockError(groupId, QStringLiteral("auto_sync"));
}

QCoro::Task<> DesktopSessionVideoViewModel::SyncPage::saveGroupOffset(QString groupId, qint64 syncOffsetMs)
{
    auto saving = m_model.saveGroupSyncOffset(std::move(groupId), syncOffsetMs, QStringLiteral("manual"));
    if (!co_await std::move(saving))
        throw std::runtime_error("The clip's sync offset was not saved.");
}

void DesktopSessionVideoViewModel::SyncPage::rebuildSyncConfiguration()
{
    // Listeners are told last, so they already read the new reference and the new frame source.
    m_model.configureVideoSyncReference();
    m_model.rebuildFrameSource();
    m_model.notify();
}

} // namespace quintrel
