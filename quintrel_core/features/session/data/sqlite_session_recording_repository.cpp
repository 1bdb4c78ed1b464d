#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/session_row_loader.h"
#include "quintrel_core/features/session/data/db/session_row_mapper.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/session_data_layer_importer.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace quintrel {

namespace {

// One table's rows of a save: their inserts and the select of the rows stored for the key.
struct ChildRows {
    std::vector<SqlBatchStatement> inserts;
    std::string storedSql;
    size_t columnCount = 0;
};

// What a save finds of a table's rows stored for the key.
enum class StoredRows { none, asGiven, others };

// Whether the rows stored for the key are exactly the rows the save would write, cell by cell
// in insert order (then deleting and writing them again would change nothing), or absent (then
// there is nothing to delete).
StoredRows storedRows(SqliteConnection &c, const ChildRows &rows, const QString &key)
{
    if (rows.storedSql.empty())
        return StoredRows::others;
    size_t chunk = 0;
    size_t offset = 0;
    auto next = [&]() -> const SqlValue * {
        while (chunk < rows.inserts.size() && offset >= rows.inserts[chunk].runs.front().size()) {
            ++chunk;
            offset = 0;
        }
        return chunk < rows.inserts.size() ? &rows.inserts[chunk].runs.front()[offset++] : nullptr;
    };
    bool same = true;
    bool any = false;
    c.forEachCursorRow(rows.storedSql, {key}, [&](const SqliteRowCursor &stored) {
        any = true;
        for (int i = 0; same && i < static_cast<int>(rows.columnCount); ++i) {
            const SqlValue *given = next();
            same = given && stored.holds(i, *given);
        }
    });
    if (!any)
        return rows.inserts.empty() ? StoredRows::asGiven : StoredRows::none;
    return same && next() == nullptr ? StoredRows::asGiven : StoredRows::others;
}

} // namespace

struct SqliteSessionRecordingRepository::SaveSqlTexts {
    // Rows of one table (all with the same columns) go in as INSERTs of up to this many rows
    // each: one statement run per chunk instead of one per row.
    static constexpr size_t rowsPerInsert = 32;

    std::map<std::tuple<const SqlTableSpec *, quint64, size_t>, std::string> texts;

    template <typename Build>
    const std::string &text(const SqlCompanion &row, size_t rows, Build build)
    {
        const auto key = std::make_tuple(&row.table(), row.presentMask(), rows);
        auto it = texts.find(key);
        if (it == texts.end())
            it = texts.emplace(key, build()).first;
        return it->second;
    }

    // Inserts the session's row, or updates every given column of the stored row but its
    // notes and their publish flag, which a stored session keeps.
    const std::string &upsert(const SqlCompanion &session)
    {
        return text(session, 0, [&] {
            QStringList updateColumns = session.presentColumns();
            updateColumns.removeAll(QStringLiteral("local_key"));
            updateColumns.removeAll(QStringLiteral("notes"));
            updateColumns.removeAll(QStringLiteral("notes_pending_publish"));
            return session.upsertSql(updateColumns);
        });
    }

    // The rows are spent: their values move into the statements.
    void appendInserts(std::vector<SqlBatchStatement> &batch, std::vector<SqlCompanion> &rows)
    {
        for (size_t first = 0; first < rows.size(); first += rowsPerInsert) {
            const size_t count = std::min(rowsPerInsert, rows.size() - first);
            const std::string &sql = text(rows[first], count, [&] {
                std::string single = rows[first].insertSql();
                const std::string tuple = single.substr(single.rfind(" VALUES ") + 8);
                for (size_t i = 1; i < count; ++i)
                    single += ", " + tuple;
                return single;
            });
            SqlBatchStatement statement{sql, {SqlArgs{}}};
            SqlArgs &args = statement.runs.front();
            args.reserve(count * rows[first].table().columns.size());
            for (size_t i = first; i < first + count; ++i)
                rows[i].movePresentValuesTo(args);
            batch.push_back(std::move(statement));
        }
    }

    // The select that gives the stored rows of a key in the order of their inserts; empty when
    // the rows do not give every column, so that they are never found stored as given.
    std::string storedRowsSql(const SqlTableSpec &table, const std::vector<SqlCompanion> &rows)
    {
        const quint64 every = table.columns.size() >= 64 ? ~quint64(0) : (quint64(1) << table.columns.size()) - 1;
        if (!rows.empty() && rows.front().presentMask() != every)
            return {};
        return SessionRowLoader::selectSql(table) + " WHERE local_key = ? ORDER BY ordinal";
    }
};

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
    , m_saveSql(std::make_shared<SaveSqlTexts>())
{
}

QCoro::Task<QList<SessionRecordingSummary>> SqliteSessionRecordingRepository::loadSessions()
{
    std::function<QList<SessionRecordingSummary>(SqliteConnection &)> job = SessionRowLoader::loadAll;
    co_return co_await m_db.read<QList<SessionRecordingSummary>>(std::move(job));
}

QCoro::Task<std::optional<SessionRecordingSummary>> SqliteSessionRecordingRepository::loadSessionByStorageKey(const QString &storageKey)
{
    const QString localKey = storageKey;
    std::function<std::optional<SessionRecordingSummary>(SqliteConnection &)> job =
        [localKey](SqliteConnection &c) { return SessionRowLoader::loadOne(c, localKey); };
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
    ChildRows laps{{}, m_saveSql->storedRowsSql(sessionLapsTable(), rows.laps), sessionLapsTable().columns.size()};
    m_saveSql->appendInserts(laps.inserts, rows.laps);
    ChildRows streams{{}, m_saveSql->storedRowsSql(telemetryStreamsTable(), rows.streams), telemetryStreamsTable().columns.size()};
    m_saveSql->appendInserts(streams.inserts, rows.streams);
    std::function<void(SqliteConnection &)> body = [upsert = m_saveSql->upsert(rows.session),
                                                    values = rows.session.presentValues(), key, laps = std::move(laps),
                                                    streams = std::move(streams)](SqliteConnection &c) {
        c.execute(upsert, values);
        // Laps and streams stored exactly as given stay as they are: most saves of a stored
        // session change only its own row.
        const StoredRows storedLaps = storedRows(c, laps, key);
        const StoredRows storedStreams = storedRows(c, streams, key);
        const bool lapsKept = storedLaps == StoredRows::asGiven;
        const bool streamsKept = storedStreams == StoredRows::asGiven;
        if (storedLaps == StoredRows::others)
            c.execute("DELETE FROM session_laps WHERE local_key = ?", {key});
        if (storedStreams == StoredRows::others)
            c.execute("DELETE FROM telemetry_streams WHERE local_key = ?", {key});
        if (!lapsKept && !streamsKept) {
            if (!laps.inserts.empty() || !streams.inserts.empty())
                c.runBatches({laps.inserts, streams.inserts});
        } else if (!lapsKept && !laps.inserts.empty()) {
            c.runBatch(laps.inserts);
        } else if (!streamsKept && !streams.inserts.empty()) {
            c.runBatch(streams.inserts);
        }
    };
    // Saves that queue up behind one another share a commit; each completes once it is durable.
    co_await m_db.groupedTransaction(std::move(body));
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
