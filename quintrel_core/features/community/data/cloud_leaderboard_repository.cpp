/*
 * Queries leaderboard entries and holds the global and friends boards in a time-limited cache,
 * keyed by what shapes each query. A member's own entries bypass that cache. Backfill is an
 * exchange through one document per uid: requestBackfill writes the request, and
 * hasAttemptedBackfill and watchBackfillSettled look in the same document for the completed
 * status.
 */
#include "quintrel_core/features/community/data/cloud_leaderboard_repository.h"

#include "quintrel_core/features/community/data/community_documents.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <algorithm>

namespace quintrel {

namespace {

CloudQuery clbEntries()
{
    return CloudQuery(CollectionRef::at(QStringLiteral("leaderboardEntries")));
}

DocumentRef clbBackfillDocument(const QString &uid)
{
    return DocumentRef::at(QStringLiteral("leaderboardBackfillRequests/") + uid);
}

// Documents that are empty or do not decode are dropped after the query's limit has been applied,
// so 50 returned documents with two unreadable ones give a board of 48.
std::vector<LeaderboardEntry> clbDecodeEntries(const CloudQuerySnapshot &snapshot)
{
    std::vector<LeaderboardEntry> decoded;
    for (const auto &document : snapshot.documents) {
        if (!document.data)
            continue;
        if (auto entry = decodeLeaderboardEntry(*document.data))
            decoded.push_back(std::move(*entry));
    }
    return decoded;
}

// Both fields must match. A bare request, as requestBackfill writes it, has no status and so
// counts as not completed, as does a missing document or a "complete" with another
// statusSchemaVersion.
bool clbBackfillCompleted(const std::optional<Json> &data)
{
    return data && jsonString(*data, "status") == QLatin1String("complete") && jsonInt(*data, "statusSchemaVersion") == 2;
}

} // namespace

CloudLeaderboardRepository::CloudLeaderboardRepository(CloudDocuments &documents, const Clock &clock)
    : m_documents(documents)
    , m_boards(kBoardCacheTtlMs, clock)
{
}

// Track t1 with layout l1 gives "global|t1|l1|50". The prefix keeps the key apart from the friends
// board of the same track.
QString CloudLeaderboardRepository::globalBoardKey(const QString &trackId, const QString &layoutId)
{
    return QStringLiteral("global|") + trackId + u'|' + layoutId + u'|' + QString::number(kBoardSize);
}

// The uids must arrive sorted and without duplicates, or one set of friends would occupy several
// cache entries. Friends a and b give "friends|t1|l1|50|a,b".
QString CloudLeaderboardRepository::friendsBoardKey(const QString &trackId, const QString &layoutId, const QStringList &sortedUids)
{
    return QStringLiteral("friends|") + trackId + u'|' + layoutId + u'|' + QString::number(kBoardSize) + u'|' + sortedUids.join(u',');
}

QCoro::Task<std::vector<LeaderboardEntry>> CloudLeaderboardRepository::loadGlobalLeaderboard(QString trackId, QString layoutId)
{
    CloudDocuments *documents = &m_documents;
    auto load = [documents, trackId, layoutId]() -> QCoro::Task<std::vector<LeaderboardEntry>> {
        // Ascending lap time makes the limit keep the fastest entries.
        const CloudQuery query = clbEntries()
                                     .whereEqualTo(QStringLiteral("trackId"), toStd(trackId))
                                     .whereEqualTo(QStringLiteral("layoutId"), toStd(layoutId))
                                     .whereEqualTo(QStringLiteral("isPublic"), true)
                                     .orderBy(QStringLiteral("bestLapMs"))
                                     .limit(kBoardSize);
        const CloudQuerySnapshot snapshot = co_await documents->query(query);
        co_return clbDecodeEntries(snapshot);
    };
    // The key carries each parameter the loader captured. A new parameter in the query must join
    // the key too, or different boards would share an entry.
    auto read = m_boards.read(globalBoardKey(trackId, layoutId), load);
    co_return co_await read;
}

QCoro::Task<std::vector<LeaderboardEntry>> CloudLeaderboardRepository::loadFriendsLeaderboard(QString trackId, QString layoutId, QStringList uids)
{
    // [b, a, b] becomes [a, b]. Apart from settling the cache key, this keeps a uid from landing
    // in two chunks, which would put its entries on the board twice.
    uids.removeDuplicates();
    uids.sort();
    if (uids.isEmpty())
        co_return {};
    CloudDocuments *documents = &m_documents;
    auto load = [documents, trackId, layoutId, uids]() -> QCoro::Task<std::vector<LeaderboardEntry>> {
        std::vector<QCoro::Task<CloudQuerySnapshot>> chunks;
        // 65 uids make three queries, starting at 0, 30 and 60 with 30, 30 and 5 uids; mid
        // shortens the last chunk. The queries all start before the first is awaited.
        for (qsizetype start = 0; start < uids.size(); start += kChunkSize) {
            std::vector<Json> values;
            for (const QString &uid : uids.mid(start, kChunkSize))
                values.push_back(toStd(uid));
            // A full board's worth per chunk is enough: an entry past the 50th in its own chunk
            // already has 50 at least as fast ahead of it, so the merged board does not need it.
            chunks.push_back(documents->query(clbEntries()
                                                  .whereEqualTo(QStringLiteral("trackId"), toStd(trackId))
                                                  .whereEqualTo(QStringLiteral("layoutId"), toStd(layoutId))
                                                  .whereIn(QStringLiteral("uid"), std::move(values))
                                                  .orderBy(QStringLiteral("bestLapMs"))
                                                  .limit(kBoardSize)));
        }
        std::vector<LeaderboardEntry> board;
        for (auto &chunk : chunks) {
            const CloudQuerySnapshot snapshot = co_await chunk;
            auto decoded = clbDecodeEntries(snapshot);
            board.insert(board.end(), std::make_move_iterator(decoded.begin()), std::make_move_iterator(decoded.end()));
        }
        // Each chunk is ordered only within itself, so the merged list is sorted before it is cut.
        // Three full chunks give 150 entries, of which the fastest 50 stay.
        std::stable_sort(board.begin(), board.end(), [](const LeaderboardEntry &a, const LeaderboardEntry &b) { return a.bestLapMs < b.bestLapMs; });
        if (board.size() > size_t(kBoardSize))
            board.resize(kBoardSize);
        co_return board;
    };
    auto read = m_boards.read(friendsBoardKey(trackId, layoutId, uids), load);
    co_return co_await read;
}

// Has neither a limit nor an isPublic filter, so it asks for all of the member's entries. An empty
// uid answers with nothing and sends no query.
QCoro::Task<std::vector<LeaderboardEntry>> CloudLeaderboardRepository::loadMyEntries(QString uid)
{
    if (uid.isEmpty())
        co_return {};
    const CloudQuerySnapshot snapshot = co_await m_documents.query(clbEntries().whereEqualTo(QStringLiteral("uid"), toStd(uid)));
    co_return clbDecodeEntries(snapshot);
}

QCoro::Task<QSet<QString>> CloudLeaderboardRepository::loadMyTrackKeys(QString uid)
{
    const auto mine = co_await loadMyEntries(uid);
    QSet<QString> keys;
    // Several entries for one track and layout collapse into one key. An entry missing either id
    // is skipped, since the key needs both.
    for (const auto &entry : mine) {
        if (!entry.trackId.isEmpty() && !entry.layoutId.isEmpty())
            keys.insert(leaderboardTrackKey(entry.trackId, entry.layoutId));
    }
    co_return keys;
}

QCoro::Task<void> CloudLeaderboardRepository::requestBackfill(QString uid)
{
    if (uid.isEmpty())
        co_return;
    // cruleBackfillRule accepts just these two fields from a member, so adding another here would
    // get the request refused.
    Json request = {{"schemaVersion", 1}, {"requestedAt", cloudServerTimestamp()}};
    co_await m_documents.set(clbBackfillDocument(uid), std::move(request));
}

QCoro::Task<bool> CloudLeaderboardRepository::hasAttemptedBackfill(QString uid)
{
    if (uid.isEmpty())
        co_return false;
    const CloudDocumentSnapshot snapshot = co_await m_documents.get(clbBackfillDocument(uid));
    co_return clbBackfillCompleted(snapshot.data);
}

// onSettled runs for each snapshot of the document, with false until the backfill is complete, so
// a listener must check the value and not take the call itself as the signal.
Subscription CloudLeaderboardRepository::watchBackfillSettled(QString uid, SettledListener onSettled, ErrorListener onError)
{
    // With an empty uid the listener is not called at all, not even with false.
    if (uid.isEmpty())
        return Subscription([] {});
    return m_documents.listenDocument(
        clbBackfillDocument(uid), [onSettled](const CloudDocumentSnapshot &snapshot) { onSettled(clbBackfillCompleted(snapshot.data)); },
        [onError](const CloudBackendException &e) {
            if (onError)
                onError(std::make_exception_ptr(e));
        });
}

// Clears both kinds of board for every track and layout, not only the one that changed.
void CloudLeaderboardRepository::invalidateCachedBoards()
{
    m_boards.clear();
    AppLog::of("community_leaderboard").debug(QStringLiteral("Dropped cached leaderboard results."));
}

} // namespace quintrel
