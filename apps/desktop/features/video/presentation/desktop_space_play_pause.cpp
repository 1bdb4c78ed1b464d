/*
 * Makes Space play or pause the videos on screen unless a focused control needs the key. Targets
 * register with the nearest root at or above their view and change roots when the view's
 * surroundings change. The root filters the application's events, narrows them to Space in its own
 * window and acts on its enabled, on-screen targets together. A holding flag ties a handled press
 * to its repeats and its release. Root and target each undo the link when destroyed, whichever
 * goes first.
 */
#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"

#include "apps/desktop/widgets/desktop_space_claim.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include <utility>

namespace quintrel {

DesktopSpacePlayPauseTarget::DesktopSpacePlayPauseTarget(QWidget *view, Actions actions)
    : DesktopOnScreenKeyTarget(view)
    , m_actions(std::move(actions))
{
    // Registers at once, because the base constructor does not call this hook and the event filter
    // reports only later shows and moves.
    surroundingsChanged();
}

DesktopSpacePlayPauseTarget::~DesktopSpacePlayPauseTarget()
{
    if (m_root)
        m_root->remove(this);
}

// Leaves the old root before joining the new one, so a target is never listed in two roots and one
// press cannot reach it twice.
void DesktopSpacePlayPauseTarget::surroundingsChanged()
{
    DesktopSpacePlayPause *root = DesktopSpacePlayPause::nearest(view());
    if (root == m_root)
        return;
    if (m_root)
        m_root->remove(this);
    m_root = root;
    if (root)
        root->add(this);
}

void DesktopSpacePlayPauseTarget::play() const
{
    if (m_actions.play)
        m_actions.play();
}

void DesktopSpacePlayPauseTarget::pause() const
{
    if (m_actions.pause)
        m_actions.pause();
}

DesktopSpacePlayPause::DesktopSpacePlayPause(QWidget *scope)
    : QObject(scope)
    , m_scope(scope)
{
    qApp->installEventFilter(this);
    // Targets already placed below the scope move here from any root further up.
    if (scope) {
        // This object is already a child of the scope here, so the lookup each target repeats can
        // find it.
        for (DesktopSpacePlayPauseTarget *target : scope->findChildren<DesktopSpacePlayPauseTarget *>())
            target->surroundingsChanged();
    }
}

DesktopSpacePlayPause::~DesktopSpacePlayPause()
{
    if (qApp)
        qApp->removeEventFilter(this);
    // Clears the back pointers so that a target destroyed later does not call into this root.
    for (DesktopSpacePlayPauseTarget *target : std::exchange(m_targets, {}))
        target->m_root = nullptr;
}

DesktopSpacePlayPause *DesktopSpacePlayPause::nearest(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        // Looks only at direct children: a deeper search would also find roots whose scope is a
        // sibling branch that does not contain the widget.
        if (auto *root = widget->findChild<DesktopSpacePlayPause *>(QString(), Qt::FindDirectChildrenOnly))
            return root;
    }
    return nullptr;
}

void DesktopSpacePlayPause::add(DesktopSpacePlayPauseTarget *target)
{
    if (!m_targets.contains(target))
        m_targets.append(target);
}

void DesktopSpacePlayPause::remove(DesktopSpacePlayPauseTarget *target) { m_targets.removeAll(target); }

bool DesktopSpacePlayPause::editsText(const QWidget *focus)
{
    if (!focus)
        return false;
    if (const auto *line = qobject_cast<const QLineEdit *>(focus))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(focus))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(focus))
        return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox *>(focus))
        return true;
    if (const auto *combo = qobject_cast<const QComboBox *>(focus))
        return combo->isEditable();
    return false;
}

// A disabled control does not keep the key. Read-only text fields do not count as editing, and a
// group box counts only when it can be ticked.
bool DesktopSpacePlayPause::takesSpace(const QWidget *focus)
{
    if (!focus || !focus->isEnabled())
        return false;
    if (editsText(focus) || focus->property(kDesktopTakesSpaceProperty).toBool())
        return true;
    if (qobject_cast<const QAbstractButton *>(focus) || qobject_cast<const QComboBox *>(focus)
        || qobject_cast<const QAbstractItemView *>(focus))
        return true;
    const auto *group = qobject_cast<const QGroupBox *>(focus);
    return group && group->isCheckable();
}

bool DesktopSpacePlayPause::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Space)
        return false;
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver || !m_scope || receiver->window() != m_scope->window())
        return false;
    return handle(receiver, key);
}

bool DesktopSpacePlayPause::handle(QWidget *receiver, QKeyEvent *event)
{
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Releases are settled before modifiers and focus are looked at, so the release of a handled
    // press is swallowed even if either changed meanwhile. An auto-repeat release does not end the
    // hold.
    if (event->type() == QEvent::KeyRelease) {
        if (!m_holding || event->isAutoRepeat())
            return m_holding;
        m_holding = false;
        return true;
    }
    // Shift is not among these modifiers, so Shift+Space still toggles.
    if (event->modifiers() & command)
        return false;
    // A focused control that acts on Space keeps it: a button is pressed, a box ticked. A key
    // passed up from the focused widget is still that widget's; one handed to another widget
    // directly is the receiver's.
    QWidget *focus = QApplication::focusWidget();
    const bool fromFocus = focus && (focus == receiver || receiver->isAncestorOf(focus));
    if (takesSpace(fromFocus ? focus : receiver))
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the key so no button or shortcut takes it first.
        for (const DesktopSpacePlayPauseTarget *target : m_targets) {
            if (target->isEnabled() && target->isOnScreen())
                return true;
        }
        return false;
    }
    // Repeats of a handled press are swallowed, so holding the key toggles once; other repeats
    // pass on.
    if (event->isAutoRepeat())
        return m_holding;
    QList<DesktopSpacePlayPauseTarget *> targets;
    for (DesktopSpacePlayPauseTarget *target : m_targets) {
        if (target->isEnabled() && target->isOnScreen())
            targets.append(target);
    }
    if (targets.isEmpty())
        return false;
    // One playing target is enough to pause them all. With two of three playing, the first press
    // pauses all three and the next plays all three, which keeps them from swapping states.
    bool anyPlaying = false;
    for (const DesktopSpacePlayPauseTarget *target : targets)
        anyPlaying = anyPlaying || target->isPlaying();
    for (const DesktopSpacePlayPauseTarget *target : targets) {
        if (anyPlaying)
            target->pause();
        else
            target->play();
    }
    m_holding = true;
    AppLog::of(QStringLiteral("desktop.video.space_play_pause"))
        .info(QStringLiteral("Space toggled playback"),
            Json {{"action", anyPlaying ? "pause" : "play"}, {"targets", targets.size()}});
    return true;
}

} // namespace quintrel
