#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/diagnostic_log_level.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One entry of the diagnostic log.
struct DiagnosticLogEntry {
    qint64 timestampUs = 0; // UTC
    DiagnosticLogLevel level = DiagnosticLogLevel::debug;
    QString scope;
    QString message;
    std::optional<Json> fields; // a JSON object; absent when there are none

    bool operator==(const DiagnosticLogEntry &) const = default;

    // The stored form: "timestamp", "level", "scope", "message" and "fields" when not empty.
    Json toJson() const;
    // One line of text: time, [LABEL] [scope] message, then " | " and the fields as k=v.
    QString formatted() const;
    std::optional<QString> formattedFields() const;

    // A stored line, or nullopt for a blank one; anything else unreadable becomes a legacy entry.
    static std::optional<DiagnosticLogEntry> parseStorageLine(const QString &line, qint64 nowUtcUs);
    // "<time> [scope] message", or the whole text as a message of scope "app".
    static DiagnosticLogEntry parseLegacy(const QString &text, qint64 nowUtcUs);
};

} // namespace quintrel
