/*
 * Copies, orders, compares and hashes a whole overlay layout. Drawing order is built in steps:
 * indexes are sorted, hidden elements are removed, and the remaining elements are copied out.
 * Sorting works on indexes, so the stored list keeps its order, which equality, hashing and the
 * default check depend on. Rotation is reduced to its low two bits in all three of those, so that
 * layouts equal in rotation also hash alike.
 */
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QtCore/QHash>

#include <algorithm>
#include <numeric>

namespace quintrel {

// The parameter hides the member of the same name, so the move takes from the argument; an empty
// id is not rejected.
SessionVideoLayoutDocument::SessionVideoLayoutDocument(QString id) : id(std::move(id)) {}

SessionVideoLayoutDocument SessionVideoLayoutDocument::copyWith(const Changes &changes) const
{
    SessionVideoLayoutDocument next = *this;
    if (changes.id)
        next.id = *changes.id;
    if (changes.name)
        next.name = *changes.name;
    if (changes.updatedAtUs)
        next.updatedAtUs = *changes.updatedAtUs;
    if (changes.widgets)
        next.widgets = *changes.widgets;
    if (changes.orientation)
        next.orientation = *changes.orientation;
    if (changes.mainCameraSourceId)
        next.mainCameraSourceId = *changes.mainCameraSourceId;
    if (changes.mainCameraMirrorImage)
        next.mainCameraMirrorImage = *changes.mainCameraMirrorImage;
    if (changes.mainCameraRotationQuarterTurns)
        next.mainCameraRotationQuarterTurns = *changes.mainCameraRotationQuarterTurns;
    if (changes.mainCameraZoomScale)
        next.mainCameraZoomScale = *changes.mainCameraZoomScale;
    if (changes.mainCameraPanX)
        next.mainCameraPanX = *changes.mainCameraPanX;
    if (changes.mainCameraPanY)
        next.mainCameraPanY = *changes.mainCameraPanY;
    return next;
}

QList<int> SessionVideoLayoutDocument::widgetIndexesInDrawOrder() const
{
    QList<int> order(widgets.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps list position for ties. A gauge with zIndex 5, a camera with 9 and two
    // panels with 1, at positions 0 to 3, give the order 1, 2, 3, 0.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        const bool cameraA = widgets[a].type == OverlayWidgetType::camera;
        const bool cameraB = widgets[b].type == OverlayWidgetType::camera;
        // When just one of the two is a camera it goes first, whatever the zIndex values.
        if (cameraA != cameraB)
            return cameraA;
        return widgets[a].zIndex < widgets[b].zIndex;
    });
    return order;
}

QList<int> SessionVideoLayoutDocument::visibleWidgetIndexesInZOrder() const
{
    QList<int> order = widgetIndexesInDrawOrder();
    // Removal keeps the sorted order, and the numbers left still index the full widgets list.
    order.removeIf([this](int index) { return !widgets[index].visible; });
    return order;
}

QList<SessionVideoLayoutWidget> SessionVideoLayoutDocument::visibleWidgetsInZOrder() const
{
    QList<SessionVideoLayoutWidget> result;
    const QList<int> order = visibleWidgetIndexesInZOrder();
    result.reserve(order.size());
    for (const int index : order)
        result.append(widgets[index]);
    return result;
}

QStringList SessionVideoLayoutDocument::overlayChannelIds() const { return overlayChannelIdsOf(widgets); }

bool SessionVideoLayoutDocument::isDefaultEquivalent(const QList<SessionVideoLayoutWidget> &resolvedDefaultWidgets) const
{
    // The source id literal must match the member's initial value in the header, or a fresh
    // document would never pass. Masking lets 4 or -4 turns count as none.
    return mainCameraSourceId == u"gopro" && !mainCameraMirrorImage && (mainCameraRotationQuarterTurns & 3) == 0 &&
           mainCameraZoomScale == 1.0 && mainCameraPanX == 0.0 && mainCameraPanY == 0.0 &&
           preservedWidgetEntries.isEmpty() && widgets == resolvedDefaultWidgets;
}

bool SessionVideoLayoutDocument::operator==(const SessionVideoLayoutDocument &other) const
{
    // updatedAtUs takes part, so layouts that differ only in time are unequal.
    return id == other.id && name == other.name && updatedAtUs == other.updatedAtUs &&
           orientation == other.orientation && mainCameraSourceId == other.mainCameraSourceId &&
           mainCameraMirrorImage == other.mainCameraMirrorImage &&
           (mainCameraRotationQuarterTurns & 3) == (other.mainCameraRotationQuarterTurns & 3) &&
           mainCameraZoomScale == other.mainCameraZoomScale && mainCameraPanX == other.mainCameraPanX &&
           mainCameraPanY == other.mainCameraPanY && widgets == other.widgets;
}

size_t qHash(const SessionVideoLayoutDocument &d, size_t seed) noexcept
{
    size_t widgetsHash = 0;
    // Each step seeds the next, so the hash depends on element order, just as list equality does.
    for (const SessionVideoLayoutWidget &widget : d.widgets)
        widgetsHash = qHashMulti(widgetsHash, widget);
    return qHashMulti(seed, d.id, d.name, d.updatedAtUs, int(d.orientation), d.mainCameraSourceId,
                      d.mainCameraMirrorImage, d.mainCameraRotationQuarterTurns & 3, d.mainCameraZoomScale,
                      d.mainCameraPanX, d.mainCameraPanY, widgetsHash);
}

} // namespace quintrel
