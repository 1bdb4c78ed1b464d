#pragma once

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

struct CrashReportBreadcrumb {
    QString message;
    QString category;
    std::optional<Json> data;
    qint64 timestampUs = 0; // UTC
    QString level;          // "error", "warning", "info"
};

struct CrashReportEvent {
    enum class Kind { exception, message };
    Kind kind = Kind::message;
    ErrorInfo error;    // exception events
    QString stackTrace; // exception events
    QString message;    // message events
    QString level = QStringLiteral("error");
    QStringList fingerprint;
    std::vector<std::pair<QString, QString>> tags;
    std::optional<QString> userId;

    std::optional<QString> tag(const QString &key) const;
};

// A user's own report, sent beside the events.
struct CrashReportUserFeedback {
    QString message;
    std::optional<QString> contactEmail;
    std::vector<std::pair<QString, QString>> tags;
    std::optional<QString> userId;
};

// The event id of something the service did not take.
inline constexpr const char *kCrashReportEmptyEventId = "00000000000000000000000000000000";

class CrashReportTransaction {
public:
    virtual ~CrashReportTransaction() = default;
    virtual void setData(const QString &key, const Json &value) = 0;
    virtual void finish() = 0;
};

// The crash-reporting client the program links: events, breadcrumbs, scope tags and user,
// transactions. Its calls may throw; callers swallow that.
class CrashReportClient {
public:
    virtual ~CrashReportClient() = default;
    virtual void capture(const CrashReportEvent &event) = 0;
    virtual void addBreadcrumb(const CrashReportBreadcrumb &breadcrumb) = 0;
    virtual void setTag(const QString &key, const QString &value) = 0;
    virtual void setUser(const std::optional<QString> &userId) = 0;
    virtual std::unique_ptr<CrashReportTransaction> startTransaction(const QString &name, const QString &operation) = 0;
    // The id the service gave the feedback; a client without a service takes nothing.
    virtual QString captureFeedback(const CrashReportUserFeedback &) { return QString::fromLatin1(kCrashReportEmptyEventId); }
    // Whether a service stands behind the client; the no-op one takes nothing it is given.
    virtual bool isConfigured() const { return true; }
};

// No crash-reporting service is linked into this build.
class NoopCrashReportClient final : public CrashReportClient {
public:
    void capture(const CrashReportEvent &) override {}
    void addBreadcrumb(const CrashReportBreadcrumb &) override {}
    void setTag(const QString &, const QString &) override {}
    void setUser(const std::optional<QString> &) override {}
    std::unique_ptr<CrashReportTransaction> startTransaction(const QString &, const QString &) override { return nullptr; }
    bool isConfigured() const override { return false; }
};

struct CrashReportOptions {
    QString endpoint; // a build setting
    QString environment;
    double tracesSampleRate = 0;
    bool lifecycleBreadcrumbs = false;
    int maxBreadcrumbs = 100;
    std::function<std::optional<CrashReportEvent>(CrashReportEvent)> beforeSend;
};

void configureDesktopSentry(CrashReportOptions &options, const QString &endpoint);
// Events built from log lines carry no account.
std::optional<CrashReportEvent> stripAccountFromLoggedErrors(CrashReportEvent event);

} // namespace quintrel
