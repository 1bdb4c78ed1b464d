/*
 * Turns key presses into edits of the layout model. Each press meets a fixed series of tests: text
 * input first, then a running save, then undo and redo, and last the keys that need a selection. A
 * true result ends the event here, while false lets it travel on. Deletes and nudges change the
 * model inside the mutate action.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editor_key_map.h"

#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

namespace quintrel {

namespace {

bool isTextField(QObject *object)
{
    return qobject_cast<QLineEdit *>(object) || qobject_cast<QTextEdit *>(object)
        || qobject_cast<QPlainTextEdit *>(object) || qobject_cast<QAbstractSpinBox *>(object);
}

// Tells which keys are swallowed during a save. It has to match the keys handleKey acts on; Z and
// Y count only with the command modifier, so a plain Z still passes.
bool isEditingKey(int key, bool command)
{
    switch (key) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    case Qt::Key_Z:
    case Qt::Key_Y:
        return command;
    default:
        return false;
    }
}

} // namespace

LayoutEditorKeyMap::LayoutEditorKeyMap(std::shared_ptr<VideoLayoutEditorViewModel> model, Actions actions, QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_actions(std::move(actions))
{
}

bool LayoutEditorKeyMap::eventFilter(QObject *watched, QEvent *event)
{
    // Auto-repeated presses arrive as further key presses: each one is its own nudge.
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    return handleKey(watched, key->key(), key->modifiers());
}

bool LayoutEditorKeyMap::handleKey(QObject *watched, int key, Qt::KeyboardModifiers modifiers)
{
    // A key a text field ignores travels on to its parents: it still belongs to the field.
    if (isTextField(watched) || isTextField(QApplication::focusWidget()))
        return false;
    const bool command = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = modifiers & Qt::ShiftModifier;
    // An empty isSaving counts as not saving; the other actions are called unchecked and must be
    // set.
    if (m_actions.isSaving && m_actions.isSaving())
        return isEditingKey(key, command);
    if (command && key == Qt::Key_Z) {
        shift ? m_actions.redo() : m_actions.undo();
        return true;
    }
    if (command && key == Qt::Key_Y) {
        m_actions.redo();
        return true;
    }
    // Tested after undo and redo, which work without a selection. nudge relies on it when it
    // dereferences the selection.
    if (!m_model->selectedWidget())
        return false;
    // Shift+Left gives nudge(-0.1, 0), plain Down gives nudge(0, 0.02).
    const double step = shift ? kShiftNudgeStep : kNudgeStep;
    switch (key) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // A selection that can't be removed still consumes the key, but adds no history entry.
        if (m_model->selectedIsRemovable())
            m_actions.mutate([this] { m_model->removeSelected(); });
        return true;
    case Qt::Key_Left:
        nudge(-step, 0);
        return true;
    case Qt::Key_Right:
        nudge(step, 0);
        return true;
    case Qt::Key_Up:
        nudge(0, -step);
        return true;
    case Qt::Key_Down:
        nudge(0, step);
        return true;
    default:
        return false;
    }
}

void LayoutEditorKeyMap::nudge(double dx, double dy)
{
    m_actions.mutate([this, dx, dy] {
        const int index = *m_model->selectedIndex();
        // The frame size comes from the document's orientation alone, not from the size on screen.
        if (isFormulaPlacement(m_model->selectedWidget()->placement)) {
            const bool portrait = m_model->document()->orientation == VideoOverlayLayoutOrientation::portrait;
            m_model->beginInteractionAt(index, portrait ? QSizeF(1080, 1920) : QSizeF(1920, 1080));
        }
        m_model->moveSelected(dx, dy);
        m_model->snapSelected();
    });
}

} // namespace quintrel
