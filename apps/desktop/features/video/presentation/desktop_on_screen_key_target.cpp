/*
 * Tells whether a view is where the user can see it, for targets that take keys of a whole window.
 * The constructor watches the view and notes its window; the event filter notes it anew on each
 * show or change of parent, then calls the subclass hook. The on-screen check compares that note
 * with the view's present window.
 */
#include "apps/desktop/features/video/presentation/desktop_on_screen_key_target.h"

#include <QtCore/QEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace quintrel {

DesktopOnScreenKeyTarget::DesktopOnScreenKeyTarget(QWidget *view)
    : QObject(view)
    , m_view(view)
{
    if (view) {
        view->installEventFilter(this);
        m_route = view->window();
    }
}

DesktopOnScreenKeyTarget::~DesktopOnScreenKeyTarget() = default;

bool DesktopOnScreenKeyTarget::isOnScreen() const
{
    if (!m_view || !m_view->isVisible() || m_view->visibleRegion().isEmpty())
        return false;
    // A page moved into another window since it was placed is not yet where it was seen.
    if (m_route && m_route != m_view->window())
        return false;
    const QWidget *modal = QApplication::activeModalWidget();
    // With a modal dialog open, only a view inside that dialog passes.
    return !modal || modal == m_view->window();
}

void DesktopOnScreenKeyTarget::noteSurroundings()
{
    m_route = m_view ? m_view->window() : nullptr;
    surroundingsChanged();
}

bool DesktopOnScreenKeyTarget::filterEvent(QObject *, QEvent *) { return false; }

bool DesktopOnScreenKeyTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange))
        noteSurroundings();
    return filterEvent(watched, event);
}

} // namespace quintrel
