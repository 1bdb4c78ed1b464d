#include "apps/desktop/tests/features/lap_analysis/desktop_lap_analysis_page_fixture.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

using namespace quintrel;
using namespace quintrel::testing;

TEST_F(PageTest, OpensOnTheDefaultChannelsAndPlaysOnTheSpaceBar)
{
    auto &p = open();
    ASSERT_TRUE(p.viewModel().hasTelemetry());
    // The comparison rows against the base lap come first, then the default channel.
    EXPECT_EQ(p.chartRowKeysForTesting(), (QStringList{QStringLiteral("lap-analysis-chart-delta"), QStringLiteral("lap-analysis-chart-time-by-segment"),
                                             QStringLiteral("lap-analysis-chart-rotation-by-corner"), QStringLiteral("lap-analysis-chart-speed")}));
    EXPECT_NE(find(QStringLiteral("lap-analysis-sector-2")), nullptr);
    EXPECT_NE(find(QStringLiteral("lap-analysis-compare-lap")), nullptr);
    // The lap list is drawn at the compact density.
    QWidget *dense = find(QStringLiteral("lap-analysis-lap-list-dense"));
    ASSERT_NE(dense, nullptr);
    ASSERT_FALSE(dense->findChildren<LapListRow *>().isEmpty());
    EXPECT_TRUE(quintrel::testing::underDenseRegion(dense->findChildren<LapListRow *>().front()));
    auto *title = find<QLabel>(QStringLiteral("lap-analysis-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), localization.l10n().liveLapNumber(1));

    // The window's one space-bar handler reaches the page through its target, once no control
    // that takes Space itself (the back arrow the window focused first) has the focus.
    new DesktopSpacePlayPause(&p);
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(&p, &space);
    EXPECT_TRUE(p.clock().isPlaying());
    scope.time.advance(500);
    EXPECT_GT(p.clock().position().count(), 0);
    QApplication::sendEvent(&p, &space);
    EXPECT_FALSE(p.clock().isPlaying());
    auto *playPause = find<QToolButton>(QStringLiteral("lap-analysis-play-pause"));
    ASSERT_NE(playPause, nullptr);
    click(playPause);
    EXPECT_TRUE(p.clock().isPlaying());
}

// The keyboard alone gets round the lap page: Tab stops only at controls that show, each once,
// with the ring round it, and comes back to the back arrow; Escape is the shell's, as on every page.
TEST_F(PageTest, TabStopsAtEveryShownControlOnceAndComesRound)
{
    auto &p = open();
    auto *ring = new DesktopFocusRing(&p);
    DesktopEnterActivation enter;
    QApplication::setActiveWindow(&p);
    QWidget *back = find(QStringLiteral("desktop-page-back"));
    ASSERT_NE(back, nullptr);
    p.setFocus();
    back->setFocus(Qt::TabFocusReason);
    QStringList visited;
    QList<QWidget *> seen;
    for (int i = 0; i < 200; ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << i;
        if (i > 0 && focused == back)
            break;
        EXPECT_FALSE(seen.contains(focused)) << focused->objectName().toStdString();
        seen << focused;
        visited << QString::fromLatin1(focused->metaObject()->className()) + u'#' + focused->objectName();
        EXPECT_FALSE(focused->visibleRegion().isEmpty()) << visited.last().toStdString();
        EXPECT_EQ(ring->targetForTesting(), focused) << visited.last().toStdString();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focused, &tab);
        settle();
    }
    EXPECT_EQ(QApplication::focusWidget(), back) << visited.join(", ").toStdString();
    EXPECT_TRUE(visited.contains(QStringLiteral("QToolButton#lap-analysis-play-pause"))) << visited.join(", ").toStdString();
    // Enter presses the focused control as Space would.
    auto *playPause = find<QToolButton>(QStringLiteral("lap-analysis-play-pause"));
    playPause->setFocus(Qt::TabFocusReason);
    QKeyEvent enterKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(playPause, &enterKey);
    EXPECT_TRUE(p.clock().isPlaying());
}

// In a window the page shares with controls made before it (the sidebar) and after it (the
// toolbar's buttons, made again as pages change), Tab and Shift+Tab each go round the whole
// window, in either form of the bench.
TEST_F(PageTest, TabAndShiftTabGoRoundTheWholeWindow)
{
    for (const int width : {1500, 700}) {
        SCOPED_TRACE(width);
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *before = new QPushButton(QStringLiteral("Before"), &window);
        before->setObjectName(QStringLiteral("before"));
        row->addWidget(before);
        auto &p = open();
        p.setParent(&window);
        row->addWidget(&p, 1);
        auto *after = new QPushButton(QStringLiteral("After"));
        after->setObjectName(QStringLiteral("after"));
        row->insertWidget(0, after);
        window.resize(width, 900);
        window.show();
        new DesktopFocusRing(&window); // with the focus keeper, as the shell has them
        QApplication::setActiveWindow(&window);
        settle();
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(forward);
            before->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            QStringList visited;
            for (int i = 0; i < 300; ++i) {
                QKeyEvent tab(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                QApplication::sendEvent(QApplication::focusWidget(), &tab);
                settle();
                if (QApplication::focusWidget() == before)
                    break;
                visited << QApplication::focusWidget()->objectName();
            }
            EXPECT_EQ(QApplication::focusWidget(), before) << visited.join(u' ').toStdString();
            EXPECT_TRUE(visited.contains(QStringLiteral("after"))) << visited.join(u' ').toStdString();
            EXPECT_TRUE(visited.contains(QStringLiteral("lap-analysis-play-pause"))) << visited.join(u' ').toStdString();
            EXPECT_TRUE(visited.contains(QStringLiteral("desktop-page-back"))) << visited.join(u' ').toStdString();
            EXPECT_EQ(QSet<QString>(visited.begin(), visited.end()).size(), visited.size())
                << "each stop once a round: " << visited.join(u' ').toStdString();
        }
        p.setParent(nullptr);
    }
}

TEST_F(PageTest, StoredViewStateIsReadLeniently)
{
    preferences.setStringList(QStringLiteral("desktop.lapAnalysis.comparisonHidden"), {QStringLiteral("delta"), QStringLiteral("bogus")});
    preferences.setStringList(QStringLiteral("desktop.lapAnalysis.collapsedSections"), {QStringLiteral("laps"), QStringLiteral("nope")});
    preferences.setStringList(QStringLiteral("desktop.lapAnalysis.chartOrder"),
                              {QStringLiteral("lap-analysis-chart-brake"), QStringLiteral("elsewhere"), QStringLiteral("lap-analysis-chart-")});
    preferences.setReal(QStringLiteral("desktop.lapAnalysis.mapWidth"), 9000);
    preferences.setString(QStringLiteral("desktop.lapAnalysis.channels"), QStringLiteral("speed"));
    const auto state = LapAnalysisViewState::read(layout);
    EXPECT_EQ(state.hiddenComparisonIds, QStringList{QStringLiteral("delta")});
    EXPECT_EQ(state.collapsedSections, QStringList{QStringLiteral("laps")});
    EXPECT_EQ(state.chartOrder, QStringList{QStringLiteral("lap-analysis-chart-brake")});
    EXPECT_EQ(state.mapWidth, 620);
    EXPECT_EQ(state.visibleChannelIds, (QStringList{QStringLiteral("speed"), QStringLiteral("throttle"), QStringLiteral("brake")}));
    EXPECT_EQ(LapAnalysisViewState::read(DesktopShellLayoutStore(*std::make_unique<FakePreferencesStore>())).collapsedSections,
              QStringList{QStringLiteral("channels")});
}

TEST_F(PageTest, TheBestLapTurnsGreenInPlaceWhenAFasterLapElsewhereTakesTheAllTimeBest)
{
    // The session's record marks its fastest lap as its best.
    const auto best = std::min_element(session.laps.begin(), session.laps.end(),
        [](const SessionLapSummary &a, const SessionLapSummary &b) { return a.durationMs < b.durationMs; });
    ASSERT_NE(best, session.laps.end());
    best->isBest = true;
    ownsAllTimeBestLap = true;
    withBand = true;
    auto &p = open(int(best - session.laps.begin()));
    QString key;
    for (const ComparisonLap &lap : p.viewModel().comparisonLaps()) {
        if (lap.origin() == ComparisonLapOrigin::thisSession && lap.lap().isBest)
            key = lap.key();
    }
    ASSERT_FALSE(key.isEmpty());
    const auto colours = [&] {
        auto *subtitle = find<QLabel>(QStringLiteral("lap-analysis-subtitle"));
        auto *time = find<QLabel>(QStringLiteral("lap-analysis-time-") + key);
        return std::pair {subtitle ? subtitle->palette().color(QPalette::WindowText).rgba() : 0u,
            time ? time->palette().color(QPalette::WindowText).rgba() : 0u};
    };
    EXPECT_EQ(colours(), (std::pair {0xFFC084FCu, 0xFFC084FCu}));
    p.updateSession(session, false); // the same record: another session now holds the best
    settle();
    EXPECT_EQ(colours(), (std::pair {0xFF6EE7B7u, 0xFF6EE7B7u}));
    // A new record of the session reaches the band's video model too.
    SessionRecordingSummary realigned = session;
    realigned.videoTelemetryOffsetMs = 2'500;
    p.updateSession(realigned, true);
    settle();
    EXPECT_EQ(colours(), (std::pair {0xFFC084FCu, 0xFFC084FCu}));
    ASSERT_NE(p.videoViewModel(), nullptr);
    EXPECT_EQ(p.videoViewModel()->session().videoTelemetryOffsetMs, 2'500);
    EXPECT_EQ(bandModelsFor, QStringList {session.id}); // renewed in place, not made again
}

TEST_F(PageTest, AFailedLoadOffersARetry)
{
    streams.failures.insert(QStringLiteral("here"), std::make_exception_ptr(std::runtime_error("unreadable")));
    auto &p = open();
    ASSERT_EQ(p.viewModel().loadFailureCode(), QStringLiteral("unknown"));
    auto *retry = find<QAbstractButton>(QStringLiteral("lap-analysis-retry"));
    ASSERT_NE(retry, nullptr);
    streams.failures.clear();
    retry->click();
    settleLoad();
    EXPECT_TRUE(p.viewModel().hasTelemetry());
    EXPECT_EQ(find(QStringLiteral("lap-analysis-retry")), nullptr);
}

TEST_F(PageTest, ReadsRightToLeftInArabic)
{
    localization.setLocale(AppLocale::fromString(u"ar"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    withAddLap = true;
    auto &p = open();
    EXPECT_EQ(p.layoutDirection(), Qt::RightToLeft);
    // The lap's axis still runs from left to right, strip and ruler with the charts.
    auto *stack = find(QStringLiteral("lap-analysis-chart-stack"));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->layoutDirection(), Qt::LeftToRight);
    auto *title = find<QLabel>(QStringLiteral("lap-analysis-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), localization.l10n().liveLapNumber(1));
    EXPECT_NE(title->text(), QStringLiteral("Lap 1"));
    // The lap time and the track name keep their own direction inside the Arabic subtitle.
    auto *subtitle = find<QLabel>(QStringLiteral("lap-analysis-subtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(subtitle->text().contains(QChar(0x2068) + QStringLiteral("Loop") + QChar(0x2069)));
    // The position reads before the lap's length, also laid out right to left.
    auto *position = find<QLabel>(QStringLiteral("lap-analysis-position"));
    ASSERT_NE(position, nullptr);
    const QString shown = position->text();
    const qsizetype total = shown.indexOf(QStringLiteral(" / ")) + 3;
    ASSERT_GT(total, 3) << shown.toStdString();
    QTextLayout drawn(shown, position->font());
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    drawn.setTextOption(option);
    drawn.beginLayout();
    QTextLine line = drawn.createLine();
    line.setLineWidth(1000);
    drawn.endLayout();
    // Inside each figure, where a cursor has one place only.
    const qsizetype inPosition = shown.indexOf(u':') + 1;
    EXPECT_LT(line.cursorToX(inPosition), line.cursorToX(total + 3)) << shown.toStdString();
    // The add row at the foot of the lap list stands whole inside the list, as tall and wide as it asks.
    auto *add = find<QWidget>(QStringLiteral("lap-analysis-add-lap"));
    ASSERT_NE(add, nullptr);
    QWidget *list = add->parentWidget();
    EXPECT_GE(add->height(), add->sizeHint().height());
    EXPECT_GE(add->width(), add->sizeHint().width());
    EXPECT_TRUE(list->rect().contains(add->geometry()));
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// A language change while the workbench shows: it draws on in the new language, its lap list too.
TEST_F(PageTest, TakesALanguageChangeWhileOpen)
{
    withAddLap = true;
    auto &p = open();
    p.resize(1200, 800);
    EXPECT_FALSE(p.grab().isNull());
    localization.setLocale(AppLocale::fromString(u"de"));
    settle();
    auto *title = find<QLabel>(QStringLiteral("lap-analysis-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), localization.l10n().liveLapNumber(1));
    EXPECT_FALSE(p.grab().isNull());
    localization.setLocale(AppLocale::fromString(u"ar"));
    settle();
    EXPECT_FALSE(p.grab().isNull());
}

// A footage import's automatic sync saves its alignment into the record as the revision moves:
// only the band renews; a change of the laps renews the lap parts once, with the best's colour too.
TEST_F(PageTest, ARefreshedRecordRenewsOnlyWhatItChanges)
{
    withBand = true;
    auto &p = open(1);
    p.zoomCharts(0.5, 0.4);
    settle();
    QSet<QWidget *> before;
    for (QWidget *w : page->findChildren<QWidget *>())
        before.insert(w);

    SessionRecordingSummary synced = session;
    synced.videoAlignmentId = QStringLiteral("alignment-1");
    synced.videoAlignmentFootageId = QStringLiteral("footage-1");
    synced.videoTelemetryOffsetMs = 1'200;
    synced.notes = QStringLiteral("wet line at turn 3");
    p.updateSession(synced, false);
    p.setFootageRevision(1);
    settle();
    ASSERT_NE(p.videoViewModel(), nullptr);
    EXPECT_EQ(p.videoViewModel()->session().videoTelemetryOffsetMs, 1'200);
    QWidget *band = p.videoBand();
    ASSERT_NE(band, nullptr);
    QStringList renewed;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!before.contains(w) && !band->isAncestorOf(w))
            renewed.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
    }
    EXPECT_TRUE(renewed.isEmpty()) << renewed.size() << " made anew, e.g. " << renewed.mid(0, 5).join(u", ").toStdString();
    EXPECT_FALSE(p.chartWindow().isFull());

    // The page's renewals by an update, counted until the page is idle again, the new laps'
    // report from its worker included: each renewal draws the bench's panes anew, while the
    // header and the inspector take it in place. The listed optimal lap goes first, so that no
    // re-stitched optimal lap renews the page on its own.
    for (const ComparisonLap &added : std::vector<ComparisonLap>(p.viewModel().addedLaps())) {
        if (isOptimalOrigin(added.origin()))
            p.viewModel().removeComparisonLap(added);
    }
    settle();
    QWidget *header = find(QStringLiteral("lap-analysis-bench"));
    ASSERT_NE(header, nullptr);
    QLabel *subtitle = find<QLabel>(QStringLiteral("lap-analysis-subtitle"));
    QWidget *inspector = find(QStringLiteral("lap-analysis-inspector"));
    ASSERT_NE(subtitle, nullptr);
    ASSERT_NE(inspector, nullptr);
    struct Counter : QObject {
        int renewals = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child()->isWidgetType())
                ++renewals;
            return false;
        }
    };
    const auto renewalsBy = [&](const std::function<void()> &update) {
        Counter counter;
        header->installEventFilter(&counter);
        update();
        if (const auto report = p.viewModel().reportRebuild()) {
            EXPECT_TRUE(waitUntil([&] { return report->isReady(); }, 60'000));
        }
        settle();
        header->removeEventFilter(&counter);
        return counter.renewals;
    };
    EXPECT_EQ(renewalsBy([&] { p.updateSession(synced, true); }), 1);
    SessionRecordingSummary retimed = synced;
    retimed.laps.back().durationMs += 1;
    EXPECT_EQ(renewalsBy([&] { p.updateSession(retimed, true); }), 1);
    retimed.laps.back().durationMs += 1;
    EXPECT_EQ(renewalsBy([&] { p.updateSession(retimed, false); }), 1);

    // A new start line moves every lap: the open lap is handed over as it now reads, and the page
    // opens it in place, zoom and all, and resolves its sectors.
    SessionRecordingSummary moved = retimed;
    for (SessionLapSummary &lap : moved.laps) {
        lap.startedAtMs += 400;
        lap.endedAtMs += 400;
    }
    const SessionLapSummary open = moved.laps[1];
    // Once for the record, and once more as the zoomed window follows the cursor to the lap's new start.
    EXPECT_EQ(renewalsBy([&] { p.updateSession(moved, false, open); }), 2);
    EXPECT_EQ(find<QLabel>(QStringLiteral("lap-analysis-subtitle")), subtitle);
    EXPECT_EQ(find(QStringLiteral("lap-analysis-inspector")), inspector);
    ASSERT_TRUE(p.viewModel().openedLap());
    EXPECT_EQ(p.viewModel().openedLap()->lap(), open);
    EXPECT_EQ(p.clock().selectedLap(), open);
    EXPECT_FALSE(p.chartWindow().isFull());
    ASSERT_TRUE(p.viewModel().sectorsResolution());
    runTask(p.viewModel().sectorsResolution()->toTask());
    EXPECT_FALSE(p.viewModel().sectorBands().empty());
}
