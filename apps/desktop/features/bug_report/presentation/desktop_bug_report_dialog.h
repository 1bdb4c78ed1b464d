#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace quintrel {

class AppLocalizations;
class BugReportFeedbackSink;
class BugReportPackageBuilder;
class BugReportRepository;
class BugReportViewModel;
class Clock;
class TimerService;

// What a bug report dialog is made from; every pointer must outlive the dialog.
struct DesktopBugReportServices {
    BugReportFeedbackSink *sink = nullptr;
    BugReportPackageBuilder *builder = nullptr;
    BugReportRepository *repository = nullptr;
    const Clock *clock = nullptr;
    TimerService *timers = nullptr;
};

// Empty or an address of the form name@host.domain, after trimming.
bool isValidBugReportContactEmail(const QString &text);

// The bug report form: summary, details, steps and a contact e-mail (anonymous) or the
// choice to share the account's; then the report id once it went through. Cannot be
// dismissed while a report is being sent.
class DesktopBugReportDialog final : public QDialog {
    Q_OBJECT
public:
    DesktopBugReportDialog(DesktopBugReportServices services, const AppLocalizations &l10n, QWidget *parent = nullptr);
    ~DesktopBugReportDialog() override;

    BugReportViewModel &viewModel() const { return *m_model; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void send();
    bool validate();
    void refresh();

    HeldCatalogue m_l10n;
    std::shared_ptr<BugReportViewModel> m_model;
    Subscription m_listening;
    bool m_contactSwitchValue = false;
    QStackedWidget *m_pages;
    QLabel *m_error;
    QLineEdit *m_summary;
    QLabel *m_summaryCounter;
    QLabel *m_summaryInvalid;
    QPlainTextEdit *m_details;
    QPlainTextEdit *m_steps;
    QLineEdit *m_email = nullptr;
    QLabel *m_emailInvalid = nullptr;
    QCheckBox *m_includeContact = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_send;
    QWidget *m_spinner;
    QLabel *m_submittedBody;
    QLabel *m_withoutDiagnostics;
    QPushButton *m_done;
};

// Shows the dialog window-modal; completes once it is closed.
QCoro::Task<> showDesktopBugReportDialog(QWidget *parent, DesktopBugReportServices services, const AppLocalizations &l10n);

} // namespace quintrel
