/*
 * Maps a report's feedback onto the crash client's user-feedback item and turns the returned event
 * id into accepted or not accepted.
 */
#include "quintrel_core/features/bug_report/data/sentry_bug_report_feedback_sink.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/crash_report_client.h"

namespace quintrel {

QCoro::Task<bool> SentryBugReportFeedbackSink::send(BugReportFeedback feedback)
{
    // Checked before the item is built, so a missing configuration gives false with an info record
    // rather than a warning.
    if (!m_client.isConfigured()) {
        AppLog::of("bug_report").info(QStringLiteral("Bug report not forwarded: no crash-reporting service is configured."),
            Json {{"report_id", toStd(feedback.reportId)}});
        co_return false;
    }
    CrashReportUserFeedback item;
    item.message = feedback.triageMessage();
    item.contactEmail = feedback.contactEmail;
    item.tags = feedback.triageAttributes();
    // Appended after the triage attributes, which keep their order in front of it.
    item.tags.emplace_back(QStringLiteral("app"), QStringLiteral("desktop"));
    item.userId = feedback.userId;
    const QString eventId = m_client.captureFeedback(item);
    const Json fields {{"report_id", toStd(feedback.reportId)}};
    // An empty id and the reserved empty-event id both count as a refusal, so callers must check
    // the result as well as catch exceptions.
    if (eventId.isEmpty() || eventId == QLatin1String(kCrashReportEmptyEventId)) {
        AppLog::of("bug_report").warning(QStringLiteral("Bug report was not accepted by Sentry."), fields);
        co_return false;
    }
    AppLog::of("bug_report").info(QStringLiteral("Forwarded bug report to Sentry."), fields);
    co_return true;
}

} // namespace quintrel
