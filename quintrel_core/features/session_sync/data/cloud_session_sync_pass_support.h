/*
 * Turns a caught exception into the names, codes and yes/no answers that the pass logs and
 * branches on, so a coroutine can store the exception first and classify it once the handler is
 * closed. The functions keep no state of their own, and the session lookup hands back a copy,
 * which stays valid after the searched list is gone.
 */
#pragma once

// What the files of the cloud pass share: its log scope and park limit, failure names and
// codes, and the lookup by local key.

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <optional>
#include <string>

namespace quintrel {

inline const QString kCloudPassScope = QStringLiteral("sessions_sync");
inline constexpr int kCloudPassParkLimit = 5;

inline void cloudPassLog(LogLevel level, const QString &message, Json fields = Json::object())
{
    logbridge::write(level, kCloudPassScope, message, std::move(fields));
}

inline std::string cloudPassType(const std::exception_ptr &error) { return toStd(logbridge::failureTypeName(error)); }

inline std::string cloudPassCode(const std::exception_ptr &error)
{
    const auto code = cloudFailureCode(error);
    return code ? toStd(*code) : std::string("unknown");
}

// The concrete type can only be reached by rethrowing, so error must not be null. Plugin and code
// must both match, and an exception of another type gives false instead of escaping.
inline bool cloudPassIsBackend(const std::exception_ptr &error, const char *plugin, const char *code)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudBackendException &e) {
        return e.plugin() == QLatin1String(plugin) && e.code() == QLatin1String(code);
    } catch (...) {
    }
    return false;
}

inline bool cloudPassObjectNotFound(const std::exception_ptr &error)
{
    return cloudPassIsBackend(error, "firebase_storage", "object-not-found");
}

inline std::optional<SessionRecordingSummary> cloudPassFind(const QList<SessionRecordingSummary> &sessions, const QString &key)
{
    for (const auto &session : sessions) {
        if (session.storageKey() == key)
            return session;
    }
    return std::nullopt;
}

} // namespace quintrel
