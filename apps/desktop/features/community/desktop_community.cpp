/*
 * Keeps what the community screens share during a run and puts an attestation wait, which is
 * allowed to fail, in front of the first cloud read. The member name watch goes through the same
 * wait, so it opens only after the call that asked for it has returned. To bridge that gap, the
 * coroutine and the returned subscription share a slot for the watch and a flag that says whether
 * the caller still listens.
 */
#include "apps/desktop/features/community/desktop_community.h"

#include "quintrel_core/features/community/domain/community_profile_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"

#include <memory>

namespace quintrel {

DesktopCommunity::DesktopCommunity(CommunityRepositories repositories, CloudUnitPreferences *units, CloudAttestationWait ensureAttested,
    std::function<void()> invalidateUnits)
    : m_repositories(std::move(repositories))
    , m_units(units)
    , m_ensureAttested(std::move(ensureAttested))
    , m_invalidateUnits(std::move(invalidateUnits))
{
}

void DesktopCommunity::invalidateUnits() const
{
    if (m_invalidateUnits)
        m_invalidateUnits();
}

QCoro::Task<void> DesktopCommunity::prepare() const
{
    if (!m_ensureAttested)
        co_return;
    // The error is captured inside the handler, while the exception is still current, and logged
    // after it.
    std::optional<ErrorInfo> failure;
    try {
        co_await m_ensureAttested();
    } catch (...) {
        failure = ErrorInfo::current();
    }
    if (failure)
        AppLog::of("desktop.community")
            .warning(QStringLiteral("Attestation wait failed before the first community read; continuing unattested."),
                Json {{"error", toStd(failure->typeName)}});
}

Subscription DesktopCommunity::watchMemberName(std::function<void(const std::optional<QString> &)> onName) const
{
    auto watch = std::make_shared<Subscription>();
    auto alive = std::make_shared<bool>(true);
    // The lambda captures nothing: its object is gone at the end of this statement, while a
    // coroutine's parameters are kept in its own frame across the wait.
    startDetached([](const DesktopCommunity *community, std::shared_ptr<Subscription> watch, std::shared_ptr<bool> alive,
                      std::function<void(const std::optional<QString> &)> onName) -> QCoro::Task<> {
        co_await community->prepare();
        if (!*alive)
            co_return;
        *watch = community->m_repositories.profileRepository->watchMyProfile(
            [onName](const std::optional<CommunityProfile> &profile) {
                onName(profile ? std::optional<QString>(profile->displayName) : std::nullopt);
            },
            [](std::exception_ptr) {
                AppLog::of("desktop.community").warning(QStringLiteral("The member's profile watch failed; the account keeps its name."));
            });
    }(this, watch, alive, std::move(onName)));
    // Cancelled during the wait, the flag stops the coroutine before it opens a watch; cancelled
    // later, the slot holds the live watch and ends it.
    return Subscription([watch, alive] {
        *alive = false;
        watch->cancel();
    });
}

} // namespace quintrel
