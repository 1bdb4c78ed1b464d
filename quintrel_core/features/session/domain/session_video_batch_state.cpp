/*
 * Gives the batch import enums their text form and derives changed copies of the batch state. The
 * state is never altered in place: withEntryResult edits a copy of the entries and hands it to
 * copyWith, which takes over everything not named in the changes.
 */
#include "quintrel_core/features/session/domain/session_video_batch_state.h"

namespace quintrel {

QString sessionVideoBatchEntryResultText(SessionVideoBatchEntryResult result)
{
    // Indexed by the enum's numeric value, so the names must follow the order of the enumerators;
    // a new enumerator needs its name at the same position.
    static const char *const names[] = {"pending", "skipped", "importing", "imported", "failed"};
    return QStringLiteral("SessionVideoBatchEntryResult.") + QLatin1String(names[static_cast<int>(result)]);
}

QString sessionVideoBatchStatusText(SessionVideoBatchStatus status)
{
    static const char *const names[]
        = {"idle", "loadingMatches", "ready", "downloading", "complete", "cancelled", "failed"};
    return QStringLiteral("SessionVideoBatchStatus.") + QLatin1String(names[static_cast<int>(status)]);
}

SessionVideoBatchState SessionVideoBatchState::copyWith(const Changes &changes) const
{
    SessionVideoBatchState next = *this;
    if (changes.entries)
        next.entries = *changes.entries;
    if (changes.status)
        next.status = *changes.status;
    if (changes.clearCurrentSessionId)
        next.currentSessionId.reset();
    else if (changes.currentSessionId)
        next.currentSessionId = changes.currentSessionId;
    if (changes.currentIndex)
        next.currentIndex = *changes.currentIndex;
    if (changes.selectedTotal)
        next.selectedTotal = *changes.selectedTotal;
    if (changes.completedCount)
        next.completedCount = *changes.completedCount;
    return next;
}

SessionVideoBatchState SessionVideoBatchState::withEntryResult(
    const QString &sessionId, SessionVideoBatchEntryResult result) const
{
    QList<SessionVideoBatchEntry> next = entries;
    // The loop doesn't stop at the first match, so duplicates of a session id all change. An
    // unknown id yields an equal state.
    for (SessionVideoBatchEntry &entry : next) {
        if (entry.sessionId == sessionId)
            entry.result = result;
    }
    return copyWith({.entries = next});
}

} // namespace quintrel
