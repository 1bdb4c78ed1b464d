/*
 * Builds the sidebar: a wordmark header, a scrollable list of destinations under section titles,
 * and a footer with the account, update and bug-report buttons. DesktopSidebar passes selection,
 * collapsed state, texts and task counts down to its items and footer; taps travel back up through
 * the callbacks. Items paint themselves and mirror their own geometry for right-to-left. The
 * footer moves the same buttons between a sideways and a stacked box as its width or the collapsed
 * state changes. Texts and the avatar stay empty until retranslate() has run.
 */
#include "apps/desktop/shell/desktop_sidebar.h"

#include "apps/desktop/shell/desktop_selection_area.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_space_claim.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_toolbar.h"

#include "quintrel_core/features/updater/domain/desktop_updater.h"
#include "quintrel_core/platform/cloud/local/local_cloud_identity.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

namespace quintrel {
namespace {

// Takes the first character as a reader sees it, so a letter with combining marks or a joined
// emoji is not cut in half. An empty text gives an empty result.
QString firstGrapheme(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text.left(1);
}

QColor sidebarColor(QRgb argb) { return DesktopColors::of(argb); }

// The tool button leaves 2 px between its icon and its text; the avatar's own margin on both
// sides keeps the name clear of it whichever way the footer reads.
constexpr int kAvatarSideMargin = 4;

// The avatar: a filled primary circle with the initials.
QIcon sidebarAvatarIcon(const QString &initials, int size)
{
    const qreal ratio = 2.0;
    // Drawn at twice the logical size to stay sharp on dense screens: a size of 24 makes a 64 by
    // 48 pixel image that counts as 32 by 24. With the ratio set on the pixmap, the painting below
    // works in logical units.
    QPixmap pixmap(QSize(size + 2 * kAvatarSideMargin, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(sidebarColor(DesktopColors::primary));
    p.translate(kAvatarSideMargin, 0);
    p.drawEllipse(QRectF(0, 0, size, size));
    QFont f = DesktopTheme::font(DesktopTextRole::labelMedium);
    f.setBold(true);
    // Spacing is added after each letter, so the label font's own value would push the initials
    // off centre.
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    p.setFont(f);
    p.setPen(sidebarColor(DesktopColors::onPrimary));
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, initials);
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pixmap);
}

// The dot over a collapsed item's icon that stands for its trailing count.
class SidebarItemDot final : public QWidget {
public:
    explicit SidebarItemDot(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("desktop-sidebar-item-dot"));
        // The dot lies over the icon, and clicks on it must reach the item below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(7, 7);
        // Stays hidden until the item's placeDot() decides that it shows.
        hide();
    }
    void setAlert(bool alert)
    {
        m_alert = alert;
        update();
    }
    bool isAlert() const { return m_alert; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The ring in the sidebar's colour keeps the dot apart from the icon under it.
        p.setPen(QPen(sidebarColor(DesktopColors::surfaceContainer), 1));
        p.setBrush(sidebarColor(m_alert ? DesktopColors::error : DesktopColors::primary));
        // Half a pixel inwards on each side keeps the 1-pixel ring inside the 7 by 7 widget.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    bool m_alert = false;
};

} // namespace

// A section title over the destinations: upper case, small and muted.
class DesktopSidebarSection final : public QLabel {
public:
    explicit DesktopSidebarSection(QWidget *parent) : QLabel(parent)
    {
        setFont(DesktopTheme::font(DesktopTextRole::labelSmall));
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, sidebarColor(DesktopColors::onSurfaceVariant));
        setPalette(pal);
        // DesktopSidebar::setCollapsed() sets these same margins when the rail opens, so the two
        // places have to change together.
        setContentsMargins(12, 12, 12, 4);
        // Never wider than the rail: the collapsed sidebar shows only a gap here.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
};

namespace {

QString accountDisplayName(const std::optional<AuthSession> &account, const AppLocalizations &l10n)
{
    // A missing account, a missing name and a name of blanks all end up as an empty string, which
    // the callers take as the sign to fall back to the email.
    const QString name = account ? account->displayName.value_or(QString()).trimmed() : QString();
    // The placeholder stored for an unnamed local owner is swapped for a translated name; it is
    // not meant to be read by the user.
    return name == LocalCloudIdentity::kUnnamedOwnerDisplayName ? l10n.desktopLocalDriverName() : name;
}

} // namespace

std::optional<QString> desktopAccountLabel(const std::optional<AuthSession> &account, const AppLocalizations &l10n)
{
    if (!account)
        return std::nullopt;
    const QString name = accountDisplayName(account, l10n);
    if (!name.isEmpty())
        return name;
    // The email is optional too, so an account with neither name nor email also gives nullopt.
    return account->email;
}

// Gives the avatar's letters: the first character of up to two words of the name, else of the
// email, else a question mark. "blue car team" gives "BC".
QString desktopAccountInitials(const std::optional<AuthSession> &account, const AppLocalizations &l10n)
{
    const QString name = accountDisplayName(account, l10n);
    if (!name.isEmpty()) {
        // Static, so the expression is compiled once. Runs of blanks split as one, and empty parts
        // are skipped.
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        const QStringList words = name.split(blanks, Qt::SkipEmptyParts);
        QString initials;
        for (qsizetype i = 0; i < words.size() && i < 2; ++i)
            initials += firstGrapheme(words[i]);
        return initials.toUpper();
    }
    const QString email = account ? account->email.value_or(QString()) : QString();
    if (email.isEmpty())
        return QStringLiteral("?");
    return firstGrapheme(email).toUpper();
}

bool desktopSidebarLabelWraps(bool collapsed, double textScale) { return !collapsed && textScale > 1.3; }

// Lets a label of a single word wrap at any character by putting an invisible zero-width space
// after each one. A label with a blank already has a place to break and is returned as it is, as
// are right-to-left labels.
QString desktopSidebarBreakableLabel(const QString &label, bool rightToLeft)
{
    if (rightToLeft || label.contains(QLatin1Char(' ')))
        return label;
    QString out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, label);
    qsizetype start = 0;
    // Stepping by grapheme keeps combining marks with their letter. The finder returns -1 past the
    // end, which stops the loop; an empty label comes out empty.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        out += label.mid(start, end - start);
        out += QChar(0x200B);
        start = end;
    }
    return out;
}

// The frame can shrink a large-text sidebar to 210, which stacks the footer, while the ordinary
// minimum of 240 keeps it sideways.
bool desktopSidebarFooterSideways(bool collapsed, double width) { return !collapsed && width >= 220; }

DesktopSidebarItem::DesktopSidebarItem(QString icon, QString selectedIcon, QWidget *parent)
    : QWidget(parent)
    , m_dot(new SidebarItemDot(this))
    , m_icon(std::move(icon))
    , m_selectedIcon(std::move(selectedIcon))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    claimDesktopSpaceKey(this);
    // Fixed upright, so the row is exactly as high as sizeHint() says and free height goes to the
    // stretch below the list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFont(DesktopTheme::font(DesktopTextRole::labelLarge));
}

void DesktopSidebarItem::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    // The tooltip stands in for the label on the rail only; with the label in view it would repeat
    // it.
    setToolTip(m_collapsed ? label : QString());
    updateGeometry();
    update();
}

void DesktopSidebarItem::setSelected(bool selected)
{
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

void DesktopSidebarItem::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    setToolTip(collapsed ? m_label : QString());
    // Collapsing moves the icon to the middle, so the dot has to follow it.
    placeDot();
    updateGeometry();
    update();
}

// Sets the count at the item's end; nullopt removes it. Expanded, paintEvent() draws the text
// itself. The alert flag turns both the text and the dot to the error colour.
void DesktopSidebarItem::setTrailing(const std::optional<QString> &text, bool alert)
{
    m_trailing = text;
    m_alert = alert;
    // The cast holds because the constructor makes the dot as a SidebarItemDot and nothing else is
    // put there.
    static_cast<SidebarItemDot *>(m_dot)->setAlert(alert);
    placeDot();
    update();
}

// Painting and dot placement share this rectangle, so the dot cannot drift from the icon. On a
// 48-wide rail the icon starts at (48 - 16) / 2 = 16; expanded, it sits 12 in from the start edge,
// which at 240 wide is x = 12, or 212 when read from the right.
QRect DesktopSidebarItem::itemIconRect() const
{
    const int iconSize = 16;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int iconX = m_collapsed ? (width() - iconSize) / 2 : (rtl ? width() - 12 - iconSize : 12);
    return QRect(iconX, (height() - iconSize) / 2, iconSize, iconSize);
}

void DesktopSidebarItem::placeDot()
{
    // Over the icon's top end corner: 2 pixels above it and 3 beyond its end edge.
    const QRect icon = itemIconRect();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // QRect::right() is the last pixel inside, hence the + 1. With the icon at 16 to 31 and a
    // 7-wide dot, x is 31 + 1 + 3 - 7 = 28, so the dot ends 3 past the icon; mirrored, it starts
    // at 13.
    const int x = rtl ? icon.left() - 3 : icon.right() + 1 + 3 - m_dot->width();
    m_dot->move(x, icon.top() - 2);
    m_dot->setVisible(showsDot());
}

void DesktopSidebarItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The icon's place depends on the item's size, so the dot is placed again after each resize.
    placeDot();
}

void DesktopSidebarItem::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        placeDot();
}

QSize DesktopSidebarItem::sizeHint() const
{
    const int lines = desktopSidebarLabelWraps(m_collapsed, desktopTextScale(this)) ? 2 : 1;
    // Large text reserves two lines whether or not the label needs them. With a 20-pixel font
    // height that is 50 against 30 for one line; 28 is the floor for small fonts.
    return QSize(m_collapsed ? 48 : 200, qMax(28, fontMetrics().height() * lines + 10));
}

// Narrower than the 48-pixel rail, so the item never forces the sidebar wider.
QSize DesktopSidebarItem::minimumSizeHint() const { return QSize(40, 28); }

// Paints from back to front: selection tint and edge stripe, icon, then the count, then the label
// in what is left. The count comes before the label because its width decides how much room the
// label has.
void DesktopSidebarItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (m_selected) {
        p.fillRect(rect(), DesktopColors::tint(DesktopColors::primary, DesktopColors::selectedSidebarItemOpacity));
        p.fillRect(QRect(rtl ? width() - 2 : 0, 0, 2, height()), sidebarColor(DesktopColors::primary));
    }
    const QRect iconRect = itemIconRect();
    paintDesktopIcon(p, iconRect, m_selected ? m_selectedIcon : m_icon,
        sidebarColor(m_selected ? DesktopColors::primary : DesktopColors::onSurfaceVariant));
    if (m_collapsed)
        return;
    QFont labelFont = font();
    if (m_selected)
        labelFont.setWeight(QFont::DemiBold);
    // Expanded at 240 wide, the label runs from 12 + 16 + 8 = 36 to 228. A count 14 wide takes 14
    // + 8 off the end, which leaves 36 to 206.
    int textLeft = iconRect.right() + 1 + 8;
    int textRight = width() - 12;
    if (rtl) {
        textRight = iconRect.left() - 8;
        textLeft = 12;
    }
    if (m_trailing) {
        QFont trailingFont = DesktopTheme::font(DesktopTextRole::labelSmall);
        if (m_alert)
            trailingFont.setWeight(QFont::Bold);
        p.setFont(trailingFont);
        p.setPen(sidebarColor(m_alert ? DesktopColors::error : DesktopColors::onSurfaceVariant));
        // Measured in the font it is drawn with, as the bold alert text is wider than the regular
        // one.
        const int w = QFontMetrics(trailingFont).horizontalAdvance(*m_trailing);
        const QRect r = rtl ? QRect(textLeft, 0, w, height()) : QRect(textRight - w, 0, w, height());
        p.drawText(r, Qt::AlignVCenter | Qt::AlignHCenter, *m_trailing);
        if (rtl)
            textLeft += w + 8;
        else
            textRight -= w + 8;
    }
    p.setFont(labelFont);
    p.setPen(sidebarColor(m_selected ? DesktopColors::onSurface : DesktopColors::onSurfaceVariant));
    // On a very narrow item the edges could cross; the width then stops at zero instead of going
    // negative.
    const QRect textRect(textLeft, 0, qMax(0, textRight - textLeft), height());
    // Absolute: the painter would mirror a leading alignment once more.
    const int align = int(Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft));
    if (desktopSidebarLabelWraps(m_collapsed, desktopTextScale(this))) {
        p.drawText(textRect, align | Qt::TextWordWrap, desktopSidebarBreakableLabel(m_label, rtl));
    } else {
        // Elided with the metrics of labelFont, which is heavier for the selected item, so the
        // shortened text still fits its rectangle.
        p.drawText(textRect, align | Qt::TextSingleLine, QFontMetrics(labelFont).elidedText(m_label, Qt::ElideRight, textRect.width()));
    }
}

void DesktopSidebarItem::mousePressEvent(QMouseEvent *event)
{
    // The press takes the keyboard's place, as a button's does: the ring leaves the item Tab reached.
    if (event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void DesktopSidebarItem::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (m_onTap)
        m_onTap();
}

void DesktopSidebarItem::keyPressEvent(QKeyEvent *event)
{
    // A handled key returns without reaching the base class and so stays accepted. Other keys, and
    // these two while no handler is set, go on to the base class, which lets the parent have them.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

DesktopSidebarFooter::DesktopSidebarFooter(DesktopSidebarFooterActions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("desktop-sidebar-footer"));
    // The button exists only when there is something to call, which is why the handler calls it
    // unchecked and the rest of the class tests m_bugReport for null.
    if (m_actions.reportBug) {
        m_bugReport = makeDesktopIconButton(QStringLiteral("desktop-sidebar-report-bug"), QStringLiteral("bug_report_outlined"), {}, this);
        connect(m_bugReport, &QToolButton::clicked, this, [this] { m_actions.reportBug(); });
    }
    // Made in any case, with or without an updater; refreshUpdateButton() alone decides whether it
    // shows. The tooltip is filled in by retranslate().
    m_update = makeDesktopIconButton(QStringLiteral("desktop-sidebar-update"), QStringLiteral("system_update_alt"), {}, this);
    setDesktopButtonVariant(m_update, "filled");
    m_update->setIcon(desktopIcon(QStringLiteral("system_update_alt"), DesktopColors::of(DesktopColors::onPrimary), 20));
    connect(m_update, &QToolButton::clicked, this, [this] {
        if (m_actions.checkForUpdates)
            m_actions.checkForUpdates();
    });
    m_account = new QToolButton(this);
    m_account->setObjectName(QStringLiteral("desktop-sidebar-account"));
    m_account->setAutoRaise(true);
    m_account->setCursor(Qt::PointingHandCursor);
    // Has to match what sidebarAvatarIcon() makes for a size of 24, 32 by 24 with its side
    // margins; a smaller size here would shrink the avatar.
    m_account->setIconSize(QSize(24 + 2 * kAvatarSideMargin, 24));
    m_account->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    m_account->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setDesktopButtonVariant(m_account, "account");
    connect(m_account, &QToolButton::clicked, this, [this] { openAccountMenu(); });

    // Two boxes wait side by side, each with its own layout, and relayout() moves the buttons into
    // one and hides the other.
    m_sidewaysBox = new QWidget(this);
    m_sidewaysBox->setObjectName(QStringLiteral("desktop-sidebar-footer-sideways"));
    auto *sideways = new QHBoxLayout(m_sidewaysBox);
    sideways->setContentsMargins(8, 6, 8, 6);
    sideways->setSpacing(4);
    m_stackedBox = new QWidget(this);
    m_stackedBox->setObjectName(QStringLiteral("desktop-sidebar-footer-stacked"));
    auto *stacked = new QVBoxLayout(m_stackedBox);
    stacked->setContentsMargins(4, 6, 4, 6);
    stacked->setSpacing(4);
    stacked->setAlignment(Qt::AlignHCenter);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_sidewaysBox);
    column->addWidget(m_stackedBox);

    if (m_actions.updater) {
        // The listener captures this, so its registration is kept in a member of the footer.
        m_updaterSubscription = m_actions.updater->addListener([this] { refreshUpdateButton(); });
    }
    refreshUpdateButton();
    // Comes last, since it needs both boxes and the buttons to exist.
    relayout();
}

DesktopSidebarFooter::~DesktopSidebarFooter() = default;

void DesktopSidebarFooter::refreshUpdateButton()
{
    // Shown only while the updater has an offer. Besides the updater's listener, relayout() calls
    // this too, because moving a button to another parent hides it.
    m_update->setVisible(m_actions.updater && m_actions.updater->offer().has_value());
}

void DesktopSidebarFooter::retranslate(const AppLocalizations &l10n)
{
    if (m_bugReport)
        m_bugReport->setToolTip(l10n.reportBug());
    m_update->setToolTip(l10n.desktopUpdateAvailable());
    // The menu is built anew on each opening, so its two texts are kept here until then.
    m_checkText = l10n.desktopCheckForUpdates();
    m_signOutText = l10n.signOut();
    const std::optional<AuthSession> account = shownAccount();
    // The avatar is redrawn with the texts because the initials can come from a translated name.
    m_account->setIcon(sidebarAvatarIcon(desktopAccountInitials(account, l10n), 24));
    const std::optional<QString> label = desktopAccountLabel(account, l10n);
    m_account->setToolTip(label.value_or(QString()));
    m_account->setText(label.value_or(QString()));
}

void DesktopSidebarFooter::setMemberName(const std::optional<QString> &name, const AppLocalizations &l10n)
{
    // A blank name counts as none, so it cannot replace the account's label with nothing.
    m_memberName = name && !name->trimmed().isEmpty() ? name : std::nullopt;
    // Label, tooltip and initials all derive from the name, so they are rebuilt together.
    retranslate(l10n);
}

std::optional<AuthSession> DesktopSidebarFooter::shownAccount() const
{
    // The saved profile name stands in only for a name this computer's backend made up (an
    // owner the computer gave no name, an approved member); an account's own name is the account's.
    std::optional<AuthSession> shown = m_actions.account;
    // The session is copied above, so the change below touches only what is shown, not the account
    // in m_actions.
    if (!shown || !m_memberName)
        return shown;
    const QString own = shown->displayName.value_or(QString()).trimmed();
    // An empty name and the two placeholder names give way to the member name. With any other name
    // of its own, the account keeps it.
    if (own.isEmpty() || own == LocalCloudIdentity::kUnnamedOwnerDisplayName || own == LocalCloudIdentity::kMemberDisplayName)
        shown->displayName = m_memberName;
    return shown;
}

void DesktopSidebarFooter::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    relayout();
}

void DesktopSidebarFooter::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the limit, so dragging the sidebar does not move the
    // buttons at every step.
    if (desktopSidebarFooterSideways(m_collapsed, width()) != m_sideways)
        relayout();
}

void DesktopSidebarFooter::relayout()
{
    // Before its first layout the footer has no width of its own yet.
    m_sideways = desktopSidebarFooterSideways(m_collapsed, testAttribute(Qt::WA_Resized) && width() > 0 ? width() : 240);
    QBoxLayout *target = qobject_cast<QBoxLayout *>(m_sideways ? m_sidewaysBox->layout() : m_stackedBox->layout());
    // Sideways the account leads and takes the free width; stacked it comes last, at the bottom.
    QList<QWidget *> order;
    if (m_sideways) {
        order = {m_account};
        if (m_bugReport)
            order << m_bugReport;
        order << m_update;
    } else {
        if (m_bugReport)
            order << m_bugReport;
        order << m_update << m_account;
    }
    for (QWidget *w : order) {
        // Taken out of the old layout before the move. On the first run the parent is the footer
        // itself, whose layout does not hold the button, so the removal does nothing.
        if (w->parentWidget()->layout())
            w->parentWidget()->layout()->removeWidget(w);
        // QWidget::setParent() hides the widget even when the parent stays the same, which is why
        // the end of this method shows the buttons again.
        w->setParent(m_sideways ? m_sidewaysBox : m_stackedBox);
        target->addWidget(w, w == m_account && m_sideways ? 1 : 0);
    }
    // Tab goes through the foot in the order it shows.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // The rail and the stacked form have no room for the name; the tooltip still carries it.
    m_account->setToolButtonStyle(m_sideways ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    m_sidewaysBox->setVisible(m_sideways);
    m_stackedBox->setVisible(!m_sideways);
    // The update button must not simply be shown like the other two: it comes back only if there
    // is an offer.
    refreshUpdateButton();
    if (m_bugReport)
        m_bugReport->show();
    m_account->show();
}

// Builds a fresh menu each time, so texts changed by retranslate() appear without keeping an open
// menu in step.
void DesktopSidebarFooter::openAccountMenu()
{
    // The former menu is deleted once control is back in the event loop, not in the middle of this
    // click.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("desktop-sidebar-account-menu"));
    if (m_actions.account && m_actions.account->email) {
        QAction *address = m_menu->addAction(*m_actions.account->email);
        // The address is a heading that tells whose account this is, not a choice.
        address->setEnabled(false);
        m_menu->addSeparator();
    }
    const QColor iconColor = DesktopColors::of(DesktopColors::onSurface);
    QAction *check = m_menu->addAction(desktopIcon(QStringLiteral("system_update_alt"), iconColor, 18), m_checkText);
    check->setObjectName(QStringLiteral("checkForUpdates"));
    connect(check, &QAction::triggered, this, [this] {
        if (m_actions.checkForUpdates)
            m_actions.checkForUpdates();
    });
    QAction *signOut = m_menu->addAction(desktopIcon(QStringLiteral("logout"), iconColor, 18), m_signOutText);
    signOut->setObjectName(QStringLiteral("signOut"));
    connect(signOut, &QAction::triggered, this, [this] {
        if (m_actions.signOut)
            m_actions.signOut();
    });
    // popup() returns at once, unlike exec(), so the choice arrives later through the triggered
    // signals. The menu opens at the button's lower left corner.
    m_menu->popup(m_account->mapToGlobal(QPoint(0, m_account->height())));
}

DesktopSidebar::DesktopSidebar(DesktopSidebarFooterActions footerActions, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-sidebar"));
    // Headings and the wordmark are navigation, not text to select.
    setProperty(DesktopSelectionArea::kOptOutProperty, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(14, 0, 14, 0);
    auto *wordmark = new QLabel(QStringLiteral("QU"), m_header);
    wordmark->setObjectName(QStringLiteral("desktop-sidebar-wordmark"));
    // The typeface ships with the overlay fonts; its files name the family with a space.
    ensureShippedFontsRegistered();
    QFont wordmarkFont;
    wordmarkFont.setFamilies({QString::fromLatin1(DesktopTheme::wordmarkFamily), QStringLiteral("Chakra Petch")});
    wordmarkFont.setPointSizeF(20 * 0.75);
    wordmarkFont.setWeight(QFont::Bold);
    wordmark->setFont(wordmarkFont);
    wordmark->setProperty("tone", QStringLiteral("primary"));
    m_wordmark = wordmark;
    headerRow->addWidget(wordmark);
    // This stretch is item 1 of the header row; setCollapsed() addresses it by that index, so
    // nothing may be put before it without changing the index there.
    headerRow->addStretch(1);
    column->addWidget(m_header);

    auto divider = [this] {
        auto *line = new QWidget(this);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, sidebarColor(DesktopColors::outlineVariant));
        line->setPalette(pal);
        return line;
    };
    column->addWidget(divider());

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("desktop-sidebar-destinations-scrollable"));
    // Lets the list follow the viewport's width, so the items shrink and grow with the sidebar
    // instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus); // its destinations take the focus
    auto *list = new QWidget(m_scroll);
    list->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(2);
    // One line of the list: without a destination it is a section title and the other fields are
    // unused, otherwise it is an item.
    struct Row {
        std::optional<DesktopDestination> destination;
        const char *icon;
        const char *selectedIcon;
        const char *key;
    };
    // Order on screen is the order here. The rows without a destination take their titles by
    // position from the array in retranslate(), so a new section needs a title at the matching
    // place there.
    const Row layout[] = {
        {std::nullopt, nullptr, nullptr, nullptr},
        {DesktopDestination::sessions, "timer_outlined", "timer", "desktop-sidebar-sessions"},
        {DesktopDestination::layouts, "dashboard_customize_outlined", "dashboard_customize", "desktop-sidebar-layouts"},
        {std::nullopt, nullptr, nullptr, nullptr},
        {DesktopDestination::community, "leaderboard_outlined", "leaderboard", "desktop-sidebar-community"},
        {std::nullopt, nullptr, nullptr, nullptr},
        {DesktopDestination::tasks, "pending_actions_outlined", "pending_actions", "desktop-sidebar-tasks"},
        {DesktopDestination::settings, "settings_outlined", "settings", "desktop-sidebar-settings"},
    };
    for (const Row &row : layout) {
        if (!row.destination) {
            auto *title = new DesktopSidebarSection(list);
            m_sections << title;
            rows->addWidget(title);
            continue;
        }
        auto *item = new DesktopSidebarItem(QString::fromLatin1(row.icon), QString::fromLatin1(row.selectedIcon), list);
        item->setObjectName(QString::fromLatin1(row.key));
        // A copy for the handler to keep, since the table is local to the constructor and gone by
        // the first tap.
        const DesktopDestination d = *row.destination;
        item->setOnTap([this, d] {
            // Looked up at the tap, so the handler may be set after the sidebar is built.
            if (m_onSelect)
                m_onSelect(d);
        });
        m_items[d] = item;
        rows->addWidget(item);
    }
    rows->addStretch(1);
    auto *dense = new DesktopDenseRegion(list);
    dense->setObjectName(QStringLiteral("desktop-sidebar-dense"));
    m_scroll->setWidget(dense);
    column->addWidget(m_scroll, 1);
    column->addWidget(divider());
    // Made where it stands: moved there afterwards, each of its widgets would take its style again.
    m_footer = new DesktopSidebarFooter(std::move(footerActions), this);
    column->addWidget(m_footer);
    // These two calls give the items, headings and header their first state. They come last
    // because they go through the items, the sections and the footer.
    setDestination(DesktopDestination::sessions);
    setCollapsed(false);
}

void DesktopSidebar::retranslate(const AppLocalizations &l10n)
{
    const QString titles[] = {l10n.desktopSidebarLibrary(), l10n.desktopSidebarCommunity(), l10n.desktopSidebarThisApp()};
    // Titles are matched to sections by index, so there must be at least as many titles as
    // sections.
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        auto *label = static_cast<QLabel *>(m_sections[i]);
        label->setText(titles[i].toUpper());
    }
    for (const auto &[d, item] : m_items)
        item->setLabel(desktopDestinationLabel(l10n, d));
    m_footer->retranslate(l10n);
}

void DesktopSidebar::setDestination(DesktopDestination destination)
{
    // Compared before the member is overwritten. Choosing the current destination again refreshes
    // the items but leaves the user's scroll position alone.
    const bool changed = destination != m_destination;
    m_destination = destination;
    for (const auto &[d, item] : m_items)
        item->setSelected(d == destination);
    if (changed)
        revealSelected();
}

void DesktopSidebar::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    for (const auto &[d, item] : m_items)
        item->setCollapsed(collapsed);
    for (QWidget *section : std::as_const(m_sections)) {
        // A section is an 8-pixel gap on the rail.
        auto *label = static_cast<QLabel *>(section);
        // Equal minimum and maximum pin the height to 8 on the rail; when open, the wide limits
        // give the height back to the text.
        label->setMaximumHeight(collapsed ? 8 : QWIDGETSIZE_MAX);
        label->setMinimumHeight(collapsed ? 8 : 0);
        // The open margins alone take 12 + 4 = 16 pixels in height, more than the whole gap.
        label->setContentsMargins(collapsed ? QMargins() : QMargins(12, 12, 12, 4));
        // Hidden through the palette: a style sheet would put back its own margins when cleared,
        // and the heading would lose its indent after the rail opens again.
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText,
            collapsed ? QColor(Qt::transparent) : sidebarColor(DesktopColors::onSurfaceVariant));
        label->setPalette(pal);
    }
    m_header->setFixedHeight(qRound(desktopToolbarMinimumHeight(desktopTextScale(this))) + 1);
    m_header->layout()->setContentsMargins(collapsed ? 0 : 14, 0, collapsed ? 0 : 14, 0);
    m_header->layout()->setAlignment(m_wordmark, collapsed ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    // With the stretch at 0 the wordmark can sit in the middle of the rail; at 1 it is pushed to
    // the start.
    static_cast<QHBoxLayout *>(m_header->layout())->setStretch(1, collapsed ? 0 : 1);
    m_footer->setCollapsed(collapsed);
}

// Shows the sum of both counts and raises the alert as soon as one task needs attention: 2 active
// and 1 in attention give an alerting "3". A total of zero removes the count rather than showing
// "0".
void DesktopSidebar::setTaskCounts(int active, int attention)
{
    const int total = active + attention;
    m_items.at(DesktopDestination::tasks)
        ->setTrailing(total != 0 ? std::optional<QString>(QString::number(total)) : std::nullopt, attention > 0);
}

// Scrolls the selected item into view from the event loop, when pending layout work has had a
// chance to settle its position. Several requests before that run as one, and it uses the
// destination that is current by then.
void DesktopSidebar::revealSelected()
{
    if (m_revealScheduled)
        return;
    m_revealScheduled = true;
    // The sidebar may be destroyed before the posted call runs; the pointer is then null and the
    // call does nothing.
    QPointer<DesktopSidebar> self(this);
    postToLoop([self] {
        if (!self)
            return;
        // Cleared first, so that a change of destination from here on can schedule again.
        self->m_revealScheduled = false;
        DesktopSidebarItem *item = self->m_items.at(self->m_destination);
        QScrollBar *bar = self->m_scroll->verticalScrollBar();
        const int itemEnd = item->geometry().bottom() + 1;
        // With the bar at 0 and a viewport 200 high, an item ending at 230 moves the bar by 30,
        // just enough to show its lower edge.
        const int visibleEnd = bar->value() + self->m_scroll->viewport()->height();
        // Only forward: an item above the visible part stays out of view.
        if (itemEnd > visibleEnd)
            bar->setValue(bar->value() + (itemEnd - visibleEnd));
    });
}

void DesktopSidebar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), sidebarColor(DesktopColors::navigationRail));
}

} // namespace quintrel
