/*
 * Copies the sessions that the folder store loads, and the sync state kept beside them in the
 * preferences, into database rows. After the marker check, run() gives each session its own
 * transaction, then stores the scope hashes and active user, repairs download marks, deletes the
 * old manifests and preferences, and writes the marker. Cleanup needs a pass without failed
 * sessions; the marker also needs cleanup and repair to have succeeded. Until it is written, each
 * call repeats the work, skipping sessions already in the database and replacing the other rows.
 */
#include "quintrel_core/features/session/data/session_data_layer_importer.h"

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/session_row_mapper.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/preferences_store.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <map>
#include <set>

namespace quintrel {

namespace {

const QString kImportScope = QStringLiteral("sessions_db_import");
// After the prefix comes the session id for owners and revisions, "owner.session id" for cloud
// hashes and "owner.scope key" for scope hashes.
const QString kOwnerPrefix = QStringLiteral("sessions.sync.userId.");
const QString kRevisionPrefix = QStringLiteral("sessions.sync.revision.");
const QString kCloudHashPrefix = QStringLiteral("sessions.sync.cloudHash.");
const QString kScopeHashPrefix = QStringLiteral("sessions.sync.scopeHash.");
const QString kActiveUserKey = QStringLiteral("sessions.sync.activeUserId");
const QString kPendingIdsKey = QStringLiteral("sessions.sync.pendingIds");
const QString kMarkerKey = QStringLiteral("migratedVersion");
// Compared for equality, so a different stored value makes the import run again.
const QString kMarkerValue = QStringLiteral("2");

// Snapshot of the sync preferences, with map keys already stripped of their prefixes. It is read
// once before the session loop, so each session is matched by lookup alone.
struct LegacyPrefs {
    std::optional<QString> activeUserId;
    std::set<QString> pendingIds;
    std::map<QString, QString> owners;
    std::map<QString, qint64> revisions;
    std::map<QString, QString> cloudHashes;
    std::map<QString, QString> scopeHashes;
};

// Sorts the keys into maps in one pass. No prefix is the start of another, so the order of the
// branches does not matter. "sessions.sync.revision.abc" becomes revisions["abc"]; a key whose
// getter yields no value leaves no entry.
LegacyPrefs readPrefs(const PreferencesStore &prefs)
{
    LegacyPrefs state;
    for (const QString &key : prefs.keys()) {
        if (key.startsWith(kOwnerPrefix)) {
            if (auto v = prefs.getString(key))
                state.owners[key.mid(kOwnerPrefix.size())] = *v;
        } else if (key.startsWith(kRevisionPrefix)) {
            if (auto v = prefs.getInt(key))
                state.revisions[key.mid(kRevisionPrefix.size())] = *v;
        } else if (key.startsWith(kCloudHashPrefix)) {
            if (auto v = prefs.getString(key))
                state.cloudHashes[key.mid(kCloudHashPrefix.size())] = *v;
        } else if (key.startsWith(kScopeHashPrefix)) {
            if (auto v = prefs.getString(key))
                state.scopeHashes[key.mid(kScopeHashPrefix.size())] = *v;
        }
    }
    state.activeUserId = prefs.getString(kActiveUserKey);
    // A missing list counts as empty, and the set folds repeated ids together.
    for (const QString &id : prefs.getStringList(kPendingIdsKey).value_or(QStringList{}))
        state.pendingIds.insert(id);
    return state;
}

// Failure reports carry the shortened id, not the full one.
Json sessionParameter(const QString &id)
{
    Json parameters = Json::object();
    parameters["session"] = SessionDataLayerImporter::shortSessionId(id).toStdString();
    return parameters;
}

} // namespace

// All three are held by reference, so they must outlive the importer and an import that is still
// suspended.
SessionDataLayerImporter::SessionDataLayerImporter(SessionDatabase &database, FileSessionRecordingRepository &folders,
                                                   PreferencesStore &preferences)
    : m_db(database)
    , m_folders(folders)
    , m_preferences(preferences)
{
}

QString SessionDataLayerImporter::shortSessionId(const QString &id)
{
    // Eight characters or fewer come back unchanged; "abcdefghijk", with eleven, becomes
    // "...defghijk".
    return id.size() <= 8 ? id : "..." + id.right(8);
}

// Must cover the same keys that readPrefs() reads. A key read there but not matched here would
// survive the cleanup, and one matched only here would be deleted without having been imported.
bool SessionDataLayerImporter::isLegacyPrefKey(const QString &key)
{
    return key == kActiveUserKey || key == kPendingIdsKey || key.startsWith(kRevisionPrefix) || key.startsWith(kOwnerPrefix)
        || key.startsWith(kCloudHashPrefix) || key.startsWith(kScopeHashPrefix);
}

QCoro::Task<SessionImportResult> SessionDataLayerImporter::runIfNeeded()
{
    auto marker = m_db.select("SELECT value FROM data_layer_meta WHERE key = ?", {kMarkerKey});
    const SqlResult result = co_await std::move(marker);
    // A missing row, a null value and a different version all fall through to the import.
    if (!result.isEmpty() && SqlRow(result, 0).optText("value") == kMarkerValue)
        co_return SessionImportResult{};
    // The result type is empty, so callers cannot tell from it whether an import took place; the
    // counts go to the log. An exception that leaves run() reaches the caller through the await.
    auto traced = PerformanceMonitor::trace(QStringLiteral("app_start_session_db_migrate"), [this] { return run(); });
    co_await std::move(traced);
    co_return SessionImportResult{};
}

bool SessionDataLayerImporter::localFileMissing(const std::optional<QString> &localPath) const
{
    // Relative paths are resolved against the data folder. The test is for existence alone, not
    // for size or content.
    return !localPath || !QFileInfo::exists(QDir(m_folders.dataFolder()).filePath(*localPath));
}

// One stream is enough. Streams without a storage path are passed over, so a lost file that was
// never given one does not ask for a download.
bool SessionDataLayerImporter::cloudTelemetryMissingLocally(const SessionRecordingSummary &summary) const
{
    const auto streams = summary.normalizedTelemetryStreams();
    return std::any_of(streams.begin(), streams.end(),
                       [this](const auto &stream) { return stream.storagePath && localFileMissing(stream.localPath); });
}

QCoro::Task<> SessionDataLayerImporter::run()
{
    logbridge::write(LogLevel::debug, kImportScope, QStringLiteral("Starting session data-layer import."));
    auto loading = m_folders.loadSessions();
    const QList<SessionRecordingSummary> legacy = co_await std::move(loading);
    const LegacyPrefs prefs = readPrefs(m_preferences);
    // Keys already stored are skipped below. After a partly failed pass this keeps the rows
    // imported earlier, with whatever has changed in them since, from being overwritten by the old
    // manifest.
    auto presentQuery = m_db.select("SELECT local_key FROM sessions");
    const SqlResult presentRows = co_await std::move(presentQuery);
    std::set<QString> present;
    for (int r = 0; r < presentRows.rowCount(); ++r)
        present.insert(SqlRow(presentRows, r).text("local_key"));

    int imported = 0, skipped = 0, failed = 0;
    for (const SessionRecordingSummary &summary : legacy) {
        if (present.count(summary.id)) {
            ++skipped;
            continue;
        }
        // Kept beyond the handler, so that reporting and the failure count come after it; the loop
        // then goes on with the next session.
        std::exception_ptr error;
        try {
            std::optional<QString> owner;
            if (auto it = prefs.owners.find(summary.id); it != prefs.owners.end())
                owner = it->second;
            // Either sign suffices: what the summary itself implies, or a cloud-stored stream
            // whose local file is not on disk.
            const bool pendingDownload = summary.inferredLegacyCloudTelemetryPendingDownload() || cloudTelemetryMissingLocally(summary);
            SessionRowExtras extras;
            extras.cloudTelemetryPendingDownload = std::optional<bool>(pendingDownload);
            extras.ownerUid = owner;
            auto revision = prefs.revisions.find(summary.id);
            // Without a recorded revision the row gets an explicit 0 instead of an unset value.
            extras.syncRevision = std::optional<qint64>(revision != prefs.revisions.end() ? revision->second : 0);
            extras.syncPending = std::optional<bool>(prefs.pendingIds.count(summary.id) > 0);
            std::optional<QString> cloudHash;
            // The preference key contains the owner, so without one there is nothing to look up.
            // Owner "u1" and session "s1" are found under "u1.s1".
            if (owner) {
                if (auto it = prefs.cloudHashes.find(*owner + '.' + summary.id); it != prefs.cloudHashes.end())
                    cloudHash = it->second;
            }
            extras.syncCloudHash = cloudHash;
            SessionRowSet rows = SessionRowMapper::toRowSet(summary, summary.id, extras);
            // Checks and statement building come before the transaction, so whatever throws here
            // fails this session before its transaction is started.
            rows.session.validateIntegrity(true);
            std::vector<SqlBatchStatement> children;
            for (const auto *list : {&rows.laps, &rows.streams}) {
                if (list->empty())
                    continue;
                // One statement serves the whole list: the SQL comes from the first row and the
                // values from each row in turn. The rows of a list must therefore present the same
                // columns in the same order. Empty lists are skipped above because front() needs
                // an element.
                SqlBatchStatement statement{list->front().insertSql("REPLACE"), {}};
                for (const auto &row : *list) {
                    row.validateIntegrity(true);
                    statement.runs.push_back(row.presentValues());
                }
                children.push_back(std::move(statement));
            }
            // The closure holds its SQL and values itself and refers to nothing in the loop. The
            // session row goes in before its laps and streams, and all of them share one
            // transaction, so a session is not stored without its children.
            std::function<void(SqliteConnection &)> body = [insert = rows.session.insertSql(), values = rows.session.presentValues(),
                                                            children = std::move(children)](SqliteConnection &c) {
                c.execute(insert, values);
                if (!children.empty())
                    c.runBatch(children);
            };
            co_await m_db.transaction<void>(std::move(body));
            // Done after the transaction has succeeded, so a later summary with the same id counts
            // as skipped, while one that failed is not taken for stored.
            present.insert(summary.id);
            ++imported;
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            logbridge::recordNonFatal(error, QStringLiteral("import_session_failed"), kImportScope, sessionParameter(summary.id));
            ++failed;
        }
    }

    std::exception_ptr bookkeepingError;
    try {
        std::vector<SqlArgs> scopes;
        for (const auto &[key, hash] : prefs.scopeHashes) {
            // Split at the first dot: "u1.a.b" gives owner "u1" and scope key "a.b". "u1", ".a"
            // and "u1." lack one half and are passed over.
            const qsizetype dot = key.indexOf('.');
            if (dot <= 0 || dot == key.size() - 1)
                continue;
            scopes.push_back({key.left(dot), key.mid(dot + 1), hash});
        }
        if (!scopes.empty()) {
            std::vector<SqlBatchStatement> batch{
                {"INSERT OR REPLACE INTO session_scopes (owner_uid, scope_key, scope_hash) VALUES (?, ?, ?)", std::move(scopes)}};
            co_await m_db.batch(std::move(batch));
        }
        if (prefs.activeUserId) {
            auto active = m_db.execute("INSERT OR REPLACE INTO data_layer_meta (key, value) VALUES (?, ?)",
                                       {QStringLiteral("activeUserId"), *prefs.activeUserId});
            co_await std::move(active);
        }
    } catch (...) {
        bookkeepingError = std::current_exception();
    }
    if (bookkeepingError)
        logbridge::recordNonFatal(bookkeepingError, QStringLiteral("import_bookkeeping_failed"), kImportScope);

    qint64 repaired = 0;
    bool repairFailed = false;
    std::exception_ptr repairError;
    try {
        // Looks at all stream rows in the database, including those of sessions skipped above,
        // whose files may have gone missing since they were imported.
        repaired = co_await repairPendingDownloadMarkers();
    } catch (...) {
        repairError = std::current_exception();
    }
    if (repairError) {
        logbridge::recordNonFatal(repairError, QStringLiteral("repair_pending_download_failed"), kImportScope);
        repaired = 0;
        // A failed repair holds back the marker but not the cleanup, since the repair works from
        // database rows and files and needs neither manifests nor preferences.
        repairFailed = true;
    }

    int deletedManifests = 0, deletedPrefs = 0;
    bool cleanupFailed = false;
    // Zero failures means that each loaded summary was either imported now or already present.
    // Otherwise the old state stays, because the next pass has to read the failed sessions from
    // it.
    if (failed == 0) {
        try {
            // Manifests go first. If one cannot be removed the call throws, and the preferences
            // are left for the next pass.
            deletedManifests = deleteLegacyManifests();
            deletedPrefs = deleteLegacyPrefs();
        } catch (...) {
            logbridge::recordNonFatal(std::current_exception(), QStringLiteral("cleanup_legacy_state_failed"), kImportScope);
            cleanupFailed = true;
            deletedPrefs = 0;
        }
    }
    // Written last, so an interruption at an earlier step leads to another pass.
    if (failed == 0 && !cleanupFailed && !repairFailed) {
        auto mark = m_db.execute("INSERT OR REPLACE INTO data_layer_meta (key, value) VALUES (?, ?)", {kMarkerKey, kMarkerValue});
        co_await std::move(mark);
    }
    logbridge::write(LogLevel::info, kImportScope,
                     QStringLiteral("Session data-layer import complete: imported=%1 skipped=%2 failed=%3 repairedPendingDownloads=%4 "
                                    "deletedManifests=%5 deletedPrefs=%6 cleanupFailed=%7 repairFailed=%8.")
                         .arg(imported)
                         .arg(skipped)
                         .arg(failed)
                         .arg(repaired)
                         .arg(deletedManifests)
                         .arg(deletedPrefs)
                         .arg(cleanupFailed ? "true" : "false")
                         .arg(repairFailed ? "true" : "false"));
}

QCoro::Task<qint64> SessionDataLayerImporter::repairPendingDownloadMarkers()
{
    auto query = m_db.select("SELECT local_key, local_path FROM telemetry_streams WHERE storage_path IS NOT NULL");
    const SqlResult rows = co_await std::move(query);
    // A set, because several missing streams of one session should yield a single key.
    std::set<QString> missing;
    for (int r = 0; r < rows.rowCount(); ++r) {
        SqlRow row(rows, r);
        const auto localPath = row.optText("local_path");
        if (localFileMissing(localPath))
            missing.insert(row.text("local_key"));
    }
    if (missing.empty())
        co_return 0;
    QStringList marks;
    SqlArgs args;
    for (const auto &key : missing) {
        // One placeholder per key, so three keys give "IN (?, ?, ?)". The keys are bound as
        // arguments and never become part of the SQL text.
        marks << QStringLiteral("?");
        args.emplace_back(key);
    }
    // Rows already at 1 are left out, so the returned count covers newly raised marks only. NULL
    // needs its own test because in SQL "NULL = 0" is not true.
    const std::string sql = ("UPDATE sessions SET cloud_telemetry_pending_download = 1 WHERE local_key IN (" + marks.join(", ")
                             + ") AND (cloud_telemetry_pending_download = 0 OR cloud_telemetry_pending_download IS NULL)")
                                .toStdString();
    auto update = m_db.execute(sql, std::move(args));
    const qint64 changed = co_await std::move(update);
    if (changed > 0) {
        Json fields = Json::object();
        fields["sessions"] = changed;
        logbridge::write(LogLevel::warning, kImportScope,
                         QStringLiteral("Re-raised the pending-download marker on sessions whose cloud telemetry payloads are missing on disk."),
                         fields);
    }
    co_return changed;
}

// Removes the two manifest files from each session folder and leaves the folder and its other
// files, which stream rows may still point to. Without a sessions folder there is nothing to do.
int SessionDataLayerImporter::deleteLegacyManifests()
{
    int deleted = 0;
    const QDir root(QDir(m_folders.dataFolder()).filePath(QStringLiteral("sessions")));
    if (!root.exists())
        return 0;
    // The same folders the folder store reads manifests from, hidden ones included.
    for (const QFileInfo &entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
        for (const char *name : {"manifest.json", "manifest.json.tmp"}) {
            const QString path = QDir(entry.filePath()).filePath(QLatin1String(name));
            if (!QFileInfo::exists(path))
                continue;
            // The exception makes run() withhold the marker. A later pass steps over the files
            // already gone through the existence test above.
            if (!QFile::remove(path))
                throw std::runtime_error("Could not delete a legacy session manifest.");
            ++deleted;
        }
    }
    return deleted;
}

int SessionDataLayerImporter::deleteLegacyPrefs()
{
    int deleted = 0;
    for (const QString &key : m_preferences.keys()) {
        // Counts a key only when the store reports its removal; keys outside the sync set are not
        // touched.
        if (isLegacyPrefKey(key) && m_preferences.remove(key))
            ++deleted;
    }
    return deleted;
}

} // namespace quintrel
