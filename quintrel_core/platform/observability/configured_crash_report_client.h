#pragma once

#include "quintrel_core/platform/observability/crash_report_client.h"

#include <memory>
#include <optional>

namespace quintrel {

// The crash-reporting client as start-up starts it: its options are set before anything is
// taken; every event gets the scope's user, then goes through the options' before-send hook on
// its way to the service's client. Without an endpoint the client is off and hands the service
// nothing.
class ConfiguredCrashReportClient final : public CrashReportClient {
public:
    ConfiguredCrashReportClient(CrashReportOptions options, std::unique_ptr<CrashReportClient> service);

    void capture(const CrashReportEvent &event) override;
    void addBreadcrumb(const CrashReportBreadcrumb &breadcrumb) override;
    void setTag(const QString &key, const QString &value) override;
    void setUser(const std::optional<QString> &userId) override;
    std::unique_ptr<CrashReportTransaction> startTransaction(const QString &name, const QString &operation) override;
    QString captureFeedback(const CrashReportUserFeedback &feedback) override;
    bool isConfigured() const override;

private:
    bool isOn() const { return !m_options.endpoint.isEmpty(); }

    CrashReportOptions m_options;
    std::unique_ptr<CrashReportClient> m_service;
    std::optional<QString> m_userId;
};

// The desktop build's client: the desktop options (configureDesktopSentry) over the endpoint
// the build was given, in front of the service's client.
std::unique_ptr<CrashReportClient> startDesktopCrashReporting(
    const QString &endpoint, std::unique_ptr<CrashReportClient> service);

} // namespace quintrel
