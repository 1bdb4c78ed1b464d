#include "apps/desktop/app/session_database_preflight.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

namespace quintrel {
namespace {

// The first read of the schema is where a damaged or foreign file shows.
std::optional<QString> schemaReadFailure(const QString &databaseFile, int flags, int *code)
{
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, flags, nullptr);
    std::optional<QString> failure;
    *code = opened;
    if (opened != SQLITE_OK) {
        failure = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(opened));
    } else {
        char *message = nullptr;
        if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &message) != SQLITE_OK) {
            failure = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
            *code = sqlite3_extended_errcode(db);
        }
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return failure;
}

} // namespace

std::optional<QString> sessionDatabaseOpenFailure(const QString &databaseFile)
{
    const QFileInfo info(databaseFile);
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile())
        return QStringLiteral("it is not a file");
    // Read-only first: the check itself must never write; a missing file is not created.
    int code = SQLITE_OK;
    const auto failure = schemaReadFailure(databaseFile, SQLITE_OPEN_READONLY, &code);
    if (!failure || (code & 0xff) != SQLITE_READONLY)
        return failure;
    // A write cut short by a crash left a journal to roll back (or a log to recover), which a
    // read-only connection may not do. Any open for writing does it first; the file is sound
    // once it has, so only what fails after that is a failure.
    return schemaReadFailure(databaseFile, SQLITE_OPEN_READWRITE, &code);
}

} // namespace quintrel
