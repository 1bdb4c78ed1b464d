#include "quintrel_core/features/session/data/sqlite_session_recording_repository.h"

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/session_row_loader.h"
#include "quintrel_core/features/session/data/db/session_row_mapper.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/session_data_layer_importer.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <map>
#include <tuple>

namespace quintrel {

namespace {

using SqlText = std::shared_ptr<const std::string>;

// One table's rows of a save: their inserts over the save's values and the select of the rows
// stored for the key.
struct ChildRows {
    SqlText storedSql; // none when the rows do not give every column
    size_t first = 0;  // the rows' cells, in insert order
    size_t count = 0;
    size_t columnCount = 0;
    size_t firstInsert = 0; // their inserts among the save's
    size_t insertCount = 0;
};

// A save as the database thread runs it: every value of its rows encoded there (again when its
// group is run again save by save), and the statements that take them.
struct SaveRows {
    SqlBoundValues values;
    SqlText upsert;
    size_t sessionCount = 0; // the session row's cells come first
    size_t keyCell = 0;
    std::vector<SqlText> texts; // the inserts' SQL, kept alive
    std::vector<SqlBoundRun> inserts; // the laps' inserts, then the streams'
    ChildRows laps;
    ChildRows streams;
};

// What a save finds of a table's rows stored for the key.
enum class StoredRows { none, asGiven, others };

// Whether the rows stored for the key are exactly the rows the save would write, cell by cell
// in insert order (then deleting and writing them again would change nothing), or absent (then
// there is nothing to delete).
StoredRows storedRows(SqliteConnection &c, const SaveRows &save, const ChildRows &rows)
{
    if (!rows.storedSql)
        return StoredRows::others;
    size_t next = rows.first;
    const size_t end = rows.first + rows.count;
    bool same = true;
    bool any = false;
    c.forEachCursorRow(*rows.storedSql, save.values, save.keyCell, 1, [&](const SqliteRowCursor &stored) {
        any = true;
        for (int i = 0; same && i < static_cast<int>(rows.columnCount); ++i) {
            same = next < end && stored.holds(i, save.values, next);
            ++next;
        }
    });
    if (!any)
        return rows.count == 0 ? StoredRows::asGiven : StoredRows::none;
    return same && next == end ? StoredRows::asGiven : StoredRows::others;
}

size_t presentCount(quint64 mask)
{
    return static_cast<size_t>(std::popcount(mask));
}

} // namespace

struct SqliteSessionRecordingRepository::SaveSqlTexts {
    // Rows of one table (all with the same columns) go in as INSERTs of up to this many rows
    // each: one statement run per chunk instead of one per row.
    static constexpr size_t rowsPerInsert = 32;

    std::map<std::tuple<const SqlTableSpec *, quint64, size_t>, SqlText> texts;

    template <typename Build>
    const SqlText &text(const SqlTableSpec &table, quint64 mask, size_t rows, Build build)
    {
        const auto key = std::make_tuple(&table, mask, rows);
        auto it = texts.find(key);
        if (it == texts.end())
            it = texts.emplace(key, std::make_shared<const std::string>(build())).first;
        return it->second;
    }

    // Inserts the session's row, or updates every given column of the stored row but its
    // notes and their publish flag, which a stored session keeps.
    const SqlText &upsert(quint64 mask)
    {
        const SqlTableSpec &table = sessionsTable();
        return text(table, mask, 0, [&] {
            const QStringList columns = table.columnNames(mask);
            QStringList updateColumns = columns;
            updateColumns.removeAll(QStringLiteral("local_key"));
            updateColumns.removeAll(QStringLiteral("notes"));
            updateColumns.removeAll(QStringLiteral("notes_pending_publish"));
            return table.upsertSql(columns, updateColumns);
        });
    }

    // Plans the inserts of rows encoded at [out.first, end of the values), all with the
    // columns of mask.
    void planInserts(SaveRows &save, ChildRows &out, const SqlTableSpec &table, quint64 mask, size_t rows)
    {
        const size_t perRow = presentCount(mask);
        out.firstInsert = save.inserts.size();
        out.count = save.values.size() - out.first;
        for (size_t first = 0; first < rows; first += rowsPerInsert) {
            const size_t count = std::min(rowsPerInsert, rows - first);
            const SqlText &sql = text(table, mask, count, [&] {
                std::string single = table.insertSql(table.columnNames(mask));
                const std::string tuple = single.substr(single.rfind(" VALUES ") + 8);
                for (size_t i = 1; i < count; ++i)
                    single += ", " + tuple;
                return single;
            });
            save.texts.push_back(sql);
            save.inserts.push_back({*sql, out.first + first * perRow, count * perRow});
        }
        out.insertCount = save.inserts.size() - out.firstInsert;
    }

    // The select that gives the stored rows of a key in the order of their inserts; none when
    // the rows do not give every column, so that they are never found stored as given.
    SqlText storedRowsSql(const SqlTableSpec &table, quint64 mask, size_t rows)
    {
        const quint64 every = table.columns.size() >= 64 ? ~quint64(0) : (quint64(1) << table.columns.size()) - 1;
        if (rows > 0 && mask != every)
            return {};
        auto &sql = stored[&table];
        if (!sql)
            sql = std::make_shared<const std::string>(SessionRowLoader::selectSql(table) + " WHERE local_key = ? ORDER BY ordinal");
        return sql;
    }

    std::map<const SqlTableSpec *, SqlText> stored;
    SessionRowEncoder encoder;

    // The rows of a save, encoded straight from the summary: no row of companions is built,
    // checked and freed.
    SaveRows encode(const SessionRecordingSummary &summary, std::optional<std::optional<bool>> pendingDownload)
    {
        SaveRows save;
        const QString key = summary.storageKey();
        SessionRowExtras extras;
        extras.cloudTelemetryPendingDownload = pendingDownload;
        SqlBoundValues &values = save.values;
        const size_t lapRows = static_cast<size_t>(summary.laps.size());
        const size_t streamRows = static_cast<size_t>(summary.telemetryStreams.size());
        const size_t cells = sessionsTable().columns.size() + 1 + lapRows * sessionLapsTable().columns.size()
            + streamRows * telemetryStreamsTable().columns.size();
        values.reserve(cells, 16 * cells);
        save.upsert = upsert(encoder.encodeSessionRow(summary, key, extras, values));
        save.sessionCount = values.size();
        save.keyCell = values.size();
        values.appendText(key);
        save.laps.first = values.size();
        const quint64 lapMask = encoder.encodeLapRows(summary, key, values);
        save.laps.storedSql = storedRowsSql(sessionLapsTable(), lapMask, lapRows);
        save.laps.columnCount = sessionLapsTable().columns.size();
        planInserts(save, save.laps, sessionLapsTable(), lapMask, lapRows);
        save.streams.first = values.size();
        const quint64 streamMask = encoder.encodeStreamRows(summary, key, values);
        save.streams.storedSql = storedRowsSql(telemetryStreamsTable(), streamMask, streamRows);
        save.streams.columnCount = telemetryStreamsTable().columns.size();
        planInserts(save, save.streams, telemetryStreamsTable(), streamMask, streamRows);
        return save;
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

namespace {

// A save's statements over its encoded values, on the database thread.
void runSave(SqliteConnection &c, const SaveRows &s)
{
    // The one check of the laps' and streams' references: they all name the session row that
    // this upsert inserted or updated, and nothing here deletes it or changes its key.
    bool inserted = false;
    if (c.executeUpsert(*s.upsert, s.values, 0, s.sessionCount, inserted) != 1)
        throw SqliteException(SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed");
    const std::span<const SqlBoundRun> all(s.inserts);
    if (inserted) {
        // A session row just inserted has no laps or streams but rows that outlived an earlier
        // row of its key without the cascade; those refuse the inserts, and then go first.
        try {
            c.runBatch(all, s.values);
        } catch (const SqliteException &e) {
            if ((e.code() & 0xff) != SQLITE_CONSTRAINT)
                throw;
            c.execute("DELETE FROM session_laps WHERE local_key = ?", s.values, s.keyCell, 1);
            c.execute("DELETE FROM telemetry_streams WHERE local_key = ?", s.values, s.keyCell, 1);
            c.runBatch(all, s.values);
        }
        return;
    }
    // Laps and streams stored exactly as given stay as they are: most saves of a stored
    // session change only its own row.
    const StoredRows storedLaps = storedRows(c, s, s.laps);
    const StoredRows storedStreams = storedRows(c, s, s.streams);
    const bool lapsKept = storedLaps == StoredRows::asGiven;
    const bool streamsKept = storedStreams == StoredRows::asGiven;
    if (storedLaps == StoredRows::others)
        c.execute("DELETE FROM session_laps WHERE local_key = ?", s.values, s.keyCell, 1);
    if (storedStreams == StoredRows::others)
        c.execute("DELETE FROM telemetry_streams WHERE local_key = ?", s.values, s.keyCell, 1);
    // The laps' inserts come right before the streams', so either or both run as one batch.
    const size_t first = lapsKept ? s.streams.firstInsert : s.laps.firstInsert;
    const size_t end = streamsKept ? s.laps.firstInsert + s.laps.insertCount : s.streams.firstInsert + s.streams.insertCount;
    if (!(lapsKept && streamsKept) && end > first)
        c.runBatch(all.subspan(first, end - first), s.values);
}

} // namespace

// The summary is copied, which shares its texts, and encoded on the database thread: a save's
// values are then written, bound and freed on one thread, and the calling thread does no more
// than the copy. A summary that cannot be stored fails its own save, as a failed commit does;
// the other saves of its group then run again, each in a commit of its own.
QCoro::Task<> SqliteSessionRecordingRepository::save(const SessionRecordingSummary &summary,
                                                     std::optional<std::optional<bool>> pendingDownload)
{
    TransactionBody body = [texts = m_saveSql, copied = summary, pendingDownload](SqliteConnection &c) {
        runSave(c, texts->encode(copied, pendingDownload));
    };
    // Saves that queue up behind one another share a commit; each completes once it is durable.
    return m_db.groupedTransaction(std::move(body), ReferenceChecks::byBody);
}

QCoro::Task<> SqliteSessionRecordingRepository::writeSessionNotes(const QString &storageKey, const std::optional<QString> &notes,
                                                                  bool notesPendingPublish)
{
    const std::optional<QString> normalized = normalizeSessionNotes(notes);
    auto update = m_db.execute("UPDATE sessions SET notes = ?, notes_pending_publish = ? WHERE local_key = ?",
                               {sqlValue(normalized), sqlBool(notesPendingPublish), storageKey});
    co_await std::move(update);
}

QCoro::Task<QStringList> SqliteSessionRecordingRepository::loadAllStorageKeys()
{
    auto query = m_db.select("SELECT local_key FROM sessions");
    const SqlResult result = co_await std::move(query);
    QStringList keys;
    for (int r = 0; r < result.rowCount(); ++r)
        keys << SqlRow(result, r).text("local_key");
    co_return keys;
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
