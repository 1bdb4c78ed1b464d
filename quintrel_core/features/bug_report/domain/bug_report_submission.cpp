/*
 * Holds the rule for when a reporter may be contacted and the JSON form of the app details.
 */
#include "quintrel_core/features/bug_report/domain/bug_report_submission.h"

namespace quintrel {

bool bugReportContactAllowed(const BugReportDraft &draft, const BugReportUser &user)
{
    // An address that is present but empty is refused like a missing one.
    return draft.contactAllowed && user.email && !user.email->isEmpty();
}

Json BugReportAppInfo::toJson() const
{
    return Json {{"appName", toStd(appName)}, {"packageName", toStd(packageName)}, {"version", toStd(version)},
        {"buildNumber", toStd(buildNumber)}};
}

} // namespace quintrel
