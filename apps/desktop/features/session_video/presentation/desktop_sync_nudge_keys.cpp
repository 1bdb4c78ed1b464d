/*
 * Watches key events of the whole application and turns comma and period presses in the
 * workspace's window into calls of the two nudge actions. A press passes filterEvent's type, key
 * and window checks, then handle's gates, and adds to that key's entry in m_held. The matching
 * release reads the entry for the log and drops it.
 */
#include "apps/desktop/features/session_video/presentation/desktop_sync_nudge_keys.h"

#include "apps/desktop/features/video/presentation/desktop_space_play_pause.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace quintrel {

DesktopSyncNudgeKeys::DesktopSyncNudgeKeys(QWidget *workspace, Actions actions)
    : DesktopOnScreenKeyTarget(workspace)
    , m_actions(std::move(actions))
{
    qApp->installEventFilter(this);
}

DesktopSyncNudgeKeys::~DesktopSyncNudgeKeys()
{
    // qApp is null once the application object is gone, and there is then nothing left to
    // unregister from.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool DesktopSyncNudgeKeys::filterEvent(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Comma && key->key() != Qt::Key_Period)
        return false;
    // Qt also hands a key to the window's QWindow, which is no QWidget; dropping that delivery
    // keeps one press from counting twice.
    auto *receiver = qobject_cast<QWidget *>(watched);
    if (!receiver || !view() || receiver->window() != view()->window())
        return false;
    return handle(receiver, key);
}

bool DesktopSyncNudgeKeys::handle(QWidget *receiver, QKeyEvent *event)
{
    const int key = event->key();
    // Releases come before the gates below, so a hold still ends if a modifier went down or the
    // workspace was disabled meanwhile.
    if (event->type() == QEvent::KeyRelease) {
        if (event->isAutoRepeat())
            return m_held.contains(key);
        const auto held = m_held.constFind(key);
        if (held == m_held.cend())
            return false;
        AppLog::of(QStringLiteral("desktop.video.sync"))
            .debug(QStringLiteral("Sync nudged from the keyboard."),
                Json {{"direction", held->earlier ? "earlier" : "later"}, {"frames", held->frames}});
        m_held.erase(held);
        return true;
    }
    const Qt::KeyboardModifiers command = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event->modifiers() & command)
        return false;
    if (DesktopSpacePlayPause::editsText(QApplication::focusWidget() ? QApplication::focusWidget() : receiver))
        return false;
    if ((m_actions.enabled && !m_actions.enabled()) || !isOnScreen())
        return false;
    // Claimed before any shortcut or button can take it.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the key on as a plain KeyPress, which does the
        // nudge; nothing is counted here.
        event->accept();
        return true;
    }
    const bool earlier = key == Qt::Key_Comma;
    // The first press creates the entry with zero frames; a press and three repeats leave 4 for
    // the log.
    Held &held = m_held[key];
    held.earlier = earlier;
    ++held.frames;
    const std::function<void()> &nudge = earlier ? m_actions.earlier : m_actions.later;
    if (nudge)
        nudge();
    return true;
}

} // namespace quintrel
