#pragma once

#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <functional>
#include <optional>

namespace quintrel {

class Clock;
class CloudSessionRecordingStore;
class SqlDurableOperationOutbox;
class TimerService;

// Records in the owner's cloud copy that a session's video offset was cleared here, only while
// the cloud still holds exactly the cleared offset and alignment.
class CloudVideoOffsetReconciler final : public SessionVideoOffsetReconciler {
public:
    static constexpr qint64 kPayloadVersion = 4;
    static constexpr int kRecoveryAttemptLimit = 8;

    using SignedInUser = std::function<std::optional<QString>()>;
    using LocalSessions = std::function<QCoro::Task<QList<SessionRecordingSummary>>()>;
    using Reportable = std::function<void(std::exception_ptr error, const Json &fields, const QString &message,
        const QString &crashReason)>;

    CloudVideoOffsetReconciler(CloudSessionRecordingStore &cloud, SqlDurableOperationOutbox &outbox,
        SignedInUser signedInUser, LocalSessions localSessions, Reportable reportable, const Clock &clock,
        TimerService &timers);

    QCoro::Task<DurableOperationDisposition> reconcile(DurableOperationContext &context) override;
    QCoro::Task<bool> reconcileDeadLetter(DurableOperation operation) override;

    // Fails with DurableOperationPermanentFailure, DurableOperationDeferred or a cloud failure.
    QCoro::Task<DurableOperationDisposition> run(DurableOperation operation);

private:
    CloudSessionRecordingStore &m_cloud;
    SqlDurableOperationOutbox &m_outbox;
    SignedInUser m_signedInUser;
    LocalSessions m_localSessions;
    Reportable m_reportable;
    const Clock &m_clock;
    TimerService &m_timers;
};

} // namespace quintrel
