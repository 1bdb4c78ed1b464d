/*
 * Builds the detail page of one recorded session and keeps it current in place, so that a playing
 * video need not be torn down. The workbench decides between side by side and stacked; its
 * callback moves one stage widget, and a lap table built for that form, into the matching column.
 * Changes arrive by three ways: the host hands over a renewal, the page state reports a new mode
 * or section, and the review model notifies of its changes. They end in rebuilding the stage, the
 * inspectors and mode bar, or the band of map and lap trend. The video section and the page state
 * are borrowed, so the section is taken out of a widget tree before that tree is destroyed.
 * Callbacks that may outlive the page test a shared flag which the destructor clears.
 */
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"

#include "apps/desktop/features/media_import/presentation/desktop_session_import_activity.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/sessions/presentation/session_day_timeline.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page_state.h"
#include "apps/desktop/features/sessions/presentation/session_lap_table.h"
#include "apps/desktop/features/sessions/presentation/session_lap_trend.h"
#include "apps/desktop/features/sessions/presentation/session_review_inspector.h"
#include "apps/desktop/features/sessions/presentation/session_track_map_card.h"
#include "apps/desktop/features/sessions/presentation/session_video_inspectors.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quintrel {
namespace {

// The venue as the library, the day and the breadcrumb name it: one text, read in the direction of
// its first letter wherever the page shows it (the title and the map card alike).
QString sessionDetailTrackLabel(const SessionRecordingSummary &session, const RuntimeTrackCatalog *catalog)
{
    // Without a catalogue, or when it yields no name for the layout, the track's name stands
    // alone.
    if (catalog) {
        if (auto layout = sessionLayoutDisplayName(session.trackId, session.layoutId, session.layoutName, *catalog))
            return session.trackName + QStringLiteral(" · ") + *layout;
    }
    return session.trackName;
}

constexpr double kDetailMinimumMainWidth = 556;
constexpr int kDetailBandHeight = 180;
constexpr int kDetailLapTableMinimumHeight = 168;
constexpr int kDetailStackGap = 20;
constexpr int kDetailStackMargin = 24;

// Installs the layout on the host and replaces the style's default margins and spacing, so nested
// holders add no gaps of their own.
QVBoxLayout *detailColumn(QWidget *host, int margin = 0, int spacing = 0)
{
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    return column;
}

// The workbench names its bench: a holder keeps the content's own name.
QWidget *detailBenchHolder(QWidget *content)
{
    auto *holder = new QWidget;
    detailColumn(holder)->addWidget(content);
    return holder;
}

// A bordered card: a header of the title and an optional trailing figure, then the body.
QFrame *detailPanel(const QString &key, const QString &title, const QString &trailing, QWidget *body, int insets)
{
    // The figure's object name is the key plus "-count". Renewing the session finds the lap count
    // by that name, so the suffix and the lap table's key are part of a contract within this page.
    auto *panel = new QFrame;
    panel->setObjectName(key);
    panel->setProperty("card", true);
    auto *column = detailColumn(panel);
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    auto *heading = new QLabel(title);
    QFont font = DesktopTheme::font(DesktopTextRole::labelLarge);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setProperty("tone", QStringLiteral("muted"));
    row->addWidget(heading, 1);
    if (!trailing.isEmpty()) {
        auto *figure = new QLabel(trailing);
        figure->setObjectName(key + QStringLiteral("-count"));
        figure->setFont(DesktopTheme::monospaceFont(11));
        figure->setProperty("tone", QStringLiteral("muted"));
        row->addWidget(figure);
    }
    column->addWidget(header);
    auto *holder = new QWidget;
    detailColumn(holder, insets)->addWidget(body);
    column->addWidget(holder, 1);
    return panel;
}

} // namespace

QString sessionDetailStartText(const SessionRecordingSummary &session, const QString &localeName)
{
    // The 24-hour clock, as every other time of day on the page ("15:42" beside "15:42", never "3:42 PM").
    return formatLocaleWallClockSkeleton(session.startedAt.toLocalTime(), QStringLiteral("yMMMEdHm"), localeName);
}

// Gives the minimum height of the video section for a viewport. A width of 1000 makes a stage of
// 421 + 96 = 517.
int sessionDetailVideoHeight(int width, int height, SessionVideoWorkspaceTab mode)
{
    // The stage takes three quarters of the width at 16:9, under the section's header and above
    // its controls; the sync and manage panels add their own height below.
    const int stage = int(width * 0.75 * 9 / 16) + 96;
    // At most two thirds of the viewport, so that laps stay in sight: 517 fits under 600 in a
    // height of 900. In a height of 300 two thirds are only 200; the inner maximum lifts the upper
    // bound to 280, since a clamp needs its bounds in order.
    if (mode == SessionVideoWorkspaceTab::view)
        return std::clamp(stage, 280, std::max(280, height * 2 / 3));
    // The other modes fill the viewport at least: with the stage of 517, 517 + 360 = 877 gives way
    // to a height of 900 but wins over one of 700.
    return std::max(height, std::clamp(stage, 280, 520) + 360);
}

// The order counts here. The section and the layout flag are set before the stage is built,
// because the stage reads both, and the stage and both columns exist before the workbench, whose
// callback puts the one into the other. The band is filled last, when its holders stand.
SessionDetailPage::SessionDetailPage(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("session-detail-page"));
    m_mapSatellite = m_inputs.layoutStore->readLapMapSatellite();
    const AppLocalizations &l10n = m_inputs.localization->l10n();

    m_headerTexts = headerTexts();
    QList<QWidget *> commands;
    // A command appears only when the host supplied its action. The action is copied into the
    // command's callback, which passes this page as the argument.
    if (auto addMedia = m_inputs.addMedia) {
        m_addMediaCommand = new DesktopWorkbenchCommand(l10n.desktopAddMediaTitle(), QStringLiteral("add"),
            [this, addMedia] { addMedia(this); }, QStringLiteral("desktop-session-add-media"), false, m_inputs.addMediaBusy);
        commands << m_addMediaCommand;
    }
    if (auto exportData = m_inputs.exportData) {
        commands << new DesktopWorkbenchCommand(l10n.desktopSessionDataExportAction(), QStringLiteral("ios_share"),
            [this, exportData] { exportData(this); }, QStringLiteral("desktop-session-data-export-action"));
    }
    if (auto exportVideo = m_inputs.exportVideo) {
        commands << new DesktopWorkbenchCommand(l10n.desktopVideoExportAction(), QStringLiteral("movie"),
            [this, exportVideo] { exportVideo(this); }, QStringLiteral("desktop-session-export-action"), true);
    }
    DesktopWorkbench::Parts parts;
    parts.reducedMotion = m_inputs.reducedMotion;
    m_header = new DesktopWorkbenchHeader(m_headerTexts.first, m_headerTexts.second, m_inputs.onBack, l10n.back(), commands);
    parts.header = m_header;
    // Held, so that a change of the day's sessions renews the strip alone; empty (and no taller
    // than that) while the day has one session.
    m_dayStripHolder = new QWidget;
    m_dayStripHolder->setObjectName(QStringLiteral("desktop-session-day-strip-holder"));
    detailColumn(m_dayStripHolder);
    if (showsDayStrip())
        m_dayStripHolder->layout()->addWidget(buildDayStrip());
    parts.subheader = m_dayStripHolder;

    m_section = m_inputs.state ? m_inputs.state->section() : nullptr;
    const SessionVideoWorkspaceTab mode = m_inputs.state ? m_inputs.state->mode() : SessionVideoWorkspaceTab::view;
    // Without a section the review layout holds in every mode: the other layout adds the section
    // to the stage without testing it.
    m_reviewLayout = mode == SessionVideoWorkspaceTab::view || !m_section;
    buildStage();
    parts.bench = buildBench();
    // Narrow: the stage, the laps at their natural height and the inspector scroll as one list.
    auto *stacked = new QWidget;
    stacked->setObjectName(QStringLiteral("desktop-session-stacked-column"));
    m_stackedColumn = detailColumn(stacked, 0, kDetailStackGap);
    // In line with the header; the inspector below spans the list.
    m_stackedColumn->setContentsMargins(kDetailStackMargin, 0, kDetailStackMargin, kDetailStackGap);
    parts.stackedBench = stacked;
    // A weak hold on the page's flag. Callbacks test that it still exists and still reads true
    // before they touch the page, as they may run after the page is gone.
    std::weak_ptr<bool> alive = m_alive;
    parts.onFormChanged = [this, alive](DesktopWorkbenchMode form) {
        if (auto a = alive.lock(); a && *a)
            placeForm(form != DesktopWorkbenchMode::sideBySide);
    };
    // The modes grow a sync tab once a video is chosen, and the inspectors follow the footage:
    // they are then built again in their holders, and the video stays where it plays.
    const auto held = [](QWidget *content, const QString &key) {
        auto *holder = new QWidget;
        holder->setObjectName(key);
        detailColumn(holder)->addWidget(content);
        return holder;
    };
    // Null without a video setup. Then no holder is made and no modes listener is set, and a later
    // renewal recognises by the missing holder that the page cannot grow the bar.
    parts.footBar = buildModeBar();
    // Two inspectors are built, one for each arrangement, since a widget can have only one parent.
    // Both holders must be refilled together.
    m_inspectorHolder = parts.inspector = held(buildInspector(), QStringLiteral("desktop-session-inspector-holder"));
    m_stackedInspectorHolder = parts.stackedInspector
        = held(buildInspector(), QStringLiteral("desktop-session-stacked-inspector-holder"));
    if (parts.footBar) {
        m_modeBarHolder = parts.footBar = held(parts.footBar, QStringLiteral("desktop-session-mode-holder"));
        // Returns false once the page is gone, true after the bar and the inspectors were
        // refilled.
        m_inputs.state->setModesListener([this, alive] {
            auto a = alive.lock();
            if (!a || !*a)
                return false;
            refreshModes();
            return true;
        });
    }
    if (m_inputs.state) {
        m_inputs.state->setStageListener([this, alive] {
            auto a = alive.lock();
            return a && *a && renewStage();
        });
    }
    m_workbench = new DesktopWorkbench(std::move(parts), *m_inputs.layoutStore, kDetailMinimumMainWidth,
        {QStringLiteral("desktop-session-main-pane"), QStringLiteral("desktop-session-pane-seam"),
            QStringLiteral("desktop-session-inspector-pane"), QStringLiteral("desktop-session-stacked")});
    detailColumn(this)->addWidget(m_workbench);

    // The refresh waits for the event loop. A click in the lap trend selects a lap from within the
    // chart's own callback; refreshing at once could remove that chart while its handler still
    // runs.
    m_reviewChanges = m_inputs.review->addListener([this, alive] {
        postToLoop([this, alive] {
            if (auto a = alive.lock(); a && *a)
                refreshBand();
        });
    });
    refreshBand();
    if (m_inputs.requestAddMedia)
        takeAddMediaRequest();
}

// Kept as a pair so that a renewal can compare both texts at once and touch the header only when
// one differs.
std::pair<QString, QString> SessionDetailPage::headerTexts() const
{
    const SessionRecordingSummary &session = m_inputs.review->session();
    return {sessionDetailTrackLabel(session, m_inputs.catalog),
        sessionDetailStartText(session, m_inputs.localization->l10n().localeName())};
}

// One session alone needs no strip, and without a callback a choice would lead nowhere.
bool SessionDetailPage::showsDayStrip() const
{
    return m_inputs.daySessions.size() >= 2 && m_inputs.onSelectDaySession;
}

// The callback copies the host's function, the open session's id and the count instead of holding
// the page, so it stays valid even if the choice replaces the page. Choosing the session already
// open does nothing.
QWidget *SessionDetailPage::buildDayStrip()
{
    auto select = m_inputs.onSelectDaySession;
    const QString from = m_inputs.review->session().id;
    auto *timeline = new SessionDayTimeline(m_inputs.daySessions, from, m_inputs.allTimeBestLapMs, m_inputs.localization->l10n(),
        [select, from, count = m_inputs.daySessions.size()](const SessionRecordingSummary &chosen) {
            if (chosen.id == from)
                return;
            AppLog::of("desktop.sessions")
                .debug(QStringLiteral("Day timeline switched session."),
                    {{"fromSessionId", from.toStdString()}, {"toSessionId", chosen.id.toStdString()},
                        {"daySessions", qint64(count)}});
            select(chosen);
        });
    timeline->setReducedMotion(m_inputs.reducedMotion);
    return timeline;
}

// Takes new data into the standing page. False means that it cannot be done here, because a video
// setup arrived for which no mode bar holder exists. The renewal's footage widget is owned from
// here on: it is either adopted by the stage or deleted on the way out.
bool SessionDetailPage::renewSession(Renewal renewal)
{
    // The review is renewed by the host: the lap table, the inspectors and the band follow it.
    // The strip draws no notes: a note saved leaves it standing.
    const auto drawn = [](std::vector<SessionRecordingSummary> sessions) {
        // The lists come in by value, so the notes are cleared on copies and the page's own
        // sessions keep theirs.
        for (SessionRecordingSummary &session : sessions)
            session.notes.reset();
        return sessions;
    };
    const bool dayChanged = drawn(renewal.daySessions) != drawn(m_inputs.daySessions) || renewal.allTimeBestLapMs != m_inputs.allTimeBestLapMs;
    // Has to be read before the swap below, because the answer depends on the stored sessions.
    const bool stripShown = showsDayStrip();
    m_inputs.allTimeBestLapMs = renewal.allTimeBestLapMs;
    std::swap(m_inputs.daySessions, renewal.daySessions);
    // A video setup that came after the page was built brings the mode bar the page lacks.
    const bool modesCame = !m_modeBarHolder && m_inputs.state && m_inputs.state->videoViewModel();
    if (modesCame) {
        delete renewal.footageArea;
        return false;
    }
    // Another track, layout or start: the header's texts change, its commands stay.
    if (auto texts = headerTexts(); texts != m_headerTexts) {
        m_headerTexts = std::move(texts);
        m_header->setTexts(m_headerTexts.first, m_headerTexts.second);
        refreshBand(); // the map card names the track too
    }
    // Going from two sessions to one only clears the holder, going from one to two fills it, and a
    // changed day of two or more gets a new strip. An unchanged day keeps its strip, with whatever
    // is hovered or focused there.
    if (showsDayStrip() != stripShown || (dayChanged && showsDayStrip())) {
        clearLayoutForRebuild(m_dayStripHolder->layout());
        if (showsDayStrip())
            m_dayStripHolder->layout()->addWidget(buildDayStrip());
        m_dayStripHolder->updateGeometry();
    }
    if (QLabel *count = findChild<QLabel *>(QStringLiteral("desktop-session-lap-table-count")))
        count->setText(QString::number(m_inputs.review->session().laps.size()));
    const bool footageChanged = renewal.footage != m_inputs.footage;
    const bool inspectorChanged = renewal.possibleDuplicateImport != m_inputs.possibleDuplicateImport;
    // Stored before the stage is renewed, since that path also rebuilds the inspectors from these
    // inputs.
    m_inputs.possibleDuplicateImport = renewal.possibleDuplicateImport;
    // A renewed section (an import ended while a rebuild was on its way) takes the stage too.
    const bool sectionChanged = m_inputs.state && m_inputs.state->section() != m_section;
    // A renewal without a footage widget keeps the present one; passing null on would remove it.
    if (footageChanged || sectionChanged)
        return renewStage(std::move(renewal.footage), renewal.footageArea ? renewal.footageArea : m_inputs.footageArea);
    // Nothing about the footage changed, so the widget that came along is not needed and would
    // otherwise leak.
    delete renewal.footageArea;
    if (inspectorChanged)
        refreshModes();
    return true;
}

// Exchanges the footage and its action widget before rebuilding the stage. Passing the widget
// already held leaves it in place, so its state survives.
bool SessionDetailPage::renewStage(std::optional<QList<SessionVideoSegment>> footage, QWidget *footageArea)
{
    m_inputs.footage = std::move(footage);
    if (footageArea != m_inputs.footageArea) {
        if (QWidget *old = std::exchange(m_inputs.footageArea, footageArea)) {
            // Hidden and detached at once, deleted only when control is back in the event loop:
            // the change may have been set off by a handler of this very widget.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // The page owns the new widget until the stage takes it into its layout, so it is not lost
        // if the page goes first.
        if (footageArea)
            footageArea->setParent(this);
    }
    return renewStage();
}

// Replaces the stage while the section lives on. Borrowed widgets leave the old stage first, then
// the stage goes, the caches of what it held are cleared, and a new one is built and put on top of
// the column in use.
bool SessionDetailPage::renewStage()
{
    QPointer<DesktopSessionVideoSection> section = m_inputs.state ? m_inputs.state->section() : nullptr;
    const SessionVideoWorkspaceTab mode = m_inputs.state ? m_inputs.state->mode() : SessionVideoWorkspaceTab::view;
    const bool reviewLayout = mode == SessionVideoWorkspaceTab::view || !section;
    // What the old stage holds and outlives it: the section (the state's, perhaps renewed and
    // on its way out) and the host's footage actions.
    for (QWidget *kept : {static_cast<QWidget *>(m_section.data()), m_inputs.footageArea}) {
        // Deleting a widget deletes its children, so what must survive moves to the page before
        // the old stage is dropped.
        if (kept && m_stage && m_stage->isAncestorOf(kept))
            kept->setParent(this);
    }
    // A section the state has replaced is only detached, not deleted: its lifetime is the state's
    // affair.
    if (m_section && m_section != section) {
        m_section->setParent(nullptr);
        m_section = nullptr;
    }
    QVBoxLayout *column = m_stacked ? m_stackedColumn : m_benchColumn;
    if (m_stage) {
        m_stage->hide();
        m_stage->setParent(nullptr);
        m_stage->deleteLater();
    }
    m_section = section;
    // The band and its two holders went with the old stage. Clearing the marks makes the next
    // refresh build map and chart again; were they kept, equal data would be taken for already
    // drawn and the new holders would stay empty.
    m_band = nullptr;
    m_mapBuilt = false;
    m_trendDrawn.reset();
    if (reviewLayout != m_reviewLayout) {
        // Into a mode the section takes the bench alone; the lap table waits, hidden, with its
        // sort for the return to review.
        m_reviewLayout = reviewLayout;
        // The name is derived from the layout flag, so the flag has to be updated first.
        m_benchScroll->setObjectName(benchName());
        if (m_lapPanel)
            m_lapPanel->setVisible(m_reviewLayout);
        else if (m_reviewLayout && m_formPlaced) {
            // A page opened in a mode other than review has no lap table yet; the first return to
            // review builds it. Before the workbench has chosen a form this is left to the placing
            // code.
            m_lapPanel = buildLapPanel(!m_stacked);
            column->addWidget(m_lapPanel, m_stacked ? 0 : 1);
        }
    }
    buildStage();
    if (m_formPlaced) {
        column->insertWidget(0, m_stage);
        m_stage->show();
    }
    // A new section has no height yet, and the viewport's size did not change, so no resize event
    // would come to set one.
    if (m_section && m_sectionViewport)
        fitSection(m_sectionViewport->size());
    refreshModes();
    refreshBand();
    return true;
}

// Rebuilds the contents of the mode bar and of both inspectors inside holders that stay. The stage
// is not touched, so a video goes on playing.
void SessionDetailPage::refreshModes()
{
    const auto replace = [](QWidget *holder, QWidget *content) {
        QLayout *column = holder->layout();
        // Taking an item out hands over the item but not its widget, so both need disposing of.
        // The widget's deletion is deferred because the refresh can start from a click on one of
        // the tabs being replaced.
        while (QLayoutItem *item = column->takeAt(0)) {
            if (QWidget *old = item->widget()) {
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        if (content)
            column->addWidget(content);
    };
    if (m_modeBarHolder)
        replace(m_modeBarHolder, buildModeBar());
    replace(m_inspectorHolder, buildInspector());
    replace(m_stackedInspectorHolder, buildInspector());
    // Another mode's inspector opens at its title, wherever the last one was scrolled to.
    const SessionVideoWorkspaceTab mode = m_inputs.state ? m_inputs.state->mode() : SessionVideoWorkspaceTab::view;
    // Stores the new mode and compares it with the last. A refresh within the same mode keeps the
    // reader's scroll position; after a change the nearest scroll area above each holder goes back
    // to its top.
    if (std::exchange(m_inspectorMode, mode) != mode) {
        for (QWidget *holder : {m_inspectorHolder, m_stackedInspectorHolder}) {
            for (QWidget *up = holder ? holder->parentWidget() : nullptr; up; up = up->parentWidget()) {
                if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->minimum());
                    break;
                }
            }
        }
    }
}

// The flag is cleared first, so that callbacks still queued do nothing. The section has to leave
// before the base class destroys the page's children, as it would be deleted along with them.
SessionDetailPage::~SessionDetailPage()
{
    *m_alive = false;
    releaseEscape();
    if (m_sectionViewport)
        m_sectionViewport->removeEventFilter(this);
    // The section belongs to the state: it leaves with the page only when the state let it go.
    if (m_section && isAncestorOf(m_section))
        m_section->setParent(nullptr);
}

// Footage not read yet does not count as absent; only a list that was read and is empty does. The
// state can be used without a test because a section is only ever taken from it.
bool SessionDetailPage::footageAbsent() const
{
    // What the section resolved; without a section, the footage the host read.
    if (m_section)
        return m_inputs.state->footageAbsent();
    return m_inputs.footage && m_inputs.footage->isEmpty();
}

// Builds the stage without a parent; the caller places it. Outside the review layout it holds the
// section alone and leaves the band null, which makes the band's refresh return early.
void SessionDetailPage::buildStage()
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    m_stage = new QWidget;
    m_stage->setObjectName(QStringLiteral("desktop-session-stage"));
    auto *column = detailColumn(m_stage, 0, 12);
    if (!m_reviewLayout) {
        column->addWidget(m_section);
        m_section->show();
        // The footage actions belong to the review.
        if (m_inputs.footageArea) {
            // Parented to the page and hidden, since no layout holds it in this mode; a later
            // review stage takes it back.
            m_inputs.footageArea->setParent(this);
            m_inputs.footageArea->hide();
        }
        return;
    }
    const bool absent = footageAbsent();
    if (m_section) {
        // Kept running while the footage is not here, only not shown.
        column->addWidget(m_section);
        m_section->setVisible(!absent);
    }
    if (absent) {
        auto *row = new QFrame;
        row->setObjectName(QStringLiteral("desktop-session-video-absent"));
        row->setProperty("card", true);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        auto *icon = new QLabel;
        icon->setPixmap(desktopIcon(QStringLiteral("videocam_off"), DesktopColors::of(DesktopColors::onSurfaceVariant), 18).pixmap(18, 18));
        line->addWidget(icon);
        // Only a session without any footage here lands here (footage that went missing is the
        // section's to explain).
        auto *text = new QLabel(l10n.desktopSessionVideoAbsent());
        text->setObjectName(QStringLiteral("desktop-session-video-absent-text"));
        text->setProperty("tone", QStringLiteral("muted"));
        text->setWordWrap(true);
        line->addWidget(text, 1);
        if (auto addMedia = m_inputs.addMedia) {
            auto *add = new QToolButton;
            // Remembered so that a change of the busy state can hide or show this button without
            // rebuilding the stage.
            m_absentAddMedia = add;
            add->setVisible(!m_inputs.addMediaBusy);
            add->setObjectName(QStringLiteral("desktop-session-video-absent-add"));
            add->setText(l10n.desktopAddMediaTitle());
            add->setIcon(desktopIcon(QStringLiteral("add"), DesktopColors::of(DesktopColors::primary), 16));
            add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            add->setAutoRaise(true);
            add->setCursor(Qt::PointingHandCursor);
            connect(add, &QToolButton::clicked, this, [this, addMedia] { addMedia(this); });
            line->addWidget(add);
        }
        auto *absentBox = new QWidget;
        QVBoxLayout *absentColumn = detailColumn(absentBox, 0, 8);
        absentColumn->addWidget(row);
        // Progress of an import for this session shows right under the notice, in the place where
        // its footage would appear.
        if (m_inputs.importer) {
            absentColumn->addWidget(new DesktopSessionImportActivity(*m_inputs.importer, m_inputs.review->session().id,
                *m_inputs.localization, nullptr, DesktopSessionImportActivity::Placement::underPlayer,
                m_inputs.importScans, m_inputs.importCopies));
        }
        column->addWidget(absentBox);
    }
    if (m_inputs.footageArea) {
        column->addWidget(m_inputs.footageArea);
        // Footage the section shows has its locate and copy in the section's own linked-footage
        // box; the host's actions stand for a session whose section does not show.
        m_inputs.footageArea->setVisible(!m_section || absent);
    }
    // The map and lap times stand in for footage that is not here.
    m_band = new QWidget;
    m_band->setObjectName(QStringLiteral("desktop-session-absent-band"));
    // A fixed height keeps the laps below from moving when the map or the chart is exchanged.
    m_band->setFixedHeight(kDetailBandHeight);
    auto *bandRow = new QHBoxLayout(m_band);
    bandRow->setContentsMargins(0, 0, 0, 0);
    bandRow->setSpacing(12);
    m_mapHolder = new QWidget;
    detailColumn(m_mapHolder);
    m_trendHolder = new QWidget;
    detailColumn(m_trendHolder);
    bandRow->addWidget(m_mapHolder, 1);
    bandRow->addWidget(m_trendHolder, 1);
    column->addWidget(m_band);
    // Only says that the band has a purpose on this stage. Whether it shows is decided on each
    // refresh, which also asks for enough data.
    m_bandWanted = !m_section || absent;
}

QString SessionDetailPage::benchName() const
{
    return m_reviewLayout ? QStringLiteral("desktop-session-review-scroll") : QStringLiteral("desktop-session-mode-pane");
}

QWidget *SessionDetailPage::buildBench()
{
    // The bench starts with an empty column: stage and lap table come in once the workbench has
    // reported its form.
    m_benchScroll = new QScrollArea;
    m_benchScroll->setFocusPolicy(Qt::NoFocus); // its controls take the focus
    m_benchScroll->setObjectName(benchName());
    m_benchScroll->setWidgetResizable(true);
    m_benchScroll->setFrameShape(QFrame::NoFrame);
    // The content is resized to the viewport's width, so the bench scrolls up and down only.
    m_benchScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *main = new QWidget;
    m_benchColumn = detailColumn(main, 0, kDetailStackGap);
    m_benchScroll->setWidget(main);
    return detailBenchHolder(m_benchScroll);
}

// Scrollable stands for the side-by-side form, where the table scrolls within its own panel.
// Stacked, it takes its natural height and the surrounding list scrolls.
QWidget *SessionDetailPage::buildLapPanel(bool scrollable)
{
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    auto *table = new SessionLapTable(m_inputs.review, *m_inputs.localization, m_inputs.onOpenLap, scrollable);
    auto *panel = detailPanel(QStringLiteral("desktop-session-lap-table"), l10n.desktopLapAnalysisLapsLabel(),
        QString::number(m_inputs.review->session().laps.size()), table, 0);
    // Beside the inspector the table fills what the window leaves below the video, and never less.
    if (scrollable)
        panel->setMinimumHeight(kDetailLapTableMinimumHeight);
    return panel;
}

// Moves the page between its two arrangements. The first call always places, even if the form
// equals the flag's starting value; after that a repeated form returns at once. Inserting the
// stage into the other column gives it a new parent without rebuilding it, so the section inside
// is kept.
void SessionDetailPage::placeForm(bool stacked)
{
    if (m_formPlaced && m_stacked == stacked)
        return;
    m_formPlaced = true;
    m_stacked = stacked;
    QVBoxLayout *column = stacked ? m_stackedColumn : m_benchColumn;
    column->insertWidget(0, m_stage);
    m_stage->show();
    // A table built anew for the other arrangement starts in its first sort.
    delete m_lapPanel;
    // Cleared right after the deletion, because outside the review layout no new panel is built
    // and later code tests this pointer.
    m_lapPanel = nullptr;
    if (m_reviewLayout) {
        m_lapPanel = buildLapPanel(!stacked);
        column->addWidget(m_lapPanel, stacked ? 0 : 1);
    }
    // The viewport whose size governs the video: the bench's own, or the list's when stacked. The
    // callback may come before the workbench pointer is set, so that is tested and the bench's
    // viewport stands in.
    QWidget *viewport = m_benchScroll->viewport();
    if (stacked && m_workbench) {
        if (auto *list = m_workbench->findChild<QScrollArea *>(QStringLiteral("desktop-session-stacked-list")))
            viewport = list->viewport();
    }
    // The filter moves from the old viewport to the new one, so only the visible arrangement
    // drives the section's height. The immediate fit is needed because installing a filter brings
    // no resize event.
    if (m_section && viewport != m_sectionViewport) {
        if (m_sectionViewport)
            m_sectionViewport->removeEventFilter(this);
        m_sectionViewport = viewport;
        m_sectionViewport->installEventFilter(this);
        fitSection(m_sectionViewport->size());
    }
    // The trend is hidden when stacked, so the band depends on the form as well.
    refreshBand();
}

// Sets a minimum, not a fixed height: the layout may give the section more, and the scroll area
// takes up what does not fit.
void SessionDetailPage::fitSection(QSize viewport)
{
    if (m_section)
        m_section->setMinimumHeight(sessionDetailVideoHeight(viewport.width(), viewport.height(),
            m_inputs.state ? m_inputs.state->mode() : SessionVideoWorkspaceTab::view));
}

// The flag is stored as well as shown, since a later stage reads it when it builds the button anew
// and an add-media request checks it. The header's command shows the busy state; the button in the
// notice disappears instead.
void SessionDetailPage::setAddMediaBusy(bool busy)
{
    m_inputs.addMediaBusy = busy;
    if (m_addMediaCommand)
        m_addMediaCommand->setBusy(busy);
    if (m_absentAddMedia)
        m_absentAddMedia->setVisible(!busy);
}

void SessionDetailPage::takeAddMediaRequest()
{
    // After this frame: the page that asked may already be gone, or show another session.
    std::weak_ptr<bool> alive = m_alive;
    // The session's key and id are captured now and the key compared when the call runs, so a
    // request made for one session does not open the importer on another.
    postToLoop([this, alive, key = m_inputs.review->session().storageKey(), id = m_inputs.review->session().id] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        QString outcome;
        // The tests run from the most basic obstacle to the most passing one, and the first that
        // applies is logged. A page both without a section and busy reports the missing section
        // and shows no message.
        if (m_inputs.state && m_inputs.state->shownKey() != key)
            outcome = QStringLiteral("session_changed");
        else if (!m_inputs.state || !m_inputs.state->controller() || !m_section)
            outcome = QStringLiteral("no_video_section");
        else if (!m_inputs.addMedia)
            outcome = QStringLiteral("no_importer");
        else if (m_inputs.addMediaBusy) {
            outcome = QStringLiteral("busy");
            if (m_inputs.showMessage)
                m_inputs.showMessage(m_inputs.localization->l10n().desktopImportScanning());
        } else {
            outcome = QStringLiteral("opened");
            m_inputs.addMedia(this);
        }
        AppLog::of("desktop.import")
            .debug(QStringLiteral("Add media requested from a lap tile with no footage."),
                {{"session", id.toStdString()}, {"outcome", outcome.toStdString()}});
    });
}

// Called twice for each refresh, once per arrangement, so it returns a new widget each time and
// keeps no pointer to it. The video inspector needs a view model, a controller and a mode other
// than review; if one of them is lacking, the review inspector is used.
QWidget *SessionDetailPage::buildInspector()
{
    SessionDetailPageState *state = m_inputs.state;
    DesktopSessionVideoViewModel *video = state ? state->videoViewModel() : nullptr;
    DesktopSessionVideoSectionController *controller = state ? state->controller() : nullptr;
    const SessionVideoWorkspaceTab mode = state ? state->mode() : SessionVideoWorkspaceTab::view;
    if (video && controller && mode != SessionVideoWorkspaceTab::view)
        return new SessionVideoInspectorColumn(m_inputs.review->session(), *controller, *m_inputs.localization);
    SessionReviewInspector::Inputs in;
    in.review = m_inputs.review;
    in.localization = m_inputs.localization;
    in.catalog = m_inputs.catalog;
    in.possibleDuplicateImport = m_inputs.possibleDuplicateImport;
    in.footage = m_inputs.footage;
    in.videoViewModel = video;
    in.sectionController = controller;
    in.onOpenLap = m_inputs.onOpenLap;
    in.onSaveNotes = m_inputs.onSaveNotes;
    in.showMessage = m_inputs.showMessage;
    if (video) {
        // Holds the state and not the page, as choosing a mode can replace the inspector that
        // called.
        in.onManageFootage = [state] { state->chooseMode(SessionVideoWorkspaceTab::manage); };
        // Aligning is offered only with a chosen video and footage in the section; otherwise the
        // callback stays unset.
        if (video->selectedVideoPath() && m_section && m_section->hasFootage())
            in.onAlignFootage = [state] { state->chooseMode(SessionVideoWorkspaceTab::sync); };
    }
    return new SessionReviewInspector(std::move(in));
}

// Built anew on each refresh, so the tabs follow the state's current list of modes and the checked
// one matches the mode at that moment.
QWidget *SessionDetailPage::buildModeBar()
{
    SessionDetailPageState *state = m_inputs.state;
    if (!state || !state->videoViewModel())
        return nullptr;
    const AppLocalizations &l10n = m_inputs.localization->l10n();
    const SessionVideoWorkspaceTab shown = state->mode();
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("desktop-session-mode"));
    bar->setProperty("modeBar", true);
    bar->setAccessibleName(l10n.desktopSessionModeLabel());
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(4);
    row->addStretch(1);
    // No exclusive button group: it would let Tab reach only the checked tab. The bar is built
    // again for each mode, so one tab is checked all the same.
    for (const SessionVideoWorkspaceTab mode : state->modes()) {
        QString name;
        QString icon;
        QString text;
        switch (mode) {
        case SessionVideoWorkspaceTab::view:
            name = QStringLiteral("view");
            icon = QStringLiteral("play_arrow");
            text = l10n.desktopSessionModeReview();
            break;
        case SessionVideoWorkspaceTab::sync:
            name = QStringLiteral("sync");
            icon = QStringLiteral("sync_alt");
            text = l10n.videoSyncButton();
            break;
        case SessionVideoWorkspaceTab::manage:
            name = QStringLiteral("manage");
            icon = QStringLiteral("tune");
            text = l10n.videoTabManage();
            break;
        case SessionVideoWorkspaceTab::exportVideo:
            name = QStringLiteral("export");
            icon = QStringLiteral("movie");
            text = l10n.videoTabExport();
            break;
        }
        // Decides colour, weight and cursor now and is also captured by the click handler. It
        // cannot go stale, because a change of mode brings a new bar.
        const bool selected = mode == shown;
        auto *tab = new QToolButton;
        tab->setObjectName(QStringLiteral("session-video-tab-") + name);
        tab->setText(text);
        tab->setIcon(desktopIcon(icon, DesktopColors::of(selected ? DesktopColors::primary : DesktopColors::onSurfaceVariant), 16));
        tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tab->setCheckable(true);
        tab->setAutoRaise(true);
        tab->setChecked(selected);
        if (selected) {
            QFont bold = tab->font();
            bold.setBold(true);
            tab->setFont(bold);
        } else {
            tab->setCursor(Qt::PointingHandCursor);
        }
        std::weak_ptr<bool> alive = m_alive;
        // Choosing a mode may refill the bar and retire this button during the call, so it is held
        // by a pointer that turns null with it.
        connect(tab, &QToolButton::clicked, this, [alive, state, mode, tab = QPointer<QToolButton>(tab), selected] {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            // The shown mode's tab stays checked; another is built again with the page.
            if (!selected)
                state->chooseMode(mode);
            // A click flips a checkable button by itself. Clicking the shown tab would uncheck it,
            // and clicking another would check it even if the state kept its mode; reading the
            // mode back puts both right.
            if (tab)
                tab->setChecked(state->mode() == mode);
        });
        row->addWidget(tab);
    }
    row->addStretch(1);
    return bar;
}

bool SessionDetailPage::handleEscape()
{
    return m_inputs.state && m_inputs.state->escape();
}

// Registers for Escape each time the page is shown, because it may by then sit in another
// workspace. In that case the old registration is withdrawn before the pointer to it is
// overwritten.
void SessionDetailPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    DesktopWorkspaceController *workspace = DesktopWorkspaceScope::maybeOf(this);
    if (workspace != m_workspace)
        releaseEscape();
    m_workspace = workspace;
    if (!workspace || !m_inputs.state)
        return;
    // Lets the release tell whether the workspace still exists, as it may go before the page does.
    m_workspaceAlive = workspace->aliveToken();
    workspace->setEscapeInterceptor([this] { return handleEscape(); }, this);
}

void SessionDetailPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    releaseEscape();
    // Out of sight (a lap opened over it) the video stops; a rebuild takes the section out first.
    if (m_section && isAncestorOf(m_section))
        m_section->pausePlayback();
}

// May be called repeatedly: hiding, showing elsewhere and the destructor all come here. The order
// of the tests matters, since the workspace may be asked only after its token shows it alive. A
// registration another page has made in the meantime is left alone.
void SessionDetailPage::releaseEscape()
{
    if (m_workspace && !m_workspaceAlive.expired() && m_workspace->hasEscapeInterceptor(this))
        m_workspace->clearEscapeInterceptor(this);
    m_workspace = nullptr;
}

bool SessionDetailPage::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event goes on to the base class and the viewport handles its resize as
    // usual. The new size is taken from the event.
    if (watched == m_sectionViewport && event->type() == QEvent::Resize)
        fitSection(static_cast<QResizeEvent *>(event)->size());
    return QWidget::eventFilter(watched, event);
}

// Decides whether the band shows and rebuilds only the half whose content changed. It is cheap to
// call when nothing did, so callers need not work out what a change affects.
void SessionDetailPage::refreshBand()
{
    if (!m_band)
        return;
    const SessionReviewModel &review = *m_inputs.review;
    GpsSampleList route;
    // Samples of the analysed recording go before the route the host read; with neither, the route
    // is empty.
    if (const SessionPlaybackDataPtr &data = review.analysedData())
        route = data->gpsSamples();
    else if (m_inputs.route)
        route = *m_inputs.route;
    std::optional<SessionLapSummary> lap = review.bestLap();
    // With no best lap the map takes the first row's; without rows it gets no lap.
    if (!lap && !review.rows().empty())
        lap = review.rows().front().lap;
    const auto trend = sessionLapTrendRows(review.rows());
    // Either half is reason enough: one route point with three timed laps shows the band, one
    // point with one lap does not.
    const bool shown = m_bandWanted && (route.size() >= 2 || trend.size() >= 2);
    m_band->setVisible(shown);
    if (!shown)
        return;
    // Laps are compared by key, so a lap object read anew for the same lap does not reset the map.
    const std::optional<QString> lapKey = lap ? std::optional<QString>(sessionLapKey(*lap)) : std::nullopt;
    const QString track = sessionDetailTrackLabel(review.session(), m_inputs.catalog);
    // The map keeps its camera while only the selection changes; another track name renames it.
    if (!m_mapBuilt || m_mapData != review.analysedData() || m_mapLapKey != lapKey || m_mapTrack != track) {
        // Neither the route nor the satellite choice is among the values compared above. Whoever
        // changes one of them has to clear this mark to get a new map.
        m_mapBuilt = true;
        m_mapData = review.analysedData();
        m_mapLapKey = lapKey;
        m_mapTrack = track;
        clearLayoutForRebuild(m_mapHolder->layout());
        SessionTrackMapCard::Inputs card;
        card.route = route;
        card.lap = lap;
        card.satellite = m_mapSatellite;
        std::weak_ptr<bool> alive = m_alive;
        card.onSatelliteChanged = [this, alive](bool on) {
            if (auto a = alive.lock(); a && *a)
                setMapSatellite(on);
        };
        card.trackName = track;
        m_mapHolder->layout()->addWidget(new SessionTrackMapCard(std::move(card), m_inputs.mapTiles, *m_inputs.localization));
    }
    // One timed lap draws no trend: the map takes the band rather than beside an empty card.
    // Stacked, the map has the band to itself.
    const bool trendShown = trend.size() >= 2 && !m_stacked;
    m_trendHolder->setVisible(trendShown);
    // The chart stays while what it draws reads as before (a saved note changes none of it).
    auto drawn = trendShown ? std::optional(std::tuple(trend, review.ownsAllTimeBestLap(), review.selectedLapKey())) : std::nullopt;
    // An equal description keeps the chart. A hidden trend has none, so it falls through, empties
    // the holder and forgets the old description; the chart is then built again when the band
    // widens to two halves.
    if (drawn && drawn == m_trendDrawn)
        return;
    m_trendDrawn = std::move(drawn);
    clearLayoutForRebuild(m_trendHolder->layout());
    if (trendShown) {
        const AppLocalizations &l10n = m_inputs.localization->l10n();
        // Captures the review and not the page. The selection comes back through the review's
        // listener, which refreshes the band with the new key.
        auto *chart = new SessionLapTrend(trend, review.ownsAllTimeBestLap(), review.selectedLapKey(),
            [review = m_inputs.review](const SessionLapSummary &lap) { review->selectLap(lap); });
        chart->setAccessibleName(sessionLapTrendSpokenLabel(l10n, trend));
        m_trendHolder->layout()->addWidget(
            detailPanel(QStringLiteral("desktop-session-lap-trend-panel"), l10n.desktopSessionLapTrendTitle(), {}, chart, 16));
    }
}

// The route is stored in any case, but with analysed data present the map does not draw from it
// and needs no refresh.
void SessionDetailPage::setRoute(GpsSampleList route)
{
    m_inputs.route = std::move(route);
    if (m_inputs.review->analysedData())
        return;
    // The route is not part of the map's comparison, so without this the refresh would keep the
    // old map.
    m_mapBuilt = false;
    refreshBand();
}

// Stores the choice for maps built later on this page and writes it to the layout store for the
// next page. Setting the same value again neither writes nor rebuilds.
void SessionDetailPage::setMapSatellite(bool on)
{
    if (on == m_mapSatellite)
        return;
    m_mapSatellite = on;
    // Not waited for: the map changes whether or not the write has finished.
    startDetached(m_inputs.layoutStore->writeLapMapSatellite(on));
    // The map's own button asked: it goes at the next turn.
    m_mapBuilt = false;
    std::weak_ptr<bool> alive = m_alive;
    // The call comes from the map card's own callback, and the refresh clears that card out of its
    // holder, so it has to wait until the callback has returned.
    postToLoop([this, alive] {
        if (auto a = alive.lock(); a && *a)
            refreshBand();
    });
}

} // namespace quintrel
