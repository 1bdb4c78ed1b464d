#include "apps/desktop/app/session_database_preflight.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

namespace quintrel {

std::optional<QString> sessionDatabaseOpenFailure(const QString &databaseFile)
{
    const QFileInfo info(databaseFile);
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile())
        return QStringLiteral("it is not a file");
    sqlite3 *db = nullptr;
    // Read-only: the check itself must never write; a missing file is not created.
    const int opened = sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::optional<QString> failure;
    if (opened != SQLITE_OK) {
        failure = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(opened));
    } else {
        // The first read of the schema is where a damaged or foreign file shows.
        char *message = nullptr;
        if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &message) != SQLITE_OK)
            failure = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return failure;
}

} // namespace quintrel
