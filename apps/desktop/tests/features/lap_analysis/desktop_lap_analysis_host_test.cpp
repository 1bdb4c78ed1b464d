#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_host.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/features/session_import/presentation/desktop_imported_sessions_page.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

TEST(DesktopLapAnalysisHost, TheSessionListOpensTheFastestLapAndBackReturnsToIt)
{
    LoggingTestScope scope;
    LoopSession loop{{{70, 70, 70, 70}, {76, 70, 70, 70}, {70, 60, 70, 70}}};
    LapAnalysisStreams streams;
    streams.gps.insert(QStringLiteral("here"), loop.gps->rows());
    LapAnalysisUnits units;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layout{preferences};
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const SessionRecordingSummary session = loopSummary(QStringLiteral("here"), loop);

    DesktopLapAnalysisHost host(nullptr, {&localization, &layout, &scope.time, &scope.time,
                                          [&](const SessionRecordingSummary &s) {
                                              DesktopLapAnalysisViewModel::Options options;
                                              options.loadTrackCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return {}; };
                                              return std::make_unique<DesktopLapAnalysisViewModel>(streams, s, units, std::move(options));
                                          }});
    DesktopImportedSessionsPage::Services services;
    services.localization = &localization;
    services.loadSessions = [session]() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary>{session}; };
    services.analyseLaps = [&host](const SessionRecordingSummary &s, const SessionLapSummary &lap) { host.openLap(s, lap); };
    auto *list = new DesktopImportedSessionsPage(std::move(services));
    host.setRootPage(list);
    host.resize(1400, 800);
    host.show();
    QCoreApplication::processEvents();

    auto *rows = list->findChild<QListWidget *>(QStringLiteral("desktop-sessions-list"));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->count(), 1);
    Q_EMIT rows->customContextMenuRequested(rows->visualItemRect(rows->item(0)).center());
    auto *menu = list->findChild<QMenu *>(QStringLiteral("desktop-sessions-row-menu"));
    ASSERT_NE(menu, nullptr);
    auto *analyse = menu->findChild<QAction *>(QStringLiteral("desktop-sessions-analyse-laps"));
    ASSERT_NE(analyse, nullptr);
    EXPECT_EQ(analyse->text(), localization.l10n().desktopSessionAnalyzeLapNumber(2));
    analyse->trigger();
    menu->close();

    ASSERT_NE(host.page(), nullptr);
    EXPECT_EQ(host.currentWidget(), host.page());
    EXPECT_EQ(host.page()->subjectLap().lap().number, 2);
    auto *back = host.page()->findChild<QToolButton *>(QStringLiteral("desktop-page-back"));
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(host.currentWidget(), list);
    EXPECT_EQ(host.page(), nullptr);
}
