#include "quintrel_core/features/session/data/db/session_row_loader.h"

#include "quintrel_core/features/session/data/db/session_row_mapper.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QtCore/QHash>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <span>
#include <thread>
#include <utility>

namespace quintrel {

namespace {

std::string buildSelectSql(const SqlTableSpec &table)
{
    QStringList names;
    for (const auto &column : table.columns)
        names << column.name;
    return ("SELECT " + names.join(", ") + " FROM " + table.name).toStdString();
}

const std::string &sessionsSql() { return SessionRowLoader::selectSql(sessionsTable()); }
const std::string &lapsSql() { return SessionRowLoader::selectSql(sessionLapsTable()); }
const std::string &streamsSql() { return SessionRowLoader::selectSql(telemetryStreamsTable()); }

// SQLite orders text by its UTF-8 bytes.
bool utf8Less(const QString &a, const QString &b)
{
    return a.toUtf8() < b.toUtf8();
}

bool lapBefore(const SessionLapRow &a, const SessionLapRow &b) { return a.ordinal < b.ordinal; }

bool streamBefore(const TelemetryStreamRow &a, const TelemetryStreamRow &b)
{
    if (a.ordinal != b.ordinal)
        return a.ordinal < b.ordinal;
    return utf8Less(a.streamId, b.streamId);
}

// Rows of one table in scan order, each with the index of its session; rows of keys without a
// session are dropped.
template <typename Row>
struct OwnedRows {
    std::vector<Row> rows;
    std::vector<quint32> owners;
    // Whether every session's rows came as one unbroken run, as a save writes them.
    bool contiguous = true;
};

template <typename Row, typename Read>
OwnedRows<Row> readOwned(SqliteConnection &c, const SqlTableSpec &table, const QHash<QString, quint32> &sessionIndex, Read read)
{
    OwnedRows<Row> out;
    c.forEachCursorRow("SELECT count(*) FROM " + table.name.toStdString(), {}, [&](const SqliteRowCursor &row) {
        const auto count = static_cast<size_t>(std::max<qint64>(row.integer(0), 0));
        out.rows.reserve(count);
        out.owners.reserve(count);
    });
    std::vector<bool> seen(static_cast<size_t>(sessionIndex.size()), false);
    std::optional<QString> lastKey; // held, so that its text cannot be freed and its address reused
    std::optional<quint32> lastOwner;
    c.forEachCursorRow(SessionRowLoader::selectSql(table), {}, [&](const SqliteRowCursor &cursor) {
        Row row = read(cursor);
        // Repeated keys share one string: a session's rows mostly follow one another.
        if (!lastKey || row.localKey.constData() != lastKey->constData()) {
            lastKey = row.localKey;
            const auto it = sessionIndex.constFind(row.localKey);
            const std::optional<quint32> owner = it == sessionIndex.constEnd() ? std::nullopt : std::optional<quint32>(*it);
            if (owner && owner != lastOwner) {
                if (seen[*owner])
                    out.contiguous = false;
                seen[*owner] = true;
            }
            lastOwner = owner;
        }
        if (!lastOwner)
            return;
        out.rows.push_back(std::move(row));
        out.owners.push_back(*lastOwner);
    });
    return out;
}
// Each session's rows as one run, sorted when a run is out of order. Rows that came in one run
// per session stay where they are; otherwise a counting sort moves them into `grouped`, keeping
// their scan order within a session.
template <typename Row, typename Before>
std::vector<std::span<Row>> groupBySession(OwnedRows<Row> &owned, size_t sessionCount, std::vector<Row> &grouped, Before before)
{
    std::vector<std::span<Row>> runs(sessionCount);
    if (owned.contiguous) {
        grouped = std::move(owned.rows);
        size_t start = 0;
        for (size_t i = 1; i <= grouped.size(); ++i) {
            if (i == grouped.size() || owned.owners[i] != owned.owners[start]) {
                runs[owned.owners[start]] = std::span<Row>(grouped).subspan(start, i - start);
                start = i;
            }
        }
    } else {
        std::vector<size_t> starts(sessionCount + 1, 0);
        for (quint32 owner : owned.owners)
            ++starts[owner + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        std::vector<size_t> next(starts.begin(), starts.end() - 1);
        grouped.resize(owned.rows.size());
        for (size_t i = 0; i < owned.rows.size(); ++i)
            grouped[next[owned.owners[i]]++] = std::move(owned.rows[i]);
        for (size_t s = 0; s < sessionCount; ++s)
            runs[s] = std::span<Row>(grouped).subspan(starts[s], starts[s + 1] - starts[s]);
    }
    owned = {};
    for (auto &run : runs) {
        if (!std::is_sorted(run.begin(), run.end(), before))
            std::stable_sort(run.begin(), run.end(), before);
    }
    return runs;
}

using LapRun = std::pair<quint32, std::vector<SessionLapRow>>;

// A save writes a session's rows of a table together, so a scan of the table meets them as one
// run per session: each run goes to deliver(owner, run) as it ends, which gives back the vector
// the next run fills. Gives false, having stopped handing on, when a session's rows turn up in
// a second run.
template <typename Row, typename Read, typename Deliver>
bool scanRuns(SqliteConnection &c, const SqlTableSpec &table, Read read, const QHash<QString, quint32> &sessionIndex,
              std::vector<Row> run, Deliver deliver)
{
    std::vector<bool> seen(static_cast<size_t>(sessionIndex.size()), false);
    std::optional<quint32> runOwner;
    std::optional<QString> lastKey; // held, so that its text cannot be freed and its address reused
    std::optional<quint32> lastOwner;
    bool apart = false;
    auto finishRun = [&] {
        if (runOwner && !apart)
            run = deliver(*runOwner, std::move(run));
        else
            run.clear();
    };
    c.forEachCursorRow(SessionRowLoader::selectSql(table), {}, [&](const SqliteRowCursor &cursor) {
        if (apart)
            return;
        Row row = read(cursor);
        if (!lastKey || row.localKey.constData() != lastKey->constData()) {
            lastKey = row.localKey;
            const auto it = sessionIndex.constFind(row.localKey);
            lastOwner = it == sessionIndex.constEnd() ? std::nullopt : std::optional<quint32>(*it);
        }
        if (lastOwner != runOwner) {
            finishRun();
            runOwner = lastOwner;
            if (runOwner && seen[*runOwner]) {
                apart = true;
                return;
            }
            if (runOwner)
                seen[*runOwner] = true;
        }
        if (runOwner)
            run.push_back(std::move(row));
    });
    finishRun();
    return !apart;
}

using StreamList = QList<SessionTelemetryStreamSummary>;

// Each session's streams, mapped as the scan meets them; a session whose streams lie apart (edited
// by hand, or by an older build) has them all grouped first.
std::vector<StreamList> loadStreamLists(SqliteConnection &c, const QHash<QString, quint32> &sessionIndex, size_t sessionCount)
{
    std::vector<StreamList> lists(sessionCount);
    auto map = [](StreamList &list, std::span<TelemetryStreamRow> run) {
        if (!std::is_sorted(run.begin(), run.end(), streamBefore))
            std::stable_sort(run.begin(), run.end(), streamBefore);
        list.reserve(static_cast<qsizetype>(run.size()));
        for (const TelemetryStreamRow &row : run)
            list << SessionRowMapper::toStreamSummary(row);
    };
    const bool together = scanRuns<TelemetryStreamRow>(c, telemetryStreamsTable(), SessionRowLoader::readStream, sessionIndex, {},
                                                       [&](quint32 owner, std::vector<TelemetryStreamRow> run) {
                                                           map(lists[owner], run);
                                                           run.clear();
                                                           return run;
                                                       });
    if (together)
        return lists;
    lists.assign(sessionCount, {});
    auto owned = readOwned<TelemetryStreamRow>(c, telemetryStreamsTable(), sessionIndex, SessionRowLoader::readStream);
    std::vector<TelemetryStreamRow> grouped;
    const auto runs = groupBySession(owned, sessionCount, grouped, streamBefore);
    for (size_t i = 0; i < sessionCount; ++i)
        map(lists[i], runs[i]);
    return lists;
}

// Runs of laps waiting for the thread that maps them, handed over in batches. A scan that gets
// ahead waits: the runs it would fill meanwhile are fresh memory, which costs more than waiting.
class LapRunQueue {
public:
    static constexpr size_t maxWaiting = 4;

    void push(std::vector<LapRun> batch)
    {
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [&] { return m_batches.size() < maxWaiting; });
            m_batches.push_back(std::move(batch));
        }
        m_wake.notify_one();
    }
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_one();
    }
    // Empty once closed and drained.
    std::vector<LapRun> pop()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_closed || !m_batches.empty(); });
        if (m_batches.empty())
            return {};
        std::vector<LapRun> batch = std::move(m_batches.front());
        m_batches.pop_front();
        lock.unlock();
        m_room.notify_one();
        return batch;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<std::vector<LapRun>> m_batches;
    bool m_closed = false;
};

constexpr size_t kRunsPerBatch = 32;

} // namespace

const std::string &SessionRowLoader::selectSql(const SqlTableSpec &table)
{
    static const std::string sessions = buildSelectSql(sessionsTable());
    static const std::string laps = buildSelectSql(sessionLapsTable());
    static const std::string streams = buildSelectSql(telemetryStreamsTable());
    if (&table == &sessionsTable())
        return sessions;
    if (&table == &sessionLapsTable())
        return laps;
    if (&table == &telemetryStreamsTable())
        return streams;
    throw std::invalid_argument("No row reader for table " + table.name.toStdString() + ".");
}

// The readers take the columns in table order, as selectSql lists them.
SessionRow SessionRowLoader::readSession(const SqliteRowCursor &r)
{
    SessionRow s;
    int i = 0;
    s.localKey = r.text(i++);
    s.sessionId = r.text(i++);
    s.ownerUid = r.optText(i++);
    s.carId = r.text(i++);
    s.trackId = r.text(i++);
    s.layoutId = r.optText(i++);
    s.startedAtMs = r.integer(i++);
    s.stoppedAtMs = r.integer(i++);
    s.recordedUtcOffsetMinutes = r.optInteger(i++);
    s.phase = r.text(i++);
    s.bestLapMs = r.optInteger(i++);
    s.bestEligibleLapMs = r.optInteger(i++);
    s.lapCount = r.optInteger(i++);
    s.firebaseSaveState = r.text(i++);
    s.firebaseSavedAtMs = r.optInteger(i++);
    s.carName = r.text(i++);
    s.trackName = r.text(i++);
    s.layoutName = r.optText(i++);
    s.weatherCondition = r.text(i++);
    s.carMaxRpm = r.integer(i++);
    s.forwardGearCount = r.integer(i++);
    s.telemetrySampleCount = r.integer(i++);
    s.videoTelemetryOffsetMs = r.integer(i++);
    s.videoAlignmentId = r.optText(i++);
    s.videoAlignmentPendingPublish = r.boolean(i++);
    s.videoAlignmentFootageId = r.optText(i++);
    s.errorMessage = r.optText(i++);
    s.importSource = r.optText(i++);
    s.importFingerprint = r.optText(i++);
    s.vehicleType = r.optText(i++);
    s.videoCaptureWindowJson = r.optText(i++);
    s.audioSlatesJson = r.optText(i++);
    s.syntheticGearProfileJson = r.optText(i++);
    s.coastProfileJson = r.optText(i++);
    s.dataQualityIssuesJson = r.text(i++);
    s.deviceIdentityJson = r.optText(i++);
    s.telemetryFilesJson = r.optText(i++);
    s.gpsSampleRateResolved = r.optBoolean(i++);
    s.cloudTelemetryPendingDownload = r.optBoolean(i++);
    s.syncRevision = r.integer(i++);
    s.syncPending = r.boolean(i++);
    s.syncCloudHash = r.optText(i++);
    s.syncAuthoredLocally = r.optBoolean(i++);
    s.notes = r.optText(i++);
    s.notesPendingPublish = r.optBoolean(i++);
    return s;
}

SessionLapRow SessionRowLoader::readLap(const SqliteRowCursor &r)
{
    return {r.text(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4), r.integer(5), r.text(6), r.optText(7)};
}

TelemetryStreamRow SessionRowLoader::readStream(const SqliteRowCursor &r)
{
    return {r.text(0),         r.text(1),         r.integer(2),      r.text(3),         r.text(4),
            r.integer(5),      r.optText(6),      r.optText(7),      r.optText(8),      r.optText(9),
            r.optInteger(10),  r.optInteger(11),  r.optInteger(12),  r.optInteger(13),  r.optText(14),
            r.optText(15),     r.optText(16),     r.optText(17),     r.optInteger(18)};
}

QList<SessionRecordingSummary> SessionRowLoader::loadAll(SqliteConnection &c)
{
    QList<SessionRecordingSummary> out;
    std::vector<SessionRow> sessions;
    c.forEachCursorRow("SELECT count(*) FROM sessions", {},
                       [&](const SqliteRowCursor &row) { sessions.reserve(static_cast<size_t>(std::max<qint64>(row.integer(0), 0))); });
    c.forEachCursorRow(sessionsSql(), {}, [&](const SqliteRowCursor &row) { sessions.push_back(readSession(row)); });
    if (sessions.empty())
        return out;
    QHash<QString, quint32> sessionIndex;
    sessionIndex.reserve(static_cast<qsizetype>(sessions.size()));
    for (size_t i = 0; i < sessions.size(); ++i)
        sessionIndex.insert(sessions[i].localKey, static_cast<quint32>(i));

    // Scanned in storage order and grouped here: an ordered scan would visit the table once per row.
    std::vector<StreamList> streamLists = loadStreamLists(c, sessionIndex, sessions.size());

    // The stored start is the session's UTC instant: latest first, ties in storage order.
    std::vector<quint32> order(sessions.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](quint32 a, quint32 b) { return sessions[a].startedAtMs > sessions[b].startedAtMs; });
    std::vector<quint32> position(sessions.size());
    for (size_t k = 0; k < order.size(); ++k)
        position[order[k]] = static_cast<quint32>(k);
    out.resize(static_cast<qsizetype>(sessions.size()));
    SessionRecordingSummary *summaries = out.data();
    std::vector<bool> built(sessions.size(), false);
    auto build = [&](quint32 i, std::span<const SessionLapRow> laps, SessionRowDecodeCache &cache) {
        // A session may be built again once its laps turn out to lie apart: its streams stay.
        summaries[position[i]] = SessionRowMapper::toSummary(sessions[i], laps, streamLists[i], &cache);
        built[i] = true;
    };

    // The scan of the laps and the mapping of sessions whose laps are complete run side by side.
    // The runs come back to this thread to be emptied, so that only one thread counts their
    // texts, and to be filled again, so that the scan's memory stays what a few batches take.
    LapRunQueue queue;
    std::vector<std::vector<LapRun>> spent;
    std::mutex spentMutex;
    std::vector<std::vector<SessionLapRow>> spares;
    size_t lastRunSize = 0;
    auto spare = [&] {
        if (spares.empty()) {
            std::vector<std::vector<LapRun>> returned;
            {
                std::lock_guard lock(spentMutex);
                returned.swap(spent);
            }
            for (auto &batch : returned) {
                for (auto &[owner, run] : batch) {
                    run.clear();
                    spares.push_back(std::move(run));
                }
            }
        }
        if (spares.empty()) {
            std::vector<SessionLapRow> run;
            run.reserve(lastRunSize); // sessions of one library mostly have similar lap counts
            return run;
        }
        std::vector<SessionLapRow> run = std::move(spares.back());
        spares.pop_back();
        return run;
    };
    std::exception_ptr mapError;
    std::thread mapper([&] {
        SessionRowDecodeCache cache;
        for (std::vector<LapRun> batch = queue.pop(); !batch.empty(); batch = queue.pop()) {
            if (!mapError) {
                try {
                    for (auto &[owner, run] : batch) {
                        if (!std::is_sorted(run.begin(), run.end(), lapBefore))
                            std::stable_sort(run.begin(), run.end(), lapBefore);
                        build(owner, run, cache);
                    }
                } catch (...) {
                    mapError = std::current_exception();
                }
            }
            std::lock_guard lock(spentMutex);
            spent.push_back(std::move(batch));
        }
    });
    bool together = false;
    std::exception_ptr scanError;
    try {
        std::vector<LapRun> batch;
        together = scanRuns<SessionLapRow>(c, sessionLapsTable(), readLap, sessionIndex, spare(),
                                           [&](quint32 owner, std::vector<SessionLapRow> run) {
                                               lastRunSize = run.size();
                                               batch.emplace_back(owner, std::move(run));
                                               if (batch.size() >= kRunsPerBatch)
                                                   queue.push(std::exchange(batch, {}));
                                               return spare();
                                           });
        if (!batch.empty())
            queue.push(std::move(batch));
    } catch (...) {
        scanError = std::current_exception();
    }
    queue.close();
    mapper.join();
    spent.clear();
    if (scanError)
        std::rethrow_exception(scanError);
    if (mapError)
        std::rethrow_exception(mapError);

    SessionRowDecodeCache cache;
    if (!together) {
        // Some session's laps lie apart (edited by hand, or by an older build): group them all first.
        auto ownedLaps = readOwned<SessionLapRow>(c, sessionLapsTable(), sessionIndex, readLap);
        std::vector<SessionLapRow> laps;
        const auto lapRuns = groupBySession(ownedLaps, sessions.size(), laps, lapBefore);
        for (quint32 i = 0; i < sessions.size(); ++i)
            build(i, lapRuns[i], cache);
    }
    for (quint32 i = 0; i < sessions.size(); ++i) {
        if (!built[i])
            build(i, {}, cache);
    }
    return out;
}

std::optional<SessionRecordingSummary> SessionRowLoader::loadOne(SqliteConnection &c, const QString &localKey)
{
    static const std::string sessionSql = sessionsSql() + " WHERE local_key = ? LIMIT 1";
    static const std::string lapSql = lapsSql() + " WHERE local_key = ? ORDER BY ordinal";
    static const std::string streamSql = streamsSql() + " WHERE local_key = ? ORDER BY ordinal, stream_id";
    std::optional<SessionRow> session;
    c.forEachCursorRow(sessionSql, {localKey}, [&](const SqliteRowCursor &row) { session = readSession(row); });
    if (!session)
        return std::nullopt;
    std::vector<SessionLapRow> laps;
    c.forEachCursorRow(lapSql, {localKey}, [&](const SqliteRowCursor &row) { laps.push_back(readLap(row)); });
    std::vector<TelemetryStreamRow> streams;
    c.forEachCursorRow(streamSql, {localKey}, [&](const SqliteRowCursor &row) { streams.push_back(readStream(row)); });
    return SessionRowMapper::toSummary(*session, laps, streams);
}

} // namespace quintrel
