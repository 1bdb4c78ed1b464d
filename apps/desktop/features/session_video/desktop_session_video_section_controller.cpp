/*
 * Stands between the code that drives session video and the section currently attached, passing
 * commands and questions on to it. It keeps only the selected tab and the measured tile fits
 * itself; the section is a borrowed pointer that attach sets and detach or dispose clears. Without
 * a section the forwarded questions answer empty or false and the forwarded commands end without
 * effect. Changes of section and of measured tiles go to listeners through one publisher, and
 * nothing is published after dispose.
 */
#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"

namespace quintrel {

// The enum's value is the index, so the names must keep the order and number of the enumerators. A
// value of 2 gives "SessionVideoWorkspaceTab.sync".
QString sessionVideoWorkspaceTabText(SessionVideoWorkspaceTab tab)
{
    static const char *const names[] = {"view", "manage", "sync", "export"};
    return QStringLiteral("SessionVideoWorkspaceTab.") + QLatin1String(names[int(tab)]);
}

// The checks run from most to least specific: an automatic result still in effect, then an unsaved
// offset, then the clip's own status. With the first two swapped, a detected offset not yet saved
// would read as manual instead of naming its method.
SessionVideoSyncStatus desktopSessionVideoSyncStatus(const DesktopSessionVideoViewModel &model)
{
    const std::optional<QString> &group = model.selectedSyncGroup();
    if (!group)
        return SessionVideoSyncStatus::unsynced;
    // An offset the automatic sync found and that is in effect names its method.
    const SessionVideoAutoSyncController &autoSync = model.autoSyncController();
    // The result counts only for the selected group and only while the offset equals the detected
    // one. If 1200 ms was detected and the offset is now 1250 ms, this branch is skipped and the
    // later checks decide.
    if (autoSync.groupId() == group && autoSync.detectedOffsetMs() == model.videoSyncOffsetMs()) {
        const QString source = autoSync.detectedSource().value_or(QString());
        if (source == u"chirp")
            return SessionVideoSyncStatus::autoChirp;
        if (source == u"goproGps")
            return SessionVideoSyncStatus::autoGps;
        if (source == u"rpm")
            return SessionVideoSyncStatus::autoRpm;
        // Reached when the detected source is absent or none of the three above; the working
        // source then separates manual from estimated.
        return autoSync.workingSource().value_or(QString()) == QLatin1String("manual") ? SessionVideoSyncStatus::manual
                                                                                       : SessionVideoSyncStatus::estimated;
    }
    if (model.hasUnsavedSyncOffset())
        return SessionVideoSyncStatus::manual;
    // The first segment of the group decides, since each case returns; later segments of the same
    // group are not looked at.
    for (const SessionVideoSegment &segment : model.segments()) {
        if (segment.groupId != *group)
            continue;
        switch (model.videoSyncClipStatusFor(segment)) {
        case SessionVideoClipSyncStatus::nativelyAligned:
            return SessionVideoSyncStatus::native;
        case SessionVideoClipSyncStatus::estimated:
            return SessionVideoSyncStatus::estimated;
        case SessionVideoClipSyncStatus::manual:
            return SessionVideoSyncStatus::manual;
        case SessionVideoClipSyncStatus::unsynced:
            // A clip without a sync status may still have an offset: 0 ms reads as unsynced, 250
            // ms as unverified.
            return model.videoSyncOffsetMs() == 0 ? SessionVideoSyncStatus::unsynced : SessionVideoSyncStatus::unverified;
        case SessionVideoClipSyncStatus::autoMeasured:
            // The automatic check above did not match, so there is no method to name for this
            // measurement.
            return SessionVideoSyncStatus::unverified;
        }
    }
    return SessionVideoSyncStatus::unsynced;
}

DesktopSessionVideoSectionController::DesktopSessionVideoSectionController() = default;

DesktopSessionVideoSectionController::~DesktopSessionVideoSectionController() = default;

// Null without a section and also when the section has no view model yet. A non-null result
// therefore implies a non-null m_section, which the methods below rely on when they test only the
// model. Dispose clears the section, so it also makes this null.
DesktopSessionVideoViewModel *DesktopSessionVideoSectionController::model() const
{
    return m_section ? m_section->viewModel() : nullptr;
}

void DesktopSessionVideoSectionController::publishChange()
{
    if (m_disposed)
        return;
    // The flag is tested again inside the callback, so a notification that runs after dispose
    // reaches no listener.
    m_publisher.publish([this] {
        if (!m_disposed)
            notifyListeners();
    });
}

void DesktopSessionVideoSectionController::selectWorkspaceTab(SessionVideoWorkspaceTab tab)
{
    if (m_disposed)
        return;
    // The sync tab opens only while the selected video is available; otherwise the request is
    // dropped and the current tab stays. The other tabs need no section.
    if (tab == SessionVideoWorkspaceTab::sync) {
        const DesktopSessionVideoViewModel *vm = model();
        if (!vm || !vm->selectedVideoAvailable())
            return;
    }
    if (m_tab.value() != tab)
        m_tab.set(tab);
}

bool DesktopSessionVideoSectionController::clipFillsCameraTile(const QString &groupId) const
{
    return model() && m_section->cameraTileClipGroupIds().contains(groupId);
}

bool DesktopSessionVideoSectionController::clipTakesFraming(const QString &groupId) const
{
    const DesktopSessionVideoViewModel *vm = model();
    return vm && (clipFillsCameraTile(groupId) || vm->isEffectiveBackgroundVideoClip(groupId));
}

// A stored fit alone is not enough: one left from a clip that no longer fills a camera tile or the
// background does not count.
bool DesktopSessionVideoSectionController::clipTileIsMeasured(const QString &groupId) const
{
    return clipTakesFraming(groupId) && m_fits.contains(groupId);
}

// Resetting means saving a default-constructed framing. The group id is taken by value because a
// reference could dangle once the coroutine suspends.
QCoro::Task<bool> DesktopSessionVideoSectionController::resetClipFraming(QString groupId)
{
    DesktopSessionVideoViewModel *vm = model();
    if (!vm)
        co_return false;
    auto saving = vm->saveVideoClipFraming(std::move(groupId), SessionVideoClipFraming {});
    co_return co_await std::move(saving);
}

QCoro::Task<bool> DesktopSessionVideoSectionController::zoomClip(QString groupId, double step)
{
    DesktopSessionVideoViewModel *vm = model();
    if (!vm)
        co_return false;
    // Read before the save starts and captured by value, so the step uses the fit known at the
    // time of the call. It may be empty when the tile has not been measured.
    const std::optional<CameraTileFootageFit> fit = tileFit(groupId);
    auto saving = vm->updateVideoClipFraming(groupId, [fit, step](SessionVideoClipFraming current) {
        // The step works on the framing the view model hands in, and the pan it returns is saved
        // along with the zoom.
        const CameraTileFraming stepped = stepCameraTileZoom({current.panX, current.panY, current.zoomScale}, fit, step);
        return SessionVideoClipFraming {stepped.panX, stepped.panY, stepped.zoomScale};
    });
    co_return co_await std::move(saving);
}

// Deletes the whole group the segment belongs to, not just that segment. Nothing touches the
// section after the await, as it may have been detached by then.
QCoro::Task<> DesktopSessionVideoSectionController::deleteClip(SessionVideoSegment segment)
{
    if (!model())
        co_return;
    auto deleting = m_section->deleteClipGroup(segment.groupId);
    co_await std::move(deleting);
}

std::optional<SessionVideoClipAssignment> DesktopSessionVideoSectionController::assignmentFor(
    const SessionVideoSegment &segment) const
{
    if (!model())
        return std::nullopt;
    return m_section->assignmentFor(segment.groupId);
}

std::optional<SessionVideoClipOrigin> DesktopSessionVideoSectionController::clipOriginFor(const SessionVideoSegment &segment) const
{
    if (!model())
        return std::nullopt;
    return m_section->clipOriginFor(segment.groupId);
}

// Needs only the section, not its view model, and like deletion works on the segment's whole
// group.
QCoro::Task<> DesktopSessionVideoSectionController::copyClipIntoLibrary(SessionVideoSegment segment)
{
    if (!m_section)
        co_return;
    auto copying = m_section->copyClipGroupIntoLibrary(segment.groupId);
    co_await std::move(copying);
}

// Empty means there is no view model to ask, which differs from a model whose selected group is
// unsynced.
std::optional<SessionVideoSyncStatus> DesktopSessionVideoSectionController::syncStatus() const
{
    const DesktopSessionVideoViewModel *vm = model();
    if (!vm)
        return std::nullopt;
    return desktopSessionVideoSyncStatus(*vm);
}

void DesktopSessionVideoSectionController::discardSyncOffset()
{
    DesktopSessionVideoViewModel *vm = model();
    if (!vm)
        return;
    // A drag still under way would commit its offset over the discarded one.
    m_section->cancelManualAlignment();
    vm->discardVideoSyncOffset();
}

std::optional<LinkedFootageUnavailability> DesktopSessionVideoSectionController::clipUnavailabilityFor(
    const SessionVideoSegment &segment) const
{
    if (!model())
        return std::nullopt;
    return m_section->clipUnavailabilityFor(segment.groupId);
}

// Passes the segment itself rather than its group id, so the question is about this one segment.
bool DesktopSessionVideoSectionController::clipFileMissing(const SessionVideoSegment &segment) const
{
    return model() && m_section->clipFileMissing(segment);
}

std::optional<SessionAudioTrack> DesktopSessionVideoSectionController::alignedAudioTrack() const
{
    if (!m_section)
        return std::nullopt;
    return m_section->alignedAudioTrack();
}

QCoro::Task<> DesktopSessionVideoSectionController::openSyncDetails()
{
    if (!m_section || !model())
        co_return;
    auto opening = m_section->openSyncDetails(false);
    co_await std::move(opening);
}

QCoro::Task<> DesktopSessionVideoSectionController::runAutoSync()
{
    if (!m_section || !model())
        co_return;
    auto running = m_section->runAutoSync();
    co_await std::move(running);
}

QCoro::Task<> DesktopSessionVideoSectionController::seekTelemetry(qint64 telemetryMs, bool pause)
{
    if (!m_section || m_disposed)
        co_return;
    auto seeking = m_section->seekTelemetry(telemetryMs, pause);
    co_await std::move(seeking);
}

std::optional<qint64> DesktopSessionVideoSectionController::stageClockMsFor(qint64 telemetryMs) const
{
    if (!m_section || m_disposed)
        return std::nullopt;
    return m_section->stageClockMsFor(telemetryMs);
}

QCoro::Task<> DesktopSessionVideoSectionController::saveSyncOffset()
{
    DesktopSessionVideoViewModel *vm = model();
    if (!vm)
        co_return;
    auto saving = vm->saveVideoSyncOffset();
    co_await std::move(saving);
}

// An empty fit forgets the tile. Listeners hear only when a tile becomes measured or stops being
// so; going from one fit to another is stored silently, so code that needs the current value must
// read tileFit when it uses it, as zoomClip does.
void DesktopSessionVideoSectionController::recordTileFit(const QString &groupId, std::optional<CameraTileFootageFit> fit)
{
    if (m_disposed)
        return;
    const bool had = m_fits.contains(groupId);
    if (fit)
        m_fits.insert(groupId, *fit);
    else
        m_fits.remove(groupId);
    if (had != fit.has_value())
        publishChange();
}

std::optional<CameraTileFootageFit> DesktopSessionVideoSectionController::tileFit(const QString &groupId) const
{
    const auto found = m_fits.constFind(groupId);
    return found == m_fits.cend() ? std::nullopt : std::optional(*found);
}

// A new section replaces the earlier one without waiting for its detach. Attaching the same one
// again publishes nothing, and after dispose no section is accepted.
void DesktopSessionVideoSectionController::attach(DesktopSessionVideoSectionHost *section)
{
    if (m_disposed || m_section == section)
        return;
    m_section = section;
    publishChange();
}

void DesktopSessionVideoSectionController::detach(DesktopSessionVideoSectionHost *section)
{
    // Only the section in place can detach itself. When B attaches before A detaches, A's late
    // call is ignored and B stays.
    if (m_section != section)
        return;
    m_section = nullptr;
    publishChange();
}

// The flag is set first, so calls that arrive during the teardown already find the controller
// disposed. The members go before the base class, and a second call does nothing.
void DesktopSessionVideoSectionController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_section = nullptr;
    m_publisher.dispose();
    m_tab.dispose();
    m_carSample.dispose();
    ChangeNotifier::dispose();
}

} // namespace quintrel
