#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class CommunityProfileRepository;
class DataShareRepository;

// A friend who shares their data with the member; none when their profile did not load.
struct SharedFriend {
    QString uid;
    std::optional<CommunityProfile> profile;
    bool operator==(const SharedFriend &) const = default;
};

// Who shares with the member, and on request one sharer's sessions. The list follows the
// grants while the model lives: a friend who starts or stops sharing shows without a reload.
// UI thread only; logs to "community_shared". The repositories must outlive it.
class SharedViewModel final : public ChangeNotifier {
public:
    SharedViewModel(DataShareRepository &shares, CommunityProfileRepository &profiles);
    ~SharedViewModel() override;

    const std::vector<SharedFriend> &friends() const { return m_friends; }
    bool isLoading() const { return m_loading; }
    bool loadFailed() const { return m_loadFailed; }

    // Never fails; a failure keeps the previous list and sets loadFailed.
    QCoro::Task<> load();
    // The member's accepted friends: a grant outlives its friendship, but the backend refuses an
    // ex-friend's reads, so only friends are listed. Until the first call every sharer is.
    void followFriends(const QSet<QString> &friendUids);
    // Newest start first; fails when the repository fails.
    QCoro::Task<std::vector<SessionRecordingSummary>> loadSharedSessions(QString ownerUid);
    void dispose() override;

private:
    void onSharers(const QStringList &uids);
    QCoro::Task<> follow();
    void listSharers(std::vector<SharedFriend> sharers);

    DataShareRepository &m_shares;
    CommunityProfileRepository &m_profiles;
    std::vector<SharedFriend> m_friends;
    std::vector<SharedFriend> m_sharers;
    std::optional<QSet<QString>> m_friendUids;
    bool m_loading = true;
    bool m_loadFailed = false;
    qint64 m_loadGeneration = 0;
    // The load in flight, 0 when none.
    qint64 m_loadingGeneration = 0;
    // The sharers the list was last built from, or is being built from, and the watch's last answer.
    std::optional<QStringList> m_listedUids;
    std::optional<QStringList> m_watchedUids;
    Subscription m_watch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
