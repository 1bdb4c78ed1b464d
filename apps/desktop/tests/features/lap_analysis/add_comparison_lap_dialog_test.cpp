#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"

#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

void settleDialog()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct AddLapDialogTest : ::testing::Test {
    LoggingTestScope scope;
    LoopSession here{{{70, 70, 70, 70}, {70, 55, 70, 70}, {76, 70, 70, 70}}};
    LoopSession there{{{70, 70, 70, 70}, {72, 70, 70, 70}}};
    LapAnalysisStreams streams;
    LocalizationService localization;
    RuntimeTrackCatalog catalog;
    SessionRecordingSummary session = loopSummary(QStringLiteral("here"), here);
    SessionRecordingSummary other = loopSummary(QStringLiteral("there"), there);
    QList<ComparisonLap> added;
    int adds = 0;
    std::shared_ptr<SharedPromise<>> gate;
    bool refuse = false;
    std::optional<ComparisonLap> optimal;
    std::unique_ptr<AddComparisonLapDialog> dialog;

    void open()
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        other.startedAt = other.startedAt.addDays(-7);
        AddComparisonLapDialog::Inputs in;
        in.session = session;
        in.currentLap = session.laps[0];
        in.sources.loadSessions = [this]() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList{session, other}; };
        in.sources.playbackDataSource = &streams;
        in.sources.catalog = &catalog;
        in.offers.thisSessionOptimal = [this] { return SharedFuture<std::optional<ComparisonLap>>::ready(optimal); };
        in.onAdd = [this](ComparisonLap lap, SessionPlaybackDataSource &) -> QCoro::Task<> {
            ++adds;
            if (gate) {
                const SharedFuture<> waiting = gate->future();
                co_await waiting;
            }
            if (!refuse)
                added.append(lap);
        };
        in.isAdded = [this](const ComparisonLap &lap) { return added.contains(lap); };
        dialog = std::make_unique<AddComparisonLapDialog>(std::move(in), localization.l10n());
        dialog->show();
        settleDialog();
    }
    QToolButton *button(const QString &name) const { return dialog->findChild<QToolButton *>(name); }
    ComparisonLap otherLap(int index) const
    {
        auto summary = std::make_shared<const SessionRecordingSummary>(other);
        return ComparisonLap(summary, summary->laps[index], ComparisonLapOrigin::ownSession);
    }
};

} // namespace

TEST_F(AddLapDialogTest, ListsOtherSessionsOnlyAndAddsALapOnceWhileItLoads)
{
    open();
    EXPECT_EQ(button(QStringLiteral("add-lap-session-here")), nullptr);
    auto *tile = button(QStringLiteral("add-lap-session-there"));
    ASSERT_NE(tile, nullptr);
    // Without the community repositories friends are not offered at all.
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("add-lap-fastest-friend")), nullptr);
    tile->click();
    settleDialog();
    const ComparisonLap lap = otherLap(1);
    auto *row = button(QStringLiteral("add-lap-lap-") + lap.key());
    ASSERT_NE(row, nullptr);
    gate = std::make_shared<SharedPromise<>>();
    row->click();
    settleDialog();
    EXPECT_TRUE(dialog->isAdding(lap.key()));
    dialog->addComparison(lap, streams);
    EXPECT_EQ(adds, 1);
    gate->setValue();
    settleDialog();
    EXPECT_FALSE(dialog->isAdding(lap.key()));
    EXPECT_EQ(added, QList<ComparisonLap>{lap});
    row = button(QStringLiteral("add-lap-lap-") + lap.key());
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isEnabled());
    EXPECT_TRUE(row->text().contains(localization.l10n().desktopLapAnalysisLapAdded()));
}

TEST_F(AddLapDialogTest, AFailedAddIsMarkedUnderItsRowUntilTriedAgain)
{
    open();
    refuse = true;
    const ComparisonLap lap = otherLap(0);
    dialog->chooseSession(other, std::nullopt, false);
    dialog->addComparison(lap, streams);
    settleDialog();
    EXPECT_TRUE(dialog->hasFailed(lap.key()));
    auto *row = button(QStringLiteral("add-lap-lap-") + lap.key());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->text().contains(localization.l10n().desktopLapAnalysisAddLapFailed()));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("A lap could not be added to the comparison.")));
    refuse = false;
    row->click();
    settleDialog();
    EXPECT_FALSE(dialog->hasFailed(lap.key()));
}

TEST_F(AddLapDialogTest, TheOptimalQuickPickAddsTheStitchedLap)
{
    auto shared = std::make_shared<const SessionRecordingSummary>(session);
    SessionLapSummary stitched;
    stitched.durationMs = 60'000;
    optimal = ComparisonLap(shared, stitched, ComparisonLapOrigin::optimalLap);
    open();
    auto *pick = button(QStringLiteral("add-lap-optimal-this-session"));
    ASSERT_NE(pick, nullptr);
    ASSERT_TRUE(pick->isEnabled());
    pick->click();
    settleDialog();
    EXPECT_EQ(added, QList<ComparisonLap>{*optimal});
    // Today's row asks first; the all-time best here is this session's own lap.
    EXPECT_TRUE(button(QStringLiteral("add-lap-optimal-today"))->text().contains(localization.l10n().referenceLapOptimalTodaySubtitle()));
    auto *best = button(QStringLiteral("add-lap-all-time-best"));
    ASSERT_NE(best, nullptr);
    EXPECT_FALSE(best->isEnabled());
    // Each part of the subtitle keeps its own direction in a right-to-left row.
    const QString subtitle = best->text().section(u'\n', 1);
    EXPECT_TRUE(subtitle.startsWith(QChar(0x2068) + localization.l10n().referenceLapThisSession() + QStringLiteral(u"\u2069 · \u2068")))
        << subtitle.toStdString();
    EXPECT_TRUE(subtitle.endsWith(QChar(0x2069)));
}
