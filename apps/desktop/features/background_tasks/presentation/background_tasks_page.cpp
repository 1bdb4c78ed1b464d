/*
 * Shows running, queued and finished background tasks in a list beside an inspector for the
 * selected one, under a header with a filter and commands. Model notifications, language changes,
 * selection, filtering and scrolling near the end all go through scheduleRefresh, which folds them
 * into one posted refreshNow. That pass reads the model, filters it, and hands the same two lists
 * to the list and the inspector. Widgets are kept between passes, rows and headings by key, header
 * and inspector by a shape string that tells when a rebuild is needed. Buttons reach the model
 * through m_actions.
 */
#include "apps/desktop/features/background_tasks/presentation/background_tasks_page.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/widgets/desktop_layout_clearing.h"

#include "apps/desktop/features/background_tasks/background_task_labels.h"
#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"

#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

// Enough rows to fill a tall window twice over; more are made as the list nears its end.
constexpr int kTaskRowBatch = 40;

// Gives the holder a layout with no margins or gaps, so what is added fills it edge to edge. The
// holder owns the layout, and must not have one already.
QVBoxLayout *tasksPageSlot(QWidget *holder)
{
    auto *slot = new QVBoxLayout(holder);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->setSpacing(0);
    return slot;
}

// Starts from the widget's own palette, so the roles other than the text colour stay as they were.
void setTaskTextColor(QWidget *w, QRgb color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(color));
    w->setPalette(p);
}

// The label holds the upper-case form of the text; heading() has to compare against that form when
// it looks for a change. Plain text keeps Qt from reading markup in it.
QLabel *taskSectionHeading(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text.toUpper(), parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setContentsMargins(8, 16, 8, 4);
    setTaskTextColor(label, DesktopColors::onSurfaceVariant);
    return label;
}

QLabel *taskGroupHeading(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    label->setContentsMargins(8, 8, 8, 4);
    setTaskTextColor(label, DesktopColors::onSurfaceVariant);
    return label;
}

// The names are part of the heading keys and are not translated, so a group finds its label again
// after a language change. They must stay distinct, or two groups would share one label.
QString taskGroupName(BackgroundHistoryGroup group)
{
    switch (group) {
    case BackgroundHistoryGroup::today:
        return QStringLiteral("today");
    case BackgroundHistoryGroup::yesterday:
        return QStringLiteral("yesterday");
    case BackgroundHistoryGroup::earlier:
        break;
    }
    return QStringLiteral("earlier");
}

// The last filter has no label of its own and borrows the one for the auto sync kind.
QString taskFilterLabel(const AppLocalizations &l10n, BackgroundTaskFilter filter)
{
    switch (filter) {
    case BackgroundTaskFilter::all:
        return l10n.desktopBackgroundTasksFilterAll();
    case BackgroundTaskFilter::exports:
        return l10n.desktopBackgroundTasksFilterExports();
    case BackgroundTaskFilter::imports:
        return l10n.desktopBackgroundTasksFilterImports();
    case BackgroundTaskFilter::syncs:
        break;
    }
    return l10n.desktopBackgroundTasksKindAutoSync();
}

} // namespace

// buildHeader names the menu items with this and showHeader finds the checked one by the same
// name, so both have to go through here.
QString backgroundTaskFilterName(BackgroundTaskFilter filter)
{
    switch (filter) {
    case BackgroundTaskFilter::all:
        return QStringLiteral("all");
    case BackgroundTaskFilter::exports:
        return QStringLiteral("exports");
    case BackgroundTaskFilter::imports:
        return QStringLiteral("imports");
    case BackgroundTaskFilter::syncs:
        break;
    }
    return QStringLiteral("syncs");
}

// An active task has no kind field to compare here: the as... accessor that returns non-null tells
// what it is.
bool backgroundTaskPassesFilter(const BackgroundActiveTask &task, BackgroundTaskFilter filter)
{
    switch (filter) {
    case BackgroundTaskFilter::all:
        return true;
    case BackgroundTaskFilter::exports:
        return task.asExport() != nullptr;
    case BackgroundTaskFilter::imports:
        return task.asImport() != nullptr;
    case BackgroundTaskFilter::syncs:
        break;
    }
    return task.asSync() != nullptr;
}

// The counterpart for finished tasks, which do carry a kind. The two filters must agree, so that a
// task stays under the same filter when it finishes.
bool backgroundRecordPassesFilter(const BackgroundTaskHistoryRecord &record, BackgroundTaskFilter filter)
{
    switch (filter) {
    case BackgroundTaskFilter::all:
        return true;
    case BackgroundTaskFilter::exports:
        return record.kind == BackgroundTaskKind::videoExport;
    case BackgroundTaskFilter::imports:
        return record.kind == BackgroundTaskKind::videoImport;
    case BackgroundTaskFilter::syncs:
        break;
    }
    return record.kind == BackgroundTaskKind::videoAutoSync;
}

// The model, the localization service and the layout store are used without a null check and must
// outlive the page. The slots and the bench have to exist before the first refresh, which fills
// them.
BackgroundTasksPage::BackgroundTasksPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("background-tasks-page"));
    DesktopBackgroundTasks *model = m_services.model;
    // Cancelling an export is a coroutine and is started detached, while an import is cancelled by
    // a plain call. A sync matches neither branch and nothing happens; activeRow offers no cancel
    // button for it.
    m_actions.cancel = [model](const BackgroundActiveTask &task) {
        if (const auto *e = task.asExport())
            startDetached(model->cancelExport(e->job.id));
        else if (const auto *i = task.asImport())
            model->cancelImport(i->id);
    };
    m_actions.retry = [this](const QString &id) { retry(id); };
    m_actions.reveal = [this](const QString &id) { reveal(id); };
    m_actions.remove = [model](const QString &id) { startDetached(model->remove(id)); };
    // The callback is optional and is tested at the click, so a row may offer to open a session
    // even when nobody handles it.
    m_actions.openSession = [this](const QString &sessionId) {
        if (m_services.openSession)
            m_services.openSession(sessionId);
    };

    auto *header = new QWidget;
    m_headerSlot = tasksPageSlot(header);
    auto *bench = new QWidget;
    auto *benchSlot = tasksPageSlot(bench);
    auto *inspector = new QWidget;
    m_inspectorSlot = tasksPageSlot(inspector);
    // Owned by the page rather than the header, so it outlives header rebuilds; buildHeader only
    // refills it.
    m_filterMenu = new QMenu(this);
    m_filterMenu->setObjectName(QStringLiteral("background-tasks-filter-menu"));
    // Creates m_list and m_empty, so it has to come before they are added. Both sit in the same
    // slot and refreshNow shows one of them at a time.
    buildBench();
    benchSlot->addWidget(m_list);
    benchSlot->addWidget(m_empty);
    DesktopWorkbench::Parts parts;
    parts.header = header;
    parts.bench = bench;
    parts.inspector = inspector;
    parts.reducedMotion = m_services.reducedMotion;
    auto *workbench = new DesktopWorkbench(std::move(parts), *m_services.layoutStore, 556,
        {QStringLiteral("background-tasks-bench"), QStringLiteral("background-tasks-seam"),
            QStringLiteral("background-tasks-inspector"), QStringLiteral("background-tasks-stack")},
        this);
    auto *column = tasksPageSlot(this);
    column->addWidget(workbench);

    m_modelSubscription = model->addListener([this] { scheduleRefresh(); });
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { scheduleRefresh(); });
    // Safe to run inline here, unlike later refreshes: no row exists yet whose handler could be
    // running.
    refreshNow();
}

// Marks the page as gone before its members are destroyed. Posted refreshes and resumed coroutines
// test this flag before they touch the page.
BackgroundTasksPage::~BackgroundTasksPage()
{
    *m_alive = false;
}

void BackgroundTasksPage::scheduleRefresh()
{
    // A refresh may delete a row's button, possibly the one being pressed: never inline.
    if (m_refreshPosted)
        return;
    // Three notifications in one turn of the loop give one refresh: the first sets the flag and
    // posts, the other two return early. refreshNow clears it.
    m_refreshPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    // The flag is tested again inside, since a refreshNow run in the meantime has already done the
    // work and cleared it.
    postToLoop([this, alive] {
        if (auto a = alive.lock(); a && *a && m_refreshPosted)
            refreshNow();
    });
}

// Usually called from a row's own click handler, hence the posted refresh. The id is not checked
// against the lists; the highlight and the inspector follow on the next pass.
void BackgroundTasksPage::select(const QString &id)
{
    m_selectedId = id;
    scheduleRefresh();
}

// The selection is kept, but the inspector gets only the filtered lists, so a selected task may be
// absent from what it is given.
void BackgroundTasksPage::setFilter(BackgroundTaskFilter filter)
{
    m_filter = filter;
    scheduleRefresh();
}

void BackgroundTasksPage::retry(const QString &id)
{
    // Read before the coroutine starts, so the message is in the language shown at the press and
    // needs no access to the page's services later.
    const QString failed = m_services.localization->l10n().desktopBackgroundTasksRetryFailed();
    std::weak_ptr<bool> alive = m_alive;
    // The lambda captures nothing and takes its state as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    startDetached([](BackgroundTasksPage *self, std::weak_ptr<bool> alive, QString id, QString failed) -> QCoro::Task<> {
        // Taken before the wait, while the page is known to exist.
        auto model = self->m_services.model;
        const bool ok = co_await model->retry(id);
        auto a = alive.lock();
        // The page may have been destroyed during the wait, so the alive test must stand before
        // the first use of self. Success needs no message.
        if (!ok && a && *a && self->m_services.showMessage)
            self->m_services.showMessage(failed);
    }(this, alive, id, failed));
}

// Follows the same pattern as retry: text first, state as parameters, and the alive test after the
// wait.
void BackgroundTasksPage::reveal(const QString &id)
{
    const QString failed = m_services.localization->l10n().desktopBackgroundTasksRevealFailed();
    std::weak_ptr<bool> alive = m_alive;
    startDetached([](BackgroundTasksPage *self, std::weak_ptr<bool> alive, QString id, QString failed) -> QCoro::Task<> {
        auto model = self->m_services.model;
        const bool ok = co_await model->reveal(id);
        auto a = alive.lock();
        if (!ok && a && *a && self->m_services.showMessage)
            self->m_services.showMessage(failed);
    }(this, alive, id, failed));
}

void BackgroundTasksPage::refreshNow()
{
    // Cleared first, so that a notification raised during this pass posts another refresh and is
    // not lost.
    m_refreshPosted = false;
    const auto &model = *m_services.model;
    const auto &l10n = m_services.localization->l10n();
    std::vector<BackgroundActiveTask> active;
    for (auto &task : model.activeTasks())
        if (backgroundTaskPassesFilter(task, m_filter))
            active.push_back(std::move(task));
    std::vector<BackgroundTaskHistoryRecord> records;
    for (const auto &record : model.history())
        if (backgroundRecordPassesFilter(record, m_filter))
            records.push_back(record);

    showHeader();
    // Judged after filtering: with only imports present, the exports filter shows the empty view.
    const bool empty = active.empty() && records.empty();
    m_emptyTitle->setText(l10n.desktopBackgroundTasksEmpty());
    m_emptyHint->setText(l10n.desktopBackgroundTasksEmptyHint());
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    // Runs even when there is nothing to show, so that rows from the last pass are retired.
    showList(active, records);
    showInspector(active, records);
}

void BackgroundTasksPage::showHeader()
{
    const auto &l10n = m_services.localization->l10n();
    const auto &model = *m_services.model;
    // The commands that show, in their language; labels and busy states change in place.
    const QString shape = l10n.localeName() + (model.activeExports().empty() ? u'-' : u'p')
        + (model.history().empty() ? u'-' : u'c');
    // With locale "en", an active export and no history the shape is "enp-"; when the first record
    // arrives it becomes "enpc" and the header is rebuilt with the clear command. Anything else
    // that changes is patched below, which keeps the buttons and their focus.
    if (shape != m_headerShape) {
        m_headerShape = shape;
        clearLayoutForRebuild(m_headerSlot);
        m_headerSlot->addWidget(buildHeader());
    }
    // The filter is not part of the shape, so its label has to be set on every pass.
    m_filterCommand->setLabel(taskFilterLabel(l10n, m_filter), QStringLiteral("filter_list"));
    // A click toggles a checkable item by itself, so choosing the current filter again would clear
    // its mark; this puts the marks back in line with m_filter.
    for (QAction *item : m_filterMenu->actions())
        item->setChecked(item->objectName() == QStringLiteral("background-tasks-filter-") + backgroundTaskFilterName(m_filter));
    // Null when there is no active export. The shape covers that condition, so a command that is
    // set always belongs to the header now shown.
    if (m_pauseResume) {
        const bool paused = model.isExportingPaused();
        m_pauseResume->setLabel(paused ? l10n.resumeVideoExports() : l10n.pauseVideoExports(),
            paused ? QStringLiteral("play_arrow") : QStringLiteral("pause"));
        m_pauseResume->setBusy(model.isPauseResumeBusy());
    }
}

// Sets m_filterCommand and m_pauseResume as it goes, and showHeader patches through these
// pointers. The old header must already have been cleared from its slot.
QWidget *BackgroundTasksPage::buildHeader()
{
    const auto &l10n = m_services.localization->l10n();
    auto &model = *m_services.model;
    QList<QWidget *> commands;

    m_filterCommand = new DesktopWorkbenchCommand(taskFilterLabel(l10n, m_filter), QStringLiteral("filter_list"),
        [this] {
            // The command opens the menu just below itself, and a press while it is open closes
            // it.
            if (m_filterMenu->isVisible())
                m_filterMenu->hide();
            else
                m_filterMenu->popup(m_filterCommand->mapToGlobal(QPoint(0, m_filterCommand->height())));
        },
        QStringLiteral("background-tasks-filter"));
    // The menu outlives the header, so the old items have to go first or each rebuild would add
    // four more.
    m_filterMenu->clear();
    for (auto f : {BackgroundTaskFilter::all, BackgroundTaskFilter::exports, BackgroundTaskFilter::imports,
             BackgroundTaskFilter::syncs}) {
        QAction *item = m_filterMenu->addAction(taskFilterLabel(l10n, f));
        item->setObjectName(QStringLiteral("background-tasks-filter-") + backgroundTaskFilterName(f));
        item->setCheckable(true);
        item->setChecked(f == m_filter);
        connect(item, &QAction::triggered, this, [this, f] {
            m_filterMenu->hide();
            setFilter(f);
        });
    }
    commands << m_filterCommand;

    // Reset before the test: the old command went with the old header, and without an active
    // export the pointer would otherwise dangle.
    m_pauseResume = nullptr;
    if (!model.activeExports().empty()) {
        const bool paused = model.isExportingPaused();
        DesktopBackgroundTasks *m = &model;
        // The state is read at the press: the label follows it in place.
        m_pauseResume = new DesktopWorkbenchCommand(paused ? l10n.resumeVideoExports() : l10n.pauseVideoExports(),
            paused ? QStringLiteral("play_arrow") : QStringLiteral("pause"),
            [m] { startDetached(m->isExportingPaused() ? m->resumeExports() : m->pauseExports()); },
            QStringLiteral("background-tasks-pause-resume"), false, model.isPauseResumeBusy());
        commands << m_pauseResume;
    }
    if (!model.history().empty()) {
        // The handler captures the model and not the page, so it does not depend on the page once
        // started.
        DesktopBackgroundTasks *m = &model;
        commands << new DesktopWorkbenchCommand(l10n.backgroundTasksClearHistory(), QStringLiteral("clear_all"),
            [m] { startDetached(m->clearHistory()); }, QStringLiteral("background-tasks-clear-history"));
    }
    return new DesktopWorkbenchHeader(l10n.desktopNavBackgroundTasks(), std::nullopt, {}, {}, commands);
}

// Makes both faces of the bench, the scrolling list and the empty view, without filling in any
// text that depends on language; refreshNow does that.
void BackgroundTasksPage::buildBench()
{
    m_list = new QScrollArea;
    m_list->setFocusPolicy(Qt::NoFocus); // its rows' buttons take the focus
    m_list->setObjectName(QStringLiteral("background-tasks-list"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    DesktopScrollBehavior::apply(*m_list, Qt::Vertical);
    auto *content = new QWidget;
    m_listColumn = new QVBoxLayout(content);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(0);
    // Keeps a short list at the top. showList inserts widgets by index from 0, which leaves this
    // stretch last.
    m_listColumn->addStretch(1);
    auto *dense = new DesktopDenseRegion(content);
    dense->setObjectName(QStringLiteral("background-tasks-dense"));
    m_list->setWidget(dense);
    m_rowBudget = kTaskRowBatch;
    QScrollBar *bar = m_list->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { growRowsNearTheEnd(); });
    // The range changes when rows or the window change height, so a first batch too short to fill
    // the view asks for more without any scrolling.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { growRowsNearTheEnd(); });

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("background-tasks-empty"));
    auto *outer = new QVBoxLayout(m_empty);
    auto *box = new QWidget(m_empty);
    // Limits the line length on a wide page; on a narrower one the box shrinks and its text wraps.
    box->setMaximumWidth(360);
    auto *column = new QVBoxLayout(box);
    column->setSpacing(0);
    auto *icon = new QLabel(box);
    icon->setPixmap(desktopIcon(QStringLiteral("pending_actions"), DesktopColors::of(DesktopColors::onSurfaceVariant), 32).pixmap(32, 32));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    m_emptyTitle = new QLabel(box);
    m_emptyTitle->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    column->addWidget(m_emptyTitle);
    column->addSpacing(4);
    m_emptyHint = new QLabel(box);
    m_emptyHint->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setObjectName(QStringLiteral("background-tasks-empty-hint"));
    setTaskTextColor(m_emptyHint, DesktopColors::onSurfaceVariant);
    column->addWidget(m_emptyHint);
    // Centred between stretches rather than by alignment: an aligned box gets its height for
    // the whole page's width and its wrapped lines are cut at the narrower width it is given.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Shares 1:10:1, spacing aside: a row 240 wide gives the box about 200 and each side 20. On a
    // wide page the box stops at 360 and the sides share the rest.
    row->addWidget(box, 10);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

// Returns the label kept under the key, or makes one that is not yet in the layout; showList
// places it. A key must always be used with the same section value, since the style is set only on
// creation.
QWidget *BackgroundTasksPage::heading(const QString &key, const QString &text, bool section)
{
    auto it = m_headings.find(key);
    if (it == m_headings.end()) {
        QWidget *content = m_listColumn->parentWidget();
        QLabel *label = section ? taskSectionHeading(text, key, content) : taskGroupHeading(text, key, content);
        it = m_headings.emplace(key, label).first;
    }
    // Compared in the form the label holds, so the text is set only on a real change, such as
    // another language.
    const QString shown = section ? text.toUpper() : text;
    if (it->second->text() != shown)
        it->second->setText(shown);
    return it->second;
}

// The map is keyed by id alone, so a task that keeps its id keeps its widget, and with it the
// focus, when it moves between sections. Ids must not repeat within one pass.
BackgroundTaskRow *BackgroundTasksPage::row(const QString &id)
{
    auto it = m_rows.find(id);
    if (it == m_rows.end())
        it = m_rows.emplace(id, new BackgroundTaskRow(id, [this, id] { select(id); }, m_listColumn->parentWidget())).first;
    return it->second;
}

// Works in two steps: it collects the wanted widgets in order, updating their content as it goes,
// then touches the layout only if that order differs from the last one.
void BackgroundTasksPage::showList(
    const std::vector<BackgroundActiveTask> &active, const std::vector<BackgroundTaskHistoryRecord> &records)
{
    const auto &l10n = m_services.localization->l10n();
    // These point into the caller's vectors and are valid for this call only. Splitting keeps the
    // order the model gave.
    std::vector<const BackgroundTaskHistoryRecord *> attention, history;
    for (const auto &r : records)
        (backgroundRecordNeedsAttention(r) ? attention : history).push_back(&r);
    std::vector<const BackgroundActiveTask *> running, queued;
    for (const auto &t : active)
        (t.isQueued() ? queued : running).push_back(&t);
    // Read once, so that a row's group and its shown time are worked out from the same moment,
    // even around midnight.
    const QDateTime now = QDateTime::currentDateTime();

    QList<QWidget *> order;
    int rows = 0;
    m_moreRows = false;
    // Past the budget nothing more is made, headings included: the list grows as it scrolls.
    const auto room = [&] {
        // Asked only when something is left to show, so it also records whether more exists. With
        // a budget of 40, exactly 40 rows leave m_moreRows false; a 41st finds 40 >= 40 and sets
        // it. Once set it stays set for the pass, and later sections are skipped.
        m_moreRows = m_moreRows || rows >= m_rowBudget;
        return !m_moreRows;
    };
    const auto addRow = [&](const QString &id, const BackgroundTaskRowContent &content) {
        BackgroundTaskRow *r = row(id);
        r->present(content, m_selectedId == id, l10n);
        order << r;
        ++rows;
    };
    // Room is tested before the heading, so a heading is never added without at least one row
    // below it.
    if (!attention.empty() && room()) {
        order << heading(QStringLiteral("background-tasks-section-attention"), l10n.backgroundTasksAttentionSection(), true);
        for (const auto *r : attention)
            if (room())
                addRow(r->id, historyRow(*r, now));
    }
    if (!running.empty() && room()) {
        order << heading(QStringLiteral("background-tasks-section-running"), l10n.backgroundTasksRunningSection(), true);
        for (const auto *t : running)
            if (room())
                addRow(t->id(), activeRow(*t));
    }
    if (!queued.empty() && room()) {
        order << heading(QStringLiteral("background-tasks-section-queued"), l10n.backgroundTasksQueuedSection(), true);
        for (const auto *t : queued)
            if (room())
                addRow(t->id(), activeRow(*t));
    }
    if (!history.empty() && room()) {
        order << heading(QStringLiteral("background-tasks-section-history"), l10n.backgroundTasksHistorySection(), true);
        std::optional<BackgroundHistoryGroup> previous;
        for (const auto *r : history) {
            if (!room())
                break;
            // A heading goes in wherever the group changes: today, today, earlier gives one before
            // the first and one before the third. Records of a group must come together, since
            // heading() has a single label per group. The empty optional makes the first record
            // differ.
            const auto group = backgroundHistoryGroup(r->finishedAt, now);
            if (group != previous)
                order << heading(QStringLiteral("background-tasks-group-") + taskGroupName(group),
                    backgroundHistoryGroupLabel(l10n, group), false);
            previous = group;
            addRow(r->id, historyRow(*r, now));
        }
    }
    // The usual case for a progress update: the rows have already been updated in place, and the
    // layout is left alone.
    if (order == m_order)
        return;

    // What no longer shows leaves; it may be running the handler that changed the model.
    const auto retire = [&](QWidget *w) {
        // Hidden and unnamed at once, so it is neither seen nor found by its key while it waits;
        // the deletion itself happens after control is back in the event loop.
        m_listColumn->removeWidget(w);
        w->hide();
        w->setObjectName(QString());
        w->deleteLater();
    };
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (order.contains(it->second)) {
            ++it;
        } else {
            retire(it->second);
            // The entry has to go along with the widget, or row() would later hand out a deleted
            // one.
            it = m_rows.erase(it);
        }
    }
    for (auto it = m_headings.begin(); it != m_headings.end();) {
        if (order.contains(it->second)) {
            ++it;
        } else {
            retire(it->second);
            it = m_headings.erase(it);
        }
    }
    // The kept widgets only move: they stay shown, and so keep their focus.
    for (QWidget *w : std::as_const(order))
        m_listColumn->removeWidget(w);
    // Only the trailing stretch is left in the layout by now, so index i is the final place of
    // each widget.
    for (int i = 0; i < order.size(); ++i) {
        m_listColumn->insertWidget(i, order[i]);
        order[i]->show();
    }
    m_order = order;
}

// With a maximum of 2000 and a page step of 600, more rows are asked for from 1400 on. When
// nothing scrolls the maximum is 0, so the test passes whenever rows are left over.
void BackgroundTasksPage::growRowsNearTheEnd()
{
    const QScrollBar *bar = m_list->verticalScrollBar();
    // Within a page of the end, or a list that does not fill its view yet.
    if (!m_moreRows || bar->value() < bar->maximum() - bar->pageStep())
        return;
    // The budget goes from 40 to 80 and so on. The taller list changes the scroll range, which
    // calls this again until the view is filled or no rows are left.
    m_rowBudget += kTaskRowBatch;
    scheduleRefresh();
}

void BackgroundTasksPage::showInspector(
    const std::vector<BackgroundActiveTask> &active, const std::vector<BackgroundTaskHistoryRecord> &records)
{
    const auto &l10n = m_services.localization->l10n();
    // A full pane is built on every pass, because its shape and its current states are what the
    // shown pane is compared with and patched from.
    QWidget *pane = buildBackgroundTaskInspector(l10n, m_selectedId, active, records, *m_services.model, m_actions);
    const QString shape = backgroundTaskInspectorShape(pane);
    if (m_inspector && shape == m_inspectorShape) {
        // The same task with the same fields: only its running status and the buttons' states move.
        patchBackgroundTaskInspector(m_inspector, pane);
        // Can be deleted directly: it was never shown, so none of its handlers can be running. The
        // pane on screen stays, with its focus.
        delete pane;
        return;
    }
    m_inspectorShape = shape;
    // The old pane leaves before m_inspector is pointed at the new one; the slot holds one pane at
    // a time.
    clearLayoutForRebuild(m_inspectorSlot);
    m_inspector = pane;
    m_inspectorSlot->addWidget(pane);
}

// Builds plain content for a row to present. Its handlers hold copies of ids, tasks and actions,
// since the lists of this pass are gone by the time of a click.
BackgroundTaskRowContent BackgroundTasksPage::activeRow(const BackgroundActiveTask &task)
{
    const auto &l10n = m_services.localization->l10n();
    const auto &model = *m_services.model;
    using Icon = BackgroundTaskRowIcon;
    BackgroundTaskRowContent parts;
    parts.id = task.id();
    parts.title = backgroundActiveTitle(l10n, task);
    parts.status = backgroundActiveStatus(l10n, task);
    const Icon progress{Icon::Kind::ring, {}, 0, backgroundActiveFraction(task)};
    const Icon clock{Icon::Kind::icon, QStringLiteral("schedule"), DesktopColors::primary, {}};
    // Exports choose by job state, and states other than paused and queued show the progress ring.
    // Imports show the ring too; a sync has no ring and shows a clock while queued, then a
    // spinner.
    if (const auto *e = task.asExport()) {
        switch (e->job.state) {
        case BackgroundExportState::paused:
            parts.stateIcon = {Icon::Kind::icon, QStringLiteral("pause_circle_outline"), DesktopColors::onSurfaceVariant, {}};
            break;
        case BackgroundExportState::queued:
            parts.stateIcon = clock;
            break;
        default:
            parts.stateIcon = progress;
        }
        parts.fastExport = model.isFastExport(e->job);
    } else if (task.asImport()) {
        parts.stateIcon = progress;
    } else {
        parts.stateIcon = task.isQueued() ? clock : Icon{Icon::Kind::spinner, {}, 0, {}};
    }
    parts.showProgress = !task.asSync() && !task.isQueued();
    parts.fraction = backgroundActiveFraction(task);
    // Without a session, open stays unset.
    if (const auto session = task.sessionId())
        parts.open = [open = m_actions.openSession, id = *session] { open(id); };
    // Syncs get no cancel button, in step with m_actions.cancel, which ignores them. When
    // cancelling is not possible the button is disabled, not left out.
    if (!task.asSync()) {
        parts.actions << BackgroundTaskRowAction{QStringLiteral("background-task-cancel-") + parts.id,
            task.asImport() ? l10n.desktopBackgroundTasksCancelImport() : l10n.cancelVideoExport(), QStringLiteral("close"),
            backgroundTaskCanCancel(model, task), [cancel = m_actions.cancel, task] { cancel(task); }};
    }
    return parts;
}

// The caller passes in the time, so all rows of a pass are dated against the same moment.
BackgroundTaskRowContent BackgroundTasksPage::historyRow(const BackgroundTaskHistoryRecord &record, const QDateTime &now)
{
    const auto &l10n = m_services.localization->l10n();
    const auto &model = *m_services.model;
    using Icon = BackgroundTaskRowIcon;
    const QString id = record.id;
    const bool busy = model.isBusy(id);
    const bool missing = model.isOutputMissing(id);
    const bool attention = backgroundRecordNeedsAttention(record);
    BackgroundTaskRowContent parts;
    parts.id = id;
    parts.title = backgroundHistoryTitle(l10n, record);
    parts.status = backgroundHistoryStatus(l10n, record, missing);
    parts.time = backgroundHistoryTime(l10n, record.finishedAt, now);
    parts.attention = attention;
    parts.fastExport = record.kind == BackgroundTaskKind::videoExport && record.fastExport;
    const bool completed = record.outcome == BackgroundTaskOutcome::completed;
    const auto icon = [](const char *name, QRgb color) { return Icon{Icon::Kind::icon, QString::fromLatin1(name), color, {}}; };
    // The first match wins, so the order matters. Attention comes before all else; a completed
    // sync whose result is neither "found" nor "estimated" gets the problem icon and not the tick;
    // a completed task with its output missing gets the broken link.
    if (attention)
        parts.stateIcon = icon("error_outline", DesktopColors::error);
    else if (record.kind == BackgroundTaskKind::videoAutoSync && record.syncResult != QStringLiteral("found")
        && record.syncResult != QStringLiteral("estimated"))
        parts.stateIcon = icon("sync_problem", DesktopColors::onSurfaceVariant);
    else if (completed && missing)
        parts.stateIcon = icon("link_off", DesktopColors::onSurfaceVariant);
    else if (completed)
        parts.stateIcon = icon("check_circle_outline", DesktopColors::primary);
    else if (record.outcome == BackgroundTaskOutcome::cancelled)
        parts.stateIcon = icon("cancel", DesktopColors::onSurfaceVariant);
    else
        parts.stateIcon = icon("error_outline", DesktopColors::onSurfaceVariant);
    const auto session = backgroundRecordSessionId(record);
    if (session)
        parts.open = [open = m_actions.openSession, s = *session] { open(s); };

    // Needs a stored descriptor to start from, and is left out once the record has been retried.
    // While the record is busy the button stays but is disabled.
    if (!record.retried && record.retryDescriptor && !completed)
        parts.actions << BackgroundTaskRowAction{QStringLiteral("background-task-retry-") + id, l10n.desktopRetry(), {}, !busy,
            [retry = m_actions.retry, id] { retry(id); }};
    // There must be a file to show: a completed export whose output is missing gets neither this
    // nor a retry, which leaves it just the remove button.
    if (record.kind == BackgroundTaskKind::videoExport && completed && !missing)
        parts.actions << BackgroundTaskRowAction{QStringLiteral("background-task-reveal-") + id, l10n.desktopVideoExportReveal(),
            {}, !busy, [reveal = m_actions.reveal, id] { reveal(id); }};
    // Opening a session does not change the record, so this stays enabled while the record is
    // busy. Exports never get it as a button, though their row may still open the session.
    if (record.kind != BackgroundTaskKind::videoExport && attention && session)
        parts.actions << BackgroundTaskRowAction{QStringLiteral("background-task-open-") + id,
            l10n.desktopBackgroundTasksOpenSession(), {}, true, [open = m_actions.openSession, s = *session] { open(s); }};
    // Added without conditions and last, so every finished task can be removed once it is not
    // busy.
    parts.actions << BackgroundTaskRowAction{QStringLiteral("background-task-remove-") + id, l10n.desktopBackgroundTasksRemove(),
        QStringLiteral("delete_outline"), !busy, [remove = m_actions.remove, id] { remove(id); }};
    return parts;
}

} // namespace quintrel
