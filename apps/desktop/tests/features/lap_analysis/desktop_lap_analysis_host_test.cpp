/*
 * Opens a session's best lap through the host over in-memory GPS rows, then checks that the
 * returned page is a child of the given widget, shows that lap, and passes a click on its back
 * button to the opener's callback.
 */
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

TEST(DesktopLapAnalysisHost, MakesTheLapsPageWithTheOpenersBackAndBest)
{
    LoggingTestScope scope;
    LoopSession loop{{{70, 70, 70, 70}, {76, 70, 70, 70}, {70, 60, 70, 70}}};
    LapAnalysisStreams streams;
    // Keyed by the same id the session summary is given below, so the rows belong to that session.
    streams.gps.insert(QStringLiteral("here"), loop.gps->rows());
    LapAnalysisUnits units;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layout{preferences};
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const SessionRecordingSummary session = loopSummary(QStringLiteral("here"), loop);

    // The host gets pointers and a factory that captures by reference, so everything it uses is
    // declared before it and outlives it.
    DesktopLapAnalysisHost host({&localization, &layout, &scope.time, &scope.time,
                                 [&](const SessionRecordingSummary &s) {
                                     DesktopLapAnalysisViewModel::Options options;
                                     options.loadTrackCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return {}; };
                                     return std::make_unique<DesktopLapAnalysisViewModel>(streams, s, units, std::move(options));
                                 }});
    // Declared after the host, so it is destroyed first and deletes its child page while the host
    // and the streams still exist.
    QWidget parent;
    int backs = 0;
    DesktopLapAnalysisPage *page = host.openLap(session, *bestCountingLap(session), {[&] { ++backs; }, {}, true, 3}, &parent);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), &parent);
    parent.resize(1400, 800);
    parent.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(page->subjectLap().lap().number, 2);
    auto *back = page->findChild<QToolButton *>(QStringLiteral("desktop-page-back"));
    ASSERT_NE(back, nullptr);
    // click() emits its signal synchronously, so the count can be checked without processing
    // events again.
    back->click();
    EXPECT_EQ(backs, 1);
}
