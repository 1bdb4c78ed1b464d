#include "apps/desktop/features/community/desktop_community.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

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

} // namespace quintrel
