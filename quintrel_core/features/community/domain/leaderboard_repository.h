/*
 * Declares the abstract interface for reading lap boards, a member's own entries and the state of
 * a backfill; loads are coroutine tasks, and the backfill state arrives through a subscription.
 */
#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <vector>

namespace quintrel {

// Best laps per track layout as the backend keeps them, and the backfill of older sessions.
class LeaderboardRepository {
public:
    using SettledListener = std::function<void(bool)>;
    using ErrorListener = std::function<void(std::exception_ptr)>;

    // Virtual so that deleting an implementation through this interface runs its own destructor.
    virtual ~LeaderboardRepository() = default;

    // Up to 50 entries, fastest first.
    virtual QCoro::Task<std::vector<LeaderboardEntry>> loadGlobalLeaderboard(QString trackId, QString layoutId) = 0;
    virtual QCoro::Task<std::vector<LeaderboardEntry>> loadFriendsLeaderboard(QString trackId, QString layoutId, QStringList uids) = 0;
    virtual QCoro::Task<std::vector<LeaderboardEntry>> loadMyEntries(QString uid) = 0;
    virtual QCoro::Task<QSet<QString>> loadMyTrackKeys(QString uid) = 0;
    virtual QCoro::Task<void> requestBackfill(QString uid) = 0;
    virtual QCoro::Task<bool> hasAttemptedBackfill(QString uid) = 0;
    // The returned Subscription is the handle that cancels the watch, so the caller has to keep it
    // to be able to stop the callbacks.
    [[nodiscard]] virtual Subscription watchBackfillSettled(QString uid, SettledListener onSettled, ErrorListener onError) = 0;
    virtual void invalidateCachedBoards() = 0;
};

} // namespace quintrel
