#pragma once

#include "quintrel_core/features/session/data/db/session_database_tables.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <optional>
#include <string>

namespace quintrel {

class SqliteConnection;
class SqliteRowCursor;

// Reads stored sessions on the database thread: one scan of each table whatever the number
// of sessions, columns by position, laps and streams stitched to their session in memory.
// loadAll maps sessions on a second thread while it scans the laps.
class SessionRowLoader {
public:
    // Every session, latest start first.
    static QList<SessionRecordingSummary> loadAll(SqliteConnection &connection);
    static std::optional<SessionRecordingSummary> loadOne(SqliteConnection &connection, const QString &localKey);

    // "SELECT <every column in table order> FROM <table>" and the row read from it.
    static const std::string &selectSql(const SqlTableSpec &table);
    static SessionRow readSession(const SqliteRowCursor &row);
    static SessionLapRow readLap(const SqliteRowCursor &row);
    static TelemetryStreamRow readStream(const SqliteRowCursor &row);
};

} // namespace quintrel
