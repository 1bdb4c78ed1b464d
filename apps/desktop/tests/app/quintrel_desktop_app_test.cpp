/*
 * Runs the desktop root widget over fakes and checks what it shows for an account, a language, an
 * update check and a consent question. The fixture owns the fakes, makeRoot() hands their
 * addresses to a new root, and tests then change the account through auth or the clock through
 * time. settle() lets queued work arrive before widgets are looked up by object name. Roots are
 * locals of the tests, so they are destroyed before the fixture members they point to. The two
 * tests at the end use no fixture and call QtStandardTranslations directly.
 */
#include "apps/desktop/app/quintrel_desktop_app.h"
#include "apps/desktop/app/qt_standard_translations.h"

#include "apps/desktop/shell/desktop_shell.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>

#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/tests/support/scripted_bug_report_repository.h"

#include <QtGui/QAction>
#include <QtWidgets/QDialog>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

// Keeps one state and pushes it to its listeners. A listener is identified by its shared pointer,
// so the queued first delivery and the unsubscription both find the same entry.
class RootTestAuthRepository final : public AuthRepository {
public:
    AuthState currentSession() const override { return m_state; }
    AuthStateStream authStateChanges() override
    {
        return AuthStateStream([this](AuthStateListener listener) {
            auto shared = std::make_shared<AuthStateListener>(std::move(listener));
            m_listeners.push_back(shared);
            // The first state comes from the loop, as the real streams deliver it.
            // Sent to a member, so that a test ending first drops it with the repository.
            QMetaObject::invokeMethod(
                &m_context,
                [this, shared] {
                    // The subscription may have ended between listening and this call, so the
                    // listener is looked up again first. m_state is read now, not when listening
                    // began: a publish() in between reaches the listener directly, and this call
                    // then repeats the newer state.
                    if (std::find(m_listeners.begin(), m_listeners.end(), shared) != m_listeners.end())
                        shared->onState(m_state);
                },
                Qt::QueuedConnection);
            return Subscription([this, shared] { std::erase(m_listeners, shared); });
        });
    }
    QCoro::Task<bool> ensureAnonymousSession() override { co_return false; }
    QCoro::Task<void> signOut() override
    {
        // Goes through publish(), so listeners have heard of the sign-out before the task
        // completes.
        publish(std::nullopt);
        co_return;
    }
    // Not a coroutine, as its body has no co_return: the exception leaves the call itself instead
    // of being kept in the task.
    QCoro::Task<AuthSession> signInWithCustomToken(QString) override { throw std::logic_error("not in these tests"); }
    void publish(const AuthState &state)
    {
        // Stored before anyone is told, so a listener that calls currentSession() sees the new
        // state.
        m_state = state;
        // Loops over a copy because a listener may subscribe or unsubscribe while it is called,
        // which would invalidate iterators into m_listeners. The copied shared pointers also keep
        // the listeners alive until the loop ends.
        for (const auto &listener : std::vector(m_listeners))
            listener->onState(state);
    }

    // Public so that a test can set the starting session before makeRoot(). Assigning it notifies
    // nobody; a change under a running root goes through publish().
    AuthState m_state;

private:
    QObject m_context;
    std::vector<std::shared_ptr<AuthStateListener>> m_listeners;
};

// A session the gate accepts: once it has arrived, shell() is not null.
AuthSession usableSession()
{
    return AuthSession {
        QStringLiteral("u1"), QStringLiteral("a@b.c"), std::nullopt, {AuthProviderType::emailPassword}, true};
}

class QuintrelDesktopAppTest : public ::testing::Test {
protected:
    // Reads the fixture's flags and consent now, so a test sets them first. The root is returned
    // shown but before any turn of the event loop, so the first account state is still queued.
    std::unique_ptr<QuintrelDesktopApp> makeRoot()
    {
        QuintrelDesktopAppServices services;
        services.accountRepository = &auth;
        services.shellLayoutStore = &layout;
        services.initialLanguage = AppLanguagePreference::english;
        // Records the preference before it may throw, so persisted counts attempts, including
        // refused ones. As a coroutine it keeps the exception in its task, and the caller meets it
        // on awaiting.
        services.languagePersister = [this](AppLanguagePreference preference) -> QCoro::Task<> {
            persisted.push_back(preference);
            if (refuseWrites)
                throw std::logic_error("The platform preference store refused the write.");
            co_return;
        };
        // One fake serves as both timers and clock, so a single advance() moves the two together.
        services.timers = &time;
        services.clock = &time;
        // Null unless the test has loaded a consent beforehand.
        services.consent = consent.get();
        if (withBugReports)
            services.bugReport = {&bugReportSink, &bugReportBuilder, &bugReports, &time, &time};
        auto root = std::make_unique<QuintrelDesktopApp>(std::move(services));
        root->resize(1200, 800);
        root->show();
        return root;
    }
    void settle()
    {
        // Gives the fake timers a turn without moving the clock, then lets Qt deliver what is
        // queued, such as the first account state.
        time.advance(0);
        QCoreApplication::processEvents();
    }

    // Declaration order matters here: layout is built from preferences, bugReportLog from time,
    // and bugReportBuilder from bugReportLog. Each must come after what it refers to.
    FakeTime time;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layout {preferences};
    RootTestAuthRepository auth;
    std::vector<AppLanguagePreference> persisted;
    bool refuseWrites = false;
    bool withBugReports = false;
    FakePreferencesStore consentPreferences;
    std::unique_ptr<ErrorReportConsent> consent;
    DiagnosticLog bugReportLog {time};
    BugReportPackageBuilder bugReportBuilder {bugReportLog, []() -> QCoro::Task<BugReportAppInfo> { co_return {}; },
        BugReportRuntimeInfo {QStringLiteral("Debian 12"), QStringLiteral("en_US")}};
    testing::ScriptedBugReportRepository bugReports;
    testing::RecordingBugReportFeedbackSink bugReportSink;
};

TEST_F(QuintrelDesktopAppTest, TheReportActionOpensTheBugReportDialogOnlyWithAnIntake)
{
    auth.m_state = usableSession();
    // Each pass builds a root of its own, because the intake is fixed when the root is made.
    for (bool intake : {false, true}) {
        withBugReports = intake;
        auto root = makeRoot();
        settle();
        ASSERT_NE(root->shell(), nullptr);
        // The menu's account commands follow the sign-in.
        EXPECT_TRUE(root->findChild<QAction *>("desktop-menu-settings")->isEnabled());
        auto *report = root->findChild<QToolButton *>("desktop-sidebar-report-bug");
        EXPECT_EQ(report != nullptr, intake);
        if (!report)
            continue;
        report->click();
        settle();
        auto *dialog = root->window()->findChild<QDialog *>("desktop-bug-report-dialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        // Closed and settled while its root still exists, since the root is destroyed at the end
        // of this pass.
        dialog->reject();
        settle();
    }
}

TEST_F(QuintrelDesktopAppTest, TheGateFollowsTheAccountAndSigningOutDropsTheShell)
{
    auth.m_state = usableSession();
    auto root = makeRoot();
    settle();
    ASSERT_NE(root->shell(), nullptr);
    EXPECT_TRUE(root->shell()->isVisible());
    // shell() turns null as soon as the root lets go of the shell. The QPointer clears only on
    // destruction, so it shows that the old shell is really deleted and not merely hidden.
    QPointer<DesktopShell> first = root->shell();

    auth.publish(std::nullopt);
    settle();
    EXPECT_EQ(root->shell(), nullptr);
    auto *signIn = root->findChild<QWidget *>("desktop-sign-in-page");
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isVisible());
    // processEvents() called outside a running event loop does not carry out deleteLater(), so the
    // pending deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    QPointer<QWidget> firstPage = signIn;
    auth.publish(usableSession());
    settle();
    ASSERT_NE(root->shell(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstPage.isNull()) << "the signed-in window keeps no sign-in page";

    // Each sign-out gets a page of its own.
    auth.publish(std::nullopt);
    settle();
    auto *again = root->findChild<QWidget *>("desktop-sign-in-page");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
}

TEST_F(QuintrelDesktopAppTest, TheLanguageChangesOnlyAfterItsWriteSucceeded)
{
    auto root = makeRoot();
    // English is already in effect from makeRoot(), so this completes without calling the
    // persister.
    runTask(root->setLanguagePreference(AppLanguagePreference::english));
    EXPECT_TRUE(persisted.empty()) << "the language in effect is not written again";

    refuseWrites = true;
    // The persister's exception comes out of the task, and both the preference and the loaded
    // texts stay English.
    EXPECT_THROW(runTask(root->setLanguagePreference(AppLanguagePreference::german)), std::logic_error);
    EXPECT_EQ(root->languagePreference(), AppLanguagePreference::english);
    EXPECT_EQ(root->localization().locale()->languageCode, "en");

    refuseWrites = false;
    // The same change works once writes succeed, so the refused attempt left nothing behind that
    // blocks it.
    runTask(root->setLanguagePreference(AppLanguagePreference::german));
    EXPECT_EQ(root->languagePreference(), AppLanguagePreference::german);
    EXPECT_EQ(root->localization().locale()->languageCode, "de");
}

TEST_F(QuintrelDesktopAppTest, WithoutAnUpdaterTheCheckSaysSoAndQuittingIsNotAsked)
{
    auto root = makeRoot();
    runTask(root->checkForUpdatesAnywhere());
    auto *message = root->findChild<QLabel *>("desktop-snack-bar");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), "This build cannot check for updates.");
    // The message is hidden by the fake timers inside advance(); no turn of the event loop is
    // needed before the check.
    time.advance(4000);
    EXPECT_FALSE(message->isVisible());

    // No background work is known to this build: nothing to ask about.
    EXPECT_TRUE(runTask(root->confirmExit(DesktopExitReason::quit)));
}

TEST_F(QuintrelDesktopAppTest, WhileTheSignInIsCheckedThePageShowsOnlyASpinner)
{
    auto root = makeRoot(); // the account's first state has not arrived yet
    auto *checking = root->findChild<QWidget *>("desktop-auth-checking");
    ASSERT_NE(checking, nullptr);
    EXPECT_TRUE(checking->isVisible());
    auto *spinner = checking->findChild<QWidget *>("desktop-auth-checking-spinner");
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    // settle() has not been called, as it would deliver the first state and end the check. An
    // empty list here means the page offers neither text nor anything to press.
    EXPECT_TRUE(checking->findChildren<QLabel *>().isEmpty());
    EXPECT_TRUE(checking->findChildren<QAbstractButton *>().isEmpty());
}

TEST_F(QuintrelDesktopAppTest, ALanguageSwitchReachesWidgetsMadeBeforeItAndTheToolkitsOwnTexts)
{
    auto root = makeRoot();
    auto *field = new QLineEdit(root.get());
    // Has no parent, unlike the field above, so the switch must also reach widgets outside the
    // root's tree.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    runTask(root->setLanguagePreference(AppLanguagePreference::german));
    // Qt posts the language change to top-level widgets, and the button box renames its buttons
    // when that event arrives.
    QCoreApplication::processEvents();
    EXPECT_EQ(field->locale().decimalPoint(), u","_qs);
    EXPECT_EQ(buttons.locale().decimalPoint(), u","_qs);
    bool ok = false;
    // Parsing follows the locale too: the comma in "12,5" is taken as the decimal point and gives
    // 12.5.
    EXPECT_DOUBLE_EQ(field->locale().toDouble(u"12,5"_qs, &ok), 12.5);
    EXPECT_TRUE(ok);
    // The system's Qt translations (a dependency of the build) speak for the toolkit.
    ASSERT_TRUE(QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), u"Abbrechen"_qs);

    // Going back must take the German translator out of use, or Cancel would still read
    // "Abbrechen".
    runTask(root->setLanguagePreference(AppLanguagePreference::english));
    QCoreApplication::processEvents();
    EXPECT_EQ(field->locale().decimalPoint(), u"."_qs);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), u"Cancel"_qs);
}

// Without a toolkit translation the dialogs speak the program's language from its catalogue,
// and the log says so rather than that they stay English.
// The consent question waits for the first frame, and a window gone by then is asked nothing.
TEST_F(QuintrelDesktopAppTest, TheConsentPromptRunsAfterTheFirstFrameOnlyWhileTheWindowIsShown)
{
    testing::LoggingTestScope scope;
    // Counts over the whole log scope, so both windows below add to one total: 0 from the hidden
    // one, then 1 from the shown one.
    const auto asked = [&] {
        const auto entries = scope.entries();
        return std::count_if(entries.begin(), entries.end(),
            [](const DiagnosticLogEntry &e) { return e.message == u"Asking for error report consent."_qs; });
    };
    consent = ErrorReportConsent::load(consentPreferences);
    {
        auto root = makeRoot();
        // Hidden before the event loop has run, so no first frame is painted and the question must
        // not come.
        root->hide();
        settle();
        EXPECT_EQ(asked(), 0);
        EXPECT_EQ(consent->answer(), ErrorReportConsentAnswer::unasked);
    }
    auto root = makeRoot();
    QPointer<QDialog> shown;
    // The dialog needs a painted frame and then further queued work, so one settle() may not be
    // enough. The loop stops as soon as the dialog exists and gives up after ten.
    for (int i = 0; i < 10 && !shown; ++i) {
        settle();
        shown = root->findChild<QDialog *>(QStringLiteral("error-report-consent-dialog"));
    }
    ASSERT_TRUE(shown);
    shown->findChild<QPushButton *>(QStringLiteral("error-report-consent-decline"))->click();
    // Further turns let the answer be stored and would give a second question time to appear.
    for (int i = 0; i < 5; ++i)
        settle();
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(consent->answer(), ErrorReportConsentAnswer::declined);
}

TEST(QtStandardTranslations, ALanguageQtHasNoTranslationForTakesTheCataloguesTexts)
{
    testing::LoggingTestScope scope;
    // An empty directory, so no Qt translation is found whatever the machine has installed.
    QTemporaryDir noTranslations;
    LocalizationService localization;
    for (const char *language : {"th", "id"}) {
        SCOPED_TRACE(language);
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        QtStandardTranslations translations(noTranslations.path());
        // False reports that Qt's own file is missing; the catalogue's texts are in use all the
        // same, as the next check shows.
        EXPECT_FALSE(translations.apply(AppLocale::fromString(QString::fromLatin1(language)), localization.l10n()));
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), localization.l10n().cancel());
        // Without this, a catalogue that still held the English word would pass the check above.
        EXPECT_NE(localization.l10n().cancel(), u"Cancel"_qs);
        const auto entries = scope.entries();
        // Searched from the end, because on the second pass the log still holds the line for "th".
        const auto line = std::find_if(entries.rbegin(), entries.rend(), [](const DiagnosticLogEntry &e) {
            return e.message.startsWith(u"No toolkit translation"_qs);
        });
        ASSERT_NE(line, entries.rend());
        EXPECT_FALSE(line->message.contains(u"stay English"_qs));
        EXPECT_GT((*line->fields)["catalogueTexts"].get<int>(), 0);
    }
}

TEST(QtStandardTranslations, NamesTheFilesQtShipsForEachLanguage)
{
    // Names are listed in the order they are tried, the most specific first: "de_AT" gives
    // qtbase_de_AT, then qtbase_de. English gives none, since Qt's source texts are English, and
    // the old code "in" becomes "id".
    const struct {
        const char *locale;
        QStringList names;
    } cases[] = {
        {"en", {}},
        {"de", {u"qtbase_de"_qs}},
        {"de_AT", {u"qtbase_de_AT"_qs, u"qtbase_de"_qs}},
        {"pt", {u"qtbase_pt_BR"_qs, u"qtbase_pt"_qs}},
        {"zh", {u"qtbase_zh_CN"_qs, u"qtbase_zh"_qs}},
        {"zh_Hant", {u"qtbase_zh_TW"_qs, u"qtbase_zh"_qs}},
        {"in", {u"qtbase_id"_qs}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QtStandardTranslations::candidateNames(AppLocale::fromString(QString::fromLatin1(c.locale))), c.names)
            << c.locale;
}

} // namespace
} // namespace quintrel
