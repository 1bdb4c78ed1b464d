/*
 * Builds a strip of action buttons that scrolls sideways when it runs out of room, plus the
 * button, the thin separator and the titled section heading used around it. The strip lays out the
 * widgets it is given in one row inside a scroll area and paints its own tint and bottom line
 * behind them. A button fixes its icon, colours and enabled state when it is made, then sets its
 * font again whenever a later event may have replaced it.
 */
#include "apps/desktop/widgets/desktop_action_toolbar.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopActionToolbar::DesktopActionToolbar(const QList<QWidget *> &items, const QString &contentKey, QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(34);
    auto *column = new QVBoxLayout(this);
    // The 1 at the bottom keeps the scroll area off the line that paintEvent draws on the last
    // pixel row.
    column->setContentsMargins(0, 0, 0, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The row widens with the viewport, which gives the closing stretch its space and keeps the
    // items at the leading edge; once the row's minimum width exceeds the viewport, the horizontal
    // bar appears.
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *row = new QWidget(m_scroll);
    row->setObjectName(contentKey);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);
    // Adding an item makes the row its parent, so a toolbar button gets a ParentChange here and
    // restores its font in event().
    for (QWidget *item : items)
        layout->addWidget(item);
    layout->addStretch(1);
    m_scroll->setWidget(row);
    column->addWidget(m_scroll);
}

void DesktopActionToolbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), DesktopColors::tint(DesktopColors::surfaceContainer, 0.65));
    p.fillRect(QRect(0, height() - 1, width(), 1), DesktopColors::of(DesktopColors::outlineVariant));
}

DesktopActionToolbarButton::DesktopActionToolbarButton(const QString &label, const QString &icon, std::function<void()> onPressed,
    const QString &buttonKey, bool filled, bool destructive, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(buttonKey);
    // The theme sizes a strip's buttons below its other buttons; set before the variant polishes.
    setProperty("desktopActionStrip", true);
    setDesktopButtonVariant(this, filled ? "filled" : "");
    // Destructive wins over filled: a button that is both gets the error colour on its icon and
    // text.
    const QRgb role = destructive ? DesktopColors::error : filled ? DesktopColors::onPrimary : DesktopColors::onSurface;
    setIcon(desktopIcon(icon, DesktopColors::of(role), 14));
    setIconSize(QSize(14, 14));
    setText(label);
    setFont(DesktopTheme::font(DesktopTextRole::labelMedium));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setMinimumHeight(26);
    if (destructive)
        setStyleSheet(QStringLiteral("color: %1;").arg(DesktopColors::of(DesktopColors::error).name()));
    // An empty callback leaves the button disabled with a plain arrow. Both tests come before the
    // connection, which moves the callback away.
    setEnabled(bool(onPressed));
    setCursor(onPressed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (onPressed)
        connect(this, &QToolButton::clicked, this, std::move(onPressed));
}

bool DesktopActionToolbarButton::event(QEvent *event)
{
    // Made without a parent, a button placed into its strip (or polished by the style sheet)
    // takes the theme's label-large button font: its own label style is set again.
    const bool handled = QToolButton::event(event);
    const QEvent::Type type = event->type();
    // The base class has already handled the event, so this font is applied last. Direction counts
    // because the label style's 0.8 letter spacing is left out when right to left. setFont raises
    // none of these three types, so it does not come back here.
    if (type == QEvent::ParentChange || type == QEvent::Polish || type == QEvent::LayoutDirectionChange) {
        const QFont label = DesktopTheme::font(DesktopTextRole::labelMedium);
        if (font() != label)
            setFont(label);
    }
    return handled;
}

DesktopActionToolbarSpacer::DesktopActionToolbarSpacer(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(9, 18);
}

void DesktopActionToolbarSpacer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The line sits at x = 4 of 9, leaving 4 clear on each side.
    p.fillRect(QRect(4, 0, 1, 18), DesktopColors::of(DesktopColors::outlineVariant));
}

DesktopSectionHeader::DesktopSectionHeader(const QString &title, bool divider, QMargins padding, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding);
    column->setSpacing(0);
    if (divider) {
        auto *line = new QWidget(this);
        line->setFixedHeight(1);
        // A plain widget paints its Window colour only with this on; otherwise the divider would
        // not show.
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, DesktopColors::of(DesktopColors::outlineVariant));
        line->setPalette(pal);
        column->addWidget(line);
        column->addSpacing(16);
    }
    auto *label = new QLabel(title, this);
    QFont f = DesktopTheme::font(DesktopTextRole::titleMedium);
    // 16 logical pixels become 12 points, in place of the 10.5 that the role's 14 gives.
    f.setPointSizeF(16 * 0.75);
    f.setWeight(QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    label->setFont(f);
    column->addWidget(label);
}

} // namespace quintrel
