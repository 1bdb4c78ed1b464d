/*
 * Reads the stored answer once and afterwards treats the copy in memory as the one in force.
 * setGranted changes that copy and tells listeners first, then tries to store it, and falls back
 * to clearing the key when a refusal cannot be written. The start-up prompt feeds its result
 * through the same path. A std::exception from the store ends up as a type name in the log fields,
 * so callers learn of a failed save from the returned bool or from saveFailed().
 */
#include "quintrel_core/platform/observability/error_report_consent.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

namespace quintrel {

QString nameOf(ErrorReportConsentAnswer answer)
{
    switch (answer) {
    case ErrorReportConsentAnswer::granted: return QStringLiteral("granted");
    case ErrorReportConsentAnswer::declined: return QStringLiteral("declined");
    case ErrorReportConsentAnswer::unasked: break;
    }
    return QStringLiteral("unasked");
}

QString nameOf(ErrorReportConsentSource source)
{
    switch (source) {
    case ErrorReportConsentSource::settings: return QStringLiteral("settings");
    case ErrorReportConsentSource::signIn: return QStringLiteral("signIn");
    case ErrorReportConsentSource::prompt: break;
    }
    return QStringLiteral("prompt");
}

std::unique_ptr<ErrorReportConsent> ErrorReportConsent::load(PreferencesStore &preferences)
{
    const auto text = preferences.getString(QString::fromLatin1(preferenceKey));
    // Any other stored text, and a missing one, leaves the answer unasked, so the prompt appears.
    auto answer = ErrorReportConsentAnswer::unasked;
    if (text == QStringLiteral("granted"))
        answer = ErrorReportConsentAnswer::granted;
    else if (text == QStringLiteral("declined"))
        answer = ErrorReportConsentAnswer::declined;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<ErrorReportConsent>(new ErrorReportConsent(preferences, answer));
}

QCoro::Task<bool> ErrorReportConsent::setGranted(bool granted, ErrorReportConsentSource source)
{
    const auto next = granted ? ErrorReportConsentAnswer::granted : ErrorReportConsentAnswer::declined;
    const auto previous = m_answer;
    m_answer = next;
    if (previous != next)
        notifyListeners();
    auto &log = AppLog::of("diagnostics");
    Json fields = {{"answer", toStd(nameOf(next))}, {"previous", toStd(nameOf(previous))}, {"source", toStd(nameOf(source))}};
    const QString key = QString::fromLatin1(preferenceKey);
    bool saved = false;
    try {
        saved = m_preferences.setString(key, nameOf(next));
    } catch (const std::exception &error) {
        fields["errorType"] = toStd(typeNameOf(typeid(error)));
    }
    if (saved) {
        log.info("Error report consent recorded.", fields);
    } else if (granted) {
        log.warning("Could not save the error report consent; it applies to this run only.", fields);
    } else {
        // An older "granted" may still be in the store, and load() would bring it back at the next
        // launch. With the key removed, load() gives unasked instead.
        bool cleared = false;
        try {
            cleared = m_preferences.remove(key);
        } catch (const std::exception &error) {
            fields["clearErrorType"] = toStd(typeNameOf(typeid(error)));
        }
        fields["storedAnswerCleared"] = cleared;
        if (cleared)
            log.warning("Could not save the refusal; the stored answer was cleared, so the next launch asks again.", fields);
        else
            log.error("Could not save or clear the refusal; error reports stay off for this run only.", fields);
    }
    // Listeners hear only a flip: a first failed save turns the flag on and notifies, a second
    // failure stays silent, and the next successful save turns it off and notifies.
    if (m_saveFailed != !saved) {
        m_saveFailed = !saved;
        notifyListeners();
    }
    co_return saved;
}

QCoro::Task<> askForErrorReportConsent(ErrorReportConsent &consent, std::function<QCoro::Task<std::optional<bool>>()> showDialog)
{
    if (consent.answer() != ErrorReportConsentAnswer::unasked)
        co_return;
    auto &log = AppLog::of("diagnostics");
    log.info("Asking for error report consent.");
    auto dialog = showDialog();
    const std::optional<bool> result = co_await dialog;
    // Closing the dialog records nothing, so the answer stays unasked and a later call asks again.
    if (!result) {
        log.info("Error report consent prompt closed without an answer.");
        co_return;
    }
    co_await consent.setGranted(*result, ErrorReportConsentSource::prompt);
}

} // namespace quintrel
