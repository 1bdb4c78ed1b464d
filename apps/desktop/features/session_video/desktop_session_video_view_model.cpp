#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"

#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QSet>

#include <algorithm>

namespace quintrel {

namespace {

const QString kViewModelScope = QStringLiteral("desktop_session_video");

AppLogger &viewModelLog()
{
    return AppLog::of(kViewModelScope);
}

} // namespace

DesktopSessionVideoViewModel::DesktopSessionVideoViewModel(
    DesktopSessionVideoViewModelServices services, SessionRecordingSummary session)
    : m_services(std::move(services))
    , m_session(std::move(session))
{
}

DesktopSessionVideoViewModel::~DesktopSessionVideoViewModel() = default;

void DesktopSessionVideoViewModel::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_loadGeneration;
    ++m_segmentsGeneration;
    m_frameSource.reset();
    ChangeNotifier::dispose();
}

void DesktopSessionVideoViewModel::notify()
{
    if (!m_disposed)
        notifyListeners();
}

QCoro::Task<> DesktopSessionVideoViewModel::load()
{
    if (m_disposed)
        co_return;
    const quint64 generation = ++m_loadGeneration;
    const quint64 segmentsGeneration = ++m_segmentsGeneration;
    m_loading = true;
    m_loadFailed = false;
    notify();
    const SessionRecordingSummary session = m_session;
    try {
        QList<SessionVideoSegment> segments;
        if (m_services.links) {
            auto loading = m_services.links->loadManifestSegments(session);
            segments = co_await std::move(loading);
        }
        if (generation != m_loadGeneration)
            co_return;
        SessionVideoComposition composition;
        if (m_services.compositions) {
            auto loading = m_services.compositions->load(session);
            composition = co_await std::move(loading);
        }
        if (generation != m_loadGeneration)
            co_return;
        if (segmentsGeneration == m_segmentsGeneration)
            m_segments = segments;
        m_composition = sessionVideoCompositionWithArrivals(composition, m_segments);
        m_compositionLoaded = true;
        if (m_services.resolveLayout) {
            auto resolving = m_services.resolveLayout(session, m_composition);
            SessionVideoLayoutPtr layout = co_await std::move(resolving);
            if (generation != m_loadGeneration)
                co_return;
            m_layout = std::move(layout);
        }
        if (m_services.loadLayoutChoices) {
            auto loading = m_services.loadLayoutChoices();
            QList<SessionVideoLayoutPtr> choices = co_await std::move(loading);
            if (generation != m_loadGeneration)
                co_return;
            m_layoutChoices = std::move(choices);
        }
        notify();
        if (m_services.loadPlayback) {
            auto loading = m_services.loadPlayback(session);
            SessionPlaybackDataPtr playback = co_await std::move(loading);
            if (generation != m_loadGeneration)
                co_return;
            m_playback = std::move(playback);
            rebuildFrameSource();
        }
    } catch (...) {
        if (generation != m_loadGeneration)
            co_return;
        m_loadFailed = true;
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("desktop_session_video_load_failed"), kViewModelScope,
            Json {{"session", m_session.id}});
    }
    if (generation != m_loadGeneration)
        co_return;
    if (!m_syncGroup)
        m_syncGroup = backgroundGroup();
    m_loading = false;
    viewModelLog().info(QStringLiteral("Desktop session video loaded."),
        Json {{"session", m_session.id}, {"segments", m_segments.size()}, {"telemetry", m_playback != nullptr},
            {"layout", m_layout ? m_layout->id : QString()}, {"failed", m_loadFailed}});
    notify();
}

void DesktopSessionVideoViewModel::rebuildFrameSource()
{
    if (m_disposed || !m_playback || m_playback->gpsSamples().empty()) {
        m_frameSource.reset();
        return;
    }
    auto summary = std::make_shared<const SessionRecordingSummary>(m_session);
    m_frameSource = std::make_shared<SessionVideoOverlayFrameSource>(
        m_services.labels, m_playback, summary, SessionVideoExportTarget {});
}

QStringList DesktopSessionVideoViewModel::unrecordedOverlayChannelIds() const
{
    if (!m_frameSource || !m_layout)
        return {};
    QStringList channels;
    for (const SessionVideoLayoutWidget &widget : m_layout->widgets) {
        if (widget.visible && widget.channelId && !channels.contains(*widget.channelId))
            channels.append(*widget.channelId);
    }
    return m_frameSource->unrecordedOverlayChannelIds(channels);
}

void DesktopSessionVideoViewModel::updateResolvedVideoClips(QList<SessionVideoClip> clips, bool resolved)
{
    if (m_disposed)
        return;
    m_clips = std::move(clips);
    m_clipsResolved = resolved;
    if (!m_syncGroup || !groups().contains(*m_syncGroup))
        m_syncGroup = backgroundGroup();
    notify();
}

void DesktopSessionVideoViewModel::noteUnattendedAutoSync(bool running)
{
    if (m_disposed || m_unattended == running)
        return;
    m_unattended = running;
    notify();
}

QCoro::Task<bool> DesktopSessionVideoViewModel::chooseLayout(SessionVideoLayoutDocument layout)
{
    if (m_disposed || !m_compositionLoaded || !m_services.compositions)
        co_return false;
    const SessionVideoComposition previous = m_composition;
    const SessionVideoLayoutPtr previousLayout = m_layout;
    m_composition = m_composition.copyWith({.layoutId = layout.id});
    m_layout = std::make_shared<const SessionVideoLayoutDocument>(std::move(layout));
    notify();
    try {
        auto saving = m_services.compositions->save(m_session, m_composition);
        co_await std::move(saving);
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_layout_choice_save_failed"), kViewModelScope,
            Json {{"session", m_session.id}});
        if (m_disposed)
            co_return false;
        m_composition = previous;
        m_layout = previousLayout;
        notify();
        co_return false;
    }
    if (m_disposed)
        co_return false;
    viewModelLog().info(QStringLiteral("Desktop video layout chosen."),
        Json {{"session", m_session.id}, {"layout", m_layout->id}});
    co_return true;
}

QStringList DesktopSessionVideoViewModel::groups() const
{
    QStringList ids;
    for (const SessionVideoClip &clip : m_clips) {
        if (!ids.contains(clip.groupId))
            ids.append(clip.groupId);
    }
    const QStringList order = m_composition.clipOrder();
    std::stable_sort(ids.begin(), ids.end(), [&order](const QString &a, const QString &b) {
        const qsizetype ia = order.contains(a) ? order.indexOf(a) : order.size();
        const qsizetype ib = order.contains(b) ? order.indexOf(b) : order.size();
        return ia < ib;
    });
    return ids;
}

std::optional<QString> DesktopSessionVideoViewModel::backgroundGroup() const
{
    const QStringList ids = groups();
    if (ids.isEmpty())
        return std::nullopt;
    const std::optional<QString> pinned = m_composition.backgroundClipGroupId();
    if (pinned && ids.contains(*pinned))
        return pinned;
    return ids.front();
}

bool DesktopSessionVideoViewModel::isEffectiveBackgroundVideoClip(const QString &groupId) const
{
    return backgroundGroup() == groupId;
}

bool DesktopSessionVideoViewModel::selectedVideoAvailable() const
{
    return m_syncGroup && groups().contains(*m_syncGroup);
}

QCoro::Task<> DesktopSessionVideoViewModel::selectVideoSyncGroup(QString groupId)
{
    if (m_disposed || m_syncGroup == groupId)
        co_return;
    m_syncGroup = std::move(groupId);
    m_workingOffsetMs.reset();
    m_syncSaveFailed = false;
    notify();
}

qint64 DesktopSessionVideoViewModel::savedVideoSyncOffsetMs() const
{
    if (!m_syncGroup)
        return 0;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == *m_syncGroup)
            return segment.syncOffsetMs.value_or(0);
    }
    for (const SessionVideoClip &clip : m_clips) {
        if (clip.groupId == *m_syncGroup)
            return clip.syncOffsetMs.value_or(0);
    }
    return 0;
}

qint64 DesktopSessionVideoViewModel::videoSyncOffsetMs() const
{
    return m_workingOffsetMs.value_or(savedVideoSyncOffsetMs());
}

void DesktopSessionVideoViewModel::setVideoSyncOffset(qint64 offsetMs)
{
    if (m_disposed || !m_syncGroup)
        return;
    m_syncSaveFailed = false;
    m_workingOffsetMs = offsetMs;
    notify();
}

void DesktopSessionVideoViewModel::discardVideoSyncOffset()
{
    if (m_disposed)
        return;
    m_syncSaveFailed = false;
    m_workingOffsetMs.reset();
    notify();
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveVideoSyncOffset()
{
    if (m_disposed || !m_syncGroup || !hasUnsavedSyncOffset())
        co_return false;
    const qint64 offset = *m_workingOffsetMs;
    const QString group = *m_syncGroup;
    auto saving = saveSegments(QStringLiteral("syncOffset"), group,
        [group, offset](QList<SessionVideoSegment> segments) -> std::optional<QList<SessionVideoSegment>> {
            bool found = false;
            for (SessionVideoSegment &segment : segments) {
                if (segment.groupId != group)
                    continue;
                found = true;
                segment = segment.copyWith(
                    {.syncOffsetMs = offset, .syncSource = QString(SessionVideoSyncSources::manual.toString())});
            }
            return found ? std::optional(segments) : std::nullopt;
        });
    const bool saved = co_await std::move(saving);
    if (m_disposed)
        co_return false;
    if (!saved) {
        m_syncSaveFailed = true;
        notify();
        co_return false;
    }
    for (SessionVideoClip &clip : m_clips) {
        if (clip.groupId == group)
            clip.syncOffsetMs = offset;
    }
    m_workingOffsetMs.reset();
    notify();
    co_return true;
}

SessionVideoClipSyncStatus DesktopSessionVideoViewModel::videoSyncClipStatusFor(const SessionVideoSegment &segment) const
{
    if (m_syncGroup == segment.groupId && hasUnsavedSyncOffset())
        return SessionVideoClipSyncStatus::manual;
    return segment.clipSyncStatus();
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
    auto updating = updateVideoClipFraming(std::move(groupId), [framing](SessionVideoClipFraming) { return framing; });
    co_return co_await std::move(updating);
}

QCoro::Task<bool> DesktopSessionVideoViewModel::updateVideoClipFraming(
    QString groupId, std::function<SessionVideoClipFraming(SessionVideoClipFraming)> update)
{
    std::optional<SessionVideoClipFraming> applied;
    auto saving = saveSegments(QStringLiteral("framing"), groupId,
        [groupId, update, &applied](QList<SessionVideoSegment> segments) -> std::optional<QList<SessionVideoSegment>> {
            const auto first = std::find_if(
                segments.cbegin(), segments.cend(), [&](const SessionVideoSegment &s) { return s.groupId == groupId; });
            if (first == segments.cend())
                return std::nullopt;
            const SessionVideoClipFraming current {first->panX, first->panY, std::clamp(first->zoomScale, 1.0, 8.0)};
            auto framed = frameSessionVideoClip(update(current), groupId, segments);
            if (!framed)
                return std::nullopt;
            applied = framed->first;
            return framed->second;
        });
    const bool saved = co_await std::move(saving);
    if (saved && applied)
        viewModelLog().info(QStringLiteral("Desktop video clip transform changed."),
            Json {{"session", m_session.id}, {"group", groupId}, {"transform", "framing"}, {"value", framingText(*applied)}});
    co_return saved;
}

QList<SessionVideoCameraSlot> DesktopSessionVideoViewModel::cameraSlots() const
{
    QList<SessionVideoCameraSlot> slots;
    if (!m_layout)
        return slots;
    for (int i = 0; i < m_layout->widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = m_layout->widgets[i];
        if (widget.type == OverlayWidgetType::camera && widget.visible)
            slots.append({widget.cameraConfig.sourceId, i});
    }
    return slots;
}

QMap<int, QString> DesktopSessionVideoViewModel::cameraSlotClips() const
{
    const QList<SessionVideoCameraSlot> slots = cameraSlots();
    if (slots.isEmpty() || m_segments.isEmpty())
        return {};
    const std::optional<SessionVideoSegment> background
        = resolveCompositionBackgroundSegment(m_composition, m_segments, slots);
    return resolveCameraSlotClips(background, slots, m_composition, m_segments);
}

SessionVideoClipAssignment DesktopSessionVideoViewModel::assignmentFor(const QString &groupId) const
{
    if (m_composition.backgroundClipGroupId() == groupId)
        return SessionVideoClipAssignment::background();
    const QMap<int, QString> slotClips = cameraSlotClips();
    for (auto it = slotClips.cbegin(); it != slotClips.cend(); ++it) {
        if (it.value() == groupId)
            return SessionVideoClipAssignment::camera(it.key());
    }
    if (isEffectiveBackgroundVideoClip(groupId))
        return SessionVideoClipAssignment::automaticBackground();
    return SessionVideoClipAssignment::off();
}

QCoro::Task<bool> DesktopSessionVideoViewModel::assignClipGroup(QString groupId, SessionVideoClipAssignment assignment)
{
    // One change of the clips at a time: a second one would save over the first.
    if (m_disposed || !m_compositionLoaded || !m_services.compositions || m_pendingManageWork > 0)
        co_return false;
    const bool asBackground = assignment.kind == SessionVideoClipAssignmentKind::background;
    const std::optional<int> slot
        = assignment.kind == SessionVideoClipAssignmentKind::camera ? assignment.cameraSlot : std::nullopt;
    const SessionVideoComposition previous = m_composition;
    const SessionVideoComposition next = assignSessionVideoClip(asBackground, groupId, m_composition, slot);
    if (next.isSameValueAs(previous))
        co_return true;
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
            kViewModelScope, Json {{"session", m_session.id}, {"group", groupId}});
    }
    --m_pendingManageWork;
    if (m_disposed)
        co_return false;
    if (!saved && m_composition.isSameValueAs(next))
        m_composition = previous;
    if (saved)
        viewModelLog().info(QStringLiteral("Desktop video clip assignment changed."),
            Json {{"session", m_session.id}, {"group", groupId},
                {"assignment", sessionVideoClipAssignmentKindText(assignment.kind)}, {"slot", slot.value_or(-1)}});
    notify();
    co_return saved;
}

QCoro::Task<bool> DesktopSessionVideoViewModel::saveClipTransform(QString groupId, QString name,
    std::function<std::optional<std::pair<Json, QList<SessionVideoSegment>>>(const QList<SessionVideoSegment> &)> transform)
{
    std::optional<Json> value;
    ++m_pendingManageWork;
    auto saving = saveSegments(name, groupId,
        [&value, transform](QList<SessionVideoSegment> segments) -> std::optional<QList<SessionVideoSegment>> {
            auto changed = transform(segments);
            if (!changed)
                return std::nullopt;
            value = std::move(changed->first);
            return std::move(changed->second);
        });
    const bool saved = co_await std::move(saving);
    --m_pendingManageWork;
    if (saved && value)
        viewModelLog().info(QStringLiteral("Desktop video clip transform changed."),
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
    return any;
}

SessionVideoStageTransform DesktopSessionVideoViewModel::stageClipTransform(const QString &groupId, bool syncTabShown) const
{
    SessionVideoStageTransform transform;
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == groupId) {
            transform = {int(((segment.rotationQuarterTurns % 4) + 4) % 4), segment.mirrorImage};
            break;
        }
    }
    if (!syncTabShown && m_layout && m_layout->mainCameraMirrorImage && isEffectiveBackgroundVideoClip(groupId))
        transform.mirror = !transform.mirror;
    return transform;
}

SessionVideoClipFraming DesktopSessionVideoViewModel::stageClipFraming(bool syncTabShown) const
{
    const std::optional<QString> background = backgroundGroup();
    if (syncTabShown || !background)
        return {};
    for (const SessionVideoSegment &segment : m_segments) {
        if (segment.groupId == *background)
            return {segment.panX, segment.panY, std::clamp(segment.zoomScale, 1.0, 8.0)};
    }
    return {};
}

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

QCoro::Task<bool> DesktopSessionVideoViewModel::saveSegments(QString action, QString groupId,
    std::function<std::optional<QList<SessionVideoSegment>>(QList<SessionVideoSegment>)> change)
{
    if (m_disposed || !m_services.links)
        co_return false;
    const quint64 generation = ++m_segmentsGeneration;
    FileSessionVideoLinkStore &links = *m_services.links;
    const SessionRecordingSummary session = m_session;
    std::optional<SessionVideoMutationLease> lease;
    std::optional<QList<SessionVideoSegment>> changed;
    bool failed = false;
    try {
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
            kViewModelScope, Json {{"session", session.id}, {"group", groupId}, {"transform", action}});
        failed = true;
    }
    if (lease) {
        auto releasing = links.releaseMutationLease(*lease);
        co_await std::move(releasing);
    }
    if (failed)
        co_return false;
    if (!changed) {
        viewModelLog().warning(
            QStringLiteral("Desktop video clip transform skipped: the clip is no longer in the manifest."),
            Json {{"session", session.id}, {"group", groupId}, {"transform", action}});
        co_return false;
    }
    if (m_disposed || generation != m_segmentsGeneration)
        co_return !m_disposed;
    m_segments = *changed;
    notify();
    co_return true;
}

QCoro::Task<SessionVideoClipRemoval> DesktopSessionVideoViewModel::removeClipGroup(QString groupId)
{
    if (m_disposed || !m_services.links)
        co_return SessionVideoClipRemoval::failed;
    QStringList removedPaths;
    std::exception_ptr failure;
    bool refused = false;
    FileSessionVideoLinkStore &links = *m_services.links;
    const SessionRecordingSummary session = m_session;
    std::optional<SessionVideoMutationLease> lease;
    QList<SessionVideoSegment> kept;
    try {
        auto leasing = links.beginMutationLease(session.storageKey());
        lease = co_await std::move(leasing);
        auto loading = links.loadManifestSegmentsWithToken(session, lease->token);
        const QList<SessionVideoSegment> current = co_await std::move(loading);
        for (const SessionVideoSegment &segment : current) {
            if (segment.groupId == groupId)
                removedPaths.append(segment.localPath);
            else
                kept.append(segment);
        }
        auto saving = links.saveSegmentsWithToken(session, kept, lease->token);
        co_await std::move(saving);
    } catch (const SessionVideoDeletionPendingError &) {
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
        viewModelLog().warning(QStringLiteral("Desktop video clip removal refused; the clip stays."),
            Json {{"session", session.id}, {"group", groupId}, {"type", logbridge::failureTypeName(failure)}});
        co_return refused ? SessionVideoClipRemoval::refused : SessionVideoClipRemoval::failed;
    }
    // Files are deleted only after the links are gone, and only in the managed folder.
    QSet<QString> stillLinked;
    for (const SessionVideoSegment &segment : kept)
        stillLinked.insert(segment.localPath);
    int deleted = 0;
    for (const QString &path : removedPaths) {
        if (path.isEmpty() || stillLinked.contains(path) || !m_services.isManagedVideoPath
            || !m_services.isManagedVideoPath(path))
            continue;
        if (m_services.deleteFile) {
            m_services.deleteFile(path);
            ++deleted;
        }
    }
    viewModelLog().info(QStringLiteral("Desktop video clip removed."),
        Json {{"session", session.id}, {"group", groupId}, {"deletedFiles", deleted},
            {"keptLinkedFiles", removedPaths.size() - deleted}});
    if (m_disposed)
        co_return SessionVideoClipRemoval::removed;
    m_segments = kept;
    ++m_segmentsGeneration;
    QList<SessionVideoClip> clips;
    for (const SessionVideoClip &clip : m_clips) {
        if (clip.groupId != groupId)
            clips.append(clip);
    }
    m_clips = clips;
    if (m_syncGroup == groupId) {
        m_syncGroup = backgroundGroup();
        m_workingOffsetMs.reset();
    }
    notify();
    co_return SessionVideoClipRemoval::removed;
}

QCoro::Task<std::optional<SessionVideoUnattendedSyncResult>> DesktopSessionVideoViewModel::syncImportedVideoUnattended(
    QList<SessionVideoClip> clips, QStringList groupsBefore)
{
    if (m_disposed)
        co_return std::nullopt;
    m_unattended = true;
    updateResolvedVideoClips(std::move(clips), true);
    auto loading = load();
    co_await std::move(loading);
    if (m_disposed)
        co_return std::nullopt;
    m_unattended = false;
    SessionVideoUnattendedSyncResult result;
    for (const QString &group : groups()) {
        if (!groupsBefore.contains(group))
            result.searched = true;
    }
    // No detector runs in this build: nothing is applied without the user.
    viewModelLog().info(QStringLiteral("Automatic sync of imported video finished."),
        Json {{"session", m_session.id}, {"searched", result.searched}, {"applied", false}});
    notify();
    co_return result;
}

} // namespace quintrel
