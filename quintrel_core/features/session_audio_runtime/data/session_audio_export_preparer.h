#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/data/session_audio_renderer.h"
#include "quintrel_core/features/session_audio/domain/session_audio_decoder.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

class SessionAudioRuntime;

// What the frozen mix reads of an export request.
struct SessionAudioExportPrimarySource {
    QString path;
    qint64 outputStartMs = 0;
    qint64 outputEndMs = 0;
    qint64 sourceStartMs = 0;
    qint64 sourceEndMs = 0;
};

struct SessionAudioExportWindow {
    QString sessionKey;
    qint64 startMs = 0; // on that session's telemetry timeline
    qint64 durationMs = 0;
};

struct SessionAudioExportRange {
    QString sourcePath;
    qint64 clipStartMs = 0;
    std::optional<qint64> clipEndMs;
    QList<SessionAudioExportPrimarySource> primaryVideoSources;
    QList<SessionAudioExportWindow> audioWindows;
};

struct SessionAudioExportSession {
    SessionRecordingSummary summary;
    qint64 phoneClockLagMs = 0;
};

// What the frozen mix reads of a prepare request.
struct SessionAudioExportRequest {
    SessionAudioExportSession session;
    Json audioSnapshots = Json::object(); // storage key -> audio snapshot, in order
    QMap<QString, SessionAudioExportSession> daySessions; // day-optimal contributors by storage key
};

// Freezes an export's session audio into one AAC mix named by a digest of everything that
// shapes it, so a resumed or repeated export reuses it. Mixes older than six hours are swept,
// except those an unfinished export still names.
class SessionAudioExportPreparer {
public:
    static constexpr qint64 kStaleMixMs = 6LL * 3600 * 1000;

    SessionAudioExportPreparer(SessionAudioRuntime &runtime, std::shared_ptr<SessionAudioEncoder> encoder,
                               const Clock &clock);

    // The mix path, or none when the request carries no audio snapshot. Throws
    // SessionAudioException or a file error.
    QCoro::Task<std::optional<QString>> prepare(SessionAudioExportRange range, SessionAudioExportRequest request,
                                                SessionAudioCancelCheck isCancelled);

    QString exportFolderFor(const SessionRecordingSummary &session) const;
    static QString digestOf(const Json &snapshots, const SessionAudioExportRange &range, qint64 endMs);

private:
    QCoro::Task<QList<ResolvedAudioSource>> resolveSnapshot(QString key, Json snapshot, SessionAudioExportRequest request,
                                                            SessionAudioCancelCheck isCancelled);
    QCoro::Task<> sweepStaleMixes(QString folder, QString keep);

    SessionAudioRuntime &m_runtime;
    std::shared_ptr<SessionAudioEncoder> m_encoder;
    const Clock &m_clock;
};

} // namespace quintrel
