// The lap analysis page's inspector: its sections of laps, channels and video settings, what
// each choice there stores, and the way the compare prompt points at the lap list.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_analysis/presentation/add_comparison_lap_dialog.h"
#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/video_overlay/desktop_unrecorded_channels_notice_look.h"
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_button_spinner.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "quintrel_ui/features/video_overlay/presentation/unrecorded_overlay_channels_notice.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {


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

} // namespace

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
