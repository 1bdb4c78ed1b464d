#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/session_row_mapper.h"
#include "quintrel_core/features/session/data/db/sqlite_connection.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/session_data_layer_importer.h"

#include <algorithm>

namespace quintrel {

namespace {

template <typename Row>
std::vector<Row> mapRows(SqliteConnection &c, std::string_view sql, const SqlArgs &args = {})
{
    std::vector<Row> rows;
    c.forEachRow(sql, args, [&](const SqlRow &row) { rows.push_back(Row::map(row)); });
    return rows;
}

template <typename Row>
std::vector<Row> mapRows(const SqlResult &result)
{
    std::vector<Row> rows;
    rows.reserve(result.rowCount());
    for (int r = 0; r < result.rowCount(); ++r)
        rows.push_back(Row::map(SqlRow(result, r)));
    return rows;
}

QList<SessionRecordingSummary> loadAll(SqliteConnection &c)
{
    QList<SessionRecordingSummary> out;
    std::vector<SessionRow> rows = mapRows<SessionRow>(c, "SELECT * FROM sessions");
    if (rows.empty())
        return out;
    // Ordered by key, then position: each session's rows form one run.
    const std::vector<SessionLapRow> laps = mapRows<SessionLapRow>(c, "SELECT * FROM session_laps ORDER BY local_key, ordinal");
    const std::vector<TelemetryStreamRow> streams =
        mapRows<TelemetryStreamRow>(c, "SELECT * FROM telemetry_streams ORDER BY local_key, ordinal, stream_id");
    QHash<QString, std::pair<size_t, size_t>> lapRuns;
    QHash<QString, std::pair<size_t, size_t>> streamRuns;
    auto runsOf = [](const auto &rows, QHash<QString, std::pair<size_t, size_t>> &runs) {
        size_t start = 0;
        for (size_t i = 1; i <= rows.size(); ++i) {
            if (i == rows.size() || rows[i].localKey != rows[start].localKey) {
                runs.insert(rows[start].localKey, {start, i});
                start = i;
            }
        }
    };
    runsOf(laps, lapRuns);
    runsOf(streams, streamRuns);
    // The stored start is the session's UTC instant: sort on it before building summaries.
    std::stable_sort(rows.begin(), rows.end(), [](const SessionRow &a, const SessionRow &b) { return a.startedAtMs > b.startedAtMs; });
    out.reserve(static_cast<qsizetype>(rows.size()));
    SessionRowDecodeCache cache;
    for (const SessionRow &row : rows) {
        std::span<const SessionLapRow> sessionLaps;
        std::span<const TelemetryStreamRow> sessionStreams;
        if (auto it = lapRuns.constFind(row.localKey); it != lapRuns.constEnd())
            sessionLaps = std::span<const SessionLapRow>(laps).subspan(it->first, it->second - it->first);
        if (auto it = streamRuns.constFind(row.localKey); it != streamRuns.constEnd())
            sessionStreams = std::span<const TelemetryStreamRow>(streams).subspan(it->first, it->second - it->first);
        out << SessionRowMapper::toSummary(row, sessionLaps, sessionStreams, &cache);
    }
    return out;
}

} // namespace

QCoro::Task<std::unique_ptr<SqliteSessionRecordingRepository>> SqliteSessionRecordingRepository::open(
    SessionDatabase &database, FileSessionRecordingRepository &folders, PreferencesStore &preferences)
{
    auto repository = std::make_unique<SqliteSessionRecordingRepository>(database, folders);
    SessionDataLayerImporter importer(database, folders, preferences);
    co_await importer.runIfNeeded();
    co_return repository;
}

SqliteSessionRecordingRepository::SqliteSessionRecordingRepository(SessionDatabase &database, FileSessionRecordingRepository &folders)
    : m_db(database)
    , m_folders(folders)
{
}

QCoro::Task<QList<SessionRecordingSummary>> SqliteSessionRecordingRepository::loadSessions()
{
    std::function<QList<SessionRecordingSummary>(SqliteConnection &)> job = loadAll;
    co_return co_await m_db.read<QList<SessionRecordingSummary>>(std::move(job));
}

QCoro::Task<std::optional<SessionRecordingSummary>> SqliteSessionRecordingRepository::loadSessionByStorageKey(const QString &storageKey)
{
    const QString localKey = storageKey;
    std::function<std::optional<SessionRecordingSummary>(SqliteConnection &)> job =
        [localKey](SqliteConnection &c) -> std::optional<SessionRecordingSummary> {
        const SqlResult session = c.select("SELECT * FROM sessions WHERE local_key = ? LIMIT 1", {localKey});
        if (session.isEmpty())
            return std::nullopt;
        const auto laps = mapRows<SessionLapRow>(c.select("SELECT * FROM session_laps WHERE local_key = ? ORDER BY ordinal", {localKey}));
        const auto streams = mapRows<TelemetryStreamRow>(
            c.select("SELECT * FROM telemetry_streams WHERE local_key = ? ORDER BY ordinal, stream_id", {localKey}));
        return SessionRowMapper::toSummary(SessionRow::map(SqlRow(session, 0)), laps, streams);
    };
    co_return co_await m_db.read<std::optional<SessionRecordingSummary>>(std::move(job));
}

QCoro::Task<> SqliteSessionRecordingRepository::saveSession(const SessionRecordingSummary &session)
{
    return save(session, std::nullopt);
}

QCoro::Task<> SqliteSessionRecordingRepository::saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &session)
{
    return save(session, std::optional<std::optional<bool>>(session.cloudTelemetryPendingDownload));
}

QCoro::Task<> SqliteSessionRecordingRepository::save(SessionRecordingSummary summary, std::optional<std::optional<bool>> pendingDownload)
{
    const QString key = summary.storageKey();
    SessionRowExtras extras;
    extras.cloudTelemetryPendingDownload = pendingDownload;
    SessionRowSet rows = SessionRowMapper::toRowSet(summary, key, extras);
    rows.session.validateIntegrity(true);
    for (const auto &lap : rows.laps)
        lap.validateIntegrity(true);
    for (const auto &stream : rows.streams)
        stream.validateIntegrity(true);
    // A stored session keeps its notes and their publish flag.
    QStringList updateColumns = rows.session.presentColumns();
    updateColumns.removeAll(QStringLiteral("local_key"));
    updateColumns.removeAll(QStringLiteral("notes"));
    updateColumns.removeAll(QStringLiteral("notes_pending_publish"));
    std::vector<SqlBatchStatement> children;
    if (!rows.laps.empty()) {
        SqlBatchStatement laps{rows.laps.front().insertSql(), {}};
        for (const auto &lap : rows.laps)
            laps.runs.push_back(lap.presentValues());
        children.push_back(std::move(laps));
    }
    if (!rows.streams.empty()) {
        SqlBatchStatement streams{rows.streams.front().insertSql(), {}};
        for (const auto &stream : rows.streams)
            streams.runs.push_back(stream.presentValues());
        children.push_back(std::move(streams));
    }
    std::function<void(SqliteConnection &)> body = [upsert = rows.session.upsertSql(updateColumns),
                                                    values = rows.session.presentValues(), key,
                                                    children = std::move(children)](SqliteConnection &c) {
        c.execute(upsert, values);
        c.execute("DELETE FROM session_laps WHERE local_key = ?", {key});
        c.execute("DELETE FROM telemetry_streams WHERE local_key = ?", {key});
        if (!children.empty())
            c.runBatch(children);
    };
    co_await m_db.transaction<void>(std::move(body));
}

QCoro::Task<> SqliteSessionRecordingRepository::writeSessionNotes(const QString &storageKey, const std::optional<QString> &notes,
                                                                  bool notesPendingPublish)
{
    const std::optional<QString> normalized = normalizeSessionNotes(notes);
    auto update = m_db.execute("UPDATE sessions SET notes = ?, notes_pending_publish = ? WHERE local_key = ?",
                               {sqlValue(normalized), sqlBool(notesPendingPublish), storageKey});
    co_await std::move(update);
}

QCoro::Task<QStringList> SqliteSessionRecordingRepository::loadStorageKeysOwingSessionNotes()
{
    auto query = m_db.select("SELECT local_key FROM sessions WHERE notes_pending_publish = 1");
    const SqlResult result = co_await std::move(query);
    QStringList keys;
    for (int r = 0; r < result.rowCount(); ++r)
        keys << SqlRow(result, r).text("local_key");
    co_return keys;
}

QCoro::Task<> SqliteSessionRecordingRepository::deleteSession(const SessionRecordingSummary &session)
{
    const QString key = session.storageKey();
    // The folder store names the folder through the one session-folder mapping, which refuses
    // keys that could leave the sessions folder; a missing folder is skipped.
    auto removeFolder = m_folders.deleteSession(session);
    co_await std::move(removeFolder);
    auto removeRow = m_db.execute("DELETE FROM sessions WHERE local_key = ?", {key});
    co_await std::move(removeRow);
}

QCoro::Task<GpsSampleList> SqliteSessionRecordingRepository::loadGpsSamples(const SessionRecordingSummary &session)
{
    return m_folders.loadGpsSamples(session);
}

QCoro::Task<TelemetrySampleList> SqliteSessionRecordingRepository::loadObdSamples(const SessionRecordingSummary &session)
{
    return m_folders.loadObdSamples(session);
}

QCoro::Task<HeartRateSampleList> SqliteSessionRecordingRepository::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    return m_folders.loadHeartRateSamples(session);
}

QCoro::Task<SessionCanBusChannelData> SqliteSessionRecordingRepository::loadCanBusChannels(const SessionRecordingSummary &session)
{
    return m_folders.loadCanBusChannels(session);
}

QCoro::Task<std::any> SqliteSessionRecordingRepository::computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                                                       ErasedSessionComputation compute,
                                                                                       LoadedSessionOptions options)
{
    options.includeObd = true;
    options.includeHeartRate = true;
    return m_folders.computeOverLoadedSessionErased(session, std::move(compute), options);
}

QCoro::Task<std::shared_ptr<GpsSampleWriter>> SqliteSessionRecordingRepository::openGpsSampleWriter(const QString &storageKey)
{
    return m_folders.openGpsSampleWriter(storageKey);
}

QCoro::Task<std::shared_ptr<ObdSampleWriter>> SqliteSessionRecordingRepository::openObdSampleWriter(const QString &storageKey)
{
    return m_folders.openObdSampleWriter(storageKey);
}

QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> SqliteSessionRecordingRepository::openHeartRateSampleWriter(const QString &storageKey)
{
    return m_folders.openHeartRateSampleWriter(storageKey);
}

QCoro::Task<std::shared_ptr<CanBusSampleWriter>> SqliteSessionRecordingRepository::openCanBusSampleWriter(const QString &storageKey,
                                                                                                          const QStringList &channels)
{
    return m_folders.openCanBusSampleWriter(storageKey, channels);
}

} // namespace quintrel
