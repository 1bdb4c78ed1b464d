#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <utility>
#include <variant>

namespace quintrel {

class Clock;

// The agent tools' only way into the session library: every read needs the signed-in
// account and is refused when it changed meanwhile; quitting and being offline become
// refusals the agent can read.
class AgentSessionReader {
public:
    using CurrentAccount = std::function<std::optional<QString>()>;
    using LoadSessions = std::function<QCoro::Task<QList<SessionRecordingSummary>>()>;
    using LoadSessionByKey = std::function<QCoro::Task<std::optional<SessionRecordingSummary>>(QString)>;
    // The analysis of one loaded session; restores its telemetry first when needed.
    using ComputeDigest = std::function<QCoro::Task<Json>(SessionRecordingSummary)>;

    struct Library {
        CurrentAccount currentAccount;
        LoadSessions loadSessions;
        LoadSessionByKey loadSessionByKey;
        BroadcastStream<std::monostate> *changes = nullptr;
    };

    static constexpr int kRestoresPerHour = 20;
    static constexpr int kCachedDigests = 4;

    // The restore budget reads the clock's monotonic time, so changing the system time
    // neither refills nor drains it.
    AgentSessionReader(Library library, ComputeDigest computeDigest, const Clock &clock);
    AgentSessionReader(const AgentSessionReader &) = delete;
    AgentSessionReader &operator=(const AgentSessionReader &) = delete;

    // Newest start first.
    QCoro::Task<QList<SessionRecordingSummary>> sessions();
    // The session's digest, computed one read at a time and cached per account.
    QCoro::Task<Json> digest(QString sessionId);

private:
    QString requireAccount() const;
    void requireSameAccount(const QString &userId) const;
    QCoro::Task<SessionRecordingSummary> session(QString sessionId);
    void spendRestoreFor(const SessionRecordingSummary &summary);
    QCoro::Task<Json> computeDigest(QString userId, QString sessionId);

    Library m_library;
    ComputeDigest m_computeDigest;
    const Clock &m_clock;
    SerialQueue m_reads;
    std::deque<qint64> m_restoresMs;
    // Least recently used first.
    std::list<std::pair<QString, Json>> m_digests;
    quint64 m_changeCount = 0;
    Subscription m_changesSubscription;
};

// Turns a library failure into the refusal the agent reads, or rethrows it as it is.
[[noreturn]] void rethrowAgentReadFailure(const std::exception_ptr &failure);

} // namespace quintrel
