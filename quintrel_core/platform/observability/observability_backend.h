#pragma once

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Where failures, events, custom keys and the user id go once they leave the program.
// Every operation completes normally whatever happens.
class ObservabilityBackend {
public:
    virtual ~ObservabilityBackend() = default;
    virtual QCoro::Task<> recordError(ErrorInfo error, QString stackTrace, QString reason) = 0;
    virtual QCoro::Task<> logEvent(QString name, std::optional<Json> parameters) = 0;
    virtual QCoro::Task<> setCustomKey(QString key, Json value) = 0;
    virtual QCoro::Task<> setTelemetryUserId(std::optional<QString> userId) = 0;
};

class NoopObservabilityBackend final : public ObservabilityBackend {
public:
    QCoro::Task<> recordError(ErrorInfo, QString, QString) override { co_return; }
    QCoro::Task<> logEvent(QString, std::optional<Json>) override { co_return; }
    QCoro::Task<> setCustomKey(QString, Json) override { co_return; }
    QCoro::Task<> setTelemetryUserId(std::optional<QString>) override { co_return; }
};

} // namespace quintrel
