#include "apps/desktop/features/background_tasks/presentation/background_tasks_page.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/widgets/desktop_layout_clearing.h"

#include "apps/desktop/features/background_tasks/background_task_labels.h"
#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_select_or_open.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"

#include "quintrel_core/platform/post_to_loop.h"
#include "apps/desktop/widgets/desktop_fast_export_badge.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

QVBoxLayout *tasksPageSlot(QWidget *holder)
{
    auto *slot = new QVBoxLayout(holder);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->setSpacing(0);
    return slot;
}

void setTaskTextColor(QWidget *w, QRgb color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(color));
    w->setPalette(p);
}

// A determinate ring for a known fraction; the spinner stands in when there is none.
class TaskProgressRing final : public QWidget {
public:
    TaskProgressRing(double fraction, QWidget *parent) : QWidget(parent), m_fraction(fraction) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), 2));
        p.drawEllipse(r);
        p.setPen(QPen(DesktopColors::of(DesktopColors::primary), 2, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(r, 90 * 16, -static_cast<int>(m_fraction * 360 * 16));
    }

private:
    double m_fraction;
};

QWidget *taskProgressIndicator(std::optional<double> fraction, QWidget *parent)
{
    if (fraction)
        return new TaskProgressRing(*fraction, parent);
    return new DesktopSpinner(16, 2, parent);
}

QLabel *taskIconLabel(const QString &icon, QRgb color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(desktopIcon(icon, DesktopColors::of(color), 16).pixmap(16, 16));
    return label;
}

// One row of the list: painted selection and bottom rule, the whole row selects or opens.
class TaskRowFrame final : public QWidget {
public:
    TaskRowFrame(bool selected, QWidget *parent) : QWidget(parent), m_selected(selected)
    {
        setMinimumHeight(34);
        setAttribute(Qt::WA_StyledBackground, false);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (m_selected)
            p.fillRect(rect(), DesktopColors::tint(DesktopColors::primary, DesktopColors::selectedSidebarItemOpacity));
        p.fillRect(QRect(0, height() - 1, width(), 1), DesktopColors::of(DesktopColors::outlineVariant));
    }

private:
    bool m_selected;
};

struct TaskRowContent {
    QString id;
    QString title;
    QString status;
    std::optional<QString> time;
    bool attention = false;
    bool fastExport = false;
    QWidget *stateIcon = nullptr;
    bool showProgress = false;
    std::optional<double> fraction;
    std::function<void()> open;
    QList<QWidget *> actions;
};

QWidget *taskRow(TaskRowContent parts, bool selected, std::function<void()> onSelect, const AppLocalizations &l10n, QWidget *parent)
{
    auto *row = new TaskRowFrame(selected, parent);
    row->setObjectName(QStringLiteral("background-task-row-") + parts.id);
    auto *outer = new QVBoxLayout(row);
    outer->setContentsMargins(8, 4, 8, 4);
    outer->setSpacing(0);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *iconBox = new QWidget(row);
    iconBox->setFixedSize(20, 20);
    auto *iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(2, 2, 2, 2);
    parts.stateIcon->setParent(iconBox);
    iconLayout->addWidget(parts.stateIcon, 0, Qt::AlignCenter);
    line->addWidget(iconBox, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    auto *title = new DesktopElidedLabel(parts.title, row);
    title->setObjectName(QStringLiteral("background-task-title-") + parts.id);
    title->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    titleLine->addWidget(title, 1);
    if (parts.fastExport) {
        auto *badge = new DesktopFastExportBadge(QStringLiteral("background_tasks"), l10n, row);
        titleLine->addWidget(badge);
    }
    texts->addLayout(titleLine);
    auto *status = new QLabel(parts.status, row);
    status->setObjectName(QStringLiteral("background-task-status-") + parts.id);
    status->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    status->setWordWrap(true);
    status->setMaximumHeight(QFontMetrics(status->font()).lineSpacing() * 2 + 2);
    setTaskTextColor(status, parts.attention ? DesktopColors::error : DesktopColors::onSurfaceVariant);
    texts->addWidget(status);
    line->addLayout(texts, 1);
    if (parts.time) {
        auto *time = new QLabel(*parts.time, row);
        time->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        setTaskTextColor(time, DesktopColors::onSurfaceVariant);
        line->addWidget(time);
    }
    for (QWidget *action : parts.actions) {
        action->setParent(row);
        line->addWidget(action);
    }
    outer->addLayout(line);
    if (parts.showProgress) {
        auto *bar = new QProgressBar(row);
        bar->setObjectName(QStringLiteral("background-task-progress-") + parts.id);
        bar->setTextVisible(false);
        bar->setFixedHeight(3);
        bar->setRange(0, parts.fraction ? 1000 : 0);
        if (parts.fraction)
            bar->setValue(static_cast<int>(*parts.fraction * 1000));
        outer->addSpacing(4);
        auto *indented = new QHBoxLayout;
        indented->setContentsMargins(28, 0, 0, 0);
        indented->addWidget(bar);
        outer->addLayout(indented);
        outer->addSpacing(4);
    }
    new DesktopSelectOrOpen(row, {std::move(onSelect), parts.open, {}});
    return row;
}

QPushButton *rowTextButton(const QString &text, const QString &key, bool enabled, std::function<void()> onPressed)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    setDesktopButtonVariant(button, "");
    button->setEnabled(enabled);
    QObject::connect(button, &QPushButton::clicked, button, std::move(onPressed));
    return button;
}

QToolButton *rowIconButton(const QString &key, const QString &icon, const QString &tooltip, bool enabled, std::function<void()> onPressed)
{
    auto *button = makeDesktopIconButton(key, icon, tooltip, nullptr, 16);
    button->setEnabled(enabled);
    QObject::connect(button, &QToolButton::clicked, button, std::move(onPressed));
    return button;
}

QLabel *taskSectionHeading(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text.toUpper(), parent);
    label->setObjectName(key);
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
    label->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    label->setContentsMargins(8, 8, 8, 4);
    setTaskTextColor(label, DesktopColors::onSurfaceVariant);
    return label;
}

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

QWidget *tasksEmptyState(const AppLocalizations &l10n, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("background-tasks-empty"));
    auto *outer = new QVBoxLayout(holder);
    auto *box = new QWidget(holder);
    box->setMaximumWidth(360);
    auto *column = new QVBoxLayout(box);
    column->setSpacing(0);
    auto *icon = new QLabel(box);
    icon->setPixmap(desktopIcon(QStringLiteral("pending_actions"), DesktopColors::of(DesktopColors::onSurfaceVariant), 32).pixmap(32, 32));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto *title = new QLabel(l10n.desktopBackgroundTasksEmpty(), box);
    title->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(4);
    auto *hint = new QLabel(l10n.desktopBackgroundTasksEmptyHint(), box);
    hint->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setObjectName(QStringLiteral("background-tasks-empty-hint"));
    setTaskTextColor(hint, DesktopColors::onSurfaceVariant);
    column->addWidget(hint);
    // Centred between stretches rather than by alignment: an aligned box gets its height for
    // the whole page's width and its wrapped lines are cut at the narrower width it is given.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(box, 10);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    return holder;
}

} // namespace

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

BackgroundTasksPage::BackgroundTasksPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("background-tasks-page"));
    DesktopBackgroundTasks *model = m_services.model;
    m_actions.cancel = [model](const BackgroundActiveTask &task) {
        if (const auto *e = task.asExport())
            startDetached(model->cancelExport(e->job.id));
        else if (const auto *i = task.asImport())
            model->cancelImport(i->id);
    };
    m_actions.retry = [this](const QString &id) { retry(id); };
    m_actions.reveal = [this](const QString &id) { reveal(id); };
    m_actions.remove = [model](const QString &id) { startDetached(model->remove(id)); };
    m_actions.openSession = [this](const QString &sessionId) {
        if (m_services.openSession)
            m_services.openSession(sessionId);
    };

    auto *header = new QWidget;
    m_headerSlot = tasksPageSlot(header);
    auto *bench = new QWidget;
    m_benchSlot = tasksPageSlot(bench);
    auto *inspector = new QWidget;
    m_inspectorSlot = tasksPageSlot(inspector);
    auto *workbench = new DesktopWorkbench(header, nullptr, nullptr, bench, inspector, *m_services.layoutStore, 556,
        {QStringLiteral("background-tasks-bench"), QStringLiteral("background-tasks-seam"),
            QStringLiteral("background-tasks-inspector"), QStringLiteral("background-tasks-stack")},
        this);
    auto *column = tasksPageSlot(this);
    column->addWidget(workbench);

    m_modelSubscription = model->addListener([this] { scheduleRebuild(); });
    connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] { scheduleRebuild(); });
    rebuildNow();
}

BackgroundTasksPage::~BackgroundTasksPage()
{
    *m_alive = false;
}

void BackgroundTasksPage::scheduleRebuild()
{
    // Rebuilding deletes rows, possibly the one whose button is being pressed: never inline.
    if (m_rebuildPosted)
        return;
    m_rebuildPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (auto a = alive.lock(); a && *a && m_rebuildPosted)
            rebuildNow();
    });
}

void BackgroundTasksPage::select(const QString &id)
{
    m_selectedId = id;
    scheduleRebuild();
}

void BackgroundTasksPage::setFilter(BackgroundTaskFilter filter)
{
    m_filter = filter;
    scheduleRebuild();
}

void BackgroundTasksPage::retry(const QString &id)
{
    const QString failed = m_services.localization->l10n().desktopBackgroundTasksRetryFailed();
    std::weak_ptr<bool> alive = m_alive;
    startDetached([](BackgroundTasksPage *self, std::weak_ptr<bool> alive, QString id, QString failed) -> QCoro::Task<> {
        auto model = self->m_services.model;
        const bool ok = co_await model->retry(id);
        auto a = alive.lock();
        if (!ok && a && *a && self->m_services.showMessage)
            self->m_services.showMessage(failed);
    }(this, alive, id, failed));
}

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

void BackgroundTasksPage::rebuildNow()
{
    m_rebuildPosted = false;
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

    clearLayoutForRebuild(m_headerSlot);
    m_headerSlot->addWidget(buildHeader());
    clearLayoutForRebuild(m_benchSlot);
    if (active.empty() && records.empty())
        m_benchSlot->addWidget(tasksEmptyState(l10n, nullptr));
    else
        m_benchSlot->addWidget(buildList(active, records));
    clearLayoutForRebuild(m_inspectorSlot);
    m_inspectorSlot->addWidget(buildBackgroundTaskInspector(l10n, m_selectedId, active, records, model, m_actions));
}

QWidget *BackgroundTasksPage::buildHeader()
{
    const auto &l10n = m_services.localization->l10n();
    auto &model = *m_services.model;
    QList<QWidget *> commands;

    auto *filter = new DesktopWorkbenchCommand(taskFilterLabel(l10n, m_filter), QStringLiteral("filter_list"),
        [this] {
            if (m_filterMenu->isVisible())
                m_filterMenu->hide();
            else if (auto *button = findChild<QWidget *>(QStringLiteral("background-tasks-filter")))
                m_filterMenu->popup(button->mapToGlobal(QPoint(0, button->height())));
        },
        QStringLiteral("background-tasks-filter"));
    if (!m_filterMenu) {
        m_filterMenu = new QMenu(this);
        m_filterMenu->setObjectName(QStringLiteral("background-tasks-filter-menu"));
    }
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
    commands << filter;

    if (!model.activeExports().empty()) {
        const bool paused = model.isExportingPaused();
        DesktopBackgroundTasks *m = &model;
        commands << new DesktopWorkbenchCommand(paused ? l10n.resumeVideoExports() : l10n.pauseVideoExports(),
            paused ? QStringLiteral("play_arrow") : QStringLiteral("pause"),
            [m, paused] { startDetached(paused ? m->resumeExports() : m->pauseExports()); },
            QStringLiteral("background-tasks-pause-resume"), false, model.isPauseResumeBusy());
    }
    if (!model.history().empty()) {
        DesktopBackgroundTasks *m = &model;
        commands << new DesktopWorkbenchCommand(l10n.backgroundTasksClearHistory(), QStringLiteral("clear_all"),
            [m] { startDetached(m->clearHistory()); }, QStringLiteral("background-tasks-clear-history"));
    }
    return new DesktopWorkbenchHeader(l10n.desktopNavBackgroundTasks(), std::nullopt, {}, {}, commands);
}

QWidget *BackgroundTasksPage::buildList(
    const std::vector<BackgroundActiveTask> &active, const std::vector<BackgroundTaskHistoryRecord> &records)
{
    const auto &l10n = m_services.localization->l10n();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("background-tasks-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    DesktopScrollBehavior::apply(*scroll, Qt::Vertical);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    std::vector<const BackgroundTaskHistoryRecord *> attention, history;
    for (const auto &r : records)
        (backgroundRecordNeedsAttention(r) ? attention : history).push_back(&r);
    std::vector<const BackgroundActiveTask *> running, queued;
    for (const auto &t : active)
        (t.isQueued() ? queued : running).push_back(&t);
    const QDateTime now = QDateTime::currentDateTime();

    if (!attention.empty()) {
        column->addWidget(taskSectionHeading(l10n.backgroundTasksAttentionSection(),
            QStringLiteral("background-tasks-section-attention"), content));
        for (const auto *r : attention)
            column->addWidget(historyRow(*r, now));
    }
    if (!running.empty()) {
        column->addWidget(taskSectionHeading(l10n.backgroundTasksRunningSection(), QStringLiteral("background-tasks-section-running"), content));
        for (const auto *t : running)
            column->addWidget(activeRow(*t));
    }
    if (!queued.empty()) {
        column->addWidget(taskSectionHeading(l10n.backgroundTasksQueuedSection(), QStringLiteral("background-tasks-section-queued"), content));
        for (const auto *t : queued)
            column->addWidget(activeRow(*t));
    }
    if (!history.empty()) {
        column->addWidget(taskSectionHeading(l10n.backgroundTasksHistorySection(), QStringLiteral("background-tasks-section-history"), content));
        std::optional<BackgroundHistoryGroup> previous;
        for (const auto *r : history) {
            const auto group = backgroundHistoryGroup(r->finishedAt, now);
            if (group != previous)
                column->addWidget(taskGroupHeading(backgroundHistoryGroupLabel(l10n, group),
                    QStringLiteral("background-tasks-group-") + taskGroupName(group), content));
            previous = group;
            column->addWidget(historyRow(*r, now));
        }
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget *BackgroundTasksPage::activeRow(const BackgroundActiveTask &task)
{
    const auto &l10n = m_services.localization->l10n();
    const auto &model = *m_services.model;
    TaskRowContent parts;
    parts.id = task.id();
    parts.title = backgroundActiveTitle(l10n, task);
    parts.status = backgroundActiveStatus(l10n, task);
    if (const auto *e = task.asExport()) {
        switch (e->job.state) {
        case BackgroundExportState::paused:
            parts.stateIcon = taskIconLabel(QStringLiteral("pause_circle_outline"), DesktopColors::onSurfaceVariant, nullptr);
            break;
        case BackgroundExportState::queued:
            parts.stateIcon = taskIconLabel(QStringLiteral("schedule"), DesktopColors::primary, nullptr);
            break;
        default:
            parts.stateIcon = taskProgressIndicator(backgroundActiveFraction(task), nullptr);
        }
        parts.fastExport = model.isFastExport(e->job);
    } else if (task.asImport()) {
        parts.stateIcon = taskProgressIndicator(backgroundActiveFraction(task), nullptr);
    } else {
        parts.stateIcon = task.isQueued() ? static_cast<QWidget *>(taskIconLabel(QStringLiteral("schedule"), DesktopColors::primary, nullptr))
                                          : new DesktopSpinner(16, 2, nullptr);
    }
    parts.showProgress = !task.asSync() && !task.isQueued();
    parts.fraction = backgroundActiveFraction(task);
    if (const auto session = task.sessionId())
        parts.open = [open = m_actions.openSession, id = *session] { open(id); };
    if (!task.asSync()) {
        parts.actions << rowIconButton(QStringLiteral("background-task-cancel-") + parts.id, QStringLiteral("close"),
            task.asImport() ? l10n.desktopBackgroundTasksCancelImport() : l10n.cancelVideoExport(),
            backgroundTaskCanCancel(model, task), [cancel = m_actions.cancel, task] { cancel(task); });
    }
    const QString id = parts.id;
    return taskRow(std::move(parts), m_selectedId == id, [this, id] { select(id); }, l10n, nullptr);
}

QWidget *BackgroundTasksPage::historyRow(const BackgroundTaskHistoryRecord &record, const QDateTime &now)
{
    const auto &l10n = m_services.localization->l10n();
    const auto &model = *m_services.model;
    const QString id = record.id;
    const bool busy = model.isBusy(id);
    const bool missing = model.isOutputMissing(id);
    const bool attention = backgroundRecordNeedsAttention(record);
    TaskRowContent parts;
    parts.id = id;
    parts.title = backgroundHistoryTitle(l10n, record);
    parts.status = backgroundHistoryStatus(l10n, record, missing);
    parts.time = backgroundHistoryTime(l10n, record.finishedAt, now);
    parts.attention = attention;
    parts.fastExport = record.kind == BackgroundTaskKind::videoExport && record.fastExport;
    const bool completed = record.outcome == BackgroundTaskOutcome::completed;
    if (attention)
        parts.stateIcon = taskIconLabel(QStringLiteral("error_outline"), DesktopColors::error, nullptr);
    else if (record.kind == BackgroundTaskKind::videoAutoSync && record.syncResult != QStringLiteral("found")
        && record.syncResult != QStringLiteral("estimated"))
        parts.stateIcon = taskIconLabel(QStringLiteral("sync_problem"), DesktopColors::onSurfaceVariant, nullptr);
    else if (completed && missing)
        parts.stateIcon = taskIconLabel(QStringLiteral("link_off"), DesktopColors::onSurfaceVariant, nullptr);
    else if (completed)
        parts.stateIcon = taskIconLabel(QStringLiteral("check_circle_outline"), DesktopColors::primary, nullptr);
    else if (record.outcome == BackgroundTaskOutcome::cancelled)
        parts.stateIcon = taskIconLabel(QStringLiteral("cancel"), DesktopColors::onSurfaceVariant, nullptr);
    else
        parts.stateIcon = taskIconLabel(QStringLiteral("error_outline"), DesktopColors::onSurfaceVariant, nullptr);
    const auto session = backgroundRecordSessionId(record);
    if (session)
        parts.open = [open = m_actions.openSession, s = *session] { open(s); };

    if (!record.retried && record.retryDescriptor && !completed)
        parts.actions << rowTextButton(l10n.desktopRetry(), QStringLiteral("background-task-retry-") + id, !busy,
            [retry = m_actions.retry, id] { retry(id); });
    if (record.kind == BackgroundTaskKind::videoExport && completed && !missing)
        parts.actions << rowTextButton(l10n.desktopVideoExportReveal(), QStringLiteral("background-task-reveal-") + id, !busy,
            [reveal = m_actions.reveal, id] { reveal(id); });
    if (record.kind != BackgroundTaskKind::videoExport && attention && session)
        parts.actions << rowTextButton(l10n.desktopBackgroundTasksOpenSession(), QStringLiteral("background-task-open-") + id,
            true, [open = m_actions.openSession, s = *session] { open(s); });
    parts.actions << rowIconButton(QStringLiteral("background-task-remove-") + id, QStringLiteral("delete_outline"),
        l10n.desktopBackgroundTasksRemove(), !busy, [remove = m_actions.remove, id] { remove(id); });
    return taskRow(std::move(parts), m_selectedId == id, [this, id] { select(id); }, l10n, nullptr);
}

} // namespace quintrel
