// The lap analysis page's frame: its start and end, the record and lap it follows, its model
// and clock, and the workbench it builds its header, bench and inspector in.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_analysis_layout_rules.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/session_video_layout_choices.h"
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_workbench.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>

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

using std::chrono::milliseconds;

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
    parts.reducedMotion = m_inputs.reducedMotion;
    parts.onFormChanged = [this, alive = m_alive](DesktopWorkbenchMode form) {
        const bool column = form == DesktopWorkbenchMode::stackedList;
        if (!*alive || column == m_chartsColumn)
            return;
        m_chartsColumn = column;
        placeInspector();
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
        rebuildHeader();
        rebuildInspector();
        rebuildBench();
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

// --- Building ---

void DesktopLapAnalysisPage::rebuild()
{
    // Header and inspector take the change in place; the charts are drawn anew.
    updateHeader();
    rebuildBench();
    updateInspector();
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
    // A zoom or a reorder draws the charts anew where the user had scrolled them.
    const int chartScroll = m_chartStack ? m_chartStack->scrollOffset() : 0;
    // The control under the focus is made anew with the panes: the focus goes to its new self.
    QString focusedName;
    if (QWidget *focused = QApplication::focusWidget(); focused && (m_bench->isAncestorOf(focused) || m_stackedBench->isAncestorOf(focused)))
        focusedName = focused->objectName();
    m_channelRows.clear();
    m_cursorRows.clear();
    m_strip = nullptr;
    m_mapBeside.reset();
    m_mapAbove = nullptr;
    m_mapData = nullptr;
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
    if (m_chartStack)
        m_chartStack->startAtScrollOffset(chartScroll);
    // The charts are built after the band: its limit needs their pinned height.
    applyVideoBandHeight();
    updateCursor();
    if (!focusedName.isEmpty())
        if (QWidget *again = content->findChild<QWidget *>(focusedName); again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus(Qt::OtherFocusReason);
}

bool DesktopLapAnalysisPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_bench) {
            // A bench that crosses the map's width rule takes the other arrangement at once.
            if (m_mapBeside && !m_chartsColumn && lapMapBesideCharts(m_bench->width(), desktopTextScale(this)) != *m_mapBeside)
                rebuildBench();
            else
                applyVideoBandHeight();
        } else if (watched == m_mapData && m_mapAbove) {
            m_mapAbove->setFixedHeight(lapMapHeightAboveCharts(m_mapData->height()));
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quintrel
