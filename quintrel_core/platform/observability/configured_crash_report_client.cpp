/*
 * Gates calls to the wrapped service client on a non-empty endpoint, a condition fixed at
 * construction because nothing here changes the options later. The user id given to setUser is
 * kept here and also passed on, so capture can put it on its own copy of an event before the
 * before-send hook runs. Exceptions thrown by the service pass through to the caller.
 */
#include "quintrel_core/platform/observability/configured_crash_report_client.h"

namespace quintrel {

ConfiguredCrashReportClient::ConfiguredCrashReportClient(
    CrashReportOptions options, std::unique_ptr<CrashReportClient> service)
    : m_options(std::move(options))
    , m_service(std::move(service))
{
}

void ConfiguredCrashReportClient::capture(const CrashReportEvent &event)
{
    if (!isOn())
        return;
    CrashReportEvent scoped = event;
    // An id already on the event wins. Filling it before the hook lets the hook see and remove it;
    // nothing is added afterwards.
    if (!scoped.userId)
        scoped.userId = m_userId;
    if (!m_options.beforeSend) {
        m_service->capture(scoped);
        return;
    }
    // The hook may drop the event.
    if (const std::optional<CrashReportEvent> kept = m_options.beforeSend(std::move(scoped)))
        m_service->capture(*kept);
}

void ConfiguredCrashReportClient::addBreadcrumb(const CrashReportBreadcrumb &breadcrumb)
{
    if (isOn())
        m_service->addBreadcrumb(breadcrumb);
}

void ConfiguredCrashReportClient::setTag(const QString &key, const QString &value)
{
    if (isOn())
        m_service->setTag(key, value);
}

void ConfiguredCrashReportClient::setUser(const std::optional<QString> &userId)
{
    if (!isOn())
        return;
    m_userId = userId;
    m_service->setUser(userId);
}

std::unique_ptr<CrashReportTransaction> ConfiguredCrashReportClient::startTransaction(
    const QString &name, const QString &operation)
{
    // Null while off, so callers must check the transaction before using it.
    return isOn() ? m_service->startTransaction(name, operation) : nullptr;
}

QString ConfiguredCrashReportClient::captureFeedback(const CrashReportUserFeedback &feedback)
{
    return isOn() ? m_service->captureFeedback(feedback) : QString::fromLatin1(kCrashReportEmptyEventId);
}

bool ConfiguredCrashReportClient::isConfigured() const { return isOn() && m_service->isConfigured(); }

std::unique_ptr<CrashReportClient> startDesktopCrashReporting(
    const QString &endpoint, std::unique_ptr<CrashReportClient> service)
{
    CrashReportOptions options;
    configureDesktopSentry(options, endpoint);
    return std::make_unique<ConfiguredCrashReportClient>(std::move(options), std::move(service));
}

} // namespace quintrel
