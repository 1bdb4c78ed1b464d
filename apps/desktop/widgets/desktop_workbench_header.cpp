/*
 * Builds the top of a workbench page: a back arrow, a title with an optional subtitle, and command
 * buttons whose label, icon, busy and compact state change in place. The header itself has no
 * QLayout; layoutFor both measures and places its children, so the height it reports and the
 * geometry it sets come from the same arithmetic. Resizes, direction changes and new texts run it
 * with apply set, while heightForWidth and sizeHint run it without. Positions are worked out left
 * to right and mirrored only when a widget is placed.
 */
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/desktop_button_spinner.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

DesktopPageBackButton::DesktopPageBackButton(std::function<void()> onPressed, const QString &tooltip, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("desktop-page-back"));
    // A dialog with a back arrow opens on its main action, never on the way out.
    setProperty(FocusKeeper::kDismissesProperty, true);
    setDesktopButtonVariant(this, "icon");
    showArrow();
    setIconSize(QSize(20, 20));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setMinimumSize(DesktopMetrics::iconButtonSize, DesktopMetrics::iconButtonSize);
    // The callback moves into the connection and lives as long as the button; an empty one makes
    // the click do nothing.
    connect(this, &QToolButton::clicked, this, [fn = std::move(onPressed)] {
        if (fn)
            fn();
    });
}

void DesktopPageBackButton::showArrow()
{
    setIcon(desktopIcon(QStringLiteral("arrow_back"), DesktopColors::of(DesktopColors::onSurface), 20,
        layoutDirection() == Qt::RightToLeft));
}

bool DesktopPageBackButton::event(QEvent *event)
{
    // The mirrored arrow is a different icon, not a painting option, so it has to be made again
    // when the direction flips.
    if (event->type() == QEvent::LayoutDirectionChange)
        showArrow();
    return QToolButton::event(event);
}

DesktopWorkbenchCommand::DesktopWorkbenchCommand(const QString &label, const QString &icon, std::function<void()> onPressed,
    const QString &key, bool primary, bool busy, bool compact, QWidget *parent)
    : QToolButton(parent)
    , m_hasAction(bool(onPressed))
    , m_iconName(icon)
{
    setObjectName(key);
    setDesktopButtonVariant(this, primary ? "filled" : "tonal");
    m_iconColour = DesktopColors::of(primary ? DesktopColors::onPrimary : DesktopColors::onSurface);
    setIconSize(QSize(16, 16));
    setText(label);
    setMinimumHeight(30);
    // Must follow setText, since the compact tooltip is copied from the text the button has at
    // that moment.
    setCompact(compact);
    setCursor(Qt::PointingHandCursor);
    // A disabled (busy) button sends no click.
    if (onPressed)
        connect(this, &QToolButton::clicked, this, std::move(onPressed));
    // setBusy returns early when the state is unchanged. Starting from the opposite value makes
    // this first call run in full, which sets the enabled state and either the icon or the
    // spinner.
    m_busy = !busy;
    setBusy(busy);
}

void DesktopWorkbenchCommand::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Leaving the busy state does not enable a command that was built without an action.
    setEnabled(!busy && m_hasAction);
    // The spinner is made the first time the command turns busy and reused after that, so a
    // command that never gets busy has none.
    if (busy && !m_spinner)
        m_spinner = new DesktopButtonSpinner(this, m_iconColour);
    if (m_spinner)
        m_spinner->setSpinning(busy);
    // Built from m_iconName at this moment, so an icon that setLabel stored during the busy time
    // appears now.
    if (!busy)
        setIcon(desktopIcon(m_iconName, m_iconColour, 16));
}

void DesktopWorkbenchCommand::setCompact(bool compact)
{
    setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    setToolTip(compact ? text() : QString());
    setMinimumWidth(compact ? 30 : 0);
}

void DesktopWorkbenchCommand::setLabel(const QString &label, const QString &icon)
{
    if (text() != label) {
        setText(label);
        if (toolButtonStyle() == Qt::ToolButtonIconOnly)
            setToolTip(label);
    }
    if (icon != m_iconName) {
        m_iconName = icon;
        if (!m_busy)
            setIcon(desktopIcon(m_iconName, m_iconColour, 16));
    }
}

DesktopWorkbenchHeader::DesktopWorkbenchHeader(const QString &title, const std::optional<QString> &subtitle,
    std::function<void()> onBack, const QString &backTooltip, const QList<QWidget *> &commands, QWidget *parent)
    : QWidget(parent)
    , m_commands(commands)
{
    setObjectName(QStringLiteral("desktop-workbench-header"));
    if (onBack)
        m_back = new DesktopPageBackButton(std::move(onBack), backTooltip, this);
    m_titleBlock = new QWidget(this);
    auto *column = new QVBoxLayout(m_titleBlock);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_title = new QLabel(title, m_titleBlock);
    m_title->setObjectName(QStringLiteral("desktop-workbench-title"));
    QFont f = DesktopTheme::font(DesktopTextRole::headlineSmall);
    f.setBold(true);
    m_title->setFont(f);
    column->addWidget(m_title);
    if (subtitle)
        addSubtitle(*subtitle);
    // Reparenting hands the commands to the header, which deletes them with itself. m_commands
    // holds plain pointers to them, so a command has to stay alive as long as the header lays it
    // out.
    for (QWidget *c : commands)
        c->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DesktopWorkbenchHeader::setTexts(const QString &title, const std::optional<QString> &subtitle)
{
    m_title->setText(title);
    if (subtitle && m_subtitle)
        m_subtitle->setText(*subtitle);
    else if (subtitle)
        addSubtitle(*subtitle);
    else if (m_subtitle) {
        // Deleting the label also takes it out of the title block's layout. The pointer is cleared
        // so that a later subtitle goes through addSubtitle again.
        delete m_subtitle;
        m_subtitle = nullptr;
    }
    // The title block's width moves the commands beside or below it.
    layoutFor(width(), true);
    updateGeometry();
}

void DesktopWorkbenchHeader::addSubtitle(const QString &text)
{
    m_subtitle = new QLabel(text, m_titleBlock);
    m_subtitle->setFont(DesktopTheme::monospaceFont(13));
    m_subtitle->setProperty("tone", QStringLiteral("muted"));
    m_titleBlock->layout()->addWidget(m_subtitle);
}

// Returns the height needed at the given width and moves widgets only when apply is set. m_below
// is written by measuring runs too, which is why it is mutable in a const method.
int DesktopWorkbenchHeader::layoutFor(int width, bool apply) const
{
    // Placed left to right, then mirrored right to left: the back control leads the reading side.
    const auto place = [this, width](QWidget *w, const QRect &r) {
        // Mirrored at the size the widget takes, which its minimum may widen.
        const QRect taken(r.topLeft(), r.size().expandedTo(w->minimumSize()));
        // In a 600 wide right-to-left header, a 32 wide back button placed at x 0 lands at 568.
        // The height() here is the widget's own, as the local variable of that name is declared
        // further down.
        w->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, width, height()), taken));
    };
    int x = 0;
    const QSize backSize = m_back ? m_back->sizeHint() : QSize();
    if (m_back) {
        if (apply)
            place(m_back, QRect(0, 0, backSize.width(), backSize.height()));
        x = backSize.width() + 8;
    }
    const QSize titleSize = m_titleBlock->sizeHint();
    int commandsWidth = 0;
    int commandsHeight = 0;
    for (QWidget *c : m_commands) {
        commandsWidth += c->sizeHint().width() + (commandsWidth ? 12 : 0);
        commandsHeight = std::max(commandsHeight, c->sizeHint().height());
    }
    // With a 32 wide back button x is 40. A 200 wide title and commands of 100, 80 and 60 (264
    // with their gaps) need 40 + 200 + 12 + 264 = 516, so at 516 they stay beside the title and at
    // 515 they go below.
    const bool below = !m_commands.isEmpty() && x + titleSize.width() + 12 + commandsWidth > width;
    m_below = below;
    int height = std::max(backSize.height(), titleSize.height());
    if (apply) {
        // A title in a left-to-right script still stands at the reading side of a mirrored page.
        const Qt::Alignment side = (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
        // AlignAbsolute matters here: without it Qt would swap left and right once more for a
        // right-to-left label and undo the choice of side.
        for (QLabel *label : m_titleBlock->findChildren<QLabel *>()) {
            if (label->alignment() != (side | Qt::AlignVCenter))
                label->setAlignment(side | Qt::AlignVCenter);
        }
    }
    if (apply)
        place(m_titleBlock,
            QRect(x, 0, below || m_commands.isEmpty() ? width - x : width - x - commandsWidth - 12, titleSize.height()));
    // Commands follow one another 12 apart and wrap onto lines 8 apart.
    int cx = below ? x : width - commandsWidth;
    int cy = below ? height + 8 : 0;
    int lineHeight = 0;
    for (QWidget *c : m_commands) {
        const QSize s = c->sizeHint();
        // The test cx > x keeps the first command of a line where it is even if it is too wide, so
        // no empty line arises. At width 300 with x 40, commands of 100 and 80 end at 232; the 60
        // wide one would start at 244 and end at 304, so it wraps.
        if (below && cx > x && cx + s.width() > width) {
            cx = x;
            cy += lineHeight + 8;
            lineHeight = 0;
        }
        if (apply)
            place(c, QRect(cx, cy, s.width(), s.height()));
        cx += s.width() + 12;
        lineHeight = std::max(lineHeight, s.height());
    }
    if (below)
        height = cy + lineHeight;
    else
        height = std::max(height, commandsHeight);
    return height;
}

int DesktopWorkbenchHeader::heightForWidth(int width) const { return layoutFor(width, false); }

// Before the header has a width, its height is measured at the 400 it also asks for.
QSize DesktopWorkbenchHeader::sizeHint() const { return QSize(400, layoutFor(width() > 0 ? width() : 400, false)); }

bool DesktopWorkbenchHeader::event(QEvent *event)
{
    // Mirrored places are taken anew when the direction changes under a page that stays.
    if (event->type() == QEvent::LayoutDirectionChange)
        layoutFor(width(), true);
    return QWidget::event(event);
}

void DesktopWorkbenchHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutFor(width(), true);
}

} // namespace quintrel
