/*
 * Fills a library ahead of a run: it opens sessions.db in the given support folder, saves the
 * summaries one after another in list order, then closes the database.
 */
#pragma once

// Sessions put into a support folder's library before the program starts.

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>

namespace quintrel::testing {

inline void storeSessions(const QString &support, const QList<SessionRecordingSummary> &sessions)
{
    // Declared before the database opened with them, so both are still there when it is destroyed.
    SystemClock clock;
    QtTimerService timers;
    auto db = SessionDatabase::open(QDir(support).filePath("sessions.db"), clock, timers);
    FileSessionRecordingRepository folders(support);
    SqliteSessionRecordingRepository repository(*db, folders);
    for (const SessionRecordingSummary &session : sessions)
        runTask(repository.saveSession(session));
    // Comes after the last save; the repository built on *db is of no use past this point.
    runTask(db->close());
}

} // namespace quintrel::testing
