#pragma once

#include "quintrel_core/features/bug_report/domain/bug_report_feedback.h"

#include <QCoro/QCoroTask>

namespace quintrel {

class BugReportFeedbackSink {
public:
    virtual ~BugReportFeedbackSink() = default;
    // True when the receiving service accepted the feedback.
    virtual QCoro::Task<bool> send(BugReportFeedback feedback) = 0;
};

} // namespace quintrel
