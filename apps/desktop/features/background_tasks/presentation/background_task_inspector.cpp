/*
 * Builds the pane for one background task and lets a pane already on screen take over the changes
 * of a newly built one. buildBackgroundTaskInspector looks the selected id up among the running
 * tasks, then among the history records, and has the matching builder fill one column; a hint
 * stands in when neither list has it. The status and the buttons carry fixed object names, which
 * the other half relies on: backgroundTaskInspectorShape turns a pane into a comparable string,
 * and patchBackgroundTaskInspector copies the status text and enabled states across by name. Patch
 * panes of equal shape; a pane of another shape has to replace the old one.
 */
#include "apps/desktop/features/background_tasks/presentation/background_task_inspector.h"

#include "apps/desktop/features/background_tasks/background_task_labels.h"
#include "apps/desktop/features/background_tasks/background_task_sources.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_widget_shape.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtCore/QRegularExpression>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

// The key becomes the object name, by which patchBackgroundTaskInspector finds the status note
// again. Vertical is the padding above and below the text; the 12 at the sides is fixed.
QLabel *taskInspectorNote(const QString &text, const QString &key, bool secondary, int vertical, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    label->setContentsMargins(12, vertical, 12, vertical);
    if (secondary) {
        // The palette is edited as a copy and set back, so the label's other colours stay as they
        // were.
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
        label->setPalette(p);
    }
    return label;
}

QPushButton *taskInspectorButton(const QString &text, const QString &key, const char *variant, bool enabled,
    std::function<void()> onPressed, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    setDesktopButtonVariant(button, variant);
    button->setEnabled(enabled);
    // The button is also the context object, so the connection and the captured function go away
    // together with it.
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });
    return button;
}

// Adds nothing for a missing or empty track name, nor for a missing or invalid start, so callers
// can pass what they have without checking it first.
void addTaskSessionFields(QVBoxLayout *column, const AppLocalizations &l10n, const std::optional<QDateTime> &start,
    const std::optional<QString> &trackName, QWidget *parent)
{
    if (trackName && !trackName->isEmpty())
        column->addWidget(new DesktopInspectorField(l10n.desktopBackgroundTasksTrackLabel(), *trackName, {}, {}, false, {}, parent));
    if (start && start->isValid()) {
        // Date and time are formatted apart, each by the locale's own pattern, and joined by a
        // space.
        const QString text = formatLocaleWallClockSkeleton(*start, QStringLiteral("yMMMd"), l10n.localeName()) + u' '
            + formatLocaleWallClockSkeleton(*start, QStringLiteral("Hm"), l10n.localeName());
        column->addWidget(new DesktopInspectorField(l10n.desktopBackgroundTasksSessionStartLabel(), text, {}, {}, true, {}, parent));
    }
}

// Used for running and finished exports alike, as both keep their details in the same metadata.
// The track can be left out, while the clip line is added whatever the metadata holds.
void addTaskExportFields(QVBoxLayout *column, const AppLocalizations &l10n, const Json &metadata, QWidget *parent)
{
    const auto track = jsonString(metadata, "sessionTrackName");
    if (track && !track->isEmpty())
        column->addWidget(new DesktopInspectorField(l10n.desktopBackgroundTasksTrackLabel(), *track, {}, {}, false, {}, parent));
    column->addWidget(new DesktopInspectorField(
        l10n.desktopBackgroundTasksClipLabel(), backgroundExportTarget(l10n, metadata), {}, {}, false, {}, parent));
}

void buildActiveInspector(QVBoxLayout *column, const AppLocalizations &l10n, const BackgroundActiveTask &task,
    bool canCancel, const BackgroundTaskPageActions &actions, QWidget *parent)
{
    QString kind;
    // Export and import are tested first; what is neither counts as a sync, here and in
    // backgroundTaskCanCancel.
    if (task.asExport())
        kind = l10n.videoExport();
    else if (const auto *i = task.asImport())
        kind = backgroundTaskKindLabel(l10n, BackgroundTaskKind::videoImport, backgroundImportKindName(i->activity.kind));
    else
        kind = l10n.desktopBackgroundTasksKindAutoSync();
    column->addWidget(new DesktopInspectorTitle(
        backgroundActiveTitle(l10n, task), kind, nullptr, QStringLiteral("background-tasks-inspector-title"), parent));
    column->addWidget(new DesktopInspectorRule(parent));
    // A plain label rather than a field: the patch looks for a QLabel of this name, so a running
    // task's status can change without a new pane.
    column->addWidget(taskInspectorNote(backgroundActiveStatus(l10n, task), QStringLiteral("background-tasks-inspector-status"),
        false, 4, parent));
    if (const auto *e = task.asExport()) {
        addTaskExportFields(column, l10n, e->job.metadata, parent);
    } else if (const auto *i = task.asImport()) {
        const auto &sessions = i->activity.sessions;
        if (!sessions.empty())
            addTaskSessionFields(column, l10n,
                sessions.size() == 1 ? std::optional(sessions.front().startedAt) : std::nullopt,
                sessions.front().trackName, parent);
    } else if (const auto *s = task.asSync()) {
        addTaskSessionFields(column, l10n, s->session.startedAt, s->session.trackName, parent);
    }
    QList<QWidget *> buttons;
    // Syncs get no cancel button, in keeping with backgroundTaskCanCancel, which answers false for
    // them.
    if (!task.asSync()) {
        buttons << taskInspectorButton(task.asImport() ? l10n.desktopBackgroundTasksCancelImport() : l10n.cancelVideoExport(),
            QStringLiteral("background-tasks-inspector-cancel"), "outlined", canCancel,
            [cancel = actions.cancel, task] {
                if (cancel)
                    cancel(task);
            },
            parent);
    }
    if (const auto session = task.sessionId())
        buttons << taskInspectorButton(l10n.desktopBackgroundTasksOpenSession(), QStringLiteral("background-tasks-inspector-open"),
            "", true, [open = actions.openSession, id = *session] { open(id); }, parent);
    // A sync without a session id has no buttons at all, and then no actions row is added.
    if (!buttons.isEmpty())
        column->addWidget(new DesktopInspectorActions(buttons, parent));
}

void buildHistoryInspector(QVBoxLayout *column, const AppLocalizations &l10n, const BackgroundTaskHistoryRecord &record,
    bool outputMissing, bool busy, const BackgroundTaskPageActions &actions, QWidget *parent)
{
    column->addWidget(new DesktopInspectorTitle(backgroundHistoryTitle(l10n, record),
        backgroundTaskKindLabel(l10n, record.kind, record.importKind), nullptr,
        QStringLiteral("background-tasks-inspector-title"), parent));
    column->addWidget(new DesktopInspectorRule(parent));
    const bool attention = backgroundRecordNeedsAttention(record);
    auto *status = new DesktopInspectorField(l10n.desktopBackgroundTasksStatusLabel(),
        backgroundHistoryStatus(l10n, record, outputMissing),
        attention ? std::optional(DesktopColors::of(DesktopColors::error)) : std::nullopt, {}, false,
        QStringLiteral("background-tasks-inspector-status"), parent);
    // A status can be a sentence ("Saved, but not where you chose"): it wraps, never cut.
    status->wrapValue();
    column->addWidget(status);
    // Exports take their track from the metadata, the other kinds from the record itself. An
    // export record without metadata shows neither track nor clip.
    if (record.exportMetadata)
        addTaskExportFields(column, l10n, *record.exportMetadata, parent);
    if (record.kind != BackgroundTaskKind::videoExport)
        addTaskSessionFields(column, l10n, record.sessionCount == 1 ? record.sessionStartedAt : std::nullopt, record.trackName, parent);
    column->addWidget(new DesktopInspectorField(l10n.desktopBackgroundTasksFinishedLabel(),
        backgroundHistoryTimestamp(l10n, record.finishedAt), {}, {}, true, {}, parent));
    const bool completedExport
        = record.kind == BackgroundTaskKind::videoExport && record.outcome == BackgroundTaskOutcome::completed;
    if (completedExport && !outputMissing) {
        // A delivered export is shown at its destination. Otherwise the rendered file is named, so
        // that a completed export whose delivery failed can still be found.
        const auto path = record.delivery == BackgroundTaskDelivery::delivered ? record.destinationPath : record.renderedPath;
        if (path && !path->isEmpty()) {
            auto *field = new DesktopInspectorField(l10n.desktopBackgroundTasksSavedToLabel(), backgroundTaskShortPath(*path),
                {}, {}, true, QStringLiteral("background-tasks-inspector-saved-to"), parent);
            // The field has room for the shortened path; the full one stays within reach as the
            // tooltip.
            field->setToolTip(*path);
            column->addWidget(field);
        }
    }
    // Skipped when the output is missing, since the note would speak of a file that is gone.
    if (record.delivery == BackgroundTaskDelivery::failed && !outputMissing) {
        const bool diskFull = record.errorCode == QLatin1String(kBackgroundDeliveryStorageFullCode);
        column->addWidget(taskInspectorNote(diskFull ? l10n.desktopBackgroundTasksDeliveryStorageFullDetail()
                                                     : l10n.desktopBackgroundTasksDeliveryFailedDetail(),
            QStringLiteral("background-tasks-inspector-delivery-failed"), true, 8, parent));
    }

    QList<QWidget *> buttons;
    // The buttons capture this copy of the id, not the record, which belongs to the caller's list
    // and may not outlive the pane.
    const QString id = record.id;
    // Retry needs a stored descriptor, an outcome other than completed, and a record not retried
    // before. Being busy disables the button instead of leaving it out, so the pane keeps its
    // shape and a patch is enough.
    if (!record.retried && record.retryDescriptor && record.outcome != BackgroundTaskOutcome::completed)
        buttons << taskInspectorButton(l10n.desktopRetry(), QStringLiteral("background-tasks-inspector-retry"), "tonal", !busy,
            [retry = actions.retry, id] { retry(id); }, parent);
    if (completedExport && !outputMissing)
        buttons << taskInspectorButton(l10n.desktopVideoExportReveal(), QStringLiteral("background-tasks-inspector-reveal"),
            "tonal", !busy, [reveal = actions.reveal, id] { reveal(id); }, parent);
    // Opening the session does not act on the record, so it stays enabled while the record is
    // busy.
    if (const auto session = backgroundRecordSessionId(record))
        buttons << taskInspectorButton(l10n.desktopBackgroundTasksOpenSession(), QStringLiteral("background-tasks-inspector-open"),
            "tonal", true, [open = actions.openSession, s = *session] { open(s); }, parent);
    // Remove is offered whatever the outcome, so the actions row below is not empty, unlike that
    // of a running task.
    buttons << taskInspectorButton(l10n.desktopBackgroundTasksRemove(), QStringLiteral("background-tasks-inspector-remove"),
        "outlined", !busy, [remove = actions.remove, id] { remove(id); }, parent);
    column->addWidget(new DesktopInspectorActions(buttons, parent));
}

} // namespace

// Splits at both kinds of slash and drops empty pieces, so leading, doubled or trailing slashes do
// not count. "C:\clips\day1\run.mp4" has four pieces and becomes "…/day1/run.mp4"; "/tmp/run.mp4"
// has two and is returned as it is.
QString backgroundTaskShortPath(const QString &path)
{
    QStringList pieces;
    for (const QString &piece : path.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        if (!piece.isEmpty())
            pieces << piece;
    if (pieces.size() < 3)
        return path;
    return QStringLiteral("…/") + pieces[pieces.size() - 2] + u'/' + pieces.last();
}

std::optional<QString> backgroundRecordSessionId(const BackgroundTaskHistoryRecord &record)
{
    // An empty id counts as none, here and in the metadata below, so an id returned from here is
    // not empty.
    if (record.sessionId && !record.sessionId->isEmpty())
        return record.sessionId;
    if (record.exportMetadata) {
        const auto id = jsonString(*record.exportMetadata, "sessionId");
        if (id && !id->isEmpty())
            return id;
    }
    return std::nullopt;
}

// An import carries its own flag. An export can be cancelled until the model is busy with that
// job, which keeps a second cancel from being started meanwhile. The result sets the enabled state
// of the button.
bool backgroundTaskCanCancel(const DesktopBackgroundTasks &model, const BackgroundActiveTask &task)
{
    if (const auto *i = task.asImport())
        return i->canCancel;
    if (const auto *e = task.asExport())
        return !model.isBusy(e->job.id);
    return false;
}

namespace {

// The builders repeat this literal for the note and for the field; the lookups below stop finding
// the status if one of them changes alone.
const QString kInspectorStatusKey = QStringLiteral("background-tasks-inspector-status");

} // namespace

QString backgroundTaskInspectorShape(const QWidget *pane)
{
    // A finished task's status is a field that does not move: a change of it builds the pane again.
    const auto *field = pane->findChild<const DesktopInspectorField *>(kInspectorStatusKey);
    return desktopWidgetShape(pane, kInspectorStatusKey) + (field ? field->shownValue() : QString());
}

// Carries over text and enabled states but adds, removes or reorders nothing, and the shown
// buttons keep their own callbacks. Fresh is just read; the caller still has to dispose of it.
void patchBackgroundTaskInspector(QWidget *shown, const QWidget *fresh)
{
    auto *status = shown->findChild<QLabel *>(kInspectorStatusKey);
    const auto *freshStatus = fresh->findChild<const QLabel *>(kInspectorStatusKey);
    if (status && freshStatus && status->text() != freshStatus->text())
        status->setText(freshStatus->text());
    // Buttons are paired by object name; one without a counterpart in the shown pane is passed
    // over.
    for (const QAbstractButton *button : fresh->findChildren<const QAbstractButton *>())
        if (auto *target = shown->findChild<QAbstractButton *>(button->objectName()))
            target->setEnabled(button->isEnabled());
}

QWidget *buildBackgroundTaskInspector(const AppLocalizations &l10n, const std::optional<QString> &selectedId,
    const std::vector<BackgroundActiveTask> &active, const std::vector<BackgroundTaskHistoryRecord> &records,
    const DesktopBackgroundTasks &model, const BackgroundTaskPageActions &actions)
{
    // Created without a parent, so the caller takes ownership. The widgets put in the column are
    // children of the pane and are deleted with it.
    auto *pane = new QWidget;
    auto *column = new QVBoxLayout(pane);
    // As the session inspectors: text set flush with the pane's edge loses the ink that
    // overhangs its advance, which Arabic endings and digits do at the left.
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    bool shown = false;
    if (selectedId) {
        // Running tasks come first: an id found in both lists is shown as running.
        for (const auto &task : active) {
            if (task.id() == *selectedId) {
                buildActiveInspector(column, l10n, task, backgroundTaskCanCancel(model, task), actions, pane);
                shown = true;
                break;
            }
        }
        if (!shown) {
            for (const auto &record : records) {
                if (record.id == *selectedId) {
                    buildHistoryInspector(column, l10n, record, model.isOutputMissing(record.id), model.isBusy(record.id),
                        actions, pane);
                    shown = true;
                    break;
                }
            }
        }
    }
    // Reached with no selection and also with an id that has left both lists, such as that of a
    // removed record.
    if (!shown)
        column->addWidget(taskInspectorNote(l10n.desktopBackgroundTasksSelectHint(),
            QStringLiteral("background-tasks-inspector-hint"), true, 12, pane));
    // Takes up the spare height, which keeps the content at the top of the pane.
    column->addStretch(1);
    return pane;
}

} // namespace quintrel
