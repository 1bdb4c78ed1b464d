#pragma once

// The Background Tasks destination: running and waiting work, the finished history grouped by
// day, an inspector for the selected task, and the actions on tasks.

#include "apps/desktop/features/background_tasks/desktop_background_tasks.h"
#include "apps/desktop/features/background_tasks/presentation/background_task_inspector.h"
#include "apps/desktop/features/background_tasks/presentation/background_task_row.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace quintrel {

class DesktopReducedMotion;
class DesktopShellLayoutStore;
class DesktopWorkbenchCommand;
class LocalizationService;

enum class BackgroundTaskFilter { all, exports, imports, syncs };

QString backgroundTaskFilterName(BackgroundTaskFilter filter);
bool backgroundTaskPassesFilter(const BackgroundActiveTask &task, BackgroundTaskFilter filter);
bool backgroundRecordPassesFilter(const BackgroundTaskHistoryRecord &record, BackgroundTaskFilter filter);

class BackgroundTasksPage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        DesktopBackgroundTasks *model = nullptr; // required
        DesktopShellLayoutStore *layoutStore = nullptr; // required
        LocalizationService *localization = nullptr; // required
        std::function<void(const QString &sessionId)> openSession;
        // A transient message bar; without it failures stay silent.
        std::function<void(const QString &text)> showMessage;
        // Where the desktop asks for less motion the inspector shows and hides at once.
        const DesktopReducedMotion *reducedMotion = nullptr;
    };

    explicit BackgroundTasksPage(Services services, QWidget *parent = nullptr);
    ~BackgroundTasksPage() override;

    const std::optional<QString> &selectedId() const { return m_selectedId; }
    BackgroundTaskFilter filter() const { return m_filter; }
    QMenu *filterMenu() const { return m_filterMenu; }
    // Takes the model's state now instead of at the next turn of the event loop.
    void refreshNow();

private:
    void scheduleRefresh();
    void select(const QString &id);
    void setFilter(BackgroundTaskFilter filter);
    void showHeader();
    void showList(const std::vector<BackgroundActiveTask> &active, const std::vector<BackgroundTaskHistoryRecord> &records);
    void growRowsNearTheEnd();
    void showInspector(const std::vector<BackgroundActiveTask> &active, const std::vector<BackgroundTaskHistoryRecord> &records);
    QWidget *buildHeader();
    void buildBench();
    QWidget *heading(const QString &key, const QString &text, bool section);
    BackgroundTaskRow *row(const QString &id);
    BackgroundTaskRowContent activeRow(const BackgroundActiveTask &task);
    BackgroundTaskRowContent historyRow(const BackgroundTaskHistoryRecord &record, const QDateTime &now);
    void retry(const QString &id);
    void reveal(const QString &id);

    Services m_services;
    BackgroundTaskPageActions m_actions;
    std::optional<QString> m_selectedId;
    BackgroundTaskFilter m_filter = BackgroundTaskFilter::all;
    QVBoxLayout *m_headerSlot = nullptr;
    QVBoxLayout *m_inspectorSlot = nullptr;
    QString m_headerShape;
    DesktopWorkbenchCommand *m_filterCommand = nullptr;
    DesktopWorkbenchCommand *m_pauseResume = nullptr;
    QMenu *m_filterMenu = nullptr;
    QScrollArea *m_list = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyHint = nullptr;
    std::map<QString, BackgroundTaskRow *> m_rows;
    std::map<QString, QLabel *> m_headings;
    QList<QWidget *> m_order;
    // Rows are made as the list scrolls towards them: this many, grown near the list's end.
    int m_rowBudget = 0;
    bool m_moreRows = false;
    QWidget *m_inspector = nullptr;
    QString m_inspectorShape;
    bool m_refreshPosted = false;
    Subscription m_modelSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
