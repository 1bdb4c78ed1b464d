/*
 * Implements a video composition as a value whose fields sit in a shared, constant block. Copies
 * can share one block because nothing writes to it after construction; copyWith copies the fields,
 * changes the copy and wraps it in a new block. Equality and hashing work on the field contents
 * and have to agree with each other, so a field added to the struct needs a place in operator==,
 * isEmpty and, if suitable, qHash.
 */
#include "quintrel_core/features/session/domain/session_video_composition.h"

#include <QtCore/QHashFunctions>

#include <algorithm>

namespace quintrel {

namespace {

const std::shared_ptr<const SessionVideoCompositionFields> &emptyCompositionFields()
{
    // One block serves all default-constructed compositions, so an empty composition costs no
    // allocation of its own and m_fields is never null after construction.
    static const auto fields = std::make_shared<const SessionVideoCompositionFields>();
    return fields;
}

template <typename T>
bool compositionRowsEqual(const QList<T> &a, const QList<T> &b)
{
    // With both end iterators given, lists of different length compare unequal instead of being
    // read past the end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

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

SessionVideoComposition SessionVideoComposition::copyWith(const Changes &changes) const
{
    // Starts from all fields, so layoutOverride and slotBoxes, which are not handled below, carry
    // over unchanged. For the two optional ids the clear flag wins over a given value.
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

std::optional<QString> SessionVideoComposition::clipGroupIdForSlot(int widgetIndex) const
{
    // The first row for the widget decides. A row without a clip and no row at all both come back
    // as nullopt, so callers can't tell them apart.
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

size_t qHash(const SessionVideoSlotAssignment &row, size_t seed)
{
    // has_value is hashed as well, so that a missing clip group and an empty id, which are not
    // equal, feed different input to the hash.
    return qHashMulti(seed, row.widgetIndex, row.clipGroupId.has_value(), row.clipGroupId.value_or(QString()));
}

size_t qHash(const SessionVideoSlotBox &row, size_t seed)
{
    return qHashMulti(seed, row.widgetIndex, row.box.x, row.box.y, row.box.width, row.box.height);
}

size_t qHash(const SessionVideoComposition &composition, size_t seed)
{
    const SessionVideoCompositionFields &f = composition.fields();
    // Layout documents that compare equal can differ in number types (1 and 1.0), so the
    // override adds only what equality cannot disagree with.
    const size_t overrideHash = f.layoutOverride ? qHashMulti(1, f.layoutOverride->size()) : 0;
    // The rows are hashed in list order, in line with operator==, where order counts too.
    // Overrides of the same size but different content add the same value here; operator== then
    // tells them apart.
    return qHashMulti(seed, f.layoutId.has_value(), f.layoutId.value_or(QString()), overrideHash,
                      f.backgroundClipGroupId.has_value(), f.backgroundClipGroupId.value_or(QString()),
                      qHashRange(f.slotAssignments.begin(), f.slotAssignments.end()), f.offClipGroupIds,
                      qHashRange(f.slotBoxes.begin(), f.slotBoxes.end()), f.clipOrder);
}

} // namespace quintrel
