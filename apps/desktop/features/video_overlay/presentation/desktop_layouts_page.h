#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_core/features/video_overlay/presentation/video_layouts_view_model.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSizeF>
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

class DesktopElidedLabel;

class AppLocalizations;
class Clock;
class DefaultVideoOverlayLayouts;
class DesktopElidedLabel;
class DesktopLayoutEditorController;
class DesktopLayoutEditorPage;
class DesktopWorkspaceTrail;
struct DesktopWorkspaceAction;
class LayoutLibraryRowWidget;
class OverlayTextCache;
class UnsavedWorkGuard;
class VideoOverlayCompositePreviewWidget;
class LocalizationService;
struct VideoOverlayLayouts;
class VideoOverlayStaticPreviewWidget;

// One line of the layout library: a canonical default, a built-in or an own layout.
struct LayoutLibraryRow {
    enum class Kind { canonicalDefault, builtIn, own };
    Kind kind = Kind::own;
    QString key;                    // "canonical-landscape", "builtin:<slug>" or the own layout's id
    std::optional<QString> layoutId; // none for a canonical default
    VideoOverlayLayoutOrientation orientation = VideoOverlayLayoutOrientation::landscape;
    SessionVideoLayoutDocument layout {QString()};
    QString title;
    std::optional<QString> subtitle;
    bool isLandscapeDefault = false;
    bool isPortraitDefault = false;

    bool operator==(const LayoutLibraryRow &) const = default;
};

enum class LayoutLibraryAction { edit, setLandscapeDefault, setPortraitDefault, duplicate, rename, remove };

// The canonical rows, the built-ins in catalogue order, then the own layouts in library order.
QList<LayoutLibraryRow> layoutLibraryRows(const VideoLayoutsViewModel &model, const AppLocalizations &l10n);
// Own layouts are edited; built-in and default layouts are read only and only copied.
QList<LayoutLibraryAction> layoutLibraryActionsFor(const LayoutLibraryRow &row);
LayoutLibraryAction layoutLibraryPrimaryAction(const LayoutLibraryRow &row);
// "edit", "setLandscapeDefault", ..., "delete": the action's part of its widgets' names.
QString layoutLibraryActionName(LayoutLibraryAction action);
// The preview's box inside an available area: at most 880 wide, of the layout's aspect.
QSizeF layoutPreviewStageSize(QSizeF available, double aspect);

// How the page lays out at a width: the list alone with the detail under the selected row, or
// list and detail side by side. Larger text counts as less width.
struct LayoutsPageArrangement {
    bool narrow = false;
    int listWidth = 320; // of the wide arrangement's list column
    bool operator==(const LayoutsPageArrangement &) const = default;
};
LayoutsPageArrangement layoutsPageArrangement(double availableWidth, double textScale);
// The compact detail's preview stage and the inline editor's box, by orientation and window height.
int compactLayoutPreviewHeight(VideoOverlayLayoutOrientation orientation);
int compactLayoutEditorHeight(int windowHeight);

// Where the list scrolls to show a selected row: a click only brings back a row above the view
// (top to top); the keyboard moving down only scrolls forward (bottom to bottom), up only back.
enum class LayoutRowReveal { clicked, movedDown, movedUp };
std::optional<int> layoutRowRevealScroll(int rowTop, int rowBottom, int viewTop, int viewHeight, LayoutRowReveal reveal);

struct LayoutNameAnswer {
    QString name; // trimmed, never empty
    std::optional<VideoOverlayLayoutOrientation> orientation;
};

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
        std::function<QCoro::Task<bool>(QWidget *parent)> confirmDiscard;
    };

    static constexpr int kThumbnailWidth = 64;
    static constexpr int kThumbnailHeight = 40;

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
    DesktopLayoutEditorPage *editor() const { return m_editor; }
    DesktopLayoutEditorController &editorController() const { return *m_editorController; }
    // The thumbnail of a row as painted (tests and the bench).
    QImage thumbnailOfForTesting(const QString &rowKey) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void selectAndReveal(const QString &key, LayoutRowReveal reveal);
    // Puts the detail beside the list or under the selected row, as the width asks.
    void arrange();
    void showPreviewOf(std::shared_ptr<const SessionVideoLayoutDocument> layout);
    void rebuildRows();
    void rebuildDetail();
    void rebuildEditing();
    // Undo, redo, save and done, as the editing detail's toolbar shows them.
    QList<DesktopWorkspaceAction> editorActions() const;
    void publishTrail();
    void closeEditor();
    bool isEditing() const;
    const QImage &thumbnailFor(const LayoutLibraryRow &row);
    void showRowMenu(const QString &key, const QPoint &at);
    QCoro::Task<void> startLoad();
    QCoro::Task<void> duplicate(LayoutLibraryRow row, bool openAfterCreate);
    // Runs one model action: says when the limit stops it or the library could not be saved.
    QCoro::Task<VideoLayoutsActionResult> report(QCoro::Task<VideoLayoutsActionResult> action);
    // Selects the newest own layout whose id is not among the known ones; its id, if any.
    std::optional<QString> selectNewPresetSince(const QStringList &knownIds);
    QString actionLabel(LayoutLibraryAction action) const;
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
    std::optional<QString> m_editingId;
    DesktopLayoutEditorPage *m_editor = nullptr;
    QWidget *m_editing = nullptr;
    QWidget *m_editorToolbar = nullptr;
    QWidget *m_editingHeader = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    QWidget *m_browsing = nullptr;
    QHash<QString, LayoutLibraryRowWidget *> m_rowWidgets;
    struct Thumbnail {
        SessionVideoLayoutDocument layout {QString()};
        QImage image;
    };
    QHash<QString, Thumbnail> m_thumbnails;
    // One for the thumbnails and the detail preview: the layouts repeat their fonts and texts,
    // and a font made once keeps its engine for the next painter.
    std::shared_ptr<OverlayTextCache> m_previewTexts;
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
    DesktopElidedLabel *m_detailTitle = nullptr;
    QLabel *m_detailMeta = nullptr;
    QWidget *m_previewHolder = nullptr;
    VideoOverlayCompositePreviewWidget *m_previewFrame = nullptr;
    VideoOverlayStaticPreviewWidget *m_preview = nullptr;
    bool m_previewPortrait = false;
    QWidget *m_detailToolbar = nullptr;
    QVBoxLayout *m_detailColumn = nullptr;
    QPushButton *m_newLayout = nullptr;
    QColor m_newLayoutIconColor;
    QLabel *m_count = nullptr;
    QLabel *m_keptOnlyHere = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
