/*
 * Turns records from the root logger into breadcrumbs and, for errors, into crash-report events.
 * handle drops debug and trace records, asks for consent, reduces message and fields to templates,
 * adds the breadcrumb, and passes errors to reportLoggedError, which sends each pair of scope and
 * template at most once. Nothing is forwarded until install() subscribes. Exceptions from the
 * consent check and the client are swallowed, so they do not reach the code that logs.
 */
#include "quintrel_core/platform/observability/sentry_diagnostic_forwarder.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/observability/crash_report_client.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <QtCore/QRegularExpression>

namespace quintrel {

namespace {

QString breadcrumbLevel(DiagnosticLogLevel level)
{
    switch (level) {
    case DiagnosticLogLevel::error: return QStringLiteral("error");
    case DiagnosticLogLevel::warning: return QStringLiteral("warning");
    default: return QStringLiteral("info");
    }
}

} // namespace

SentryDiagnosticForwarder::SentryDiagnosticForwarder(std::function<bool()> consent, CrashReportClient &client)
    : m_consent(std::move(consent))
    , m_client(client)
{
}

void SentryDiagnosticForwarder::install()
{
    // The callback captures this, so the subscription must not outlive the forwarder.
    m_subscription = LogFacility::current().root().onRecord([this](const LoggerRecord &record) { handle(record); });
}

// Caches templates by full text and empties the cache at 1024 entries. A later call can therefore
// invalidate the returned reference, which is why callers here take a copy.
const QString &SentryDiagnosticForwarder::templateOf(const QString &text)
{
    if (auto it = m_templates.find(text); it != m_templates.end())
        return it->second;
    if (m_templates.size() >= 1024)
        m_templates.clear();
    return m_templates.emplace(text, diagnosticMessageTemplate(text)).first->second;
}

std::optional<Json> SentryDiagnosticForwarder::safeFields(const Json *fields)
{
    if (!fields || !fields->is_object())
        return std::nullopt;
    // Matches anywhere in the key, so "latency" is dropped just like "lat".
    static const QRegularExpression placeLike(QStringLiteral("lat|lon|lng|location|position|coord|address"), QRegularExpression::CaseInsensitiveOption);
    Json out = Json::object();
    for (auto it = fields->begin(); it != fields->end(); ++it) {
        const QString key = fromStd(it.key());
        if (key.startsWith(QLatin1String("__")) || placeLike.match(key).hasMatch())
            continue;
        const Json &value = it.value();
        if (value.is_null() || value.is_number() || value.is_boolean()) {
            out[it.key()] = value;
            continue;
        }
        // Strings, arrays and objects go out only as text: a known file extension replaces the
        // whole value with a fixed marker, and anything else becomes a template, cut to 120
        // characters plus an ellipsis.
        const QString text = jsonValueText(value);
        if (knownFileExtensionPattern().match(text).hasMatch()) {
            out[it.key()] = "<file>";
            continue;
        }
        QString templateText = templateOf(text);
        if (templateText.size() > 120)
            templateText = templateText.left(120) + QStringLiteral("\u2026");
        out[it.key()] = toStd(templateText);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

void SentryDiagnosticForwarder::handle(const LoggerRecord &record)
{
    const DiagnosticLogLevel level = toDiagnosticLevel(record.level.value);
    if (level == DiagnosticLogLevel::debug || level == DiagnosticLogLevel::trace)
        return;
    // Consent is asked for each record, so a changed answer takes effect at the next one.
    try {
        // Declined reports send nothing at all, not even breadcrumbs.
        if (!m_consent || !m_consent())
            return;
        const Json *fields = record.payload ? record.payload->fields : nullptr;
        const QString &message = record.payload ? record.payload->message : record.message;
        const QString scope = scopeOf(record.loggerName);
        const QString templateText = templateOf(message);
        try {
            m_client.addBreadcrumb({templateText, QStringLiteral("log.") + scope, safeFields(fields), record.timeUtcUs, breadcrumbLevel(level)});
        } catch (...) {
        }
        if (level != DiagnosticLogLevel::error)
            return;
        if (fields && fields->is_object()) {
            // An error marked with __escalate true stays a breadcrumb and gives no event here.
            const Json *escalate = jsonField(*fields, "__escalate");
            if (escalate && escalate->is_boolean() && escalate->get<bool>())
                return;
        }
        reportLoggedError(scope, templateText);
    } catch (...) {
    }
}

void SentryDiagnosticForwarder::reportLoggedError(const QString &scope, const QString &templateText)
{
    // The zero character keeps pairs apart: scope "ab" with "c" and scope "a" with "bc" would
    // otherwise share one key.
    const QString key = scope + QChar(u'\0') + templateText;
    if (m_reported.count(key))
        return;
    if (static_cast<int>(m_reported.size()) < cap) {
        // Marked before the send, so a capture that throws is not tried again and still uses up a
        // place under the cap.
        m_reported.insert(key);
        CrashReportEvent event;
        event.kind = CrashReportEvent::Kind::message;
        event.message = templateText;
        event.level = QStringLiteral("error");
        event.fingerprint = {QStringLiteral("diagnostic-log"), scope, templateText};
        event.tags = {{QStringLiteral("log_scope"), scope}, {QStringLiteral("source"), QStringLiteral("diagnostic_log")}};
        try {
            m_client.capture(event);
        } catch (...) {
        }
        return;
    }
    if (m_capWarned)
        return;
    m_capWarned = true;
    // Posted rather than logged here because this code runs while a log record is being delivered.
    // The task holds only a weak pointer, since the forwarder may be gone when the loop runs it.
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([alive] {
        if (alive.expired())
            return;
        AppLog::of("diagnostics").warning("Logged error reports stopped for this run: the per-run cap was reached.", {{"cap", cap}});
    });
}

} // namespace quintrel
