/*
 * Keeps a watch on the signed-in member's profile and replaces it when the account changes. Auth
 * notifications lead to bindProfile, which compares uids and starts the new watch; its callbacks
 * then fill the profile or the failure flag and notify. refreshProfile reads the profile once
 * outside the watch, and retryProfileLoad wraps that read in the loading flag. The coroutines test
 * a weak copy of m_alive after waiting, while the callbacks capture this and are stopped by
 * cancelling their subscriptions.
 */
#include "quintrel_core/features/community/presentation/community_view_model.h"

#include "quintrel_core/features/account/presentation/auth_view_model.h"
#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

namespace {

AppLogger &communityLog() { return AppLog::of(QStringLiteral("community")); }

// ErrorInfo::current() reads the exception being handled, so the stored one is thrown again to
// make it current. The pointer must not be null, as std::rethrow_exception requires.
QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return ErrorInfo::current().text;
    }
}

} // namespace

CommunityViewModel::CommunityViewModel(AuthRepository &auth, CommunityProfileRepository &profiles)
    : m_profiles(profiles)
    , m_auth(std::make_unique<AuthViewModel>(auth))
{
    m_authChanges = m_auth->addListener([this] {
        bindProfile();
        notifyListeners();
    });
    bindProfile();
}

CommunityViewModel::~CommunityViewModel()
{
    m_profileWatch.cancel();
    m_authChanges.cancel();
}

bool CommunityViewModel::isSignedIn() const { return m_auth->isSignedIn(); }

std::optional<QString> CommunityViewModel::myUid() const
{
    if (const auto &session = m_auth->session())
        return session->uid;
    return std::nullopt;
}

void CommunityViewModel::bindProfile()
{
    const std::optional<QString> uid = isSignedIn() ? myUid() : std::nullopt;
    // Auth notifications that keep the uid leave the running watch alone. Going from none to A
    // starts a watch, A again does nothing, and A to B drops A's profile and watches B.
    if (uid == m_boundUid)
        return;
    m_boundUid = uid;
    m_profileWatch.cancel();
    m_profile.reset();
    m_loadFailed = false;
    if (!uid) {
        m_loading = false;
        return;
    }
    // Raised before the watch starts, because a callback that ran during the call would otherwise
    // have its lowered flag overwritten.
    m_loading = true;
    m_profileWatch = m_profiles.watchMyProfile(
        [this](const std::optional<CommunityProfile> &profile) {
            m_profile = profile;
            m_loadFailed = false;
            m_loading = false;
            notifyListeners();
        },
        [this](std::exception_ptr failure) {
            m_loading = false;
            m_loadFailed = true;
            communityLog().warning(QStringLiteral("Profile watch failed: ") + failureText(failure));
            notifyListeners();
        });
}

QCoro::Task<> CommunityViewModel::refreshProfile()
{
    std::weak_ptr<bool> alive = m_alive;
    try {
        auto loading = m_profiles.loadMyProfile();
        std::optional<CommunityProfile> profile = co_await std::move(loading);
        if (alive.expired())
            co_return;
        m_profile = std::move(profile);
        m_loadFailed = false;
    } catch (...) {
        const QString text = ErrorInfo::current().text;
        if (alive.expired())
            co_return;
        // A profile held from before stays in place.
        m_loadFailed = true;
        communityLog().warning(QStringLiteral("Profile refresh failed: ") + text);
    }
    notifyListeners();
}

QCoro::Task<> CommunityViewModel::retryProfileLoad()
{
    std::weak_ptr<bool> alive = m_alive;
    m_loading = true;
    m_loadFailed = false;
    notifyListeners();
    co_await refreshProfile();
    // refreshProfile catches its own failures, so the loading flag is lowered after an error too.
    if (alive.expired())
        co_return;
    m_loading = false;
    notifyListeners();
}

void CommunityViewModel::dispose()
{
    m_alive.reset();
    m_profileWatch.cancel();
    m_authChanges.cancel();
    m_auth->dispose();
    ChangeNotifier::dispose();
}

} // namespace quintrel
