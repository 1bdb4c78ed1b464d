/*
 * Condenses a submission into the text and tags that triage reads. Both factories go through one
 * helper and differ just in the bundle path they pass, so the privacy rule for the contact address
 * holds for either kind of report. The message carries the full user text, while the tags carry
 * short, capped values.
 */
#include "quintrel_core/features/bug_report/domain/bug_report_feedback.h"

#include "quintrel_core/features/bug_report/domain/bug_report_repository.h"

namespace quintrel {

namespace {

BugReportFeedback bugReportFeedbackOf(const BugReportSubmission &submission, QString bundlePath)
{
    const auto &package = submission.package;
    // The initializers are positional and must follow the member order of BugReportFeedback. The
    // e-mail is copied only with the reporter's permission; the user id is copied regardless.
    return BugReportFeedback {submission.reportId, submission.draft.summary, submission.draft.description,
        submission.draft.stepsToReproduce, submission.draft.contactAllowed ? submission.user.email : std::nullopt,
        submission.user.userId, std::move(bundlePath), package.appInfo, package.platform, package.platformVersion,
        package.locale, package.sizeBytes(), package.diagnosticEntryCount};
}

} // namespace

BugReportFeedback BugReportFeedback::forSubmission(
    const BugReportSubmission &submission, const BugReportUploadResult &result)
{
    return bugReportFeedbackOf(submission, result.storagePath);
}

BugReportFeedback BugReportFeedback::withoutBundle(const BugReportSubmission &submission)
{
    // This text takes the place of a path, so it shows up in both the message and the bundle_path
    // tag.
    return bugReportFeedbackOf(submission, QStringLiteral("not uploaded (device could not attest)"));
}

QString BugReportFeedback::triageMessage() const
{
    QString message = summary + QStringLiteral("\n\nDiagnostics bundle: ") + bundlePath;
    if (!description.isEmpty())
        message += QStringLiteral("\n\n") + description;
    if (!stepsToReproduce.isEmpty())
        message += QStringLiteral("\n\nSteps to reproduce:\n") + stepsToReproduce;
    return message;
}

std::vector<std::pair<QString, QString>> BugReportFeedback::triageAttributes() const
{
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Version "1.4.0" with build "57" gives the tag "1.4.0+57". The numbers and flags skip capping
    // because they are short by nature.
    return {
        {QStringLiteral("report_id"), capped(reportId)},
        {QStringLiteral("app_version"), capped(appInfo.version + u'+' + appInfo.buildNumber)},
        {QStringLiteral("app_package"), capped(appInfo.packageName)},
        {QStringLiteral("platform"), capped(platform)},
        {QStringLiteral("platform_version"), capped(platformVersion)},
        {QStringLiteral("locale"), capped(locale)},
        {QStringLiteral("bundle_path"), capped(bundlePath)},
        {QStringLiteral("bundle_size_bytes"), QString::number(bundleSizeBytes)},
        {QStringLiteral("diagnostic_entries"), QString::number(diagnosticEntryCount)},
        {QStringLiteral("anonymous"), flag(!userId.has_value())},
        {QStringLiteral("contactable"), flag(contactEmail.has_value())},
    };
}

QString BugReportFeedback::capped(const QString &text)
{
    // A text of 250 code units is cut to its first 200; one of exactly 200 is returned unchanged.
    return text.size() > kAttributeMaxLength ? text.left(kAttributeMaxLength) : text;
}

} // namespace quintrel
