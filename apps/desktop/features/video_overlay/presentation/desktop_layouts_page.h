#pragma once

#include "apps/desktop/features/video_overlay/presentation/desktop_layout_editor_page.h"
#include "apps/desktop/features/video_overlay/presentation/layout_library_row.h"
#include "apps/desktop/features/video_overlay/presentation/layout_name_dialog.h"
#include "apps/desktop/features/video_overlay/presentation/layout_thumbnails.h"
#include "apps/desktop/features/video_overlay/presentation/layouts_page_arrangement.h"
#include "quintrel_core/features/video_overlay/presentation/video_layouts_view_model.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class Clock;
class DefaultVideoOverlayLayouts;
class DesktopElidedLabel;
class DesktopLayoutEditorController;
class DesktopWorkspaceTrail;
struct DesktopWorkspaceAction;
class LayoutEditingDetail;
class LayoutLibraryDetail;
class LayoutLibraryRowWidget;
class LayoutPreviewStage;
class OverlayTextCache;
class UnsavedWorkGuard;
class LocalizationService;
struct VideoOverlayLayouts;

// The layouts destination: the library list, the selected layout's detail with its preview and
// actions, and "New layout". UI loop only; the services must outlive the page.
class DesktopLayoutsPage final : public QWidget {
    Q_OBJECT
public:
    using NamePrompt = std::function<QCoro::Task<std::optional<LayoutNameAnswer>>(
        QWidget *parent, QString title, QString initialName, bool askOrientation)>;
    using DeletePrompt = std::function<QCoro::Task<bool>(QWidget *parent)>;

    struct Services {
        const VideoOverlayLayouts *layouts = nullptr;                      // required
        const DefaultVideoOverlayLayouts *defaults = nullptr;              // required
        const Clock *clock = nullptr;                                      // required
        const LocalizationService *localization = nullptr;                 // required
        // The window's guard: the open editor holds up leaving with unsaved changes.
        UnsavedWorkGuard *guard = nullptr;
        // Counts own layouts the cloud copy does not keep; absent without sync.
        std::function<int()> presetsKeptOnlyHere;
        std::function<void(const QString &)> showMessage;
        // Default: the modal name and delete dialogs.
        NamePrompt askName;
        DeletePrompt confirmDelete;
        // Default: the editor's modal "Discard changes?" question.
        DesktopLayoutEditorPage::UnsavedChangesPrompt askUnsavedChanges;
    };

    explicit DesktopLayoutsPage(Services services, QWidget *parent = nullptr);
    ~DesktopLayoutsPage() override;

    const VideoLayoutsViewModel &viewModel() const { return *m_model; }
    const QList<LayoutLibraryRow> &rows() const { return m_rows; }
    // The row of the selected key, else the first row.
    const LayoutLibraryRow *selectedRow() const;
    void selectRow(const QString &key);

    QCoro::Task<void> runAction(QString rowKey, LayoutLibraryAction action);
    // Edit for an own layout, else a copy that the editor opens.
    QCoro::Task<void> runPrimaryAction(QString rowKey);
    QCoro::Task<void> createLayout();

    // The editor of an own layout, opened after the current frame; none when it is gone by then.
    void openEditor(const QString &layoutId);
    DesktopLayoutEditorPage *editor() const;
    DesktopLayoutEditorController &editorController() const { return *m_editorController; }
    // The thumbnail of a row as painted (tests and the bench).
    QImage thumbnailOfForTesting(const QString &rowKey) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Tab as on screen in either form: the list, the chosen layout's detail, then the list's foot.
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void selectAndReveal(const QString &key, LayoutRowReveal reveal);
    // Puts the detail beside the list or under the selected row, as the width asks.
    void arrange();
    void rebuildRows();
    void rebuildDetail();
    void rebuildEditing();
    // Undo, redo, save and done, as the editing detail's toolbar shows them.
    QList<DesktopWorkspaceAction> editorActions() const;
    void publishTrail();
    void closeEditor();
    bool isEditing() const;
    void showRowMenu(const QString &key, const QPoint &at);
    QCoro::Task<void> startLoad();
    QCoro::Task<void> duplicate(LayoutLibraryRow row, bool openAfterCreate);
    // Runs one model action: says when the limit stops it or the library could not be saved.
    QCoro::Task<VideoLayoutsActionResult> report(QCoro::Task<VideoLayoutsActionResult> action);
    // Selects the newest own layout whose id is not among the known ones; its id, if any.
    std::optional<QString> selectNewPresetSince(const QStringList &knownIds);
    const AppLocalizations &l10n() const;
    void say(const QString &text);

    Services m_services;
    std::shared_ptr<VideoLayoutsViewModel> m_model;
    Subscription m_modelSubscription;
    QList<LayoutLibraryRow> m_rows;
    std::optional<QString> m_selectedKey;
    std::unique_ptr<DesktopLayoutEditorController> m_editorController;
    Subscription m_controllerSubscription;
    std::unique_ptr<DesktopWorkspaceTrail> m_trail;
    LayoutEditingDetail *m_editing = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    LayoutLibraryDetail *m_browsing = nullptr;
    QHash<QString, LayoutLibraryRowWidget *> m_rowWidgets;
    // One for the thumbnails and the detail preview: the layouts repeat their fonts and texts,
    // and a font made once keeps its engine for the next painter.
    std::shared_ptr<OverlayTextCache> m_previewTexts;
    LayoutThumbnails m_thumbnails;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_failure = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_master = nullptr;
    QWidget *m_divider = nullptr;
    QScrollArea *m_listArea = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    DesktopElidedLabel *m_builtInBand = nullptr; // the list's section bands, owned by the list
    DesktopElidedLabel *m_ownBand = nullptr;
    QPushButton *m_newLayout = nullptr;
    QColor m_newLayoutIconColor;
    QLabel *m_count = nullptr;
    QLabel *m_keptOnlyHere = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
