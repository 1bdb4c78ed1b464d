/*
 * Runs a profile form: it checks usernames and saves either the whole profile or single opt-ins
 * through the repository. An operation that asks the repository first sets its state and notifies,
 * then stores the outcome and notifies again. In between, a weak copy of m_alive tells a resumed
 * coroutine whether the object is still in use, and m_checkGeneration tells a check whether
 * something newer has replaced it. Both save paths share m_saving, so a second save is turned away
 * while one runs.
 */
#include "quintrel_core/features/community/presentation/community_profile_view_model.h"

#include "quintrel_core/features/community/domain/community_exceptions.h"
#include "quintrel_core/features/community/domain/community_handle.h"
#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

namespace {

AppLogger &profileLog() { return AppLog::of(QStringLiteral("community_profile")); }

} // namespace

QString nameOf(HandleStatus status)
{
    switch (status) {
    case HandleStatus::unknown: break;
    case HandleStatus::checking: return QStringLiteral("checking");
    case HandleStatus::available: return QStringLiteral("available");
    case HandleStatus::taken: return QStringLiteral("taken");
    case HandleStatus::invalid: return QStringLiteral("invalid");
    }
    return QStringLiteral("unknown");
}

CommunityProfileViewModel::CommunityProfileViewModel(CommunityProfileRepository &repository) : m_repository(repository) {}

CommunityProfileViewModel::~CommunityProfileViewModel() = default;

QCoro::Task<> CommunityProfileViewModel::checkHandle(QString text)
{
    std::weak_ptr<bool> alive = m_alive;
    // Raised even for text that turns out invalid, so an older check cannot overwrite that
    // verdict. If check 1 is still waiting when check 2 starts, its answer compares 1 with 2 and
    // is dropped.
    const qint64 generation = ++m_checkGeneration;
    const QString handle = CommunityHandle::normalize(text);
    if (!CommunityHandle::isValid(handle)) {
        // Blank input goes back to unknown, so an empty field is not shown as invalid.
        m_status = text.trimmed().isEmpty() ? HandleStatus::unknown : HandleStatus::invalid;
        notifyListeners();
        co_return;
    }
    m_status = HandleStatus::checking;
    notifyListeners();
    // Stays unknown when the request throws, which also ends the checking state.
    HandleStatus answer = HandleStatus::unknown;
    try {
        auto asking = m_repository.isHandleAvailable(handle);
        answer = co_await std::move(asking) ? HandleStatus::available : HandleStatus::taken;
    } catch (...) {
        const QString failure = ErrorInfo::current().text;
        if (!alive.expired() && generation == m_checkGeneration)
            profileLog().warning(QStringLiteral("Handle availability check failed: ") + failure);
    }
    // The token is tested first: once it has expired, m_checkGeneration may no longer exist and
    // must not be read.
    if (alive.expired() || generation != m_checkGeneration)
        co_return;
    m_status = answer;
    notifyListeners();
}

QCoro::Task<std::optional<CommunityProfile>> CommunityProfileViewModel::save(
    bool activityFeedOptIn, QString displayName, QString handle, bool leaderboardOptIn)
{
    if (m_saving)
        co_return std::nullopt;
    std::weak_ptr<bool> alive = m_alive;
    m_saving = true;
    m_saveFailed = false;
    notifyListeners();
    std::optional<CommunityProfile> saved;
    try {
        auto saving = m_repository.saveProfile(displayName, handle, leaderboardOptIn, activityFeedOptIn);
        saved = co_await std::move(saving);
    } catch (const HandleUnavailableException &) {
        if (alive.expired())
            co_return std::nullopt;
        // A save overtakes any check still out for this text.
        ++m_checkGeneration;
        m_status = HandleStatus::taken;
    } catch (...) {
        const QString failure = ErrorInfo::current().text;
        if (alive.expired())
            co_return std::nullopt;
        // Covers failures other than a taken handle, which shows through the handle status
        // instead.
        m_saveFailed = true;
        profileLog().warning(QStringLiteral("Profile save failed: ") + failure);
    }
    // Reached with an expired token only after a successful write, so the caller still gets the
    // profile.
    if (alive.expired())
        co_return saved;
    m_saving = false;
    notifyListeners();
    co_return saved;
}

QCoro::Task<bool> CommunityProfileViewModel::saveOptIns(std::optional<bool> activityFeedOptIn, std::optional<bool> leaderboardOptIn)
{
    if (m_saving)
        co_return false;
    // Nothing to write counts as success and leaves the saving and failure flags untouched.
    if (!activityFeedOptIn && !leaderboardOptIn)
        co_return true;
    std::weak_ptr<bool> alive = m_alive;
    m_saving = true;
    m_saveFailed = false;
    notifyListeners();
    bool written = true;
    try {
        // The two writes are separate and run in this order. If the first throws, the second is
        // not tried; if the second throws, nothing here undoes the first, and the result is still
        // false.
        if (leaderboardOptIn) {
            auto writing = m_repository.setLeaderboardOptIn(*leaderboardOptIn);
            co_await std::move(writing);
        }
        if (activityFeedOptIn) {
            auto writing = m_repository.setActivityFeedOptIn(*activityFeedOptIn);
            co_await std::move(writing);
        }
    } catch (...) {
        const QString failure = ErrorInfo::current().text;
        written = false;
        if (!alive.expired()) {
            m_saveFailed = true;
            profileLog().warning(QStringLiteral("Opt-in save failed: ") + failure);
        }
    }
    if (alive.expired())
        co_return written;
    m_saving = false;
    notifyListeners();
    co_return written;
}

void CommunityProfileViewModel::dispose()
{
    // Expires the token held by waiting operations before the base class shuts down, so they
    // return without notifying.
    m_alive.reset();
    ChangeNotifier::dispose();
}

} // namespace quintrel
