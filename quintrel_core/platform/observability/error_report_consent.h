#pragma once

#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class PreferencesStore;

enum class ErrorReportConsentAnswer { unasked, granted, declined };
enum class ErrorReportConsentSource { prompt, settings, signIn };

QString nameOf(ErrorReportConsentAnswer answer);
QString nameOf(ErrorReportConsentSource source);

// The user's answer on error reports, kept under "desktopDiagnostics.errorReports". A new
// answer is in force for the run at once, whatever storing it gives.
class ErrorReportConsent : public ChangeNotifier {
public:
    static constexpr const char *preferenceKey = "desktopDiagnostics.errorReports";

    static std::unique_ptr<ErrorReportConsent> load(PreferencesStore &preferences);

    ErrorReportConsentAnswer answer() const { return m_answer; }
    bool isGranted() const { return m_answer == ErrorReportConsentAnswer::granted; }
    bool saveFailed() const { return m_saveFailed; }

    // Records the answer; gives whether it was stored.
    QCoro::Task<bool> setGranted(bool granted, ErrorReportConsentSource source);

private:
    explicit ErrorReportConsent(PreferencesStore &preferences, ErrorReportConsentAnswer answer)
        : m_preferences(preferences)
        , m_answer(answer)
    {
    }
    PreferencesStore &m_preferences;
    ErrorReportConsentAnswer m_answer;
    bool m_saveFailed = false;
};

// The start-up prompt: shows the dialog (true share, false do not share, nullopt closed
// otherwise) while the answer is unasked and records what it gives.
QCoro::Task<> askForErrorReportConsent(ErrorReportConsent &consent, std::function<QCoro::Task<std::optional<bool>>()> showDialog);

} // namespace quintrel
