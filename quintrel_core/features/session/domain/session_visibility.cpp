/*
 * Decides which recorded sessions an account gets to see and in which save state.
 * sessionAsSeenByActiveUser rewrites a session's save fields and hidden flag from its recorded
 * owner and the active user, and accountVisibleSessions then drops the entries flagged as hidden.
 * isSessionVisibleToAccount answers the question directly from owner and save state without
 * looking at the flag.
 */
#include "quintrel_core/features/session/domain/session_visibility.h"

namespace quintrel {
namespace {

void hideSessionFromAccount(SessionRecordingSummary &session)
{
    session.firebaseSavedAt.reset();
    session.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    session.accountHidden = true;
}

} // namespace

QList<SessionRecordingSummary> accountVisibleSessions(QList<SessionRecordingSummary> sessions)
{
    sessions.removeIf([](const SessionRecordingSummary &session) { return session.accountHidden; });
    return sessions;
}

bool sessionNeedsTelemetryUpload(const SessionRecordingSummary &session)
{
    if (session.phase == SessionRecordingPhase::recording)
        return false;
    for (const auto &stream : session.normalizedTelemetryStreams()) {
        if (stream.localPath && !stream.storagePath)
            return true;
    }
    return false;
}

SessionRecordingSummary sessionAsSeenByActiveUser(SessionRecordingSummary session,
                                                  const std::optional<QString> &recordedOwner,
                                                  const std::optional<QString> &activeUser)
{
    // Changed in place: lists of thousands of sessions pass through here on every load.
    const bool saved = session.firebaseSaveState == SessionFirebaseSaveState::saved;
    if (recordedOwner && activeUser && *recordedOwner == *activeUser) {
        // A saved state without a save time is also put back to pending, even if no telemetry is
        // left to upload.
        if (saved && (!session.firebaseSavedAt || sessionNeedsTelemetryUpload(session))) {
            session.firebaseSavedAt.reset();
            session.firebaseSaveState = SessionFirebaseSaveState::pending;
        }
        return session;
    }
    // A pending session without an owner also ends up as notSaved.
    if (!recordedOwner && !saved) {
        session.firebaseSavedAt.reset();
        session.firebaseSaveState = SessionFirebaseSaveState::notSaved;
        return session;
    }
    // What remains is saved without an owner, owned by someone else, or owned while no user is
    // active.
    hideSessionFromAccount(session);
    return session;
}

bool isSessionVisibleToAccount(const SessionRecordingSummary &session, const std::optional<QString> &recordedOwner,
                               const std::optional<QString> &signedInUser)
{
    if (!recordedOwner)
        return session.firebaseSaveState != SessionFirebaseSaveState::saved;
    return signedInUser && *recordedOwner == *signedInUser;
}

} // namespace quintrel
