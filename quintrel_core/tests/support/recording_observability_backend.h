/*
 * Records in memory what is asked of an observability back end, one vector for each kind of call,
 * so a test can check arguments and order. The overrides never suspend and QCoro tasks start at
 * once, so an entry is in its vector by the time the call returns, even if the caller does not
 * await the task.
 */
#pragma once

#include "quintrel_core/platform/observability/observability_backend.h"

#include <utility>
#include <vector>

namespace quintrel::testing {

// Keeps every call the observability hooks make of their back end.
class RecordingObservabilityBackend final : public ObservabilityBackend {
public:
    struct Error {
        ErrorInfo error;
        QString stackTrace;
        QString reason;
    };
    std::vector<Error> errors;
    std::vector<std::pair<QString, std::optional<Json>>> events;
    std::vector<std::pair<QString, Json>> customKeys;
    std::vector<std::optional<QString>> userIds;

    QCoro::Task<> recordError(ErrorInfo error, QString stackTrace, QString reason) override
    {
        errors.push_back({std::move(error), std::move(stackTrace), std::move(reason)});
        co_return;
    }
    QCoro::Task<> logEvent(QString name, std::optional<Json> parameters) override
    {
        events.emplace_back(std::move(name), std::move(parameters));
        co_return;
    }
    QCoro::Task<> setCustomKey(QString key, Json value) override
    {
        customKeys.emplace_back(std::move(key), std::move(value));
        co_return;
    }
    QCoro::Task<> setTelemetryUserId(std::optional<QString> userId) override
    {
        userIds.push_back(std::move(userId));
        co_return;
    }
    // Counts writes, not distinct values: setting one key twice to the same value gives 2, and a
    // key never set gives 0.
    size_t countKey(const QString &key) const
    {
        size_t n = 0;
        for (const auto &[k, _] : customKeys)
            n += k == key;
        return n;
    }
};

} // namespace quintrel::testing
