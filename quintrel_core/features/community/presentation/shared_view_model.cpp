/*
 * Lists the people who share their data with the member and narrows that list to friends. load()
 * reads the sharers with loading and failure flags, while a watch reports changes that follow()
 * works in quietly. Both fetch profiles through sharersOf() and end in listSharers(), and both
 * draw from one generation counter, so an overtaken run drops its result. News that arrives during
 * a load is stored and compared once the load has succeeded.
 */
#include "quintrel_core/features/community/presentation/shared_view_model.h"

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/start_detached.h"

namespace quintrel {

namespace {

AppLogger &sharersLog() { return AppLog::of(QStringLiteral("community_shared")); }

// A profile that fails to load counts as none.
QCoro::Task<std::optional<CommunityProfile>> profileOrNone(CommunityProfileRepository &profiles, QString uid)
{
    try {
        auto loading = profiles.loadProfile(uid);
        co_return co_await std::move(loading);
    } catch (...) {
        co_return std::nullopt;
    }
}

// All profiles at once; each answer lands in its uid's slot, so the order stays.
QCoro::Task<std::vector<SharedFriend>> sharersOf(CommunityProfileRepository &profiles, QStringList uids)
{
    std::vector<QCoro::Task<std::optional<CommunityProfile>>> loads;
    loads.reserve(size_t(uids.size()));
    // The tasks start as they are created, so awaiting them in list order below still lets them
    // overlap. For uids [A, B, C] with B's profile failing, B keeps its second place with no
    // profile.
    for (const QString &uid : uids)
        loads.push_back(profileOrNone(profiles, uid));
    std::vector<SharedFriend> friends;
    friends.reserve(loads.size());
    for (qsizetype i = 0; i < uids.size(); ++i) {
        auto profile = co_await loads[size_t(i)];
        friends.push_back({uids[i], std::move(profile)});
    }
    co_return friends;
}

} // namespace

SharedViewModel::SharedViewModel(DataShareRepository &shares, CommunityProfileRepository &profiles)
    : m_shares(shares)
    , m_profiles(profiles)
{
    m_watch = m_shares.watchInboundSharerUids([this](const QStringList &uids) { onSharers(uids); },
        [](std::exception_ptr failure) {
            // The list stays as it was.
            QString text;
            try {
                std::rethrow_exception(failure);
            } catch (...) {
                text = ErrorInfo::current().text;
            }
            sharersLog().warning(QStringLiteral("Watching inbound sharers failed: ") + text);
        });
}

SharedViewModel::~SharedViewModel() { m_watch.cancel(); }

QCoro::Task<> SharedViewModel::load()
{
    std::weak_ptr<bool> alive = m_alive;
    const qint64 generation = ++m_loadGeneration;
    // Non-zero while a load runs, which keeps onSharers() from starting follow() and overtaking
    // it. An overtaken load returns without the reset below, so the mark stays with the newer
    // load.
    m_loadingGeneration = generation;
    m_loading = true;
    m_loadFailed = false;
    notifyListeners();
    try {
        auto reading = m_shares.loadInboundSharerUids();
        const QStringList uids = co_await std::move(reading);
        if (alive.expired() || generation != m_loadGeneration)
            co_return;
        m_listedUids = uids;
        auto profiling = sharersOf(m_profiles, uids);
        std::vector<SharedFriend> friends = co_await std::move(profiling);
        if (alive.expired() || generation != m_loadGeneration)
            co_return;
        listSharers(std::move(friends));
    } catch (...) {
        const QString failure = ErrorInfo::current().text;
        if (alive.expired() || generation != m_loadGeneration)
            co_return;
        m_loadFailed = true;
        sharersLog().warning(QStringLiteral("Loading inbound sharers failed: ") + failure);
    }
    m_loadingGeneration = 0;
    m_loading = false;
    notifyListeners();
    // The watch may have heard of a grant after the load read its answer.
    if (!m_loadFailed)
        startDetached(follow());
}

void SharedViewModel::onSharers(const QStringList &uids)
{
    m_watchedUids = uids;
    // A load in flight takes the news in when it ends.
    if (m_loadingGeneration == 0)
        startDetached(follow());
}

// Rebuilds the list from the watch's last answer when it differs from the one listed, in place,
// without the loading state.
QCoro::Task<> SharedViewModel::follow()
{
    if (!m_watchedUids || m_listedUids == m_watchedUids)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    const qint64 generation = ++m_loadGeneration;
    const QStringList uids = *m_watchedUids;
    // Recorded before the wait, so the same answer delivered again meanwhile ends at the check
    // above. That comparison minds order: [A, B] and [B, A] count as different.
    m_listedUids = uids;
    auto reading = sharersOf(m_profiles, uids);
    std::vector<SharedFriend> friends = co_await std::move(reading);
    if (alive.expired() || generation != m_loadGeneration)
        co_return;
    listSharers(std::move(friends));
    m_loading = false;
    // A completed rebuild also clears the error left by an earlier failed load.
    m_loadFailed = false;
    notifyListeners();
}

// Takes the list by value because followFriends() passes m_sharers itself, which is then replaced.
void SharedViewModel::listSharers(std::vector<SharedFriend> sharers)
{
    m_sharers = std::move(sharers);
    m_friends.clear();
    for (const SharedFriend &sharer : m_sharers) {
        // While m_friendUids is unset, all sharers pass. With sharers [A, B] and friends {B}, B
        // alone is shown, and an empty set shows nobody.
        if (!m_friendUids || m_friendUids->contains(sharer.uid))
            m_friends.push_back(sharer);
    }
}

void SharedViewModel::followFriends(const QSet<QString> &friendUids)
{
    if (m_friendUids == friendUids)
        return;
    m_friendUids = friendUids;
    const std::vector<SharedFriend> before = m_friends;
    listSharers(m_sharers);
    // A new friend who shares nothing changes the set but not the visible list, so listeners
    // aren't notified.
    if (m_friends != before)
        notifyListeners();
}

QCoro::Task<std::vector<SessionRecordingSummary>> SharedViewModel::loadSharedSessions(QString ownerUid)
{
    try {
        DataShareRepository &shares = m_shares;
        // Captures the repository and the uid, not the model. A failure is logged below and then
        // passed on, so the caller has to handle it.
        auto read = [&shares, ownerUid] { return shares.loadSharedSessions(ownerUid); };
        co_return co_await PerformanceMonitor::trace(QStringLiteral("community_shared_sessions_load"), read);
    } catch (...) {
        sharersLog().warning(QStringLiteral("Loading shared sessions failed: ") + ErrorInfo::current().text);
        throw;
    }
}

void SharedViewModel::dispose()
{
    m_watch.cancel();
    // Runs waiting in load() or follow() then find the token expired and return without touching
    // the model.
    m_alive.reset();
    ChangeNotifier::dispose();
}

} // namespace quintrel
