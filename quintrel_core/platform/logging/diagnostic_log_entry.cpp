/*
 * Turns a log entry into text and back. toJson gives the object form that parseStorageLine reads,
 * while formatted builds the one-line form for people, with shortened field values. A stored line
 * that is not a complete JSON entry falls back to parseLegacy, which accepts whatever text it
 * gets, so a line is skipped only when it is blank.
 */
#include "quintrel_core/platform/logging/diagnostic_log_entry.h"

#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/number_text.h"

namespace quintrel {

Json DiagnosticLogEntry::toJson() const
{
    Json j = Json::object();
    j["timestamp"] = toStd(isoUtcTextFromUs(timestampUs));
    j["level"] = toStd(storageName(level));
    j["scope"] = toStd(scope);
    j["message"] = toStd(message);
    // Empty fields are left out, so an entry read back has none instead of an empty object.
    if (fields && fields->is_object() && !fields->empty())
        j["fields"] = *fields;
    return j;
}

namespace {

QString plainText(const Json &value)
{
    // Strings are taken as they are, since dump would add quotes and escapes.
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_float())
        return shortestDouble(value.get<double>());
    return fromStd(value.dump());
}

QString capped(QString text)
{
    // Exactly 200 UTF-16 units pass unchanged; a longer text becomes 200 units and an ellipsis.
    // The stored JSON is not shortened.
    if (text.size() > 200)
        return text.left(200) + QStringLiteral("\u2026");
    return text;
}

} // namespace

std::optional<QString> DiagnosticLogEntry::formattedFields() const
{
    // No value, rather than an empty text, tells formatted to leave out the " | " separator.
    if (!fields || !fields->is_object() || fields->empty())
        return std::nullopt;
    QStringList parts;
    for (auto it = fields->begin(); it != fields->end(); ++it) {
        const Json &v = it.value();
        QString rendered;
        if (v.is_null())
            rendered = QStringLiteral("null");
        else if (v.is_primitive())
            rendered = capped(plainText(v));
        else
            rendered = capped(jsonValueText(v));
        parts << fromStd(it.key()) + u'=' + rendered;
    }
    return parts.join(u' ');
}

QString DiagnosticLogEntry::formatted() const
{
    QString line = isoUtcTextFromUs(timestampUs) + QStringLiteral(" [") + label(level) + QStringLiteral("] [") + scope
        + QStringLiteral("] ") + message;
    if (const auto f = formattedFields())
        line += QStringLiteral(" | ") + *f;
    return line;
}

std::optional<DiagnosticLogEntry> DiagnosticLogEntry::parseStorageLine(const QString &line, qint64 nowUtcUs)
{
    if (line.trimmed().isEmpty())
        return std::nullopt;
    if (const auto json = tryParseJson(line.toUtf8()); json && json->is_object()) {
        const auto timestamp = jsonString(*json, "timestamp");
        const auto scope = jsonString(*json, "scope");
        const auto message = jsonString(*json, "message");
        const auto us = timestamp ? parseIsoDateTimeUs(*timestamp) : std::nullopt;
        // The level may be missing, but without a readable time, a scope and a message the whole
        // raw line goes to parseLegacy, so its text is kept.
        if (us && scope && !scope->isEmpty() && message) {
            DiagnosticLogEntry entry;
            entry.timestampUs = *us;
            entry.level = diagnosticLogLevelFromStorageValue(jsonString(*json, "level"));
            entry.scope = *scope;
            entry.message = *message;
            if (const Json *f = jsonField(*json, "fields"); f && f->is_object())
                entry.fields = *f;
            return entry;
        }
    }
    return parseLegacy(line, nowUtcUs);
}

DiagnosticLogEntry DiagnosticLogEntry::parseLegacy(const QString &text, qint64 nowUtcUs)
{
    const qsizetype s = text.indexOf(u' ');
    const qsizetype o = text.indexOf(u'[');
    const qsizetype c = text.indexOf(u']');
    DiagnosticLogEntry entry;
    entry.level = DiagnosticLogLevel::debug;
    // Expects a time, a space, a bracketed scope, one separator and the message. In "T [sync]
    // Pulled" the space is at 1 and the brackets at 2 and 7, so the scope is the 4 characters from
    // 3 and the message starts at 9. An unreadable time such as this T becomes now, and the
    // message may be empty.
    if (s >= 1 && o >= s && c > o && text.size() >= c + 2) {
        entry.timestampUs = parseIsoDateTimeUs(text.left(s)).value_or(nowUtcUs);
        entry.scope = text.mid(o + 1, c - o - 1);
        entry.message = text.mid(c + 2);
        return entry;
    }
    // Text of another shape is kept whole as the message.
    entry.timestampUs = nowUtcUs;
    entry.scope = QStringLiteral("app");
    entry.message = text;
    return entry;
}

} // namespace quintrel
