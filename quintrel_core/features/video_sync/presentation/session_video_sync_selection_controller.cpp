/*
 * Tracks which clip group is being edited and keeps a working offset beside the last saved one;
 * the two differ while an edit is unsaved. configure() loads the clips and settles the selection,
 * the setters change offsets in memory, and selectGroup() stores a pending edit before
 * publishSelection() moves on. Saves go through persistPendingSecondaryOffset(), which lets
 * concurrent callers share one running save. m_generation ties the waits together: selectGroup()
 * notes its value and gives up after a wait if it has changed.
 */
#include "quintrel_core/features/video_sync/presentation/session_video_sync_selection_controller.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QSet>

#include <exception>
#include <utility>

namespace quintrel {

namespace {

AppLogger &selectionLog() { return AppLog::of("session_video_sync_selection"); }

Json optionalGroupField(const std::optional<QString> &groupId)
{
    return groupId ? Json(toStd(*groupId)) : Json(nullptr);
}

// Keeps the first segment of each group in input order, then moves the reference group's to the
// front. Segments of groups A, B, A, C with reference C give C, A, B; an unknown reference leaves
// the order alone.
QList<SessionVideoSegment> representativesOf(
    const QList<SessionVideoSegment> &segments, const std::optional<QString> &referenceGroupId)
{
    QList<SessionVideoSegment> representatives;
    QSet<QString> seen;
    for (const auto &segment : segments) {
        if (seen.contains(segment.groupId))
            continue;
        seen.insert(segment.groupId);
        representatives.append(segment);
    }
    if (referenceGroupId) {
        for (qsizetype i = 1; i < representatives.size(); ++i) {
            if (representatives[i].groupId == *referenceGroupId) {
                representatives.move(i, 0);
                break;
            }
        }
    }
    return representatives;
}

} // namespace

SessionVideoSyncSelectionController::SessionVideoSyncSelectionController(SaveOffset save) : m_save(std::move(save)) {}

// The pointer refers into m_representatives, so it is good only until configure() replaces that
// list; look it up again after a co_await.
const SessionVideoSegment *SessionVideoSyncSelectionController::representativeOf(
    const std::optional<QString> &groupId) const
{
    if (!groupId)
        return nullptr;
    for (const auto &segment : m_representatives) {
        if (segment.groupId == *groupId)
            return &segment;
    }
    return nullptr;
}

// With an alignment, the offset is computed against the current reference offset, or from the
// alignment as configured if rebasing yields nothing. Without one, the segment's own offset
// counts, and 0 if it has none.
qint64 SessionVideoSyncSelectionController::rebasedOffsetOf(const SessionVideoSegment &segment) const
{
    if (m_alignment) {
        const auto rebased = m_alignment->withReferenceOffset(m_referenceOffsetMs);
        return (rebased ? rebased : m_alignment)->clipOffsetMs(segment);
    }
    return segment.syncOffsetMs.value_or(0);
}

void SessionVideoSyncSelectionController::configure(SessionVideoSyncAlignmentPtr alignment,
    std::optional<QString> referenceGroupId, qint64 referenceOffsetMs, const QList<SessionVideoSegment> &segments,
    bool resetToReference, std::optional<QString> selectedGroupId)
{
    if (isDisposed())
        return;
    // Must be read before the fields below change, because the answer depends on the old
    // selection, reference and offsets.
    const bool hadUnsavedEdit = hasUnsavedSecondaryOffset();
    const std::optional<QString> previous = m_selectedGroupId;

    m_referenceOffsetMs = referenceOffsetMs;
    m_alignment = std::move(alignment);
    m_representatives = representativesOf(segments, referenceGroupId);

    // A reference group without a clip in the list is replaced by the first representative's
    // group, or by none when the list is empty.
    if (representativeOf(referenceGroupId))
        m_referenceGroupId = referenceGroupId;
    else if (!m_representatives.isEmpty())
        m_referenceGroupId = m_representatives.first().groupId;
    else
        m_referenceGroupId.reset();

    // Order of preference: a forced reset, the caller's group, the previous selection, the
    // reference. A choice that has no representative falls back to the reference.
    std::optional<QString> target;
    if (resetToReference)
        target = m_referenceGroupId;
    else if (selectedGroupId)
        target = selectedGroupId;
    else if (previous)
        target = previous;
    else
        target = m_referenceGroupId;
    if (!representativeOf(target))
        target = m_referenceGroupId;

    // Raised only when the selection moves, so a plain refresh does not overtake a selectGroup()
    // that is waiting for a save.
    if (target != previous)
        ++m_generation;
    m_selectedGroupId = target;

    const SessionVideoSegment *selected = representativeOf(m_selectedGroupId);
    if (!selected || isReferenceSelected()) {
        m_workingOffsetMs = 0;
        m_savedOffsetMs = 0;
    } else {
        m_savedOffsetMs = rebasedOffsetOf(*selected);
        // A refresh keeps the user's unsaved edit if the group stays selected: with 200 saved, 350
        // edited and 220 newly configured, the working offset stays 350 and is now compared with
        // 220.
        if (!(target == previous && hadUnsavedEdit))
            m_workingOffsetMs = m_savedOffsetMs;
    }
    notifyListeners();
}

std::optional<SessionVideoSegment> SessionVideoSyncSelectionController::selectedSegment() const
{
    const SessionVideoSegment *selected = representativeOf(m_selectedGroupId);
    if (!selected)
        return std::nullopt;
    return *selected;
}

qint64 SessionVideoSyncSelectionController::selectedOffsetMs() const
{
    return isReferenceSelected() ? m_referenceOffsetMs : m_workingOffsetMs;
}

bool SessionVideoSyncSelectionController::isReferenceSelected() const
{
    // The first test matters because two empty optionals compare equal; no selection must not
    // count as the reference.
    return m_selectedGroupId && m_selectedGroupId == m_referenceGroupId;
}

bool SessionVideoSyncSelectionController::hasUnsavedSecondaryOffset() const
{
    return !isReferenceSelected() && m_workingOffsetMs != m_savedOffsetMs;
}

bool SessionVideoSyncSelectionController::setSelectedOffsetMs(qint64 offsetMs)
{
    if (isReferenceSelected() || !representativeOf(m_selectedGroupId) || offsetMs == m_workingOffsetMs)
        return false;
    m_workingOffsetMs = offsetMs;
    notifyListeners();
    return true;
}

void SessionVideoSyncSelectionController::discardSelectedOffset()
{
    setSelectedOffsetMs(m_savedOffsetMs);
}

// Sets both offsets, so the value counts as saved and no save is started for it.
void SessionVideoSyncSelectionController::setPersistedSelectedOffset(qint64 offsetMs)
{
    if (isReferenceSelected() || !representativeOf(m_selectedGroupId))
        return;
    m_workingOffsetMs = offsetMs;
    m_savedOffsetMs = offsetMs;
    notifyListeners();
}

void SessionVideoSyncSelectionController::setReferenceOffsetMs(qint64 offsetMs)
{
    if (offsetMs == m_referenceOffsetMs)
        return;
    m_referenceOffsetMs = offsetMs;
    // selectedOffsetMs() shows this value only while the reference is selected. A selected
    // secondary group keeps its loaded offsets; the new reference enters rebasedOffsetOf() at the
    // next configure() or selection.
    if (isReferenceSelected())
        notifyListeners();
}

QCoro::Task<bool> SessionVideoSyncSelectionController::saveSelectedSecondaryOffset()
{
    if (!hasUnsavedSecondaryOffset())
        co_return false;
    SharedFuture<bool> save = persistPendingSecondaryOffset();
    const bool saved = co_await save;
    co_return saved;
}

QCoro::Task<SessionVideoSyncSelectionResult> SessionVideoSyncSelectionController::selectGroup(QString groupId)
{
    if (m_selectedGroupId == groupId && !m_pendingSave)
        co_return SessionVideoSyncSelectionResult::unchanged;
    if (!representativeOf(groupId))
        co_return SessionVideoSyncSelectionResult::superseded;
    // Taking a new generation makes earlier calls that still wait for a save answer superseded, so
    // the latest request wins.
    const quint64 generation = ++m_generation;

    // An edit made while a save runs is saved too before the selection moves.
    while (m_pendingSave || (m_selectedGroupId != groupId && hasUnsavedSecondaryOffset())) {
        // Each pass joins the running save or starts one for the current edit. If 300 is being
        // saved while the user moves to 350, the saved offset becomes 300, the edit still counts
        // as unsaved and another pass stores 350.
        SharedFuture<bool> save = persistPendingSecondaryOffset();
        const bool saved = co_await save;
        if (isDisposed() || generation != m_generation)
            co_return SessionVideoSyncSelectionResult::superseded;
        // The selection stays put and the edit remains unsaved, so the user can try again.
        if (!saved)
            co_return SessionVideoSyncSelectionResult::saveFailed;
        if (!m_pendingSave && (!hasUnsavedSecondaryOffset() || isReferenceSelected()))
            break;
    }

    // The group is looked up again because a configure() during the wait may have dropped its clip
    // without moving the selection.
    if (isDisposed() || generation != m_generation || !representativeOf(groupId))
        co_return SessionVideoSyncSelectionResult::superseded;
    if (m_selectedGroupId == groupId)
        co_return SessionVideoSyncSelectionResult::unchanged;
    co_return publishSelection(groupId, generation);
}

SessionVideoSyncSelectionResult SessionVideoSyncSelectionController::publishSelection(
    const QString &groupId, quint64 generation)
{
    if (isDisposed() || generation != m_generation)
        return SessionVideoSyncSelectionResult::superseded;
    const std::optional<QString> from = m_selectedGroupId;
    // Assigned before isReferenceSelected() is asked, which reads it. For the reference the
    // secondary offsets are left alone, since nothing reads them as an edit while it is selected.
    m_selectedGroupId = groupId;
    const bool isReference = isReferenceSelected();
    if (!isReference) {
        if (const SessionVideoSegment *selected = representativeOf(groupId)) {
            m_savedOffsetMs = rebasedOffsetOf(*selected);
            m_workingOffsetMs = m_savedOffsetMs;
        }
    }
    selectionLog().info("Video sync group selected.",
        {{"fromGroup", optionalGroupField(from)}, {"toGroup", toStd(groupId)}, {"isReference", isReference}});
    notifyListeners();
    return SessionVideoSyncSelectionResult::selected;
}

SharedFuture<bool> SessionVideoSyncSelectionController::persistPendingSecondaryOffset()
{
    if (m_pendingSave)
        return *m_pendingSave;
    if (!m_selectedGroupId || !hasUnsavedSecondaryOffset())
        return SharedFuture<bool>::ready(true);
    auto save = SharedFuture<bool>::fromTask(performSave(*m_selectedGroupId, m_workingOffsetMs));
    // A save that finished without suspending never becomes pending, so listeners see no saving
    // state for it.
    if (save.isReady())
        return save;
    m_pendingSave = save;
    notifyListeners();
    save.onComplete([this, save] {
        // Clears the field only if it still holds this very save.
        if (m_pendingSave && *m_pendingSave == save) {
            m_pendingSave.reset();
            notifyListeners();
        }
    });
    return save;
}

// Group and offset are fixed when the save starts; later edits do not alter what is written. A
// thrown error becomes false, so waiting callers get an answer instead of an exception.
QCoro::Task<bool> SessionVideoSyncSelectionController::performSave(QString groupId, qint64 offsetMs)
{
    bool saved = false;
    try {
        auto saving = m_save(groupId, offsetMs);
        saved = co_await saving;
    } catch (...) {
        selectionLog().warning("Pending video sync group offset save failed.",
            {{"group", toStd(groupId)}, {"type", toStd(ErrorInfo::current().typeName)}});
        co_return false;
    }
    // configure() may have moved the selection during the save; m_savedOffsetMs then belongs to
    // another group and must not be overwritten.
    if (saved && !isDisposed() && m_selectedGroupId == groupId) {
        m_savedOffsetMs = offsetMs;
        selectionLog().info("Pending video sync group offset saved.", {{"group", toStd(groupId)}, {"offsetMs", offsetMs}});
    }
    co_return saved;
}

void SessionVideoSyncSelectionController::dispose()
{
    // Makes a selectGroup() still waiting for a save answer superseded when it resumes.
    ++m_generation;
    ChangeNotifier::dispose();
}

} // namespace quintrel
