#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractAnimation;
class QToolButton;

namespace quintrel {

class Clock;
class DesktopLayoutEditorController;
class LayoutEditorCanvas;
class LayoutEditorInspector;
class LayoutEditorKeyMap;
class LocalizationService;
class UnsavedWorkGuard;
class VideoLayoutEditorViewModel;
class VideoLayoutLibraryRepository;

// Edits one library layout: the canvas and the inspector over the editor model, an undo and a
// redo history of whole versions, the unsaved-changes test, saving, and closing with a discard
// question. A change is unsaved while the model's version is not the very object last saved, so
// undoing back to it makes the editor clean and a change that restores the values does not.
// UI loop only; the services must outlive the page.
// How far beyond its place the narrow inspector panel starts its slide: 4 % of the window's
// width toward the end edge.
int compactInspectorSlideOffset(int windowWidth, bool rightToLeft);

// What the user answers when Done or leaving meets unsaved changes.
enum class UnsavedLayoutAnswer { save, discard, keepEditing };

class DesktopLayoutEditorPage final : public QWidget {
    Q_OBJECT
public:
    using UnsavedChangesPrompt = std::function<QCoro::Task<UnsavedLayoutAnswer>(QWidget *parent)>;

    struct Services {
        VideoLayoutLibraryRepository *repository = nullptr; // required
        const Clock *clock = nullptr;                        // required
        const LocalizationService *localization = nullptr;   // required
        DesktopLayoutEditorController *controller = nullptr; // optional
        UnsavedWorkGuard *guard = nullptr;                   // optional: no leave check without it
        std::function<void()> onClose;   // after Done
        std::function<void()> onDiscard; // after the shell's leave check discarded the edits
        std::function<void(const QString &)> showMessage;
        // Default: the modal "Discard changes?" question with Save, Discard and Cancel.
        UnsavedChangesPrompt askUnsavedChanges;
    };

    static constexpr int kHistoryLimit = 50;
    static constexpr int kWideWidth = 680;
    static constexpr int kInspectorWidth = 288;

    DesktopLayoutEditorPage(SessionVideoLayoutDocument layout, Services services, QWidget *parent = nullptr);
    ~DesktopLayoutEditorPage() override;

    const std::shared_ptr<VideoLayoutEditorViewModel> &viewModel() const { return m_model; }
    const SessionVideoLayoutDocument &openedLayout() const { return m_layout; }
    LayoutEditorCanvas *canvas() const { return m_canvas; }
    bool isDirty() const;
    bool isSaving() const;
    int undoDepth() const { return int(m_undo.size()); }
    int redoDepth() const { return int(m_redo.size()); }

    // The only ways the canvas, the inspector and the keys change the layout. A discrete edit is
    // one history entry; a continuous one (a drag, a slider) is one entry from begin to end.
    // Edits while a save runs are dropped.
    void mutate(const std::function<void()> &change);
    void beginContinuousMutation();
    void updateContinuousMutation(const std::function<void()> &change);
    void endContinuousMutation();
    void undo();
    void redo();

    // Shares one save among repeated requests; nothing happens without unsaved changes.
    QCoro::Task<void> save();
    // Asks whether unsaved changes are saved or dropped, then calls the close action; a failed
    // save keeps the editor open.
    QCoro::Task<void> close();
    // The shell's leave check: true when the window may switch destination. Saving the changes
    // lets it switch and keeps the editor open.
    QCoro::Task<std::optional<bool>> confirmExternalDiscard();

    // Gives up the leave check and the controller now, for a page that is about to go.
    void release();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    using Version = std::shared_ptr<const SessionVideoLayoutDocument>;

    void attachController();
    void publish();
    void recordMutation(Version before);
    void restoreSavedDocument();
    bool focusIsEditableText() const;
    void applyWidth();
    // Opening and dismissing by the user slide and fade; a window grown wide hides it at once.
    void showCompactInspector(bool shown, bool animated = true);
    void hideCompactInspectorNow();
    // What had the focus before the panel opened takes it again, when the panel held it.
    void giveFocusBackFromCompactInspector();
    QCoro::Task<void> performSave(Version version);
    void say(const QString &text);

    SessionVideoLayoutDocument m_layout;
    Services m_services;
    std::shared_ptr<VideoLayoutEditorViewModel> m_model;
    Subscription m_listening;
    Version m_saved;
    QList<Version> m_undo;
    QList<Version> m_redo;
    std::optional<Version> m_continuousStart;
    std::optional<SharedFuture<>> m_pendingSave;
    QWidget *m_canvasArea = nullptr;
    LayoutEditorCanvas *m_canvas = nullptr;
    QWidget *m_divider = nullptr;
    LayoutEditorInspector *m_inspector = nullptr;
    QToolButton *m_compactButton = nullptr;
    QWidget *m_compactScrim = nullptr;
    QWidget *m_compactPanel = nullptr;
    QPointer<QAbstractAnimation> m_compactMotion;
    LayoutEditorInspector *m_compactInspector = nullptr;
    QPointer<QWidget> m_compactOpener;
    std::unique_ptr<LayoutEditorKeyMap> m_keys;
    bool m_released = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
