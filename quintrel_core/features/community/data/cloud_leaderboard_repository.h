#pragma once

#include "quintrel_core/features/community/domain/leaderboard_repository.h"
#include "quintrel_core/platform/read_through_cache.h"

namespace quintrel {

class CloudDocuments;
class Clock;

// Queries of leaderboardEntries, boards cached for two minutes; the friends board asks in
// chunks of 30 uids, the most one "in" filter takes. UI loop only.
class CloudLeaderboardRepository final : public LeaderboardRepository {
public:
    static constexpr qint64 kBoardCacheTtlMs = 120'000;
    static constexpr int kBoardSize = 50;
    static constexpr int kChunkSize = 30;

    CloudLeaderboardRepository(CloudDocuments &documents, const Clock &clock);

    QCoro::Task<std::vector<LeaderboardEntry>> loadGlobalLeaderboard(QString trackId, QString layoutId) override;
    QCoro::Task<std::vector<LeaderboardEntry>> loadFriendsLeaderboard(QString trackId, QString layoutId, QStringList uids) override;
    QCoro::Task<std::vector<LeaderboardEntry>> loadMyEntries(QString uid) override;
    QCoro::Task<QSet<QString>> loadMyTrackKeys(QString uid) override;
    QCoro::Task<void> requestBackfill(QString uid) override;
    QCoro::Task<bool> hasAttemptedBackfill(QString uid) override;
    Subscription watchBackfillSettled(QString uid, SettledListener onSettled, ErrorListener onError) override;
    void invalidateCachedBoards() override;

    // The cache keys of the two boards.
    static QString globalBoardKey(const QString &trackId, const QString &layoutId);
    static QString friendsBoardKey(const QString &trackId, const QString &layoutId, const QStringList &sortedUids);

private:
    CloudDocuments &m_documents;
    ReadThroughCache<QString, std::vector<LeaderboardEntry>> m_boards;
};

} // namespace quintrel
