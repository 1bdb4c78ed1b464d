#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quintrel {

class DesktopSessionMirrorRepository;
class FileSessionTelemetryPayloadStore;
class SessionSyncStateStore;
class SqlDurableOperationOutbox;
struct SessionVideoMutationToken;

// The video export queue as deletions see it: its change events, and the sessions with a
// running export (none when that cannot be told, which counts as "maybe").
struct SessionVideoExportActivity {
    BroadcastStream<std::monostate> *events = nullptr;
    std::function<QCoro::Task<std::optional<QSet<QString>>>()> runningExportSessionIds;
};

// The sync engine as the desktop library drives it; the engine works over the mirror.
class SessionLibraryEngine : public SessionStreamSource {
public:
    // The local sessions, account-hidden ones included; may request a sync pass.
    virtual QCoro::Task<QList<SessionRecordingSummary>> loadSessions() = 0;
    virtual bool isVisibleToCurrentAccount(const SessionRecordingSummary &session) const = 0;
    virtual QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionCopy(const SessionRecordingSummary &session) = 0;
    virtual QCoro::Task<> saveVideoSyncOffset(const SessionRecordingSummary &session,
                                              const SessionVideoMutationToken &token) = 0;
    virtual QCoro::Task<> saveSessionNotes(const SessionRecordingSummary &session, const std::optional<QString> &notes) = 0;
    virtual QCoro::Task<> saveImportedSession(const SessionRecordingSummary &session) = 0;
    virtual QCoro::Task<> deleteSession(const SessionRecordingSummary &session) = 0;
    // The session with its cloud telemetry on disk (or still owing it when that failed softly).
    virtual QCoro::Task<SessionRecordingSummary> ensureTelemetryDownloaded(const SessionRecordingSummary &session) = 0;
    // One pulling pass of its own; fails with that pass's error.
    virtual QCoro::Task<> refreshSessionsFromCloud() = 0;

    // onError gets the failure of the change stream itself.
    virtual Subscription subscribeSessionChanges(std::function<void()> onChange,
                                                 std::function<void(std::exception_ptr)> onError) = 0;
    // When the latest complete cloud pull of the active user landed, if one did.
    virtual std::optional<QDateTime> lastFullPullAt() const = 0;
    virtual bool isSyncingSessions() const = 0;
    virtual BroadcastStream<bool> &sessionSyncingChanges() = 0;

    virtual void attachVideoExportActivity(const SessionVideoExportActivity &activity) = 0;
    // No further passes; timers cancelled; cloud failures from now on are expected.
    virtual void beginShutdown() = 0;
    virtual QCoro::Task<> dispose() = 0;
};

// What the library built for the engine; all of it outlives the engine.
struct SessionLibraryEngineParts {
    DesktopSessionMirrorRepository &mirror;
    SqlDurableOperationOutbox &outbox;
    SessionSyncStateStore &syncState;
    FileSessionTelemetryPayloadStore &payloads;
    // The engine's cloud pull for the active user reports its outcome here (null: success),
    // with its stack trace when one was taken.
    std::function<void(std::exception_ptr, std::optional<QString>)> recordCloudPullOutcome;
};

using SessionLibraryEngineFactory = std::function<std::unique_ptr<SessionLibraryEngine>(const SessionLibraryEngineParts &)>;

} // namespace quintrel
