#include "apps/desktop/widgets/desktop_link_qr_code.h"
#include "apps/desktop/features/account/presentation/desktop_sign_in_page.h"

#include "quintrel_core/features/account/data/cloud_auth_repository.h"
#include "quintrel_core/features/account/data/desktop_link_client.h"
#include "quintrel_core/features/account/data/desktop_owner_sign_in.h"
#include "quintrel_core/features/account/domain/desktop_link_code.h"
#include "quintrel_core/features/account/presentation/desktop_auth_view_model.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

bool signInWaitUntil(FakeTime &time, const std::function<bool()> &condition)
{
    return testing::waitUntil([&] {
        time.flush();
        drainPostedEvents();
        return condition();
    }, 15000);
}

TEST(DesktopSignInLayoutRules, CompactAndSideBySide)
{
    struct Case {
        int width, height;
        DesktopLinkStage stage;
        bool request;
        DesktopSignInLayout expected;
    };
    const Case cases[] = {
        {1000, 600, DesktopLinkStage::waiting, true, {true, true, 720}},
        {700, 600, DesktopLinkStage::waiting, true, {false, false, 460}},
        {1000, 680, DesktopLinkStage::waiting, true, {false, false, 460}},
        {720, 679, DesktopLinkStage::waiting, false, {true, false, 460}},
        {1000, 600, DesktopLinkStage::starting, false, {true, false, 460}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopSignInLayout(c.width, c.height, c.stage, c.request), c.expected) << c.width << "x" << c.height;
}

TEST(DesktopLinkQrCode, EncodesThePayloadIntoASymbol)
{
    const DesktopQrSymbol symbol = encodeDesktopQrSymbol(DesktopLinkCode::encode(QStringLiteral("ABCD2345"), QStringLiteral("link.example")));
    ASSERT_GE(symbol.width, 21);
    EXPECT_EQ(symbol.modules.size(), size_t(symbol.width * symbol.width));
    // The finder pattern's corner module is dark.
    EXPECT_TRUE(symbol.dark(0, 0));
}

struct SignInFixture {
    explicit SignInFixture(bool withLinkClient)
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        backend = LocalCloudBackend::start(dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig {}, time);
        callables = std::make_unique<HttpsCallableFunctions>(
            QUrl(backend->config().callableOrigin), std::nullopt, std::nullopt, kCallableDefaultTimeout, network, &time);
        owner = std::make_unique<DesktopOwnerSignIn>(backend->ownerLinkProof(), prefs);
        client = std::make_unique<DesktopLinkClient>(
            *callables, backend->config().appId, true, time, [this] { return owner->proof(); });
        repository = std::make_unique<CloudAuthRepository>(backend->identity(), time);
        viewModel = std::make_unique<DesktopAuthViewModel>(nullptr, *repository, withLinkClient ? client.get() : nullptr, time, time);
        consent = ErrorReportConsent::load(prefs);
    }
    ~SignInFixture()
    {
        page.reset();
        viewModel->dispose();
    }

    void showPage(QSize size, bool approvedByBackendOwner = false)
    {
        DesktopSignInPageServices services;
        services.viewModel = viewModel.get();
        services.localization = &localization;
        services.checkForUpdates = [this] { ++updateChecks; };
        services.consent = consent.get();
        services.linkWebHost = QStringLiteral("link.example");
        services.ownerSignIn = owner.get();
        services.approvedByBackendOwner = approvedByBackendOwner;
        page = std::make_unique<DesktopSignInPage>(std::move(services));
        page->resize(size);
        page->show();
    }

    template <typename T = QWidget>
    T *find(const QString &name) const { return page->findChild<T *>(name); }

    testing::LoggingTestScope logging;
    FakeTime &time = logging.time;
    QTemporaryDir dir;
    QNetworkAccessManager network;
    LocalizationService localization;
    FakePreferencesStore prefs;
    std::unique_ptr<LocalCloudBackend> backend;
    std::unique_ptr<DesktopOwnerSignIn> owner;
    std::unique_ptr<HttpsCallableFunctions> callables;
    std::unique_ptr<DesktopLinkClient> client;
    std::unique_ptr<CloudAuthRepository> repository;
    std::unique_ptr<DesktopAuthViewModel> viewModel;
    std::unique_ptr<ErrorReportConsent> consent;
    std::unique_ptr<DesktopSignInPage> page;
    int updateChecks = 0;
};

TEST(DesktopSignInPage, ShowsTheCodeBesideItsQrCodeWhenCompact)
{
    SignInFixture f(true);
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedOut; }));
    f.showPage(QSize(1000, 600));
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-sign-in-title"))->text(), QStringLiteral("Sign in from your phone"));
    // The page asks for a link by itself once it is shown.
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.find(QStringLiteral("desktop-sign-in-code")) != nullptr; }));
    const QString code = f.viewModel->request()->userCode;
    auto *codeLabel = f.find<QLabel>(QStringLiteral("desktop-sign-in-code"));
    EXPECT_EQ(codeLabel->text(), code.left(4) + QLatin1Char(' ') + code.mid(4));
    EXPECT_TRUE(codeLabel->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(codeLabel->font().family().contains(QStringLiteral("JetBrains Mono")));
    auto *qr = f.find<DesktopLinkQrCode>(QStringLiteral("desktop-link-qr-code"));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->payload(), QStringLiteral("https://link.example/desktop-link#code=") + code);
    EXPECT_EQ(qr->width(), 176 + 32);
    QWidget *details = f.find(QStringLiteral("desktop-sign-in-details"));
    EXPECT_GT(details->mapTo(f.page.get(), QPoint()).x(), qr->mapTo(f.page.get(), QPoint()).x() + qr->width() - 1);

    // Narrow: the QR code stands above the details.
    f.page->resize(700, 600);
    drainPostedEvents();
    qr = f.find<DesktopLinkQrCode>(QStringLiteral("desktop-link-qr-code"));
    details = f.find(QStringLiteral("desktop-sign-in-details"));
    EXPECT_EQ(qr->width(), 200 + 32);
    EXPECT_GE(details->mapTo(f.page.get(), QPoint()).y(), qr->mapTo(f.page.get(), QPoint()).y() + qr->height());

    f.find<QPushButton>(QStringLiteral("desktop-sign-in-check-updates"))->click();
    EXPECT_EQ(f.updateChecks, 1);
    f.find<QCheckBox>(QStringLiteral("sign-in-error-reports-switch"))->click();
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.consent->isGranted(); }));

    // A new code replaces the old one, and only the link's part of the page: the title and the
    // buttons below stay, and the keyboard stays on "New code" through the fetch.
    QWidget *title = f.find(QStringLiteral("desktop-sign-in-title"));
    QWidget *intro = f.find(QStringLiteral("desktop-sign-in-intro"));
    QWidget *updates = f.find(QStringLiteral("desktop-sign-in-check-updates"));
    QWidget *consentSwitch = f.find(QStringLiteral("sign-in-error-reports-switch"));
    auto *newCode = f.find<QPushButton>(QStringLiteral("desktop-sign-in-new-code"));
    newCode->setFocus();
    newCode->click();
    ASSERT_TRUE(signInWaitUntil(f.time, [&] {
        return f.viewModel->request() && f.viewModel->request()->userCode != code
            && f.find<QLabel>(QStringLiteral("desktop-sign-in-code"))
            && !f.find<QLabel>(QStringLiteral("desktop-sign-in-code"))->text().startsWith(code.left(4) + QLatin1Char(' ') + code.mid(4));
    }));
    EXPECT_EQ(f.find(QStringLiteral("desktop-sign-in-title")), title);
    EXPECT_EQ(f.find(QStringLiteral("desktop-sign-in-intro")), intro);
    EXPECT_EQ(f.find(QStringLiteral("desktop-sign-in-check-updates")), updates);
    EXPECT_EQ(f.find(QStringLiteral("sign-in-error-reports-switch")), consentSwitch);
    ASSERT_NE(f.page->focusWidget(), nullptr);
    EXPECT_EQ(f.page->focusWidget()->objectName(), QStringLiteral("desktop-sign-in-new-code"));

    // With the keyboard on a button that stays, a new code leaves it there.
    updates->setFocus();
    const QString second = f.viewModel->request()->userCode;
    f.find<QPushButton>(QStringLiteral("desktop-sign-in-new-code"))->click();
    ASSERT_TRUE(signInWaitUntil(f.time, [&] {
        return f.viewModel->request() && f.viewModel->request()->userCode != second
            && f.find(QStringLiteral("desktop-sign-in-code"));
    }));
    EXPECT_EQ(f.page->focusWidget(), updates);
}

// The window drops the page once someone is signed in and makes a new one after a sign-out,
// which must get a new code instead of staying on "Getting a code…". The owner's program then
// stays signed out until the owner presses "Sign in on this computer".
TEST(DesktopSignInPage, AfterASignOutANewPageGetsANewCodeAndSignsInOnlyWhenAsked)
{
    SignInFixture f(true);
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedOut; }));
    f.showPage(QSize(1000, 600));
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->request().has_value(); }));
    const QString first = f.viewModel->request()->userCode;
    f.time.advance(f.viewModel->request()->pollInterval.count());
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedIn; }));
    EXPECT_EQ(f.find(QStringLiteral("desktop-sign-in-owner")), nullptr);
    f.page.reset();

    testing::runTask(f.viewModel->signOut());
    f.owner->ownerSignedOut(); // as the window does when a signed-in status ends
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedOut; }));
    EXPECT_EQ(f.viewModel->stage(), DesktopLinkStage::idle);
    f.showPage(QSize(1000, 600));
    ASSERT_TRUE(signInWaitUntil(f.time, [&] {
        return f.viewModel->request() && f.viewModel->request()->userCode != first
            && f.find<QLabel>(QStringLiteral("desktop-sign-in-code"));
    }));
    EXPECT_EQ(f.find(QStringLiteral("desktop-sign-in-status"))->property("text").toString(),
        f.localization.l10n().desktopLinkWaiting());
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_EQ(testing::runTask(f.client->poll(*f.viewModel->request())), DesktopLinkPollResult(DesktopLinkPending {}));
    EXPECT_EQ(f.viewModel->status(), DesktopAuthStatus::signedOut);

    auto *here = f.find<QPushButton>(QStringLiteral("desktop-sign-in-owner"));
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(here->text(), QStringLiteral("Sign in on this computer"));
    here->click();
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->request() && f.viewModel->stage() == DesktopLinkStage::waiting; }));
    EXPECT_EQ(f.find(QStringLiteral("desktop-sign-in-owner")), nullptr);
    f.time.advance(f.viewModel->request()->pollInterval.count());
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedIn; }));
}

TEST(DesktopSignInPage, AnInstallOnAnotherInstallsBackendIsToldToAskItsOwnerNotThePhone)
{
    struct Case {
        const char *locale;
        bool byOwner;
    };
    for (const Case c : {Case {"en", false}, Case {"en", true}, Case {"de", true}, Case {"ar", true}}) {
        SCOPED_TRACE(std::string(c.locale) + (c.byOwner ? " owner" : " phone"));
        SignInFixture f(true);
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(c.locale)));
        ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedOut; }));
        f.owner->ownerSignedOut(); // keeps the code on screen: nothing approves it
        f.showPage(QSize(700, 800), c.byOwner);
        ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.find(QStringLiteral("desktop-sign-in-code")) != nullptr; }));
        const AppLocalizations &l10n = f.localization.l10n();
        EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-sign-in-instructions"))->text(),
            c.byOwner ? l10n.desktopLinkOwnerInstructions() : l10n.desktopLinkInstructions());
        EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-sign-in-status"))->text(),
            c.byOwner ? l10n.desktopLinkOwnerWaiting() : l10n.desktopLinkWaiting());
        // The title and its line say what the install does: join this computer's backend, or sign in by phone.
        EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-sign-in-title"))->text(),
            c.byOwner ? l10n.desktopLinkOwnerTitle() : l10n.desktopLinkTitle());
        EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-sign-in-intro"))->text(),
            c.byOwner ? l10n.desktopLinkOwnerIntro() : l10n.desktopLinkIntro());
        // The owner's section and button are named as the owner's settings name them.
        if (c.byOwner) {
            EXPECT_TRUE(l10n.desktopLinkOwnerInstructions().contains(l10n.accountApproveLinkTitle()));
            EXPECT_TRUE(l10n.desktopLinkOwnerInstructions().contains(l10n.accountApproveLinkApprove()));
        }
    }
}

TEST(DesktopSignInPage, OnlyAHostedConfigurationOnThisComputerIsApprovedByABackendOwner)
{
    struct Case {
        CloudBackendMode mode;
        const char *callableOrigin;
        bool byOwner;
    };
    const Case cases[] = {
        {CloudBackendMode::Remote, "http://127.0.0.1:40123", true},
        {CloudBackendMode::Remote, "http://localhost:40123", true},
        {CloudBackendMode::Remote, "http://[::1]:40123", true},
        {CloudBackendMode::Remote, "https://functions.example.net", false},
        {CloudBackendMode::Remote, "", false},
        {CloudBackendMode::Local, "http://127.0.0.1:40123", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callableOrigin);
        CloudBackendConfig config;
        config.mode = c.mode;
        config.callableOrigin = QString::fromLatin1(c.callableOrigin);
        EXPECT_EQ(desktopLinkApprovedByBackendOwner(config), c.byOwner);
    }
}

TEST(DesktopSignInPage, LocalModeSaysSigningInIsUnavailableWithoutAButton)
{
    SignInFixture f(false);
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedOut; }));
    f.showPage(QSize(700, 600));
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.find(QStringLiteral("desktop-sign-in-failure")) != nullptr; }));
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("desktop-sign-in-failure"))->text(), QStringLiteral("Signing in is not available in this build."));
    EXPECT_EQ(f.find(QStringLiteral("desktop-sign-in-new-code")), nullptr);
    f.find<QPushButton>(QStringLiteral("desktop-sign-in-check-updates"))->click();
    EXPECT_EQ(f.updateChecks, 1);
    EXPECT_NE(f.find(QStringLiteral("sign-in-error-reports-switch")), nullptr);
}

// The switch follows answers given elsewhere, and says so under it while an answer could not
// be stored.
TEST(DesktopSignInPage, TheConsentSwitchFollowsTheAnswerAndShowsWhenItWasNotStored)
{
    SignInFixture f(false);
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.viewModel->status() == DesktopAuthStatus::signedOut; }));
    f.showPage(QSize(700, 600));
    drainPostedEvents();
    // The switch stays while the sign-in state moves; looked up by name as a user would find it.
    auto toggle = [&] { return f.find<QCheckBox>(QStringLiteral("sign-in-error-reports-switch")); };
    auto failedText = [&] { return f.find<QLabel>(QStringLiteral("error-report-consent-save-failed")); };
    ASSERT_NE(toggle(), nullptr);
    ASSERT_NE(failedText(), nullptr);
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_FALSE(failedText()->isVisible());

    // Given in the settings.
    testing::runTask(f.consent->setGranted(true, ErrorReportConsentSource::settings));
    EXPECT_TRUE(toggle()->isChecked());

    // Turned off here while the store refuses every write: off for this run, and said so.
    f.prefs.setRefuseWrites(true);
    toggle()->click();
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return f.consent->saveFailed(); }));
    EXPECT_FALSE(f.consent->isGranted());
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_TRUE(failedText()->isVisible());
    EXPECT_EQ(failedText()->text(), f.localization.l10n().errorReportConsentSaveFailed());

    // A later answer that is stored takes the text away.
    f.prefs.setRefuseWrites(false);
    toggle()->click();
    ASSERT_TRUE(signInWaitUntil(f.time, [&] { return !f.consent->saveFailed(); }));
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_FALSE(failedText()->isVisible());
    EXPECT_EQ(f.prefs.getString(QStringLiteral("desktopDiagnostics.errorReports")), QStringLiteral("granted"));
}

} // namespace
} // namespace quintrel
