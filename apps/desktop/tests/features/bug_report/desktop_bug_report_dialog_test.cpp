/*
 * Drives the bug report dialog as a person would: keys are sent to its fields as events, buttons
 * are clicked, and widgets are found by their object names. A fixture owns the repository,
 * builder, sink and clock that the dialog works with, so a test scripts the repository's user,
 * failure or gate before the send and reads the recorded uploads after it. Sending is
 * asynchronous, so the tests that follow a send to its end flush the fake time until the view
 * model stops submitting, and only then check the outcome.
 */
#include "apps/desktop/features/bug_report/presentation/desktop_bug_report_dialog.h"

#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/features/bug_report/presentation/bug_report_view_model.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/scripted_bug_report_repository.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QDir>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Types text into a field as the keyboard would.
void typeInto(QWidget *field, const QString &text)
{
    // The character travels in the event's text, so key code 0 is enough for a line edit to insert
    // it. Events go straight to the field, which therefore needs no focus.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// sendEvent delivers at once, so the widget has already handled or ignored the key when this
// returns.
void pressEscape(QWidget *widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The dialog is given pointers to these members, so a test must declare the fixture before the
// dialog; locals are destroyed in reverse order and the dialog then goes first.
struct BugReportDialogFixture {
    explicit BugReportDialogFixture(const QString &language = QStringLiteral("en"))
        : l10n(lookupAppLocalizations(AppLocale {language, {}, {}}))
    {
    }

    // Shows the dialog because a child's isVisible() is true only while its window is shown, and
    // several tests check just that.
    std::unique_ptr<DesktopBugReportDialog> open()
    {
        DesktopBugReportServices services {&sink, &builder, &repository, &logs.time, &logs.time};
        auto dialog = std::make_unique<DesktopBugReportDialog>(services, *l10n);
        dialog->resize(560, 640);
        dialog->show();
        return dialog;
    }

    // The send runs the submission up to its first wait at once; this serves events until it ended.
    void settle(DesktopBugReportDialog &dialog)
    {
        // A failed ASSERT_TRUE returns from settle alone: after a timeout the calling test is
        // marked failed but still runs its next lines.
        ASSERT_TRUE(testing::waitUntil([&] {
            logs.time.flush();
            return !dialog.viewModel().isSubmitting();
        }));
    }

    // Gives null when no child has both this type and this name. The signed-in test relies on that
    // to show that the email field does not exist.
    template <typename W>
    static W *find(QWidget &dialog, const char *name)
    {
        return dialog.findChild<W *>(QString::fromLatin1(name));
    }

    // Declared before the builder, whose initializer reads logs.log; members are initialized in
    // the order they are declared.
    testing::LoggingTestScope logs;
    std::unique_ptr<AppLocalizations> l10n;
    // The lambda captures nothing, which matters for a coroutine: captures live in the lambda
    // object and not in the coroutine's frame, so they could be gone when it resumes.
    BugReportPackageBuilder builder {logs.log,
        []() -> QCoro::Task<BugReportAppInfo> {
            co_return BugReportAppInfo {QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("1.0.0"),
                QStringLiteral("1")};
        },
        BugReportRuntimeInfo {QStringLiteral("Debian 12"), QStringLiteral("en_US")}};
    testing::ScriptedBugReportRepository repository;
    testing::RecordingBugReportFeedbackSink sink;
};

TEST(DesktopBugReportDialogTest, OpensAtItsFullWidthWithTheFieldsInsideTheBody)
{
    BugReportDialogFixture f;
    // Built by hand because open() resizes the dialog to 560 itself, which would hide a wrong
    // opening width.
    DesktopBugReportServices services {&f.sink, &f.builder, &f.repository, &f.logs.time, &f.logs.time};
    DesktopBugReportDialog dialog(services, *f.l10n);
    dialog.show();
    EXPECT_EQ(dialog.width(), 560);
    auto *body = BugReportDialogFixture::find<QScrollArea>(dialog, "desktop-bug-report-body");
    auto *summary = BugReportDialogFixture::find<QLineEdit>(dialog, "desktop-bug-report-summary");
    ASSERT_TRUE(body && summary);
    // The field's right edge, in viewport coordinates, must leave the scroll bar's own width free.
    // With a viewport of 540 and a bar of 14, for example, the edge may lie at 526 at most.
    const int right = summary->mapTo(body->viewport(), QPoint(summary->width(), 0)).x();
    EXPECT_LE(right, body->viewport()->width() - body->verticalScrollBar()->sizeHint().width());
}

TEST(DesktopBugReportDialogTest, ContactEmailsAreEmptyOrAnAddress)
{
    // Blank text counts as no address, which is allowed, and spaces around an address do not
    // matter. A space inside, a second @, nothing before the @ or a domain without a dot makes it
    // invalid.
    const std::pair<const char *, bool> cases[] = {{"", true}, {"   ", true}, {" me@example.com ", true},
        {"me@example", false}, {"m e@example.com", false}, {"me@@example.com", false}, {"@example.com", false}};
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(isValidBugReportContactEmail(QString::fromLatin1(text)), valid) << text;
}

TEST(DesktopBugReportDialogTest, InvalidFieldsStopTheSendWithTheirMessages)
{
    BugReportDialogFixture f;
    auto dialog = f.open();
    // Three spaces separate two rules: the counter below counts them as typed, 3 of 120, while the
    // check for a summary treats them as nothing.
    typeInto(f.find<QLineEdit>(*dialog, "desktop-bug-report-summary"), QStringLiteral("   "));
    typeInto(f.find<QLineEdit>(*dialog, "desktop-bug-report-email"), QStringLiteral("me@example"));
    f.find<QPushButton>(*dialog, "desktop-bug-report-send")->click();
    f.logs.time.flush();
    EXPECT_EQ(f.find<QLabel>(*dialog, "desktop-bug-report-summary-invalid")->text(), QStringLiteral("Enter a summary"));
    EXPECT_EQ(f.find<QLabel>(*dialog, "desktop-bug-report-email-invalid")->text(), QStringLiteral("Enter a valid email address"));
    EXPECT_TRUE(f.repository.uploads.empty());
    EXPECT_EQ(f.find<QLabel>(*dialog, "desktop-bug-report-summary-counter")->text(), QStringLiteral("3/120"));
}

TEST(DesktopBugReportDialogTest, SendingLocksTheFormThenShowsTheReportId)
{
    BugReportDialogFixture f;
    auto dialog = f.open();
    typeInto(f.find<QLineEdit>(*dialog, "desktop-bug-report-summary"), QStringLiteral("Lap times vanish"));
    typeInto(f.find<QLineEdit>(*dialog, "desktop-bug-report-email"), QStringLiteral(" me@example.com "));
    // The gate has to be held before the click. The submission then stops inside the repository,
    // and the sending state stays put while it is inspected.
    f.repository.gate.hold();
    auto *send = f.find<QPushButton>(*dialog, "desktop-bug-report-send");
    send->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        f.logs.time.flush();
        return f.repository.gate.waiting == 1;
    }));
    EXPECT_EQ(send->text(), QStringLiteral("Sending report"));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(f.find<QLineEdit>(*dialog, "desktop-bug-report-summary")->isEnabled());
    // No way out while sending: Escape and close are ignored, a second send does nothing.
    pressEscape(dialog.get());
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    // click() does nothing on a disabled button. Had this one got through, the upload count below
    // would be 2.
    QMetaObject::invokeMethod(send, "click");
    f.repository.gate.release();
    f.settle(*dialog);
    ASSERT_EQ(f.repository.uploads.size(), 1u);
    // The address was typed with a space on each side and is uploaded without them; giving one in
    // this form also allows contact.
    EXPECT_EQ(f.repository.uploads.front().user.email, QStringLiteral("me@example.com"));
    EXPECT_TRUE(f.repository.uploads.front().draft.contactAllowed);
    const QString id = f.repository.uploads.front().reportId;
    EXPECT_EQ(f.find<QLabel>(*dialog, "desktop-bug-report-submitted-body")->text(), QStringLiteral("Report ID: ") + id);
    // The label exists but stays hidden after an ordinary send, so find gives a widget here and
    // not null.
    EXPECT_FALSE(f.find<QLabel>(*dialog, "desktop-bug-report-without-diagnostics")->isVisible());
    auto *done = f.find<QPushButton>(*dialog, "desktop-bug-report-done");
    EXPECT_TRUE(done->isVisible());
    EXPECT_FALSE(send->isVisible());
    // The picture is only for looking at: the result of save is not checked, so a folder that
    // cannot be written to does not fail the test.
    dialog->grab().save(QDir::current().filePath(QStringLiteral("desktop_bug_report_dialog_sent.png")));
    done->click();
    EXPECT_FALSE(dialog->isVisible());
}

TEST(DesktopBugReportDialogTest, ARefusedUnverifiedInstallEndsSentWithoutDiagnostics)
{
    BugReportDialogFixture f;
    f.repository.failure = testing::intakeRefusal();
    // It takes both the refusal and this status to end as sent without diagnostics. The next test
    // scripts the same refusal, sets no status and ends with an error.
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"), QStringLiteral("attestation failed"));
    auto dialog = f.open();
    typeInto(f.find<QLineEdit>(*dialog, "desktop-bug-report-summary"), QStringLiteral("Crash"));
    f.find<QPushButton>(*dialog, "desktop-bug-report-send")->click();
    f.settle(*dialog);
    EXPECT_EQ(f.find<QLabel>(*dialog, "desktop-bug-report-submitted-title")->text(), QStringLiteral("Report sent"));
    EXPECT_TRUE(f.find<QLabel>(*dialog, "desktop-bug-report-without-diagnostics")->isVisible());
}

TEST(DesktopBugReportDialogTest, AFailureShowsItsMessageAndStaysEditable)
{
    BugReportDialogFixture f;
    f.repository.failure = testing::intakeRefusal();
    auto dialog = f.open();
    typeInto(f.find<QLineEdit>(*dialog, "desktop-bug-report-summary"), QStringLiteral("Crash"));
    f.find<QPushButton>(*dialog, "desktop-bug-report-send")->click();
    f.settle(*dialog);
    auto *error = f.find<QLabel>(*dialog, "desktop-bug-report-error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Could not send the bug report. Try again."));
    // Both widgets are disabled during a send, so finding them enabled shows that the failure path
    // unlocks the form.
    EXPECT_TRUE(f.find<QLineEdit>(*dialog, "desktop-bug-report-summary")->isEnabled());
    EXPECT_TRUE(f.find<QPushButton>(*dialog, "desktop-bug-report-send")->isEnabled());
}

TEST(DesktopBugReportDialogTest, SignedInAccountsChooseWhetherToShareTheirEmail)
{
    // An account with an email starts with sharing on and may turn it off; one without has nothing
    // to share, so its switch is off and disabled.
    struct Case {
        std::optional<QString> email;
        bool switchOn;
        bool switchEnabled;
    };
    for (const Case &c : {Case {QStringLiteral("me@example.com"), true, true}, Case {std::nullopt, false, false}}) {
        // Each case gets its own fixture, so the uploads start empty. In Arabic the title is
        // compared with the localized string, not with an English literal.
        BugReportDialogFixture f(QStringLiteral("ar"));
        // Set before open(), since a dialog with a signed-in user has the sharing switch in place
        // of the email field.
        f.repository.user = BugReportUser {QStringLiteral("u1"), c.email};
        auto dialog = f.open();
        EXPECT_EQ(f.find<QLineEdit>(*dialog, "desktop-bug-report-email"), nullptr);
        auto *share = f.find<QCheckBox>(*dialog, "desktop-bug-report-include-contact");
        ASSERT_NE(share, nullptr);
        EXPECT_EQ(share->isChecked(), c.switchOn);
        EXPECT_EQ(share->isEnabled(), c.switchEnabled);
        EXPECT_EQ(f.find<QLabel>(*dialog, "desktop-bug-report-include-contact-title")->text(), f.l10n->bugReportIncludeContact());
        if (c.email) {
            // The switch starts on, so this one click turns it off, and the upload must then carry
            // contactAllowed as false.
            share->click();
            typeInto(f.find<QLineEdit>(*dialog, "desktop-bug-report-summary"), QStringLiteral("Crash"));
            f.find<QPushButton>(*dialog, "desktop-bug-report-send")->click();
            f.settle(*dialog);
            ASSERT_EQ(f.repository.uploads.size(), 1u);
            EXPECT_FALSE(f.repository.uploads.front().draft.contactAllowed);
        } else {
            dialog->grab().save(QDir::current().filePath(QStringLiteral("desktop_bug_report_dialog_ar.png")));
        }
    }
}

} // namespace
} // namespace quintrel
