// The page's clip groups: their order and placement, the role each takes, their turn, mirroring and
// framing, and their removal.
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model_log.h"

#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/log_bridge.h"

#include <QtCore/QSet>

#include <algorithm>

namespace quintrel {

// Lists the group ids of m_clips without repeats. Groups the composition's clip order names come
// first, in that order, and the others follow in the order their first clip appears.
QStringList DesktopSessionVideoViewModel::groups() const
{
    QStringList ids;
    for (const SessionVideoClip &clip : m_clips) {
        if (!ids.contains(clip.groupId))
            ids.append(clip.groupId);
    }
    const QStringList order = m_composition.clipOrder();
    // An id missing from the order ranks as order.size(), behind each listed one, and the stable
    // sort keeps such ids in clip order. With clips of A, B, A, C and the order C, A, the ids A,
    // B, C rank 1, 2, 0 and come out as C, A, B.
    std::stable_sort(ids.begin(), ids.end(), [&order](const QString &a, const QString &b) {
        const qsizetype ia = order.contains(a) ? order.indexOf(a) : order.size();
        const qsizetype ib = order.contains(b) ? order.indexOf(b) : order.size();
        return ia < ib;
    });
    return ids;
}

// Finds the group that fills the background, pinned or automatic. It is empty only when the page
// has no clips.
std::optional<QString> DesktopSessionVideoViewModel::backgroundGroup() const
{
    const QStringList ids = groups();
    if (ids.isEmpty())
        return std::nullopt;
    // The composition's rule over the playable segments in clip order: a pinned group, else the
    // first one no camera element of the layout takes.
    QList<SessionVideoSegment> playable;
    // Segments are gathered group by group, so the resolver's first free one follows the order of
    // groups() and not that of m_segments. Segments whose group has no clip in m_clips are left
    // out.
    for (const QString &id : ids) {
        for (const SessionVideoSegment &segment : m_segments) {
            if (segment.groupId == id)
                playable.append(segment);
        }
    }
    if (const std::optional<SessionVideoSegment> background
        = resolveCompositionBackgroundSegment(m_composition, playable, cameraSlots()))
        return background->groupId;
    // Reached when the resolver names no segment, for example while m_segments is still empty. A
    // pinned group counts only if it has clips here; otherwise the first group stands in.
    const std::optional<QString> pinned = m_composition.backgroundClipGroupId();
    if (pinned && ids.contains(*pinned))
        return pinned;
    return ids.front();
}

bool DesktopSessionVideoViewModel::isEffectiveBackgroundVideoClip(const QString &groupId) const
{
    // With no background at all the empty optional equals no id, so the answer is false.
    return backgroundGroup() == groupId;
}

QList<SessionVideoClip> DesktopSessionVideoViewModel::clipsOfGroup(const QString &groupId) const
{
    QList<SessionVideoClip> clips;
    for (const SessionVideoClip &clip : m_clips) {
        if (clip.groupId == groupId)
            clips.append(clip);
    }
    // Chapters play in index order; clips with the same index keep their order from m_clips.
    std::stable_sort(clips.begin(), clips.end(),
        [](const SessionVideoClip &a, const SessionVideoClip &b) { return a.chapterIndex < b.chapterIndex; });
    return clips;
}

QString DesktopSessionVideoViewModel::framingText(const SessionVideoClipFraming &framing)
{
    return QStringLiteral("zoom %1 pan %2,%3")
        .arg(framing.zoomScale, 0, 'f', 2)
        .arg(framing.panX, 0, 'f', 3)
        .arg(framing.panY, 0, 'f', 3);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveVideoClipFraming(QString groupId, SessionVideoClipFraming framing)
{
    // The framing the clip has now is ignored, so this replaces it outright while still passing
    // through the same checks and save as a relative change.
    auto updating = updateVideoClipFraming(std::move(groupId), [framing](SessionVideoClipFraming) { return framing; });
    co_return co_await std::move(updating);
}

// Changes a clip's framing from what the manifest holds at that moment. The update function gets
// the current framing inside saveSegments, under the lease, so it doesn't build on a value of
// m_segments that has since changed.
QCoro::Task<bool> DesktopSessionVideoViewModel::updateVideoClipFraming(
    QString groupId, std::function<SessionVideoClipFraming(SessionVideoClipFraming)> update)
{
    // Copied before the wait, because the log line after it must not read members of a page that
    // may have gone.
    const QString sessionId = m_session.id;
    std::optional<SessionVideoClipFraming> applied;
    // The lambda writes to applied by reference. That holds because this coroutine waits for the
    // save before its frame, and applied with it, ends.
    auto saving = saveSegments(QStringLiteral("framing"), groupId,
        [groupId, update, &applied](QList<SessionVideoSegment> segments) -> std::optional<QList<SessionVideoSegment>> {
            const auto first = std::find_if(
                segments.cbegin(), segments.cend(), [&](const SessionVideoSegment &s) { return s.groupId == groupId; });
            // A group no longer in the manifest gives no list, which saveSegments treats as
            // nothing to write and reports as false.
            if (first == segments.cend())
                return std::nullopt;
            // The first segment found speaks for the whole group. Zoom is brought into 1 to 8
            // before the update sees it, so a stored 0.5 counts as 1 and a stored 12 as 8.
            const SessionVideoClipFraming current {first->panX, first->panY, std::clamp(first->zoomScale, 1.0, 8.0)};
            auto framed = frameSessionVideoClip(update(current), groupId, segments);
            if (!framed)
                return std::nullopt;
            // Keeps the framing that frameSessionVideoClip returned, so the log shows what was
            // saved and not merely what was asked for.
            applied = framed->first;
            return framed->second;
        });
    const bool saved = co_await std::move(saving);
    if (saved && applied)
        sessionVideoViewModelLog().info(QStringLiteral("Desktop video clip transform changed."),
            Json {{"session", sessionId}, {"group", groupId}, {"transform", "framing"}, {"value", framingText(*applied)}});
    co_return saved;
}

QList<SessionVideoCameraSlot> DesktopSessionVideoViewModel::cameraSlots() const
{
    QList<SessionVideoCameraSlot> slots;
    if (!m_layout)
        return slots;
    for (int i = 0; i < m_layout->widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = m_layout->widgets[i];
        // A slot is the widget's index in the whole layout, not a count of cameras. With a gauge,
        // a hidden camera and a visible camera, the only slot is 2. Adding or moving widgets
        // therefore changes slot numbers.
        if (widget.type == OverlayWidgetType::camera && widget.visible)
            slots.append({widget.cameraConfig.sourceId, i});
    }
    return slots;
}

// Maps each filled camera slot to the group shown in it. The background is settled first because
// the slot resolver takes it as an input.
QMap<int, QString> DesktopSessionVideoViewModel::cameraSlotClips() const
{
    const QList<SessionVideoCameraSlot> slots = cameraSlots();
    if (slots.isEmpty() || m_segments.isEmpty())
        return {};
    // The reference segment takes precedence as background; the composition's own rule is asked
    // only when there is none.
    std::optional<SessionVideoSegment> background = referenceSegment();
    if (!background)
        background = resolveCompositionBackgroundSegment(m_composition, m_segments, slots);
    return resolveCameraSlotClips(background, slots, m_composition, m_segments);
}

std::optional<QString> DesktopSessionVideoViewModel::cameraClipGroupIdForSlot(int slot) const
{
    const QMap<int, QString> slotClips = cameraSlotClips();
    if (const auto found = slotClips.constFind(slot); found != slotClips.cend())
        return *found;
    return std::nullopt;
}

int DesktopSessionVideoViewModel::videoClipRotationQuarterTurns(const QString &groupId) const
{
    for (const SessionVideoSegment &segment : m_segments) {
        // Brings any stored count of turns into 0 to 3. The remainder of a negative number is
        // negative in C++, so 4 is added first: -1 becomes 3, and 5 becomes 1.
        if (segment.groupId == groupId)
            return ((segment.rotationQuarterTurns % 4) + 4) % 4;
    }
    return 0;
}

SessionVideoClipFraming DesktopSessionVideoViewModel::videoClipFraming(const QString &groupId) const
{
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId)
            return {segment.panX, segment.panY, std::clamp(segment.zoomScale, 1.0, 8.0)};
    }
    // A group without segments gets the default framing, so callers need no separate check.
    return {};
}

// Tells which role a group holds now. The order of the tests matters: a pinned background wins
// over a camera slot, and the automatic background is reported only for a group that has neither.
SessionVideoClipAssignment DesktopSessionVideoViewModel::assignmentFor(const QString &groupId) const
{
    if (m_composition.backgroundClipGroupId() == groupId)
        return SessionVideoClipAssignment::background();
    if (const std::optional<int> slot
        = resolveSlotForCameraClip(cameraSlots(), groupId, m_composition, cameraSlotClips()))
        return SessionVideoClipAssignment::camera(*slot);
    if (isEffectiveBackgroundVideoClip(groupId))
        return SessionVideoClipAssignment::automaticBackground();
    return SessionVideoClipAssignment::off();
}

// Gives a group a new role. The page shows the change at once, the store is written afterwards,
// and a failed write takes the change back.
QCoro::Task<bool> DesktopSessionVideoViewModel::assignClipGroup(QString groupId, SessionVideoClipAssignment assignment)
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString sessionId = m_session.id;
    // One change of the clips at a time: a second one would save over the first.
    if (m_disposed || !m_compositionLoaded || !m_services.compositions || m_pendingManageWork > 0)
        co_return false;
    // The role the clip holds already, automatic or chosen, is no change to write or log.
    if (assignmentFor(groupId) == assignment)
        co_return true;
    const bool asBackground = assignment.kind == SessionVideoClipAssignmentKind::background;
    // Only a camera assignment carries a slot. A kind that is neither background nor camera
    // reaches assignSessionVideoClip as false with no slot.
    const std::optional<int> slot
        = assignment.kind == SessionVideoClipAssignmentKind::camera ? assignment.cameraSlot : std::nullopt;
    const SessionVideoComposition previous = m_composition;
    const SessionVideoComposition next = assignSessionVideoClip(asBackground, groupId, m_composition, slot);
    if (next.isSameValueAs(previous))
        co_return true;
    // Raised before the first wait, so another call that arrives during the save is turned away by
    // the check at the top. Each path that goes on using the page must lower it again.
    ++m_pendingManageWork;
    m_composition = next;
    notify();
    bool saved = true;
    try {
        auto saving = m_services.compositions->save(m_session, next);
        co_await std::move(saving);
    } catch (...) {
        saved = false;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_clip_assignment_failed"),
            kSessionVideoViewModelScope, Json {{"session", sessionId}, {"group", groupId}});
    }
    // The page may have been closed during the save. Members, the work count included, are touched
    // only after this check.
    if (goneAfterWait(alive, this))
        co_return false;
    --m_pendingManageWork;
    // The old composition comes back only if the page still shows the one that failed to save. Had
    // something else replaced it meanwhile, the rollback would wipe out that newer state.
    if (!saved && m_composition.isSameValueAs(next))
        m_composition = previous;
    if (saved)
        sessionVideoViewModelLog().info(QStringLiteral("Desktop video clip assignment changed."),
            Json {{"session", m_session.id}, {"group", groupId},
                {"assignment", sessionVideoClipAssignmentKindText(assignment.kind)}, {"slot", slot.value_or(-1)}});
    notify();
    co_return saved;
}

// Shared path of rotation and mirroring: it runs the transform through saveSegments, counts as
// pending work meanwhile so that assignClipGroup refuses, and logs the new value once it is saved.
QCoro::Task<bool> DesktopSessionVideoViewModel::saveClipTransform(QString groupId, QString name,
    std::function<std::optional<std::pair<Json, QList<SessionVideoSegment>>>(const QList<SessionVideoSegment> &)> transform)
{
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<Json> value;
    ++m_pendingManageWork;
    auto saving = saveSegments(name, groupId,
        [&value, transform](QList<SessionVideoSegment> segments) -> std::optional<QList<SessionVideoSegment>> {
            auto changed = transform(segments);
            if (!changed)
                return std::nullopt;
            // The transform returns the value for the log together with the changed segments; only
            // the segments go on to be saved. The value lands in this coroutine's frame, which
            // lasts until the save has ended.
            value = std::move(changed->first);
            return std::move(changed->second);
        });
    const bool saved = co_await std::move(saving);
    if (goneAfterWait(alive, this))
        co_return false;
    --m_pendingManageWork;
    // A save that failed, or a group the transform didn't find, logs no change here; saveSegments
    // has already recorded the reason.
    if (saved && value)
        sessionVideoViewModelLog().info(QStringLiteral("Desktop video clip transform changed."),
            Json {{"session", m_session.id}, {"group", groupId}, {"transform", name}, {"value", *value}});
    notify();
    co_return saved;
}

QCoro::Task<bool> DesktopSessionVideoViewModel::rotateClipGroup(QString groupId)
{
    auto saving = saveClipTransform(groupId, QStringLiteral("rotation"),
        [groupId](const QList<SessionVideoSegment> &segments) -> std::optional<std::pair<Json, QList<SessionVideoSegment>>> {
            auto rotated = rotateSessionVideoClip(groupId, segments);
            if (!rotated)
                return std::nullopt;
            return std::pair {Json(rotated->first), std::move(rotated->second)};
        });
    co_return co_await std::move(saving);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::mirrorClipGroup(QString groupId)
{
    auto saving = saveClipTransform(groupId, QStringLiteral("mirror"),
        [groupId](const QList<SessionVideoSegment> &segments) -> std::optional<std::pair<Json, QList<SessionVideoSegment>>> {
            auto toggled = toggleSessionVideoClipMirror(groupId, segments);
            if (!toggled)
                return std::nullopt;
            return std::pair {Json(toggled->first), std::move(toggled->second)};
        });
    co_return co_await std::move(saving);
}

// True as soon as one segment of the group lies in the managed folder, whereas isManagedClipGroup
// needs all of them to. A group with one managed and one outside file gives true here and false
// there.
bool DesktopSessionVideoViewModel::hasManagedFootage(const QString &groupId) const
{
    if (!m_services.isManagedVideoPath)
        return false;
    return std::any_of(m_segments.cbegin(), m_segments.cend(), [&](const SessionVideoSegment &segment) {
        return segment.groupId == groupId && m_services.isManagedVideoPath(segment.localPath);
    });
}

bool DesktopSessionVideoViewModel::isManagedClipGroup(const QString &groupId) const
{
    if (!m_services.isManagedVideoPath)
        return false;
    bool any = false;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId != groupId)
            continue;
        if (!m_services.isManagedVideoPath(segment.localPath))
            return false;
        any = true;
    }
    // Stays false for a group without segments, so an unknown id doesn't pass as managed.
    return any;
}

// Works out turn and mirroring for the stage. The group's first segment supplies both, and the
// layout's own mirroring is then added for the background clip outside the sync tab.
SessionVideoStageTransform DesktopSessionVideoViewModel::stageClipTransform(const QString &groupId, bool syncTabShown) const
{
    SessionVideoStageTransform transform;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId) {
            transform = {int(((segment.rotationQuarterTurns % 4) + 4) % 4), segment.mirrorImage};
            break;
        }
    }
    // The layout's mirror flips the clip's own instead of overriding it: a mirrored clip in a
    // mirrored layout is shown unmirrored.
    if (!syncTabShown && m_layout && m_layout->mainCameraMirrorImage && isEffectiveBackgroundVideoClip(groupId))
        transform.mirror = !transform.mirror;
    return transform;
}

SessionVideoClipFraming DesktopSessionVideoViewModel::stageClipFraming(bool syncTabShown) const
{
    const std::optional<QString> background = backgroundGroup();
    // The sync tab shows the clip unframed, with default zoom and pan, as does a page without a
    // background.
    if (syncTabShown || !background)
        return {};
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == *background)
            return {segment.panX, segment.panY, std::clamp(segment.zoomScale, 1.0, 8.0)};
    }
    return {};
}

// Accepts either a group id or a source id. It returns the path of the page's clip with the same
// group and chapter, not the segment's stored path, and goes on to the next matching segment if
// that chapter has no clip.
std::optional<QString> DesktopSessionVideoViewModel::videoFilePathForSource(const QString &id) const
{
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId != id && segment.sourceId != id)
            continue;
        for (const SessionVideoClip &clip : m_clips) {
            if (clip.groupId == segment.groupId && clip.chapterIndex == segment.chapterIndex)
                return clip.path;
        }
    }
    return std::nullopt;
}

// Common write path for changes to segments: take the lease, read the manifest, apply the change,
// save, release. The change works on the freshly read list, not on m_segments. It returns an empty
// optional to leave the manifest as it is, and the result is then false.
QCoro::Task<bool> DesktopSessionVideoViewModel::saveSegments(QString action, QString groupId,
    std::function<std::optional<QList<SessionVideoSegment>>(QList<SessionVideoSegment>)> change)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || !m_services.links)
        co_return false;
    // Each call takes a new number, and removeClipGroup also moves the counter on. Comparing it
    // after the waits shows whether a later change has begun.
    const quint64 generation = ++m_segmentsGeneration;
    FileSessionVideoLinkStore &links = *m_services.links;
    const SessionRecordingSummary session = m_session;
    std::optional<SessionVideoMutationLease> lease;
    std::optional<QList<SessionVideoSegment>> changed;
    bool failed = false;
    try {
        // Reading and saving use the same lease token, so both steps belong to one mutation. The
        // local links and session serve the waits, so these steps don't read members of a page
        // that may have closed.
        auto leasing = links.beginMutationLease(session.storageKey());
        lease = co_await std::move(leasing);
        auto loading = links.loadManifestSegmentsWithToken(session, lease->token);
        const QList<SessionVideoSegment> current = co_await std::move(loading);
        changed = change(current);
        if (changed) {
            auto saving = links.saveSegmentsWithToken(session, *changed, lease->token);
            co_await std::move(saving);
        }
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_video_clip_transform_failed"),
            kSessionVideoViewModelScope, Json {{"session", session.id}, {"group", groupId}, {"transform", action}});
        // A coroutine cannot wait inside a catch block, so the failure is only noted here and the
        // lease is released below.
        failed = true;
    }
    // Runs after success, failure and an unchanged manifest alike. The lease is empty only if
    // taking it failed, and then there is nothing to give back.
    if (lease) {
        auto releasing = links.releaseMutationLease(*lease);
        co_await std::move(releasing);
    }
    if (failed)
        co_return false;
    if (!changed) {
        sessionVideoViewModelLog().warning(
            QStringLiteral("Desktop video clip transform skipped: the clip is no longer in the manifest."),
            Json {{"session", session.id}, {"group", groupId}, {"transform", action}});
        co_return false;
    }
    if (goneAfterWait(alive, this))
        co_return false;
    // The manifest is saved, hence true, but a later change has begun. Putting this older list
    // into m_segments could bring back what that change altered or removed.
    if (generation != m_segmentsGeneration)
        co_return true;
    m_segments = *changed;
    notify();
    co_return true;
}

// Removes a group from the manifest, then deletes its managed files, then updates the page. A
// failure before the links are saved leaves files and page untouched. A group the manifest doesn't
// hold still ends as removed, with no file deleted.
QCoro::Task<SessionVideoClipRemoval> DesktopSessionVideoViewModel::removeClipGroup(QString groupId)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_disposed || !m_services.links)
        co_return SessionVideoClipRemoval::failed;
    QStringList removedPaths;
    std::exception_ptr failure;
    bool refused = false;
    FileSessionVideoLinkStore &links = *m_services.links;
    const SessionRecordingSummary session = m_session;
    // Read after the links are saved, when the page may have gone.
    const std::function<bool(const QString &)> isManagedVideoPath = m_services.isManagedVideoPath;
    const std::function<void(const QString &)> deleteFile = m_services.deleteFile;
    std::optional<SessionVideoMutationLease> lease;
    QList<SessionVideoSegment> kept;
    try {
        auto leasing = links.beginMutationLease(session.storageKey());
        lease = co_await std::move(leasing);
        auto loading = links.loadManifestSegmentsWithToken(session, lease->token);
        const QList<SessionVideoSegment> current = co_await std::move(loading);
        // Splits the fresh manifest in two: paths of the removed group are candidates for
        // deletion, and the kept segments become the new manifest.
        for (const SessionVideoSegment &segment : current) {
            if (segment.groupId == groupId)
                removedPaths.append(segment.localPath);
            else
                kept.append(segment);
        }
        auto saving = links.saveSegmentsWithToken(session, kept, lease->token);
        co_await std::move(saving);
    } catch (const SessionVideoDeletionPendingError &) {
        // A pending deletion is told apart from other errors so that the caller gets refused and
        // not failed. The exception is kept for the log, since the lease has to be released first,
        // outside the handler.
        refused = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (lease) {
        auto releasing = links.releaseMutationLease(*lease);
        co_await std::move(releasing);
    }
    if (failure) {
        sessionVideoViewModelLog().warning(QStringLiteral("Desktop video clip removal refused; the clip stays."),
            Json {{"session", session.id}, {"group", groupId}, {"type", logbridge::failureTypeName(failure)}});
        co_return refused ? SessionVideoClipRemoval::refused : SessionVideoClipRemoval::failed;
    }
    // Files are deleted only after the links are gone, and only in the managed folder.
    QSet<QString> stillLinked;
    // Another group may use the same file. If A and B both link one path and A is removed, the
    // path is still in this set and the file stays.
    for (const SessionVideoSegment &segment : kept)
        stillLinked.insert(segment.localPath);
    int deleted = 0;
    for (const QString &path : removedPaths) {
        // Without a function to recognise managed paths nothing is deleted, so a file outside the
        // managed folder is not taken for one of its own.
        if (path.isEmpty() || stillLinked.contains(path) || !isManagedVideoPath || !isManagedVideoPath(path))
            continue;
        if (deleteFile) {
            deleteFile(path);
            ++deleted;
        }
    }
    sessionVideoViewModelLog().info(QStringLiteral("Desktop video clip removed."),
        Json {{"session", session.id}, {"group", groupId}, {"deletedFiles", deleted},
            {"keptLinkedFiles", removedPaths.size() - deleted}});
    // The manifest and files are already dealt with, so the answer is removed even if the page has
    // gone; only its lists are left alone.
    if (goneAfterWait(alive, this))
        co_return SessionVideoClipRemoval::removed;
    m_segments = kept;
    // A saveSegments call still under way now finds its number outdated and won't put its list,
    // which may hold the removed group, back into m_segments.
    ++m_segmentsGeneration;
    QList<SessionVideoClip> clips;
    for (const SessionVideoClip &clip : m_clips) {
        if (clip.groupId != groupId)
            clips.append(clip);
    }
    m_clips = clips;
    // Called once both the segments and the clips have lost the group, so the sync reference isn't
    // set up from a half-updated page.
    configureVideoSyncReference();
    notify();
    co_return SessionVideoClipRemoval::removed;
}

} // namespace quintrel
