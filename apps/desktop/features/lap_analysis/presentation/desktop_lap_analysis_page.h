#pragma once

#include "apps/desktop/features/lap_analysis/comparison_lap.h"
#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/features/lap_analysis/lap_channel_descriptor.h"
#include "apps/desktop/features/lap_charts/lap_chart_legend.h"
#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/lap_charts/lap_chart_window.h"
#include "apps/desktop/features/lap_charts/lap_delta_segment_bars.h"
#include "apps/desktop/features/lap_charts/lap_trace_painters.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_analysis_view_state.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_channel_picker.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair_state.h"
#include "apps/desktop/features/session_video/presentation/session_video_overlay_layout_over_tiles.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"
#include "apps/desktop/features/track_map/lap_track_map.h"

#include "quintrel_core/features/session_playback/presentation/session_playback_controller.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>
#include <QtGui/QColor>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quintrel {

class Clock;
class DesktopSessionVideoViewModel;
struct SessionVideoOverlayLabels;
class DesktopShellLayoutStore;
class SessionVideoSectorTimingSnapshot;
class DesktopVideoLayoutDropdown;
class UnrecordedOverlayChannelsNotice;
class SessionVideoLayoutChoices;
class DesktopInspectorSection;
class DesktopReducedMotion;
class DesktopWorkbench;
class LapChartView;
class LapMapCanvas;
class LapVideoPair;
class LapSectorStrip;
class LocalizationService;
class TimerService;
struct SessionVideoOverlayLabels;

// What the host gives the lap analysis page; the page owns the view model it builds.
struct DesktopLapAnalysisPageInputs {
    SessionRecordingSummary session;
    SessionLapSummary lap;
    std::optional<QString> sessionOwnerUid;
    std::function<std::unique_ptr<DesktopLapAnalysisViewModel>(const SessionRecordingSummary &)> createViewModel;
    // Where laps of other sessions and friends come from; with them the list offers its add button.
    std::optional<AddComparisonLapSources> addSources;
    DesktopShellLayoutStore *layoutStore = nullptr;
    LocalizationService *localization = nullptr;
    const Clock *clock = nullptr;
    TimerService *timers = nullptr;
    std::function<void()> onBack;
    bool ownsAllTimeBestLap = false;
    // The lap video band's players and footage; without them the band pane is left out.
    std::optional<LapVideoPairServices> videoBand;
    std::function<void()> onAddFootage;
    // Raised by every finished footage import of the session: the band resolves its clips again.
    qint64 footageRevision = 0;
    // The own session's video setup (overlays, layout); none for a friend's session.
    std::function<std::unique_ptr<DesktopSessionVideoViewModel>(const SessionRecordingSummary &, const SessionVideoOverlayLabels &)>
        createVideoViewModel;
    // Satellite imagery under the lap map; none draws the lap on the plain background.
    DesktopTrackMap::TileSourceFactory trackMapTiles;
    // The desktop's wish for less motion; none flashes and scrolls in full.
    const DesktopReducedMotion *reducedMotion = nullptr;
};

// One lap of one session against the laps it is compared with: the header with the lap clock's
// transport, the bench with the (still empty) video band and map and the stacked channel
// charts on one cursor, and the inspector with the lap list and the channel choice. Follows its
// view model; only the cursor-bound parts repaint while the clock runs.
class DesktopLapAnalysisPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinimumBenchWidth = 625;
    static constexpr double kChartRowHeight = 132;
    static const std::vector<double> kPlaybackRates;

    explicit DesktopLapAnalysisPage(DesktopLapAnalysisPageInputs inputs, QWidget *parent = nullptr);
    ~DesktopLapAnalysisPage() override;

    // A refreshed record of the session from the host, and whether the session now holds the
    // all-time best lap of its track; with the open lap as the record now reads it, when a
    // re-timing moved its number or start. The page renews once.
    void updateSession(const SessionRecordingSummary &session, bool ownsAllTimeBestLap,
                       std::optional<SessionLapSummary> lap = std::nullopt);
    // A finished footage import of the session: the band resolves its clips again and the rest
    // of the page (laps, zoom, tile order, clock) stays as it is.
    void setFootageRevision(qint64 revision);
    void selectLap(const SessionLapSummary &lap);

    DesktopLapAnalysisViewModel &viewModel() const { return *m_viewModel; }
    SessionPlaybackController &clock() const { return *m_clock; }
    const LapChartWindow &chartWindow() const { return m_chartWindow; }
    const LapAnalysisViewState &viewState() const { return m_state; }
    const std::optional<std::pair<double, double>> &carPosition() const { return m_carPosition; }
    QString sessionKey() const { return m_inputs.session.storageKey(); }
    LapVideoPair *videoBand() const { return m_videoBand; }
    DesktopTrackMap *trackMap() const { return m_trackMap; }
    // What the band is given at every rebuild: one entry per drawn lap that can have footage.
    LapVideoPairInputs videoBandInputs();

    // The subject lap: the view model's, else the page's own lap of this session.
    ComparisonLap subjectLap() const;
    // Drawn laps with their colours: the subject, the base, then the rest in drawn order.
    std::vector<std::pair<QColor, ComparisonLap>> drawnLapsInDisplayOrder() const;
    void startOwnVideoModel();
    void refreshVideoBandSoon();
    std::vector<LapChannelDescriptor> channels() const;
    std::optional<double> cursorFraction(std::optional<qint64> cursorMs) const;
    void seekToChartFraction(double windowFraction);
    // The keys of the rows in the order the stack shows them.
    QStringList chartRowKeysForTesting() const;
    void reorderCharts(int from, int to);
    void setVisibleChannels(QStringList ids);
    void setComparisonShown(const QString &graphId, bool shown);
    bool comparisonShown(const QString &graphId) const { return !m_state.hiddenComparisonIds.contains(graphId); }
    void toggleSection(const QString &id);
    void zoomCharts(double factor, double axisFocus);
    void resetZoom();
    void showLapList();
    // The add-lap dialog over the page, for the subject lap; nothing without add sources.
    void openAddLapPicker();
    // Fewer than two laps drawn and at least two listed.
    bool comparePromptOffered() const;
    int lapListFlashCount() const { return m_lapListFlash; }
    // "1x", "0.75x": whole rates without decimals, others in their shortest form.
    static QString rateLabel(double rate);
    static QString rateKey(double rate); // "0.25", "1.0"

    // The comparison rows' shared choices.
    LapDeltaSegmentation segmentation() const { return m_segmentation; }
    void setSegmentation(LapDeltaSegmentation segmentation);
    // The resolved cut of the time-by-segment row, none without the row.
    std::optional<LapDeltaSegmentation> shownSegmentation() const { return m_shownSegmentation; }
    // The subject lap's colour and the base lap's, for the rotation bars, arrows and dial.
    std::pair<QColor, QColor> rotationColors() const;
    // The lap's name in the comparison rows: its label and where it comes from.
    QString barsLapName(const ComparisonLap &lap) const;
    std::optional<QString> sourceLabelFor(const ComparisonLap &lap) const;
    LapComparisonAlignment mapAlignment() const { return m_mapAlignment; }
    void setMapAlignment(LapComparisonAlignment alignment);
    bool mapSatellite() const { return m_mapSatellite; }
    void setMapSatellite(bool on);
    std::shared_ptr<const std::vector<LapTrackRotationArrow>> rotationArrows();
    DesktopSessionVideoViewModel *videoViewModel() const { return m_settingsVideoModel; }
    // The video setup of a compared session of the user's own library, none until its clips
    // are resolved and one of its laps is shown.
    DesktopSessionVideoViewModel *otherVideoViewModel(const QString &sessionKey) const;
    // The band resolved a session's clips: the own one or a compared one.
    void onSessionClipsResolved(const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips);
    void setShowOverlays(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The band's height rules against the bench's measured height (none before it is laid out).
    std::optional<double> videoBandLimit() const;
    void applyVideoBandHeight();
    // Brings the compared sessions' video view models in line with the shown laps; true on a change.
    bool syncOtherOverlayViewModels();
    void pushVideoBandInputs();
    LapVideoOverlayBuilder tileOverlayBuilderFor(DesktopSessionVideoViewModel *model, SessionVideoOverlayLayoutOverTiles &overTiles);
    std::shared_ptr<const SessionVideoSectorTimingSnapshot> ownSectorSnapshot();
    struct ChannelRow {
        LapChartView *view = nullptr;
        LapChartLegend *legend = nullptr;
        std::shared_ptr<LapTraceLayerCache> layer = std::make_shared<LapTraceLayerCache>();
        std::vector<LapChartTrace> traces;
        LapChannelDescriptor descriptor;
        std::vector<std::pair<QColor, ComparisonLap>> laps;
    };

    const AppLocalizations &l10n() const;
    void onViewModelChanged();
    void onClockChanged();
    // Takes a change in place: header and inspector keep their widgets, the charts are drawn anew.
    void rebuild();
    // Built anew only for another language.
    void rebuildHeader();
    void updateHeader();
    void rebuildBench();
    void rebuildInspector();
    void updateInspector();
    // The inspector beside the bench, or under the charts column in the narrow form.
    void placeInspector();
    void updateTransport();
    void updateCursor();
    void followCursorWithWindow();
    QWidget *buildLoadState(QWidget *parent);
    QWidget *buildContentPanes(QWidget *parent);
    // The narrow arrangement: band, map and the unscrolled charts, scrolling with the inspector.
    QWidget *buildChartsColumn(QWidget *parent);
    // The no-GPS and not-track-matched notices, as they apply.
    void addLapNotices(QWidget *column);
    QWidget *buildChartStack(QWidget *parent, bool scrollRows);
    QWidget *buildVideoPane(QWidget *parent);
    LapListColumn::State lapListState() const;
    std::vector<LapGraphToggle> comparisonToggles();
    QWidget *buildSettings(QWidget *parent);
    void refreshUnrecordedChannels();
    std::vector<LapChartTrace> tracesFor(const QString &channelId, const std::vector<std::pair<QColor, ComparisonLap>> &laps) const;
    LapChartLegend::Inputs legendFor(const ChannelRow &row, std::optional<qint64> cursorMs) const;
    std::optional<qint64> cursorMs() const;
    QStringList inMemberOrder(const QStringList &keys) const;

    struct DeltaTraceEntry {
        ComparisonLap lap;
        LapChartTrace trace;
        LapSeriesPtr series;
    };
    struct BarsLap {
        QColor color;
        ComparisonLap lap;
        LapDeltaTracePtr trace;
    };
    struct SegmentCut {
        std::vector<std::optional<double>> positions;
        std::optional<ComparisonLap> anchor;
        std::vector<qint64> anchorBoundariesMs;
        QStringList labels;
        std::optional<QStringList> shortLabels;
    };
    using CursorRowUpdate = std::function<void(std::optional<double> fraction, std::optional<qint64> cursorMs)>;

    std::vector<DeltaTraceEntry> deltaTraces() const;
    std::optional<size_t> filledDelta(const std::vector<DeltaTraceEntry> &entries) const;
    std::optional<LapChartRow> deltaRow(const std::vector<DeltaTraceEntry> &entries);
    std::vector<LapChartLegendEntry> deltaLegend(const std::vector<DeltaTraceEntry> &entries, std::optional<qint64> cursor) const;
    std::vector<BarsLap> barsLaps(const std::vector<DeltaTraceEntry> &entries) const;
    std::optional<SegmentCut> sectorCut() const;
    std::optional<SegmentCut> cornerCut(const std::vector<BarsLap> &laps) const;
    std::optional<std::vector<qint64>> cutBoundariesFor(const ComparisonLap &lap, const SegmentCut &cut) const;
    std::optional<double> lapFraction(const ComparisonLap &lap, qint64 ms) const;
    std::vector<LapDeltaSegmentGroup> segmentGroups(const std::vector<BarsLap> &laps,
                                                    const std::vector<std::optional<std::vector<qint64>>> &boundaries,
                                                    const SegmentCut &cut) const;
    std::optional<LapChartRow> timeBySegmentRow(const std::vector<DeltaTraceEntry> &entries);
    std::optional<LapChartRow> rotationRow();
    QWidget *buildMapPanel(QWidget *parent);
    std::pair<SharedGpsFix, SharedGpsFix> mapHighlight() const;

    DesktopLapAnalysisPageInputs m_inputs;
    LapDeltaSegmentation m_segmentation = LapDeltaSegmentation::sectors;
    std::optional<LapDeltaSegmentation> m_shownSegmentation;
    std::vector<CursorRowUpdate> m_cursorRows;
    LapComparisonAlignment m_mapAlignment = LapComparisonAlignment::position;
    bool m_mapSatellite = true;
    std::optional<std::tuple<LapRotationsPtr, QRgb, QRgb>> m_rotationArrowsKey;
    std::shared_ptr<const std::vector<LapTrackRotationArrow>> m_rotationArrows;
    std::unique_ptr<DesktopLapAnalysisViewModel> m_viewModel;
    std::unique_ptr<SessionPlaybackController> m_clock;
    // Made only when there is no band, whose own model serves the settings otherwise.
    std::unique_ptr<DesktopSessionVideoViewModel> m_videoModel;
    DesktopSessionVideoViewModel *m_settingsVideoModel = nullptr;
    std::unique_ptr<SessionVideoLayoutChoices> m_layoutChoices;
    Subscription m_videoModelListening;
    DesktopVideoLayoutDropdown *m_layoutPicker = nullptr;
    UnrecordedOverlayChannelsNotice *m_unrecordedNotice = nullptr;
    QWidget *m_unrecordedSlot = nullptr;
    LapAnalysisViewState m_state;
    LapChartWindow m_chartWindow;
    std::optional<LapSectorBand> m_hoveredSector;
    // The map's lap layer, refreshed alone when the hovered sector changes.
    std::shared_ptr<QPointer<LapMapCanvas>> m_mapCanvas;
    std::optional<std::pair<double, double>> m_carPosition;
    ValueNotifier<std::optional<TrackMapPosition>> m_carFollow;
    DesktopTrackMap *m_trackMap = nullptr;
    int m_lapListFlash = 0;
    Subscription m_viewModelListening;
    Subscription m_clockListening;
    TimerHandle m_flashDelay;

    DesktopWorkbench *m_workbench = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_bench = nullptr;
    QWidget *m_inspector = nullptr;
    QWidget *m_stackedBench = nullptr;
    QWidget *m_stackedInspector = nullptr;
    bool m_chartsColumn = false; // the narrow arrangement shows
    // Whether the last built panes put the map beside the charts; none without a map.
    std::optional<bool> m_mapBeside;
    // The map above the charts and the pane it shares with them, while that arrangement shows.
    QPointer<QWidget> m_mapAbove;
    QPointer<QWidget> m_mapData;
    QWidget *m_benchContent = nullptr;
    QWidget *m_inspectorContent = nullptr;
    QWidget *m_headerContent = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_lapsCount = nullptr;
    QLabel *m_channelsCount = nullptr;
    LapListColumn *m_lapList = nullptr;
    LapChannelPicker *m_channelPicker = nullptr;
    QCheckBox *m_overlaysSwitch = nullptr;
    std::vector<std::pair<QString, DesktopInspectorSection *>> m_inspectorSections;
    QLabel *m_position = nullptr;
    QToolButton *m_playPause = nullptr;
    QToolButton *m_speed = nullptr;
    LapSectorStrip *m_strip = nullptr;
    LapListFlash *m_flash = nullptr;
    std::vector<ChannelRow> m_channelRows;
    QStringList m_shownRowKeys;
    LapVideoPair *m_videoBand = nullptr;
    QPointer<class DesktopPaneSplitter> m_videoSeam;
    QPointer<class LapChartStack> m_chartStack;
    QStringList m_videoTileOrder;
    // The session's video setup and overlay source, for the band's tiles.
    std::unique_ptr<DesktopSessionVideoViewModel> m_ownVideoModel;
    SessionVideoOverlayLayoutOverTiles m_layoutOverTiles;
    Subscription m_ownVideoListening;
    std::shared_ptr<const SessionVideoOverlayLabels> m_overlayLabels;
    struct OtherVideoModel {
        std::unique_ptr<DesktopSessionVideoViewModel> model;
        Subscription listening;
        SessionVideoOverlayLayoutOverTiles overTiles;
    };
    // By session key, in the order their laps were added.
    std::map<QString, OtherVideoModel> m_otherVideoModels;
    // Dropped models kept until the band has let go of them.
    std::vector<std::unique_ptr<DesktopSessionVideoViewModel>> m_retiredVideoModels;
    QHash<QString, QList<SessionVideoClip>> m_resolvedClips;
    // Kept as one object while the own model's snapshot is unchanged: the optimal laps' frame
    // sources are rebuilt when it is another.
    std::shared_ptr<const SessionVideoSectorTimingSnapshot> m_sectorSnapshot;
    bool m_bandRefreshQueued = false;
    bool m_adoptingSession = false; // updateSession renews the page itself
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
