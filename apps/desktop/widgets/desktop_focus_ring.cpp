#include "apps/desktop/widgets/desktop_focus_ring.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

namespace quintrel {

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
}

DesktopFocusRing::~DesktopFocusRing() = default;

bool DesktopFocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        if (auto *w = qobject_cast<QWidget *>(watched); w && w == QApplication::focusWidget())
            follow(w, static_cast<QFocusEvent *>(event)->reason());
        break;
    case QEvent::FocusOut:
        if (watched == m_target)
            follow(nullptr, Qt::OtherFocusReason);
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == m_target)
            place();
        break;
    case QEvent::Hide:
        if (watched == m_target)
            follow(nullptr, Qt::OtherFocusReason);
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
    if (parentWidget() != m_target->parentWidget())
        setParent(m_target->parentWidget());
    place();
    raise();
    show();
}

void DesktopFocusRing::place()
{
    if (m_target)
        setGeometry(m_target->geometry().adjusted(-kWidth - 1, -kWidth - 1, kWidth + 1, kWidth + 1));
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
