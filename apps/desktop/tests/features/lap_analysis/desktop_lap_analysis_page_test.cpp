#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_map_panel.h"
#include "apps/desktop/widgets/desktop_enter_activation.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_button_spinner.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/tests/features/lap_analysis/lap_analysis_fixtures.h"
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"
#include "apps/desktop/tests/support/dense_region.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include "quintrel_overlay/features/chase_map/data/chase_map_tile_cache.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextLayout>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

void settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void click(QWidget *w, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(4, 4))
{
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

struct PageTest : ::testing::Test {
    LoggingTestScope scope;
    LoopSession here{{{70, 70, 70, 70}, {70, 55, 70, 70}, {76, 70, 70, 70}}};
    LapAnalysisStreams streams;
    LapAnalysisUnits units;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layout{preferences};
    LocalizationService localization;
    SessionRecordingSummary session = loopSummary(QStringLiteral("here"), here);
    std::unique_ptr<DesktopLapAnalysisPage> page;
    bool wentBack = false;
    // The own session's video setup: a default, a preset and the member's layout in use.
    bool withVideo = false;
    // The video band over fake players; the sessions its video models were made for.
    bool withBand = false;
    QStringList bandModelsFor;
    int clipQueries = 0;
    std::optional<QString> owner;
    // The lap list offers to add laps.
    bool withAddLap = false;
    bool ownsAllTimeBestLap = false;
    // The video models keep their composition in a folder of their own, so a layout can be chosen.
    QTemporaryDir compositionsFolder;
    std::unique_ptr<FileSessionVideoCompositionStore> compositions;

    void SetUp() override
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        streams.gps.insert(QStringLiteral("here"), here.gps->rows());
        std::vector<std::pair<qint64, qint64>> pulse;
        for (qint64 ms = 0; ms < here.laps.back().endedAtMs; ms += 1000)
            pulse.emplace_back(ms, 120 + ms / 10'000);
        streams.heartRate.insert(QStringLiteral("here"), playbackHeartRateRows(pulse));
    }

    DesktopLapAnalysisPage &open(int lap = 0)
    {
        DesktopLapAnalysisPageInputs inputs;
        inputs.session = session;
        inputs.lap = session.laps[lap];
        inputs.createViewModel = [this](const SessionRecordingSummary &s) {
            DesktopLapAnalysisViewModel::Options options;
            options.loadTrackCatalog = []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>{loopTrack()}; };
            return std::make_unique<DesktopLapAnalysisViewModel>(streams, s, units, std::move(options));
        };
        inputs.layoutStore = &layout;
        inputs.localization = &localization;
        inputs.clock = &scope.time;
        inputs.timers = &scope.time;
        inputs.onBack = [this] { wentBack = true; };
        inputs.trackMapTiles = [this] { return tiles(); };
        inputs.sessionOwnerUid = owner;
        inputs.ownsAllTimeBestLap = ownsAllTimeBestLap;
        if (withAddLap)
            inputs.addSources = AddComparisonLapSources{};
        if (withBand) {
            LapVideoPairServices band;
            band.timers = &scope.time;
            band.clock = &scope.time;
            band.players = [this] { return std::make_shared<FakeLapPlayer>(scope.time); };
            band.clipsFor = [this](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoClip>> {
                ++clipQueries;
                co_return QList<SessionVideoClip>{};
            };
            band.createVideoViewModel = [this](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &labels) {
                bandModelsFor.append(s.id);
                return videoModel(s, labels);
            };
            inputs.videoBand = std::move(band);
        }
        if (withVideo)
            inputs.createVideoViewModel = [this](const SessionRecordingSummary &s, const SessionVideoOverlayLabels &labels) {
                return videoModel(s, labels);
            };
        page = std::make_unique<DesktopLapAnalysisPage>(std::move(inputs));
        page->resize(1500, 900);
        page->show();
        settleLoad();
        return *page;
    }
    std::unique_ptr<DesktopSessionVideoViewModel> videoModel(const SessionRecordingSummary &s, const SessionVideoOverlayLabels &labels)
    {
        DesktopSessionVideoViewModelServices services;
        services.labels = labels;
        services.compositions = compositions.get();
        const auto layout = [](const char *id, const char *name, std::optional<QString> channel = std::nullopt) {
            auto document = std::make_shared<SessionVideoLayoutDocument>(QString::fromLatin1(id));
            document->name = QString::fromLatin1(name);
            if (channel) {
                SessionVideoLayoutWidget readout(OverlayWidgetType::metricValue, OverlayBoundsPlacement{0.1, 0.1, 0.2, 0.1});
                readout.channelId = channel;
                document->widgets.append(readout);
            }
            return SessionVideoLayoutPtr(document);
        };
        // The own layout reads the engine speed, which the GPS-only session lacks.
        const QList<SessionVideoLayoutPtr> choices{layout("default", "Default"), layout("builtin:minimal", "Minimal"),
                                                   layout("mine", "My track layout", QStringLiteral("rpm"))};
        services.loadPlayback = [gps = here.gps](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
            SessionPlaybackData::Inputs in;
            in.gpsSamples = GpsSampleList::ofTable(gps);
            co_return SessionPlaybackData::make(std::move(in));
        };
        services.loadLayoutChoices = [choices]() -> QCoro::Task<QList<SessionVideoLayoutPtr>> { co_return choices; };
        services.resolveLayout = [choices](SessionRecordingSummary, SessionVideoComposition) -> QCoro::Task<SessionVideoLayoutPtr> {
            co_return choices[2];
        };
        return std::make_unique<DesktopSessionVideoViewModel>(std::move(services), s);
    }
    // The load derives on a worker: wait for its answer rather than for a number of turns.
    void settleLoad()
    {
        waitUntil(
            [this] {
                const auto &vm = page->viewModel();
                return vm.loadFailureCode() || (!vm.isLoading() && vm.sectorsResolution() && vm.sectorsResolution()->isReady());
            },
            60'000);
        settle();
    }
    // Imagery of one flat colour from a stand-in service.
    std::shared_ptr<ChaseMapTileCache> tiles()
    {
        return ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImageryAt(QStringLiteral("http://127.0.0.1:9")), scope.time,
                                         scope.time, [](QUrl, QByteArray) -> QCoro::Task<QByteArray> {
                                             QImage tile(256, 256, QImage::Format_ARGB32);
                                             tile.fill(QColor(20, 60, 230));
                                             QByteArray png;
                                             QBuffer buffer(&png);
                                             buffer.open(QIODevice::WriteOnly);
                                             tile.save(&buffer, "PNG");
                                             co_return png;
                                         });
    }
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
};

} // namespace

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

    // The window's one space-bar handler reaches the page through its target.
    new DesktopSpacePlayPause(&p);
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

TEST_F(PageTest, ScrubbingSeeksByDistanceAndZoomFollowsTheCursor)
{
    auto &p = open();
    p.seekToChartFraction(0.5);
    const auto axis = p.viewModel().distanceAxis();
    ASSERT_NE(axis, nullptr);
    const auto fraction = axis->analyzedFraction(p.clock().position());
    ASSERT_TRUE(fraction);
    EXPECT_NEAR(*fraction, 0.5, 0.01);

    p.zoomCharts(0.5, 0.3);
    EXPECT_NEAR(p.chartWindow().start, 0.15, 1e-9);
    EXPECT_NE(find(QStringLiteral("lap-analysis-zoom-reset")), nullptr);
    // A scrub to the window's end leaves the held part: the window recentres on the cursor.
    p.seekToChartFraction(1.0);
    EXPECT_NEAR(p.chartWindow().start, 0.4, 0.01);
    EXPECT_NEAR(p.chartWindow().span(), 0.5, 1e-9);
    p.resetZoom();
    EXPECT_TRUE(p.chartWindow().isFull());
}

TEST_F(PageTest, ChannelChoiceAndRowOrderPersist)
{
    auto &p = open();
    for (const auto *graph : {"delta", "timeGainedLost", "rotationByCorner"})
        p.setComparisonShown(QString::fromLatin1(graph), false);
    QStringList ids;
    for (const auto &channel : p.channels())
        ids.append(channel.id);
    ASSERT_GE(ids.size(), 2);
    p.setVisibleChannels(ids);
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.channels")), ids);
    const auto keys = p.chartRowKeysForTesting();
    ASSERT_EQ(keys.size(), ids.size());
    const int last = int(keys.size()) - 1;
    p.reorderCharts(0, last);
    QStringList moved = keys;
    moved.move(0, last);
    EXPECT_EQ(p.chartRowKeysForTesting(), moved);
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.chartOrder")), moved);
    p.reorderCharts(0, int(keys.size()));
    EXPECT_EQ(p.chartRowKeysForTesting(), moved);

    p.setComparisonShown(QStringLiteral("rotationByCorner"), false);
    p.setComparisonShown(QStringLiteral("rotationByCornerDial"), false);
    p.setComparisonShown(QStringLiteral("rotationByCorner"), true);
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.comparisonHidden")),
              (QStringList{QStringLiteral("delta"), QStringLiteral("timeGainedLost")}));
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

// The compare prompt narrower than its text breaks it between words: no letter is cut at either edge.
TEST(LapCompareBoxView, APromptNarrowerThanItsTextBreaksItBetweenWords)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"es"));
    LapCompareBox box({}, localization.l10n());
    QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
    font.setPixelSize(12);
    const int whole = QFontMetrics(font).horizontalAdvance(localization.l10n().desktopLapAnalysisCompareLap());
    box.resize(std::max(box.minimumSizeHint().width(), whole * 2 / 3), box.minimumHeight());
    ASSERT_LT(box.width(), whole + 16) << "the text fits on one line here";
    const QImage image = box.grab().toImage();
    // Below the icon, inside the rounded border: the strips along both sides stay empty.
    const QColor background = image.pixelColor(box.width() / 2, 4);
    int inked = 0;
    for (int y = box.height() / 2 + 2; y < box.height() - 12; ++y)
        for (int x : {2, 3, 4, 5, box.width() - 6, box.width() - 5, box.width() - 4, box.width() - 3})
            inked += image.pixelColor(x, y) != background;
    EXPECT_EQ(inked, 0);
}

// An out or in lap names its kind where the gap stands; in a narrow panel the name ends in an
// ellipsis rather than pushing the row, and the panel with it, past its edge.
TEST(LapListRowView, ALongLapKindNameShrinksWithinANarrowRow)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"es"));
    auto summary = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("here"), LoopSession{{{70, 70, 70, 70}}}));
    SessionLapSummary inLap = summary->laps.back();
    inLap.type = SessionLapType::inLap;
    LapListRowInputs inputs{ComparisonLap(summary, inLap, ComparisonLapOrigin::thisSession)};
    inputs.canBeBase = true;
    QWidget panel;
    auto *column = new QVBoxLayout(&panel);
    auto *row = new LapListRow(std::move(inputs), localization.l10n(), &panel);
    column->addWidget(row);
    auto *gap = row->findChild<DesktopElidedLabel *>();
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->fullText(), QStringLiteral("Vuelta de entrada"));
    EXPECT_EQ(gap->toolTip(), QStringLiteral("Vuelta de entrada"));
    // Room for half the name beside the row's fixed parts.
    const int narrow = panel.minimumSizeHint().width() + gap->sizeHint().width() / 2;
    panel.resize(narrow, 60);
    panel.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.width(), narrow);
    EXPECT_LT(gap->width(), gap->sizeHint().width()) << "the name is shortened";
    EXPECT_GT(gap->width(), 0);
    EXPECT_LE(row->geometry().right(), panel.width());
    EXPECT_LE(gap->mapTo(&panel, QPoint(gap->width(), 0)).x(), panel.width());
}

TEST_F(PageTest, TheLapListShowsBasesGapsAndTogglesLaps)
{
    auto &p = open();
    const auto laps = p.viewModel().comparisonLaps();
    // The session's three laps and its optimal lap, listed hidden.
    ASSERT_EQ(laps.size(), 4u);
    EXPECT_EQ(laps[3].origin(), ComparisonLapOrigin::optimalLap);
    EXPECT_FALSE(p.viewModel().isShown(laps[3]));
    EXPECT_NE(find(QStringLiteral("lap-list-") + laps[3].key()), nullptr);
    auto *fastest = find(QStringLiteral("lap-list-") + laps[2].key());
    ASSERT_NE(fastest, nullptr);
    EXPECT_NE(find(QStringLiteral("lap-analysis-base-") + laps[2].key()), nullptr);
    auto *gap = find<QLabel>(QStringLiteral("lap-analysis-gap-") + laps[2].key());
    ASSERT_NE(gap, nullptr);
    EXPECT_TRUE(gap->text().startsWith(u'-'));
    EXPECT_EQ(find<QLabel>(QStringLiteral("lap-analysis-gap-") + laps[0].key())->text(), QString());

    click(fastest);
    EXPECT_TRUE(p.viewModel().isShown(laps[2]));
    settle();
    EXPECT_EQ(find(QStringLiteral("lap-analysis-compare-lap")), nullptr);
    const auto drawn = p.drawnLapsInDisplayOrder();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].second.key(), laps[0].key());
    EXPECT_EQ(drawn[1].first, colorOf(LapIdentityColor::green));
    // With two laps drawn the legend shows both values at the cursor.
    p.seekToChartFraction(0.5);
    auto *legend = find<QLabel>(QStringLiteral("lap-analysis-legend-speed"));
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->text().count(QStringLiteral("km/h")), 2);

    auto *setBase = find<QToolButton>(QStringLiteral("lap-analysis-set-base-") + laps[1].key());
    ASSERT_NE(setBase, nullptr);
    click(setBase);
    EXPECT_EQ(p.viewModel().baseLap()->key(), laps[1].key());
    EXPECT_TRUE(p.viewModel().baseLapIsExplicit());
}

// The lap list's gaps and the delta readout write seconds as the session page does, in the one
// form of every language.
TEST_F(PageTest, GapsAndTheDeltaReadoutKeepTheOneTimeFormInEveryLanguage)
{
    for (const auto &[language, pattern] : {std::pair{u"en", QStringLiteral("^[+-]\\d+\\.\\d\\d$")},
                                            std::pair{u"de", QStringLiteral("^[+-]\\d+\\.\\d\\d$")}}) {
        SCOPED_TRACE(QString::fromUtf16(language).toStdString());
        localization.setLocale(AppLocale::fromString(language));
        auto &p = open();
        const auto laps = p.viewModel().comparisonLaps();
        auto *gap = find<QLabel>(QStringLiteral("lap-analysis-gap-") + laps[2].key());
        ASSERT_NE(gap, nullptr);
        EXPECT_TRUE(QRegularExpression(pattern).match(gap->text()).hasMatch()) << gap->text().toStdString();
        p.seekToChartFraction(0.5);
        settle();
        auto *legend = find<QLabel>(QStringLiteral("lap-analysis-legend-delta"));
        ASSERT_NE(legend, nullptr);
        const auto figure = QRegularExpression(QStringLiteral("(\\d+[.,]\\d\\d)s")).match(legend->text());
        ASSERT_TRUE(figure.hasMatch()) << legend->text().toStdString();
        EXPECT_TRUE(QRegularExpression(pattern).match(QStringLiteral("+") + figure.captured(1)).hasMatch())
            << legend->text().toStdString();
    }
}

// The segment chart's accessible text and hover card write the language's decimals too.
TEST_F(PageTest, TheSegmentChartSaysItsFiguresInTheOneTimeFormOfEveryLanguage)
{
    localization.setLocale(AppLocale::fromString(u"de"));
    auto &p = open();
    p.viewModel().toggleShownLap(*p.viewModel().baseLap());
    for (const auto &lap : p.viewModel().comparisonLaps())
        if (!p.viewModel().isShown(lap))
            p.viewModel().toggleShownLap(lap);
    settle();
    auto *groups = find<LapDeltaSegmentGroupBars>(QStringLiteral("lap-analysis-segment-groups"));
    ASSERT_NE(groups, nullptr);
    const QRegularExpression point(QStringLiteral("[+-]\\d+\\.\\d\\d")), comma(QStringLiteral("\\d,\\d"));
    EXPECT_TRUE(point.match(groups->accessibleName()).hasMatch()) << groups->accessibleName().toStdString();
    EXPECT_FALSE(comma.match(groups->accessibleName()).hasMatch()) << groups->accessibleName().toStdString();
    groups->setHovered(0);
    auto *card = qobject_cast<QLabel *>(groups->readout());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\d\\.\\d\\d")).match(card->text()).hasMatch()) << card->text().toStdString();
    EXPECT_FALSE(comma.match(card->text()).hasMatch()) << card->text().toStdString();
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

TEST_F(PageTest, ComparePromptOpensTheLapsSectionAndFlashesIt)
{
    preferences.setStringList(QStringLiteral("desktop.lapAnalysis.collapsedSections"), {QStringLiteral("laps")});
    auto &p = open();
    click(find(QStringLiteral("lap-analysis-compare-lap")));
    EXPECT_FALSE(p.viewState().collapsedSections.contains(QStringLiteral("laps")));
    EXPECT_EQ(preferences.getStringList(QStringLiteral("desktop.lapAnalysis.collapsedSections")), QStringList());
    EXPECT_EQ(p.lapListFlashCount(), 0);
    scope.time.flush();
    EXPECT_EQ(p.lapListFlashCount(), 1);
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

// While a lap is being added the add button is disabled and a turning ring stands for its icon.
TEST_F(PageTest, TheAddLapButtonTurnsARingWhileALapIsBeingAdded)
{
    withAddLap = true;
    auto &p = open();
    const auto ring = [this] {
        auto *add = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"));
        return add ? add->findChild<DesktopButtonSpinner *>() : nullptr;
    };
    ASSERT_NE(ring(), nullptr);
    EXPECT_FALSE(ring()->spinning());
    const QImage rest = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"))->icon().pixmap(16, 16).toImage();

    const auto there = std::make_shared<const SessionRecordingSummary>(loopSummary(QStringLiteral("there"), here));
    streams.gps.insert(QStringLiteral("there"), here.gps->rows());
    const auto gate = streams.hold(QStringLiteral("there"));
    auto adding = SharedFuture<>::fromTask(p.viewModel().addComparisonLap(
        ComparisonLap(there, there->laps[1], ComparisonLapOrigin::ownSession), streams));
    settle();
    auto *add = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled());
    ASSERT_NE(ring(), nullptr);
    EXPECT_TRUE(ring()->spinning());
    EXPECT_EQ(add->iconSize(), QSize(16, 16));
    EXPECT_NE(add->icon().pixmap(16, 16, QIcon::Disabled).toImage(), rest) << "the ring, not the add icon";

    gate->setValue();
    runTask(adding.toTask());
    settle();
    add = find<QToolButton>(QStringLiteral("lap-analysis-add-lap"));
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(ring()->spinning());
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

// A session of one timed lap has nothing to compare with: the German sentence that says so is
// longer than the delta row is wide at this size, and wraps inside it instead of losing both ends.
TEST_F(PageTest, TheNoReferenceSentenceWrapsInsideTheDeltaRow)
{
    here = LoopSession{{{70, 70, 70, 70}}};
    session = loopSummary(QStringLiteral("here"), here);
    streams.gps.insert(QStringLiteral("here"), here.gps->rows());
    localization.setLocale(AppLocale::fromString(u"de"));
    auto &p = open();
    p.resize(1000, 800);
    settle();
    auto *text = find<QLabel>(QStringLiteral("lap-analysis-delta-placeholder"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), localization.l10n().desktopLapAnalysisNoReference());
    ASSERT_GT(text->fontMetrics().horizontalAdvance(text->text()), text->width()) << "the sentence fits on one line here";
    EXPECT_TRUE(text->wordWrap());
    EXPECT_LE(text->heightForWidth(text->width()), text->height());
}

TEST_F(PageTest, ComparisonRowsMeasureTheDrawnLapsAgainstTheBaseLap)
{
    auto &p = open();
    const auto base = *p.viewModel().baseLap();
    // Only the subject is drawn: its delta is filled, the segment row has one lap's bars.
    EXPECT_NE(find(QStringLiteral("lap-analysis-delta-chart")), nullptr);
    EXPECT_NE(find(QStringLiteral("lap-analysis-segment-bars")), nullptr);
    EXPECT_NE(find(QStringLiteral("lap-analysis-rotation-bars")), nullptr);
    EXPECT_EQ(p.shownSegmentation(), LapDeltaSegmentation::sectors);
    // One bar per sector, together the whole lap's gap to the base.
    auto *sectorBars = find<LapDeltaSegmentBars>(QStringLiteral("lap-analysis-segment-bars"));
    ASSERT_NE(sectorBars, nullptr);
    ASSERT_EQ(sectorBars->bars()->size(), p.viewModel().sectorBands().size());
    double total = 0;
    for (const auto &bar : *sectorBars->bars())
        total += bar.seconds;
    EXPECT_NEAR(total, double(p.subjectLap().lap().durationMs - base.lap().durationMs) / 1000, 0.1);
    auto *corners = find<QToolButton>(QStringLiteral("lap-analysis-segments-corners"));
    ASSERT_NE(corners, nullptr);
    ASSERT_TRUE(corners->isEnabled());
    click(corners);
    EXPECT_EQ(p.segmentation(), LapDeltaSegmentation::corners);
    EXPECT_EQ(p.shownSegmentation(), LapDeltaSegmentation::corners);
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Delta segment chart recut"), "by", "corners"));

    // With the base drawn and a third lap, each segment holds a cluster of two laps.
    p.viewModel().toggleShownLap(base);
    for (const auto &lap : p.viewModel().comparisonLaps())
        if (!p.viewModel().isShown(lap))
            p.viewModel().toggleShownLap(lap);
    settle();
    auto *groups = find<LapDeltaSegmentGroupBars>(QStringLiteral("lap-analysis-segment-groups"));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(p.barsLapName(base), localization.l10n().liveLapNumber(base.lap().number));
    EXPECT_FALSE(find(QStringLiteral("lap-analysis-segment-bars")));

    // Without the rotation row there are no rotation bars.
    p.setComparisonShown(QStringLiteral("rotationByCorner"), false);
    EXPECT_FALSE(p.chartRowKeysForTesting().contains(QStringLiteral("lap-analysis-chart-rotation-by-corner")));
    EXPECT_TRUE(p.rotationArrows()->empty());
}

TEST_F(PageTest, TheMapDrawsACarPerDrawnLapAndStoresTheSatelliteSwitch)
{
    auto &p = open();
    auto *canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(canvas->painter(), nullptr);
    EXPECT_EQ(canvas->painter()->scene().cars.size(), 1u);
    // One drawn lap: no alignment toggle.
    EXPECT_EQ(find(QStringLiteral("desktop-track-map-by-time")), nullptr);
    p.viewModel().toggleShownLap(*p.viewModel().baseLap());
    settle();
    canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    p.seekToChartFraction(0.5);
    EXPECT_EQ(canvas->painter()->scene().cars.size(), 2u);
    // The subject lap is painted last, on top.
    EXPECT_EQ(canvas->painter()->scene().cars.back().colour, p.drawnLapsInDisplayOrder().front().first);
    EXPECT_FALSE(p.rotationArrows()->empty());
    EXPECT_EQ(p.rotationArrows(), p.rotationArrows());
    auto *byTime = find<QToolButton>(QStringLiteral("desktop-track-map-by-time"));
    ASSERT_NE(byTime, nullptr);
    click(byTime);
    EXPECT_EQ(p.mapAlignment(), LapComparisonAlignment::time);

    // Satellite imagery is on when nothing is stored: the tiles show under the lap.
    DesktopTrackMap *map = p.trackMap();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->hasTileSource());
    const auto imageryShown = [&] {
        const QColor corner = map->grab().toImage().pixelColor(3, map->height() / 2);
        return corner.blue() > corner.red() + 60;
    };
    for (int i = 0; i < 50 && !imageryShown(); ++i)
        settle();
    EXPECT_TRUE(imageryShown());

    auto *satellite = map->findChild<QToolButton *>(QStringLiteral("desktop-track-map-satellite"));
    ASSERT_NE(satellite, nullptr);
    satellite->click();
    settle();
    EXPECT_FALSE(p.mapSatellite());
    EXPECT_EQ(preferences.getBool(QStringLiteral("desktop.lapAnalysis.mapSatellite")), false);
    // The same map stays, without imagery.
    EXPECT_EQ(p.trackMap(), map);
    EXPECT_FALSE(map->hasTileSource());
    EXPECT_FALSE(imageryShown());
    canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->painter()->scene().outlineColour, QColor::fromRgba(DesktopColors::outlineVariant));
}

TEST_F(PageTest, AHoveredSectorLightsUpOnTheMapAndGoesWhenThePointerLeaves)
{
    open();
    QPointer<QWidget> sector = find(QStringLiteral("lap-analysis-sector-2"));
    ASSERT_FALSE(sector.isNull());
    auto *canvas = find<LapMapCanvas>(QStringLiteral("lap-analysis-map"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(canvas->painter(), nullptr);
    EXPECT_EQ(canvas->painter()->scene().highlightStart, nullptr);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), sector->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(sector, &enter);
    ASSERT_NE(canvas->painter()->scene().highlightStart, nullptr);
    ASSERT_NE(canvas->painter()->scene().highlightEnd, nullptr);
    EXPECT_NE(*canvas->painter()->scene().highlightStart, *canvas->painter()->scene().highlightEnd);
    // The strip under the pointer is the same one.
    EXPECT_FALSE(sector.isNull());
    EXPECT_EQ(find(QStringLiteral("lap-analysis-sector-2")), sector.data());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sector, &leave);
    EXPECT_EQ(canvas->painter()->scene().highlightStart, nullptr);
}

TEST_F(PageTest, ANarrowWindowShowsTheChartsAsOneColumnWithTheInspectorUnderIt)
{
    withBand = true;
    auto &p = open();
    ASSERT_NE(page->findChild<LapChartStack *>(), nullptr);
    ASSERT_NE(find(QStringLiteral("lap-analysis-charts-column")), nullptr);
    EXPECT_FALSE(find(QStringLiteral("lap-analysis-charts-column"))->isVisible());

    // Below the bench's least width beside the inspector: band, 200-high map, then every row.
    p.resize(600, 900);
    settle();
    QWidget *column = find(QStringLiteral("lap-analysis-charts-column"));
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(column->isVisible());
    auto *band = find(QStringLiteral("lap-analysis-video-pane"));
    auto *map = find(QStringLiteral("lap-analysis-map-pane"));
    auto *charts = page->findChild<LapChartStack *>();
    for (QWidget *part : {band, map, static_cast<QWidget *>(charts)}) {
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(column->isAncestorOf(part));
    }
    EXPECT_EQ(map->height(), 200);
    EXPECT_LT(band->mapTo(column, QPoint()).y(), map->mapTo(column, QPoint()).y());
    EXPECT_EQ(charts->mapTo(column, QPoint()).y(), map->mapTo(column, QPoint()).y() + 200 + 12);
    // The rows do not scroll inside the stack: the list holding the column and the inspector does.
    const auto *rowsScroll = charts->findChild<QScrollArea *>();
    EXPECT_TRUE(!rowsScroll || rowsScroll->isHidden());
    EXPECT_GE(charts->height(), charts->sizeHint().height());
    QWidget *inspector = find(QStringLiteral("lap-analysis-inspector"));
    ASSERT_NE(inspector, nullptr);
    auto *list = find<QScrollArea>(QStringLiteral("lap-analysis-stack-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->widget()->isAncestorOf(column));
    EXPECT_TRUE(list->widget()->isAncestorOf(inspector));

    // Wide again: the bench beside the inspector, its rows scrolling.
    p.resize(1500, 900);
    settle();
    EXPECT_FALSE(find(QStringLiteral("lap-analysis-charts-column"))->isVisible());
    ASSERT_NE(page->findChild<LapChartStack *>(), nullptr);
    EXPECT_TRUE(find(QStringLiteral("lap-analysis-bench"))->isAncestorOf(page->findChild<LapChartStack *>()));
    EXPECT_TRUE(find(QStringLiteral("lap-analysis-inspector-pane"))->isAncestorOf(find(QStringLiteral("lap-analysis-inspector"))));
}

TEST_F(PageTest, TheSettingsSectionSwitchesOverlaysAndOffersTheLayoutsOfTheOwnSessionOnly)
{
    withVideo = true;
    auto &p = open();
    ASSERT_NE(p.videoViewModel(), nullptr);
    ASSERT_NE(find(QStringLiteral("lap-analysis-section-settings")), nullptr);
    auto *picker = find<QComboBox>(QStringLiteral("lap-analysis-layout-picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), QStringLiteral("My track layout"));
    EXPECT_EQ(picker->itemText(0), localization.l10n().videoLayoutDefaultPreset());
    // The own layout reads the engine speed, which this session did not record.
    for (int i = 0; i < 50 && p.videoViewModel()->unrecordedOverlayChannelIds().isEmpty(); ++i)
        settle();
    auto *notice = find<UnrecordedOverlayChannelsNotice>(QStringLiteral("lap-analysis-unrecorded-channels"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->channelIds(), QStringList{QStringLiteral("rpm")});
    EXPECT_TRUE(notice->isVisibleTo(page.get()));
    // The theme's warning glyph in its tertiary accent; the text muted, in the small body style.
    ASSERT_NE(notice->line(), nullptr);
    EXPECT_EQ(notice->line()->property("tone").toString(), QStringLiteral("muted"));
    EXPECT_EQ(notice->line()->font(), DesktopTheme::font(DesktopTextRole::bodySmall));
    QImage glyph;
    for (QLabel *label : notice->findChildren<QLabel *>()) {
        if (!label->pixmap().isNull())
            glyph = label->pixmap().toImage();
    }
    ASSERT_FALSE(glyph.isNull());
    QSet<QRgb> inked;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            if (qAlpha(glyph.pixel(x, y)) == 255)
                inked.insert(glyph.pixel(x, y) | 0xFF000000u);
    EXPECT_EQ(inked, QSet<QRgb> {DesktopColors::tertiary});

    // Another language while the page shows: the picker's names and the notice re-word in place.
    localization.setLocale(AppLocale::fromString(u"de"));
    settle();
    const AppLocalizations &german = localization.l10n();
    picker = find<QComboBox>(QStringLiteral("lap-analysis-layout-picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->itemText(0), german.videoLayoutDefaultPreset());
    EXPECT_EQ(picker->findText(QStringLiteral("Default")), -1);
    notice = find<UnrecordedOverlayChannelsNotice>(QStringLiteral("lap-analysis-unrecorded-channels"));
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(notice->line(), nullptr);
    EXPECT_EQ(notice->line()->text(), UnrecordedOverlayChannelsNotice::messageFor({QStringLiteral("rpm")}, german));
    localization.setLocale(AppLocale::fromString(u"en"));
    settle();

    auto *overlays = find<QCheckBox>(QStringLiteral("lap-analysis-show-overlays"));
    ASSERT_NE(overlays, nullptr);
    EXPECT_TRUE(overlays->isChecked());
    overlays->click();
    settle();
    EXPECT_FALSE(p.viewState().showOverlays);
    EXPECT_EQ(preferences.getBool(QStringLiteral("desktop.lapAnalysis.videoOverlays")), false);
    EXPECT_TRUE(hasLogLine(scope, QStringLiteral("Lap analysis video overlays toggled."), "visible", false));
    overlays = find<QCheckBox>(QStringLiteral("lap-analysis-show-overlays"));
    ASSERT_NE(overlays, nullptr);
    EXPECT_FALSE(overlays->isChecked());
    // Without overlays no readout is blank, so nothing is missing.
    notice = find<UnrecordedOverlayChannelsNotice>(QStringLiteral("lap-analysis-unrecorded-channels"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->channelIds().isEmpty());
    EXPECT_FALSE(notice->isVisibleTo(page.get()));

    // A friend's session has no video setup here.
    page.reset();
    owner = QStringLiteral("friend-uid");
    auto &friends = open();
    EXPECT_EQ(friends.videoViewModel(), nullptr);
    EXPECT_EQ(find(QStringLiteral("lap-analysis-section-settings")), nullptr);
}

TEST_F(PageTest, ALayoutChosenInTheSettingsReachesTheVideoTilesWithoutReopening)
{
    withVideo = true;
    withBand = true;
    compositions = std::make_unique<FileSessionVideoCompositionStore>(compositionsFolder.path());
    auto &p = open();
    auto *picker = find<QComboBox>(QStringLiteral("lap-analysis-layout-picker"));
    ASSERT_NE(picker, nullptr);
    const auto bandLayout = [&p]() -> QString {
        const auto composition = p.videoBandInputs().composition;
        return composition && composition->layout ? composition->layout->id : QString();
    };
    for (int i = 0; i < 50 && bandLayout() != QStringLiteral("mine"); ++i)
        settle();
    ASSERT_EQ(bandLayout(), QStringLiteral("mine"));
    const int minimal = picker->findText(QStringLiteral("Minimal"));
    ASSERT_GE(minimal, 0);
    // As the user picks it.
    picker->setCurrentIndex(minimal);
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
    for (const ComparisonLap &lap : p.viewModel().drawnLaps())
        p.viewModel().toggleShownLap(lap);
    settle();
    ASSERT_TRUE(p.viewModel().drawnLaps().empty());
    EXPECT_TRUE(p.videoBandInputs().entries.isEmpty());
    auto *seam = find(QStringLiteral("lap-analysis-video-splitter"));
    ASSERT_NE(seam, nullptr);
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
    streams.gps.insert(QStringLiteral("there"), here.gps->rows());
    const ComparisonLap other(there, there->laps[1], ComparisonLapOrigin::ownSession);
    runTask(p.viewModel().addComparisonLap(other, streams));
    settle();
    if (!p.viewModel().isShown(other))
        p.viewModel().toggleShownLap(other);
    EXPECT_FALSE(p.videoBandInputs().companion);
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
    p.clock().seekFraction(0.4);
    settle();
    p.zoomCharts(0.5, 0.4);
    settle();
    ASSERT_FALSE(p.chartWindow().isFull());
    const auto position = p.clock().position();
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
    p.setFootageRevision(1);
    settle();
    EXPECT_EQ(clipQueries, queriesAfter);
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
    // report from its worker included: each renewal makes the header's content anew. The listed
    // optimal lap goes first, so that no re-stitched optimal lap renews the page on its own.
    for (const ComparisonLap &added : std::vector<ComparisonLap>(p.viewModel().addedLaps())) {
        if (isOptimalOrigin(added.origin()))
            p.viewModel().removeComparisonLap(added);
    }
    settle();
    QWidget *header = find<QLabel>(QStringLiteral("lap-analysis-subtitle"));
    ASSERT_NE(header, nullptr);
    while (header->parentWidget() && header->parentWidget()->objectName() != QStringLiteral("lap-analysis-stack"))
        header = header->parentWidget();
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
    EXPECT_EQ(renewalsBy([&] { p.updateSession(moved, false, open); }), 1);
    ASSERT_TRUE(p.viewModel().openedLap());
    EXPECT_EQ(p.viewModel().openedLap()->lap(), open);
    EXPECT_EQ(p.clock().selectedLap(), open);
    EXPECT_FALSE(p.chartWindow().isFull());
    ASSERT_TRUE(p.viewModel().sectorsResolution());
    runTask(p.viewModel().sectorsResolution()->toTask());
    EXPECT_FALSE(p.viewModel().sectorBands().empty());
}

TEST(LapAnalysisTransport, RateLabelsAndKeys)
{
    const struct {
        double rate;
        const char *label, *key;
    } rates[] = {{0.25, "0.25x", "0.25"}, {0.5, "0.5x", "0.5"}, {1.0, "1x", "1.0"}, {1.5, "1.5x", "1.5"}, {2.0, "2x", "2.0"}};
    for (const auto &r : rates) {
        EXPECT_EQ(DesktopLapAnalysisPage::rateLabel(r.rate), QString::fromLatin1(r.label));
        EXPECT_EQ(DesktopLapAnalysisPage::rateKey(r.rate), QString::fromLatin1(r.key));
    }
}

// Two drawn laps bring the alignment toggle into the map panel's header: in English the title
// fits beside it, the Arabic title does not and goes above it, shown whole either way.
TEST_F(PageTest, TheMapPanelTitleIsShownWholeBesideOrAboveTheAlignmentToggle)
{
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const bool arabic = QByteArray(language) == "ar";
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        QApplication::setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
        auto &p = open();
        p.viewModel().toggleShownLap(*p.viewModel().baseLap());
        settle();
        auto *title = find<QLabel>(QStringLiteral("lap-analysis-map-panel-title"));
        auto *toggle = find(QStringLiteral("lap-analysis-map-alignment"));
        ASSERT_NE(title, nullptr);
        ASSERT_NE(toggle, nullptr);
        EXPECT_GE(title->width(), title->sizeHint().width());
        const QRect titleBox(title->mapTo(page.get(), QPoint()), title->size());
        const QRect toggleBox(toggle->mapTo(page.get(), QPoint()), toggle->size());
        EXPECT_FALSE(titleBox.intersects(toggleBox));
        if (arabic)
            EXPECT_GE(toggleBox.top(), titleBox.bottom());
        else
            EXPECT_LE(std::abs(toggleBox.center().y() - titleBox.center().y()), 4);
        page.reset();
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(LapTraceChartPanel, TheHeaderStacksWhenTitleAndControlDoNotFitOnOneLine)
{
    const int gap = LapTraceChartPanel::kHeaderSpacing;
    const struct {
        int available, title, trailing;
        bool stacks;
    } cases[] = {
        {256, 51, 205, true},              // the Arabic title beside both alignment buttons
        {256, 51 - gap, 205, false},       // just fits
        {256, 60, 150, false},             // the English title beside them
        {40, 60, 0, false},                // no control: the title alone is cut, never stacked
    };
    for (const auto &c : cases)
        EXPECT_EQ(LapTraceChartPanel::headerStacks(c.available, c.title, c.trailing), c.stacks) << c.available << " " << c.title << " " << c.trailing;
}

TEST(LapMapStage, TheCornerPillKeepsClearOfTheDial)
{
    const QSize pill(100, 24);
    const struct {
        QSize stage;
        QRect dial;
        Qt::LayoutDirection direction;
        QPoint expected;
    } cases[] = {
        {{400, 300}, {}, Qt::LeftToRight, {150, 8}},                          // no dial: centred under the top edge
        {{400, 300}, {0, 0, 100, 100}, Qt::LeftToRight, {150, 8}},            // a small dial leaves the centre free
        {{400, 300}, {0, 0, 160, 150}, Qt::LeftToRight, {234, 8}},            // beside the dial, centred in what is left
        {{240, 300}, {0, 0, 160, 150}, Qt::LeftToRight, {70, 158}},           // too narrow beside it: under the dial
        {{400, 300}, {240, 0, 160, 150}, Qt::RightToLeft, {66, 8}},           // right to left: the dial is on the right
    };
    for (const auto &c : cases)
        EXPECT_EQ(LapMapStage::pillPlace(c.stage, pill, c.dial, c.direction), c.expected) << c.stage.width() << " " << c.dial.width();
}

TEST(LapListFlashScroll, BringsTheSectionIntoViewWithTheLeastMoveTopFirst)
{
    const struct {
        int value, viewport, top, bottom, target;
    } cases[] = {
        {0, 400, 100, 300, 0},     // already in view
        {500, 400, 100, 300, 100}, // above: its top comes to the top
        {0, 400, 500, 700, 300},   // below: its bottom comes to the bottom
        {0, 400, 500, 1000, 500},  // taller than the view: its top first
    };
    for (const auto &c : cases)
        EXPECT_EQ(LapListFlash::scrollTargetFor(c.value, c.viewport, c.top, c.bottom), c.target) << c.top << ".." << c.bottom;
}
