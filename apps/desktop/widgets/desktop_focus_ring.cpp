#include "apps/desktop/widgets/desktop_focus_ring.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <algorithm>

#include <QtCore/QVariant>
#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>

namespace quintrel {

namespace {

constexpr char kRingedPart[] = "desktopFocusRingPart";

bool isScrolledViewport(const QWidget *widget)
{
    const auto *area = qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
    return area && area->viewport() == widget;
}

// The ring stands outside its control's box: in the nearest ancestor with room for all of it, so
// a control that fills its own container (a toolbar's button, a grid) shows its ring whole. It
// stays inside a scrolled area, whose edge cuts it as it cuts the control.
QWidget *ringHostFor(QWidget *target, const QRect &ring)
{
    QWidget *host = target->parentWidget();
    while (host && !host->isWindow() && !isScrolledViewport(host)) {
        if (host->rect().contains(QRect(target->mapTo(host, ring.topLeft()), ring.size())))
            break;
        host = host->parentWidget();
    }
    return host;
}

} // namespace

DesktopFocusRing::DesktopFocusRing(QObject *owner) : QWidget(nullptr)
{
    setObjectName(QStringLiteral("desktop-focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Follows the owner's life: the ring goes when what installed it goes.
    connect(owner, &QObject::destroyed, this, [this] { delete this; });
    QCoreApplication::instance()->installEventFilter(this);
    FocusKeeper::install();
    // A focus given before the ring was made (a question asked at start-up, before the window's
    // pages) shows as it would have.
    if (QWidget *focused = QApplication::focusWidget())
        follow(focused, FocusKeeper::lastFocusReason());
}

DesktopFocusRing::~DesktopFocusRing() = default;

void DesktopFocusRing::ringPartOf(QWidget *control, QWidget *part)
{
    // A dynamic property: its change reaches the ring as an event of the control.
    control->setProperty(kRingedPart, QVariant::fromValue(QPointer<QWidget>(part)));
}

bool DesktopFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (auto *w = qobject_cast<QWidget *>(watched); w && w == QApplication::focusWidget())
            follow(w, static_cast<QFocusEvent *>(event)->reason());
        break;
    case QEvent::KeyPress:
        // A key on a control the pointer focused (a slider clicked, then moved with the arrows):
        // the keyboard is on it now.
        if (auto *w = qobject_cast<QWidget *>(watched); w && w == QApplication::focusWidget() && w != m_target) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
                follow(w, Qt::ShortcutFocusReason);
        }
        break;
    case QEvent::FocusOut:
        if (watched == m_target)
            follow(nullptr, Qt::OtherFocusReason);
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // The control, or a container between it and the ring's host, moved (a scroll, a layout).
        if (m_ringed && watched != this && watched->isWidgetType()
            && (watched == m_ringed || static_cast<QWidget *>(watched)->isAncestorOf(m_ringed)))
            place();
        break;
    case QEvent::Hide:
        if (watched == m_target)
            follow(nullptr, Qt::OtherFocusReason);
        else if (m_target && watched == m_ringed)
            place(); // the part went: round the whole control again
        break;
    case QEvent::DynamicPropertyChange:
        // The control named another part (its list's chosen row moved).
        if (watched == m_target && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == kRingedPart)
            place();
        break;
    default:
        break;
    }
    return false;
}

void DesktopFocusRing::follow(QWidget *now, Qt::FocusReason reason)
{
    // A focus the program moves (a dialog opening or closing, a control that went) shows the ring
    // while the keyboard is in use.
    const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason
        || (FocusKeeper::keyboardInUse() && reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason);
    // Another window taking the focus for a moment (a menu, a tooltip) leaves the ring where it was.
    if (!now && reason == Qt::ActiveWindowFocusReason)
        return;
    QWidget *target = now && byKeyboard && now->parentWidget() && !now->isWindow() ? now : nullptr;
    m_target = target;
    if (!m_target) {
        hide();
        // Off the page it was on, which may go before the next focus comes.
        if (parentWidget())
            setParent(nullptr);
        return;
    }
    // The control the keyboard reached comes into view where an area scrolled it away (Tab from
    // a dialog's last button round to the chosen row of a scrolled list).
    QWidget *shown = ringed();
    for (QWidget *up = shown->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget() && area->widget()->isAncestorOf(shown))
            area->ensureWidgetVisible(shown);
    }
    m_ringed = shown;
    if (QWidget *host = ringHostFor(shown, ringBox()); parentWidget() != host)
        setParent(host);
    place();
    raise();
    show();
}

QWidget *DesktopFocusRing::ringed() const
{
    if (!m_target)
        return nullptr;
    const auto part = m_target->property(kRingedPart).value<QPointer<QWidget>>();
    return part && !part->isHidden() && m_target->isAncestorOf(part) ? part.data() : m_target.data();
}

QRect DesktopFocusRing::ringBox() const
{
    return m_ringed ? m_ringed->rect().adjusted(-kWidth - 1, -kWidth - 1, kWidth + 1, kWidth + 1) : QRect();
}

void DesktopFocusRing::place()
{
    if (!m_target)
        return;
    QWidget *now = ringed();
    const bool otherPart = now != m_ringed;
    m_ringed = now;
    const QRect ring = ringBox();
    if (!parentWidget() || !parentWidget()->isAncestorOf(m_ringed) || otherPart) {
        // The control moved to another container, or names another part: the ring follows it.
        const bool shown = isVisible();
        setParent(ringHostFor(m_ringed, ring));
        if (!parentWidget())
            return;
        if (shown) {
            raise();
            show();
        }
    }
    QRect box(m_ringed->mapTo(parentWidget(), ring.topLeft()), ring.size());
    // Where the host has no room round the control (a full-width row of a scrolled list, a row at
    // the list's top), the ring stands just inside the host on that side rather than cut by its
    // edge; a control the host cuts itself (scrolled partly away) keeps a ring cut the same way.
    const QRect control(m_ringed->mapTo(parentWidget(), QPoint()), m_ringed->size());
    const QRect room = parentWidget()->rect();
    if (control.left() >= room.left() && control.right() <= room.right()) {
        box.setLeft(std::max(box.left(), room.left()));
        box.setRight(std::min(box.right(), room.right()));
    }
    if (control.top() >= room.top() && control.bottom() <= room.bottom()) {
        box.setTop(std::max(box.top(), room.top()));
        box.setBottom(std::min(box.bottom(), room.bottom()));
    }
    setGeometry(box);
}

void DesktopFocusRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(DesktopColors::of(DesktopColors::primary), kWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal inset = kWidth / 2.0;
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 6, 6);
}

} // namespace quintrel
