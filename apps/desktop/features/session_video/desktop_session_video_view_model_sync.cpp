// The sync of one clip group at a time: the reference and its saved offsets, the working offset,
// frame nudges, saves and the clip's sync status.
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model_log.h"

#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace quintrel {

namespace {

// Cuts toward zero rather than rounding: 1999 microseconds give 1 ms and -1999 give -1 ms.
qint64 wholeMs(std::chrono::microseconds offset)
{
    return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(offset).count());
}

// The status a just-applied automatic source gives the clip being synchronised; none keeps the
// clip's own.
std::optional<SessionVideoClipSyncStatus> statusOfAppliedSource(const QString &source)
{
    if (source == u"chirp" || source == u"goproGps" || source == u"rpm")
        return SessionVideoClipSyncStatus::autoMeasured;
    if (source == u"captureWindow")
        return SessionVideoClipSyncStatus::estimated;
    if (source == u"manual")
        return SessionVideoClipSyncStatus::manual;
    if (source == u"phoneClock")
        return SessionVideoClipSyncStatus::nativelyAligned;
    // An unknown source gives none, and videoSyncClipStatusFor then falls back to what the
    // segments have stored.
    return std::nullopt;
}

// The sync fields a save writes: the offset's source and, for an offset a detector found, the same
// offset and source as the group's detected result, which a later hand edit leaves in place so
// that it can be restored. A phone's own clock is no find of this page's.
SessionVideoSegment::Changes syncSourceChanges(qint64 offsetMs, const QString &source)
{
    SessionVideoSegment::Changes changes {.syncSource = source};
    const std::optional<VideoAutoSyncMethod> method = videoAutoSyncMethodForSource(source);
    if (method && *method != VideoAutoSyncMethod::phoneClock) {
        changes.autoSyncOffsetMs = offsetMs;
        changes.autoSyncSource = source;
    }
    return changes;
}

// The segments with the changes made on every segment of the group; none when it has none.
std::optional<QList<SessionVideoSegment>> withGroupChanged(
    QList<SessionVideoSegment> segments, const QString &groupId, const SessionVideoSegment::Changes &changes)
{
    // Tells a group that is missing from a list that was changed, so the caller gets none instead
    // of an untouched copy.
    bool found = false;
    for (SessionVideoSegment &segment : segments) {
        if (segment.groupId != groupId)
            continue;
        found = true;
        // Every chapter of the group gets the same changes, which keeps one recording under a
        // single offset and source.
        segment = segment.copyWith(changes);
    }
    return found ? std::optional(std::move(segments)) : std::nullopt;
}

} // namespace

// Writes the offset that the session summary held for the outgoing reference onto that clip's own
// segments, so it keeps its place once the summary serves another clip. It returns no result: a
// failure is logged and the layout change carries on.
QCoro::Task<> DesktopSessionVideoViewModel::migrateReferenceAlignment(
    SessionVideoSegment incoming, SessionVideoSegment outgoing)
{
    const std::weak_ptr<bool> alive = m_alive;
    const bool calibrates = sessionVideoSummaryCalibrates(outgoing, m_session.videoAlignmentFootageId);
    // An offset of 0 with no source counts as never placed and is not copied. An offset of 0 with
    // the source "manual" is a real placement and is.
    const bool placed = m_session.videoTelemetryOffsetMs != 0 || outgoing.syncSource.has_value();
    // A clip that already has its own offset is left alone, as is one the summary does not
    // calibrate: the summary's value would not be its place.
    if (!calibrates || !placed || outgoing.syncOffsetMs) {
        sessionVideoViewModelLog().debug(
            QStringLiteral("Desktop video reference changed; the outgoing clip keeps what it already carries."),
            Json {{"session", m_session.id}, {"from", outgoing.groupId}, {"to", incoming.groupId}});
        co_return;
    }
    // The summary's calibration follows the new reference; the outgoing clip keeps its place.
    const qint64 offset = savedReferenceVideoSyncOffsetMs();
    const QString group = outgoing.groupId;
    const std::optional<QString> source = outgoing.syncSource;
    const std::optional<QString> alignmentId = m_session.videoAlignmentId;
    auto saving = saveSegments(QStringLiteral("referenceMigration"), group,
        [group, offset, source, alignmentId](QList<SessionVideoSegment> segments) {
            // The alignment id records which calibration the copy came from, and
            // reconcileReferenceCopy later compares it. With no id, any older one is cleared so
            // that it cannot vouch for this offset. A placed offset without a recorded source is
            // stored as "manual".
            return withGroupChanged(std::move(segments), group,
                {.clearSummaryAlignmentId = !alignmentId, .summaryAlignmentId = alignmentId, .syncOffsetMs = offset,
                    .syncSource = source.value_or(QStringLiteral("manual"))});
        });
    const bool saved = co_await std::move(saving);
    if (goneAfterWait(alive, this))
        co_return;
    if (!saved) {
        logbridge::recordNonFatal(std::make_exception_ptr(std::runtime_error("The outgoing reference clip was not saved.")),
            QStringLiteral("desktop_video_reference_migration_failed"), kSessionVideoViewModelScope,
            Json {{"session", m_session.id}, {"group", group}});
        co_return;
    }
    // m_clips carries its own copy of the offset, changed only after the segments were saved so
    // the two do not drift apart on a failure.
    for (SessionVideoClip &clip : m_clips) {
        if (clip.groupId == group)
            clip.syncOffsetMs = offset;
    }
}

// Brings the reference clip's own copy of the offset back in line with the session's calibration.
// With 1500 ms in the session and 1200 ms on the clip, the clip gets 1500. A clip without a copy
// gets none.
QCoro::Task<> DesktopSessionVideoViewModel::reconcileReferenceCopy()
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<SessionVideoSegment> reference = referenceSegment();
    if (m_disposed || !reference || !reference->syncOffsetMs
        || !sessionVideoSummaryCalibrates(*reference, m_session.videoAlignmentFootageId))
        co_return;
    const qint64 offset = m_session.videoTelemetryOffsetMs;
    const std::optional<QString> alignmentId = m_session.videoAlignmentId;
    // Both parts have to match to skip the save: an equal offset under a different alignment id is
    // still rewritten. Two missing ids count as equal.
    if (*reference->syncOffsetMs == offset && reference->summaryAlignmentId == alignmentId)
        co_return;
    const QString group = reference->groupId;
    auto saving = saveSegments(QStringLiteral("referenceCopy"), group,
        [group, offset, alignmentId](QList<SessionVideoSegment> segments) {
            // The source is left out of these changes, as only the number and its alignment id are
            // being refreshed.
            return withGroupChanged(std::move(segments), group,
                {.clearSummaryAlignmentId = !alignmentId, .summaryAlignmentId = alignmentId, .syncOffsetMs = offset});
        });
    if (co_await std::move(saving) && !goneAfterWait(alive, this)) {
        for (SessionVideoClip &clip : m_clips) {
            if (clip.groupId == group)
                clip.syncOffsetMs = offset;
        }
    }
}

bool DesktopSessionVideoViewModel::selectedVideoAvailable() const
{
    const std::optional<QString> &group = selectedSyncGroup();
    return group && groups().contains(*group);
}

std::optional<QString> DesktopSessionVideoViewModel::selectedVideoPath() const
{
    const std::optional<QString> &group = selectedSyncGroup();
    if (!group)
        return std::nullopt;
    const QList<SessionVideoClip> clips = clipsOfGroup(*group);
    if (clips.isEmpty())
        return std::nullopt;
    // The group's first clip stands for the whole group, also when ensureFrameStep asks for the
    // frame length.
    return clips.front().path;
}

// Gives the background group's chapter with the lowest chapterIndex, whatever the order of
// m_segments: chapters 2, 0, 1 give chapter 0. It is returned as a copy, so a caller can hold the
// old reference while the layout or the segments change.
std::optional<SessionVideoSegment> DesktopSessionVideoViewModel::referenceSegment() const
{
    const std::optional<QString> background = backgroundGroup();
    if (!background)
        return std::nullopt;
    const SessionVideoSegment *first = nullptr;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == *background && (!first || segment.chapterIndex < first->chapterIndex))
            first = &segment;
    }
    return first ? std::optional(*first) : std::nullopt;
}

// Worked out anew on each call from the stored segments and session, so it does not include
// unsaved edits. Callers that need another reference offset put it on top with
// withReferenceOffset.
SessionVideoAlignment DesktopSessionVideoViewModel::savedVideoAlignment() const
{
    return SessionVideoAlignment::resolve(referenceSegment(), m_segments, m_session.videoAlignmentFootageId,
        m_session.videoAlignmentId, m_session.videoTelemetryOffsetMs);
}

qint64 DesktopSessionVideoViewModel::savedReferenceVideoSyncOffsetMs() const
{
    return wholeMs(m_sync->state().savedReferenceOffset);
}

// The offset as the page shows it now, unsaved edits included; none for a group without segments.
// Compare savedVideoSyncOffsetMs, which uses saved values.
std::optional<qint64> DesktopSessionVideoViewModel::clipGroupSyncOffsetMs(const QString &groupId) const
{
    const SessionVideoSegment *first = nullptr;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId && (!first || segment.chapterIndex < first->chapterIndex))
            first = &segment;
    }
    if (!first)
        return std::nullopt;
    // The selected clip's working offset lives in m_selection and may not be stored yet. The
    // reference is excluded here because its working offset is kept in m_sync, which the line
    // below reads.
    if (selectedSyncGroup() == groupId && !m_selection->isReferenceSelected())
        return m_selection->selectedOffsetMs();
    return savedVideoAlignment().withReferenceOffset(wholeMs(m_sync->state().referenceOffset)).clipOffsetMs(*first);
}

QMap<QString, std::optional<qint64>> DesktopSessionVideoViewModel::cameraTileSyncOffsets() const
{
    QMap<QString, std::optional<qint64>> offsets;
    for (const QString &group : cameraSlotClips()) {
        // One group can fill several camera slots and is worked out once. Groups without an offset
        // are left out, so a key in the map has a value.
        if (offsets.contains(group))
            continue;
        if (const std::optional<qint64> offset = clipGroupSyncOffsetMs(group))
            offsets.insert(group, offset);
    }
    return offsets;
}

// Brings m_sync and m_selection in line with the reference the current layout and segments give.
// It has to follow every layout swap and offset save here. When the reference is the same and
// reloadPersisted is false, m_sync keeps the offset it has.
void DesktopSessionVideoViewModel::configureVideoSyncReference(bool reloadPersisted)
{
    if (m_disposed)
        return;
    const std::optional<SessionVideoSegment> reference = referenceSegment();
    const std::optional<QString> group = reference ? std::optional(reference->groupId) : std::nullopt;
    const SessionVideoAlignment alignment = savedVideoAlignment();
    const bool changed = group != m_referenceGroup;
    // An unsaved edit blocks only the refresh of the same reference. A changed reference always
    // takes its stored offset, which is why chooseLayout saves edits beforehand.
    if (changed || (reloadPersisted && !hasUnsavedVideoSyncOffset())) {
        // A new reference starts over; the same one takes the stored offset under an edit it
        // still holds while another clip is selected.
        const std::chrono::milliseconds persisted(alignment.referenceOffsetMs());
        if (changed)
            m_sync->setPersistedReferenceOffset(persisted);
        else
            m_sync->refreshPersistedReferenceOffset(persisted);
        sessionVideoViewModelLog().debug(QStringLiteral("Desktop video sync reference offset resolved."),
            Json {{"session", m_session.id}, {"group", group.value_or(QString())}, {"offsetMs", alignment.referenceOffsetMs()}});
    }
    // Updated only after the comparison above, which needs the previous group.
    m_referenceGroup = group;
    // Comes after the m_sync step because it passes on the working reference offset that step may
    // have replaced. The selected group is handed back in so the selection is not lost.
    m_selection->configure(SessionVideoSyncAlignmentOf::of(alignment), group, wholeMs(m_sync->state().referenceOffset),
        m_segments, false, selectedSyncGroup());
    configureAutoSync();
}

// The frame length counts only for the file it was read from. Requiring a positive value also
// keeps the division in frameNudgedSyncOffsetMs away from zero.
std::optional<qint64> DesktopSessionVideoViewModel::selectedFrameUs() const
{
    const std::optional<QString> path = selectedVideoPath();
    if (!path || *path != m_frameStepPath || !m_frameStepUs || *m_frameStepUs <= 0)
        return std::nullopt;
    return m_frameStepUs;
}

qint64 DesktopSessionVideoViewModel::nudgeStepMs() const
{
    const std::optional<qint64> frameUs = selectedFrameUs();
    // Rounds to the nearest millisecond: 16683 microseconds give 17 and 33367 give 33. The floor
    // of 1 keeps a very short frame from showing a step of nothing.
    return frameUs ? std::max<qint64>(1, (*frameUs + 500) / 1000) : kNudgeMs;
}

qint64 DesktopSessionVideoViewModel::frameNudgedSyncOffsetMs(qint64 offsetMs, int frames) const
{
    const std::optional<qint64> frameUs = selectedFrameUs();
    if (!frameUs)
        return offsetMs + frames * kNudgeMs;
    // A 59.94 fps frame is 16.683 ms: stepping 17 ms a press would be 1.020 s after sixty.
    const double frame = double(*frameUs);
    // Turns the offset into a frame number, moves by whole frames and converts back, so rounding
    // does not add up. At 16683 microseconds a frame, single steps from 0 give 17, 33 and 50 ms,
    // and sixty give 1001 instead of 1020. An offset between frames snaps to the nearest one
    // first: 20 ms counts as frame 1, so one step forward gives 33.
    const qint64 index = std::llround(double(offsetMs) * 1000.0 / frame) + frames;
    return std::llround(double(index) * frame / 1000.0);
}

// Asks once per clip file how long its frames are, so a nudge moves one of them.
void DesktopSessionVideoViewModel::ensureFrameStep()
{
    if (const std::optional<QString> path = selectedVideoPath();
        path && *path != m_frameStepPath && m_services.loadFrameDurationUs) {
        // Noted before the load begins, so further calls for the same file do not ask again. This
        // also holds after a failed load, when nudges fall back to kNudgeMs.
        m_frameStepPath = *path;
        m_frameStepUs.reset();
        const std::weak_ptr<bool> alive = m_alive;
        auto loading = m_services.loadFrameDurationUs(*path);
        // Everything is passed as a parameter rather than captured: a coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, which is gone
        // after this statement.
        startDetached([](auto self, std::weak_ptr<bool> alive, QString path,
                          QCoro::Task<std::optional<qint64>> loading) -> QCoro::Task<> {
            std::optional<qint64> frameUs;
            try {
                frameUs = co_await std::move(loading);
            } catch (...) {
                frameUs.reset();
            }
            // The liveness check has to come before self is read. The path check drops an answer
            // for a file that is no longer the selected one.
            if (goneAfterWait(alive, self) || self->m_frameStepPath != path)
                co_return;
            self->m_frameStepUs = frameUs;
            self->notify();
        }(this, alive, *path, std::move(loading)));
    }
}

QCoro::Task<> DesktopSessionVideoViewModel::selectVideoSyncGroup(QString groupId)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed)
        co_return;
    // Picking a clip by hand takes over from an automatic sync started by an import, so that is
    // ended before the selection moves.
    supersedeImportAutoSync(QStringLiteral("clipSelected"));
    m_syncSaveFailed = false;
    auto selecting = m_selection->selectGroup(groupId);
    const SessionVideoSyncSelectionResult result = co_await std::move(selecting);
    if (goneAfterWait(alive, this))
        co_return;
    // Changing the selection can involve a save, and its failure shows through the same flag as a
    // failed saveVideoSyncOffset.
    if (result == SessionVideoSyncSelectionResult::saveFailed)
        m_syncSaveFailed = true;
    // Runs after the wait, when the selection has settled, so automatic sync is set up for the
    // clip now selected.
    configureAutoSync();
    notify();
}

// The stored counterpart of videoSyncOffsetMs. A secondary clip is placed against the saved
// reference offset, not the working one, so an unsaved reference edit does not shift it. Without a
// selected segment it is 0.
qint64 DesktopSessionVideoViewModel::savedVideoSyncOffsetMs() const
{
    if (m_selection->isReferenceSelected())
        return savedReferenceVideoSyncOffsetMs();
    const std::optional<SessionVideoSegment> selected = m_selection->selectedSegment();
    if (!selected)
        return 0;
    return savedVideoAlignment().withReferenceOffset(savedReferenceVideoSyncOffsetMs()).clipOffsetMs(*selected);
}

qint64 DesktopSessionVideoViewModel::videoSyncOffsetMs() const
{
    if (m_selection->isReferenceSelected())
        return wholeMs(m_sync->state().referenceOffset);
    return m_selection->selectedOffsetMs();
}

// Answers for the selected clip alone. An edit m_sync still holds for the reference does not count
// while another clip is selected.
bool DesktopSessionVideoViewModel::hasUnsavedVideoSyncOffset() const
{
    if (m_selection->isReferenceSelected())
        return m_sync->hasUnsavedReferenceOffset();
    return m_selection->hasUnsavedSecondaryOffset();
}

void DesktopSessionVideoViewModel::setVideoSyncOffset(qint64 offsetMs)
{
    if (m_disposed || !selectedSyncGroup())
        return;
    supersedeImportAutoSync(QStringLiteral("manualEdit"));
    m_syncSaveFailed = false;
    if (m_selection->isReferenceSelected()) {
        // The reference's working offset is held in both m_sync and m_selection. The two must be
        // set together, or secondary clips would be worked out against an old reference.
        m_sync->setReferenceOffset(std::chrono::milliseconds(offsetMs));
        m_selection->setReferenceOffsetMs(offsetMs);
    } else {
        m_selection->setSelectedOffsetMs(offsetMs);
    }
    followWorkingOffset();
    notify();
}

void DesktopSessionVideoViewModel::discardVideoSyncOffset()
{
    if (m_disposed)
        return;
    m_syncSaveFailed = false;
    if (m_selection->isReferenceSelected()) {
        m_sync->discardReferenceOffset();
        // Gives m_selection the saved value that m_sync has just gone back to, keeping the two
        // equal as in setVideoSyncOffset.
        m_selection->setReferenceOffsetMs(savedReferenceVideoSyncOffsetMs());
    } else {
        m_selection->discardSelectedOffset();
    }
    followWorkingOffset();
    notify();
}

// Stores the offset on the clip's own segments, the route for a reference the session summary does
// not hold. It returns false if the save failed or the page went away meanwhile.
QCoro::Task<bool> DesktopSessionVideoViewModel::saveGroupSyncOffset(QString groupId, qint64 offsetMs, QString source)
{
    const std::weak_ptr<bool> alive = m_alive;
    auto saving = saveSegments(QStringLiteral("syncOffset"), groupId,
        [groupId, offsetMs, source](QList<SessionVideoSegment> segments) {
            SessionVideoSegment::Changes changes = syncSourceChanges(offsetMs, source);
            changes.syncOffsetMs = offsetMs;
            return withGroupChanged(std::move(segments), groupId, changes);
        });
    const bool saved = co_await std::move(saving);
    if (!saved || goneAfterWait(alive, this))
        co_return false;
    // Reached only after a successful save, so the clips on the page do not show an offset that
    // was not stored.
    for (SessionVideoClip &clip : m_clips) {
        if (clip.groupId == groupId)
            clip.syncOffsetMs = offsetMs;
    }
    co_return true;
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveReferenceOffset(qint64 offsetMs, QString source)
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString sessionId = m_session.id;
    const std::optional<QString> group = m_selection->referenceGroupId();
    if (m_disposed || !group)
        co_return false;
    // The session's own calibration takes the offset where it holds the reference's placement;
    // otherwise, or without a store for it, the clip carries it.
    if (!m_services.saveSessionVideoOffset || !savedVideoAlignment().savesReferenceOnSummary()) {
        auto saving = saveGroupSyncOffset(*group, offsetMs, source);
        co_return co_await std::move(saving);
    }
    try {
        auto saving = m_services.saveSessionVideoOffset(m_session, offsetMs);
        SessionRecordingSummary updated = co_await std::move(saving);
        if (goneAfterWait(alive, this))
            co_return false;
        // The summary is taken over only if it is for the session still open. This must happen
        // before reconcileReferenceCopy, which reads the new offset and alignment id from
        // m_session.
        if (updated.id == m_session.id)
            m_session = std::move(updated);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_reference_offset_save_failed"),
            kSessionVideoViewModelScope, Json {{"session", sessionId}, {"group", *group}});
        co_return false;
    }
    auto reconciling = reconcileReferenceCopy();
    co_await std::move(reconciling);
    if (goneAfterWait(alive, this))
        co_return false;
    // The clip keeps how it was placed, as one carrying its own offset does, so its card and
    // the page's status name the same state; the offset itself stays the session's.
    const QString placed = *group;
    auto marking = saveSegments(QStringLiteral("syncSource"), placed, [placed, offsetMs, source](QList<SessionVideoSegment> segments) {
        return withGroupChanged(std::move(segments), placed, syncSourceChanges(offsetMs, source));
    });
    // The outcome of this save is not part of the result: the session already holds the offset,
    // and only the source on the clip is at stake.
    co_await std::move(marking);
    co_return !goneAfterWait(alive, this);
}

// Returns true only when an offset was stored. False covers a failed save but also having nothing
// selected, nothing unsaved or a save already under way, so m_syncSaveFailed is what tells a
// failure apart.
QCoro::Task<bool> DesktopSessionVideoViewModel::saveVideoSyncOffset()
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || !selectedSyncGroup() || !hasUnsavedVideoSyncOffset() || isSavingVideoSyncOffset())
        co_return false;
    m_syncSaveFailed = false;
    // Set before the first wait, so a second call arriving meanwhile can be turned away. Every
    // path on which the page still exists clears it again.
    m_savingOffset = true;
    bool saved = false;
    if (m_selection->isReferenceSelected()) {
        if (!m_sync->beginReferenceOffsetSave()) {
            m_savingOffset = false;
            co_return false;
        }
        // Writes the target m_sync fixed when the save began, not the working offset, which may
        // move on during the wait. completeReferenceOffsetSave then closes that same save with its
        // outcome, failure included.
        auto saving = saveReferenceOffset(wholeMs(m_sync->referenceSaveTarget()), QStringLiteral("manual"));
        saved = co_await std::move(saving);
        if (goneAfterWait(alive, this))
            co_return false;
        m_sync->completeReferenceOffsetSave(saved);
    } else {
        notify();
        auto saving = m_selection->saveSelectedSecondaryOffset();
        saved = co_await std::move(saving);
        if (goneAfterWait(alive, this))
            co_return false;
    }
    m_savingOffset = false;
    if (!saved) {
        // Stays set until the user selects a clip, edits, discards or saves again, each of which
        // resets it.
        m_syncSaveFailed = true;
        notify();
        co_return false;
    }
    // Called without reloadPersisted, so for an unchanged reference m_sync keeps the state the
    // finished save left it in, while the selection is set up from the newly stored alignment.
    configureVideoSyncReference();
    if (const std::optional<QString> &group = selectedSyncGroup())
        logCameraClockError(*group, QStringLiteral("manual_save"));
    notify();
    co_return true;
}

// Measures with the saved alignment, so it has to be called after a save for the log to reflect
// the new offset.
void DesktopSessionVideoViewModel::logCameraClockError(const QString &groupId, const QString &trigger) const
{
    const SessionVideoSyncAlignmentOf alignment(savedVideoAlignment());
    logSessionVideoClockError(alignment, groupId, m_segments, m_session, trigger);
}

std::optional<SessionVideoClockError> DesktopSessionVideoViewModel::cameraClockErrorForClip(const QString &groupId) const
{
    const SessionVideoSyncAlignmentOf alignment(savedVideoAlignment());
    std::optional<SessionVideoClockError> error = SessionVideoClockError::measure(alignment, groupId, m_segments, m_session);
    // An error the session already accounts for is treated like one that could not be measured, so
    // the caller gets a value only when there is something to show.
    if (!error || error->isKeptBy(m_session))
        return std::nullopt;
    return error;
}

// The first match wins: an unsaved edit reads as manual, then comes the source automatic sync has
// just applied, then what the segments store. With "chirp" applied and an unsaved edit on top, the
// clip reads manual; without the edit it reads autoMeasured.
SessionVideoClipSyncStatus DesktopSessionVideoViewModel::videoSyncClipStatusFor(const SessionVideoSegment &segment) const
{
    if (selectedSyncGroup() == segment.groupId) {
        if (hasUnsavedVideoSyncOffset())
            return SessionVideoClipSyncStatus::manual;
        // Automatic sync may be set to another group than the one asked about, so its source is
        // used only when the groups match.
        if (m_autoSync->groupId() == segment.groupId && m_autoSync->workingSource()) {
            if (const auto status = statusOfAppliedSource(*m_autoSync->workingSource()))
                return *status;
        }
    }
    // One chapter of a recording reads as the whole recording was placed.
    QList<SessionVideoSegment> group;
    for (const SessionVideoSegment &chapter : m_segments) {
        if (chapter.groupId == segment.groupId)
            group.append(chapter);
    }
    // A segment that is not among m_segments is judged by its own fields, so the group handed on
    // is not empty.
    if (group.isEmpty())
        group.append(segment);
    return resolveSessionVideoGroupSyncProvenance(group).clipSyncStatusForSource(segment.sourceId);
}

// True for a clip that is moved although nothing says how it was placed. An unsynced clip at 1200
// ms gives true; one at 0, or with no offset, gives false, as there is no shift to question.
bool DesktopSessionVideoViewModel::isVideoSyncOffsetUnverified(const SessionVideoSegment &segment) const
{
    if (videoSyncClipStatusFor(segment) != SessionVideoClipSyncStatus::unsynced)
        return false;
    const std::optional<qint64> offset = clipGroupSyncOffsetMs(segment.groupId);
    return offset && *offset != 0;
}

} // namespace quintrel
