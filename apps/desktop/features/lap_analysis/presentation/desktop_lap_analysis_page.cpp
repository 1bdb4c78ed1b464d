#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"
#include "apps/desktop/features/lap_charts/lap_chart_stack.h"
#include "apps/desktop/features/lap_charts/lap_sector_strip.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_map_panel.h"
#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_scope.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/features/session_video/presentation/session_video_layout_choices.h"
#include "apps/desktop/features/video_overlay/desktop_unrecorded_channels_notice_look.h"
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_button_spinner.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/own_direction_text.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <map>
#include <cmath>

namespace quintrel {

namespace {

// The page's layout choices, passed on to the video band as well once chosen.
class LapPageLayoutChoices final : public SessionVideoLayoutChoices {
public:
    LapPageLayoutChoices(DesktopSessionVideoViewModel &model, std::function<void(const SessionVideoLayoutDocument &)> chosen)
        : m_choices(model), m_chosen(std::move(chosen))
    {
    }
    SessionVideoLayoutDocument defaultLayoutForFootage() const override { return m_choices.defaultLayoutForFootage(); }
    QList<SessionVideoLayoutDocument> builtInLayoutsForFootage() const override { return m_choices.builtInLayoutsForFootage(); }
    QList<SessionVideoLayoutDocument> userLayoutsForFootage() const override { return m_choices.userLayoutsForFootage(); }
    SessionVideoLayoutDocument currentLayout() const override { return m_choices.currentLayout(); }
    bool isCompositionLoaded() const override { return m_choices.isCompositionLoaded(); }
    void chooseLayout(const SessionVideoLayoutDocument &layout) override
    {
        m_choices.chooseLayout(layout);
        m_chosen(layout);
    }

private:
    SessionVideoModelLayoutChoices m_choices;
    std::function<void(const SessionVideoLayoutDocument &)> m_chosen;
};

using std::chrono::microseconds;
using std::chrono::milliseconds;

AppLogger &lapPageLog() { return AppLog::of(QStringLiteral("desktop.lap_analysis")); }

constexpr QRgb kLapPageAllTimeBest = 0xFFC084FC;
constexpr QRgb kLapPageSessionBest = 0xFF6EE7B7;

QColor lapPageMuted() { return DesktopColors::of(DesktopColors::onSurfaceVariant); }

QLabel *lapPagePlainLabel(const QString &text, QWidget *parent, const QFont &font, const QColor &color)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void clearLapPageLayout(QWidget *host)
{
    if (QLayout *layout = host->layout()) {
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
    }
}

void runLapPageTask(QCoro::Task<> task) { SharedFuture<>::fromTask(std::move(task)); }

// Lets the whole row act as the check box's click target.
class LapChannelRowWidget final : public QWidget {
public:
    LapChannelRowWidget(const QString &key, const QString &labelText, const QString &detail, bool checked,
                     std::function<void(bool)> onChanged, QWidget *parent)
        : QWidget(parent)
        , m_checked(checked)
        , m_onChanged(std::move(onChanged))
    {
        setObjectName(key);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 3, 0, 3);
        row->setSpacing(8);
        m_box = new QCheckBox(this);
        m_box->setChecked(checked);
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_box->setFocusPolicy(Qt::NoFocus);
        m_box->setAccessibleName(labelText);
        row->addWidget(m_box);
        QFont font = DesktopTheme::font(DesktopTextRole::bodyMedium);
        font.setPixelSize(13);
        row->addWidget(lapPagePlainLabel(labelText, this, font, DesktopColors::of(DesktopColors::onSurface)), 1);
        if (!detail.isEmpty())
            row->addWidget(lapPagePlainLabel(detail, this, DesktopTheme::monospaceFont(11), lapPageMuted()));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onChanged)
            m_onChanged(!m_checked);
    }

private:
    bool m_checked;
    std::function<void(bool)> m_onChanged;
    QCheckBox *m_box = nullptr;
};

QWidget *lapPageColumn(QWidget *parent, int spacing = 0)
{
    auto *w = new QWidget(parent);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return w;
}

// The page shows none of the sync, notes and upload fields: a record differing only there leaves
// the header, charts and inspector as they are; the band and the video models take it.
bool differsOnlyInUnshownFields(const SessionRecordingSummary &shown, SessionRecordingSummary next)
{
    next.videoTelemetryOffsetMs = shown.videoTelemetryOffsetMs;
    next.videoAlignmentId = shown.videoAlignmentId;
    next.videoAlignmentFootageId = shown.videoAlignmentFootageId;
    next.videoAlignmentPendingPublish = shown.videoAlignmentPendingPublish;
    next.notes = shown.notes;
    next.notesPendingPublish = shown.notesPendingPublish;
    next.firebaseSaveState = shown.firebaseSaveState;
    next.firebaseSavedAt = shown.firebaseSavedAt;
    return next == shown;
}

} // namespace

const std::vector<double> DesktopLapAnalysisPage::kPlaybackRates{0.25, 0.5, 0.75, 1.0, 1.5, 2.0};

QString DesktopLapAnalysisPage::rateLabel(double rate)
{
    if (rate == std::floor(rate))
        return QString::number(qint64(rate)) + u'x';
    return QString::number(rate, 'g', 15) + u'x';
}

QString DesktopLapAnalysisPage::rateKey(double rate)
{
    const QString shortest = QString::number(rate, 'g', 15);
    return shortest.contains(u'.') ? shortest : shortest + QStringLiteral(".0");
}

DesktopLapAnalysisPage::DesktopLapAnalysisPage(DesktopLapAnalysisPageInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("lap-analysis-page"));
    m_state = LapAnalysisViewState::read(*m_inputs.layoutStore);
    m_mapSatellite = m_inputs.layoutStore->readLapMapSatellite();
    m_viewModel = m_inputs.createViewModel(m_inputs.session);
    m_clock = std::make_unique<SessionPlaybackController>(*m_inputs.clock, *m_inputs.timers);
    const qint64 sessionMs = std::max<qint64>(0, m_inputs.session.startedAt.msecsTo(m_inputs.session.stoppedAt));
    m_clock->configureSession(milliseconds(sessionMs));
    m_viewModel->openLap(m_inputs.lap);
    m_clock->selectLap(m_inputs.lap);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_header = lapPageColumn(this);
    m_bench = lapPageColumn(this);
    m_bench->installEventFilter(this);
    m_inspector = new QScrollArea(this);
    m_inspector->setFocusPolicy(Qt::NoFocus); // its controls take the focus
    auto *inspectorScroll = static_cast<QScrollArea *>(m_inspector);
    inspectorScroll->setWidgetResizable(true);
    inspectorScroll->setFrameShape(QFrame::NoFrame);
    inspectorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Narrow: the charts column and the inspector under it scroll as one list.
    m_stackedBench = lapPageColumn(this);
    m_stackedBench->setObjectName(QStringLiteral("lap-analysis-charts-column"));
    m_stackedInspector = lapPageColumn(this);
    DesktopWorkbench::Parts parts;
    parts.header = m_header;
    parts.bench = m_bench;
    parts.stackedBench = m_stackedBench;
    parts.inspector = m_inspector;
    parts.stackedInspector = m_stackedInspector;
    parts.onFormChanged = [this, alive = m_alive](DesktopWorkbenchMode form) {
        const bool column = form == DesktopWorkbenchMode::stackedList;
        if (!*alive || column == m_chartsColumn)
            return;
        m_chartsColumn = column;
        if (m_inspectorContent)
            rebuildInspector();
        if (m_benchContent)
            rebuildBench();
    };
    m_workbench = new DesktopWorkbench(std::move(parts), *m_inputs.layoutStore, kMinimumBenchWidth,
                                       {QStringLiteral("lap-analysis-bench"), QStringLiteral("lap-analysis-inspector-splitter"),
                                        QStringLiteral("lap-analysis-inspector-pane"), QStringLiteral("lap-analysis-stack")},
                                       this);
    layout->addWidget(m_workbench);
    m_viewModelListening = m_viewModel->addListener([this] { onViewModelChanged(); });
    m_clockListening = m_clock->addListener([this] { onClockChanged(); });
    // Another language: the page's texts are built again, as on any change of its model.
    connect(m_inputs.localization, &LocalizationService::catalogueChanged, this, [this] {
        if (m_viewModel->isDisposed())
            return;
        // The video band outlives rebuilds (its players keep playing): it takes the words itself.
        if (m_videoBand)
            m_videoBand->setCatalogue(l10n());
        rebuild();
    });
    SessionPlaybackController *lapClock = m_clock.get();
    DesktopLapAnalysisViewModel *model = m_viewModel.get();
    new DesktopSpacePlayPauseTarget(this, {.enabled = [model] { return model->hasTelemetry(); },
                                           .playing = [lapClock] { return lapClock->isPlaying(); },
                                           .play = [lapClock] { lapClock->play(); },
                                           .pause = [lapClock] { lapClock->pause(); }});
    if (!m_inputs.sessionOwnerUid) {
        // One video model of this session: the band's serves the settings too when there is a band.
        startOwnVideoModel();
        if (m_ownVideoModel)
            m_settingsVideoModel = m_ownVideoModel.get();
        else if (m_inputs.createVideoViewModel) {
            m_videoModel = m_inputs.createVideoViewModel(m_inputs.session, buildVideoOverlayLabels(l10n()));
            m_settingsVideoModel = m_videoModel.get();
        }
    }
    if (m_settingsVideoModel) {
        m_layoutChoices = std::make_unique<LapPageLayoutChoices>(*m_settingsVideoModel, [this](const SessionVideoLayoutDocument &layout) {
            // The tiles draw through the band's own model of this session: it takes the choice at once.
            if (m_ownVideoModel && m_ownVideoModel.get() != m_settingsVideoModel
                && (!m_ownVideoModel->layout() || m_ownVideoModel->layout()->id != layout.id))
                runLapPageTask([](DesktopSessionVideoViewModel *model, SessionVideoLayoutDocument chosen) -> QCoro::Task<> {
                    co_await model->chooseLayout(std::move(chosen));
                }(m_ownVideoModel.get(), layout));
        });
        m_videoModelListening = m_settingsVideoModel->addListener([this] {
            if (m_layoutPicker)
                m_layoutPicker->refresh();
            refreshUnrecordedChannels();
        });
    }
    rebuild();
    runLapPageTask(m_viewModel->load());
    if (m_videoModel)
        runLapPageTask(m_videoModel->load());
}

DesktopLapAnalysisPage::~DesktopLapAnalysisPage()
{
    // The band follows the clock and closes its players: it goes before both.
    delete m_videoBand;
    m_videoBand = nullptr;
    // The layout choices read the settings model, which may be the band's: they go before it.
    m_videoModelListening.cancel();
    m_layoutChoices.reset();
    m_settingsVideoModel = nullptr;
    m_ownVideoListening.cancel();
    if (m_ownVideoModel)
        m_ownVideoModel->dispose();
    for (auto &[key, other] : m_otherVideoModels) {
        other.listening.cancel();
        other.model->dispose();
    }
    m_otherVideoModels.clear();
    // The map follows the car notifier, which goes before it otherwise.
    delete m_trackMap;
    m_trackMap = nullptr;
    m_viewModelListening.cancel();
    m_clockListening.cancel();
    m_videoModelListening.cancel();
    if (m_videoModel)
        m_videoModel->dispose();
    m_viewModel->dispose();
    m_clock->dispose();
}

const AppLocalizations &DesktopLapAnalysisPage::l10n() const { return m_inputs.localization->l10n(); }

void DesktopLapAnalysisPage::updateSession(const SessionRecordingSummary &session, bool ownsAllTimeBestLap,
                                           std::optional<SessionLapSummary> lap)
{
    const bool bestChanged = ownsAllTimeBestLap != m_inputs.ownsAllTimeBestLap;
    m_inputs.ownsAllTimeBestLap = ownsAllTimeBestLap;
    const bool lapMoved = lap && (lap->number != m_inputs.lap.number || lap->startedAtMs != m_inputs.lap.startedAtMs);
    if (m_viewModel->session() == session && !lapMoved) {
        // A faster lap elsewhere moves the all-time best: only the colours change.
        if (bestChanged)
            rebuild();
        return;
    }
    const bool shownChanged = !differsOnlyInUnshownFields(m_viewModel->session(), session);
    m_inputs.session = session;
    // The video models take the new alignment; the band then draws with them.
    for (DesktopSessionVideoViewModel *model : {m_ownVideoModel.get(), m_videoModel.get()}) {
        if (model)
            runLapPageTask(model->updateSession(session));
    }
    pushVideoBandInputs();
    // The adoption's own notice builds nothing: the page renews once below, and only if it shows what changed.
    m_adoptingSession = true;
    if (lapMoved) {
        // Opened first, so that the adoption finds the lap in the new record and resolves its sectors.
        m_inputs.lap = *lap;
        m_viewModel->openLap(*lap);
    }
    m_viewModel->adoptSession(session);
    m_adoptingSession = false;
    m_clock->configureSession(milliseconds(std::max<qint64>(0, session.startedAt.msecsTo(session.stoppedAt))));
    m_clock->selectLap(subjectLap().lap());
    // New laps get their report on a worker: the model's one notice then renews the page.
    const auto &report = m_viewModel->reportRebuild();
    const bool noticeComing = report && !report->isReady();
    if ((shownChanged || bestChanged || lapMoved) && !noticeComing)
        rebuild();
}

void DesktopLapAnalysisPage::setFootageRevision(qint64 revision)
{
    if (revision == m_inputs.footageRevision)
        return;
    m_inputs.footageRevision = revision;
    pushVideoBandInputs();
}

void DesktopLapAnalysisPage::selectLap(const SessionLapSummary &lap)
{
    if (lap.number == m_inputs.lap.number && lap.startedAtMs == m_inputs.lap.startedAtMs)
        return;
    m_inputs.lap = lap;
    m_viewModel->openLap(lap);
    m_clock->selectLap(lap);
}

ComparisonLap DesktopLapAnalysisPage::subjectLap() const
{
    if (const auto subject = m_viewModel->subjectLap())
        return *subject;
    return ComparisonLap(std::make_shared<const SessionRecordingSummary>(m_viewModel->session()), m_inputs.lap,
                         ComparisonLapOrigin::thisSession);
}

std::vector<std::pair<QColor, ComparisonLap>> DesktopLapAnalysisPage::drawnLapsInDisplayOrder() const
{
    const auto drawn = m_viewModel->drawnLaps();
    const auto subject = subjectLap();
    const auto &base = m_viewModel->baseLap();
    std::vector<ComparisonLap> ordered;
    const auto isDrawn = [&](const QString &key) {
        return std::any_of(drawn.begin(), drawn.end(), [&](const auto &lap) { return lap.key() == key; });
    };
    if (isDrawn(subject.key()))
        ordered.push_back(subject);
    if (base && base->key() != subject.key() && isDrawn(base->key()))
        ordered.push_back(*base);
    for (const auto &lap : drawn)
        if (std::none_of(ordered.begin(), ordered.end(), [&](const auto &o) { return o.key() == lap.key(); }))
            ordered.push_back(lap);
    std::vector<std::pair<QColor, ComparisonLap>> out;
    for (const auto &lap : ordered) {
        const auto color = m_viewModel->drawnColorOf(lap);
        out.emplace_back(color ? colorOf(*color) : DesktopColors::of(DesktopColors::primary), lap);
    }
    return out;
}

std::vector<LapChannelDescriptor> DesktopLapAnalysisPage::channels() const
{
    std::vector<LapChannelDescriptor> out;
    const DisplayUnitPreferences units = m_viewModel->displayUnits();
    const bool calibrating = m_viewModel->drawnGearCalibrating();
    for (const auto &series : m_viewModel->plottableChannels())
        out.push_back(describeLapChannel(series, units, calibrating, l10n()));
    return out;
}

std::optional<qint64> DesktopLapAnalysisPage::cursorMs() const { return m_clock->telemetryElapsed().count() / 1000; }

std::optional<double> DesktopLapAnalysisPage::cursorFraction(std::optional<qint64> cursor) const
{
    if (!cursor)
        return std::nullopt;
    const auto subject = subjectLap();
    const qint64 elapsed = *cursor - subject.lap().startedAtMs;
    std::optional<double> fraction;
    if (const auto axis = m_viewModel->distanceAxis())
        fraction = axis->analyzedFraction(milliseconds(elapsed));
    if (!fraction) {
        if (subject.lap().durationMs < 1)
            return std::nullopt;
        fraction = double(elapsed) / double(subject.lap().durationMs);
    }
    return std::clamp(*fraction, 0.0, 1.0);
}

void DesktopLapAnalysisPage::seekToChartFraction(double windowFraction)
{
    const double x = std::clamp(windowFraction, 0.0, 1.0);
    const double f = m_chartWindow.start + x * m_chartWindow.span();
    const auto profile = m_viewModel->distanceProfileFor(subjectLap());
    const auto axis = m_viewModel->distanceAxis();
    if (profile && axis && axis->analyzedLengthMetres > 0) {
        if (const auto elapsed = profile->elapsedAtDistance(std::clamp(f, 0.0, 1.0) * axis->analyzedLengthMetres)) {
            m_clock->seekTo(*elapsed);
            return;
        }
    }
    m_clock->seekFraction(f);
}

QStringList DesktopLapAnalysisPage::inMemberOrder(const QStringList &keys) const
{
    if (m_state.chartOrder.isEmpty())
        return keys;
    QStringList out;
    for (const auto &key : m_state.chartOrder)
        if (keys.contains(key) && !out.contains(key))
            out.append(key);
    for (const auto &key : keys)
        if (!out.contains(key))
            out.append(key);
    return out;
}

QStringList DesktopLapAnalysisPage::chartRowKeysForTesting() const { return m_shownRowKeys; }

void DesktopLapAnalysisPage::reorderCharts(int from, int to)
{
    QStringList keys = m_shownRowKeys;
    if (from < 0 || from >= keys.size() || to < 0 || to >= keys.size())
        return;
    const QString moved = keys.takeAt(from);
    keys.insert(to, moved);
    m_state.chartOrder = keys;
    runLapPageTask(m_inputs.layoutStore->writeLapChartOrder(keys));
    rebuildBench();
}

void DesktopLapAnalysisPage::setVisibleChannels(QStringList ids)
{
    m_state.visibleChannelIds = std::move(ids);
    runLapPageTask(m_inputs.layoutStore->writeLapChannels(m_state.visibleChannelIds));
    lapPageLog().debug(QStringLiteral("Lap analysis channel selection changed."),
                    Json{{"session", m_viewModel->session().id}, {"channels", m_state.visibleChannelIds.size()}});
    rebuild();
}

void DesktopLapAnalysisPage::setComparisonShown(const QString &graphId, bool shown)
{
    QStringList hidden = m_state.hiddenComparisonIds;
    if (shown) {
        hidden.removeAll(graphId);
        if (graphId == QStringLiteral("rotationByCorner"))
            hidden.removeAll(QStringLiteral("rotationByCornerDial"));
    } else if (!hidden.contains(graphId)) {
        hidden.append(graphId);
    }
    m_state.hiddenComparisonIds = hidden;
    runLapPageTask(m_inputs.layoutStore->writeHiddenComparisonGraphs(hidden));
    lapPageLog().debug(QStringLiteral("Lap analysis comparison graph toggled."), Json{{"graph", graphId}, {"shown", shown}});
    rebuild();
}

void DesktopLapAnalysisPage::setShowOverlays(bool visible)
{
    m_state.showOverlays = visible;
    runLapPageTask(m_inputs.layoutStore->writeLapVideoOverlays(visible));
    lapPageLog().info(QStringLiteral("Lap analysis video overlays toggled."), Json{{"session", m_viewModel->session().id}, {"visible", visible}});
    rebuild();
}

void DesktopLapAnalysisPage::toggleSection(const QString &id)
{
    if (m_state.collapsedSections.contains(id))
        m_state.collapsedSections.removeAll(id);
    else
        m_state.collapsedSections.append(id);
    runLapPageTask(m_inputs.layoutStore->writeCollapsedLapSections(m_state.collapsedSections));
    rebuildInspector();
}

void DesktopLapAnalysisPage::zoomCharts(double factor, double axisFocus)
{
    m_chartWindow = m_chartWindow.zoomed(factor, axisFocus);
    rebuildBench();
}

void DesktopLapAnalysisPage::resetZoom()
{
    m_chartWindow = {};
    rebuildBench();
}

void DesktopLapAnalysisPage::showLapList()
{
    const bool sectionCollapsed = m_state.collapsedSections.contains(QStringLiteral("laps"));
    DesktopWorkspaceController *workspace = m_workbench->workspace();
    const bool inspectorCollapsed = workspace && workspace->inspectorCollapsed()->value();
    lapPageLog().debug(QStringLiteral("Compare a lap pressed; pointing at the lap list."),
                    Json{{"session", m_viewModel->session().id},
                         {"laps", m_viewModel->comparisonLaps().size()},
                         {"openedSection", sectionCollapsed},
                         {"openedInspector", inspectorCollapsed}});
    if (inspectorCollapsed) {
        workspace->inspectorCollapsed()->setValue(false);
        runLapPageTask(m_inputs.layoutStore->writeInspectorCollapsed(false));
    }
    if (sectionCollapsed)
        toggleSection(QStringLiteral("laps"));
    const std::weak_ptr<bool> alive = m_alive;
    m_flashDelay = m_inputs.timers->singleShot(inspectorCollapsed ? 180 : 0, [this, alive] {
        if (alive.expired() || !isVisible())
            return;
        ++m_lapListFlash;
        if (m_flash)
            m_flash->fire();
    });
}

// --- Following the model and the clock ---

void DesktopLapAnalysisPage::onViewModelChanged()
{
    if (m_viewModel->isDisposed())
        return;
    syncOtherOverlayViewModels();
    if (!m_adoptingSession)
        rebuild();
}

void DesktopLapAnalysisPage::onClockChanged()
{
    std::optional<std::pair<double, double>> car;
    if (const auto fix = m_viewModel->gpsAt(m_clock->telemetryElapsed().count() / 1000); fix && fix->latitude() && fix->longitude())
        car = std::pair(*fix->latitude(), *fix->longitude());
    if (car != m_carPosition) {
        m_carPosition = car;
        m_carFollow.set(car ? std::optional(TrackMapPosition{car->first, car->second}) : std::nullopt);
    }
    followCursorWithWindow();
    updateTransport();
    updateCursor();
}

void DesktopLapAnalysisPage::followCursorWithWindow()
{
    if (m_chartWindow.isFull())
        return;
    const auto axis = m_viewModel->distanceAxis();
    if (!axis)
        return;
    const qint64 elapsed = m_clock->telemetryElapsed().count() / 1000 - subjectLap().lap().startedAtMs;
    const auto fraction = axis->analyzedFraction(milliseconds(elapsed));
    if (!fraction || m_chartWindow.holds(*fraction))
        return;
    const auto centred = m_chartWindow.centredOn(*fraction);
    if (centred == m_chartWindow)
        return;
    m_chartWindow = centred;
    rebuildBench();
}

void DesktopLapAnalysisPage::updateCursor()
{
    const auto cursor = cursorMs();
    const auto fraction = cursorFraction(cursor);
    const QColor grid = DesktopColors::tint(DesktopColors::outlineVariant, 0.5);
    const QColor cursorColor = DesktopColors::tint(DesktopColors::onSurface, 0.65);
    for (auto &row : m_channelRows) {
        row.view->setPainter(std::make_shared<LapLineTracePainter>(row.traces, fraction, grid, cursorColor, m_chartWindow, row.layer));
        if (row.legend) {
            const QString text = legendFor(row, cursor);
            row.legend->setText(text);
            row.legend->setVisible(!text.isEmpty());
            row.legend->adjustSize();
        }
    }
    for (const auto &update : m_cursorRows)
        update(fraction, cursor);
    if (m_strip)
        m_strip->setCursorFraction(fraction);
}

void DesktopLapAnalysisPage::updateTransport()
{
    if (!m_position)
        return;
    const qint64 position = m_clock->position().count() / 1000;
    // Left to right in every language, as the video page's clock reads: the position, then the lap's length.
    m_position->setText(QChar(0x2066) + formatLapDurationMs(position) + QStringLiteral(" / ")
        + formatLapDurationMs(subjectLap().lap().durationMs) + QChar(0x2069));
    const bool playing = m_clock->isPlaying();
    m_playPause->setIcon(desktopIcon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"),
                                     DesktopColors::of(DesktopColors::onSurface), 18));
    m_playPause->setText(playing ? l10n().pause() : l10n().play());
    m_playPause->setToolTip(playing ? l10n().desktopLapAnalysisPauseShortcut() : l10n().desktopLapAnalysisPlayShortcut());
    m_speed->setText(rateLabel(m_clock->rate()));
    QPalette palette = m_speed->palette();
    palette.setColor(QPalette::ButtonText, m_clock->rate() != 1.0 ? DesktopColors::of(DesktopColors::primary) : lapPageMuted());
    m_speed->setPalette(palette);
}

// --- Building ---

void DesktopLapAnalysisPage::rebuild()
{
    rebuildHeader();
    rebuildBench();
    rebuildInspector();
}

void DesktopLapAnalysisPage::rebuildHeader()
{
    clearLapPageLayout(m_header);
    m_headerContent = new QWidget(m_header);
    m_header->layout()->addWidget(m_headerContent);
    auto *row = new QHBoxLayout(m_headerContent);
    row->setContentsMargins(24, 12, 24, 8);
    row->setSpacing(0);
    if (m_inputs.onBack) {
        row->addWidget(new DesktopPageBackButton(m_inputs.onBack, l10n().back(), m_headerContent));
        row->addSpacing(8);
    }
    const ComparisonLap subject = subjectLap();
    const SessionLapSummary &lap = subject.lap();
    const QString title = lap.type == SessionLapType::timed ? l10n().liveLapNumber(lap.number) : SessionLapTypeLocalizations::localizedLabel(lap.type, l10n());
    QFont titleFont = DesktopTheme::font(DesktopTextRole::titleLarge);
    titleFont.setBold(true);
    auto *titleLabel = lapPagePlainLabel(title, m_headerContent, titleFont, DesktopColors::of(DesktopColors::onSurface));
    titleLabel->setObjectName(QStringLiteral("lap-analysis-title"));
    row->addWidget(titleLabel);
    row->addSpacing(12);
    const QString isolatedTrack = QChar(0x2068) + m_viewModel->session().trackName + QChar(0x2069);
    QColor subtitleColor = lapPageMuted();
    if (lap.isBest)
        subtitleColor = QColor::fromRgba(m_inputs.ownsAllTimeBestLap ? kLapPageAllTimeBest : kLapPageSessionBest);
    // The track's name may be longer than the header leaves: it ends in an ellipsis.
    auto *subtitle = new DesktopElidedLabel(
        l10n().desktopLapAnalysisLapSubtitle(QChar(0x2068) + formatLapDurationMs(lap.durationMs) + QChar(0x2069), isolatedTrack),
        m_headerContent);
    subtitle->setFont(DesktopTheme::monospaceFont(13));
    QPalette subtitlePalette = subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, subtitleColor);
    subtitle->setPalette(subtitlePalette);
    subtitle->setObjectName(QStringLiteral("lap-analysis-subtitle"));
    subtitle->setMinimumWidth(40);
    row->addWidget(subtitle, 0);
    row->addSpacing(12);
    auto *divider = new QWidget(m_headerContent);
    divider->setFixedSize(1, 20);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, DesktopColors::of(DesktopColors::outlineVariant));
    divider->setPalette(dividerPalette);
    row->addWidget(divider);
    row->addSpacing(12);
    m_position = lapPagePlainLabel(QString(), m_headerContent, DesktopTheme::monospaceFont(12), lapPageMuted());
    m_position->setObjectName(QStringLiteral("lap-analysis-position"));
    row->addWidget(m_position);
    row->addSpacing(8);
    m_playPause = new QToolButton(m_headerContent);
    m_playPause->setObjectName(QStringLiteral("lap-analysis-play-pause"));
    m_playPause->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_playPause->setIconSize(QSize(18, 18));
    setDesktopButtonVariant(m_playPause, "tonal");
    connect(m_playPause, &QToolButton::clicked, this, [this] { m_clock->togglePlayback(); });
    row->addWidget(m_playPause);
    row->addSpacing(4);
    m_speed = new QToolButton(m_headerContent);
    m_speed->setObjectName(QStringLiteral("lap-analysis-speed"));
    m_speed->setToolTip(l10n().desktopLapAnalysisPlaybackSpeed());
    m_speed->setFont(DesktopTheme::monospaceFont(12, 600));
    m_speed->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_speed);
    for (const double rate : kPlaybackRates) {
        QAction *action = menu->addAction(rateLabel(rate));
        action->setObjectName(QStringLiteral("lap-analysis-speed-") + rateKey(rate));
        action->setCheckable(true);
        action->setChecked(rate == m_clock->rate());
        connect(action, &QAction::triggered, this, [this, rate] { m_clock->setRate(rate); });
    }
    m_speed->setMenu(menu);
    row->addWidget(m_speed);
    row->addStretch(1);
    updateTransport();
}

QWidget *DesktopLapAnalysisPage::buildLoadState(QWidget *parent)
{
    if (m_viewModel->isLoading() && !m_viewModel->hasTelemetry()) {
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("lap-analysis-loading"));
        auto *layout = new QVBoxLayout(box);
        layout->addStretch(1);
        layout->addWidget(new DesktopSpinner(28, 3, box), 0, Qt::AlignCenter);
        layout->addStretch(1);
        return box;
    }
    if (m_viewModel->loadFailureCode()) {
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("lap-analysis-load-failed"));
        auto *layout = new QVBoxLayout(box);
        layout->addStretch(1);
        auto *icon = lapPagePlainLabel(QStringLiteral("error_outline"), box, DesktopTheme::iconFont(32), DesktopColors::of(DesktopColors::error));
        layout->addWidget(icon, 0, Qt::AlignCenter);
        auto *message = lapPagePlainLabel(l10n().desktopSessionTelemetryLoadFailed(), box, DesktopTheme::font(DesktopTextRole::bodyMedium),
                                   DesktopColors::of(DesktopColors::onSurface));
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignCenter);
        layout->addWidget(message);
        auto *retry = new QPushButton(l10n().desktopRetry(), box);
        retry->setObjectName(QStringLiteral("lap-analysis-retry"));
        setDesktopButtonVariant(retry, "filled");
        connect(retry, &QPushButton::clicked, this, [this] { runLapPageTask(m_viewModel->load()); });
        layout->addWidget(retry, 0, Qt::AlignCenter);
        layout->addStretch(1);
        return box;
    }
    return nullptr;
}

void DesktopLapAnalysisPage::rebuildBench()
{
    m_channelRows.clear();
    m_cursorRows.clear();
    m_strip = nullptr;
    // The band keeps its players across rebuilds: it is taken out before the panes go.
    if (m_videoBand) {
        m_videoBand->hide();
        m_videoBand->setParent(this);
    }
    if (m_trackMap) {
        m_trackMap->hide();
        m_trackMap->setParent(this);
    }
    clearLapPageLayout(m_bench);
    clearLapPageLayout(m_stackedBench);
    QWidget *host = m_chartsColumn ? m_stackedBench : m_bench;
    QWidget *content = buildLoadState(host);
    if (content && m_chartsColumn)
        content->setFixedHeight(240);
    if (!content)
        content = m_chartsColumn ? buildChartsColumn(host) : buildContentPanes(host);
    m_benchContent = content;
    host->layout()->addWidget(content);
    // The charts are built after the band: its limit needs their pinned height.
    applyVideoBandHeight();
    updateCursor();
}

LapVideoPairInputs DesktopLapAnalysisPage::videoBandInputs()
{
    LapVideoPairInputs inputs;
    inputs.session = m_inputs.session;
    inputs.lap = subjectLap().lap();
    inputs.clock = m_clock.get();
    inputs.ownSession = !m_inputs.sessionOwnerUid.has_value();
    inputs.tileOrder = m_videoTileOrder;
    inputs.onAddFootage = m_inputs.onAddFootage;
    inputs.footageRevision = m_inputs.footageRevision;
    const auto alive = m_alive;
    inputs.onTileOrderChanged = [this, alive](QStringList order) {
        if (!*alive)
            return;
        m_videoTileOrder = order;
        pushVideoBandInputs();
    };
    inputs.onClipsResolved = [this, alive](const QList<SessionVideoClip> &clips) {
        if (*alive)
            onSessionClipsResolved(m_inputs.session, clips);
    };
    inputs.onSessionClipsResolved = [this, alive](const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips) {
        if (*alive)
            onSessionClipsResolved(session, clips);
    };
    inputs.chaseMapLayerBuilder = DesktopChaseMapScope::layerBuilderOf(this);
    if (comparePromptOffered()) {
        inputs.companion = [this, alive](QWidget *parent) -> QWidget * {
            if (!*alive)
                return nullptr;
            return new LapCompareBox([this] { showLapList(); }, l10n(), parent);
        };
    }
    const bool overlays = m_state.showOverlays && m_ownVideoModel && m_ownVideoModel->frameSource()
        && m_ownVideoModel->layout() && m_overlayLabels;
    SessionPlaybackController *clock = m_clock.get();
    if (m_ownVideoModel)
        inputs.composition = lapVideoCompositionOf(*m_ownVideoModel);
    inputs.overlayBuilder = tileOverlayBuilderFor(m_ownVideoModel.get(), m_layoutOverTiles);
    const std::shared_ptr<const SessionVideoSectorTimingSnapshot> sectorSnapshot = ownSectorSnapshot();
    std::map<QString, ComparisonLap> byId;
    for (const auto &[colour, lap] : drawnLapsInDisplayOrder()) {
        LapVideoEntry entry;
        entry.lap = lap.lap();
        entry.colour = colour;
        if (lap.origin() == ComparisonLapOrigin::ownSession) {
            entry.explicitId = lap.key();
            entry.label = sourceLabelFor(lap);
            entry.session = lap.session();
            // Before its clips are resolved and its model made, the tile plays without them.
            if (const auto other = m_otherVideoModels.find(lap.session().storageKey()); other != m_otherVideoModels.end()) {
                entry.composition = lapVideoCompositionOf(*other->second.model);
                entry.overlayBuilder = tileOverlayBuilderFor(other->second.model.get(), other->second.overTiles);
            }
        } else if (isOptimalOrigin(lap.origin())) {
            // A stitched lap gets a tile once its footage is prepared.
            const std::optional<OptimalLapFootage> footage = m_viewModel->optimalFootageFor(lap);
            if (!footage)
                continue;
            entry.explicitId = lap.key();
            entry.label = sourceLabelFor(lap);
            entry.optimalPlan = std::make_shared<const OptimalLapVideoPlan>(footage->plan);
            for (const auto &[key, session] : footage->sessions)
                entry.planSessions.insert(key, session);
            entry.dayOptimal = footage->overlay && footage->overlay->isDayLap();
            if (overlays && footage->overlay) {
                const std::shared_ptr<OptimalLapOverlaySource> source = footage->overlay;
                const auto layout = source->layoutFor(m_layoutOverTiles(m_ownVideoModel->layout()));
                const QStringList channels = layout ? overlayChannelIdsOf(layout->widgets) : QStringList();
                const auto labels = m_overlayLabels;
                // A day lap's sectors are the day's, not this session's: it draws none.
                const auto snapshot = source->isDayLap() ? nullptr : sectorSnapshot;
                const bool chaseMaps = bool(inputs.chaseMapLayerBuilder);
                entry.overlayBuilder = [source, layout, channels, labels, clock, snapshot, chaseMaps](
                                           qint64 telemetryMs, bool isPlaying,
                                           const std::optional<QString> &sessionKey) -> std::optional<SessionVideoOverlayPreviewConfig> {
                    SessionVideoOverlayFrameSource *frames = source->frameSourceFor(sessionKey, labels, channels, snapshot);
                    if (!frames)
                        return std::nullopt;
                    SessionVideoOverlayPreviewConfig config;
                    config.frameSource = std::shared_ptr<SessionVideoOverlayFrameSource>(source, frames);
                    config.layout = layout;
                    config.positionUs = telemetryMs * 1000;
                    config.isPlaying = isPlaying;
                    config.playbackRate = clock->rate();
                    // The stitched lap's clock, not the source session's lap.
                    config.lapTimeOverride = std::make_shared<const OverlayLapTimeOverride>(
                        [source, sessionKey](qint64 frameMs) -> std::optional<qint64> {
                            return source->lapElapsedMsFor(sessionKey, frameMs);
                        });
                    config.hasChaseMapLayerBuilder = chaseMaps;
                    config.timelineMode = OverlayTimelineMode::exportTimeline;
                    return config;
                };
            }
        } else if (lap.origin() != ComparisonLapOrigin::thisSession) {
            continue; // friends' laps have no footage here
        }
        byId.emplace(entry.id(), lap);
        inputs.entries.append(entry);
    }
    inputs.alignment = [this, alive, byId](const LapVideoEntry &entry, qint64 at) -> std::optional<qint64> {
        const auto found = byId.find(entry.id());
        if (!*alive || found == byId.end())
            return std::nullopt;
        return m_viewModel->trackPositionMsFor(found->second, at);
    };
    return inputs;
}

void DesktopLapAnalysisPage::startOwnVideoModel()
{
    if (m_ownVideoModel || !m_inputs.videoBand || !m_inputs.videoBand->createVideoViewModel)
        return;
    m_overlayLabels = std::make_shared<const SessionVideoOverlayLabels>(buildVideoOverlayLabels(l10n()));
    m_ownVideoModel = m_inputs.videoBand->createVideoViewModel(m_inputs.session, *m_overlayLabels);
    if (!m_ownVideoModel)
        return;
    m_ownVideoListening = m_ownVideoModel->addListener([this] { refreshVideoBandSoon(); });
    const auto resolved = m_resolvedClips.constFind(sessionKey());
    if (resolved != m_resolvedClips.constEnd())
        m_ownVideoModel->updateResolvedVideoClips(*resolved, true);
    startDetached(m_ownVideoModel->load());
    syncOtherOverlayViewModels();
}

bool DesktopLapAnalysisPage::comparePromptOffered() const
{
    return m_viewModel->drawnLaps().size() < 2 && m_viewModel->comparisonLaps().size() >= 2;
}

DesktopSessionVideoViewModel *DesktopLapAnalysisPage::otherVideoViewModel(const QString &key) const
{
    const auto found = m_otherVideoModels.find(key);
    return found == m_otherVideoModels.end() ? nullptr : found->second.model.get();
}

void DesktopLapAnalysisPage::onSessionClipsResolved(const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips)
{
    const QString key = session.storageKey();
    m_resolvedClips.insert(key, clips);
    if (key == sessionKey()) {
        if (m_ownVideoModel)
            m_ownVideoModel->updateResolvedVideoClips(clips, true);
        return;
    }
    if (DesktopSessionVideoViewModel *other = otherVideoViewModel(key))
        other->updateResolvedVideoClips(clips, true);
    if (syncOtherOverlayViewModels())
        refreshVideoBandSoon();
}

bool DesktopLapAnalysisPage::syncOtherOverlayViewModels()
{
    const std::vector<ComparisonLap> &added = m_viewModel->addedLaps();
    if (added.empty() && m_otherVideoModels.empty())
        return false;
    // Only laps of the user's other sessions with footage on this computer, while shown.
    std::vector<std::pair<QString, SessionRecordingSummary>> wanted;
    const auto create = m_inputs.videoBand ? m_inputs.videoBand->createVideoViewModel : nullptr;
    if (create && m_overlayLabels) {
        for (const ComparisonLap &lap : added) {
            if (lap.origin() != ComparisonLapOrigin::ownSession || !m_viewModel->isShown(lap))
                continue;
            const QString key = lap.session().storageKey();
            const auto clips = m_resolvedClips.constFind(key);
            if (clips == m_resolvedClips.constEnd() || clips->isEmpty())
                continue;
            if (std::none_of(wanted.begin(), wanted.end(), [&key](const auto &w) { return w.first == key; }))
                wanted.emplace_back(key, lap.session());
        }
    }
    const bool same = wanted.size() == m_otherVideoModels.size()
        && std::all_of(wanted.begin(), wanted.end(), [this](const auto &w) { return m_otherVideoModels.count(w.first) > 0; });
    if (same)
        return false;
    for (auto it = m_otherVideoModels.begin(); it != m_otherVideoModels.end();) {
        const QString &key = it->first;
        if (std::any_of(wanted.begin(), wanted.end(), [&key](const auto &w) { return w.first == key; })) {
            ++it;
            continue;
        }
        OtherVideoModel dropped = std::move(it->second);
        it = m_otherVideoModels.erase(it);
        dropped.listening.cancel();
        const QString otherId = dropped.model->session().id;
        dropped.model->dispose();
        // The band's camera tiles read it until the band has its next inputs.
        m_retiredVideoModels.push_back(std::move(dropped.model));
        lapPageLog().debug(QStringLiteral("Dropped the video model of a compared session."),
                           Json{{"session", m_inputs.session.id}, {"other", otherId}});
    }
    for (const auto &[key, session] : wanted) {
        if (m_otherVideoModels.count(key))
            continue;
        std::unique_ptr<DesktopSessionVideoViewModel> model = create(session, *m_overlayLabels);
        if (!model)
            continue;
        OtherVideoModel other;
        other.listening = model->addListener([this] { refreshVideoBandSoon(); });
        model->updateResolvedVideoClips(m_resolvedClips.value(key), true);
        DesktopSessionVideoViewModel *loading = model.get();
        other.model = std::move(model);
        m_otherVideoModels.emplace(key, std::move(other));
        startDetached(loading->load());
        lapPageLog().info(QStringLiteral("Loading the video setup of a compared session."),
                          Json{{"session", m_inputs.session.id}, {"other", session.id}});
    }
    return true;
}

LapVideoOverlayBuilder DesktopLapAnalysisPage::tileOverlayBuilderFor(DesktopSessionVideoViewModel *model,
                                                                     SessionVideoOverlayLayoutOverTiles &overTiles)
{
    if (!m_state.showOverlays || !model || !model->frameSource() || !model->layout())
        return {};
    const std::shared_ptr<SessionVideoOverlayFrameSource> source = model->frameSource();
    const auto layout = overTiles(model->layout());
    const bool chaseMaps = bool(DesktopChaseMapScope::layerBuilderOf(this));
    SessionPlaybackController *clock = m_clock.get();
    return [source, layout, clock, chaseMaps](qint64 telemetryMs, bool isPlaying, const std::optional<QString> &) {
        SessionVideoOverlayPreviewConfig config;
        config.frameSource = source;
        config.layout = layout;
        config.positionUs = telemetryMs * 1000;
        config.isPlaying = isPlaying;
        config.playbackRate = clock->rate();
        config.hasChaseMapLayerBuilder = chaseMaps;
        config.timelineMode = OverlayTimelineMode::exportTimeline;
        return std::optional<SessionVideoOverlayPreviewConfig>(config);
    };
}

std::shared_ptr<const SessionVideoSectorTimingSnapshot> DesktopLapAnalysisPage::ownSectorSnapshot()
{
    const auto *timing = m_ownVideoModel ? &m_ownVideoModel->sectorTiming() : nullptr;
    if (!timing || !*timing) {
        m_sectorSnapshot.reset();
    } else if (!m_sectorSnapshot || !(*m_sectorSnapshot == **timing)) {
        m_sectorSnapshot = std::make_shared<const SessionVideoSectorTimingSnapshot>(**timing);
    }
    return m_sectorSnapshot;
}

void DesktopLapAnalysisPage::pushVideoBandInputs()
{
    if (m_videoBand)
        m_videoBand->setInputs(videoBandInputs());
    // The band no longer shows the camera tiles of dropped sessions.
    m_retiredVideoModels.clear();
}

void DesktopLapAnalysisPage::refreshVideoBandSoon()
{
    // A view model may notify while the band is being built: the band hears of it after.
    if (m_bandRefreshQueued)
        return;
    m_bandRefreshQueued = true;
    const auto alive = m_alive;
    QMetaObject::invokeMethod(
        this,
        [this, alive] {
            if (!*alive)
                return;
            m_bandRefreshQueued = false;
            pushVideoBandInputs();
        },
        Qt::QueuedConnection);
}

bool DesktopLapAnalysisPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bench && event->type() == QEvent::Resize)
        applyVideoBandHeight();
    return QWidget::eventFilter(watched, event);
}

std::optional<double> DesktopLapAnalysisPage::videoBandLimit() const
{
    // Laid out against the bench's measured height; before the first layout there is none.
    // The charts column scrolls: nothing limits the band there but its own bounds.
    const double available = m_bench && !m_chartsColumn ? m_bench->height() : 0;
    return lapVideoBandLimit(available > 0 ? std::optional(available) : std::nullopt,
                             m_chartStack ? m_chartStack->minimumPinned() : 0.0);
}

void DesktopLapAnalysisPage::applyVideoBandHeight()
{
    if (!m_videoBand)
        return;
    const std::optional<double> limit = videoBandLimit();
    const double requested = m_state.videoBandHeight ? *m_state.videoBandHeight
                                                     : LapVideoPair::automaticBandHeight(int(m_viewModel->drawnLaps().size()));
    m_videoBand->setRequestedHeight(lapVideoBandCeiling(requested, m_state.videoBandHeight, limit));
    if (m_videoSeam)
        m_videoSeam->setSize(lapVideoBandSeamClamp(requested, limit));
}

QWidget *DesktopLapAnalysisPage::buildVideoPane(QWidget *parent)
{
    // With every lap hidden the band is empty, but its seam and stored height stay.
    if (!m_inputs.videoBand)
        return nullptr;
    auto *pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("lap-analysis-video-pane"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    startOwnVideoModel();
    if (!m_videoBand) {
        m_videoBand = new LapVideoPair(*m_inputs.videoBand, videoBandInputs(), l10n(), pane);
    } else {
        m_videoBand->setParent(pane);
        pushVideoBandInputs();
    }
    column->addWidget(m_videoBand);
    m_videoBand->show();
    auto *seam = new DesktopPaneSplitter(Qt::Vertical, DesktopPaneEdge::trailing, pane);
    seam->setObjectName(QStringLiteral("lap-analysis-video-splitter"));
    seam->setShowIdleLine(true);
    m_videoSeam = seam;
    seam->setOnChanged([this](double size) {
        m_state.videoBandHeight = lapVideoBandSeamClamp(size, videoBandLimit());
        applyVideoBandHeight();
    });
    seam->setOnChangeEnd([this](double size) {
        m_state.videoBandHeight = lapVideoBandSeamClamp(size, videoBandLimit());
        applyVideoBandHeight();
        if (m_inputs.layoutStore)
            runLapPageTask(m_inputs.layoutStore->writeLapVideoBandHeight(*m_state.videoBandHeight));
    });
    applyVideoBandHeight();
    column->addWidget(seam);
    return pane;
}

void DesktopLapAnalysisPage::addLapNotices(QWidget *column)
{
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    if (m_viewModel->lapOutline()->empty() && !m_viewModel->isLoading()) {
        auto *notice = lapPagePlainLabel(l10n().analysisLapNoGps(), column, DesktopTheme::font(DesktopTextRole::bodySmall), lapPageMuted());
        notice->setObjectName(QStringLiteral("lap-analysis-no-gps"));
        notice->setContentsMargins(0, 8, 0, 8);
        layout->addWidget(notice);
    }
    if (m_viewModel->hasTelemetry() && !m_viewModel->distanceAxis()) {
        auto *notice = lapPagePlainLabel(l10n().desktopLapAnalysisNotTrackMatched(), column, DesktopTheme::font(DesktopTextRole::bodySmall), lapPageMuted());
        notice->setObjectName(QStringLiteral("lap-analysis-not-track-matched"));
        notice->setWordWrap(true);
        layout->addWidget(notice);
    }
}

QWidget *DesktopLapAnalysisPage::buildContentPanes(QWidget *parent)
{
    QWidget *panes = lapPageColumn(parent);
    auto *layout = static_cast<QVBoxLayout *>(panes->layout());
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
    QWidget *charts = buildChartStack(panes, true);
    if (!hasOutline) {
        layout->addWidget(charts, 1);
        return panes;
    }
    auto *map = new QWidget(panes);
    map->setObjectName(QStringLiteral("lap-analysis-map-pane"));
    auto *mapLayout = new QVBoxLayout(map);
    mapLayout->setContentsMargins(0, 0, 0, 0);
    mapLayout->addWidget(buildMapPanel(map));
    const bool beside = width() <= 0 || m_bench->width() >= 640 || m_bench->width() == 0;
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
        seam->setOnChanged([this, map](double size) {
            m_state.mapWidth = std::clamp(size, DesktopShellLayoutStore::kMapMin, DesktopShellLayoutStore::kMapMax);
            map->setFixedWidth(int(std::lround(m_state.mapWidth)));
        });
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
        map->setFixedHeight(std::min(200, std::max(0, m_bench->height() / 2)));
        stack->addWidget(map);
        stack->addWidget(charts, 1);
    }
    layout->addWidget(data, 1);
    return panes;
}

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
        map->setFixedHeight(200);
        layout->addWidget(map);
        layout->addSpacing(12);
    }
    // The rows at their whole height: the list around them scrolls.
    layout->addWidget(buildChartStack(column, false));
    return column;
}

std::vector<LapChartTrace> DesktopLapAnalysisPage::tracesFor(const QString &channelId,
                                                             const std::vector<std::pair<QColor, ComparisonLap>> &laps) const
{
    std::vector<LapChartTrace> out;
    const auto subject = subjectLap();
    const auto axis = m_viewModel->distanceAxis();
    const double length = axis ? axis->analyzedLengthMetres : 0;
    for (const auto &[color, lap] : laps) {
        const auto series = m_viewModel->seriesForLap(lap);
        const auto found = std::find_if(series->begin(), series->end(), [&](const auto &s) { return s.id == channelId; });
        if (found == series->end())
            continue;
        LapChartTrace trace{*found, color, subject.lap().startedAtMs, subject.lap().startedAtMs + lap.lap().durationMs, nullptr,
                            lap.key() == subject.key() ? 1.6 : 1.0};
        if (const auto profile = m_viewModel->distanceProfileFor(lap); profile && length > 0) {
            LapProfilePtr placed = m_viewModel->projectedProfileFor(lap);
            if (!placed)
                placed = profile;
            const qint64 start = subject.lap().startedAtMs;
            trace.fractionAt = std::make_shared<const LapFractionMapper>([placed, start, length](qint64 t) -> std::optional<double> {
                const auto d = placed->distanceAtElapsed(milliseconds(t - start));
                if (!d)
                    return std::nullopt;
                return *d / length;
            });
        }
        out.push_back(std::move(trace));
    }
    return out;
}

QString DesktopLapAnalysisPage::legendFor(const ChannelRow &row, std::optional<qint64> cursor) const
{
    if (row.laps.size() < 2 || !cursor)
        return {};
    QStringList lines;
    for (const auto &[color, lap] : row.laps) {
        std::optional<double> value;
        if (const auto aligned = m_viewModel->alignedInstantFor(lap, *cursor)) {
            const auto series = m_viewModel->seriesForLap(lap);
            const auto found = std::find_if(series->begin(), series->end(), [&](const auto &s) { return s.id == row.descriptor.id; });
            if (found != series->end()) {
                if (const auto point = found->pointAt(*aligned)) {
                    const bool stale = found->holdWindow && *aligned - point->elapsedMs > found->holdWindow->count();
                    if (!stale)
                        value = point->value;
                }
            }
        }
        lines.append(QStringLiteral("<span style=\"color:%1\">&#9644;</span> %2")
                         .arg(color.name(), inOwnDirection(row.descriptor.formatValue(value)).toHtmlEscaped()));
    }
    return lines.join(QStringLiteral("<br>"));
}

QWidget *DesktopLapAnalysisPage::buildChartStack(QWidget *parent, bool scrollRows)
{
    const auto laps = drawnLapsInDisplayOrder();
    std::vector<LapChartRow> rows;
    QStringList keys;
    const QColor grid = DesktopColors::tint(DesktopColors::outlineVariant, 0.5);
    const QColor cursorColor = DesktopColors::tint(DesktopColors::onSurface, 0.65);
    const auto fraction = cursorFraction(cursorMs());
    std::vector<ChannelRow> channelRows;
    // The comparison rows come first, each when shown and built.
    std::vector<LapChartRow> comparisonRows;
    const auto deltaEntries = deltaTraces();
    if (comparisonShown(QStringLiteral("delta")))
        if (auto row = deltaRow(deltaEntries))
            comparisonRows.push_back(std::move(*row));
    if (comparisonShown(QStringLiteral("timeGainedLost")))
        if (auto row = timeBySegmentRow(deltaEntries))
            comparisonRows.push_back(std::move(*row));
    if (comparisonShown(QStringLiteral("rotationByCorner")))
        if (auto row = rotationRow())
            comparisonRows.push_back(std::move(*row));
    for (auto &row : comparisonRows) {
        keys.append(row.key);
        rows.push_back(std::move(row));
    }
    for (const auto &descriptor : channels()) {
        if (!m_state.visibleChannelIds.contains(descriptor.id))
            continue;
        ChannelRow state;
        state.traces = tracesFor(descriptor.id, laps);
        state.descriptor = descriptor;
        state.laps = laps;
        state.view = new LapChartView(std::make_shared<LapLineTracePainter>(state.traces, fraction, grid, cursorColor, m_chartWindow, state.layer));
        state.legend = new QLabel();
        state.legend->setTextFormat(Qt::RichText);
        state.legend->setFont(DesktopTheme::monospaceFont(11));
        state.legend->setAlignment(Qt::AlignRight);
        state.legend->setObjectName(QStringLiteral("lap-analysis-legend-") + descriptor.id);
        state.legend->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; padding: 2px 4px; }")
                                        .arg(DesktopColors::tint(DesktopColors::surface, 0.78).name(QColor::HexArgb)));
        const QString key = LapAnalysisViewState::kChartKeyPrefix + descriptor.id;
        rows.push_back({descriptor.title(), kChartRowHeight, state.view, descriptor.formatValue(descriptor.series.maxValue),
                        descriptor.formatValue(descriptor.series.minValue), state.legend, nullptr, key});
        keys.append(key);
        channelRows.push_back(std::move(state));
    }
    // Member order: the stored order first, then the rest as they came.
    const QStringList ordered = inMemberOrder(keys);
    std::vector<LapChartRow> orderedRows;
    std::vector<ChannelRow> orderedStates;
    const qsizetype firstChannel = keys.size() - qsizetype(channelRows.size());
    for (const auto &key : ordered) {
        const auto index = keys.indexOf(key);
        orderedRows.push_back(rows[size_t(index)]);
        if (index >= firstChannel)
            orderedStates.push_back(channelRows[size_t(index - firstChannel)]);
    }
    m_channelRows = std::move(orderedStates);
    m_shownRowKeys = ordered;

    LapChartStack::Inputs inputs;
    inputs.rows = std::move(orderedRows);
    const auto &bands = m_viewModel->sectorBands();
    if (!bands.empty()) {
        LapSectorStrip::Actions actions;
        actions.onSelect = [this](double axisFraction) { seekToChartFraction(m_chartWindow.project(axisFraction).value_or(0)); };
        actions.onOpen = [this](const LapSectorBand &band) {
            m_chartWindow = {band.start, band.end};
            rebuildBench();
        };
        actions.onHover = [this](std::optional<LapSectorBand> band) {
            if (band == m_hoveredSector)
                return;
            m_hoveredSector = band;
            // Only the map's layer: the strip under the pointer stays.
            if (m_mapCanvas && *m_mapCanvas)
                (*m_mapCanvas)->refresh();
        };
        m_strip = new LapSectorStrip(bands, QStringLiteral("S"), QStringLiteral("sector"), fraction, m_chartWindow, std::move(actions),
                                     m_inputs.timers);
        inputs.header = m_strip;
        inputs.headerHeight = LapSectorStrip::kHeight;
    }
    if (const auto axis = m_viewModel->distanceAxis())
        inputs.axisMetres = axis->analyzedLengthMetres;
    inputs.window = m_chartWindow;
    inputs.scrollRows = scrollRows;
    inputs.zoomResetTooltip = l10n().desktopLapAnalysisZoomReset();
    if (m_viewModel->sectorsAreEstimated()) {
        auto *badge = lapPagePlainLabel(QStringLiteral("auto_awesome"), nullptr, DesktopTheme::iconFont(12), lapPageMuted());
        badge->setObjectName(QStringLiteral("lap-analysis-sectors-estimated"));
        badge->setToolTip(l10n().desktopLapAnalysisSectorsEstimated());
        inputs.badge = badge;
    }
    LapChartStack::Actions actions;
    actions.scrub = [this](double x) { seekToChartFraction(x); };
    actions.zoom = [this](double factor, double focus) { zoomCharts(factor, focus); };
    actions.zoomReset = [this] { resetZoom(); };
    actions.reorder = [this](int from, int to) { reorderCharts(from, to); };
    auto *stack = new LapChartStack(std::move(inputs), std::move(actions), parent);
    m_chartStack = stack;
    return stack;
}

QWidget *DesktopLapAnalysisPage::buildLapList(QWidget *parent)
{
    QWidget *list = lapPageColumn(parent, 0);
    auto *layout = static_cast<QVBoxLayout *>(list->layout());
    const auto candidates = m_viewModel->baseCandidates();
    const auto drawn = drawnLapsInDisplayOrder();
    const bool full = m_viewModel->isDrawnFull();
    const auto subject = subjectLap();
    const auto &base = m_viewModel->baseLap();
    for (const auto &lap : m_viewModel->comparisonLaps()) {
        LapListRowInputs row{lap};
        row.isBase = base && base->key() == lap.key();
        row.canBeBase = std::any_of(candidates.begin(), candidates.end(), [&](const auto &c) { return c.key() == lap.key(); });
        row.ownsAllTimeBestLap = m_inputs.ownsAllTimeBestLap;
        if (lap.key() != subject.key() && lap.lap().type == SessionLapType::timed && subject.lap().type == SessionLapType::timed)
            row.gapMs = lap.lap().durationMs - subject.lap().durationMs;
        if (const auto source = sourceLabelFor(lap))
            row.sourceLabel = *source;
        for (const auto &[color, drawnLap] : drawn)
            if (drawnLap.key() == lap.key())
                row.drawnColor = color;
        row.chosenColor = m_viewModel->chosenColorOf(lap);
        row.blocked = full && !row.drawnColor;
        row.onSelectBase = [this, lap] { m_viewModel->selectBaseLap(lap); };
        row.onToggleShown = [this, lap] { m_viewModel->toggleShownLap(lap); };
        if (lap.origin() != ComparisonLapOrigin::thisSession)
            row.onRemove = [this, lap] { m_viewModel->removeComparisonLap(lap); };
        row.onChooseColor = [this, lap](std::optional<LapIdentityColor> color) { m_viewModel->chooseLapColor(lap, color); };
        layout->addWidget(new LapListRow(std::move(row), l10n(), list));
    }
    if (full) {
        auto *limit = lapPagePlainLabel(l10n().desktopLapAnalysisDrawnLapLimit(DesktopLapAnalysisViewModel::kDrawnLapLimit), list,
                                 DesktopTheme::font(DesktopTextRole::labelSmall), lapPageMuted());
        limit->setObjectName(QStringLiteral("lap-analysis-drawn-limit"));
        limit->setWordWrap(true);
        layout->addWidget(limit);
    }
    if (m_inputs.addSources) {
        auto *add = new QToolButton(list);
        add->setObjectName(QStringLiteral("lap-analysis-add-lap"));
        add->setText(l10n().desktopLapAnalysisAddLap());
        add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        add->setIconSize(QSize(16, 16));
        // While a lap is being added, a turning ring stands where the add icon was.
        auto *ring = new DesktopButtonSpinner(add, DesktopColors::of(DesktopColors::primary));
        ring->setSpinning(m_viewModel->isAddingLap());
        if (!ring->spinning())
            add->setIcon(desktopIcon(QStringLiteral("add"), DesktopColors::of(DesktopColors::primary), 16));
        add->setEnabled(!m_viewModel->isAddingLap());
        connect(add, &QToolButton::clicked, this, &DesktopLapAnalysisPage::openAddLapPicker);
        layout->addWidget(add, 0, Qt::AlignLeft);
    }
    if (m_viewModel->addFailureCode()) {
        auto *failed = lapPagePlainLabel(l10n().desktopLapAnalysisAddLapFailed(), list, DesktopTheme::font(DesktopTextRole::labelSmall),
                                  DesktopColors::of(DesktopColors::error));
        failed->setObjectName(QStringLiteral("lap-analysis-add-lap-failed"));
        layout->addWidget(failed);
    }
    return list;
}

void DesktopLapAnalysisPage::openAddLapPicker()
{
    if (!m_inputs.addSources)
        return;
    lapPageLog().debug(QStringLiteral("Opening the add-lap picker."), Json{{"session", m_viewModel->session().id}});
    AddComparisonLapDialog::Inputs in;
    in.session = m_viewModel->session();
    in.sessionOwnerUid = m_inputs.sessionOwnerUid;
    in.currentLap = subjectLap().lap();
    in.sources = *m_inputs.addSources;
    // The dialog is the page's child, so the view model outlives it.
    DesktopLapAnalysisViewModel *vm = m_viewModel.get();
    in.offers.thisSessionOptimal = [vm] { return vm->optimalLap(false); };
    in.offers.todayOptimal = [vm] { return vm->optimalLap(true); };
    in.offers.todayVideoOptimal = [vm] { return vm->videoOptimalLapToday(); };
    in.offers.todayUnavailable = [vm] { return vm->todayOptimalUnavailable(); };
    in.offers.todayAlone = [vm] { return vm->todayIsThisSessionAlone(); };
    in.onAdd = [vm](ComparisonLap lap, SessionPlaybackDataSource &source) { return vm->addComparisonLap(std::move(lap), source); };
    in.isAdded = [vm](const ComparisonLap &lap) {
        const auto &added = vm->addedLaps();
        return std::any_of(added.begin(), added.end(), [&](const ComparisonLap &a) { return a.isSameAs(lap); });
    };
    auto *dialog = new AddComparisonLapDialog(std::move(in), l10n(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

QWidget *DesktopLapAnalysisPage::buildChannelPicker(QWidget *parent)
{
    QWidget *picker = lapPageColumn(parent);
    auto *layout = picker->layout();
    if (!m_viewModel->lapOutline()->empty()) {
        const struct {
            QString id, label, unit;
        } toggles[] = {{QStringLiteral("delta"), l10n().delta(), QStringLiteral("s")},
                       {QStringLiteral("timeGainedLost"), l10n().analysisTimeGainedLostTitle(), QStringLiteral("s")},
                       {QStringLiteral("rotationByCorner"), l10n().analysisRotationByCornerTitle(), QStringLiteral("°")}};
        for (const auto &toggle : toggles) {
            const QString id = toggle.id;
            layout->addWidget(new LapChannelRowWidget(QStringLiteral("lap-analysis-channel-") + id, toggle.label, toggle.unit,
                                                   comparisonShown(id), [this, id](bool shown) { setComparisonShown(id, shown); }, picker));
        }
    }
    for (const auto &descriptor : channels()) {
        const bool checked = m_state.visibleChannelIds.contains(descriptor.id);
        layout->addWidget(new LapChannelRowWidget(QStringLiteral("lap-analysis-channel-") + descriptor.id, descriptor.label, descriptor.unit,
                                               checked, [this, id = descriptor.id](bool on) {
                                                   QStringList ids = m_state.visibleChannelIds;
                                                   if (on && !ids.contains(id))
                                                       ids.append(id);
                                                   if (!on)
                                                       ids.removeAll(id);
                                                   setVisibleChannels(ids);
                                               },
                                               picker));
    }
    return picker;
}

QWidget *DesktopLapAnalysisPage::buildSettings(QWidget *parent)
{
    QWidget *settings = lapPageColumn(parent);
    auto *layout = static_cast<QVBoxLayout *>(settings->layout());
    auto *row = new QWidget(settings);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    QFont font = DesktopTheme::font(DesktopTextRole::bodyMedium);
    auto *label = lapPagePlainLabel(l10n().desktopLapAnalysisShowOverlays(), row, font, DesktopColors::of(DesktopColors::onSurface));
    rowLayout->addWidget(label, 1);
    auto *overlays = new QCheckBox(row);
    overlays->setObjectName(QStringLiteral("lap-analysis-show-overlays"));
    overlays->setAccessibleName(l10n().desktopLapAnalysisShowOverlays());
    overlays->setChecked(m_state.showOverlays);
    connect(overlays, &QCheckBox::toggled, this, [this](bool on) { setShowOverlays(on); });
    rowLayout->addWidget(overlays);
    layout->addWidget(row);
    layout->addSpacing(8);
    layout->addWidget(lapPagePlainLabel(l10n().videoLayoutOverlayLayout(), settings, DesktopTheme::font(DesktopTextRole::labelSmall), lapPageMuted()));
    layout->addSpacing(4);
    m_layoutPicker = new DesktopVideoLayoutDropdown(*m_layoutChoices, l10n(), QStringLiteral("lap-analysis-layout-picker"), settings);
    layout->addWidget(m_layoutPicker);
    // The channels the chosen layout shows but the session did not record, 8 below the picker.
    m_unrecordedSlot = new QWidget(settings);
    auto *slotLayout = new QVBoxLayout(m_unrecordedSlot);
    slotLayout->setContentsMargins(0, 8, 0, 0);
    m_unrecordedNotice = new UnrecordedOverlayChannelsNotice(l10n(), {}, false, QStringLiteral("lap-analysis-unrecorded-channels"),
        desktopUnrecordedChannelsNoticeLook(), m_unrecordedSlot);
    slotLayout->addWidget(m_unrecordedNotice);
    layout->addWidget(m_unrecordedSlot);
    refreshUnrecordedChannels();
    return settings;
}

void DesktopLapAnalysisPage::refreshUnrecordedChannels()
{
    if (!m_unrecordedNotice || !m_settingsVideoModel)
        return;
    const QStringList ids = m_state.showOverlays ? m_settingsVideoModel->unrecordedOverlayChannelIds() : QStringList();
    m_unrecordedNotice->setChannelIds(ids);
    m_unrecordedSlot->setVisible(!ids.isEmpty());
}

void DesktopLapAnalysisPage::rebuildInspector()
{
    auto *scroll = static_cast<QScrollArea *>(m_inspector);
    m_flash = nullptr;
    m_layoutPicker = nullptr;
    m_unrecordedNotice = nullptr;
    m_unrecordedSlot = nullptr;
    QWidget *content = lapPageColumn(nullptr, 0);
    content->setObjectName(QStringLiteral("lap-analysis-inspector"));
    auto *layout = static_cast<QVBoxLayout *>(content->layout());
    layout->setContentsMargins(12, 8, 12, 0);
    const auto section = [&](const QString &id, const QString &title, QWidget *body, bool rule, const QString &trailing) {
        auto *trail = trailing.isEmpty() ? nullptr : lapPagePlainLabel(trailing, nullptr, DesktopTheme::monospaceFont(11), lapPageMuted());
        const bool open = !m_state.collapsedSections.contains(id);
        auto *widget = new DesktopInspectorSection(title, open, [this, id] { toggleSection(id); }, body,
                                                   QStringLiteral("lap-analysis-section-") + id, rule, trail, content);
        layout->addWidget(widget);
        return widget;
    };
    const auto laps = m_viewModel->comparisonLaps();
    auto *lapList = new DesktopDenseRegion(buildLapList(nullptr));
    lapList->setObjectName(QStringLiteral("lap-analysis-lap-list-dense"));
    auto *lapsSection = section(QStringLiteral("laps"), l10n().desktopLapAnalysisLapsLabel(), lapList, false, QString::number(laps.size()));
    m_flash = new LapListFlash(lapsSection);
    const auto descriptors = channels();
    const int toggles = m_viewModel->lapOutline()->empty() ? 0 : 3;
    int shownCount = 0;
    if (toggles > 0)
        for (const auto *id : {"delta", "timeGainedLost", "rotationByCorner"})
            shownCount += comparisonShown(QString::fromLatin1(id)) ? 1 : 0;
    for (const auto &d : descriptors)
        shownCount += m_state.visibleChannelIds.contains(d.id) ? 1 : 0;
    section(QStringLiteral("channels"), l10n().desktopLapAnalysisChannels(), buildChannelPicker(nullptr), true,
            l10n().desktopLapAnalysisChannelsSelected(shownCount, toggles + int(descriptors.size())));
    if (m_settingsVideoModel)
        section(QStringLiteral("settings"), l10n().desktopLapAnalysisSettings(), buildSettings(nullptr), true, QString());
    layout->addSpacing(16);
    layout->addStretch(1);
    // Under the charts column the inspector is a part of the one list; beside the bench it scrolls.
    QWidget *old = scroll->takeWidget();
    if (!old && m_inspectorContent && m_stackedInspector->isAncestorOf(m_inspectorContent))
        old = m_inspectorContent;
    if (old) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    if (m_chartsColumn)
        m_stackedInspector->layout()->addWidget(content);
    else
        scroll->setWidget(content);
    m_inspectorContent = content;
}

} // namespace quintrel
