/*
 * Passes toolbar commands to the attached editor's callbacks and keeps a copy of the editor's
 * state for the toolbar to read. The editor calls attach(), then update() as its state changes,
 * then detach(). While no callback is set, undo, redo, save and done do nothing.
 */
#include "apps/desktop/features/video_overlay/desktop_layout_editor_controller.h"

namespace quintrel {

DesktopLayoutEditorController::~DesktopLayoutEditorController() { m_deferred.dispose(); }

void DesktopLayoutEditorController::attach(AsyncAction onClose, Action onRedo, AsyncAction onSave, Action onUndo)
{
    m_onClose = std::move(onClose);
    m_onRedo = std::move(onRedo);
    m_onSave = std::move(onSave);
    m_onUndo = std::move(onUndo);
    m_attached = true;
    // The number makes a queued notification outdated once a later attach() or detach() has moved
    // the counter on.
    const quint64 attachment = ++m_attachment;
    m_deferred.publish([this, attachment] {
        if (m_attached && m_attachment == attachment && !isDisposed())
            notifyListeners();
    });
}

void DesktopLayoutEditorController::detach()
{
    m_onClose = nullptr;
    m_onRedo = nullptr;
    m_onSave = nullptr;
    m_onUndo = nullptr;
    m_attached = m_dirty = m_saving = m_canUndo = m_canRedo = false;
    ++m_attachment;
    m_deferred.publish([this] {
        if (!m_attached && hasListeners() && !isDisposed())
            notifyListeners();
    });
}

void DesktopLayoutEditorController::update(bool canRedo, bool canUndo, bool isDirty, bool isSaving)
{
    // The editor may report as often as it likes, since equal state wakes no listener.
    if (canRedo == m_canRedo && canUndo == m_canUndo && isDirty == m_dirty && isSaving == m_saving)
        return;
    m_canRedo = canRedo;
    m_canUndo = canUndo;
    m_dirty = isDirty;
    m_saving = isSaving;
    if (!isDisposed())
        notifyListeners();
}

void DesktopLayoutEditorController::undo()
{
    if (m_onUndo)
        m_onUndo();
}

void DesktopLayoutEditorController::redo()
{
    if (m_onRedo)
        m_onRedo();
}

QCoro::Task<void> DesktopLayoutEditorController::save()
{
    if (!m_onSave)
        co_return;
    const AsyncAction action = m_onSave;
    co_await action();
}

QCoro::Task<void> DesktopLayoutEditorController::done()
{
    if (!m_onClose)
        co_return;
    // The local copy keeps the callback's captures alive while it is awaited, even if detach()
    // clears the member meanwhile.
    const AsyncAction action = m_onClose;
    co_await action();
}

void DesktopLayoutEditorController::dispose()
{
    m_deferred.dispose();
    ChangeNotifier::dispose();
}

} // namespace quintrel
