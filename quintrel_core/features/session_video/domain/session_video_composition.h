#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_overlay/domain/overlay_bounds_placement.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace quintrel {

// The clip group a camera element of the layout shows. A row without a group was written by
// older versions for an element switched off; the composition rules convert or honour it.
struct SessionVideoSlotAssignment {
    int widgetIndex = 0;
    std::optional<QString> clipGroupId;

    bool operator==(const SessionVideoSlotAssignment &) const = default;
};

// The framing a camera element takes instead of its placement in the layout.
struct SessionVideoSlotBox {
    int widgetIndex = 0;
    OverlayBoundsPlacement box;

    bool operator==(const SessionVideoSlotBox &) const = default;
};

// A visible camera element of the current layout: its position in the layout's element list
// and the camera source configured on it.
struct SessionVideoCameraSlot {
    QString sourceId;
    int widgetIndex = 0;

    bool operator==(const SessionVideoCameraSlot &) const = default;
};

struct SessionVideoCompositionFields {
    std::optional<QString> layoutId;
    // A whole layout document kept with the session; carried through every change untouched.
    std::optional<Json> layoutOverride;
    std::optional<QString> backgroundClipGroupId;
    QList<SessionVideoSlotAssignment> slotAssignments;
    QStringList offClipGroupIds;
    QList<SessionVideoSlotBox> slotBoxes;
    QStringList clipOrder;

    // Row by row, so a NaN coordinate equals nothing even when two lists share storage.
    bool operator==(const SessionVideoCompositionFields &other) const;
};

// A session's choices about its footage: layout, background clip group, camera elements,
// switched-off groups, arrival order and framing boxes. Copies share one immutable state, so a
// rule that changes nothing hands back a value that `isSameValueAs` its input.
class SessionVideoComposition {
public:
    SessionVideoComposition();
    explicit SessionVideoComposition(SessionVideoCompositionFields fields);

    struct Changes {
        std::optional<QString> layoutId;
        bool clearLayoutId = false; // wins over a given layoutId
        std::optional<QString> backgroundClipGroupId;
        bool clearBackgroundClip = false; // wins over a given backgroundClipGroupId
        std::optional<QList<SessionVideoSlotAssignment>> slotAssignments;
        std::optional<QStringList> offClipGroupIds;
        std::optional<QStringList> clipOrder;
    };
    // The layout override and the slot boxes are always carried over.
    SessionVideoComposition copyWith(const Changes &changes) const;

    const std::optional<QString> &layoutId() const { return m_fields->layoutId; }
    const std::optional<Json> &layoutOverride() const { return m_fields->layoutOverride; }
    const std::optional<QString> &backgroundClipGroupId() const { return m_fields->backgroundClipGroupId; }
    const QList<SessionVideoSlotAssignment> &slotAssignments() const { return m_fields->slotAssignments; }
    const QStringList &offClipGroupIds() const { return m_fields->offClipGroupIds; }
    const QList<SessionVideoSlotBox> &slotBoxes() const { return m_fields->slotBoxes; }
    const QStringList &clipOrder() const { return m_fields->clipOrder; }
    const SessionVideoCompositionFields &fields() const { return *m_fields; }

    // No layout, override or pinned background, and every list empty: no stored composition.
    bool isEmpty() const;
    // The group of the first row for the element; none without a row and for a legacy off row.
    std::optional<QString> clipGroupIdForSlot(int widgetIndex) const;
    bool clipIsOff(const QString &clipGroupId) const;
    std::optional<OverlayBoundsPlacement> boxForSlot(int widgetIndex) const;

    // The very same state, not merely an equal one.
    bool isSameValueAs(const SessionVideoComposition &other) const { return m_fields == other.m_fields; }

    bool operator==(const SessionVideoComposition &other) const
    {
        return isSameValueAs(other) || *m_fields == *other.m_fields;
    }

private:
    std::shared_ptr<const SessionVideoCompositionFields> m_fields;
};

// The rules below are pure. One that changes nothing hands back its input (`isSameValueAs`),
// which is how callers tell whether anything needs saving. The camera slots are the visible
// camera elements of the current layout, in element order.

// clipOrder follows the groups present: groups without segments leave it, new ones are appended.
SessionVideoComposition sessionVideoCompositionWithArrivals(
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &segments);
// Rows written by older versions for a switched-off element become an off clip group: the first
// unassigned group of the element's camera.
SessionVideoComposition sessionVideoCompositionWithLegacyOffRows(const QList<SessionVideoCameraSlot> &cameraSlots,
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &segments);
// The pinned group when it has a playable clip, else the first playable clip not off or shown
// by an element, else the first playable clip not off, else the first clip.
std::optional<SessionVideoSegment> resolveCompositionBackgroundSegment(const SessionVideoComposition &composition,
    const QList<SessionVideoSegment> &segments, const QList<SessionVideoCameraSlot> &cameraSlots = {});
// Later recordings of an automatic background's camera that start after it ends continue it.
QStringList sessionVideoBackgroundStintGroupIds(const std::optional<SessionVideoSegment> &background,
    const SessionVideoComposition &composition, const QList<SessionVideoSegment> &segments);
// The clip group each camera element shows; an element without an entry shows nothing.
QMap<int, QString> resolveCameraSlotClips(const std::optional<SessionVideoSegment> &background,
    const QList<SessionVideoCameraSlot> &cameraSlots, const SessionVideoComposition &composition,
    const QList<SessionVideoSegment> &segments);
// The user puts a clip group in the background, on an element, or (no element) switches it off.
SessionVideoComposition assignSessionVideoClip(bool asBackground, const QString &clipGroupId,
    const SessionVideoComposition &composition, std::optional<int> widgetIndex);
std::optional<int> resolveSlotForCameraClip(const QList<SessionVideoCameraSlot> &cameraSlots,
    const QString &clipGroupId, const SessionVideoComposition &composition, const QMap<int, QString> &slotClips);
// The stage's aspect: the clip's own, else that of the layout orientation.
double sessionVideoFrameAspect(
    const std::optional<SessionVideoSegment> &segment, VideoOverlayLayoutOrientation orientation);

size_t qHash(const SessionVideoSlotAssignment &row, size_t seed = 0);
size_t qHash(const SessionVideoSlotBox &row, size_t seed = 0);
size_t qHash(const SessionVideoComposition &composition, size_t seed = 0);

} // namespace quintrel
