#include "apps/desktop/features/settings/presentation/desktop_diagnostic_log_page.h"

#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

void logPageSettle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct LogPageFixture {
    quintrel::testing::LoggingTestScope logging;
    LocalizationService localization;
    QStringList messages;
    std::unique_ptr<DesktopDiagnosticLogPage> page;

    LogPageFixture()
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        page = std::make_unique<DesktopDiagnosticLogPage>(DesktopDiagnosticLogPage::Services{&logging.log, &localization,
            &logging.time, [] {}, [this](const QString &m) { messages << m; }});
        page->resize(900, 700);
        page->show();
        logPageSettle();
    }
    void add(const QString &message)
    {
        logging.time.advance(1);
        logging.log.addRecord(QStringLiteral("test"), DiagnosticLogLevel::warning, message);
        logPageSettle();
    }
    template <typename T = QWidget>
    T *find(const QString &key) const
    {
        return page->findChild<T *>(key);
    }
};

TEST(DesktopDiagnosticLogPage, FollowsTheLogWhileLiveAndHoldsStillWhenFrozen)
{
    LogPageFixture f;
    ASSERT_NE(f.find<QLabel>("diagnostic-log-empty"), nullptr);
    EXPECT_EQ(f.find<QLabel>("diagnostic-log-empty")->text(), "No diagnostic entries");
    f.add("first");
    EXPECT_EQ(f.page->shownEntries(), 1);
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(false);
    logPageSettle();
    f.add("second");
    EXPECT_EQ(f.page->shownEntries(), 1);
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(true);
    logPageSettle();
    EXPECT_EQ(f.page->shownEntries(), 2);
}

TEST(DesktopDiagnosticLogPage, CopiesTheWholeLogRedactedAndClearsIt)
{
    LogPageFixture f;
    f.add("Opened /home/driver/Videos/secret-lap.mp4");
    f.add("done");
    quintrel::testing::runTask(f.page->copyLog(), &f.logging.time);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("done"));
    EXPECT_LT(copied.indexOf("Opened"), copied.indexOf("done")); // oldest first
    EXPECT_FALSE(copied.contains("/home/driver"));
    EXPECT_EQ(f.messages.last(), f.localization.l10n().diagnosticLogCopied());

    quintrel::testing::runTask(f.page->clearLog(), &f.logging.time);
    logPageSettle();
    EXPECT_NE(f.find("diagnostic-log-empty"), nullptr);
    EXPECT_EQ(f.messages.last(), "Diagnostic log cleared");
}

TEST(DesktopDiagnosticLogPage, ATraceOverrideSaysWhenItEnds)
{
    LogPageFixture f;
    EXPECT_EQ(f.find<QLabel>("diagnostic-log-verbosity-expiry")->text(), "Default: Debug");
    auto *verbosity = f.find<QComboBox>("diagnostic-log-verbosity");
    verbosity->setCurrentIndex(3);
    Q_EMIT verbosity->activated(3);
    quintrel::testing::runTask(f.logging.log.flushWrites(), &f.logging.time);
    logPageSettle();
    EXPECT_TRUE(f.find<QLabel>("diagnostic-log-verbosity-expiry")->text().startsWith("Resets to Debug at "));
    EXPECT_EQ(f.logging.log.verbosity(), DiagnosticLogVerbosity::trace);
}

TEST(DesktopDiagnosticLogPage, NearingTheEndOfTheListShowsAnotherPage)
{
    LogPageFixture f;
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(false);
    for (int i = 0; i < 600; ++i) {
        f.logging.time.advance(1);
        f.logging.log.addRecord(QStringLiteral("test"), DiagnosticLogLevel::warning, QStringLiteral("entry %1").arg(i));
    }
    f.find<QCheckBox>("diagnostic-log-live-switch")->setChecked(true);
    logPageSettle();
    EXPECT_EQ(f.page->shownEntries(), 500);
    auto *bar = f.page->findChild<QScrollArea *>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    logPageSettle();
    EXPECT_EQ(f.page->entryLimit(), 1000);
    EXPECT_EQ(f.page->shownEntries(), 600);
}

} // namespace
} // namespace quintrel
