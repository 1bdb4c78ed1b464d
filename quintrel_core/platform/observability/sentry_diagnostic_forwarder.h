#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/log_facility.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace quintrel {

class CrashReportClient;
struct CrashReportBreadcrumb;

// Listens to every named-logger record: info and more severe records become crash-report
// breadcrumbs, logged errors become grouped events (at most 20 a run). Texts are reduced to
// templates and place-like fields are left out. Nothing is sent unless the consent check
// answers true, read anew for every record.
class SentryDiagnosticForwarder {
public:
    static constexpr int cap = 20;

    SentryDiagnosticForwarder(std::function<bool()> consent, CrashReportClient &client);

    void install();
    void handle(const LoggerRecord &record);

private:
    const QString &templateOf(const QString &text);
    std::optional<Json> safeFields(const Json *fields);
    void reportLoggedError(const QString &scope, const QString &templateText);

    std::function<bool()> m_consent;
    CrashReportClient &m_client;
    std::set<QString> m_reported;
    std::unordered_map<QString, QString> m_templates;
    LogSubscription m_subscription;
    bool m_capWarned = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
