#pragma once

#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// What exports read sessions through: every session, its streams and its own video file.
class VideoExportSessionRepository : public SessionStreamSource {
public:
    virtual QCoro::Task<QList<SessionRecordingSummary>> loadSessions() = 0;
    virtual QCoro::Task<std::optional<QString>> loadVideoFilePath(const SessionRecordingSummary &session) = 0;
};

} // namespace quintrel
