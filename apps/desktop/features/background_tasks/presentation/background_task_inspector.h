#pragma once

// The inspector of the background tasks page: details and actions of the selected task, or a
// hint when nothing (or nothing shown) is selected.

#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace quintrel {

class AppLocalizations;

// What the page does for a task; the inspector and the rows call the same functions.
struct BackgroundTaskPageActions {
    std::function<void(const BackgroundActiveTask &)> cancel;
    std::function<void(const QString &recordId)> retry;
    std::function<void(const QString &recordId)> reveal;
    std::function<void(const QString &recordId)> remove;
    std::function<void(const QString &sessionId)> openSession;
};

// "…/folder/file" for paths of three or more pieces; shorter ones unchanged.
QString backgroundTaskShortPath(const QString &path);
// The record's session, else the session of its export.
std::optional<QString> backgroundRecordSessionId(const BackgroundTaskHistoryRecord &record);
bool backgroundTaskCanCancel(const DesktopBackgroundTasks &model, const BackgroundActiveTask &task);

QWidget *buildBackgroundTaskInspector(const AppLocalizations &l10n, const std::optional<QString> &selectedId,
    const std::vector<BackgroundActiveTask> &active, const std::vector<BackgroundTaskHistoryRecord> &records,
    const DesktopBackgroundTasks &model, const BackgroundTaskPageActions &actions);

// What a built inspector shows apart from a running task's status line and the buttons'
// enabled states: two panes of the same shape differ only in what the patch below carries over.
QString backgroundTaskInspectorShape(const QWidget *pane);
void patchBackgroundTaskInspector(QWidget *shown, const QWidget *fresh);

} // namespace quintrel
