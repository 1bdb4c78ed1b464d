#pragma once

// The status bar's view of background work: one segment per kind of running work and one for
// finished work that needs attention, with a tooltip listing the tasks.

#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"

#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace quintrel {

class AppLocalizations;
class LocalizationService;

struct BackgroundTaskStatusSegment {
    QString key; // "desktop-status-import", "-export", "-sync", "-attention"
    QString icon;
    QString text;
    bool attention = false;

    bool operator==(const BackgroundTaskStatusSegment &) const = default;
};

std::vector<BackgroundTaskStatusSegment> backgroundTaskStatusSegments(const AppLocalizations &l10n,
    const std::vector<BackgroundActiveTask> &tasks, bool exportingPaused, int attentionCount);
QString backgroundTaskStatusTooltip(
    const AppLocalizations &l10n, const std::vector<BackgroundActiveTask> &tasks, int attentionCount);

// "desktop-status-tasks": rebuilt whenever the model notifies; a click runs onTap. Its tooltip
// is a window of its own, "desktop-status-tasks-tooltip", so that it can be found by its key.
class BackgroundTaskStatus final : public QWidget {
    Q_OBJECT
public:
    BackgroundTaskStatus(DesktopBackgroundTasks &model, LocalizationService &localization, std::function<void()> onTap,
        QWidget *parent = nullptr);

    // The tooltip window while it is shown, else none.
    QLabel *shownTooltipForTesting() const;

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void rebuild();
    void hideTooltip();

    DesktopBackgroundTasks &m_model;
    LocalizationService &m_localization;
    std::function<void()> m_onTap;
    QHBoxLayout *m_row;
    QLabel *m_tooltip = nullptr;
    Subscription m_subscription;
};

} // namespace quintrel
