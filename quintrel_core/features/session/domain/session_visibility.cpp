#include "quintrel_core/features/session/domain/session_visibility.h"

namespace quintrel {
namespace {

SessionRecordingSummary visibilityNotSavedCopy(const SessionRecordingSummary &session)
{
    return session.copyWith({.clearFirebaseSavedAt = true, .firebaseSaveState = SessionFirebaseSaveState::notSaved});
}

} // namespace

SessionRecordingSummary accountHiddenSession(const SessionRecordingSummary &session)
{
    SessionRecordingSummary hidden = session;
    hidden.firebaseSavedAt.reset();
    hidden.firebaseSaveState = SessionFirebaseSaveState::notSaved;
    hidden.accountHidden = true;
    return hidden;
}

QList<SessionRecordingSummary> accountVisibleSessions(const QList<SessionRecordingSummary> &sessions)
{
    QList<SessionRecordingSummary> visible;
    visible.reserve(sessions.size());
    for (const auto &session : sessions) {
        if (!session.accountHidden)
            visible.push_back(session);
    }
    return visible;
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

SessionRecordingSummary sessionAsSeenByActiveUser(const SessionRecordingSummary &session,
                                                  const std::optional<QString> &recordedOwner,
                                                  const std::optional<QString> &activeUser)
{
    const bool saved = session.firebaseSaveState == SessionFirebaseSaveState::saved;
    if (recordedOwner && activeUser && *recordedOwner == *activeUser) {
        if (saved && (!session.firebaseSavedAt || sessionNeedsTelemetryUpload(session)))
            return session.copyWith({.clearFirebaseSavedAt = true, .firebaseSaveState = SessionFirebaseSaveState::pending});
        return session;
    }
    if (!recordedOwner && !saved)
        return visibilityNotSavedCopy(session);
    return accountHiddenSession(session);
}

bool isSessionVisibleToAccount(const SessionRecordingSummary &session, const std::optional<QString> &recordedOwner,
                               const std::optional<QString> &signedInUser)
{
    if (!recordedOwner)
        return session.firebaseSaveState != SessionFirebaseSaveState::saved;
    return signedInUser && *recordedOwner == *signedInUser;
}

} // namespace quintrel
