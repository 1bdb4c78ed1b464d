// The lap analysis page's inspector: its sections of laps, channels and video settings, what
// each choice there stores, and the way the compare prompt points at the lap list.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_channel_picker.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/video_overlay/desktop_unrecorded_channels_notice_look.h"
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"
#include "apps/desktop/platform/desktop_reduced_motion.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
// Choices of channels, graphs, overlays and folded sections take one path: the new value goes into
// m_state, a task writes it to the layout store, and the page is refreshed from m_state. Folding
// needs no more than updateInspector(), while the others call rebuild(). rebuildInspector() makes
// the widgets and ends in updateInspector(), which fills them from the view model and m_state;
// with nothing built yet, updateInspector() starts rebuildInspector() instead. placeInspector()
// moves the same content widget between the scroll area and the stacked column. Choices in the lap
// list go straight to the view model.
void DesktopLapAnalysisPage::setVisibleChannels(QStringList ids)
{
    m_state.visibleChannelIds = std::move(ids);
    // Reads the member rather than ids, whose content is unspecified after the move.
    runLapPageTask(m_inputs.layoutStore->writeLapChannels(m_state.visibleChannelIds));
    lapPageLog().debug(QStringLiteral("Lap analysis channel selection changed."),
                    Json{{"session", m_viewModel->session().id}, {"channels", m_state.visibleChannelIds.size()}});
    rebuild();
}

// The stored list names the hidden graphs, so showing one removes its id and hiding one appends
// it.
void DesktopLapAnalysisPage::setComparisonShown(const QString &graphId, bool shown)
{
    QStringList hidden = m_state.hiddenComparisonIds;
    if (shown) {
        hidden.removeAll(graphId);
        // The dial has an id of its own but no toggle in comparisonToggles(), so turning its graph
        // on brings it back too. With both ids hidden, showing the graph leaves neither in the
        // list.
        if (graphId == QStringLiteral("rotationByCorner"))
            hidden.removeAll(QStringLiteral("rotationByCornerDial"));
    } else if (!hidden.contains(graphId)) {
        // Reached just when the id is absent, so hiding a graph twice does not list it twice.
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

// Collapsed ids are what is kept, so a section that is not listed is open and an empty list opens
// them all.
void DesktopLapAnalysisPage::toggleSection(const QString &id)
{
    if (m_state.collapsedSections.contains(id))
        m_state.collapsedSections.removeAll(id);
    else
        m_state.collapsedSections.append(id);
    runLapPageTask(m_inputs.layoutStore->writeCollapsedLapSections(m_state.collapsedSections));
    updateInspector();
}

// Opens whatever hides the lap list, first the inspector and then its section, and flashes the
// section afterwards.
void DesktopLapAnalysisPage::showLapList()
{
    // Both states are read before anything is opened: the log, the two branches and the flash
    // delay all need them as they were found.
    const bool sectionCollapsed = m_state.collapsedSections.contains(QStringLiteral("laps"));
    DesktopWorkspaceController *workspace = m_workbench->workspace();
    // Without a workspace the inspector counts as open, which also keeps the branch below from
    // using a null pointer.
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
    // The id is known to be in the list here, so the toggle can only open the section; it also
    // stores that and refreshes the inspector.
    if (sectionCollapsed)
        toggleSection(QStringLiteral("laps"));
    const std::weak_ptr<bool> alive = m_alive;
    // An inspector that had to be opened gets 180 ms before the flash; otherwise the delay is 0
    // and the flash still goes through the timer.
    m_flashDelay = m_inputs.timers->singleShot(inspectorCollapsed ? 180 : 0, [this, alive] {
        // The weak pointer has to be tested first: once the page is gone, isVisible() would be a
        // call on a destroyed object.
        if (alive.expired() || !isVisible())
            return;
        ++m_lapListFlash;
        if (m_flash)
            m_flash->fire(m_inputs.reducedMotion && m_inputs.reducedMotion->reduced());
    });
}

// Builds the lap list's whole state anew on each call; laps are matched by key throughout.
LapListColumn::State DesktopLapAnalysisPage::lapListState() const
{
    LapListColumn::State state;
    const auto candidates = m_viewModel->baseCandidates();
    const auto drawn = drawnLapsInDisplayOrder();
    state.full = m_viewModel->isDrawnFull();
    const auto subject = subjectLap();
    const auto &base = m_viewModel->baseLap();
    for (const auto &lap : m_viewModel->comparisonLaps()) {
        LapListRowInputs row{lap};
        row.isBase = base && base->key() == lap.key();
        row.canBeBase = std::any_of(candidates.begin(), candidates.end(), [&](const auto &c) { return c.key() == lap.key(); });
        row.ownsAllTimeBestLap = m_inputs.ownsAllTimeBestLap;
        // The gap is the lap's time minus the subject's, so a slower lap is positive: 92500
        // against 91200 gives 1300. It is set just between two different timed laps.
        if (lap.key() != subject.key() && lap.lap().type == SessionLapType::timed && subject.lap().type == SessionLapType::timed)
            row.gapMs = lap.lap().durationMs - subject.lap().durationMs;
        if (const auto source = sourceLabelFor(lap))
            row.sourceLabel = *source;
        for (const auto &[color, drawnLap] : drawn)
            if (drawnLap.key() == lap.key())
                row.drawnColor = color;
        row.chosenColor = m_viewModel->chosenColorOf(lap);
        // When no more laps can be drawn, those already drawn stay unblocked, so that one can be
        // taken off to make room.
        row.blocked = state.full && !row.drawnColor;
        // The callbacks hold this pointer and their own copy of the lap, because the loop's
        // reference does not outlast this method.
        DesktopLapAnalysisViewModel *vm = m_viewModel.get();
        row.onSelectBase = [vm, lap] { vm->selectBaseLap(lap); };
        row.onToggleShown = [vm, lap] { vm->toggleShownLap(lap); };
        // Laps of this session get no remove callback, as they were not added for comparison.
        if (lap.origin() != ComparisonLapOrigin::thisSession)
            row.onRemove = [vm, lap] { vm->removeComparisonLap(lap); };
        row.onChooseColor = [vm, lap](std::optional<LapIdentityColor> color) { vm->chooseLapColor(lap, color); };
        state.rows.push_back(std::move(row));
    }
    state.adding = m_viewModel->isAddingLap();
    state.addFailed = m_viewModel->addFailureCode().has_value();
    return state;
}

// Does nothing without addSources; rebuildInspector() gives the list no add callback in that case
// either.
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
    // The offers are callbacks, so the view model is asked when the dialog calls them and not when
    // it is opened.
    in.offers.thisSessionOptimal = [vm] { return vm->optimalLap(false); };
    in.offers.todayOptimal = [vm] { return vm->optimalLap(true); };
    in.offers.todayVideoOptimal = [vm] { return vm->videoOptimalLapToday(); };
    in.offers.todayUnavailable = [vm] { return vm->todayOptimalUnavailable(); };
    in.offers.todayAlone = [vm] { return vm->todayIsThisSessionAlone(); };
    in.onAdd = [vm](ComparisonLap lap, SessionPlaybackDataSource &source) { return vm->addComparisonLap(std::move(lap), source); };
    // Looks through the added laps on each call, so a lap added while the dialog is open is found
    // as well. Laps are matched by isSameAs() here, not by key.
    in.isAdded = [vm](const ComparisonLap &lap) {
        const auto &added = vm->addedLaps();
        return std::any_of(added.begin(), added.end(), [&](const ComparisonLap &a) { return a.isSameAs(lap); });
    };
    auto *dialog = new AddComparisonLapDialog(std::move(in), l10n(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the callbacks above run after this method has ended and must not
    // refer to its locals.
    dialog->open();
}

// Without a lap outline there are no comparison graphs to offer, and the inspector's count then
// covers the channels alone.
std::vector<LapGraphToggle> DesktopLapAnalysisPage::comparisonToggles()
{
    std::vector<LapGraphToggle> toggles;
    if (m_viewModel->lapOutline()->empty())
        return toggles;
    const struct {
        QString id, label, unit;
    } graphs[] = {{QStringLiteral("delta"), l10n().delta(), QStringLiteral("s")},
                  {QStringLiteral("timeGainedLost"), l10n().analysisTimeGainedLostTitle(), QStringLiteral("s")},
                  {QStringLiteral("rotationByCorner"), l10n().analysisRotationByCornerTitle(), QStringLiteral("°")}};
    for (const auto &graph : graphs) {
        // Copied for the lambda, since the graphs array is gone when the toggle is used.
        const QString id = graph.id;
        toggles.push_back({id, graph.label, graph.unit, comparisonShown(id), [this, id](bool shown) { setComparisonShown(id, shown); }});
    }
    return toggles;
}

// Called just when m_settingsVideoModel is set. Leaves its widgets in members, through which the
// later refreshes reach them.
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
    m_overlaysSwitch = overlays;
    overlays->setObjectName(QStringLiteral("lap-analysis-show-overlays"));
    // The visible text is a separate label, so the box needs a name of its own for screen readers.
    overlays->setAccessibleName(l10n().desktopLapAnalysisShowOverlays());
    // Set before the signal is connected; the other way round, building the box could write to the
    // store and rebuild the page.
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
    // The gap is a margin inside the slot, so it disappears together with the slot when there is
    // nothing to report.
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
    // With the overlays off the list is empty, which hides the slot below.
    const QStringList ids = m_state.showOverlays ? m_settingsVideoModel->unrecordedOverlayChannelIds() : QStringList();
    m_unrecordedNotice->setChannelIds(ids);
    m_unrecordedSlot->setVisible(!ids.isEmpty());
}

void DesktopLapAnalysisPage::rebuildInspector()
{
    // Built anew only for another language; every other change is taken in place.
    m_flash = nullptr;
    // buildSettings() may be skipped below, so its pointers are cleared first: the null checks in
    // updateInspector() and refreshUnrecordedChannels() then see that there is no widget, not one
    // of the old content.
    m_layoutPicker = nullptr;
    m_unrecordedNotice = nullptr;
    m_unrecordedSlot = nullptr;
    m_overlaysSwitch = nullptr;
    // Has no parent until placeInspector() gives it its place.
    QWidget *content = lapPageColumn(nullptr, 0);
    content->setObjectName(QStringLiteral("lap-analysis-inspector"));
    auto *layout = static_cast<QVBoxLayout *>(content->layout());
    layout->setContentsMargins(12, 8, 12, 0);
    m_inspectorSections.clear();
    // Sections are laid out and recorded in the order of the calls; the id is copied into the
    // toggle, which outlives this method.
    const auto section = [&](const QString &id, const QString &title, QWidget *body, bool rule, QLabel *trailing) {
        const bool open = !m_state.collapsedSections.contains(id);
        auto *widget = new DesktopInspectorSection(title, open, [this, id] { toggleSection(id); }, body,
                                                   QStringLiteral("lap-analysis-section-") + id, rule, trailing, content);
        layout->addWidget(widget);
        m_inspectorSections.emplace_back(id, widget);
        return widget;
    };
    m_lapsCount = lapPagePlainLabel(QString(), nullptr, DesktopTheme::monospaceFont(11), lapPageMuted());
    // Left empty without sources, which tells the list that nothing can be added.
    std::function<void()> onAdd;
    if (m_inputs.addSources)
        onAdd = [this] { openAddLapPicker(); };
    m_lapList = new LapListColumn(std::move(onAdd), l10n());
    auto *dense = new DesktopDenseRegion(m_lapList);
    dense->setObjectName(QStringLiteral("lap-analysis-lap-list-dense"));
    auto *lapsSection = section(QStringLiteral("laps"), l10n().desktopLapAnalysisLapsLabel(), dense, false, m_lapsCount);
    // Needs the finished section, since the flash is made for that widget.
    m_flash = new LapListFlash(lapsSection);
    m_channelsCount = lapPagePlainLabel(QString(), nullptr, DesktopTheme::monospaceFont(11), lapPageMuted());
    m_channelPicker = new LapChannelPicker([this](QStringList ids) { setVisibleChannels(std::move(ids)); });
    section(QStringLiteral("channels"), l10n().desktopLapAnalysisChannels(), m_channelPicker, true, m_channelsCount);
    if (m_settingsVideoModel)
        section(QStringLiteral("settings"), l10n().desktopLapAnalysisSettings(), buildSettings(nullptr), true, nullptr);
    layout->addSpacing(16);
    layout->addStretch(1);
    auto *scroll = static_cast<QScrollArea *>(m_inspector);
    QWidget *old = m_inspectorContent;
    // QScrollArea deletes its widget when given another one, so the old content is taken out first
    // and deleted below.
    if (old && scroll->widget() == old)
        scroll->takeWidget();
    if (old) {
        // Hidden before it loses its parent, as a widget without one is a window of its own.
        // deleteLater() keeps it alive until control is back in the event loop, so a handler of
        // one of its widgets could still return.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // Has to be set before the two calls below: placeInspector() would return without it, and
    // updateInspector() would start this method over.
    m_inspectorContent = content;
    placeInspector();
    updateInspector();
}

// Brings the existing widgets in line with the state and leaves them in place.
void DesktopLapAnalysisPage::updateInspector()
{
    if (!m_inspectorContent) {
        rebuildInspector();
        return;
    }
    m_lapsCount->setText(QString::number(m_viewModel->comparisonLaps().size()));
    m_lapList->setState(lapListState());
    auto toggles = comparisonToggles();
    const auto descriptors = channels();
    int shownCount = 0;
    for (const auto &toggle : toggles)
        shownCount += toggle.shown ? 1 : 0;
    // Counts over the channels on offer, not over the stored ids, so a stored id that is not
    // offered here adds nothing. With 2 of 3 graphs and 4 of 10 channels on, the label gets 6 and
    // 13.
    for (const auto &d : descriptors)
        shownCount += m_state.visibleChannelIds.contains(d.id) ? 1 : 0;
    m_channelsCount->setText(l10n().desktopLapAnalysisChannelsSelected(shownCount, int(toggles.size() + descriptors.size())));
    // The toggles are moved away here, so their size has to be read before this line.
    m_channelPicker->setContents(std::move(toggles), descriptors, m_state.visibleChannelIds);
    if (m_overlaysSwitch && m_overlaysSwitch->isChecked() != m_state.showOverlays) {
        // Without the blocker, setChecked() would emit toggled and so call setShowOverlays(),
        // which writes to the store and rebuilds the page.
        const QSignalBlocker quiet(m_overlaysSwitch);
        m_overlaysSwitch->setChecked(m_state.showOverlays);
    }
    refreshUnrecordedChannels();
    for (const auto &[id, widget] : m_inspectorSections)
        widget->setExpanded(!m_state.collapsedSections.contains(id));
}

// Can be called again at no cost: the content is moved just when it is not in its place yet.
void DesktopLapAnalysisPage::placeInspector()
{
    // Under the charts column the inspector is a part of the one list; beside the bench it scrolls.
    auto *scroll = static_cast<QScrollArea *>(m_inspector);
    QWidget *content = m_inspectorContent;
    if (!content)
        return;
    if (m_chartsColumn) {
        // takeWidget() ends the scroll area's ownership before the column's layout takes the
        // content over.
        if (scroll->widget() == content)
            scroll->takeWidget();
        if (content->parentWidget() != m_stackedInspector)
            m_stackedInspector->layout()->addWidget(content);
    } else if (scroll->widget() != content) {
        // Leaves the stacked layout before setWidget() hands the content to the scroll area.
        m_stackedInspector->layout()->removeWidget(content);
        scroll->setWidget(content);
    }
    // Changing a widget's parent hides it, so it is shown explicitly.
    content->show();
}

} // namespace quintrel
