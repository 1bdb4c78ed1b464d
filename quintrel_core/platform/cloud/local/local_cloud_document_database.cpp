/*
 * Keeps documents as JSON text in one SQLite table, keyed by path, with the parent collection and
 * two times beside each body. open() makes the folder, checks the file and creates the table in a
 * new one; a file that cannot hold the documents is moved aside and opening is tried once more on
 * the empty place. After that the methods are single statements on the connection the object owns.
 * Transactions belong to the caller, who starts them through connection().
 */
#include "quintrel_core/platform/cloud/local/local_cloud_document_database.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <sqlite3.h>

namespace quintrel {

namespace {

const char *const kLocalDocsLogScope = "local_cloud";
const char *const kLocalDocsSidecars[] = {"-wal", "-shm", "-journal"};

// An existing file that cannot hold the documents: it is moved aside, not repaired.
class LocalDocsUnusableFileError : public std::runtime_error {
public:
    // The base class is built before the members, so it copies the text while reason still holds
    // it; only then is reason moved into m_reason.
    LocalDocsUnusableFileError(QString reason, std::optional<int> sqliteCode = std::nullopt)
        : std::runtime_error(reason.toStdString())
        , m_reason(std::move(reason))
        , m_sqliteCode(sqliteCode)
    {
    }
    const QString &reason() const { return m_reason; }
    const std::optional<int> &sqliteCode() const { return m_sqliteCode; }

private:
    QString m_reason;
    std::optional<int> m_sqliteCode;
};

// The version is set in the same script as the table, so both appear or neither does. The 1 must
// agree with schemaVersion, and the columns, in this order, with kLocalDocsColumns. IF NOT EXISTS
// lets the script pass over a table that is already there; the column check afterwards decides
// whether that table fits.
const char *const kLocalDocsSchema = R"(
CREATE TABLE IF NOT EXISTS documents (
    path TEXT PRIMARY KEY NOT NULL,
    collection TEXT NOT NULL,
    body TEXT NOT NULL,
    create_time_us INTEGER NOT NULL,
    update_time_us INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS documents_by_collection ON documents (collection);
PRAGMA user_version = 1;
)";

const QStringList kLocalDocsColumns = {QStringLiteral("path"), QStringLiteral("collection"), QStringLiteral("body"),
    QStringLiteral("create_time_us"), QStringLiteral("update_time_us")};

// Opens the file and gives back a connection just when the contents fit. Contents that do not fit
// raise LocalDocsUnusableFileError, which makes open() move the file; other SQLite failures pass
// through and leave the file where it is.
std::unique_ptr<SqliteConnection> localDocsOpenChecked(const QString &path)
{
    // A local owner, so any throw below destroys the connection before open() handles the error
    // and renames the file.
    auto connection = std::make_unique<SqliteConnection>(path);
    try {
        const SqlResult check = connection->select("PRAGMA quick_check");
        // An intact database answers with a single text row "ok"; damage is listed as other text,
        // possibly in several rows.
        const auto *verdict = check.rowCount() == 1 ? std::get_if<QString>(&check.cell(0, 0)) : nullptr;
        if (!verdict || *verdict != u"ok")
            throw LocalDocsUnusableFileError(QStringLiteral("failed-integrity-check"));
        // A new file reports 0 and gets the schema below; 1 is current; 2 or more was written with
        // a schema this code does not know. The test comes before the first change to the file.
        const qint64 version = std::get<qint64>(connection->select("PRAGMA user_version").cell(0, 0));
        if (version > LocalCloudDocumentDatabase::schemaVersion)
            throw LocalDocsUnusableFileError(QStringLiteral("newer-schema"));
        // Has to run outside a transaction, because SQLite does not switch to WAL inside one.
        connection->select("PRAGMA journal_mode = WAL");
        connection->executeScript("PRAGMA synchronous = NORMAL;");
        if (version < LocalCloudDocumentDatabase::schemaVersion) {
            connection->begin();
            try {
                connection->executeScript(kLocalDocsSchema);
                connection->commit();
            } catch (...) {
                // SQLite ends the transaction itself on some errors. A rollback without one would
                // fail and hide the error that is being passed on.
                if (connection->inTransaction())
                    connection->rollback();
                throw;
            }
        }
        // Catches a file whose version looks right but whose table differs, such as one with a
        // column missing or in another place.
        const SqlResult info = connection->select("PRAGMA table_info(documents)");
        QStringList columns;
        for (int row = 0; row < info.rowCount(); ++row)
            columns.push_back(SqlRow(info, row).text("name"));
        if (columns != kLocalDocsColumns)
            throw LocalDocsUnusableFileError(QStringLiteral("unexpected-schema"));
    } catch (const SqliteException &e) {
        // Just these two codes speak against the file itself. A locked or unreadable file may be
        // good, so it must not be moved aside.
        if (e.primaryCode() == SQLITE_NOTADB || e.primaryCode() == SQLITE_CORRUPT)
            throw LocalDocsUnusableFileError(QStringLiteral("not-a-database"), e.code());
        throw;
    }
    return connection;
}

// Sidecars count too: a "-wal" left beside an otherwise free name would be taken for part of the
// file moved there.
bool localDocsAnyExists(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    for (const char *suffix : kLocalDocsSidecars) {
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            return true;
    }
    return false;
}

// Renames the file and its sidecars to a name no file has yet; gives the new file name.
QString localDocsMoveAside(const QString &path, const Clock &clock)
{
    // With the clock at 0 ms the stamp is "19700101T000000Z", so "docs.db" becomes
    // "docs.db.corrupt-19700101T000000Z". A second file in the same second gets "-2" at the end, a
    // third "-3".
    const QString stamp = QDateTime::fromMSecsSinceEpoch(clock.nowUtcMs(), QTimeZone::utc())
                              .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".corrupt-") + stamp;
    QString target = base;
    for (int n = 2; localDocsAnyExists(target); ++n)
        target = base + u'-' + QString::number(n);
    const QString fileName = QFileInfo(path).fileName();
    // The main file goes first; if that fails, nothing has been moved yet.
    if (!QFile::rename(path, target))
        throw LocalCloudDatabaseError(
            "The unusable document database " + fileName.toStdString() + " could not be moved aside.");
    // A sidecar left behind would be read as part of the new database.
    for (const char *suffix : kLocalDocsSidecars) {
        const QString sidecar = path + QLatin1String(suffix);
        if (QFileInfo::exists(sidecar) && !QFile::rename(sidecar, target + QLatin1String(suffix))
            && !QFile::remove(sidecar))
            throw LocalCloudDatabaseError("The file " + QFileInfo(sidecar).fileName().toStdString()
                + " of the unusable document database could not be moved aside.");
    }
    return QFileInfo(target).fileName();
}

[[noreturn]] void throwLocalDocsOpenFailed(const QString &fileName, const std::exception &e)
{
    throw LocalCloudDatabaseError(
        "The document database " + fileName.toStdString() + " could not be opened: " + e.what());
}

// Parses without exceptions, so bad text comes back as a discarded value. Valid JSON that is not
// an object, such as [1], is refused as well.
Json localDocsParseBody(const QString &path, const QString &body)
{
    const QByteArray utf8 = body.toUtf8();
    Json data = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (data.is_discarded() || !data.is_object())
        throw CloudBackendException(cloud_plugin::documents(), cloud_code::internal(),
            QStringLiteral("The stored document \"%1\" is unreadable.").arg(path));
    return data;
}

} // namespace

LocalCloudDocumentDatabase::LocalCloudDocumentDatabase(std::unique_ptr<SqliteConnection> connection)
    : m_connection(std::move(connection))
{
}

// Defined here because the header only declares SqliteConnection, and the unique_ptr needs the
// whole type to delete it.
LocalCloudDocumentDatabase::~LocalCloudDocumentDatabase() = default;

std::unique_ptr<LocalCloudDocumentDatabase> LocalCloudDocumentDatabase::open(const QString &path, const Clock &clock)
{
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    if (!QDir().mkpath(info.absolutePath()))
        throw LocalCloudDatabaseError(
            "The folder of the document database " + fileName.toStdString() + " could not be made.");
    try {
        // Plain new, since make_unique cannot reach the private constructor.
        return std::unique_ptr<LocalCloudDocumentDatabase>(new LocalCloudDocumentDatabase(localDocsOpenChecked(path)));
    } catch (const LocalDocsUnusableFileError &unusable) {
        const QString moved = localDocsMoveAside(path, clock);
        Json fields = {{"file", fileName}, {"moved_to", moved}, {"reason", unusable.reason()}};
        if (unusable.sqliteCode())
            fields["sqlite_code"] = *unusable.sqliteCode();
        AppLog::of(kLocalDocsLogScope)
            .error(
                QStringLiteral(
                    "The document database %1 could not be used (%2); it was moved aside as %3 and a new one was made.")
                    .arg(fileName, unusable.reason(), moved),
                fields);
    } catch (const SqliteException &e) {
        throwLocalDocsOpenFailed(fileName, e);
    }
    // The second and last try, now with no file at the path. An error here is reported and moves
    // nothing.
    try {
        return std::unique_ptr<LocalCloudDocumentDatabase>(new LocalCloudDocumentDatabase(localDocsOpenChecked(path)));
    } catch (const std::runtime_error &e) {
        throwLocalDocsOpenFailed(fileName, e);
    }
}

std::optional<LocalCloudDocumentRow> LocalCloudDocumentDatabase::read(const QString &path)
{
    // Stays empty when no row matches; path is the primary key, so there is at most one.
    std::optional<LocalCloudDocumentRow> row;
    m_connection->forEachCursorRow("SELECT body, create_time_us, update_time_us FROM documents WHERE path = ?", {path},
        [&](const SqliteRowCursor &cursor) {
            row = LocalCloudDocumentRow {
                localDocsParseBody(path, cursor.text(0)), cursor.integer(1), cursor.integer(2)};
        });
    return row;
}

// Leaves the body unread, so the version check of a commit costs no parsing.
std::optional<qint64> LocalCloudDocumentDatabase::updateTime(const QString &path)
{
    std::optional<qint64> time;
    m_connection->forEachCursorRow("SELECT update_time_us FROM documents WHERE path = ?", {path},
        [&](const SqliteRowCursor &cursor) { time = cursor.integer(0); });
    return time;
}

// Finds direct children: "users" gives "users/u1" but not "users/u1/notes/n1", whose collection is
// "users/u1/notes". One unreadable body fails the whole call.
std::vector<CloudStoredDocument> LocalCloudDocumentDatabase::collection(const QString &collectionPath)
{
    std::vector<CloudStoredDocument> documents;
    m_connection->forEachCursorRow(
        "SELECT path, body FROM documents WHERE collection = ?", {collectionPath}, [&](const SqliteRowCursor &cursor) {
            QString path = cursor.text(0);
            Json data = localDocsParseBody(path, cursor.text(1));
            documents.push_back(CloudStoredDocument {std::move(path), std::move(data)});
        });
    return documents;
}

void LocalCloudDocumentDatabase::put(const QString &path, const Json &data, qint64 timeUs)
{
    std::string body;
    try {
        // dump() throws on strings that are not valid UTF-8, so such data is refused before the
        // database is touched.
        body = data.dump();
    } catch (const Json::exception &) {
        throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(),
            QStringLiteral("The data of \"%1\" holds text that is not UTF-8.").arg(path));
    }
    // A document put at 100 and again at 250 ends with create time 100 and update time 250. The
    // collection needs no update, as it follows from the path.
    m_connection->execute(
        "INSERT INTO documents (path, collection, body, create_time_us, update_time_us) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (path) DO UPDATE SET body = excluded.body, update_time_us = excluded.update_time_us",
        {path, localCloudCollectionOf(path), fromStd(body), timeUs, timeUs});
}

bool LocalCloudDocumentDatabase::remove(const QString &path)
{
    return m_connection->execute("DELETE FROM documents WHERE path = ?", {path}) > 0;
}

qint64 LocalCloudDocumentDatabase::latestUpdateTime()
{
    qint64 latest = 0;
    m_connection->forEachCursorRow("SELECT MAX(update_time_us) FROM documents", {},
        [&](const SqliteRowCursor &cursor) { latest = cursor.optInteger(0).value_or(0); });
    return latest;
}

} // namespace quintrel
