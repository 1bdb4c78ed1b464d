/*
 * Drives the lap page's video band through the page fixture and checks what the band is handed:
 * the layout, the entries of the drawn laps, the models of compared sessions and the footage
 * revision. The tests set the fixture's switches before open(), act on the page or its view model,
 * and read the result from videoBandInputs(), the widget tree or the fixture's records of model
 * and clip requests. Results that come from workers or posted events are awaited with settle() or
 * waitUntil() before they are checked.
 */
#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"

using namespace quintrel;
using namespace quintrel::testing;

TEST_F(PageTest, ALayoutChosenInTheSettingsReachesTheVideoTilesWithoutReopening)
{
    withVideo = true;
    withBand = true;
    compositions = std::make_unique<FileSessionVideoCompositionStore>(compositionsFolder.path());
    auto &p = open();
    auto *picker = find<QComboBox>(QStringLiteral("lap-analysis-layout-picker"));
    ASSERT_NE(picker, nullptr);
    // A missing composition or layout gives a null string, which matches neither id awaited below,
    // so the loops keep waiting instead of following a null pointer.
    const auto bandLayout = [&p]() -> QString {
        const auto composition = p.videoBandInputs().composition;
        return composition && composition->layout ? composition->layout->id : QString();
    };
    // The layout may take several rounds of events to arrive. The loop stops at the first match or
    // after 50 rounds, and the assertion after it tells the two apart.
    for (int i = 0; i < 50 && bandLayout() != QStringLiteral("mine"); ++i)
        settle();
    ASSERT_EQ(bandLayout(), QStringLiteral("mine"));
    const int minimal = picker->findText(QStringLiteral("Minimal"));
    // findText() gives -1 when no item matches, and passing that on would clear the picker instead
    // of choosing a layout.
    ASSERT_GE(minimal, 0);
    // As the user picks it.
    picker->setCurrentIndex(minimal);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the signal is sent by hand.
    Q_EMIT picker->activated(minimal);
    for (int i = 0; i < 50 && bandLayout() != QStringLiteral("builtin:minimal"); ++i)
        settle();
    EXPECT_EQ(bandLayout(), QStringLiteral("builtin:minimal"));
}

TEST_F(PageTest, HidingEveryLapEmptiesTheVideoBandButKeepsItsSeam)
{
    withBand = true;
    auto &p = open();
    ASSERT_NE(find(QStringLiteral("lap-analysis-video-splitter")), nullptr);
    // A drawn lap is hidden by its toggle; the check after settling proves that the loop reached
    // them all, the opened lap included.
    for (const ComparisonLap &lap : p.viewModel().drawnLaps())
        p.viewModel().toggleShownLap(lap);
    settle();
    ASSERT_TRUE(p.viewModel().drawnLaps().empty());
    EXPECT_TRUE(p.videoBandInputs().entries.isEmpty());
    auto *seam = find(QStringLiteral("lap-analysis-video-splitter"));
    ASSERT_NE(seam, nullptr);
    // isVisibleTo() asks whether the seam would show if the page did, so a hidden page does not
    // change the answer.
    EXPECT_TRUE(seam->isVisibleTo(page.get()));
}

TEST_F(PageTest, AComparedOwnSessionGetsItsVideoSetupOnceItsFootageIsFoundAndWhileItsLapIsShown)
{
    withBand = true;
    auto &p = open();
    ASSERT_EQ(bandModelsFor, QStringList{QStringLiteral("here")});
    // One lap drawn of three listed: the band offers the compare prompt beside its tile only.
    EXPECT_TRUE(p.videoBandInputs().companion);
    EXPECT_EQ(find(QStringLiteral("lap-analysis-compare-lap")), nullptr);
    const auto there = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("there"), here));
    // The rows must be stored under the other session's id before the add, which reads its
    // recording from these streams.
    streams.gps.insert(QStringLiteral("there"), here.gps->rows());
    const ComparisonLap other(there, there->laps[1], ComparisonLapOrigin::ownSession);
    runTask(p.viewModel().addComparisonLap(other, streams));
    settle();
    // An added lap may be drawn already, and a blind toggle would then hide it.
    if (!p.viewModel().isShown(other))
        p.viewModel().toggleShownLap(other);
    EXPECT_FALSE(p.videoBandInputs().companion);
    // Reads the inputs afresh at each call, so it follows the page's state. No value means that
    // the lap has no tile, as the end of the test expects.
    const auto entryOf = [&p, &other]() -> std::optional<LapVideoEntry> {
        for (const LapVideoEntry &entry : p.videoBandInputs().entries)
            if (entry.id() == other.key())
                return entry;
        return std::nullopt;
    };

    // No footage found yet, or none at all: the tile plays without a video setup.
    EXPECT_EQ(p.otherVideoViewModel(QStringLiteral("there")), nullptr);
    p.onSessionClipsResolved(*there, {});
    EXPECT_EQ(p.otherVideoViewModel(QStringLiteral("there")), nullptr);
    ASSERT_TRUE(entryOf());
    EXPECT_FALSE(entryOf()->composition);
    EXPECT_FALSE(entryOf()->overlayBuilder);

    p.onSessionClipsResolved(*there, {lapVideoClip(QStringLiteral("/footage/there.mp4"), QStringLiteral("g1"), 0, 600'000)});
    DesktopSessionVideoViewModel *model = p.otherVideoViewModel(QStringLiteral("there"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(bandModelsFor, (QStringList{QStringLiteral("here"), QStringLiteral("there")}));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Loading the video setup of a compared session."), "other", QStringLiteral("there")));
    EXPECT_EQ(model->clips().size(), 1);
    // A second notice of the same session hands the clips over without a second model.
    p.onSessionClipsResolved(*there, {lapVideoClip(QStringLiteral("/footage/there.mp4"), QStringLiteral("g1"), 0, 600'000)});
    EXPECT_EQ(bandModelsFor.size(), 2);
    // The model's frame source comes from a worker, and the tile's overlay with it.
    ASSERT_TRUE(waitUntil([&] {
        const auto entry = entryOf();
        return model->frameSource() != nullptr && entry && entry->composition && entry->overlayBuilder;
    }, 60'000));
    ASSERT_TRUE(entryOf());
    ASSERT_TRUE(entryOf()->composition);
    EXPECT_EQ(entryOf()->composition->viewModel, model);
    EXPECT_TRUE(entryOf()->composition->layout);
    EXPECT_TRUE(entryOf()->overlayBuilder);

    // Overlays off: the other session's tile draws none either.
    p.setShowOverlays(false);
    // Read without settling in between: the inputs must reflect the switch at once.
    EXPECT_FALSE(entryOf()->overlayBuilder);
    p.setShowOverlays(true);

    // Hidden, the lap no longer needs the model.
    p.viewModel().toggleShownLap(other);
    EXPECT_TRUE(waitUntil([&] { return p.otherVideoViewModel(QStringLiteral("there")) == nullptr; }, 60'000));
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Dropped the video model of a compared session."), "other", QStringLiteral("there")));
    ASSERT_FALSE(entryOf());
}

TEST_F(PageTest, ANewFootageRevisionResolvesTheBandsClipsAgainAndKeepsTheComparisonAndTheClock)
{
    withBand = true;
    auto &p = open();
    const auto there = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("there"), here));
    streams.gps.insert(QStringLiteral("there"), here.gps->rows());
    const ComparisonLap other(there, there->laps[1], ComparisonLapOrigin::ownSession);
    runTask(p.viewModel().addComparisonLap(other, streams));
    settle();
    if (!p.viewModel().isShown(other))
        p.viewModel().toggleShownLap(other);
    // Moves the clock and the chart window off their starting values; a page built anew would
    // otherwise look the same as one that kept its state.
    p.clock().seekFraction(0.4);
    settle();
    p.zoomCharts(0.5, 0.4);
    settle();
    ASSERT_FALSE(p.chartWindow().isFull());
    const auto position = p.clock().position();
    // Taken before the new revision is set, so that the wait below counts only queries made after
    // this point.
    const int queriesBefore = clipQueries;
    QSet<QWidget *> before;
    for (QWidget *w : page->findChildren<QWidget *>())
        before.insert(w);
    const auto window = p.chartWindow();

    p.setFootageRevision(1);
    EXPECT_TRUE(waitUntil([&] { return clipQueries > queriesBefore; }, 60'000));
    settle();
    EXPECT_EQ(p.videoBandInputs().footageRevision, 1);
    EXPECT_TRUE(p.viewModel().isShown(other));
    EXPECT_EQ(p.clock().position(), position);
    EXPECT_EQ(p.chartWindow().start, window.start);
    EXPECT_EQ(p.chartWindow().end, window.end);
    // Only the band's own tiles may be made anew: the header, charts, map and inspector stand.
    QWidget *band = p.videoBand();
    ASSERT_NE(band, nullptr);
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!before.contains(w)) {
            EXPECT_TRUE(band->isAncestorOf(w)) << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    }
    // The same revision again asks for nothing.
    const int queriesAfter = clipQueries;
    // With the revision already at 1 there is no change to act on; settling first gives a stray
    // query the chance to be counted.
    p.setFootageRevision(1);
    settle();
    EXPECT_EQ(clipQueries, queriesAfter);
}
