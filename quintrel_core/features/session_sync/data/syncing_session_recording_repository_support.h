/*
 * Gives the sync engine's files one way to log, to describe a caught exception and to read loosely
 * typed JSON. The parsing helpers and the delete classifier answer with an empty optional when the
 * input does not fit, so callers test the result instead of catching. Everything is inline, which
 * lets several source files include the header.
 */
#pragma once

// What the sync engine's files share: its log scope and writer, failure type names, the
// lookup by local key, and the reading of a deletion's identity and refusals.

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/log_bridge.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace quintrel {

// Being inline, this is a single string shared by the files that include it.
inline const QString kSyncEngineScope = QStringLiteral("sessions_sync");

// The engine logs through the bridge like the rest of the session store.
struct SyncEngineLogWriter {
    void debug(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::debug, message, std::move(fields));
    }
    void info(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::info, message, std::move(fields));
    }
    void warning(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::warning, message, std::move(fields));
    }
    void error(const QString &message, Json fields = Json::object()) const
    {
        write(LogLevel::error, message, std::move(fields));
    }
    // The four level methods all end here, so the scope is set in one place.
    static void write(LogLevel level, const QString &message, Json fields)
    {
        logbridge::write(level, kSyncEngineScope, message, std::move(fields));
    }
};

inline SyncEngineLogWriter syncEngineLog() { return {}; }

// The exception is rethrown because ErrorInfo::current() works on the one being handled. The
// pointer must hold an exception, since rethrowing a null one is undefined.
inline ErrorInfo syncEngineErrorInfo(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return ErrorInfo::current();
    }
}

inline std::string syncEngineErrorType(const std::exception_ptr &error) { return toStd(syncEngineErrorInfo(error).typeName); }

// Walks the list in order and returns a copy of the first match, so changing the result does not
// change the list.
inline std::optional<SessionRecordingSummary> syncEngineFind(
    const QList<SessionRecordingSummary> &sessions, const QString &localKey)
{
    for (const auto &session : sessions) {
        if (session.storageKey() == localKey)
            return session;
    }
    return std::nullopt;
}

// (owner, local key) of a "session.delete" deduplication key; none when it is not one.
inline std::optional<std::pair<QString, QString>> syncEngineDeleteIdentity(const QString &deduplicationKey)
{
    // Parsing runs with exceptions off: malformed text gives a discarded value, which fails the
    // array test below.
    const Json key = Json::parse(toStd(deduplicationKey), nullptr, false);
    // Type and size are tested before any element is indexed. A key of the form [kind, "u1", "k1"]
    // with the delete kind yields (u1, k1); a fourth element makes it none.
    if (!key.is_array() || key.size() != 3 || !key[0].is_string() || !key[1].is_string() || !key[2].is_string())
        return std::nullopt;
    if (fromStd(key[0].get<std::string>()) != kSessionDeleteOperationKind)
        return std::nullopt;
    const QString owner = fromStd(key[1].get<std::string>());
    const QString localKey = fromStd(key[2].get<std::string>());
    // An empty owner or local key identifies no session, so it counts as no match.
    if (owner.isEmpty() || localKey.isEmpty())
        return std::nullopt;
    return std::pair {owner, localKey};
}

inline std::optional<QString> syncEngineJsonText(const Json &object, const char *name)
{
    // The presence test must come before the indexing, because reading a missing name from a const
    // Json object is undefined.
    if (!object.is_object() || !object.contains(name) || !object[name].is_string())
        return std::nullopt;
    return fromStd(object[name].get<std::string>());
}

// The refusals of a cloud delete that no retry can change: "session_delete_<service>_<code>".
inline std::optional<QString> syncEnginePermanentDeleteCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudBackendException &e) {
        // The two services name a refused permission differently, so each code counts only
        // together with its own plugin. Firestore's permission-denied becomes
        // "session_delete_cloud_firestore_permission-denied".
        const bool documents = e.plugin() == QLatin1String("cloud_firestore")
            && (e.code() == QLatin1String("permission-denied") || e.code() == QLatin1String("invalid-argument"));
        const bool files = e.plugin() == QLatin1String("firebase_storage")
            && (e.code() == QLatin1String("unauthorized") || e.code() == QLatin1String("invalid-argument"));
        if (documents || files)
            return QStringLiteral("session_delete_") + e.plugin() + u'_' + e.code();
    } catch (...) {
    }
    // Other exception types, and other codes from these two services, end up here, which tells the
    // caller that the failure is not known to be permanent.
    return std::nullopt;
}

} // namespace quintrel
