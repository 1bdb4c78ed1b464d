#pragma once

#include "quintrel_core/features/session/data/db/session_database_tables.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/sqlite/sql_encoded_row.h"

#include "quintrel_core/platform/json.h"

#include <QtCore/QHash>

#include <memory>
#include <span>
#include <vector>

namespace quintrel {

// The rows that store one session: its sessions row, one row per lap and per stream.
struct SessionRowSet {
    SqlCompanion session{sessionsTable()};
    std::vector<SqlCompanion> laps;
    std::vector<SqlCompanion> streams;
};

// Columns a caller may add to a session's row; each is not given, or given (null allowed).
struct SessionRowExtras {
    std::optional<std::optional<bool>> cloudTelemetryPendingDownload;
    std::optional<std::optional<QString>> ownerUid;
    std::optional<std::optional<qint64>> syncRevision;
    std::optional<std::optional<bool>> syncPending;
    std::optional<std::optional<QString>> syncCloudHash;
};

// Decoded JSON columns of one load keyed by their text: sessions of one car share profiles,
// and most device and file columns repeat.
struct SessionRowDecodeCache {
    QHash<QString, std::shared_ptr<const Json>> parsed;
    QHash<QString, std::optional<QList<int>>> missedSectors;
    QHash<QString, VideoCaptureWindow> captureWindows;
    QHash<QString, SyntheticGearProfile> gearProfiles; // key: gear count, "|", text
    QHash<QString, CoastProfile> coastProfiles;
};

// Turns a session summary into its rows and back. Stateless; the sync columns are written
// only when a caller hands them in and never read back.
class SessionRowMapper {
public:
    static SessionRowSet toRowSet(const SessionRecordingSummary &summary, const QString &localKey, const SessionRowExtras &extras = {});
    static SessionRecordingSummary toSummary(const SessionRow &session, std::span<const SessionLapRow> laps,
                                             std::span<const TelemetryStreamRow> streams,
                                             SessionRowDecodeCache *cache = nullptr);
    // The same with the session's streams already mapped, in their stored order.
    static SessionRecordingSummary toSummary(const SessionRow &session, std::span<const SessionLapRow> laps,
                                             QList<SessionTelemetryStreamSummary> streams, SessionRowDecodeCache *cache = nullptr);
    static SessionTelemetryStreamSummary toStreamSummary(const TelemetryStreamRow &stream);
};

// The rows of toRowSet encoded straight into values for binding, each row's cells in table
// order after the values already there. Each call gives the mask of the columns its rows give;
// a row that validateIntegrity would refuse on insert throws its error. Keeps where each column
// was found, for the rows of later saves.
class SessionRowEncoder {
public:
    quint64 encodeSessionRow(const SessionRecordingSummary &summary, const QString &localKey, const SessionRowExtras &extras,
                             SqlBoundValues &out);
    quint64 encodeLapRows(const SessionRecordingSummary &summary, const QString &localKey, SqlBoundValues &out);
    quint64 encodeStreamRows(const SessionRecordingSummary &summary, const QString &localKey, SqlBoundValues &out);

private:
    SqlColumnOrder m_session{sessionsTable()};
    SqlColumnOrder m_laps{sessionLapsTable()};
    SqlColumnOrder m_streams{telemetryStreamsTable()};
};

} // namespace quintrel
