/*
 * Sums up the running tasks, and the count of those needing attention, as short segments with a
 * tooltip that lists them. backgroundTaskStatusSegments groups the tasks by kind and gives at most
 * one segment each for imports, exports, syncs and attention, in that order. BackgroundTaskStatus
 * listens to the model and to language changes, and on either one rebuild discards its segment
 * widgets and makes new ones. The tooltip text is kept in the widget's toolTip property, while the
 * label showing it is made on first use and outlasts rebuilds.
 */
#include "apps/desktop/features/background_tasks/presentation/background_task_status.h"

#include "apps/desktop/features/background_tasks/background_task_labels.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include <cmath>

namespace quintrel {

namespace {

constexpr int kStatusTooltipTasks = 8;

// Adds the number of waiting tasks after a dot, or returns the text alone when there are none.
QString statusWithWaiting(const AppLocalizations &l10n, const QString &text, int waiting)
{
    return waiting < 1 ? text : joinedIsolated({text, l10n.desktopStatusTasksWaiting(waiting)}, QStringLiteral(" · "));
}

// Paused comes before a job's progress. Otherwise the first running job gives the label, and its
// place in the list is its number: with three jobs and the second running at 0.374, the label gets
// 2, 3 and 37 percent. A running job without a known fraction gets the queued label, as does a
// list with none running.
QString statusExportLabel(const AppLocalizations &l10n, const std::vector<const BackgroundExportJob *> &exports, bool paused)
{
    const auto count = static_cast<qint64>(exports.size());
    if (paused)
        return l10n.backgroundTaskBannerExportPaused(count);
    for (std::size_t i = 0; i < exports.size(); ++i) {
        const auto *job = exports[i];
        if (job->state != BackgroundExportState::running)
            continue;
        if (!job->progress || !job->progress->fraction)
            break;
        const qint64 percent = std::llround(*job->progress->fraction * 100.0);
        if (count == 1)
            return l10n.backgroundTaskProgressStatus(l10n.videoExportRenderingStatus(), percent);
        return l10n.backgroundTaskBannerExportProgress(static_cast<qint64>(i) + 1, count, percent);
    }
    return l10n.videoExportQueued();
}

} // namespace

std::vector<BackgroundTaskStatusSegment> backgroundTaskStatusSegments(const AppLocalizations &l10n,
    const std::vector<BackgroundActiveTask> &tasks, bool exportingPaused, int attentionCount)
{
    std::vector<BackgroundTaskStatusSegment> segments;
    if (tasks.empty() && attentionCount == 0)
        return segments;
    // These lists point into tasks, so they are valid just as long as the caller's vector, and
    // none of them is returned.
    std::vector<const BackgroundActiveTask *> imports;
    std::vector<const BackgroundExportJob *> exports;
    std::vector<const BackgroundActiveSync *> syncs;
    for (const auto &t : tasks) {
        if (t.asImport())
            imports.push_back(&t);
        else if (const auto *e = t.asExport())
            exports.push_back(&e->job);
        else
            syncs.push_back(t.asSync());
    }
    // The first import speaks for the rest: of three, its status is shown and two are counted as
    // waiting.
    if (!imports.empty())
        segments.push_back({QStringLiteral("desktop-status-import"), QStringLiteral("download_outlined"),
            statusWithWaiting(l10n, backgroundActiveStatus(l10n, *imports.front()), static_cast<int>(imports.size()) - 1)});
    if (!exports.empty())
        segments.push_back({QStringLiteral("desktop-status-export"), QStringLiteral("movie_creation_outlined"),
            statusExportLabel(l10n, exports, exportingPaused)});
    // Any phase but queued counts as running. Of five syncs with two running, three are waiting;
    // with none running, the queued label itself stands for one, so four are.
    if (!syncs.empty()) {
        int running = 0;
        for (const auto *s : syncs)
            running += s->phase != BackgroundSyncPhase::queued ? 1 : 0;
        const int all = static_cast<int>(syncs.size());
        const QString text = running > 0 ? statusWithWaiting(l10n, l10n.desktopBackgroundTasksKindAutoSync(), all - running)
                                         : statusWithWaiting(l10n, l10n.desktopBackgroundTasksSyncQueued(), all - 1);
        segments.push_back({QStringLiteral("desktop-status-sync"), QStringLiteral("sync"), text});
    }
    // The last value marks the segment for attention, which rebuild paints in the error colour.
    if (attentionCount > 0)
        segments.push_back({QStringLiteral("desktop-status-attention"), QStringLiteral("error_outline"),
            l10n.desktopBackgroundTasksAttention(attentionCount), true});
    return segments;
}

// A heading comes first, then one line per task in list order up to the limit. Eleven tasks give
// eight lines and one that counts the other three, followed by the attention line if there is
// something to report.
QString backgroundTaskStatusTooltip(
    const AppLocalizations &l10n, const std::vector<BackgroundActiveTask> &tasks, int attentionCount)
{
    QStringList lines{l10n.desktopNavBackgroundTasks()};
    for (std::size_t i = 0; i < tasks.size() && i < kStatusTooltipTasks; ++i)
        lines << joinedIsolated({backgroundActiveTitle(l10n, tasks[i]), backgroundActiveStatus(l10n, tasks[i])},
                                QStringLiteral(" · "));
    if (tasks.size() > kStatusTooltipTasks)
        lines << l10n.desktopStatusTasksWaiting(static_cast<qint64>(tasks.size() - kStatusTooltipTasks));
    if (attentionCount > 0)
        lines << l10n.desktopBackgroundTasksAttention(attentionCount);
    return lines.join(u'\n');
}

// The model and the localization are held by reference and must outlive this widget.
BackgroundTaskStatus::BackgroundTaskStatus(
    DesktopBackgroundTasks &model, LocalizationService &localization, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_localization(localization)
    , m_onTap(std::move(onTap))
    , m_row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("desktop-status-tasks"));
    setCursor(Qt::PointingHandCursor);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(12);
    m_subscription = m_model.addListener([this] { rebuild(); });
    connect(&m_localization, &LocalizationService::catalogueChanged, this, [this] { rebuild(); });
    // The listeners report later changes, so the present state has to be fetched once here.
    rebuild();
}

// A press with any button takes the tooltip down, but the left one alone runs the tap, on the
// press and not on the release.
void BackgroundTaskStatus::mousePressEvent(QMouseEvent *event)
{
    hideTooltip();
    if (event->button() == Qt::LeftButton && m_onTap)
        m_onTap();
}

bool BackgroundTaskStatus::event(QEvent *event)
{
    switch (event->type()) {
    // Handled here without passing it on, as QWidget would show Qt's own tooltip for the same
    // text.
    case QEvent::ToolTip: {
        const QString text = toolTip();
        if (text.isEmpty()) {
            hideTooltip();
            // Nothing is shown, so the event is left unaccepted although it has been dealt with.
            event->ignore();
            return true;
        }
        if (!m_tooltip) {
            // A child window: it goes with the status, and keeps the theme's tooltip look.
            m_tooltip = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
            m_tooltip->setObjectName(QStringLiteral("desktop-status-tasks-tooltip"));
            m_tooltip->setTextFormat(Qt::PlainText);
            m_tooltip->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
            m_tooltip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; "
                                                    "border-radius: 6px; padding: 4px 8px; }")
                                         .arg(DesktopColors::of(DesktopColors::surfaceContainer).name(),
                                             DesktopColors::of(DesktopColors::onSurface).name(),
                                             DesktopColors::of(DesktopColors::outlineVariant).name()));
        }
        m_tooltip->setLayoutDirection(layoutDirection());
        m_tooltip->setText(text);
        // The size has to fit the new text before the move below, which works from the label's
        // width and height.
        m_tooltip->adjustSize();
        // Above the status bar, which sits at the window's bottom edge.
        const QPoint at = static_cast<QHelpEvent *>(event)->globalPos();
        // Starts at the pointer, or ends there in right-to-left layouts, 8 pixels above it. For a
        // pointer at (500, 900) and a label of 200 by 60 that is (500, 832), or (300, 832) from
        // right to left.
        m_tooltip->move(at.x() - (layoutDirection() == Qt::RightToLeft ? m_tooltip->width() : 0),
            at.y() - m_tooltip->height() - 8);
        m_tooltip->show();
        return true;
    }
    // The tooltip is a window of its own and would stay on screen after the pointer has left or
    // the status is hidden.
    case QEvent::Leave:
    case QEvent::Hide:
        hideTooltip();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void BackgroundTaskStatus::hideTooltip()
{
    if (m_tooltip)
        m_tooltip->hide();
}

// Null before the first tooltip and while the label is hidden.
QLabel *BackgroundTaskStatus::shownTooltipForTesting() const
{
    return m_tooltip && m_tooltip->isVisible() ? m_tooltip : nullptr;
}

void BackgroundTaskStatus::rebuild()
{
    // takeAt hands over the layout item but does not delete its widget. Both have to go, or the
    // old segments would remain as children of the status.
    while (QLayoutItem *item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto &l10n = m_localization.l10n();
    // Fetched once, so that the segments and the tooltip describe the same state.
    const auto tasks = m_model.activeTasks();
    const int attention = m_model.attentionCount();
    const auto segments = backgroundTaskStatusSegments(l10n, tasks, m_model.isExportingPaused(), attention);
    for (const auto &segment : segments) {
        const QColor color = DesktopColors::of(segment.attention ? DesktopColors::error : DesktopColors::primary);
        auto *box = new QWidget(this);
        box->setObjectName(segment.key);
        auto *line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        auto *icon = new QLabel(box);
        icon->setPixmap(desktopIcon(segment.icon, color, 14).pixmap(14, 14));
        line->addWidget(icon);
        auto *text = new DesktopElidedLabel(segment.text, box);
        text->setFont(DesktopTheme::font(DesktopTextRole::labelSmall));
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, color);
        text->setPalette(p);
        line->addWidget(text, 1);
        m_row->addWidget(box, 1);
    }
    // With nothing to report the status disappears. Hiding it sends the Hide event, which closes
    // an open tooltip too.
    setVisible(!segments.empty());
    setToolTip(segments.empty() ? QString() : backgroundTaskStatusTooltip(l10n, tasks, attention));
    // A tooltip already open follows the change without waiting for the pointer to hover again.
    if (m_tooltip && m_tooltip->isVisible())
        m_tooltip->setText(toolTip());
}

} // namespace quintrel
