/*
 * Builds a real page on in-memory data and hands it to the tests, along with helpers for driving
 * it. A test first changes the fixture's members, then calls open(), which reads them into the
 * page's inputs, shows the page and returns once the load has been answered. From there the test
 * acts through the page, click() or the view model, calls settle() so queued redraws and deletions
 * take place, and looks widgets up again with find(). Page, timers and fake players share one test
 * time, so delayed steps wait until the test moves it.
 */
#pragma once

// The lap analysis page over a looped session of three laps, its view model, layout store and
// catalogue, with the video setup, band and add-lap sources each switched on by a test.

#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_map_panel.h"
#include "apps/desktop/platform/desktop_reduced_motion.h"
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

namespace quintrel::testing {

// Runs queued work until widgets reflect the last change. Ten rounds let work that queues further
// work finish too. Deferred deletions are sent explicitly because processEvents alone may leave
// them pending, and find() could then return a widget that has already been replaced.
inline void settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Sends the events straight to w, which must not be null, without asking which widget lies under
// the point. Handlers run before this returns, but redraws they queue need settle(). The point is
// in w's own coordinates and must lie inside a button for the release to count as a click.
inline void click(QWidget *w, Qt::MouseButton button = Qt::LeftButton, QPoint at = QPoint(4, 4))
{
    // The buttons argument is the state after the event: the pressed button is held here, and none
    // is at the release.
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// GoogleTest makes a new fixture for each test, so switches, preferences and counters start
// afresh, while several open() calls within one test share them.
struct PageTest : ::testing::Test {
    LoggingTestScope scope;
    // Tests address these laps by index and rely on their differences: the third is the default
    // base and has a negative gap to the first. The summary and the streams are derived from this
    // value, so a test that replaces it must also renew session and the GPS rows before open().
    LoopSession here{{{70, 70, 70, 70}, {70, 55, 70, 70}, {76, 70, 70, 70}}};
    LapAnalysisStreams streams;
    LapAnalysisUnits units;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layout{preferences};
    LocalizationService localization;
    SessionRecordingSummary session = loopSummary(QStringLiteral("here"), here);
    // Declared after the streams, stores, localization and test time that the page refers to, so
    // it is destroyed before them.
    std::unique_ptr<DesktopLapAnalysisPage> page;
    bool wentBack = false;
    // The own session's video setup: a default, a preset and the member's layout in use.
    bool withVideo = false;
    // The video band over fake players; the sessions its video models were made for.
    bool withBand = false;
    // One id per model made, in order, repeats included.
    QStringList bandModelsFor;
    int clipQueries = 0;
    // Without a value the session counts as the user's own; with another person's id the page has
    // no video setup.
    std::optional<QString> owner;
    // The lap list offers to add laps.
    bool withAddLap = false;
    bool ownsAllTimeBestLap = false;
    // The desktop's motion setting the page reads; none is full motion.
    const DesktopReducedMotion *reducedMotion = nullptr;
    // The video models keep their composition in a folder of their own, so a layout can be chosen.
    QTemporaryDir compositionsFolder;
    // Null until a test creates it; videoModel() passes on whatever pointer is here when a model
    // is made.
    std::unique_ptr<FileSessionVideoCompositionStore> compositions;

    void SetUp() override
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        streams.gps.insert(QStringLiteral("here"), here.gps->rows());
        std::vector<std::pair<qint64, qint64>> pulse;
        // One sample a second, stopping before the last lap's end. The division is whole-numbered,
        // so the rate rises by one every ten seconds: 9,000 ms gives 120 and 25,000 ms gives 122.
        for (qint64 ms = 0; ms < here.laps.back().endedAtMs; ms += 1000)
            pulse.emplace_back(ms, 120 + ms / 10'000);
        streams.heartRate.insert(QStringLiteral("here"), playbackHeartRateRows(pulse));
    }

    // The index is not checked against session.laps. A second call replaces the page, so
    // references and widget pointers from the earlier one must not be used afterwards.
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
        // Time stands still unless the test moves it: after a click on the compare prompt, the
        // flash count stays 0 until scope.time.flush().
        inputs.clock = &scope.time;
        inputs.timers = &scope.time;
        inputs.onBack = [this] { wentBack = true; };
        inputs.trackMapTiles = [this] { return tiles(); };
        inputs.sessionOwnerUid = owner;
        inputs.ownsAllTimeBestLap = ownsAllTimeBestLap;
        inputs.reducedMotion = reducedMotion;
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
        // Independent of the band: models made through this factory are not entered in
        // bandModelsFor.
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
        // Inside this function the name hides the layout store member. Without a channel the
        // document has no widgets, so it can never report an unrecorded channel.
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
        // The GPS table is captured when the model is made; replacing here later does not reach
        // it.
        services.loadPlayback = [gps = here.gps](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> {
            SessionPlaybackData::Inputs in;
            in.gpsSamples = GpsSampleList::ofTable(gps);
            co_return SessionPlaybackData::make(std::move(in));
        };
        services.loadLayoutChoices = [choices]() -> QCoro::Task<QList<SessionVideoLayoutPtr>> { co_return choices; };
        // Ignores the composition and answers with the third choice, so the picker starts on "My
        // track layout". Reordering the choices changes that and the rpm notice.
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
                // A failure ends the wait as well. Otherwise the end of loading is not enough: the
                // sectors must be resolved and ready.
                return vm.loadFailureCode() || (!vm.isLoading() && vm.sectorsResolution() && vm.sectorsResolution()->isReady());
            },
            60'000);
        settle();
    }
    // Imagery of one flat colour from a stand-in service.
    std::shared_ptr<ChaseMapTileCache> tiles()
    {
        // The fetch function ignores the address and answers from memory, so no request leaves the
        // test.
        return ChaseMapTileCache::create(std::nullopt, ChaseMapImagery::esriWorldImageryAt(QStringLiteral("http://127.0.0.1:9")), scope.time,
                                         scope.time, [](QUrl, QByteArray) -> QCoro::Task<QByteArray> {
                                             QImage tile(256, 256, QImage::Format_ARGB32);
                                             tile.fill(QColor(20, 60, 230));
                                             QByteArray png;
                                             QBuffer buffer(&png);
                                             // The image writer needs an open device; the bytes
                                             // land in png.
                                             buffer.open(QIODevice::WriteOnly);
                                             tile.save(&buffer, "PNG");
                                             co_return png;
                                         });
    }
    // Searches all descendants by object name and type, hidden ones included, and gives null when
    // either does not match. The page must exist. Search again after a redraw, since the charts
    // replace their widgets.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
};

} // namespace quintrel::testing
