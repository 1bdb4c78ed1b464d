#pragma once

#include "apps/desktop/shell/frame_deferred_publisher.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

// Lets the layouts page drive the editor it hosts: its toolbar undoes, redoes, saves and
// finishes through here and reads which of those are available. Owned by the page; the editor
// page attaches while it is open. Attaching and detaching notify only after the current frame.
class DesktopLayoutEditorController final : public ChangeNotifier {
public:
    using Action = std::function<void()>;
    using AsyncAction = std::function<QCoro::Task<void>()>;

    DesktopLayoutEditorController() = default;
    ~DesktopLayoutEditorController() override;

    bool attached() const { return m_attached; }
    bool isDirty() const { return m_dirty; }
    bool isSaving() const { return m_saving; }
    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }

    void attach(AsyncAction onClose, Action onRedo, AsyncAction onSave, Action onUndo);
    void detach();
    void update(bool canRedo, bool canUndo, bool isDirty, bool isSaving);

    void undo();
    void redo();
    // Completed at once when no editor is attached.
    QCoro::Task<void> save();
    QCoro::Task<void> done();

    void dispose() override;

private:
    AsyncAction m_onClose;
    Action m_onRedo;
    AsyncAction m_onSave;
    Action m_onUndo;
    bool m_attached = false;
    bool m_dirty = false;
    bool m_saving = false;
    bool m_canUndo = false;
    bool m_canRedo = false;
    // Tells a deferred attach notification whether the same attachment still holds.
    quint64 m_attachment = 0;
    FrameDeferredPublisher m_deferred;
};

} // namespace quintrel
