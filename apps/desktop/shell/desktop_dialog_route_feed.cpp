/*
 * Turns show and hide events of dialog windows into pushes and pops on the route observer. An
 * application-wide event filter spots the events, and m_shown keeps the entry pushed for each
 * dialog so that the same entry is taken out later. A dialog destroyed while still recorded is
 * removed through its destroyed signal instead.
 */
#include "apps/desktop/shell/desktop_dialog_route_feed.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QDialog>

namespace quintrel {

DesktopDialogRouteFeed::DesktopDialogRouteFeed(DesktopModalRouteObserver &observer, QWidget *mainWindow, QObject *parent)
    : QObject(parent)
    , m_observer(observer)
{
    // The window's home page is the first route and never shows.
    m_observer.didPush(entryFor(mainWindow, 0));
    QCoreApplication::instance()->installEventFilter(this);
}

DesktopDialogRouteFeed::~DesktopDialogRouteFeed()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

DesktopRouteEntry DesktopDialogRouteFeed::entryFor(const QObject *dialog, int id)
{
    QString type = QString::fromLatin1(dialog->metaObject()->className());
    // "quintrel::Dialog" is cut at 8 + 2 = 10 to "Dialog"; without "::" the index is -1 and mid
    // returns the whole name.
    type = type.mid(type.lastIndexOf(QLatin1String("::")) + (type.contains(QLatin1String("::")) ? 2 : 0));
    const QString name = dialog->objectName();
    return {name.isEmpty() ? std::nullopt : std::optional<QString>(name), type, id};
}

bool DesktopDialogRouteFeed::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
        return false;
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (!dialog || !dialog->isWindow())
        return false;
    if (event->type() == QEvent::Show && !m_shown.contains(dialog)) {
        // A fresh id for each showing keeps two dialogs with equal names apart; 0 belongs to the
        // main window.
        const DesktopRouteEntry entry = entryFor(dialog, m_nextId++);
        m_shown.insert(dialog, entry);
        if (!m_watched.contains(dialog)) {
            // Connected once per dialog object, however often it is shown again.
            m_watched.insert(dialog);
            // Gone without hiding first: taken out of the stack rather than popped.
            connect(dialog, &QObject::destroyed, this, [this, dialog] {
                // By now the QDialog part is already destroyed, so the pointer serves only as a
                // key.
                m_watched.remove(dialog);
                if (const auto found = m_shown.constFind(dialog); found != m_shown.constEnd()) {
                    const DesktopRouteEntry entry = *found;
                    m_shown.erase(found);
                    m_observer.didRemove(entry);
                }
            });
        }
        m_observer.didPush(entry);
    } else if (event->type() == QEvent::Hide) {
        pop(dialog);
    }
    return false;
}

void DesktopDialogRouteFeed::pop(QObject *dialog)
{
    const auto found = m_shown.constFind(dialog);
    if (found == m_shown.constEnd())
        return;
    // Copied first, since erase would leave a reference dangling.
    const DesktopRouteEntry entry = *found;
    m_shown.erase(found);
    m_observer.didPop(entry);
}

} // namespace quintrel
