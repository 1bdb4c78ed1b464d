#include "quintrel_core/features/session/data/reclaimable_session_media_store.h"

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/session_database_tables.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

namespace quintrel {

QCoro::Task<> ReclaimableSessionMediaStore::removeSessionAndRecord(QString localKey, std::optional<QString> mediaRelativePath,
                                                                   std::optional<QString> ownerUid, std::optional<QString> sessionId,
                                                                   qint64 removedAtMs)
{
    std::optional<SqlCompanion> record;
    if (mediaRelativePath) {
        record = reclaimableSessionMediaInsertCompanion(localKey, removedAtMs, ownerUid, sessionId, mediaRelativePath);
        record->validateIntegrity(true);
    }
    std::function<void(SqliteConnection &)> body = [localKey, record](SqliteConnection &c) {
        c.execute("DELETE FROM sessions WHERE local_key = ?", {localKey});
        if (record)
            c.execute(record->insertSql("REPLACE"), record->presentValues());
    };
    co_await m_db.transaction<void>(std::move(body));
}

} // namespace quintrel
