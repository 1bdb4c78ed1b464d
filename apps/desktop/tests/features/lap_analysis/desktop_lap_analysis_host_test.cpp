#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_host.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

TEST(DesktopLapAnalysisHost, OpensALapInPlaceOfItsRootAndBackReturnsToIt)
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
    auto *list = new QWidget;
    host.setRootPage(list);
    host.resize(1400, 800);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(host.currentWidget(), list);

    host.openLap(session, *bestCountingLap(session));
    ASSERT_NE(host.page(), nullptr);
    EXPECT_EQ(host.currentWidget(), host.page());
    EXPECT_EQ(host.page()->subjectLap().lap().number, 2);
    auto *back = host.page()->findChild<QToolButton *>(QStringLiteral("desktop-page-back"));
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(host.currentWidget(), list);
    EXPECT_EQ(host.page(), nullptr);
}
