#pragma once

#include "apps/desktop/features/agent_access/agent_session_analysis.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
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
class SessionStreamSource;

// The agent tools' only way into the session library: every read needs the signed-in
// account and is refused when it changed meanwhile; quitting and being offline become
// refusals the agent can read.
class AgentSessionReader {
public:
    using CurrentAccount = std::function<std::optional<QString>()>;
    using LoadSessions = std::function<QCoro::Task<QList<SessionRecordingSummary>>()>;
    using LoadSessionByKey = std::function<QCoro::Task<std::optional<SessionRecordingSummary>>(QString)>;

    struct Library {
        CurrentAccount currentAccount;
        LoadSessions loadSessions;
        LoadSessionByKey loadSessionByKey;
        // Loads a session's streams for a computation, restoring its telemetry first when needed.
        SessionStreamSource *streams = nullptr;
        BroadcastStream<std::monostate> *changes = nullptr;
    };

    static constexpr int kRestoresPerHour = 20;
    static constexpr int kCachedDigests = 4;
    static constexpr double kComparisonStepMetres = 5.0;

    // The restore budget reads the clock's monotonic time, so changing the system time
    // neither refills nor drains it.
    AgentSessionReader(Library library, const Clock &clock, TrackListLoader loadTracks = loadSharedTrackCatalog);
    AgentSessionReader(const AgentSessionReader &) = delete;
    AgentSessionReader &operator=(const AgentSessionReader &) = delete;

    // Newest start first.
    QCoro::Task<QList<SessionRecordingSummary>> sessions();
    // The session's digest, computed one read at a time and cached per account.
    QCoro::Task<Json> digest(QString sessionId);
    // The same digest without a copy: a cached call takes only the blocks it answers with.
    QCoro::Task<std::shared_ptr<const Json>> sharedDigest(QString sessionId);
    // Lap traces sampled by distance; built afresh each time, one read at a time.
    QCoro::Task<Json> lapTraces(QString sessionId, LapTraceRequest request);
    // Lap `lap` of one session against `otherLap` of another (or the same), section by section.
    QCoro::Task<Json> compareLaps(QString sessionId, int lap, int otherLap, QString otherSessionId);

private:
    QString requireAccount() const;
    void requireSameAccount(const QString &userId) const;
    QCoro::Task<SessionRecordingSummary> session(QString sessionId);
    void spendRestoreFor(const SessionRecordingSummary &summary);
    QCoro::Task<std::shared_ptr<const Json>> computeDigest(QString userId, QString sessionId);
    QCoro::Task<Json> computeLapTraces(QString userId, QString sessionId, LapTraceRequest request);
    QCoro::Task<Json> lapTraceForComparison(QString sessionId, int lap);

    Library m_library;
    const Clock &m_clock;
    TrackListLoader m_loadTracks;
    SerialQueue m_reads;
    std::deque<qint64> m_restoresMs;
    // Least recently used first.
    std::list<std::pair<QString, std::shared_ptr<const Json>>> m_digests;
    quint64 m_changeCount = 0;
    Subscription m_changesSubscription;
};

// Turns a library failure into the refusal the agent reads, or rethrows it as it is.
[[noreturn]] void rethrowAgentReadFailure(const std::exception_ptr &failure);

} // namespace quintrel
