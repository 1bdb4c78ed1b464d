/*
 * Runs a two-page dialog around a shared BugReportViewModel: a form to fill in, then a
 * confirmation with the report id. The constructor builds the widgets and subscribes refresh() to
 * the model, and from then on the model's state decides which page, buttons and error can be seen.
 * send() checks the fields, passes their text to the model in a detached coroutine and returns at
 * once, so progress and outcome come back only through that subscription. While the model is
 * submitting, reject() and closeEvent() both refuse to close the window.
 */
#include "apps/desktop/features/bug_report/presentation/desktop_bug_report_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "quintrel_core/features/bug_report/presentation/bug_report_view_model.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/platform/dialog_until_closed.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

// Labels wrap by default so that translated text can grow downwards; a caller that needs a single
// line, such as the summary counter, turns wrapping off again.
QLabel *bugReportText(const QString &text, DesktopTextRole role, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    return label;
}

// Starts empty and hidden, so it shows nothing until validate() sets its text and visibility
// together. The error colour goes into this label's own palette and leaves its neighbours alone.
QLabel *bugReportFieldError(const QString &name, QWidget *parent)
{
    QLabel *label = bugReportText(QString(), DesktopTextRole::bodySmall, name, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::error));
    label->setPalette(palette);
    label->hide();
    return label;
}

// A multi-line field of `minLines` to `maxLines` lines that keeps at most maxLength characters.
QPlainTextEdit *bugReportTextArea(const QString &name, const QString &hint, int minLines, int maxLines, QWidget *parent)
{
    auto *edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    // Tab moves on to the next field instead of typing a tab character, so the form can be walked
    // through by keyboard.
    edit->setTabChangesFocus(true);
    const int line = edit->fontMetrics().lineSpacing();
    // The frame and the document margin count twice, for top and bottom. With a line of 16 pixels,
    // a frame width of 1 and a margin of 4 this is 10, so a field of 3 to 6 lines may be 58 to 106
    // pixels high.
    const int frame = 2 * (edit->frameWidth() + int(edit->document()->documentMargin()));
    edit->setMinimumHeight(minLines * line + frame);
    edit->setMaximumHeight(maxLines * line + frame);
    // QPlainTextEdit has no length limit of its own, so text that is too long is cut after the
    // change. setPlainText() emits textChanged again from inside this handler; the nested call
    // finds the text at the limit and returns, which ends the recursion. Replacing the text also
    // sends the cursor to the start, hence the move to the end, where a user typing past the limit
    // expects it.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
        const QString text = edit->toPlainText();
        if (text.size() <= BugReportViewModel::kTextMaxLength)
            return;
        edit->setPlainText(text.left(BugReportViewModel::kTextMaxLength));
        edit->moveCursor(QTextCursor::End);
    });
    return edit;
}

} // namespace

bool isValidBugReportContactEmail(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    const QString trimmed = text.trimmed();
    // A blank field counts as valid because the contact address is optional.
    return trimmed.isEmpty() || form.match(trimmed).hasMatch();
}

// Five service pointers are dereferenced while the model is built, without a null check, so each
// must be set before the dialog is made.
DesktopBugReportDialog::DesktopBugReportDialog(
    DesktopBugReportServices services, const AppLocalizations &l10n, QWidget *parent)
    : QDialog(parent)
    , m_l10n(l10n)
    , m_model(std::make_shared<BugReportViewModel>(
          *services.repository, *services.builder, *services.sink, *services.clock, *services.timers))
{
    setObjectName(QStringLiteral("desktop-bug-report-dialog"));
    setWindowTitle(l10n.reportBug());
    setMaximumWidth(560);
    // The choice to share the account's address starts on only when the account has one.
    m_contactSwitchValue = m_model->contactEmail().has_value();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(bugReportText(l10n.reportBug(), DesktopTextRole::titleLarge, QStringLiteral("desktop-bug-report-title"), this));
    column->addSpacing(16);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);

    // The form.
    auto *form = new QWidget;
    auto *formColumn = new QVBoxLayout(form);
    // Room for the body's scroll bar beside the fields.
    formColumn->setContentsMargins(0, 0, style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4, 0);
    formColumn->setSpacing(4);
    m_error = bugReportText(QString(), DesktopTextRole::bodyMedium, QStringLiteral("desktop-bug-report-error"), form);
    QFont errorFont = m_error->font();
    errorFont.setWeight(QFont::DemiBold);
    m_error->setFont(errorFont);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::error));
    m_error->setPalette(errorPalette);
    formColumn->addWidget(m_error);

    formColumn->addWidget(bugReportText(l10n.bugReportSummary(), DesktopTextRole::labelLarge, QStringLiteral("desktop-bug-report-summary-label"), form));
    m_summary = new QLineEdit(form);
    m_summary->setObjectName(QStringLiteral("desktop-bug-report-summary"));
    m_summary->setPlaceholderText(l10n.bugReportSummaryHint());
    m_summary->setMaxLength(BugReportViewModel::kSummaryMaxLength);
    formColumn->addWidget(m_summary);
    auto *summaryFoot = new QHBoxLayout;
    m_summaryInvalid = bugReportFieldError(QStringLiteral("desktop-bug-report-summary-invalid"), form);
    m_summaryCounter = bugReportText(QString(), DesktopTextRole::bodySmall, QStringLiteral("desktop-bug-report-summary-counter"), form);
    m_summaryCounter->setWordWrap(false);
    m_summaryCounter->setForegroundRole(QPalette::PlaceholderText);
    summaryFoot->addWidget(m_summaryInvalid, 1);
    summaryFoot->addStretch();
    summaryFoot->addWidget(m_summaryCounter);
    formColumn->addLayout(summaryFoot);
    // Runs on each edit and once by hand below, because textChanged does not fire for the initial
    // empty text and the counter would otherwise start out blank.
    auto count = [this] {
        m_summaryCounter->setText(QStringLiteral("%1/%2").arg(m_summary->text().size()).arg(BugReportViewModel::kSummaryMaxLength));
    };
    connect(m_summary, &QLineEdit::textChanged, this, count);
    count();

    formColumn->addSpacing(12);
    formColumn->addWidget(bugReportText(l10n.bugReportDetails(), DesktopTextRole::labelLarge, QStringLiteral("desktop-bug-report-details-label"), form));
    m_details = bugReportTextArea(QStringLiteral("desktop-bug-report-details"), l10n.bugReportDetailsHint(), 3, 6, form);
    formColumn->addWidget(m_details);
    formColumn->addSpacing(12);
    formColumn->addWidget(bugReportText(l10n.bugReportSteps(), DesktopTextRole::labelLarge, QStringLiteral("desktop-bug-report-steps-label"), form));
    m_steps = bugReportTextArea(QStringLiteral("desktop-bug-report-steps"), l10n.bugReportStepsHint(), 2, 5, form);
    formColumn->addWidget(m_steps);
    formColumn->addSpacing(8);
    // Sign-in state picks one of two contact controls here, once, and the other pointer stays null
    // for the dialog's life. refresh(), validate() and send() therefore test the pointers before
    // using them.
    if (!m_model->isSignedIn()) {
        formColumn->addWidget(bugReportText(l10n.bugReportContactEmailLabel(), DesktopTextRole::labelLarge,
            QStringLiteral("desktop-bug-report-email-label"), form));
        m_email = new QLineEdit(form);
        m_email->setObjectName(QStringLiteral("desktop-bug-report-email"));
        m_email->setPlaceholderText(l10n.bugReportContactEmailHint());
        formColumn->addWidget(m_email);
        m_emailInvalid = bugReportFieldError(QStringLiteral("desktop-bug-report-email-invalid"), form);
        formColumn->addWidget(m_emailInvalid);
    } else {
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->addWidget(bugReportText(l10n.bugReportIncludeContact(), DesktopTextRole::bodyMedium,
            QStringLiteral("desktop-bug-report-include-contact-title"), form));
        QLabel *subtitle = bugReportText(l10n.bugReportIncludeContactDescription(), DesktopTextRole::bodySmall,
            QStringLiteral("desktop-bug-report-include-contact-description"), form);
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        m_includeContact = new QCheckBox(form);
        m_includeContact->setObjectName(QStringLiteral("desktop-bug-report-include-contact"));
        m_includeContact->setChecked(m_contactSwitchValue);
        // send() reads this field instead of the check box, so the two must stay in step.
        // Connecting after setChecked() loses nothing, as the initial check came from the same
        // field.
        connect(m_includeContact, &QCheckBox::toggled, this, [this](bool on) { m_contactSwitchValue = on; });
        row->addWidget(m_includeContact);
        formColumn->addLayout(row);
    }
    formColumn->addSpacing(12);
    QLabel *note = bugReportText(l10n.bugReportIncludesLogsOnly(), DesktopTextRole::bodySmall, QStringLiteral("desktop-bug-report-logs-note"), form);
    note->setForegroundRole(QPalette::PlaceholderText);
    formColumn->addWidget(note);
    formColumn->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("desktop-bug-report-body"));
    // The form follows the width of the viewport, so its labels wrap and only vertical scrolling
    // is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(form);
    // The order of the addWidget() calls matters: the form becomes page 0 and the confirmation
    // below page 1, and refresh() switches between them by these numbers.
    m_pages->addWidget(scroll);

    // After the report went through.
    auto *submitted = new QWidget;
    submitted->setObjectName(QStringLiteral("desktop-bug-report-submitted"));
    submitted->setAccessibleDescription(l10n.bugReportSubmittedTitle());
    auto *submittedColumn = new QVBoxLayout(submitted);
    submittedColumn->setContentsMargins(0, 0, 0, 0);
    submittedColumn->setSpacing(0);
    auto *icon = new QLabel(submitted);
    icon->setObjectName(QStringLiteral("desktop-bug-report-submitted-icon"));
    icon->setPixmap(desktopIcon(QStringLiteral("cloud_done"), DesktopColors::of(DesktopColors::primary), 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    submittedColumn->addWidget(icon);
    submittedColumn->addSpacing(16);
    QLabel *title = bugReportText(l10n.bugReportSubmittedTitle(), DesktopTextRole::titleMedium, QStringLiteral("desktop-bug-report-submitted-title"), submitted);
    title->setAlignment(Qt::AlignCenter);
    submittedColumn->addWidget(title);
    submittedColumn->addSpacing(8);
    m_submittedBody = bugReportText(QString(), DesktopTextRole::bodyMedium, QStringLiteral("desktop-bug-report-submitted-body"), submitted);
    m_submittedBody->setAlignment(Qt::AlignCenter);
    // Lets the user select and copy the report id, which is part of this text.
    m_submittedBody->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_submittedBody->setForegroundRole(QPalette::PlaceholderText);
    submittedColumn->addWidget(m_submittedBody);
    submittedColumn->addSpacing(8);
    m_withoutDiagnostics = bugReportText(l10n.bugReportSubmittedWithoutDiagnostics(), DesktopTextRole::bodyMedium,
        QStringLiteral("desktop-bug-report-without-diagnostics"), submitted);
    m_withoutDiagnostics->setAlignment(Qt::AlignCenter);
    submittedColumn->addWidget(m_withoutDiagnostics);
    submittedColumn->addStretch();
    m_pages->addWidget(submitted);

    // The actions.
    column->addSpacing(24);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    actions->addStretch();
    m_cancel = new QPushButton(l10n.cancel(), this);
    m_cancel->setObjectName(QStringLiteral("desktop-bug-report-cancel"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a line edit
    // would then press one. With this off here and on the send button, Enter in the summary
    // neither cancels nor sends.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(m_cancel);
    m_spinner = new DesktopSpinner(18, 2, this);
    m_spinner->setObjectName(QStringLiteral("desktop-bug-report-spinner"));
    m_spinner->hide();
    actions->addWidget(m_spinner);
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("desktop-bug-report-send"));
    setDesktopButtonVariant(m_send, "filled");
    m_send->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, &DesktopBugReportDialog::send);
    actions->addWidget(m_send);
    m_done = new QPushButton(l10n.bugReportDone(), this);
    m_done->setObjectName(QStringLiteral("desktop-bug-report-done"));
    setDesktopButtonVariant(m_done, "filled");
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(m_done);
    column->addLayout(actions);

    // The listener captures this, so the destructor has to cancel it. The first refresh() is
    // called by hand because the widgets are not complete without it: the send button has no text
    // yet, and the done button and the error line are still visible.
    m_listening = m_model->addListener([this] { refresh(); });
    refresh();
    m_summary->setFocus();
    // Opens at its full width: narrower, the fields outgrow the body and slide under its scroll bar.
    resize(maximumWidth(), sizeHint().height());
}

DesktopBugReportDialog::~DesktopBugReportDialog()
{
    // Cancelled before the model is disposed, so that no notification reaches refresh() on a
    // dialog that is being destroyed. The model itself may live on, since a running submission
    // holds its own share of it.
    m_listening.cancel();
    // A submission still running ends without any visible effect.
    m_model->dispose();
}

// Derives the whole view from the model's present state and keeps no memory of the last call, so
// it may run at any time and any number of times. Three states result: editing, submitting with
// everything locked and the spinner on, and submitted with only the done button left.
void DesktopBugReportDialog::refresh()
{
    const bool submitting = m_model->isSubmitting();
    const bool submitted = m_model->submittedReportId().has_value();
    m_pages->setCurrentIndex(submitted ? 1 : 0);
    const auto error = m_model->error();
    m_error->setVisible(error.has_value() && !submitted);
    // The text is replaced only when there is an error; once the error clears, the old text stays
    // in the hidden label. Being signed out has its own message, and any other error reads as a
    // failed upload.
    if (error)
        m_error->setText(*error == BugReportSubmissionError::signedOut ? m_l10n->bugReportSignedOut() : m_l10n->bugReportUploadFailed());
    for (QWidget *field : {static_cast<QWidget *>(m_summary), static_cast<QWidget *>(m_details), static_cast<QWidget *>(m_steps)})
        field->setEnabled(!submitting);
    if (m_email)
        m_email->setEnabled(!submitting);
    // Without an account address there is nothing to share, so the switch stays disabled even when
    // no submission is running.
    if (m_includeContact)
        m_includeContact->setEnabled(!submitting && m_model->contactEmail().has_value());
    m_cancel->setVisible(!submitted);
    m_send->setVisible(!submitted);
    m_cancel->setEnabled(!submitting);
    m_send->setEnabled(!submitting);
    m_send->setText(submitting ? m_l10n->bugReportSubmitting() : m_l10n->submitBugReport());
    m_send->setIcon(submitting ? QIcon() : desktopIcon(QStringLiteral("bug_report"), palette().color(QPalette::ButtonText), 16));
    m_spinner->setVisible(submitting);
    m_done->setVisible(submitted);
    // The report id is dereferenced only in this branch, where it is known to be set. Making the
    // done button the default and giving it the focus lets Enter close the dialog, now that the
    // form's fields are out of view.
    if (submitted) {
        m_submittedBody->setText(m_l10n->bugReportSubmittedBody(*m_model->submittedReportId()));
        m_withoutDiagnostics->setVisible(m_model->submittedWithoutBundle());
        m_done->setDefault(true);
        m_done->setFocus();
    }
}

// Checks both fields before it answers, so a user with two mistakes sees both messages at once.
// Each run also clears the messages of the run before. A summary of nothing but spaces counts as
// empty.
bool DesktopBugReportDialog::validate()
{
    const bool summaryValid = !m_summary->text().trimmed().isEmpty();
    m_summaryInvalid->setText(summaryValid ? QString() : m_l10n->bugReportSummaryRequired());
    m_summaryInvalid->setVisible(!summaryValid);
    bool emailValid = true;
    if (m_email) {
        emailValid = isValidBugReportContactEmail(m_email->text());
        m_emailInvalid->setText(emailValid ? QString() : m_l10n->bugReportContactEmailInvalid());
        m_emailInvalid->setVisible(!emailValid);
    }
    return summaryValid && emailValid;
}

void DesktopBugReportDialog::send()
{
    // The submitting check comes first, so a second trigger during a submission neither starts
    // another one nor touches the field messages.
    if (m_model->isSubmitting() || !validate())
        return;
    const bool signedIn = m_model->isSignedIn();
    // Signed in, the switch decides. Anonymous users have no switch, so contact is allowed and the
    // typed address alone tells whether there is one.
    const bool contactAllowed = signedIn ? m_contactSwitchValue : true;
    // Stays without a value for a signed-in user; an anonymous user who leaves the field blank
    // passes an empty string instead.
    std::optional<QString> typed;
    if (!signedIn && m_email)
        typed = m_email->text();
    // The task keeps the view model alive; the dialog follows its state, not the result.
    std::shared_ptr<BugReportViewModel> model = m_model;
    // Everything the coroutine needs comes in as a parameter, which is kept in the coroutine's own
    // frame. Captures would live in the temporary lambda, which is gone at the end of this
    // statement while the submission may still be suspended.
    SharedFuture<bool>::fromTask([](std::shared_ptr<BugReportViewModel> model, QString summary, QString details,
                                      QString steps, bool contact, std::optional<QString> email) -> QCoro::Task<bool> {
        co_return co_await model->submit(std::move(summary), std::move(details), std::move(steps), contact, std::move(email));
    }(model, m_summary->text(), m_details->toPlainText(), m_steps->toPlainText(), contactAllowed, typed));
}

// The cancel button and the Escape key both end up here, so this one check blocks them while a
// report is being sent.
void DesktopBugReportDialog::reject()
{
    if (m_model->isSubmitting())
        return;
    QDialog::reject();
}

void DesktopBugReportDialog::closeEvent(QCloseEvent *event)
{
    // Closing from the window's title bar arrives as a close event. Ignoring it keeps the window
    // open until the submission has ended and the outcome can be shown.
    if (m_model->isSubmitting()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<> showDesktopBugReportDialog(QWidget *parent, DesktopBugReportServices services, const AppLocalizations &l10n)
{
    // The dialog is built before the first suspension, so services and l10n are passed on while
    // the caller's arguments are still there.
    auto *dialog = new DesktopBugReportDialog(services, l10n, parent);
    co_await openDialogUntilClosed(dialog);
}

} // namespace quintrel
