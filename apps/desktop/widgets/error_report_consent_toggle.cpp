/*
 * Shows the error report consent as a switch with a label, and a message for when saving failed.
 * The consent model holds the state and the widget keeps no copy: a toggle by the user starts a
 * detached coroutine that passes the answer to the model, and the model's listener calls sync,
 * which reads the switch position and the message's visibility back.
 */
#include "apps/desktop/widgets/error_report_consent_toggle.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>

namespace quintrel {

namespace {

// The answer's storing runs on after the page is gone; the consent lives for the whole run.
QCoro::Task<> recordSignInAnswer(ErrorReportConsent *consent, bool granted)
{
    // The coroutine frame holds just the model pointer and the answer, nothing of the widget, so
    // the page may be deleted while this waits.
    co_await consent->setGranted(granted, ErrorReportConsentSource::signIn);
}

} // namespace

ErrorReportConsentSaveFailedText::ErrorReportConsentSaveFailedText(const AppLocalizations &l10n, QWidget *parent)
    : QLabel(l10n.errorReportConsentSaveFailed(), parent)
{
    setObjectName(QStringLiteral("error-report-consent-save-failed"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::error));
    setPalette(p);
}

void ErrorReportConsentSaveFailedText::retranslate(const AppLocalizations &l10n)
{
    setText(l10n.errorReportConsentSaveFailed());
}

ErrorReportConsentToggle::ErrorReportConsentToggle(ErrorReportConsent &consent, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_consent(consent)
    , m_switch(new QCheckBox(this))
    , m_saveFailed(new ErrorReportConsentSaveFailedText(l10n, this))
{
    setObjectName(QStringLiteral("error-report-consent-toggle"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *label = new QLabel(l10n.errorReportConsentShare(), this);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(m_switch);
    row->addWidget(label, 1);
    m_switch->setObjectName(QStringLiteral("sign-in-error-reports-switch"));
    // The check box has no text of its own, so a screen reader needs the label's words here.
    m_switch->setAccessibleName(l10n.errorReportConsentShare());
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(m_saveFailed);
    ErrorReportConsent *model = &m_consent;
    connect(m_switch, &QCheckBox::toggled, this,
        [model](bool on) { startDetached(recordSignInAnswer(model, on)); });
    m_changes = m_consent.addListener([this] { sync(); });
    // Takes over the model's present state once, as the listener serves later changes.
    sync();
}

void ErrorReportConsentToggle::sync()
{
    {
        // setChecked emits toggled when the state changes. Unblocked, a change coming from the
        // model would be sent back to it as an answer given at sign-in.
        const QSignalBlocker quiet(m_switch);
        m_switch->setChecked(m_consent.isGranted());
    }
    m_saveFailed->setVisible(m_consent.saveFailed());
}

} // namespace quintrel
