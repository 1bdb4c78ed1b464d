#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quintrel {

class TimerService;

// Gives a token, or none when there is none to send.
using CloudTokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

inline constexpr std::chrono::milliseconds kCallableDefaultTimeout{70'000};
inline constexpr qint64 kCallableReplyMaxBytes = 1024 * 1024;

// The client of the backend's callable functions: one POST of {"data": ...} per call to
// <base>/<name>, with "Authorization: Bearer <ID token>" and "X-Firebase-AppCheck" when their
// sources give tokens. Every failure is a CallableFunctionsException with a canonical status
// name; it never retries. The HTTP client is shared and not owned. Time-outs run on the given
// timers (the event loop's when none are given).
class HttpsCallableFunctions {
public:
    HttpsCallableFunctions(QUrl baseUri, std::optional<CloudTokenSource> idToken,
        std::optional<CloudTokenSource> appCheckToken, std::chrono::milliseconds defaultTimeout,
        QNetworkAccessManager &http, TimerService *timers = nullptr);
    virtual ~HttpsCallableFunctions() = default;

    // The function's result, or none. Virtual so that the callers' tests can script answers.
    virtual QCoro::Task<std::optional<Json>> call(QString name, Json data, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    QUrl functionUri(const QString &name) const;

private:
    QUrl m_baseUri;
    std::optional<CloudTokenSource> m_idToken;
    std::optional<CloudTokenSource> m_appCheckToken;
    std::chrono::milliseconds m_defaultTimeout;
    QNetworkAccessManager &m_http;
    std::shared_ptr<TimerService> m_ownTimers;
    TimerService *m_timers;
};

} // namespace quintrel
