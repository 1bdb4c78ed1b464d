#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <algorithm>

namespace quintrel {
namespace {

FocusKeeper *g_keeper = nullptr;

bool isField(const QWidget *w)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    return qobject_cast<const QAbstractSpinBox *>(w) != nullptr;
}

bool takesTab(const QWidget *w, const QWidget *area)
{
    return w != area && area->isAncestorOf(w) && w->window() == area->window() && !w->focusProxy() && w->isEnabled()
        && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(area->window());
}

// The controls below the area that Tab reaches, in Tab order.
QList<QWidget *> tabOrderIn(QWidget *area)
{
    QList<QWidget *> order;
    QWidget *window = area->window();
    for (QWidget *w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (takesTab(w, area))
            order << w;
    }
    return order;
}

bool isDialogWindow(const QObject *watched)
{
    const auto *w = qobject_cast<const QWidget *>(watched);
    return w && w->isWindow() && qobject_cast<const QDialog *>(w);
}

bool shownAndTakesFocus(const QWidget *w)
{
    return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus && !w->isWindow();
}

// A control of its own, not a holder of others that was given the focus (a window's content).
bool takesFocusItself(const QWidget *w) { return w && !w->isWindow() && w->focusPolicy() != Qt::NoFocus; }

} // namespace

FocusKeeper::FocusKeeper() : QObject(QCoreApplication::instance())
{
    QCoreApplication::instance()->installEventFilter(this);
}

FocusKeeper &FocusKeeper::install()
{
    if (!g_keeper) {
        g_keeper = new FocusKeeper();
        connect(g_keeper, &QObject::destroyed, [] { g_keeper = nullptr; });
    }
    return *g_keeper;
}

bool FocusKeeper::keyboardInUse() { return g_keeper && g_keeper->m_keyboard; }

Qt::FocusReason FocusKeeper::lastFocusReason() { return g_keeper ? g_keeper->m_focusReason : Qt::OtherFocusReason; }

QWidget *FocusKeeper::firstFocusableIn(QWidget *area)
{
    const QList<QWidget *> order = tabOrderIn(area);
    return order.isEmpty() ? nullptr : order.first();
}

QWidget *FocusKeeper::landingIn(QWidget *window)
{
    if (!window)
        return nullptr;
    for (QWidget *area : window->findChildren<QWidget *>()) {
        if (!area->property(kLandingProperty).toBool() || area->window() != window || !area->isVisibleTo(window))
            continue;
        for (QWidget *w : tabOrderIn(area)) {
            if (!w->property(kDismissesProperty).toBool())
                return w;
        }
    }
    return nullptr;
}

QWidget *FocusKeeper::openingFocusOf(QWidget *dialog)
{
    const QList<QWidget *> order = tabOrderIn(dialog);
    for (QWidget *w : order) {
        if (isField(w))
            return w;
    }
    for (QWidget *w : order) {
        // A default that only closes the dialog (Cancel) is no main action.
        if (const auto *push = qobject_cast<const QPushButton *>(w); push && push->isDefault() && !w->property(kDismissesProperty).toBool())
            return w;
    }
    for (QWidget *w : order) {
        if (!w->property(kDismissesProperty).toBool())
            return w;
    }
    return order.isEmpty() ? nullptr : order.first();
}

FocusKeeper::Place FocusKeeper::placeOf(QWidget *control)
{
    Place place;
    place.control = control;
    place.name = control ? control->objectName() : QString();
    place.holder = control && !takesFocusItself(control);
    if (control && control->isWindow())
        place.ancestors << control;
    for (QWidget *w = control && !control->isWindow() ? control->parentWidget() : nullptr; w; w = w->parentWidget()) {
        place.ancestors << w;
        if (w->isWindow())
            break;
    }
    return place;
}

QWidget *FocusKeeper::Place::window() const
{
    return ancestors.isEmpty() || !ancestors.last() || !ancestors.last()->isWindow() ? nullptr : ancestors.last().data();
}

QWidget *FocusKeeper::sameAs(const Place &place)
{
    if (shownAndTakesFocus(place.control))
        return place.control;
    QWidget *window = place.window();
    if (!window || !window->isVisible() || place.name.isEmpty())
        return nullptr;
    for (QWidget *same : window->findChildren<QWidget *>(place.name)) {
        if (same->window() == window && shownAndTakesFocus(same))
            return same;
    }
    return nullptr;
}

QWidget *FocusKeeper::nearestShownAncestor(const Place &place)
{
    for (const QPointer<QWidget> &ancestor : place.ancestors) {
        if (!ancestor || !ancestor->isVisible())
            continue;
        if (ancestor->isWindow())
            return nullptr;
        if (firstFocusableIn(ancestor))
            return ancestor;
    }
    return nullptr;
}

FocusKeeper::Place FocusKeeper::goneFrom(const Place &focused) const
{
    // The control the focus waited on going leaves the wait for the one it waits for.
    return m_awaiting && focused.control == m_waitingOn ? m_awaited : focused;
}

bool FocusKeeper::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        m_keyboard = true;
        m_awaiting = false;
        m_actedByPress = false;
        if (QWidget *focus = QApplication::focusWidget(); focus && watched == focus)
            m_acted = placeOf(focus);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        m_keyboard = false;
        m_awaiting = false;
        m_actedByPress = false;
        // The control pressed, or the one a part of it belongs to (an icon on a button). One that
        // Tab reaches but a click leaves unfocused (a tool button) is still what the user acted on.
        for (auto *w = qobject_cast<QWidget *>(watched); w && !w->isWindow(); w = w->parentWidget()) {
            if (w->focusPolicy() & (Qt::ClickFocus | Qt::TabFocus)) {
                m_acted = placeOf(w);
                m_actedByPress = true;
                break;
            }
        }
        break;
    case QEvent::FocusIn:
        if (auto *w = qobject_cast<QWidget *>(watched); w && w == QApplication::focusWidget()) {
            QObject::disconnect(m_focusedGone);
            m_focused = placeOf(w);
            m_focusReason = static_cast<QFocusEvent *>(event)->reason();
            // A focused control deleted may tell no focus change of its own.
            m_focusedGone = connect(w, &QObject::destroyed, this, [this] { settleSoon(goneFrom(m_focused), false); });
        }
        break;
    case QEvent::Hide:
        if (isDialogWindow(watched)) {
            if (auto *dialog = static_cast<QWidget *>(watched); m_dialogs.contains(dialog))
                settleSoon(m_dialogs.take(dialog).opener, true);
        } else if (auto *w = qobject_cast<QWidget *>(watched); w && !w->isWindow() && m_focused.control
                   && (w == m_focused.control || w->isAncestorOf(m_focused.control))
                   && m_focused.control == QApplication::focusWidget()) {
            settleSoon(goneFrom(m_focused), false);
        }
        break;
    case QEvent::EnabledChange:
        if (auto *w = qobject_cast<QWidget *>(watched); w && w == m_focused.control && !w->isEnabled())
            settleSoon(goneFrom(m_focused), false);
        else if (w && w->isEnabled())
            shownOrEnabled(w);
        break;
    case QEvent::Show:
        if (isDialogWindow(watched)) {
            if (auto *dialog = static_cast<QWidget *>(watched); !m_dialogs.contains(dialog))
                dialogShown(dialog);
        } else if (auto *w = qobject_cast<QWidget *>(watched)) {
            shownOrEnabled(w);
        }
        break;
    default:
        break;
    }
    return false;
}

void FocusKeeper::shownOrEnabled(QWidget *w)
{
    if (!m_awaiting || m_awaited.name.isEmpty() || w->objectName() != m_awaited.name || w->window() != m_awaited.window()
        || !shownAndTakesFocus(w))
        return;
    // Unless the user went on meanwhile: the focus still waits where it was put, or that went too.
    QWidget *now = QApplication::focusWidget();
    if (now && now != m_waitingOn && m_waitingOn && m_waitingOn->isVisible())
        return;
    m_awaiting = false;
    placeFocus(w, false);
}

void FocusKeeper::settleSoon(const Place &place, bool fromDialog)
{
    // Two turns: a page that made the control again shows it on the turn after it placed it.
    QTimer::singleShot(0, this, [this, place, fromDialog] {
        QTimer::singleShot(0, this, [this, place, fromDialog] { settle(place, fromDialog); });
    });
}

void FocusKeeper::settle(const Place &place, bool fromDialog)
{
    QWidget *now = QApplication::focusWidget();
    QWidget *window = place.window();
    if (!window || !window->isVisible())
        return;
    // Another window has the keyboard now (a dialog that opened meanwhile).
    if (now && now->window() != window)
        return;
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window)
        return;
    if (fromDialog && place.holder) {
        // The dialog opened over no control: unless the program has put the focus on one since,
        // it lands on the window's page.
        if (takesFocusItself(now) && m_focusReason != Qt::ActiveWindowFocusReason)
            return;
        m_awaiting = false;
        if (QWidget *landing = landingIn(window))
            placeFocus(landing, true);
        else
            giveKeyboardBack(window);
        return;
    }
    if (now && now == place.control)
        return;
    // After a dialog, a focus the program gave (not the window's own choice on activation) stays.
    if (fromDialog && now && m_focusReason != Qt::ActiveWindowFocusReason && !(m_awaiting && now == m_waitingOn))
        return;
    // A control that went moves the focus on: where the program put it, it stays; where the
    // window's order took it (the next control, often far away), it comes back near.
    if (!fromDialog && now && !(m_awaiting && now == m_waitingOn) && m_focusReason != Qt::TabFocusReason)
        return;
    if (QWidget *same = sameAs(place)) {
        m_awaiting = false;
        placeFocus(same, fromDialog);
        return;
    }
    // Wait near it for one of its name: a busy form in its place, a part made again later.
    m_awaited = place;
    m_awaiting = true;
    QWidget *area = nearestShownAncestor(place);
    if (!fromDialog && now && area && area->isAncestorOf(now)) {
        m_waitingOn = now;
        return;
    }
    if (QWidget *near = area ? firstFocusableIn(area) : nullptr) {
        m_waitingOn = near;
        placeFocus(near, fromDialog);
    } else {
        m_waitingOn = now;
        // Nothing near takes the keyboard yet (a page between two states, as one that reads the
        // files just picked): the window still has it back, on the control the page gives it next.
        if (fromDialog)
            giveKeyboardBack(window);
    }
}

void FocusKeeper::giveKeyboardBack(QWidget *window)
{
    // Without a window manager nothing else makes the window active again once a dialog over it
    // closes: keys would reach it unfocused and no ring would show.
    if (!window->isActiveWindow())
        window->activateWindow();
}

void FocusKeeper::placeFocus(QWidget *on, bool activate)
{
    // Only a dialog closing gives its window back the keyboard; otherwise an inactive window
    // keeps the place for when it is active again.
    if (activate)
        giveKeyboardBack(on->window());
    on->setFocus(Qt::OtherFocusReason);
}

void FocusKeeper::dialogShown(QWidget *dialog)
{
    Opened opened;
    // The control the user acted on last, which may have gone already (a busy form took its place);
    // else what had the keyboard, else what the window the dialog came from focused last.
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() == dialog)
        focus = nullptr;
    if (!focus && dialog->parentWidget())
        focus = dialog->parentWidget()->window()->focusWidget();
    // Over no control at all: the window it came from is the place to come back to.
    if (!focus && dialog->parentWidget())
        focus = dialog->parentWidget()->window();
    const bool actedWent = m_acted.window() && m_acted.window() != dialog && !shownAndTakesFocus(m_acted.control);
    // Opened by a click: the control clicked, though the focus may still stand where it stood before.
    const bool clicked = m_actedByPress && m_acted.control && dialog->parentWidget()
        && m_acted.window() == dialog->parentWidget()->window();
    opened.opener = actedWent || clicked || (m_acted.control && m_acted.control == focus) ? m_acted : placeOf(focus);
    opened.chosen = dialog->focusWidget();
    m_dialogs.insert(dialog, opened);
    m_awaiting = false;
    connect(dialog, &QObject::destroyed, this, [this, dialog] {
        if (m_dialogs.contains(dialog))
            settleSoon(m_dialogs.take(dialog).opener, true);
    });
    // After the dialog's own first show: a default button is chosen there.
    QPointer<QWidget> shown(dialog);
    QTimer::singleShot(0, this, [this, shown] {
        if (shown && shown->isVisible() && m_dialogs.contains(shown))
            openDialogOn(shown);
    });
}

void FocusKeeper::openDialogOn(QWidget *dialog)
{
    const Opened &opened = m_dialogs[dialog];
    if (opened.chosen && shownAndTakesFocus(opened.chosen) && dialog->isAncestorOf(opened.chosen)) {
        if (dialog->focusWidget() != opened.chosen)
            opened.chosen->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (QWidget *first = openingFocusOf(dialog))
        first->setFocus(Qt::OtherFocusReason);
}

} // namespace quintrel
