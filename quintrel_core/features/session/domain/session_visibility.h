#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

inline bool isAccountHiddenSession(const SessionRecordingSummary &session) { return session.accountHidden; }
// The entries that are not account-hidden, in order.
QList<SessionRecordingSummary> accountVisibleSessions(QList<SessionRecordingSummary> sessions);

// A stream holds a local file that no cloud object has yet; never while recording.
bool sessionNeedsTelemetryUpload(const SessionRecordingSummary &session);

// The session as the active user is to see it, from its recorded owner: their own sessions
// unchanged (saved ones back to pending while telemetry is still owed), ownerless ones not
// saved, and any session saved without an owner or owned by someone else hidden.
SessionRecordingSummary sessionAsSeenByActiveUser(SessionRecordingSummary session,
                                                  const std::optional<QString> &recordedOwner,
                                                  const std::optional<QString> &activeUser);

// Whether the signed-in account may see the session: an owned session only by its owner, an
// ownerless one unless it was saved to the cloud.
bool isSessionVisibleToAccount(const SessionRecordingSummary &session, const std::optional<QString> &recordedOwner,
                               const std::optional<QString> &signedInUser);

} // namespace quintrel
