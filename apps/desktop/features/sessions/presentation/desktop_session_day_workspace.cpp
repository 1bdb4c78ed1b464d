/*
 * Builds and refreshes the page of one open day, either as a workspace with a session table and
 * inspector or as a single narrow page, depending on page width and text scale. buildDay makes
 * both forms; string keys built from what each part shows decide what is made anew and what is
 * updated in place. User actions change the host's places, the sort order or the import state and
 * then schedule a rebuild. Track outlines load in the background and are cached by day key.
 * Navigation callbacks and finished loads check the host's alive flag before touching the
 * workspace.
 */
#include "apps/desktop/features/sessions/presentation/desktop_session_day_workspace.h"

#include "apps/desktop/features/sessions/presentation/session_day_page.h"
#include "apps/desktop/features/sessions/presentation/session_day_track_hero.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QFont>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {

constexpr int kSessionsWorkspaceOpenButtonWidth = 104;
// Compact width of the session table, at which the weather column may be hidden. The fixed columns
// take 176 + 64 + 124 + 112 = 476 and the open button 104, together 580, so a table 660 wide
// leaves about 80 for the car column, or 204 without weather.
constexpr int kSessionsDayTableCompactWidth = 660;

// The filled open button of the day's inspector, its chevron pointing the way the page reads.
QPushButton *sessionsFilledOpenButton(const QString &label, const QString &key, bool rightToLeft)
{
    // A button draws its icon ahead of its text in its own layout direction, so that direction is
    // set against the page's: on a left-to-right page chevron_right goes with RightToLeft and
    // lands at the right end.
    auto *open = new QPushButton(label);
    open->setObjectName(key);
    open->setProperty("variant", QStringLiteral("filled"));
    open->setIcon(desktopIcon(rightToLeft ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"),
        DesktopColors::of(DesktopColors::onPrimary), 16));
    // The chevron ends the button.
    open->setLayoutDirection(rightToLeft ? Qt::LeftToRight : Qt::RightToLeft);
    return open;
}

} // namespace

DesktopSessionDayWorkspace::DesktopSessionDayWorkspace(Host host, QObject *parent) : QObject(parent), m_host(std::move(host)) {}

// Tells whether the page now calls for the other form than the one buildDay last recorded in
// m_dayWorkspace. Before the first build nothing is recorded and the answer is false. Built as a
// workspace and narrowed since, the stored true meets a live false and the answer is true.
bool DesktopSessionDayWorkspace::formOutgrown() const
{
    return m_dayWorkspace && *m_dayWorkspace != dayUsesWorkspace();
}

// Returns true when the narrow page on show can stay. An equal key means nothing it shows has
// changed; a new key with the same form lets buildDay update the page in place. Otherwise, also
// for a null day, the page pointer is dropped and the caller has to build again.
bool DesktopSessionDayWorkspace::narrowPageStands(const SessionDayVenueGroup *day)
{
    const QString narrowDay = day ? narrowDayKey(*day) : QString();
    if (!narrowDay.isEmpty() && m_narrowDay && m_narrowDayKey == narrowDay)
        return true;
    // Kept from the value computed above and not recomputed after buildDay: that call can clear a
    // failed outline mark, and a fresh key would already start the next load.
    m_narrowDayKey = narrowDay;
    if (day && m_narrowDay && m_narrowDayForm == dayForm(*day)) {
        // buildDay takes the day from the host's places, so day must be that same open day. The
        // result is ignored because an in-place update returns null.
        buildDay();
        return true;
    }
    m_narrowDay = nullptr;
    return false;
}

// Names what a day page can be reused for: one day in one language, such as "day/K/en" for a day
// with key K. The locale is part of it because labels are set when widgets are built, so a
// language change has to produce new ones.
QString DesktopSessionDayWorkspace::dayForm(const SessionDayVenueGroup &day) const
{
    return QStringLiteral("day/") + day.key() + QLatin1Char('/') + m_host.localization->l10n().localeName();
}

// Fills the pane in one of two shapes. Without a session it shows the day alone and returns early;
// with one it goes on to the track card, the session's own fields and a filled open button. row is
// read only during this call, so a pointer to a local is enough. A null row gives no pane.
QWidget *DesktopSessionDayWorkspace::buildDayInspector(const SessionDayRow *row, bool stacked, std::function<void()> onOpen,
    const SessionRecordingSummary *session, QWidget *trackCard)
{
    if (!row)
        return nullptr;
    const auto &l10n = m_host.localization->l10n();
    auto *pane = new QWidget;
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    const QString date = formatLocaleDateSkeleton(row->group->date, QStringLiteral("yMMMd"), l10n.localeName());
    if (session) {
        column->addWidget(new DesktopInspectorTitle(l10n.desktopInspectorDay() + QStringLiteral(" · ") + date,
            l10n.dayInsightsCars(row->summary.carCount), nullptr, QStringLiteral("sessions-day-inspector-title")));
        column->addWidget(new DesktopInspectorRule);
    } else {
        // The track day opens from its title.
        QPushButton *open = nullptr;
        // An empty onOpen leaves open null and the title without a button.
        if (onOpen) {
            open = new QPushButton(l10n.desktopOpen());
            open->setObjectName(stacked ? QStringLiteral("session-day-inspector-open-stacked") : QStringLiteral("session-day-inspector-open-side"));
            open->setProperty("variant", QStringLiteral("text"));
            open->setMinimumHeight(30);
            connect(open, &QPushButton::clicked, this, std::move(onOpen));
        }
        column->addWidget(new DesktopInspectorTitle(row->group->displayName(), date, open, QStringLiteral("sessions-day-inspector-title")));
        if (stacked) {
            column->addWidget(new DesktopInspectorRule);
        } else {
            // Beside the table the title reads as the row's; the heading tells the figures are the day's.
            auto *heading = new DesktopInspectorSectionHeader(l10n.desktopInspectorDay());
            heading->setObjectName(QStringLiteral("sessions-day-inspector-facts-heading"));
            column->addWidget(heading);
        }
    }
    const std::optional<qint64> best = row->bestLapMs();
    // Without a best lap there is no colour and the field shows a dash; with one, holdsAllTimeBest
    // picks between the two timing colours.
    const std::optional<QColor> bestColour = best ? std::optional<QColor>(DesktopColors::of(row->holdsAllTimeBest ? kTimingAllTimeBest : kTimingSessionBest))
                                                  : std::nullopt;
    addSessionsInspectorFields(*column,
        {new DesktopInspectorField(l10n.desktopColumnSessions(), QString::number(row->summary.sessionCount), std::nullopt,
             std::nullopt, true),
            new DesktopInspectorField(l10n.dayInsightsTotalLaps(), QString::number(row->summary.timedLapCount), std::nullopt,
                std::nullopt, true),
            new DesktopInspectorField(l10n.dayInsightsTimeOnTrack(),
                formatSessionDuration(std::chrono::duration_cast<std::chrono::microseconds>(row->summary.timeOnTrack)),
                std::nullopt, std::nullopt, true),
            new DesktopInspectorField(l10n.analysisBestLap(), best ? formatLapDurationMs(*best) : QStringLiteral("—"), bestColour,
                std::nullopt, true, QStringLiteral("sessions-day-inspector-best")),
            new DesktopInspectorField(l10n.cars(), QString::number(row->summary.carCount), std::nullopt, std::nullopt, true)},
        stacked);
    if (!session) {
        if (!stacked)
            column->addSpacing(16);
        column->addStretch(1);
        return pane;
    }
    if (trackCard) {
        column->addWidget(new DesktopInspectorSectionHeader(row->group->displayName()));
        column->addWidget(trackCard);
    }
    // The highlighted session of the open day.
    auto *time = sessionsPlainLabel(sessionTimeOfDay(*session), {}, "muted");
    time->setFont(DesktopTheme::monospaceFont(12));
    column->addWidget(new DesktopInspectorSectionHeader(l10n.desktopSessionPanelTitle(), time));
    // A lap counts if its type is timed and its duration is above zero. Timed laps of 92000 ms and
    // 0 ms plus one lap of another type give 1.
    const auto timed = std::count_if(session->laps.begin(), session->laps.end(),
        [](const SessionLapSummary &lap) { return lap.type == SessionLapType::timed && lap.durationMs > 0; });
    // Of two sessions tied for the day best only the newer is green, as in the table.
    const auto bests = bestLaps();
    const std::vector<SessionDayBestMark> marks = sessionDayBestMarks(*row->group, *bests);
    SessionDayBestMark mark = SessionDayBestMark::none;
    // marks runs parallel to the day's sessions, so marks[1] belongs to sessions[1]; the loop
    // stops at the shorter of the two. A session that is not in the group keeps the mark none.
    for (std::size_t i = 0; i < row->group->sessions.size() && i < marks.size(); ++i) {
        if (row->group->sessions[i].id == session->id)
            mark = marks[i];
    }
    std::optional<QColor> colour;
    // The colour needs both a counting lap and a mark; otherwise the field keeps its default
    // colour.
    if (bestCountingLap(*session) && mark != SessionDayBestMark::none)
        colour = DesktopColors::of(sessionDayBestColour(mark));
    addSessionsInspectorFields(*column,
        {new DesktopInspectorField(l10n.analysisCar(),
             session->carName.isEmpty() ? QStringLiteral("—") : sessionCarDisplayName(session->carName, l10n)),
            new DesktopInspectorField(l10n.analysisWeather(),
                session->weatherCondition.isEmpty() ? QStringLiteral("—") : localizedWeatherConditionLabel(session->weatherCondition, l10n)),
            new DesktopInspectorField(l10n.desktopSessionTimedLaps(), QString::number(timed), std::nullopt, std::nullopt, true),
            new DesktopInspectorField(l10n.analysisBestLap(), sessionBestLapText(*session), colour, std::nullopt, true,
                QStringLiteral("session-day-inspector-session-best"))},
        stacked);
    if (!stacked)
        column->addWidget(new DesktopInspectorRule);
    QPushButton *open = sessionsFilledOpenButton(l10n.desktopOpen(), QStringLiteral("session-day-inspector-open-session"), m_host.page->isRightToLeft());
    // Has to come before the connect below, which moves onOpen away and leaves nothing to test.
    // Without a handler the button stays visible but disabled.
    open->setEnabled(static_cast<bool>(onOpen));
    if (onOpen)
        connect(open, &QPushButton::clicked, this, std::move(onOpen));
    column->addWidget(new DesktopInspectorActions({open}));
    column->addStretch(1);
    return pane;
}

bool DesktopSessionDayWorkspace::dayUsesWorkspace() const
{
    // Measured afresh on each call, so the answer can change between builds; buildDay stores the
    // one it acted on for formOutgrown.
    return sessionDayUsesWorkspace(m_host.page->width(), desktopTextScale(m_host.page));
}

// Sets up the columns and signal handlers once per grid. Rows, sort mark and highlight come from
// fillDaySessionsGrid, which the bench's refresh also runs on the same grid, so the handlers hold
// no session data and work from the row id or column name they are given.
QWidget *DesktopSessionDayWorkspace::buildDaySessions(const SessionDayVenueGroup &day)
{
    const auto &l10n = m_host.localization->l10n();
    // Held weakly so the handlers do not prolong the flag's life. They go on only if the flag
    // still exists and is still true.
    std::weak_ptr<bool> alive = m_host.alive;
    DesktopDataGrid::Options options;
    options.tableId = QStringLiteral("session-workspace");
    options.headerKeyPrefix = QStringLiteral("session-workspace-sort");
    options.rowHeight = 34;
    options.headerHeight = 28;
    options.cellPadding = 6;
    options.compactWidth = kSessionsDayTableCompactWidth;
    // A click on a row opens its session; the trailing button does the same.
    options.selectable = false;
    options.disclosureTooltip = l10n.desktopOpen();
    options.disclosureLabel = l10n.desktopOpen();
    options.trailingWidth = kSessionsWorkspaceOpenButtonWidth;
    auto *grid = new DesktopDataGrid(options);
    // The body takes the table's keys; its focus carries this label in focus traces.
    grid->body()->setProperty("focusLabel", QStringLiteral("day workspace session table"));
    const auto fixed = [](DesktopGridColumn column, int width) {
        column.width = width;
        return column;
    };
    DesktopGridColumn weather = fixed(sessionsGridColumn(QStringLiteral("weather"), l10n.analysisWeather(), 1, false), 124);
    weather.hideWhenCompact = true;
    // The order here is a contract with fillDaySessionsGrid, whose cells and styles are matched by
    // position: time, car, laps, weather, best lap. The car column has no fixed width and takes
    // what the others leave.
    grid->model().setColumns({fixed(sessionsGridColumn(QStringLiteral("time"), l10n.sessionTime(), 1, false), 176),
        sessionsGridColumn(QStringLiteral("car"), l10n.analysisCar(), 1, false),
        fixed(sessionsGridColumn(QStringLiteral("laps"), l10n.desktopColumnLaps(), 1, true), 64), weather,
        fixed(sessionsGridColumn(QStringLiteral("bestLap"), l10n.analysisBestLap(), 1, true), 112)});
    fillDaySessionsGrid(*grid, day);
    grid->retranslate(l10n);
    connect(grid, &DesktopDataGrid::sortRequested, this, [this, alive](const QString &name) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // The grid only reports which heading was clicked. The order lives in m_daySort, so it
        // outlasts the grid, and it takes effect when the rebuild refills the rows. An unknown
        // column name is ignored.
        if (const auto column = sessionDayColumnNamed(name)) {
            m_daySort = m_daySort.toggled(*column);
            m_host.scheduleRebuild();
        }
    });
    // Keys move the highlighted session; the inspector follows.
    connect(grid, &DesktopDataGrid::selectRequested, this, [this, alive](const QString &id) {
        // A rebuild is scheduled only when inspectSession reports true.
        if (auto a = alive.lock(); a && *a && m_host.places->inspectSession(id))
            m_host.scheduleRebuild();
    });
    connect(grid, &DesktopDataGrid::openRequested, this, [this, alive](const QString &id) {
        std::weak_ptr<bool> later = alive;
        // Opening leaves the day level, so it is posted and runs after the grid's signal handler
        // has returned. The alive flag is tested inside the posted call, since the page may go
        // away between click and run.
        postToLoop([this, later, id] {
            if (auto a = later.lock(); a && *a && m_host.places->openSessionOfDay(id))
                m_host.scheduleRebuild();
        });
    });
    return grid;
}

// Replaces the rows of a new or an existing grid from the day, then restores sort mark and
// highlight. Everything that can change without a new grid has to be set here, because a refresh
// runs nothing else.
void DesktopSessionDayWorkspace::fillDaySessionsGrid(DesktopDataGrid &grid, const SessionDayVenueGroup &day)
{
    const auto &l10n = m_host.localization->l10n();
    // A best lap reads purple when it is the layout's all-time best, green when it is the day's.
    const std::vector<SessionDayBestMark> marks = sessionDayBestMarks(day, *bestLaps());
    // Marks come in the day's order but rows are drawn in sorted order, so they are looked up by
    // session id. With sessions A, B and a mark on B, sorting B to the top still leaves the mark
    // on B.
    QHash<QString, SessionDayBestMark> markOf;
    for (std::size_t i = 0; i < day.sessions.size() && i < marks.size(); ++i)
        markOf.insert(day.sessions[i].id, marks[i]);
    const std::vector<SessionRecordingSummary> sorted
        = m_daySort.sorted(std::vector<SessionRecordingSummary>(day.sessions.begin(), day.sessions.end()), l10n);
    std::vector<DesktopGridEntry> entries;
    for (const SessionRecordingSummary &session : sorted) {
        const int laps = sessionTimedLapCount(session);
        const QString weatherText
            = session.weatherCondition.isEmpty() ? QString() : localizedWeatherConditionLabel(session.weatherCondition, l10n);
        // Five cells in the order of the columns set in buildDaySessions; the styles assigned
        // below follow the same order.
        DesktopGridEntry entry = DesktopGridEntry::row(session.id,
            {sessionTimeOfDay(session), sessionCarDisplayName(session.carName, l10n), QString::number(laps), weatherText, sessionBestLapText(session)});
        DesktopGridCellStyle time;
        time.bold = true;
        time.monospace = true;
        time.iconColour = DesktopColors::onSurfaceVariant;
        // The video mark once the session's footage is known to be here, then the notes mark.
        const bool video = m_host.hasLocalVideo(session).value_or(false);
        // Notes made of blanks alone count as none.
        const bool notes = session.notes && !session.notes->trimmed().isEmpty();
        const QString videoKey = QStringLiteral("session-video-indicator-") + session.id;
        const QString notesKey = QStringLiteral("session-notes-indicator-") + session.id;
        if (video) {
            time.icon = QStringLiteral("videocam");
            time.tooltip = l10n.videoLabel();
            time.iconKey = videoKey;
            time.iconLabel = l10n.videoLabel();
        }
        // The notes mark takes the first icon slot when there is no video and the second when
        // there is. With both, the tooltip set for the video is replaced by one that names the
        // two.
        if (notes) {
            (video ? time.secondIcon : time.icon) = QStringLiteral("sticky_note_2");
            (video ? time.secondIconKey : time.iconKey) = notesKey;
            (video ? time.secondIconLabel : time.iconLabel) = l10n.sessionNotesLabel();
            time.tooltip = video ? l10n.videoLabel() + QStringLiteral(" · ") + l10n.sessionNotesLabel() : l10n.sessionNotesLabel();
        }
        DesktopGridCellStyle figure;
        figure.monospace = true;
        figure.colour = DesktopColors::onSurfaceVariant;
        DesktopGridCellStyle bestLap = figure;
        // Without a counting lap the cell keeps the plain figure style. With one it is bold, and a
        // session that has no mark gets the colour for none.
        if (bestCountingLap(session)) {
            bestLap.bold = true;
            bestLap.colour = sessionDayBestColour(markOf.value(session.id, SessionDayBestMark::none));
        }
        entry.styles = {time, DesktopGridCellStyle{}, figure, figure, bestLap};
        entries.push_back(std::move(entry));
    }
    grid.model().setEntries(std::move(entries));
    grid.setSort(sessionDayColumnName(m_daySort.sort.column), m_daySort.sort.ascending);
    const SessionRecordingSummary *inspected = m_host.places->inspectedSession();
    grid.setSelectedRowId(inspected ? std::optional<QString>(inspected->id) : std::nullopt);
    // The highlighted session is brought into view, or else the first row in sorted order; an
    // empty day gives an empty id.
    const QString reveal = inspected ? inspected->id : (sorted.empty() ? QString() : sorted.front().id);
    // Deferred to the next pass of the event loop, so it runs after the current build has
    // finished. The grid is the timer's context object, so the call is dropped if the grid is
    // destroyed first; reveal is copied because the locals are gone by then.
    QTimer::singleShot(0, &grid, [grid = &grid, reveal] { grid->revealRow(reveal); });
}

void DesktopSessionDayWorkspace::importDayVideos(const SessionDayVenueGroup &day)
{
    // The button is disabled while busy as well, but only from the rebuild on, so a click can
    // still arrive in between.
    if (!m_host.importDayVideos || m_dayImportBusy)
        return;
    AppLog::of("desktop.import").info(QStringLiteral("Day import opened."), {{"sessions", qint64(day.sessions.size())}});
    m_host.importDayVideos(m_host.page, day);
}

// Takes over the importer's state and rebuilds only on a change. Without a canStartDayImport
// callback the importer counts as idle.
void DesktopSessionDayWorkspace::noteDayImporterState()
{
    const bool busy = m_host.canStartDayImport && !m_host.canStartDayImport();
    if (busy == m_dayImportBusy)
        return;
    m_dayImportBusy = busy;
    // On other levels the new value is just stored. The day's next build picks it up, since "busy"
    // is part of both header keys.
    if (m_host.places->level() == SessionsLevel::day)
        m_host.scheduleRebuild();
}

// Describes all that the inspector shows apart from the outline: language, the day's figures and
// the highlighted session. A new field in the inspector needs its value in here, or a change to it
// would leave the key equal.
QString DesktopSessionDayWorkspace::dayInspectorKey(const SessionDayVenueGroup &day)
{
    const auto best = bestLaps();
    QStringList key{m_host.localization->l10n().localeName(),
        sessionsDayRowSignature(SessionDayRow::of(day, best->dayBestIsAllTimeBest(day)))};
    if (const SessionRecordingSummary *inspected = m_host.places->inspectedSession()) {
        key << sessionsSessionSignature(*inspected);
        // Added on its own because a lap can gain or lose all-time best through sessions of other
        // days, while this session's signature stays the same.
        if (const auto lap = bestCountingLap(*inspected); lap && best->isAllTimeBest(*inspected, *lap))
            key << QStringLiteral("all-time-best");
    }
    return key.join(QLatin1Char('/'));
}

// Gives the outline's state as a word for the keys, and starts the load if the day has not been
// asked for, so making a key is enough to get the outline loading. The failed mark is only read
// here; buildDayTrackHero is what clears it.
QString DesktopSessionDayWorkspace::dayOutlineState(const SessionDayVenueGroup &day)
{
    const QString key = day.key();
    requestDayOutline(day);
    if (m_failedDayOutlines.contains(key))
        return QStringLiteral("failed");
    if (!m_dayOutlines.contains(key))
        return QStringLiteral("unasked");
    // An entry without a value marks a load that is still running.
    return m_dayOutlines.value(key) ? QStringLiteral("loaded") : QStringLiteral("loading");
}

QWidget *DesktopSessionDayWorkspace::buildDayWorkspaceInspector(const SessionDayVenueGroup &day, bool stacked)
{
    const SessionDayRow row = SessionDayRow::of(day, bestLaps()->dayBestIsAllTimeBest(day));
    // The day's inspector opens the highlighted session.
    std::function<void()> open;
    if (const SessionRecordingSummary *inspected = m_host.places->inspectedSession()) {
        std::weak_ptr<bool> alive = m_host.alive;
        // Keeps the session's id and not the pointer, since the click comes later and the
        // highlighted session may have changed by then.
        open = [this, alive, id = inspected->id] {
            if (auto a = alive.lock(); a && *a && m_host.places->openSessionOfDay(id))
                m_host.scheduleRebuild();
        };
    }
    // Beside the table the inspector also shows the venue's outline.
    QWidget *trackCard = nullptr;
    if (!stacked) {
        trackCard = new QWidget;
        trackCard->setObjectName(QStringLiteral("session-day-track-card"));
        trackCard->setFixedHeight(176);
        auto *cardLayout = new QVBoxLayout(trackCard);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        QWidget *hero = buildDayTrackHero(day);
        // Overrides the height of 160 set by buildDayTrackHero so that the hero fills the card.
        hero->setFixedHeight(176);
        cardLayout->addWidget(hero);
    }
    return buildDayInspector(&row, stacked, open, m_host.places->inspectedSession(), trackCard);
}

// Builds the open day in the form that fits the page. It returns a widget to place, or null when
// the narrow page was updated in place. A day must be open, as the pointer from openDay is used
// unchecked.
QWidget *DesktopSessionDayWorkspace::buildDay()
{
    const auto &l10n = m_host.localization->l10n();
    const SessionDayVenueGroup &day = *m_host.places->openDay();
    std::weak_ptr<bool> alive = m_host.alive;
    auto back = [this, alive] {
        if (auto a = alive.lock(); a && *a) {
            m_host.places->returnToLibrary();
            m_host.scheduleRebuild();
        }
    };
    // Import, export videos, export day, as far as each is offered; the commands of the day's
    // actions area (dayCommands) follow.
    const auto buildCommands = [this, alive, &day, &l10n] {
        QList<QWidget *> commands;
        // The buttons outlast this call, so they hold copies: the export commands this list, the
        // import command the whole day.
        const QList<SessionRecordingSummary> daySessions(day.sessions.begin(), day.sessions.end());
        if (m_host.importDayVideos) {
            commands << new DesktopWorkbenchCommand(l10n.sessionImportVideosAction(), QStringLiteral("video_library"),
                [this, alive, day] {
                    if (auto a = alive.lock(); a && *a)
                        importDayVideos(day);
                },
                QStringLiteral("session-day-import-videos"), false, m_dayImportBusy);
        }
        if (auto exportVideo = m_host.exportDayVideo) {
            commands << new DesktopWorkbenchCommand(l10n.desktopDayVideoExportAction(), QStringLiteral("movie"),
                [this, exportVideo, daySessions] { exportVideo(m_host.page, daySessions); }, QStringLiteral("session-day-export-videos"));
        }
        if (auto exportData = m_host.exportData) {
            commands << new DesktopWorkbenchCommand(l10n.sessionBulkExportDayAction(), QStringLiteral("ios_share"),
                [this, exportData, daySessions] { exportData(m_host.page, SessionsDataExportKind::day, daySessions); },
                QStringLiteral("session-day-export-action"));
        }
        if (QWidget *dayCommands = buildDayCommands(day))
            commands << dayCommands;
        return commands;
    };
    const QString date = formatLocaleDateSkeleton(day.date, QStringLiteral("yMMMd"), l10n.localeName());
    // Recorded before either form is built, so formOutgrown compares later widths with the form
    // now on show.
    m_dayWorkspace = dayUsesWorkspace();
    if (*m_dayWorkspace) {
        // The header's commands carry the day's sessions as they were when it was built.
        if (day.sessions != m_dayHeaderSessions) {
            m_dayHeaderSessions = day.sessions;
            ++m_dayHeaderRevision;
        }
        const QString locale = l10n.localeName();
        SessionsLevelWorkbench::Parts parts;
        parts.header.key = QStringList{day.displayName(), QString::number(m_dayHeaderRevision),
            m_dayImportBusy ? QStringLiteral("busy") : QString()}
                               .join(QLatin1Char('/'));
        // The local date is captured by reference, so this builder is valid only until buildDay
        // returns; back and buildCommands are copied.
        parts.header.build = [&, back, buildCommands](QWidget *) -> QWidget * {
            return new DesktopWorkbenchHeader(day.displayName(), date, back, l10n.back(), buildCommands());
        };
        // The key holds the locale alone, so new sessions, another sort order or a moved highlight
        // leave it equal. Those reach the existing grid through refresh, while a new language
        // needs a new bench for its headings.
        parts.bench.key = locale;
        parts.bench.build = [this, &day, &l10n](QWidget *holder) -> QWidget * {
            auto *bench = new QWidget(holder);
            auto *benchColumn = sessionsPageSlot(bench);
            benchColumn->setSpacing(8);
            QFont headingFont = DesktopTheme::font(DesktopTextRole::titleSmall);
            headingFont.setWeight(QFont::DemiBold);
            auto *heading = sessionsPlainLabel(l10n.navSessions(), QStringLiteral("session-day-sessions-heading"), "muted");
            heading->setFont(headingFont);
            benchColumn->addWidget(heading);
            benchColumn->addWidget(buildDaySessions(day), 1);
            return bench;
        };
        parts.bench.refresh = [this, &day](QWidget *bench) {
            if (auto *grid = bench->findChild<DesktopDataGrid *>())
                fillDaySessionsGrid(*grid, day);
        };
        const QString inspectorKey = dayInspectorKey(day);
        // The outline state is added for the side inspector only, as the stacked one has no track
        // card: going from "loading" to "loaded" changes this key and leaves the stacked key
        // alone.
        parts.inspector = {inspectorKey + QStringLiteral("/") + dayOutlineState(day),
            [this, &day](QWidget *) { return buildDayWorkspaceInspector(day, false); }, {}};
        parts.stackedInspector = {inspectorKey, [this, &day](QWidget *) { return buildDayWorkspaceInspector(day, true); }, {}};
        return m_host.placeLevel(dayForm(day), std::move(parts),
            {QStringLiteral("session-day-workspace-bench"), QStringLiteral("session-day-workspace-seam"),
                QStringLiteral("session-day-workspace-inspector"), QStringLiteral("session-day-workspace-stack")});
    }
    // The narrow page of the same day in the same language takes a change in place: only the
    // header (its commands carry the day's sessions), the outline card or a row that shows
    // something else is made anew.
    const bool inPlace = m_narrowDay && m_narrowDayForm == dayForm(day);
    // This revision is advanced in narrowDayKey, so narrowPageStands has to run before buildDay
    // for changed sessions to reach the header.
    const QString headerKey = QStringList{day.displayName(), QString::number(m_narrowDayRevision),
        m_dayImportBusy ? QStringLiteral("busy") : QString()}
                                  .join(QLatin1Char('/'));
    // Read before buildDayTrackHero, which clears the failed mark. Read afterwards, it would start
    // the next load and name the failed card "loading".
    const QString cardKey = dayOutlineState(day);
    SessionDayPage::Inputs in;
    in.day = day;
    in.l10n = &l10n;
    // Left unset when its key is unchanged, which tells the in-place update to keep the header it
    // has; the track card works the same way. A new page needs both.
    if (!inPlace || headerKey != m_narrowHeaderKey)
        in.header = sessionDayPageHeader(day.displayName(), date, back, l10n.back(), buildCommands());
    if (!inPlace || cardKey != m_narrowCardKey)
        in.trackCard = buildDayTrackHero(day);
    m_narrowHeaderKey = headerKey;
    m_narrowCardKey = cardKey;
    // The marks and the all-time flag are handed over on each pass, in place or not, because they
    // can change while the sessions stay equal.
    const auto bests = bestLaps();
    in.dayOwnsAllTimeBest = bests->dayBestIsAllTimeBest(day);
    in.marks = sessionDayBestMarks(day, *bests);
    if (m_host.marksVideo)
        in.hasLocalVideo = [this](const SessionRecordingSummary &session) { return m_host.hasLocalVideo(session); };
    in.onOpenSession = [this, alive](const SessionRecordingSummary &session) {
        std::weak_ptr<bool> later = alive;
        postToLoop([this, later, id = session.id] {
            if (auto a = later.lock(); a && *a && m_host.places->openSessionOfDay(id))
                m_host.scheduleRebuild();
        });
    };
    if (inPlace) {
        // The page is already placed, so null tells the caller there is nothing new to insert.
        m_narrowDay->update(std::move(in));
        return nullptr;
    }
    m_narrowDay = new SessionDayPage(std::move(in));
    // Stored together with the page: the pair decides on the next call whether it can be updated
    // in place.
    m_narrowDayForm = dayForm(day);
    return m_narrowDay;
}

// Describes everything the narrow page shows. It is more than a getter: it advances the revision
// when the sessions differ and, through dayOutlineState, may start a load. Six parts are joined at
// the least, so the key is never empty and an empty one can stand for no day in narrowPageStands.
QString DesktopSessionDayWorkspace::narrowDayKey(const SessionDayVenueGroup &day)
{
    if (day.sessions != m_narrowDaySessions) {
        m_narrowDaySessions = day.sessions;
        ++m_narrowDayRevision;
    }
    const auto bests = bestLaps();
    QStringList key{m_host.localization->l10n().localeName(), day.displayName(), QString::number(m_narrowDayRevision),
        m_dayImportBusy ? QStringLiteral("busy") : QString(), dayOutlineState(day),
        bests->dayBestIsAllTimeBest(day) ? QStringLiteral("all-time-best") : QString()};
    for (const SessionDayBestMark mark : sessionDayBestMarks(day, *bests))
        key << QString::number(int(mark));
    if (m_host.marksVideo) {
        for (const SessionRecordingSummary &session : day.sessions) {
            // Unknown, present and absent stay distinct, so an answer that arrives later changes
            // the key. Three sessions in these states add "?/video/-".
            const auto video = m_host.hasLocalVideo(session);
            key << (!video ? QStringLiteral("?") : *video ? QStringLiteral("video") : QStringLiteral("-"));
        }
    }
    return key.join(QLatin1Char('/'));
}

QWidget *DesktopSessionDayWorkspace::buildDayCommands(const SessionDayVenueGroup &day)
{
    return sessionsCommandRow(m_host.dayCommands, QStringLiteral("session-day-actions"),
        QStringLiteral("session-day-action-"), m_host.localization->l10n(), m_host.page, m_host.alive, day);
}

// Makes the hero from whatever is cached, asking for the outline first if needed. While a load
// runs the hero gets no outline and failed is false; after a failure it gets no outline and failed
// is true.
QWidget *DesktopSessionDayWorkspace::buildDayTrackHero(const SessionDayVenueGroup &day)
{
    const QString key = day.key();
    // remove reports whether the mark was there and clears it in the same step. This showing then
    // skips the request, and the next one finds the day in neither container and asks again.
    const bool failed = m_failedDayOutlines.remove(key);
    if (!failed)
        requestDayOutline(day);
    auto *hero = new SessionDayTrackHero(failed ? std::nullopt : m_dayOutlines.value(key), failed, m_host.localization->l10n());
    hero->setFixedHeight(160);
    return hero;
}

// Starts at most one load per day key at a time. A day that is loading, loaded or marked failed is
// left alone, so this can be called from each key and each build.
void DesktopSessionDayWorkspace::requestDayOutline(const SessionDayVenueGroup &day)
{
    const QString key = day.key();
    if (!m_failedDayOutlines.contains(key) && !m_dayOutlines.contains(key)) {
        if (!m_host.dayTrackOutlineLoader) {
            // Without a loader an empty outline is stored as if loaded, which settles the state
            // and stops further requests.
            m_dayOutlines.insert(key, SessionDayTrackOutline{});
        } else {
            // Entered before the load starts, so that a request made during the load finds the key
            // and does not start a second one.
            m_dayOutlines.insert(key, std::nullopt);
            // The lambda captures nothing because it is gone after this statement, while a
            // coroutine keeps its parameters in its own frame. day is passed by value for the same
            // reason; loader is a plain pointer and must stay valid until the load ends.
            startDetached([](DesktopSessionDayWorkspace *self, std::weak_ptr<bool> alive, PlaybackSessionDayTrackOutlineLoader *loader,
                              SessionDayVenueGroup day) -> QCoro::Task<> {
                // Taken now because day is moved into load below.
                const QString key = day.key();
                std::optional<SessionDayTrackOutline> outline;
                try {
                    outline = co_await loader->load(std::move(day));
                } catch (...) {
                    AppLog::of("desktop_sessions")
                        .warning(QStringLiteral("Track outline load failed; showing the empty hero."),
                            {{"operation", "load_day_track_outline"}, {"error_type", ErrorInfo::current().typeName.toStdString()}});
                }
                // The workspace may have gone during the wait, so the flag is checked before self
                // is touched; a late result is then dropped.
                auto a = alive.lock();
                if (!a || !*a)
                    co_return;
                if (outline) {
                    self->m_dayOutlines.insert(key, std::move(outline));
                } else {
                    // Shown failed once, then asked again on the next showing.
                    self->m_dayOutlines.remove(key);
                    self->m_failedDayOutlines.insert(key);
                }
                // Needed for success and failure alike: the state word has changed from "loading",
                // so the rebuild finds different keys and replaces the card.
                self->m_host.scheduleRebuild();
            }(this, m_host.alive, m_host.dayTrackOutlineLoader, day));
        }
    }
}

} // namespace quintrel
