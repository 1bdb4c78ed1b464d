/*
 * Decides which clip group fills the background and which fills each camera slot of a session
 * video, from stored choices plus automatic filling. SessionVideoComposition wraps shared,
 * constant fields, so a change goes through copyWith and yields a new value. The resolvers first
 * convert old rows that name no clip into off entries, then work on that settled copy with the
 * segments in arrival order. The background is resolved before the slots, because
 * resolveCameraSlotClips keeps its group, and the groups that follow it on the same camera, out of
 * automatic filling. assignSessionVideoClip produces the stored choices that the resolvers read
 * later.
 */
#include "quintrel_core/features/session_video/domain/session_video_composition.h"

#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/video_overlay/domain/camera_overlay_config.h"

#include <QtCore/QHashFunctions>

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

namespace quintrel {

namespace {

// Default compositions share this one instance instead of allocating their own. That is sound
// because the fields are const and edits build a new object.
const std::shared_ptr<const SessionVideoCompositionFields> &emptyCompositionFields()
{
    static const auto fields = std::make_shared<const SessionVideoCompositionFields>();
    return fields;
}

template <typename T> bool compositionRowsEqual(const QList<T> &a, const QList<T> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Returns the first row for the widget, or null. Null means no row at all, unlike a row without a
// clip, and resolveCameraSlotClips treats the two differently. The composition must outlive the
// pointer.
const SessionVideoSlotAssignment *compositionRowFor(const SessionVideoComposition &composition, int widgetIndex)
{
    for (const SessionVideoSlotAssignment &row : composition.slotAssignments()) {
        if (row.widgetIndex == widgetIndex)
            return &row;
    }
    return nullptr;
}

QSet<QString> compositionGroupsOf(const QList<SessionVideoSegment> &segments)
{
    QSet<QString> groups;
    for (const SessionVideoSegment &segment : segments)
        groups.insert(segment.groupId);
    return groups;
}

} // namespace

// List order counts: the same off groups or slot rows in another order compare as different.
bool SessionVideoCompositionFields::operator==(const SessionVideoCompositionFields &other) const
{
    return layoutId == other.layoutId && layoutOverride == other.layoutOverride
        && backgroundClipGroupId == other.backgroundClipGroupId
        && compositionRowsEqual(slotAssignments, other.slotAssignments)
        && compositionRowsEqual(offClipGroupIds, other.offClipGroupIds)
        && compositionRowsEqual(slotBoxes, other.slotBoxes) && compositionRowsEqual(clipOrder, other.clipOrder);
}

SessionVideoComposition::SessionVideoComposition()
    : m_fields(emptyCompositionFields())
{
}

SessionVideoComposition::SessionVideoComposition(SessionVideoCompositionFields fields)
    : m_fields(std::make_shared<const SessionVideoCompositionFields>(std::move(fields)))
{
}

// An unset change keeps the current value, so emptying an optional field takes its clear flag,
// which wins over a value given with it. The layout override and the slot boxes cannot be changed
// here and are carried over.
SessionVideoComposition SessionVideoComposition::copyWith(const Changes &changes) const
{
    SessionVideoCompositionFields next = *m_fields;
    if (changes.clearLayoutId)
        next.layoutId.reset();
    else if (changes.layoutId)
        next.layoutId = changes.layoutId;
    if (changes.clearBackgroundClip)
        next.backgroundClipGroupId.reset();
    else if (changes.backgroundClipGroupId)
        next.backgroundClipGroupId = changes.backgroundClipGroupId;
    if (changes.slotAssignments)
        next.slotAssignments = *changes.slotAssignments;
    if (changes.offClipGroupIds)
        next.offClipGroupIds = *changes.offClipGroupIds;
    if (changes.clipOrder)
        next.clipOrder = *changes.clipOrder;
    return SessionVideoComposition(std::move(next));
}

bool SessionVideoComposition::isEmpty() const
{
    const SessionVideoCompositionFields &f = *m_fields;
    return !f.layoutId && !f.layoutOverride && !f.backgroundClipGroupId && f.slotAssignments.isEmpty()
        && f.offClipGroupIds.isEmpty() && f.slotBoxes.isEmpty() && f.clipOrder.isEmpty();
}

// Gives none both for a missing row and for a row without a clip; use compositionRowFor where the
// difference matters.
std::optional<QString> SessionVideoComposition::clipGroupIdForSlot(int widgetIndex) const
{
    for (const SessionVideoSlotAssignment &row : m_fields->slotAssignments) {
        if (row.widgetIndex == widgetIndex)
            return row.clipGroupId;
    }
    return std::nullopt;
}

bool SessionVideoComposition::clipIsOff(const QString &clipGroupId) const
{
    return m_fields->offClipGroupIds.contains(clipGroupId);
}

std::optional<OverlayBoundsPlacement> SessionVideoComposition::boxForSlot(int widgetIndex) const
{
    for (const SessionVideoSlotBox &row : m_fields->slotBoxes) {
        if (row.widgetIndex == widgetIndex)
            return row.box;
    }
    return std::nullopt;
}

// Keeps the stored order for groups that still have segments, drops the others and appends new
// ones as first met. A stored order of a, b with segments of c and b gives b, c.
SessionVideoComposition sessionVideoCompositionWithArrivals(
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &segments)
{
    QStringList present;
    for (const SessionVideoSegment &segment : segments) {
        if (!present.contains(segment.groupId))
            present.append(segment.groupId);
    }
    QStringList order;
    for (const QString &group : composition.clipOrder()) {
        if (present.contains(group))
            order.append(group);
    }
    for (const QString &group : present) {
        if (!composition.clipOrder().contains(group))
            order.append(group);
    }
    // Returning the original avoids a new fields object when nothing arrived or left.
    if (order == composition.clipOrder())
        return composition;
    return composition.copyWith({.clipOrder = order});
}

// A row without a clip group once kept a slot empty. Here such a row is removed and the slot's own
// camera group is put in the off list instead, so the clip stays hidden without the row.
SessionVideoComposition sessionVideoCompositionWithLegacyOffRows(const QList<SessionVideoCameraSlot> &cameraSlots,
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &segments)
{
    const QList<SessionVideoSlotAssignment> &rows = composition.slotAssignments();
    const bool anyLegacyRow = std::any_of(rows.begin(), rows.end(), [](const auto &row) { return !row.clipGroupId; });
    if (cameraSlots.isEmpty() || !anyLegacyRow)
        return composition;
    // Groups that a row names explicitly are in use, so they must not be switched off on behalf of
    // an empty row.
    QSet<QString> assigned;
    for (const SessionVideoSlotAssignment &row : rows) {
        if (row.clipGroupId)
            assigned.insert(*row.clipGroupId);
    }
    // With several groups from one camera, the earliest arrival is the one switched off.
    const QList<SessionVideoSegment> ordered = sessionVideoSegmentsInArrivalOrder(composition.clipOrder(), segments);
    QStringList off = composition.offClipGroupIds();
    QSet<int> converted;
    for (const SessionVideoCameraSlot &slot : cameraSlots) {
        const SessionVideoSlotAssignment *row = compositionRowFor(composition, slot.widgetIndex);
        if (!row || row->clipGroupId)
            continue;
        const auto camera = std::find_if(ordered.begin(), ordered.end(),
            [&](const SessionVideoSegment &s) { return s.sourceId == slot.sourceId && !assigned.contains(s.groupId); });
        // Without a matching group there is nothing to switch off, so the row stays and keeps the
        // slot empty.
        if (camera == ordered.end())
            continue;
        // Two slots of the same camera can find the same group; it is listed once while both rows
        // are removed.
        if (!off.contains(camera->groupId))
            off.append(camera->groupId);
        converted.insert(slot.widgetIndex);
    }
    if (converted.isEmpty())
        return composition;
    QList<SessionVideoSlotAssignment> kept;
    for (const SessionVideoSlotAssignment &row : rows) {
        if (!converted.contains(row.widgetIndex))
            kept.append(row);
    }
    return composition.copyWith({.slotAssignments = kept, .offClipGroupIds = off});
}

// Looks twice. The first pass leaves out off groups and groups placed in slots, and passes on the
// chosen background. If it finds nothing, the second leaves out only the off groups, so a clip
// placed in a slot can still serve as background.
std::optional<SessionVideoSegment> resolveCompositionBackgroundSegment(const SessionVideoComposition &composition,
    const QList<SessionVideoSegment> &segments, const QList<SessionVideoCameraSlot> &cameraSlots)
{
    const SessionVideoComposition settled
        = sessionVideoCompositionWithLegacyOffRows(cameraSlots, composition, segments);
    const QList<SessionVideoSegment> ordered = sessionVideoSegmentsInArrivalOrder(settled.clipOrder(), segments);
    const QSet<QString> present = compositionGroupsOf(segments);
    const QSet<QString> off(settled.offClipGroupIds().begin(), settled.offClipGroupIds().end());
    QSet<QString> excluded = off;
    for (const SessionVideoSlotAssignment &row : settled.slotAssignments()) {
        if (row.clipGroupId && present.contains(*row.clipGroupId))
            excluded.insert(*row.clipGroupId);
    }
    if (auto found = resolveSessionVideoReferenceSegment(false, ordered, excluded, settled.backgroundClipGroupId()))
        return found;
    return resolveSessionVideoReferenceSegment(true, ordered, off);
}

// Finds later groups from the background's camera that can follow it without overlap. An
// explicitly chosen background gets none, nor does one without a source id.
QStringList sessionVideoBackgroundStintGroupIds(const std::optional<SessionVideoSegment> &background,
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &segments)
{
    if (!background || background->sourceId.isEmpty() || background->groupId == composition.backgroundClipGroupId())
        return {};
    // Raised to the latest end within the background's own group, so a follower must start after
    // all of its chapters.
    qint64 end = background->sessionEndMs;
    QList<SessionVideoSegment> candidates;
    for (const SessionVideoSegment &segment : segments) {
        if (segment.groupId == background->groupId)
            end = std::max(end, segment.sessionEndMs);
        else if (segment.sourceId == background->sourceId && !composition.clipIsOff(segment.groupId))
            candidates.append(segment);
    }
    // The pass below only moves forward in time, so it needs the candidates by start.
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const SessionVideoSegment &a, const SessionVideoSegment &b) {
            return a.sessionStartMs != b.sessionStartMs ? a.sessionStartMs < b.sessionStartMs
                                                        : a.chapterIndex < b.chapterIndex;
        });
    QStringList stints;
    for (const SessionVideoSegment &candidate : candidates) {
        // For a background ending at 600000, a group at 600000 to 900000 is taken, one starting at
        // 800000 is skipped as overlapping, and one starting at 900000 is taken next. Further
        // segments of a taken group only push the end out.
        if (stints.contains(candidate.groupId)) {
            end = std::max(end, candidate.sessionEndMs);
        } else if (candidate.sessionStartMs >= end) {
            stints.append(candidate.groupId);
            end = candidate.sessionEndMs;
        }
    }
    return stints;
}

// Fills slots in order of strength: explicit rows, then slots bound to a camera, then slots that
// take any video. A slot that gets nothing has no entry in the map.
QMap<int, QString> resolveCameraSlotClips(const std::optional<SessionVideoSegment> &background,
    const QList<SessionVideoCameraSlot> &cameraSlots, const SessionVideoComposition &composition,
    const QList<SessionVideoSegment> &segments)
{
    const SessionVideoComposition settled
        = sessionVideoCompositionWithLegacyOffRows(cameraSlots, composition, segments);
    // The first segment of each group, groups in the order first met.
    QList<SessionVideoSegment> firsts;
    QSet<QString> present;
    for (const SessionVideoSegment &segment : sessionVideoSegmentsInArrivalOrder(settled.clipOrder(), segments)) {
        if (!present.contains(segment.groupId)) {
            present.insert(segment.groupId);
            firsts.append(segment);
        }
    }
    // Groups that automatic filling must not show again. The background's followers are included
    // so that they do not also appear in a slot.
    QSet<QString> used;
    if (background) {
        used.insert(background->groupId);
        for (const QString &stint : sessionVideoBackgroundStintGroupIds(background, settled, segments))
            used.insert(stint);
    }
    QMap<int, QString> clips;
    QList<SessionVideoCameraSlot> waiting;
    for (const SessionVideoCameraSlot &slot : cameraSlots) {
        const SessionVideoSlotAssignment *row = compositionRowFor(settled, slot.widgetIndex);
        // Only slots without a row wait for filling; a row that leads to no clip still keeps its
        // slot out of the automatic passes.
        if (!row) {
            waiting.append(slot);
            continue;
        }
        // An explicit row wins even for an off or used group; one naming a group without
        // clips keeps the element empty.
        if (row->clipGroupId && present.contains(*row->clipGroupId)) {
            clips.insert(slot.widgetIndex, *row->clipGroupId);
            used.insert(*row->clipGroupId);
        }
    }
    // Takes the first free group in arrival order and marks it used, so automatic filling does not
    // show a group twice.
    const auto fill = [&](const SessionVideoCameraSlot &slot, bool ownCameraOnly) {
        for (const SessionVideoSegment &first : firsts) {
            if (used.contains(first.groupId) || settled.clipIsOff(first.groupId))
                continue;
            if (ownCameraOnly && first.sourceId != slot.sourceId)
                continue;
            clips.insert(slot.widgetIndex, first.groupId);
            used.insert(first.groupId);
            return;
        }
    };
    // Camera slots go first, or a slot that takes any video could grab the only clip of a camera
    // listed after it.
    for (const SessionVideoCameraSlot &slot : waiting) {
        if (!CameraOverlayConfig::takesAnyVideo(slot.sourceId))
            fill(slot, true);
    }
    for (const SessionVideoCameraSlot &slot : waiting) {
        if (CameraOverlayConfig::takesAnyVideo(slot.sourceId))
            fill(slot, false);
    }
    return clips;
}

// Removes the group from its slot rows, the off list and the background, then puts it in one
// place, so it never holds two roles. With neither a background request nor a widget it goes to
// the off list.
SessionVideoComposition assignSessionVideoClip(bool asBackground, const QString &clipGroupId,
    const SessionVideoComposition &composition, std::optional<int> widgetIndex)
{
    QList<SessionVideoSlotAssignment> rows;
    for (const SessionVideoSlotAssignment &row : composition.slotAssignments()) {
        if (row.clipGroupId != clipGroupId)
            rows.append(row);
    }
    QStringList off = composition.offClipGroupIds();
    off.removeAll(clipGroupId);
    std::optional<QString> background = composition.backgroundClipGroupId();
    if (background == clipGroupId)
        background.reset();
    if (asBackground) {
        background = clipGroupId;
    } else if (!widgetIndex) {
        off.append(clipGroupId);
    } else {
        // The clip that held this slot loses its row but is not switched off, so it can be filled
        // in automatically elsewhere.
        rows.removeIf([&](const SessionVideoSlotAssignment &row) { return row.widgetIndex == *widgetIndex; });
        rows.append(SessionVideoSlotAssignment {*widgetIndex, clipGroupId});
    }
    // The clear flag is needed because copyWith reads an unset background as no change, which
    // would leave the old one in place.
    return composition.copyWith({.backgroundClipGroupId = background,
        .clearBackgroundClip = !background,
        .slotAssignments = rows,
        .offClipGroupIds = off});
}

// A stored row answers first, even for a widget missing from cameraSlots; only then does the
// resolved map show where the clip was filled in automatically.
std::optional<int> resolveSlotForCameraClip(const QList<SessionVideoCameraSlot> &cameraSlots,
    const QString &clipGroupId, const SessionVideoComposition &composition, const QMap<int, QString> &slotClips)
{
    for (const SessionVideoSlotAssignment &row : composition.slotAssignments()) {
        if (row.clipGroupId == clipGroupId)
            return row.widgetIndex;
    }
    for (const SessionVideoCameraSlot &slot : cameraSlots) {
        const auto shown = slotClips.constFind(slot.widgetIndex);
        if (shown != slotClips.cend() && *shown == clipGroupId)
            return slot.widgetIndex;
    }
    return std::nullopt;
}

// Without a segment or a known aspect it assumes 16:9 for landscape and 9:16 otherwise.
double sessionVideoFrameAspect(
    const std::optional<SessionVideoSegment> &segment, VideoOverlayLayoutOrientation orientation)
{
    if (segment) {
        if (const std::optional<double> aspect = segment->frameAspect())
            return *aspect;
    }
    return orientation == VideoOverlayLayoutOrientation::landscape ? 16.0 / 9.0 : 9.0 / 16.0;
}

// Hashing has_value separately tells a row without a clip from one holding an empty string, which
// would otherwise hash alike.
size_t qHash(const SessionVideoSlotAssignment &row, size_t seed)
{
    return qHashMulti(seed, row.widgetIndex, row.clipGroupId.has_value(), row.clipGroupId.value_or(QString()));
}

size_t qHash(const SessionVideoSlotBox &row, size_t seed)
{
    return qHashMulti(seed, row.widgetIndex, row.box.x, row.box.y, row.box.width, row.box.height);
}

// Must stay in step with operator== on the fields: equal compositions need equal hashes, so a
// field may be left out or hashed coarsely, but nothing that equality ignores may be added.
size_t qHash(const SessionVideoComposition &composition, size_t seed)
{
    const SessionVideoCompositionFields &f = composition.fields();
    // Layout documents that compare equal can differ in number types (1 and 1.0), so the
    // override adds only what equality cannot disagree with.
    const size_t overrideHash = f.layoutOverride ? qHashMulti(1, f.layoutOverride->size()) : 0;
    return qHashMulti(seed, f.layoutId.has_value(), f.layoutId.value_or(QString()), overrideHash,
        f.backgroundClipGroupId.has_value(), f.backgroundClipGroupId.value_or(QString()),
        qHashRange(f.slotAssignments.begin(), f.slotAssignments.end()), f.offClipGroupIds,
        qHashRange(f.slotBoxes.begin(), f.slotBoxes.end()), f.clipOrder);
}

} // namespace quintrel
