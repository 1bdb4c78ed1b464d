#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"

namespace quintrel {

// Where the log import writes a new session: its sample files through the writers first,
// then the session itself, once every file is closed.
class ImportedSessionSink {
public:
    virtual ~ImportedSessionSink() = default;

    virtual QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &storageKey) = 0;
    virtual QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &storageKey) = 0;
    virtual QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &storageKey) = 0;
    virtual QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &storageKey,
                                                                                    const QStringList &channels) = 0;
    virtual QCoro::Task<> saveImportedSession(const SessionRecordingSummary &session) = 0;
    // Removes the stream files written for a key whose save did not happen, so nothing is left
    // behind that no session owns. A stored session of that key keeps its files.
    virtual QCoro::Task<> discardImportedStreams(const QString &storageKey) = 0;
    // Every session of the install, hidden ones included, for duplicate checks.
    virtual QCoro::Task<QList<SessionRecordingSummary>> loadSessions() = 0;
};

} // namespace quintrel
