/*
 * Fills the library level of the sessions page: a filter bar, a bench with the track-day grid, the
 * fastest-lap grid or a state panel, and an inspector in a side and a stacked form. place() is the
 * hub: it reads the host's models and this object's filter, sort, grouping and selection, and
 * describes each part by a key, a builder and sometimes a refresher. Signal handlers change that
 * state and ask the host for a rebuild instead of touching the grids. Button and grid callbacks
 * first check a weak token from the host, so a late click does nothing once the token has expired
 * or turned false.
 */
#include "apps/desktop/features/sessions/presentation/sessions_library_level.h"
#include "apps/desktop/features/sessions/presentation/sessions_page_parts.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QEvent>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

constexpr int kSessionsFilterFieldWidth = 240;
constexpr int kSessionsTrackDaysCompactWidth = 520;
constexpr int kSessionsOpenButtonWidth = 40;
// The fastest-laps bench shows its group-by control from this height; the filter bar takes
// about the allowance above it.
constexpr int kSessionsGroupByLeastBench = 124;
constexpr int kSessionsFilterBarAllowance = 56;

// Reports a widget's width each time it is resized.
class SessionsStripWidthWatch final : public QObject {
public:
    // The strip is the watch's parent, so both go together. The caller still has to install the
    // watch as an event filter.
    SessionsStripWidthWatch(QWidget *strip, std::function<void(int)> resized) : QObject(strip), m_resized(std::move(resized)) {}

    // Qt sets a widget's new size before it delivers the resize event, so width() is already the
    // new one here. Returning false lets the strip handle the event as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            if (auto *strip = qobject_cast<QWidget *>(watched))
                m_resized(strip->width());
        return false;
    }

private:
    std::function<void(int)> m_resized;
};

// Holds a button's least width at its size hint.
void holdSessionsChipLeastWidth(QWidget &button)
{
    // Font, style and show events come repeatedly; when the width is already right they end here,
    // without invalidating the layout of every ancestor.
    if (button.minimumWidth() == button.sizeHint().width())
        return;
    button.setMinimumWidth(button.sizeHint().width());
    // the rows around it were laid out for the old width
    for (QWidget *around = button.parentWidget(); around; around = around->parentWidget())
        if (QLayout *layout = around->layout())
            layout->invalidate();
}

// Holds a button's least width at its size hint whenever its font or style changes.
class SessionsChipLeastWidth final : public QObject {
public:
    explicit SessionsChipLeastWidth(QWidget *button) : QObject(button) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            if (auto *button = qobject_cast<QWidget *>(watched))
                holdSessionsChipLeastWidth(*button);
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

SessionsLibraryLevel::SessionsLibraryLevel(Host host, QObject *parent) : QObject(parent), m_host(std::move(host)) {}

// place() puts the state panel in the bench when this is false. A ready library can still end with
// the state panel, when the current view has no row to show.
bool SessionsLibraryLevel::ready() const
{
    return !m_host.viewModel->loading() && !m_host.viewModel->error() && !m_host.viewModel->isEmpty();
}

int SessionsLibraryLevel::width() const
{
    return m_host.page->width();
}

int SessionsLibraryLevel::height() const
{
    return m_host.page->height();
}

// False until a strip has been built and arranged, so an early resize has nothing to compare and
// changes nothing.
bool SessionsLibraryLevel::filterBarOutgrown() const
{
    return m_filterStrip && m_filterArrangement && *m_filterArrangement != filterArrangementNow();
}

// Runs from the header's refresher and from the strip's deferred resize. It moves the existing
// widgets instead of making new ones, so text being typed in the filter field stays.
void SessionsLibraryLevel::fitFilterBar()
{
    if (filterBarOutgrown())
        arrangeFilterBar(*m_filterStrip, filterArrangementNow());
}

// A page 180 high leaves 180 - 56 = 124 for the bench, just enough to show the control; at 179 it
// is hidden. A height of zero or less means there is no usable size yet and counts as shown.
bool SessionsLibraryLevel::groupByShown() const
{
    return height() <= 0 || height() - kSessionsFilterBarAllowance >= kSessionsGroupByLeastBench;
}

// Compares the present height with the choice recorded by the last place(). Track days and state
// panels record none, so a bench without the control is never reported as outgrown.
bool SessionsLibraryLevel::benchOutgrown() const
{
    return m_placedGroupByShown && *m_placedGroupByShown != groupByShown();
}

// Has three ways out: a library that is not ready, the track-day view, and the fastest-lap view at
// the end. Each one describes all four parts, and the host decides through the keys what is really
// built again.
QWidget *SessionsLibraryLevel::place()
{
    // Every part is built, or brought up to date, before this returns: the parts hold
    // references into this frame.
    const auto &l10n = m_host.localization->l10n();
    const QString locale = l10n.localeName();
    const bool trackDays = m_host.places->view() == SessionLibraryView::trackDays;
    const auto place = [this](SessionsLevelWorkbench::Parts parts) {
        return m_host.placeLevel(libraryForm(), std::move(parts),
            {QStringLiteral("sessions-library-bench"), QStringLiteral("sessions-library-seam"),
                QStringLiteral("sessions-library-inspector"), QStringLiteral("sessions-library-stack")});
    };
    SessionsLevelWorkbench::Parts parts;
    // The page's size only re-arranges the filter bar's widgets: it is no part of the key.
    parts.header.key = QStringList{locale, m_host.importing() ? QStringLiteral("importing") : QString()}.join(QLatin1Char('/'));
    // For the locale "en" the key is "en/", or "en/importing" during an import. Starting or ending
    // an import therefore makes the bar anew, which is needed because the import command gets its
    // action only when it is made.
    parts.header.build = [this](QWidget *holder) { return buildFilterBar(holder); };
    // The export command is looked up by name because it exists only when the host can export. Its
    // enabled state follows the session list, which is not in the key and so has to be set here.
    parts.header.refresh = [this](QWidget *strip) {
        if (auto *exportCommand = strip->findChild<QWidget *>(QStringLiteral("sessions-library-export")))
            exportCommand->setEnabled(libraryExportable());
        fitFilterBar();
    };
    const auto emptyInspector = [](QWidget *holder) { return new QWidget(holder); };
    // The fixed key keeps one blank widget in place across updates. Both inspectors start this
    // way, and the branches below replace them once the library is ready.
    parts.inspector = {QStringLiteral("none"), emptyInspector, {}};
    parts.stackedInspector = {QStringLiteral("none"), emptyInspector, {}};
    // The panel has no refresher, so whatever it shows has to be reflected in its key.
    // statePanelKey() tests the same states as buildStatePanel() for that reason.
    const auto statePanel = [this, trackDays, locale](SessionsLevelWorkbench::Part &part) {
        part.key = QStringList{QStringLiteral("state"), locale, statePanelKey(trackDays)}.join(QLatin1Char('/'));
        part.build = [this, trackDays](QWidget *holder) { return buildStatePanel(trackDays, holder); };
    };
    // Cleared before any branch is taken, so a value from an earlier fastest-lap bench cannot make
    // benchOutgrown() report on a bench that has no such control. Only the fastest-lap branch sets
    // it again.
    m_placedGroupByShown.reset();
    if (!ready()) {
        statePanel(parts.bench);
        return place(std::move(parts));
    }
    if (trackDays) {
        const auto &rows = m_host.dayRows();
        const SessionDayRow *inspected = nullptr;
        for (const SessionDayRow &row : rows) {
            if (m_host.places->selectedDayKey() == row.key())
                inspected = &row;
        }
        // When no row has the selected day's key, the first row is inspected. The fallback is not
        // written back to the host's places, so the earlier selection counts again if its row
        // returns.
        if (!inspected && !rows.empty())
            inspected = &rows.front();
        if (rows.empty()) {
            statePanel(parts.bench);
        } else {
            // Only the language is in the key. New rows, another sort or another selection reach
            // the existing grid through the refresher, and the grid widget itself stays.
            parts.bench.key = QStringLiteral("days/") + locale;
            parts.bench.build = [this, &rows](QWidget *holder) { return buildTrackDaysBench(rows, holder); };
            parts.bench.refresh = [this, &rows](QWidget *bench) {
                if (auto *grid = qobject_cast<DesktopDataGrid *>(bench))
                    fillTrackDaysGrid(*grid, rows);
            };
        }
        if (!inspected) {
            // No day to inspect: the inspector says how to get one.
            const auto empty = [this](const QString &key) {
                // Returns a builder rather than a widget, because the side and the stacked
                // inspector each need a pane of their own: a widget can stand under only one
                // parent.
                return [this, key](QWidget *holder) -> QWidget * {
                    auto *pane = new QWidget(holder);
                    pane->setObjectName(key);
                    auto *column = new QVBoxLayout(pane);
                    column->setContentsMargins(12, 12, 12, 12);
                    auto *text = sessionsPlainLabel(m_host.localization->l10n().desktopInspectorNoSelection(),
                        QStringLiteral("session-day-inspector-empty"), "muted");
                    text->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
                    text->setWordWrap(true);
                    column->addWidget(text);
                    column->addStretch(1);
                    return pane;
                };
            };
            parts.inspector = {QStringLiteral("empty/") + locale, empty(QStringLiteral("session-day-inspector-side")), {}};
            parts.stackedInspector = {QStringLiteral("empty/") + locale, empty(QStringLiteral("session-day-inspector-stacked")), {}};
            return place(std::move(parts));
        }
        const QString key = inspected->key();
        // The day inspector has no refresher either, so the row's signature is in the key: when
        // the signature changes, by another day or by new data, both panes are built again.
        const QString inspectorKey = QStringList{locale, sessionsDayRowSignature(*inspected)}.join(QLatin1Char('/'));
        const auto inspector = [this, inspected, key](bool stacked) {
            // The row pointer is used only while the pane is being built.
            return [this, inspected, key, stacked](QWidget *) -> QWidget * {
                std::weak_ptr<bool> alive = m_host.alive;
                // This callback stays with the pane long after the rows may have been replaced, so
                // it takes the day's key by value and not the row.
                auto open = [this, alive, key] {
                    if (auto a = alive.lock(); a && *a)
                        m_host.openDay(key);
                };
                QWidget *pane = m_host.dayInspector(inspected, stacked, open);
                pane->setObjectName(stacked ? QStringLiteral("session-day-inspector-stacked") : QStringLiteral("session-day-inspector-side"));
                return pane;
            };
        };
        parts.inspector = {inspectorKey, inspector(false), {}};
        parts.stackedInspector = {inspectorKey, inspector(true), {}};
        return place(std::move(parts));
    }
    const auto records = m_host.records->records(m_host.viewModel->sessions());
    // Built again only when the records (replaced, never changed in place), filter, grouping or sort changed.
    if (records != m_entriesRecords || m_query != m_entriesQuery || m_grouping != m_entriesGrouping
        || m_recordSort != m_entriesSort) {
        // Filtering comes first, so grouping and sorting see only the laps that match. The four
        // inputs are stored with the result for the next comparison: clicking another row changes
        // none of them and reuses the entries, while typing a letter changes the query and builds
        // them again.
        m_entries = buildFastestLapEntries(filterFastestLaps(*records, m_query), m_grouping, m_recordSort);
        m_entriesRecords = records;
        m_entriesQuery = m_query;
        m_entriesGrouping = m_grouping;
        m_entriesSort = m_recordSort;
    }
    // A reference to the member, not a copy: the builders below and the inspected record point
    // into it and hold only until the entries are next built.
    const std::vector<FastestLapEntry> &entries = m_entries;
    // The inspected record: by key, else the same session's, else the first.
    const SessionTrackRecord *inspected = nullptr;
    const SessionTrackRecord *sameSession = nullptr;
    // Say the entries hold lap A of session 1 and lap B of session 2. A stored key that matches
    // neither, with a stored session id of 2, leads to B; with no match for the id either, the
    // result is A. When a session has several laps listed, its first entry is taken.
    for (const FastestLapEntry &entry : entries) {
        // An entry can come without a record, and then there is no lap to inspect. The last loop
        // skips such entries as well.
        if (!entry.record)
            continue;
        if (!inspected && m_inspectedRecordKey == entry.key)
            inspected = &*entry.record;
        if (!sameSession && m_inspectedRecordSessionId == entry.record->session.id)
            sameSession = &*entry.record;
    }
    if (!inspected)
        inspected = sameSession;
    for (const FastestLapEntry &entry : entries) {
        if (!inspected && entry.record)
            inspected = &*entry.record;
    }
    // Still null only when no entry has a record, as when the filter matches nothing.
    if (!inspected) {
        statePanel(parts.bench);
    } else {
        // Recorded and put in the key together: when the height crosses the limit the key gains or
        // loses its "grouped" ending, and the bench is built with or without the control. Filter,
        // sort and selection are left out of the key because the refresher handles them.
        m_placedGroupByShown = groupByShown();
        parts.bench.key = QStringList{QStringLiteral("laps"), locale, fastestLapGroupingName(m_grouping),
            *m_placedGroupByShown ? QStringLiteral("grouped") : QString()}.join(QLatin1Char('/'));
        parts.bench.build = [this, &entries, inspected](QWidget *) { return buildFastestLapsBench(entries, inspected); };
        parts.bench.refresh = [this, &entries, inspected](QWidget *bench) {
            if (auto *grid = bench->findChild<DesktopDataGrid *>())
                fillFastestLapsGrid(*grid, entries, *inspected);
        };
    }
    // Without an inspected record the key is just the locale and a slash, and both builders make
    // the pane that says nothing is selected.
    const QString inspectorKey = QStringList{locale, inspected ? sessionsRecordSignature(*inspected) : QString()}.join(QLatin1Char('/'));
    parts.inspector = {inspectorKey, [this, inspected](QWidget *) { return buildRecordInspector(inspected, false); }, {}};
    parts.stackedInspector = {inspectorKey, [this, inspected](QWidget *) { return buildRecordInspector(inspected, true); }, {}};
    return place(std::move(parts));
}

bool SessionsLibraryLevel::libraryExportable() const
{
    // Nothing to export while the list loads or when it holds no session.
    const auto &sessions = m_host.viewModel->sessions();
    return !m_host.viewModel->loading() && sessions && !sessions->empty();
}

QString SessionsLibraryLevel::form() const
{
    // Another language builds the level anew.
    const QString locale = m_host.localization->l10n().localeName();
    return (m_host.places->view() == SessionLibraryView::trackDays ? QStringLiteral("library/trackDays/") : QStringLiteral("library/fastestLaps/"))
        + locale;
}

// Loading is tested before an error and an error before emptiness, the same order
// buildStatePanel() uses. With another order the key could stay the same while the panel should
// say something else.
QString SessionsLibraryLevel::statePanelKey(bool trackDays) const
{
    if (m_host.viewModel->loading())
        return QStringLiteral("loading");
    // The kind and the message are both in the key, with -1 standing for no kind, as in
    // "error/-1/" followed by the message. A different failure therefore gives a new panel.
    if (const auto &error = m_host.viewModel->error())
        return QStringLiteral("error/") + QString::number(m_host.viewModel->errorKind() ? int(*m_host.viewModel->errorKind()) : -1) + QLatin1Char('/') + *error;
    if (m_host.viewModel->isEmpty())
        return QStringLiteral("empty");
    if (trackDays)
        return QStringLiteral("no-days");
    // A query of blanks alone counts as no query, here and in the panel's text.
    return m_query.trimmed().isEmpty() ? QStringLiteral("no-laps") : QStringLiteral("no-laps-matching");
}

// The page's size gives a first answer, which the measured strip can overrule. If one row needs
// 900 and the strip got 850, the bar is stacked on a page at least 400 high and compact on a lower
// one. The 900 is remembered after leaving the one row, so the bar returns to it only when the
// strip is wide enough and does not flip back and forth.
SessionsFilterBarArrangement SessionsLibraryLevel::filterArrangementNow() const
{
    const SessionsFilterBarArrangement byWidth = sessionsFilterBarArrangement(width(), desktopTextScale(m_host.page), height());
    if (byWidth == SessionsFilterBarArrangement::wide && m_wideFilterBarWidth && m_filterStripWidth > 0
        && *m_wideFilterBarWidth > m_filterStripWidth)
        return height() >= 400 ? SessionsFilterBarArrangement::stacked : SessionsFilterBarArrangement::compact;
    return byWidth;
}

QWidget *SessionsLibraryLevel::buildFilterBar(QWidget *parent)
{
    QWidget *strip = makeFilterBar(parent);
    // Set before the watch is installed, since the watch ignores reports from any strip other than
    // this one.
    m_filterStrip = strip;
    arrangeFilterBar(*strip, filterArrangementNow());
    // long labels (German, say) can make the one row wider than the column it gets: the strip
    // tells its width and, in one row, what it needs, once both are known
    std::weak_ptr<bool> alive = m_host.alive;
    strip->installEventFilter(new SessionsStripWidthWatch(strip, [this, alive, strip](int stripWidth) {
        auto a = alive.lock();
        // A strip that has been replaced can still be resized before it is deleted; its width must
        // not overwrite that of the current one.
        if (!a || !*a || strip != m_filterStrip)
            return;
        m_filterStripWidth = stripWidth;
        // The size hint tells what one full row needs only while the bar is in that arrangement.
        // Stacked or compact it would be smaller, and the bar would wrongly seem to fit in one
        // row.
        if (m_filterArrangement == SessionsFilterBarArrangement::wide)
            m_wideFilterBarWidth = strip->sizeHint().width();
        // re-arranged after the strip's resize, not inside it
        if (filterBarOutgrown())
            QTimer::singleShot(0, this, [this, alive] {
                // Several resizes can queue several of these calls. The arrangement is worked out
                // afresh in each, so the first one adapts the bar and the others find nothing left
                // to do.
                if (auto a = alive.lock(); a && *a)
                    fitFilterBar();
            });
    }));
    return strip;
}

// Changes the direction, spacing and labels of a bar that already exists. It serves the first
// build as well as every later change of size, so each property it sets for one arrangement is set
// back for the others.
void SessionsLibraryLevel::arrangeFilterBar(QWidget &strip, SessionsFilterBarArrangement arrangement)
{
    // Recorded before the widgets change, so that a resize caused by the changes below is compared
    // with the new arrangement and not the old one.
    m_filterArrangement = arrangement;
    const bool stacked = arrangement == SessionsFilterBarArrangement::stacked;
    const bool compact = arrangement == SessionsFilterBarArrangement::compact;
    if (auto *row = qobject_cast<QBoxLayout *>(strip.layout())) {
        row->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        row->setSpacing(stacked ? 8 : 12);
    }
    // The view chips show their icons alone when compact, their labels as tooltips.
    for (QPushButton *segment : strip.findChildren<QPushButton *>()) {
        if (!segment->objectName().startsWith(QStringLiteral("sessions-library-view-")))
            continue;
        // The accessible name carries the label while the text is empty, and the text is restored
        // from it when the bar leaves the compact form. makeFilterBar() must therefore set it on
        // every view chip.
        segment->setText(compact ? QString() : segment->accessibleName());
        segment->setToolTip(compact ? segment->accessibleName() : QString());
        // one not polished yet takes its least width as it is polished: measured now, it would
        // be polished early, before it stands in the window
        if (segment->testAttribute(Qt::WA_WState_Polished))
            holdSessionsChipLeastWidth(*segment);
    }
    for (DesktopWorkbenchCommand *command : strip.findChildren<DesktopWorkbenchCommand *>())
        command->setCompact(compact);
}

// Makes the widgets in a neutral row and leaves the arrangement to buildFilterBar(), which calls
// arrangeFilterBar() right after.
QWidget *SessionsLibraryLevel::makeFilterBar(QWidget *parent)
{
    const auto &l10n = m_host.localization->l10n();
    auto *strip = new QWidget(parent);
    strip->setObjectName(QStringLiteral("sessions-filter-strip"));
    // its direction and spacing follow the arrangement
    auto *row = new QBoxLayout(QBoxLayout::LeftToRight, strip);
    row->setContentsMargins(0, 0, 0, 8);

    // Every part is made where it stands: moved there afterwards, each would take its style again.
    auto *selector = new QWidget(strip);
    selector->setObjectName(QStringLiteral("sessions-library-view"));
    auto *segments = new QHBoxLayout(selector);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // A button group is exclusive by default: checking one view unchecks the other, and a click on
    // the checked chip cannot leave both unchecked.
    auto *group = new QButtonGroup(selector);
    const struct {
        SessionLibraryView view;
        QString name, label, icon;
    } views[] = {
        {SessionLibraryView::trackDays, QStringLiteral("trackDays"), l10n.desktopSessionsViewTrackDays(), QStringLiteral("calendar_today")},
        {SessionLibraryView::fastestLaps, QStringLiteral("fastestLaps"), l10n.sessionsViewFastestLaps(), QStringLiteral("emoji_events")},
    };
    std::weak_ptr<bool> alive = m_host.alive;
    for (const auto &v : views) {
        auto *segment = new QPushButton(desktopIcon(v.icon, DesktopColors::of(DesktopColors::onSurface), 16), v.label, selector);
        segment->setAccessibleName(v.label);
        segment->setObjectName(QStringLiteral("sessions-library-view-") + v.name);
        segment->setCheckable(true);
        segment->setChecked(m_host.places->view() == v.view);
        segment->setProperty("variant", QStringLiteral("chip"));
        // the chip keeps its whole label and icon: its least width follows the font and style it
        // ends up with, which arrive after it is made
        segment->installEventFilter(new SessionsChipLeastWidth(segment));
        group->addButton(segment);
        segments->addWidget(segment);
        // Copied out because the table of views is local to this call, while the click handler
        // lives as long as the chip.
        const SessionLibraryView view = v.view;
        connect(segment, &QPushButton::clicked, this, [this, alive, view] {
            // A rebuild is scheduled only when setView() returns true.
            if (auto a = alive.lock(); a && *a && m_host.places->setView(view))
                m_host.scheduleRebuild();
        });
    }
    row->addWidget(selector, 0, Qt::AlignLeading);

    // The field and the commands wrap onto a second line when a longer language needs more room
    // than the line has, instead of squeezing the view selector and themselves until cut.
    auto *fields = new DesktopWrapRow(Qt::AlignLeading | Qt::AlignVCenter, 12, 8, strip);
    fields->setObjectName(QStringLiteral("sessions-filter-field-line"));
    m_filter = new QLineEdit(fields);
    m_filter->setObjectName(QStringLiteral("sessions-filter-field"));
    m_filter->setPlaceholderText(l10n.desktopFilterTracks());
    m_filter->addAction(desktopIcon(QStringLiteral("search"), DesktopColors::of(DesktopColors::onSurfaceVariant), 16),
        QLineEdit::LeadingPosition);
    m_filter->setFixedWidth(kSessionsFilterFieldWidth);
    // Puts the current query back into a newly made field. setText() does not emit textEdited,
    // which reports the user's own edits only, so restoring the text starts no rebuild.
    m_filter->setText(m_query);
    connect(m_filter, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The query is stored at once, while the list follows with the scheduled rebuild. The
        // field is not made again for it, since the query is not in the header's key.
        m_query = text;
        m_host.scheduleRebuild();
    });
    fields->addItem(m_filter);
    if (m_host.canImport) {
        // Left empty while an import is running, so the command is then made without an action.
        std::function<void()> run;
        if (!m_host.importing())
            run = [this, alive] {
                if (auto a = alive.lock(); a && *a)
                    m_host.importSessions();
            };
        fields->addItem(new DesktopWorkbenchCommand(l10n.desktopImportSession(), QStringLiteral("download"), std::move(run),
            QStringLiteral("sessions-import"), false, false, false, fields));
    }
    if (auto exportData = m_host.exportData) {
        auto *exportCommand = new DesktopWorkbenchCommand(l10n.sessionBulkExportAction(), QStringLiteral("ios_share"),
            [this, alive, exportData] {
                auto a = alive.lock();
                if (!a || !*a)
                    return;
                // Every listed session: the filter does not narrow an export of the library.
                QList<SessionRecordingSummary> all;
                // The sessions are read at the click and not when the bar is made, so the export
                // takes the list as it stands then. With no list loaded, an empty one is passed
                // on.
                if (const auto &sessions = m_host.viewModel->sessions())
                    all = QList<SessionRecordingSummary>(sessions->begin(), sessions->end());
                exportData(m_host.page, SessionsDataExportKind::library, all);
            },
            QStringLiteral("sessions-library-export"), false, false, false, fields);
        exportCommand->setEnabled(libraryExportable());
        fields->addItem(exportCommand);
    }
    row->addWidget(fields, 1);
    return strip;
}

// Shows a spinner, an error with a retry button, or a line saying why there is nothing to list.
// The stretches above and below keep the content in the middle of the bench.
QWidget *SessionsLibraryLevel::buildStatePanel(bool trackDays, QWidget *parent)
{
    const auto &l10n = m_host.localization->l10n();
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("sessions-library-state"));
    auto *column = new QVBoxLayout(panel);
    column->addStretch(1);
    auto centred = [column](QWidget *w) { column->addWidget(w, 0, Qt::AlignHCenter); };
    // A wrapping text takes the panel's width and centres its lines itself: an aligned item
    // keeps its one-line height and cuts the lines above and below.
    auto wrapped = [column](QLabel *label) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    };
    if (m_host.viewModel->loading()) {
        centred(new DesktopSpinner(24, 2));
    } else if (const auto &error = m_host.viewModel->error()) {
        column->setSpacing(0);
        auto *icon = new QLabel;
        icon->setObjectName(QStringLiteral("sessions-library-error-icon"));
        icon->setPixmap(desktopIconPixmap(QStringLiteral("error_outline"), DesktopColors::of(DesktopColors::error), 32));
        centred(icon);
        column->addSpacing(8);
        wrapped(sessionsPlainLabel(l10n.desktopSessionsLoadError(), QStringLiteral("sessions-library-error")));
        column->addSpacing(4);
        // The model's own message is the detail only when no better text is known: a missing
        // permission and an offline state each have a translated sentence that replaces it.
        QString detail = *error;
        if (m_host.viewModel->errorKind() == SessionLibraryErrorKind::permissionDenied)
            detail = l10n.desktopSessionsLoadErrorPermission();
        else if (m_host.viewModel->errorKind() == SessionLibraryErrorKind::offline)
            detail = l10n.desktopSessionsLoadErrorOffline();
        wrapped(sessionsPlainLabel(detail, QStringLiteral("sessions-library-error-detail"), "muted"));
        column->addSpacing(12);
        auto *retry = new QPushButton(l10n.retryAction());
        retry->setObjectName(QStringLiteral("sessions-library-retry"));
        retry->setProperty("variant", QStringLiteral("filled"));
        std::weak_ptr<bool> alive = m_host.alive;
        connect(retry, &QPushButton::clicked, this, [this, alive] {
            if (auto a = alive.lock(); a && *a)
                startDetached(m_host.viewModel->load());
        });
        centred(retry);
    } else {
        QString text;
        // An empty library is named first, whatever the view. Only when there are sessions does
        // the view decide whether the text speaks of days or of laps.
        if (m_host.viewModel->isEmpty())
            text = l10n.desktopSessionsEmpty();
        else if (trackDays)
            text = l10n.desktopFilterNoMatches();
        else
            text = m_query.trimmed().isEmpty() ? l10n.fastestLapsEmpty() : l10n.desktopFastestLapsNoMatches();
        wrapped(sessionsPlainLabel(text, QStringLiteral("sessions-library-empty"), "muted"));
    }
    column->addStretch(1);
    return panel;
}

// Runs when the bench's key changes, not on each update. The handlers connected here therefore
// read the present state through the host and take nothing from the rows they were built with.
QWidget *SessionsLibraryLevel::buildTrackDaysBench(const std::vector<SessionDayRow> &rows, QWidget *parent)
{
    const auto &l10n = m_host.localization->l10n();
    DesktopDataGrid::Options options = sessionsGridOptions(QStringLiteral("session-day"));
    options.compactWidth = kSessionsTrackDaysCompactWidth;
    options.disclosureTooltip = l10n.desktopInspectorOpenDay();
    options.trailingWidth = kSessionsOpenButtonWidth;
    std::weak_ptr<bool> alive = m_host.alive;
    // The row menu: open the day, and export its sessions' data where that exists.
    options.contextMenu = [this, alive, openLabel = l10n.desktopInspectorOpenDay(), exportLabel = l10n.sessionBulkExportDayAction()](
                              QMenu &menu, const QString &key) {
        // The labels were captured as strings, because the grid keeps this callback after the
        // building call has returned. The menu's actions take the row's key by value for the same
        // reason.
        QAction *open = menu.addAction(desktopIcon(QStringLiteral("open_in_full"), DesktopColors::of(DesktopColors::onSurface), 16), openLabel);
        open->setObjectName(QStringLiteral("session-day-menu-open-") + key);
        connect(open, &QAction::triggered, this, [this, alive, key] {
            if (auto a = alive.lock(); a && *a)
                m_host.openDay(key);
        });
        if (!m_host.exportData)
            return;
        QAction *exportDay = menu.addAction(desktopIcon(QStringLiteral("ios_share"), DesktopColors::of(DesktopColors::onSurface), 16), exportLabel);
        exportDay->setObjectName(QStringLiteral("session-day-menu-export-") + key);
        connect(exportDay, &QAction::triggered, this, [this, alive, key] {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            // The day is searched again by its key at the moment of the click, as the rows may
            // have been replaced since the menu was opened. If the day is gone, nothing is
            // exported.
            for (const SessionDayRow &row : m_host.dayRows()) {
                if (row.key() == key)
                    m_host.exportData(m_host.page, SessionsDataExportKind::day,
                        QList<SessionRecordingSummary>(row.group->sessions.begin(), row.group->sessions.end()));
            }
        });
    };
    auto *grid = new DesktopDataGrid(options, parent);
    grid->model().setColumns(sessionDayColumns(l10n));
    fillTrackDaysGrid(*grid, rows);
    grid->retranslate(l10n);
    connect(grid, &DesktopDataGrid::sortRequested, this, [this, alive](const QString &name) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // A column name that is not recognised leaves the sort as it is and causes no rebuild.
        if (auto column = sessionTableColumnNamed(name)) {
            m_sort = toggledSessionTableSort(m_sort, *column);
            m_host.scheduleRebuild();
        }
    });
    connect(grid, &DesktopDataGrid::selectRequested, this, [this, alive](const QString &key) {
        // Only a selection that selectDay() accepts by returning true schedules a rebuild, which
        // then brings the inspector to the new day.
        if (auto a = alive.lock(); a && *a && m_host.places->selectDay(key))
            m_host.scheduleRebuild();
    });
    connect(grid, &DesktopDataGrid::openRequested, this, [this, alive](const QString &key) {
        if (auto a = alive.lock(); a && *a)
            m_host.openDay(key);
    });
    return grid;
}

// Used for the first fill and for every refresh. The rows must not be empty: rows.front() is
// evaluated even when a day is selected, because value_or() takes its argument ready made. place()
// keeps to this by showing the state panel when there are no rows.
void SessionsLibraryLevel::fillTrackDaysGrid(DesktopDataGrid &grid, const std::vector<SessionDayRow> &rows)
{
    const auto &l10n = m_host.localization->l10n();
    std::vector<DesktopGridEntry> entries;
    entries.reserve(rows.size());
    for (const SessionDayRow &row : rows) {
        entries.push_back(sessionDayEntry(row, l10n.localeName()));
        entries.back().accessibleLabel = l10n.desktopSessionRowSemanticLabel(
            row.group->displayName(), formatLocaleDateSkeleton(row.group->date, QStringLiteral("yMMMd"), l10n.localeName()));
    }
    // The entries go in first, so the selected row is there when it is marked and revealed below.
    grid.model().setEntries(std::move(entries));
    grid.setSort(sessionTableColumnName(m_sort.column), m_sort.ascending);
    const QString selected = m_host.places->selectedDayKey().value_or(rows.front().key());
    grid.setSelectedRowId(selected);
    grid.revealRow(selected);
}


// Builds the grid and, above it, the choice of grouping. The grid is made first because its
// callbacks share a map of records that the first fill has to find in place.
QWidget *SessionsLibraryLevel::buildFastestLapsBench(const std::vector<FastestLapEntry> &entries, const SessionTrackRecord *inspected)
{
    if (!inspected)
        return buildStatePanel(false);
    const auto &l10n = m_host.localization->l10n();
    DesktopDataGrid::Options options = sessionsGridOptions(QStringLiteral("fastest-lap"));
    options.compactWidth = kSessionsTrackDaysCompactWidth;
    options.disclosureTooltip = l10n.desktopFastestLapsOpenSession();
    options.trailingWidth = kSessionsOpenButtonWidth;
    // The blank column is fixed when the grid is made, so another grouping needs another grid; the
    // grouping is part of the bench's key for that reason.
    if (const auto grouped = fastestLapGroupedColumn(m_grouping))
        options.blankColumn = fastestLapColumnName(*grouped);
    // Filled again with each update of the grid in place.
    auto sessionOf = std::make_shared<QHash<QString, SessionTrackRecord>>();
    // The grid's callbacks hold the map through the shared pointer, and this member lets
    // fillFastestLapsGrid() refill the same map later. It has to be set before the first fill
    // below. A new bench gets a new map, while callbacks of the old grid keep theirs.
    m_recordsOfGrid = sessionOf;
    std::weak_ptr<bool> alive = m_host.alive;
    auto openRecord = [this, alive, sessionOf](const QString &key) {
        auto a = alive.lock();
        // Entries without a record are not in the map, so opening such a row does nothing.
        if (!a || !*a || !sessionOf->contains(key))
            return;
        // The record is handed on as a copy out of the map, which may be refilled once the open
        // has led to an update.
        openFastestLap(sessionOf->value(key));
    };
    options.contextMenu = [this, openRecord, label = l10n.desktopFastestLapsOpenSession()](QMenu &menu, const QString &key) {
        QAction *open = menu.addAction(desktopIcon(QStringLiteral("open_in_full"), DesktopColors::of(DesktopColors::onSurface), 16), label);
        open->setObjectName(QStringLiteral("fastest-lap-menu-open-") + key);
        connect(open, &QAction::triggered, this, [openRecord, key] { openRecord(key); });
    };
    auto *grid = new DesktopDataGrid(options);
    grid->model().setColumns(fastestLapColumns(l10n));
    fillFastestLapsGrid(*grid, entries, *inspected);
    grid->retranslate(l10n);
    connect(grid, &DesktopDataGrid::sortRequested, this, [this, alive](const QString &name) {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        if (const auto column = fastestLapColumnNamed(name)) {
            m_recordSort = fastestLapSortClicked(m_recordSort, *column);
            m_host.scheduleRebuild();
        }
    });
    connect(grid, &DesktopDataGrid::selectRequested, this, [this, alive, sessionOf](const QString &key) {
        if (auto a = alive.lock(); a && *a && sessionOf->contains(key)) {
            // The key and the session id are kept together: if the key no longer matches an entry
            // after a change, place() can still find a lap of the same session.
            m_inspectedRecordKey = key;
            m_inspectedRecordSessionId = sessionOf->value(key).session.id;
            m_host.scheduleRebuild();
        }
    });
    connect(grid, &DesktopDataGrid::openRequested, this, openRecord);

    // The group-by control stands above the table while there is room for both.
    auto *bench = new QWidget;
    auto *column = sessionsPageSlot(bench);
    column->setSpacing(8);
    auto *groupBy = new QWidget;
    groupBy->setObjectName(QStringLiteral("fastest-laps-group-by-row"));
    auto *row = new QHBoxLayout(groupBy);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(sessionsPlainLabel(l10n.fastestLapsGroupBy(), {}, "muted"));
    auto *choice = new QComboBox;
    choice->setObjectName(QStringLiteral("fastest-laps-group-by"));
    // The two arrays run in parallel, so a label and its grouping must stand at the same index.
    // The grouping travels as the item's data and is read back from there.
    const SessionTrackRecordGrouping groupings[] = {
        SessionTrackRecordGrouping::none, SessionTrackRecordGrouping::track, SessionTrackRecordGrouping::car};
    const QString labels[] = {l10n.fastestLapsGroupNone(), l10n.fastestLapsGroupTrack(), l10n.fastestLapsGroupCar()};
    for (int i = 0; i < 3; ++i) {
        choice->addItem(labels[i], int(groupings[i]));
        if (groupings[i] == m_grouping)
            choice->setCurrentIndex(i);
    }
    // The signal activated comes only from the user's choice, so the index set in the loop above
    // does not count as a change. It also comes when the same item is chosen again, which
    // setRecordsGrouping() ignores.
    connect(choice, &QComboBox::activated, this, [this, alive, choice](int index) {
        if (auto a = alive.lock(); a && *a)
            setRecordsGrouping(SessionTrackRecordGrouping(choice->itemData(index).toInt()));
    });
    row->addWidget(choice);
    row->addStretch(1);
    // The same test as groupByShown(), whose result is in the bench's key. If the two differed,
    // the bench would be rebuilt at one height and the control would appear at another.
    groupBy->setVisible(height() <= 0 || height() - kSessionsFilterBarAllowance >= kSessionsGroupByLeastBench);
    column->addWidget(groupBy);
    column->addWidget(grid, 1);
    return bench;
}

// Serves the first fill and each refresh, and brings the map of records, the rows, the sort mark
// and the selection to the same entries in one go.
void SessionsLibraryLevel::fillFastestLapsGrid(DesktopDataGrid &grid, const std::vector<FastestLapEntry> &entries, const SessionTrackRecord &inspected)
{
    const auto &l10n = m_host.localization->l10n();
    if (m_recordsOfGrid) {
        // Emptied in place and not replaced by a new map, since the grid's callbacks hold this
        // very one. Records that dropped out of the list can then no longer be opened.
        m_recordsOfGrid->clear();
        for (const FastestLapEntry &entry : entries) {
            if (entry.record)
                m_recordsOfGrid->insert(entry.key, *entry.record);
        }
    }
    std::vector<DesktopGridEntry> gridEntries;
    gridEntries.reserve(entries.size());
    for (const FastestLapEntry &entry : entries) {
        gridEntries.push_back(fastestLapGridEntry(entry, l10n));
        // Only rows that stand for a lap get the spoken label with its name, car and date; the
        // others keep what fastestLapGridEntry() gave them.
        if (entry.record) {
            gridEntries.back().accessibleLabel = l10n.desktopFastestLapRowSemanticLabel(entry.record->displayName(),
                sessionCarDisplayName(entry.record->session.carName, l10n),
                formatLocaleDateSkeleton(entry.record->session.startedAt.date(), QStringLiteral("yMMMd"), l10n.localeName()));
        }
    }
    grid.model().setEntries(std::move(gridEntries));
    grid.setSort(fastestLapColumnName(m_recordSort.column), m_recordSort.ascending);
    // This marks the record place() settled on, which can be a fallback and not the row last
    // clicked. The grid and the inspector thus show the same lap.
    grid.setSelectedRowId(inspected.key());
    grid.revealRow(inspected.key());
}

// Choosing the present grouping again is neither logged nor rebuilt. A new one makes the stored
// entries out of date and changes the bench's key, so the next place() builds both again.
void SessionsLibraryLevel::setRecordsGrouping(SessionTrackRecordGrouping grouping)
{
    if (grouping == m_grouping)
        return;
    AppLog::of("desktop.sessions")
        .debug(QStringLiteral("Fastest laps grouping changed."),
            {{"from", fastestLapGroupingName(m_grouping).toStdString()}, {"to", fastestLapGroupingName(grouping).toStdString()}});
    m_grouping = grouping;
    m_host.scheduleRebuild();
}

// The common end of every way to open a lap: the row itself, its menu and the inspector's button.
void SessionsLibraryLevel::openFastestLap(const SessionTrackRecord &record)
{
    AppLog::of("desktop.sessions")
        .info(QStringLiteral("Session opened from its fastest lap."),
            {{"sessionId", record.session.id.toStdString()}, {"lapNumber", qint64(record.lap.number)},
                {"isAllTimeBest", record.isAllTimeBest()}});
    // Remembered before the session opens, so that the library inspects this lap again when it is
    // next placed, even if another one was inspected when the row was opened.
    m_inspectedRecordKey = record.key();
    m_inspectedRecordSessionId = record.session.id;
    m_host.openSessionById(record.session.id);
}

// Called once for the side and once for the stacked inspector, each with its own object names. A
// null record gives a pane with only the hint that nothing is selected.
QWidget *SessionsLibraryLevel::buildRecordInspector(const SessionTrackRecord *record, bool stacked)
{
    const auto &l10n = m_host.localization->l10n();
    auto *pane = new QWidget;
    pane->setObjectName(stacked ? QStringLiteral("fastest-lap-inspector-stacked") : QStringLiteral("fastest-lap-inspector-side"));
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    if (!record) {
        column->addWidget(sessionsPlainLabel(l10n.desktopFastestLapsNoSelection(), QStringLiteral("fastest-lap-inspector-empty"), "muted"));
        column->addStretch(1);
        return pane;
    }
    std::weak_ptr<bool> alive = m_host.alive;
    auto *open = new QPushButton(l10n.desktopFastestLapsOpenSession());
    open->setObjectName(stacked ? QStringLiteral("fastest-lap-inspector-open-stacked") : QStringLiteral("fastest-lap-inspector-open-side"));
    open->setProperty("variant", QStringLiteral("text"));
    // The record is copied into the handler, because the pointer leads into the stored entries and
    // these can be built again while the button is still on screen.
    connect(open, &QPushButton::clicked, this, [this, alive, chosen = *record] {
        if (auto a = alive.lock(); a && *a)
            openFastestLap(chosen);
    });
    // A session without a car name gets no second line under the title, and the open button is
    // handed to the title to place.
    column->addWidget(new DesktopInspectorTitle(record->displayName(),
        record->session.carName.isEmpty() ? std::nullopt : std::optional<QString>(sessionCarDisplayName(record->session.carName, l10n)), open,
        QStringLiteral("fastest-lap-inspector-title")));
    column->addWidget(new DesktopInspectorRule);
    const bool best = record->isAllTimeBest();
    QList<QWidget *> fields;
    fields << new DesktopInspectorField(l10n.analysisBestLap(), formatLapDurationMs(record->lap.durationMs),
        best ? std::optional<QColor>(DesktopColors::of(kTimingAllTimeBest)) : std::nullopt, std::nullopt, true,
        QStringLiteral("fastest-lap-inspector-time"));
    // The best lap gets a label in its own colour where another lap gets its gap to the best of
    // the layout. For a lap of 92,500 ms against a best of 91,800 ms the gap is 700 ms, passed on
    // as 700,000 microseconds.
    if (best)
        fields << new DesktopInspectorField(l10n.desktopSessionVsAllTime(), l10n.allTimeBest(), DesktopColors::of(kTimingAllTimeBest),
            std::nullopt, false, QStringLiteral("fastest-lap-inspector-vs-all-time"));
    else
        fields << new DesktopInspectorField(l10n.desktopSessionVsAllTime(),
            formatSignedSeconds(std::chrono::duration_cast<std::chrono::microseconds>(record->lap.duration() - record->layoutBest)),
            std::nullopt, std::nullopt, true, QStringLiteral("fastest-lap-inspector-vs-all-time"));
    fields << new DesktopInspectorField(l10n.desktopColumnDate(),
        formatLocaleDateSkeleton(record->session.startedAt.date(), QStringLiteral("yMMMd"), l10n.localeName()) + QLatin1Char(' ')
            + formatSessionHistoryTime(record->session.startedAt),
        std::nullopt, std::nullopt, true, QStringLiteral("fastest-lap-inspector-date"));
    fields << new DesktopInspectorField(l10n.desktopFastestLapsLapColumn(), QString::number(record->lap.number), std::nullopt,
        std::nullopt, true, QStringLiteral("fastest-lap-inspector-lap"));
    // An empty weather condition is shown as a dash, so the field keeps its place among the
    // others.
    fields << new DesktopInspectorField(l10n.analysisWeather(),
        record->session.weatherCondition.isEmpty() ? QStringLiteral("—") : localizedWeatherConditionLabel(record->session.weatherCondition, l10n),
        std::nullopt, std::nullopt, false, QStringLiteral("fastest-lap-inspector-weather"));
    // The fields are the same in both forms; the flag is passed on to the helper that adds them to
    // the column.
    addSessionsInspectorFields(*column, fields, stacked);
    column->addStretch(1);
    return pane;
}

} // namespace quintrel
