/*
 * Lays out setting rows and the titled groups that hold them, without a Qt layout. In both classes
 * place() works out the rectangles for a width: heightForWidth and sizeHint call it to measure,
 * the resize, direction and text handlers to move the children as well, so the reported height and
 * the geometry follow the same sums. A row whose texts change calls updateGeometry, which reaches
 * its group as a LayoutRequest; the group places its rows again and passes the request on.
 */
#include "apps/desktop/features/settings/presentation/desktop_setting_row.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>

#include <algorithm>

namespace quintrel {

namespace {

constexpr int kSettingRowPadding = DesktopSettingRow::kPadding;
// The first gap lies between the text and a control beside it, the second between the text and a
// control stacked below it.
constexpr int kSettingControlGap = 24;
constexpr int kSettingStackGap = 12;

// A missing or hidden widget takes no room. isHidden, unlike isVisible, stays false for a child
// whose window is merely not shown yet, so a page can be measured beforehand.
int settingWidgetHeight(const QWidget *w, int width)
{
    if (!w || w->isHidden())
        return 0;
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

void pointChevron(QLabel *chevron, Qt::LayoutDirection direction)
{
    const bool rtl = direction == Qt::RightToLeft;
    chevron->setPixmap(desktopIcon(rtl ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"),
        DesktopColors::of(DesktopColors::onSurfaceVariant), 24)
                           .pixmap(24, 24));
}

// The chevron box of a navigation row, pointing to the end edge.
QLabel *settingNavigationChevron()
{
    auto *chevron = new QLabel;
    chevron->setObjectName(QStringLiteral("desktop-setting-navigation-chevron"));
    chevron->setFixedSize(32, 32);
    chevron->setAlignment(Qt::AlignCenter);
    // The label has no parent yet, so the application's direction is used; the navigation row's
    // changeEvent points it anew later.
    pointChevron(chevron, QGuiApplication::layoutDirection());
    return chevron;
}

} // namespace

// Both limits are exclusive: at a width of 544 and a scale of 1.3 the control still sits beside
// the text, at 543 or 1.31 it goes below.
bool settingControlStacks(double width, double textScale)
{
    return width < 544 || textScale > 1.3;
}

// A width of 832 gives a gutter of 32, a header of 832 - 32 - 640 = 160 and rows of 640. At 580
// the gutter is 24, the header is held at 160 and the rows would get 396, under the 400 needed at
// scale 1, so there is one column and the rows take all 580.
SettingsGroupLayout settingsGroupLayout(double width, double textScale, bool hasControlWidth)
{
    SettingsGroupLayout layout;
    layout.gutter = width >= 832 ? 32 : 24;
    layout.headerWidth = std::clamp(width - layout.gutter - 640, 160.0, 200.0);
    layout.contentWidth = width - layout.headerWidth - layout.gutter;
    layout.twoColumns = layout.contentWidth >= 400 * textScale;
    layout.headerTop = 12;
    // This has to look at the width beside the header, before the single-column case below
    // replaces it with the full width.
    if (layout.twoColumns && hasControlWidth && !settingControlStacks(layout.contentWidth, textScale))
        layout.headerTop += 8;
    if (!layout.twoColumns)
        layout.contentWidth = width;
    return layout;
}

DesktopSettingRow::DesktopSettingRow(const QString &title, const std::optional<QString> &description, QWidget *control,
    Options options, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_control(control)
    , m_options(options)
{
    m_title->setFont(DesktopTheme::font(DesktopTextRole::bodyLarge));
    m_title->setWordWrap(true);
    if (description) {
        m_description = new QLabel(*description, this);
        m_description->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        m_description->setWordWrap(true);
        QPalette p = m_description->palette();
        p.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
        m_description->setPalette(p);
    }
    if (m_control)
        m_control->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag settingWidgetHeight in the group would take the height from sizeHint,
    // measured for a width of 600, and texts that wrap more in a narrower row would not fit.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Returns the height for a width and, with apply, also sets the children's geometry. Side by side,
// a width of 600 and a control of 200 leave 600 - 24 - 200 = 376 for the text, and the control
// starts at 400. m_stacked is updated even when only measuring.
int DesktopSettingRow::place(int width, bool apply) const
{
    const double scale = desktopTextScale(this);
    m_stacked = m_options.controlWidth && settingControlStacks(width, scale);
    const int controlWidth = !m_control ? 0
        : m_stacked                     ? width
        : m_options.controlWidth        ? *m_options.controlWidth
                                        : m_control->sizeHint().width();
    const int textWidth = m_stacked || !m_control ? width : std::max(0, width - kSettingControlGap - controlWidth);
    const int offset = m_stacked ? 0 : m_options.titleTopOffset;
    int y = kSettingRowPadding + offset;
    const int titleHeight = m_title->heightForWidth(textWidth);
    if (apply)
        m_title->setGeometry(0, y, textWidth, titleHeight);
    y += titleHeight;
    if (m_description) {
        y += 2;
        const int h = m_description->heightForWidth(textWidth);
        if (apply)
            m_description->setGeometry(0, y, textWidth, h);
        y += h;
    }
    int bottom = y;
    if (m_control) {
        const int controlHeight = settingWidgetHeight(m_control, controlWidth);
        // Side by side, the control starts at the top padding unless it is centred. With 60 of
        // text and a control of 32, centring moves it down by 14; a control taller than the text
        // stays at the top.
        int controlY = kSettingRowPadding;
        if (m_stacked)
            controlY = y + kSettingStackGap;
        else if (m_options.centreControl)
            controlY = kSettingRowPadding + std::max(0, (y - kSettingRowPadding - controlHeight) / 2);
        if (apply) {
            const int x = m_stacked ? 0 : width - controlWidth;
            m_control->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, width, 1),
                QRect(x, controlY, controlWidth, controlHeight)));
        }
        bottom = std::max(bottom, controlY + controlHeight);
    }
    // This mirrors the rectangles set above in the same call; without those it would flip texts
    // already flipped. visualRect moves only sideways, so a bounding height of 1 is enough.
    if (apply) {
        // Texts sit at the start edge, also right to left.
        for (QWidget *w : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_description)})
            if (w)
                w->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, width, 1), w->geometry()));
    }
    return bottom + kSettingRowPadding;
}

int DesktopSettingRow::heightForWidth(int width) const
{
    return place(width, false);
}

QSize DesktopSettingRow::sizeHint() const
{
    return QSize(600, place(600, false));
}

QSize DesktopSettingRow::minimumSizeHint() const
{
    return QSize(200, 0);
}

void DesktopSettingRow::resizeEvent(QResizeEvent *)
{
    place(width(), true);
}

void DesktopSettingRow::changeEvent(QEvent *event)
{
    // The same size in the other direction: the texts and the control change sides.
    if (event->type() == QEvent::LayoutDirectionChange)
        place(width(), true);
    QWidget::changeEvent(event);
}

// A row built without a description does not gain one here, and a null description leaves the old
// text.
void DesktopSettingRow::setTexts(const QString &title, const std::optional<QString> &description)
{
    m_title->setText(title);
    if (m_description && description)
        m_description->setText(*description);
    // Another language wraps otherwise: the group measures the row again.
    updateGeometry();
    // The row's size may stay the same, and then no resize event would place the new texts.
    place(width(), true);
}

// With no controlWidth the chevron never stacks below the texts, and it is centred against them.
DesktopSettingNavigationRow::DesktopSettingNavigationRow(
    const QString &title, const std::optional<QString> &description, std::function<void()> onTap, QWidget *parent)
    : DesktopSettingRow(title, description, settingNavigationChevron(), {std::nullopt, 0, true}, parent)
    , m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
}

void DesktopSettingNavigationRow::setTexts(const QString &title, const std::optional<QString> &description)
{
    DesktopSettingRow::setTexts(title, description);
    setAccessibleName(title);
}

void DesktopSettingNavigationRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        if (auto *chevron = qobject_cast<QLabel *>(control()))
            pointChevron(chevron, layoutDirection());
    DesktopSettingRow::changeEvent(event);
}

// Acts on release, and only inside the row, so dragging off before letting go cancels the tap.
void DesktopSettingNavigationRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void DesktopSettingNavigationRow::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The rows become children of the group and are kept in m_rows as plain pointers, so none may be
// deleted while the group is in use.
DesktopSettingsGroup::DesktopSettingsGroup(const std::optional<QString> &title, const QList<QWidget *> &rows, bool topRule,
    bool hasControlWidth, QWidget *parent)
    : QWidget(parent)
    , m_rows(rows)
    , m_topRule(topRule)
    , m_hasControlWidth(hasControlWidth)
{
    if (title) {
        m_header = new QLabel(*title, this);
        m_header->setObjectName(QStringLiteral("desktop-settings-group-title"));
        m_header->setFont(DesktopTheme::font(DesktopTextRole::titleSmall));
        m_header->setWordWrap(true);
    }
    for (QWidget *row : m_rows)
        row->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMaximumWidth(kSettingsGroupMaxWidth);
}

// With two columns the rows start at the top, beside the header; with one they start under it. For
// a width of 832 and a title they sit at 160 + 32 = 192.
int DesktopSettingsGroup::place(int width, bool apply) const
{
    m_layout = settingsGroupLayout(width, desktopTextScale(this), m_hasControlWidth);
    const int top = m_topRule ? 13 : 0;
    int y = top;
    int rowsX = 0;
    const int rowsWidth = static_cast<int>(m_layout.contentWidth);
    int headerBottom = top;
    if (m_header) {
        const int headerWidth = m_layout.twoColumns ? static_cast<int>(m_layout.headerWidth) : width;
        const int h = m_header->heightForWidth(headerWidth);
        const int headerY = top + static_cast<int>(m_layout.headerTop);
        if (apply)
            m_header->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, width, 1), QRect(0, headerY, headerWidth, h)));
        headerBottom = headerY + h;
        if (m_layout.twoColumns)
            rowsX = static_cast<int>(m_layout.headerWidth + m_layout.gutter);
        else
            y = headerBottom;
    }
    for (QWidget *row : m_rows) {
        const int h = settingWidgetHeight(row, rowsWidth);
        if (apply)
            row->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, width, 1), QRect(rowsX, y, rowsWidth, h)));
        y += h;
    }
    // A long header can reach further down than the rows beside it.
    return std::max(y, headerBottom) + 12;
}

int DesktopSettingsGroup::heightForWidth(int width) const
{
    // The page's column offers its whole width, but the group is never wider than its maximum:
    // measured wider, its rows would wrap less than they do and the next group would cover them.
    return place(std::min(width, maximumWidth()), false);
}

QSize DesktopSettingsGroup::sizeHint() const
{
    return QSize(kSettingsGroupMaxWidth, place(kSettingsGroupMaxWidth, false));
}

// No Qt layout sits here to catch the request a row sends, so the group places its rows itself,
// and updateGeometry tells its own parent.
bool DesktopSettingsGroup::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place(width(), true);
    }
    return QWidget::event(event);
}

void DesktopSettingsGroup::resizeEvent(QResizeEvent *)
{
    place(width(), true);
}

void DesktopSettingsGroup::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        place(width(), true);
    QWidget::changeEvent(event);
}

void DesktopSettingsGroup::setTitle(const QString &title)
{
    if (!m_header)
        return;
    m_header->setText(title);
    updateGeometry();
    place(width(), true);
}

// The 1 px rule lies within the 13 px that place() keeps free at the top.
void DesktopSettingsGroup::paintEvent(QPaintEvent *)
{
    if (!m_topRule)
        return;
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), DesktopColors::of(DesktopColors::outlineVariant));
}

} // namespace quintrel
