#pragma once

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

class QCheckBox;

namespace quintrel {

class AppLocalizations;
class ErrorReportConsent;

// The failure text shown under a consent switch while the last answer could not be stored.
class ErrorReportConsentSaveFailedText : public QLabel {
    Q_OBJECT
public:
    explicit ErrorReportConsentSaveFailedText(const AppLocalizations &l10n, QWidget *parent = nullptr);
    void retranslate(const AppLocalizations &l10n);
};

// The sign-in page's consent row: the share label and a switch that is on exactly while the
// answer is granted, with the failure text under it while the answer could not be stored.
// Follows answers given elsewhere (the prompt, the settings page).
class ErrorReportConsentToggle : public QWidget {
    Q_OBJECT
public:
    ErrorReportConsentToggle(ErrorReportConsent &consent, const AppLocalizations &l10n, QWidget *parent = nullptr);

    QCheckBox *switchControl() const { return m_switch; }

private:
    void sync();

    ErrorReportConsent &m_consent;
    QCheckBox *m_switch;
    ErrorReportConsentSaveFailedText *m_saveFailed;
    Subscription m_changes;
};

} // namespace quintrel
