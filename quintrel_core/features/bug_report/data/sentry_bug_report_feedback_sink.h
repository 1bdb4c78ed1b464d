#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_feedback_sink.h"

namespace quintrel {

class CrashReportClient;

// Hands the short form of a report to the crash-reporting service as user feedback.
class SentryBugReportFeedbackSink final : public BugReportFeedbackSink {
public:
    explicit SentryBugReportFeedbackSink(CrashReportClient &client)
        : m_client(client)
    {
    }

    // False when the service took nothing (the all-zero event id); capture failures propagate.
    QCoro::Task<bool> send(BugReportFeedback feedback) override;

private:
    CrashReportClient &m_client;
};

} // namespace quintrel
