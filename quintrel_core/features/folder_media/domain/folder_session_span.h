#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QDateTime>

#include <algorithm>

namespace quintrel {

// A session as the folder matchers place recordings on it: UTC instants, at least 1 ms long.
struct FolderSessionSpan {
    QDateTime start;
    qint64 sessionMs = 1;
    QDateTime end;

    explicit FolderSessionSpan(const SessionRecordingSummary &session)
        : start(session.startedAtUtc())
        , sessionMs(std::max<qint64>(1, session.startedAtUtc().msecsTo(session.stoppedAtUtc())))
        , end(start.addMSecs(sessionMs))
    {
    }
};

} // namespace quintrel
