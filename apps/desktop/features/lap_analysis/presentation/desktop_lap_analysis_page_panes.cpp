// The lap analysis page's panes: the video band, the notices and the map beside the charts on
// a wide bench or above them on a narrow one, the one column of the narrow window, and the lap
// map panel with its cars, corner pill and rotation dial.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_analysis_layout_rules.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_map_panel.h"
#include "apps/desktop/features/lap_charts/lap_corner_rotation_views.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quintrel {

// Lays out the bench in two forms: buildContentPanes() fills the given height, with the map beside
// or above the charts, and buildChartsColumn() stacks everything at its own height for a list that
// scrolls. Both show the video, the compare prompt, the notices, the map and the charts in that
// order, and leave the map out when there is no outline. Changing the map's alignment or satellite
// view sets a member and rebuilds the bench. buildMapPanel() keeps one track map across rebuilds
// and appends a callback to m_cursorRows that moves the cars, the pill and the dial with the
// cursor.
void DesktopLapAnalysisPage::addLapNotices(QWidget *column)
{
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    // An outline may be empty simply because the data is still loading, so the notice waits until
    // that is over.
    if (m_viewModel->lapOutline()->empty() && !m_viewModel->isLoading()) {
        auto *notice = lapPagePlainLabel(l10n().analysisLapNoGps(), column, DesktopTheme::font(DesktopTextRole::bodySmall), lapPageMuted());
        notice->setObjectName(QStringLiteral("lap-analysis-no-gps"));
        notice->setContentsMargins(0, 8, 0, 8);
        layout->addWidget(notice);
    }
    // Independent of the notice above: both can stand in the column at once.
    if (m_viewModel->hasTelemetry() && !m_viewModel->distanceAxis()) {
        auto *notice = lapPagePlainLabel(l10n().desktopLapAnalysisNotTrackMatched(), column, DesktopTheme::font(DesktopTextRole::bodySmall), lapPageMuted());
        notice->setObjectName(QStringLiteral("lap-analysis-not-track-matched"));
        notice->setWordWrap(true);
        layout->addWidget(notice);
    }
}

// The form for a bench with a height to share: the charts get the stretch and so take what the
// other parts leave.
QWidget *DesktopLapAnalysisPage::buildContentPanes(QWidget *parent)
{
    QWidget *panes = lapPageColumn(parent);
    auto *layout = static_cast<QVBoxLayout *>(panes->layout());
    // May be null, in which case neither the pane nor its gap is added.
    if (QWidget *video = buildVideoPane(panes)) {
        layout->addWidget(video);
        layout->addSpacing(8);
    }
    // With a band the prompt stands beside its lone tile; without one it stands on its own.
    if (!m_inputs.videoBand && comparePromptOffered()) {
        auto *prompt = new LapCompareBox([this] { showLapList(); }, l10n(), panes);
        layout->addWidget(prompt);
        layout->addSpacing(8);
    }
    const bool hasOutline = !m_viewModel->lapOutline()->empty();
    addLapNotices(panes);
    // Passes true where buildChartsColumn() passes false, which asks for the rows at their whole
    // height.
    QWidget *charts = buildChartStack(panes, true);
    // Without an outline there is no map to place, so the charts take all the remaining height.
    if (!hasOutline) {
        layout->addWidget(charts, 1);
        return panes;
    }
    auto *map = new QWidget(panes);
    map->setObjectName(QStringLiteral("lap-analysis-map-pane"));
    auto *mapLayout = new QVBoxLayout(map);
    mapLayout->setContentsMargins(0, 0, 0, 0);
    mapLayout->addWidget(buildMapPanel(map));
    // Decided from the bench's width and the text scale at build time; a later change of either
    // takes effect here when the panes are built again.
    const bool beside = lapMapBesideCharts(m_bench->width(), desktopTextScale(this));
    m_mapBeside = beside;
    auto *data = new QWidget(panes);
    if (beside) {
        auto *row = new QHBoxLayout(data);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        map->setFixedWidth(int(std::lround(m_state.mapWidth)));
        row->addWidget(map);
        auto *seam = new DesktopPaneSplitter(Qt::Horizontal, DesktopPaneEdge::trailing, data);
        seam->setObjectName(QStringLiteral("desktop-track-map-splitter"));
        seam->setShowIdleLine(true);
        seam->setSize(m_state.mapWidth);
        // While the seam is dragged, the width is applied to the map and kept in m_state, but not
        // yet stored.
        seam->setOnChanged([this, map](double size) {
            m_state.mapWidth = std::clamp(size, DesktopShellLayoutStore::kMapMin, DesktopShellLayoutStore::kMapMax);
            map->setFixedWidth(int(std::lround(m_state.mapWidth)));
        });
        // The store is written once, when the drag ends, and not for each step of it. The same
        // clamp applies, so the stored width stays between kMapMin and kMapMax.
        seam->setOnChangeEnd([this](double size) {
            m_state.mapWidth = std::clamp(size, DesktopShellLayoutStore::kMapMin, DesktopShellLayoutStore::kMapMax);
            runLapPageTask(m_inputs.layoutStore->writeLapMapWidth(m_state.mapWidth));
        });
        row->addWidget(seam);
        row->addWidget(charts, 1);
    } else {
        auto *stack = new QVBoxLayout(data);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(12);
        // Half the height the data panes get once laid out; until then, half the bench's.
        map->setFixedHeight(lapMapHeightAboveCharts(m_bench->height()));
        // Kept so that the map's height can be set again later; the event filter below lets the
        // page see when the data panes are resized.
        m_mapAbove = map;
        m_mapData = data;
        data->installEventFilter(this);
        stack->addWidget(map);
        stack->addWidget(charts, 1);
    }
    layout->addWidget(data, 1);
    return panes;
}

// The form for the one scrolling column: nothing is stretched, and each part takes its own height.
QWidget *DesktopLapAnalysisPage::buildChartsColumn(QWidget *parent)
{
    QWidget *column = lapPageColumn(parent);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    if (QWidget *video = buildVideoPane(column)) {
        layout->addWidget(video);
        layout->addSpacing(8);
    }
    if (!m_inputs.videoBand && comparePromptOffered()) {
        layout->addWidget(new LapCompareBox([this] { showLapList(); }, l10n(), column));
        layout->addSpacing(8);
    }
    const bool hasOutline = !m_viewModel->lapOutline()->empty();
    addLapNotices(column);
    if (hasOutline) {
        auto *map = new QWidget(column);
        map->setObjectName(QStringLiteral("lap-analysis-map-pane"));
        auto *mapLayout = new QVBoxLayout(map);
        mapLayout->setContentsMargins(0, 0, 0, 0);
        mapLayout->addWidget(buildMapPanel(map));
        // A fixed height, as this column has no given height of which the map could take a share.
        map->setFixedHeight(200);
        layout->addWidget(map);
        layout->addSpacing(12);
    }
    // The rows at their whole height: the list around them scrolls.
    layout->addWidget(buildChartStack(column, false));
    return column;
}

// Choosing the alignment already in use does not rebuild the bench. Unlike the satellite choice,
// the alignment is not written to the layout store.
void DesktopLapAnalysisPage::setMapAlignment(LapComparisonAlignment alignment)
{
    if (alignment == m_mapAlignment)
        return;
    m_mapAlignment = alignment;
    rebuildBench();
}

void DesktopLapAnalysisPage::setMapSatellite(bool on)
{
    m_mapSatellite = on;
    runLapPageTask(m_inputs.layoutStore->writeLapMapSatellite(on));
    rebuildBench();
}

// Returns the same shared list for as long as the rotations and the two lap colours stay the same,
// and a shared empty one while the rotation graph is hidden.
std::shared_ptr<const std::vector<LapTrackRotationArrow>> DesktopLapAnalysisPage::rotationArrows()
{
    static const auto none = std::make_shared<const std::vector<LapTrackRotationArrow>>();
    if (!comparisonShown(QStringLiteral("rotationByCorner")))
        return none;
    const auto rotations = m_viewModel->cornerRotations();
    const auto [subject, base] = rotationColors();
    const auto key = std::make_tuple(rotations, subject.rgba(), base.rgba());
    // The second test covers the first call, when the key may match although no list has been made
    // yet.
    if (m_rotationArrowsKey == key && m_rotationArrows)
        return m_rotationArrows;
    m_rotationArrowsKey = key;
    // A new list each time instead of a change to the old one, which a scene builder made earlier
    // may still hold.
    auto arrows = std::make_shared<std::vector<LapTrackRotationArrow>>();
    // Each corner gives two arrows at its apex, the base lap's and then the subject's, so 12
    // corners make 24. Without rotations the list is empty, and that is kept too.
    if (rotations)
        for (const auto &rotation : *rotations) {
            arrows->push_back({rotation.apexLatitude, rotation.apexLongitude, rotation.referenceCourseAtApex, base});
            arrows->push_back({rotation.apexLatitude, rotation.apexLongitude, rotation.analyzedCourseAtApex, subject});
        }
    m_rotationArrows = arrows;
    return m_rotationArrows;
}

// Gives the fixes at both ends of the stretch to highlight, or two null pointers when there is
// none. Either one can also be null alone, if the lap has no fix at that fraction.
std::pair<SharedGpsFix, SharedGpsFix> DesktopLapAnalysisPage::mapHighlight() const
{
    // The hovered sector, else the zoomed window; read whenever the map's layer is drawn.
    std::optional<std::pair<double, double>> highlight;
    // A hovered sector comes before the zoom. Fractions run from 0 to 1 over the lap, so a window
    // from 0.2 to 0.5 is highlighted, while the full window from 0 to 1 is not.
    if (m_hoveredSector)
        highlight = std::pair(m_hoveredSector->start, m_hoveredSector->end);
    else if (m_chartWindow.start > 0 || m_chartWindow.end < 1)
        highlight = std::pair(m_chartWindow.start, m_chartWindow.end);
    if (!highlight)
        return {};
    const auto fixOf = [](const std::optional<SessionGpsSample> &fix) -> SharedGpsFix {
        return fix ? std::make_shared<const SessionGpsSample>(*fix) : nullptr;
    };
    return {fixOf(m_viewModel->gpsAtLapFraction(highlight->first)), fixOf(m_viewModel->gpsAtLapFraction(highlight->second))};
}

// Puts the panel together from the reused track map, a corner pill and a dial layer, and registers
// the callback that keeps them in step with the cursor.
QWidget *DesktopLapAnalysisPage::buildMapPanel(QWidget *parent)
{
    const auto drawn = drawnLapsInDisplayOrder();
    auto *box = new LapMapStage();
    box->setMinimumSize(60, 60);
    const auto outline = m_viewModel->lapOutline();
    const auto fixOf = [](const std::optional<SessionGpsSample> &fix) -> SharedGpsFix {
        return fix ? std::make_shared<const SessionGpsSample>(*fix) : nullptr;
    };
    // Null when there is no fix at the time the subject lap starts.
    const SharedGpsFix start = fixOf(m_viewModel->gpsAt(subjectLap().lap().startedAtMs));
    std::vector<GeoPoint> markers;
    for (const auto &[latitude, longitude] : m_viewModel->sectorMarkerPositions())
        markers.push_back({latitude, longitude});
    const auto arrows = rotationArrows();
    const auto &base = m_viewModel->baseLap();
    const QString baseKey = base ? base->key() : QString();
    // Runs after this method has returned, so it captures by value: outline, markers, arrows and
    // laps stay as they were at build time. The cursor, the alignment and the highlight are read
    // through the page on each run.
    const LapMapCanvas::SceneBuilder scene = [=, this](const LapTrackMapProjection &projection) {
        LapTrackMapScene scene;
        scene.outline = outline;
        scene.project = projection;
        const auto cursor = cursorMs();
        // Goes through the laps backwards, so the first in display order is the last in the
        // scene's list.
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
            const auto &[color, lap] = *it;
            // By position, a car stands where its lap passes the cursor's place on the track; by
            // time, where that lap was after the same elapsed time. A lap without such a fix gets
            // a null one.
            const auto fix = m_mapAlignment == LapComparisonAlignment::position ? m_viewModel->gpsAtTrackPositionOf(lap, cursor)
                                                                                : m_viewModel->gpsAtSameElapsedInto(lap, cursor);
            // The test for an empty key keeps a car from being marked as the base when no base lap
            // is set.
            scene.cars.push_back({fixOf(fix), color, !baseKey.isEmpty() && lap.key() == baseKey, m_viewModel->pathFor(lap)});
        }
        scene.outlineColour = DesktopColors::of(m_mapSatellite ? DesktopColors::onSurface : DesktopColors::outlineVariant);
        scene.markerColour = DesktopColors::of(DesktopColors::onSurface);
        scene.ringColour = DesktopColors::of(DesktopColors::surface);
        scene.startFinish = start;
        scene.sectorMarkers = markers;
        std::tie(scene.highlightStart, scene.highlightEnd) = mapHighlight();
        scene.highlightColour = DesktopColors::tint(DesktopColors::primary, 0.55);
        scene.arrows = arrows;
        return scene;
    };
    // The map keeps its camera across rebuilds; only its lap layer is made again.
    auto canvas = std::make_shared<QPointer<LapMapCanvas>>();
    m_mapCanvas = canvas;
    DesktopTrackMap::Inputs mapInputs;
    mapInputs.outline = outline;
    mapInputs.satellite = m_mapSatellite;
    mapInputs.satelliteChanged = [this](bool on) { setMapSatellite(on); };
    mapInputs.overlayBuilder = [scene, canvas](LapTrackMapProjection projection, QWidget *mapWidget) -> QWidget * {
        auto *layer = new LapMapCanvas(scene, std::move(projection), mapWidget);
        *canvas = layer;
        return layer;
    };
    // Points at a member of the page, so the follow state outlasts the panel built here.
    mapInputs.follow = &m_carFollow;
    if (!m_trackMap) {
        m_trackMap = new DesktopTrackMap(std::move(mapInputs), m_inputs.trackMapTiles, *m_inputs.localization, box);
        m_trackMap->setObjectName(QStringLiteral("lap-analysis-track-map"));
        m_trackMap->setMinimumSize(60, 60);
    } else {
        // The new parent hides the map, which is why show() is called after this branch.
        m_trackMap->setParent(box);
        m_trackMap->setInputs(std::move(mapInputs));
    }
    m_trackMap->show();
    box->setMap(m_trackMap);

    auto *pill = new QLabel(box);
    pill->setObjectName(QStringLiteral("lap-analysis-cursor-corner"));
    pill->setTextFormat(Qt::PlainText);
    QFont pillFont = DesktopTheme::font(DesktopTextRole::bodySmall);
    DesktopTheme::setTextSize(pillFont, 12);
    pillFont.setWeight(QFont::DemiBold);
    pill->setFont(pillFont);
    // Lets clicks and drags on the pill through to the map beneath it.
    pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; padding: 4px 8px; color: %2; }")
                            .arg(DesktopColors::tint(DesktopColors::surface, 0.78).name(QColor::HexArgb),
                                 DesktopColors::of(DesktopColors::onSurface).name()));
    pill->hide();
    box->setPill(pill);

    auto *dialLayer = new QWidget(box);
    dialLayer->setObjectName(QStringLiteral("lap-analysis-dial-layer"));
    auto *dialLayout = new QVBoxLayout(dialLayer);
    dialLayout->setContentsMargins(4, 4, 4, 4);
    // The layer is as large as the dial it holds.
    dialLayout->setSizeConstraint(QLayout::SetFixedSize);
    dialLayer->hide();
    box->setDialLayer(dialLayer);
    // Fixed at build time; closing the dial, toggling the graph and changing the alignment all
    // lead to a rebuild, which works it out again.
    const bool dialShown = comparisonShown(QStringLiteral("rotationByCorner")) && comparisonShown(QStringLiteral("rotationByCornerDial"))
        && m_mapAlignment == LapComparisonAlignment::position;
    const ComparisonLap subject = subjectLap();
    const auto colors = rotationColors();
    // Remembers the reading last shown between calls of the callback; it starts empty, matching
    // the hidden layer.
    auto dialKey = std::make_shared<std::optional<std::pair<int, LapCornerRotationReading>>>();
    // Holds the box, the pill and the dial layer as raw pointers, so it must not be run once this
    // panel is gone. Either argument may be empty: without a cursor the pill is hidden, and
    // without a fraction the dial is.
    m_cursorRows.push_back([this, canvas, pill, box, dialLayer, dialLayout, dialShown, subject, colors, dialKey](
                               std::optional<double> fraction, std::optional<qint64> cursor) {
        if (*canvas)
            (*canvas)->refresh();
        const auto corner = cursor ? m_viewModel->cursorCornerAt(subject, *cursor) : std::nullopt;
        pill->setVisible(corner.has_value());
        if (corner && pill->text() != *corner)
            pill->setText(*corner);
        // Comes after the text is set, since the pill's size depends on it.
        box->placePill();
        std::optional<std::pair<const LapCornerRotation *, LapCornerRotationReading>> at;
        const auto rotations = m_viewModel->cornerRotations();
        if (dialShown && fraction && rotations)
            at = lapCornerRotationAt(*rotations, *fraction);
        std::optional<std::pair<int, LapCornerRotationReading>> key;
        // Made of the corner's index and its reading, which can be kept and compared later, unlike
        // the pointer into the rotations.
        if (at)
            key = std::pair(at->first->cornerIndex, at->second);
        // While the cursor moves within one corner and the reading stays the same, the dial is
        // left alone and not built again.
        if (key == *dialKey)
            return;
        *dialKey = key;
        // takeAt() hands the item over to the caller, so it is deleted here. That does not delete
        // its widget, which goes by deleteLater() and so survives until the event loop runs.
        while (QLayoutItem *item = dialLayout->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        if (!at) {
            dialLayer->hide();
            box->placePill();
            return;
        }
        // The dial's layer lies 4 px inside the map on every side.
        const int layerWidth = box->width() - 8;
        const int layerHeight = box->height() - 8;
        // One short side is enough: a 500 by 400 box leaves a layer of 492 by 392, which is
        // compact because of its height.
        const bool compact = layerWidth < 480 || layerHeight < 480;
        const double nominal = compact ? LapCornerRotationDial::kCompactWidth : LapCornerRotationDial::kFullWidth;
        // The dial may take 60% of the layer's width and 80% of its height, so 492 by 392 allows
        // 295 by 313 after truncation. The floor of 1 keeps the size positive while the box is not
        // laid out or is smaller than its margins.
        const double widthLimit = std::max(1.0, layerWidth * 0.6);
        const double heightLimit = std::max(1.0, layerHeight * 0.8);
        LapCornerRotationDial::Inputs in{*at->first, at->second, colors.first, colors.second, nominal, compact,
                                         [this] { setComparisonShown(QStringLiteral("rotationByCornerDial"), false); }};
        // Scaled down to fit rather than cut by the limit.
        auto *dial = LapCornerRotationDial::fitted(std::move(in), l10n(), QSize(int(widthLimit), int(heightLimit)), dialLayer);
        dial->setObjectName(QStringLiteral("desktop-lap-rotation-dial"));
        dialLayout->addWidget(dial);
        // A layout counts a hidden widget as empty, so the dial is shown before adjustSize()
        // measures the layer.
        dial->show();
        dialLayer->show();
        dialLayer->adjustSize();
    });

    QWidget *trailing = new QWidget();
    auto *trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(4);
    // With a single lap drawn there is nothing to align it with, so the toggle is left out and the
    // trailing row stays empty.
    if (drawn.size() >= 2)
        trailingRow->addWidget(new LapMapAlignmentToggle(m_mapAlignment, l10n().desktopLapAnalysisMapByPosition(), l10n().desktopLapAnalysisMapByTime(),
                                                         [this](LapComparisonAlignment alignment) { setMapAlignment(alignment); }, trailing));
    // The box and the trailing row were made without a parent and are handed to the panel here.
    auto *panel = new LapTraceChartPanel(l10n().desktopLapAnalysisTrackTitle(), box, trailing, std::nullopt, parent);
    return panel;
}

} // namespace quintrel
