/*
 * Shows one row of the layout list and reacts to pointer and assistive tools. The constructor
 * builds the nested widgets once; present then fills in the texts, while the thumbnail, selection
 * and enabled state have setters of their own. Selection, hover and enabled state meet in
 * targetTint, and retint fades the shown colour towards it for paintEvent to draw. Assistive tools
 * reach the row through a nested semantics widget, whose press runs the same callback as opening
 * the row.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_library_row_widget.h"

#include "apps/desktop/features/video_overlay/presentation/layout_thumbnails.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_accessible_factory.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

// The element assistive tools meet as a row: a button with the row's name, state and press.
class LayoutRowSemantics final : public QWidget {
public:
    // Keeps a reference to the row it sits in, so state is read from the row when asked for; the
    // row's widget tree owns this widget.
    LayoutRowSemantics(LayoutLibraryRowWidget &row, QWidget *parent) : QWidget(parent), m_row(row) {}
    LayoutLibraryRowWidget &row() const { return m_row; }

private:
    LayoutLibraryRowWidget &m_row;
};

// Assistive tools meet a row as a button that can be selected and pressed.
class LayoutLibraryRowAccessible final : public QAccessibleWidget {
public:
    explicit LayoutLibraryRowAccessible(LayoutRowSemantics *semantics)
        : QAccessibleWidget(semantics, QAccessible::Button)
        , m_row(&semantics->row())
    {
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = m_row->isSelected();
        // Disabling a row leaves its widgets enabled, so the base state would not report it; the
        // row's own flag has to.
        s.disabled = !m_row->isRowEnabled();
        return s;
    }
    QStringList actionNames() const override
    {
        // A disabled row offers no action at all, and press checks the flag again for a caller
        // that asks anyway.
        return m_row->isRowEnabled() ? QStringList {pressAction()} : QStringList {};
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            m_row->press();
    }

private:
    LayoutLibraryRowWidget *m_row;
};

void installLayoutRowAccessibility()
{
    installDesktopAccessibleFactory<LayoutRowSemantics, LayoutLibraryRowAccessible>();
}

} // namespace

// m_press copies onOpen here, before the body moves actions into DesktopSelectOrOpen; read after
// that move, it could be empty.
LayoutLibraryRowWidget::LayoutLibraryRowWidget(const QString &key, DesktopSelectOrOpen::Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_key(key)
    , m_press(actions.onOpen)
{
    installLayoutRowAccessibility();
    setObjectName(QStringLiteral("desktop-layout-row-") + key);
    setMinimumHeight(56);
    setAttribute(Qt::WA_Hover);
    // The row's box holds its pointer region, which holds what assistive tools meet as the
    // row's button; the content sits in that.
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    m_pointer = new QWidget(this);
    m_pointer->setObjectName(QStringLiteral("desktop-layout-pointer-") + key);
    m_pointer->setCursor(Qt::PointingHandCursor);
    box->addWidget(m_pointer);
    auto *region = new QVBoxLayout(m_pointer);
    region->setContentsMargins(0, 0, 0, 0);
    auto *semantics = new LayoutRowSemantics(*this, m_pointer);
    semantics->setObjectName(QStringLiteral("desktop-layout-semantics-") + key);
    region->addWidget(semantics);
    m_semantics = semantics;
    auto *row = new QHBoxLayout(semantics);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(8);
    // Created under the row, but adding it to the layout of semantics moves it under that widget;
    // the same happens to the title.
    m_thumbnail = new QLabel(this);
    m_thumbnail->setObjectName(QStringLiteral("desktop-layout-thumbnail-") + key);
    m_thumbnail->setFixedSize(LayoutThumbnails::kWidth, LayoutThumbnails::kHeight);
    row->addWidget(m_thumbnail);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new DesktopElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("desktop-layout-row-title"));
    QFont titleFont = DesktopTheme::font(DesktopTextRole::bodyMedium);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    lines->addWidget(m_title);
    m_meta = new QHBoxLayout;
    m_meta->setSpacing(4);
    lines->addLayout(m_meta);
    // The stretch gives the text column the width left over beside the fixed thumbnail.
    row->addLayout(lines, 1);
    // On the box: a press anywhere in the row reaches it, also one sent to the row itself.
    m_selectOrOpen = new DesktopSelectOrOpen(this, std::move(actions));
    // The background goes over to a new state in 80 ms rather than at once.
    m_tint = new QVariantAnimation(this);
    m_tint->setObjectName(QStringLiteral("desktop-layout-row-tint"));
    m_tint->setDuration(80);
    // Each step of the fade stores its colour and asks for a repaint, so paintEvent needs only
    // m_shownTint and never the animation.
    connect(m_tint, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownTint = value.value<QColor>();
        update();
    });
}

// The compared value holds two palette colours because the padlock and check mark are rendered
// into pixmaps: after a palette change they must be made again, even when no text differs.
void LayoutLibraryRowWidget::present(const LayoutLibraryRow &row, const QString &orientation, const QStringList &badges, bool readOnly,
    const QString &readOnlyText)
{
    // Rows are presented again on every rebuild (a selection change is one): an unchanged
    // row keeps its labels rather than making them anew.
    Presented presented {row, orientation, badges, readOnly, readOnlyText, palette().color(QPalette::PlaceholderText),
        palette().color(QPalette::Link)};
    // Before the first call m_presented is empty and equals no value, so that call always goes
    // through.
    if (m_presented == presented)
        return;
    // Stored before the meta line is built, as the padlock and badges below take their colours
    // from it.
    m_presented = std::move(presented);
    m_title->setFullText(row.title);
    m_semantics->setAccessibleName(row.title);
    m_badges = badges;
    // takeAt hands over the item, which does not own its widget, so both are deleted. A badge
    // takes its check mark and label with it. The loop ends when the layout is empty and takeAt
    // gives null.
    while (QLayoutItem *item = m_meta->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Texts and badges get a stretch of 1 and share the width, cutting long text; the padlock is
    // added without one and keeps its size.
    auto meta = [this](const QString &text, bool status) {
        auto *label = new DesktopElidedLabel(text, this);
        label->setFont(DesktopTheme::font(status ? DesktopTextRole::labelSmall : DesktopTextRole::bodySmall));
        label->setForegroundRole(status ? QPalette::Link : QPalette::PlaceholderText);
        label->setObjectName(status ? QStringLiteral("desktop-layout-row-badge") : QStringLiteral("desktop-layout-row-meta"));
        if (!status) {
            m_meta->addWidget(label, 1);
            return;
        }
        // A status: the check mark, 2 apart from its text, both in the primary colour.
        auto *badge = new QWidget(this);
        auto *line = new QHBoxLayout(badge);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        auto *check = new QLabel(badge);
        check->setObjectName(QStringLiteral("desktop-layout-row-badge-check"));
        check->setPixmap(desktopIconPixmap(QStringLiteral("check"), m_presented->statusColor, 12));
        line->addWidget(check);
        label->setParent(badge);
        line->addWidget(label, 1);
        m_meta->addWidget(badge, 1);
    };
    meta(orientation, false);
    if (readOnly) {
        auto *lock = new QLabel(this);
        lock->setObjectName(QStringLiteral("desktop-layout-read-only-") + m_key);
        lock->setPixmap(desktopIconPixmap(QStringLiteral("lock"), m_presented->lockColor, 14));
        lock->setToolTip(readOnlyText);
        m_meta->addWidget(lock);
    }
    if (row.subtitle)
        meta(*row.subtitle, false);
    for (const QString &badge : badges)
        meta(badge, true);
}

// The whole title, even while the label shows it cut.
QString LayoutLibraryRowWidget::title() const { return m_title->fullText(); }

void LayoutLibraryRowWidget::setThumbnail(const QImage &image)
{
    // A QImage and its copies share a cache key until one is altered, so an equal key means the
    // picture is already shown. A null image has key 0, like the initial m_thumbnailKey, hence the
    // second test on the pixmap.
    if (image.cacheKey() == m_thumbnailKey && !m_thumbnail->pixmap().isNull())
        return;
    m_thumbnailKey = image.cacheKey();
    m_thumbnail->setPixmap(QPixmap::fromImage(image));
}

void LayoutLibraryRowWidget::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // The repaint comes from retint, and the bar at the row's edge is redrawn with it.
    retint();
}

void LayoutLibraryRowWidget::press()
{
    // Calling an empty std::function throws, so a row without an open callback ignores the press.
    if (m_enabled && m_press)
        m_press();
}

// The widget itself stays enabled and goes on tracking hover, so a row enabled again under the
// pointer gets its hover tint at once.
void LayoutLibraryRowWidget::setRowEnabled(bool enabled)
{
    m_enabled = enabled;
    m_selectOrOpen->setEnabled(enabled);
    m_pointer->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    retint();
}

void LayoutLibraryRowWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_shownTint.alpha() > 0)
        p.fillRect(rect(), m_shownTint);
    if (m_selected) {
        // The bar marks the leading edge: in a right-to-left layout 300 wide it starts at 298,
        // otherwise at 0.
        const int bar = layoutDirection() == Qt::RightToLeft ? width() - 2 : 0;
        p.fillRect(QRect(bar, 0, 2, height()), palette().color(QPalette::Link)); // the primary colour
    }
    // Drawn last, so the divider runs over the tint and the bar.
    p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

void LayoutLibraryRowWidget::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    retint();
    QWidget::enterEvent(event);
}

void LayoutLibraryRowWidget::leaveEvent(QEvent *event)
{
    m_hovered = false;
    retint();
    QWidget::leaveEvent(event);
}

// Selected: the primary colour at 9 %; hovered: the text colour at 4 %; else none (the
// same colours, transparent, so the fade does not pass through black).
QColor LayoutLibraryRowWidget::targetTint() const
{
    QColor tint = palette().color(m_selected ? QPalette::Highlight : QPalette::WindowText);
    // Selection wins over hover, and hover counts only while enabled: a disabled, unselected row
    // under the pointer gets 0.
    tint.setAlphaF(m_selected ? 0.09f : m_enabled && m_hovered ? 0.04f : 0.0f);
    return tint;
}

void LayoutLibraryRowWidget::retint()
{
    const QColor target = targetTint();
    // During a fade the target is compared with the fade's end, not the colour of the moment;
    // otherwise a repeated call would restart the 80 ms.
    if (m_tint->state() == QAbstractAnimation::Running ? m_tint->endValue().value<QColor>() == target : m_shownTint == target)
        return;
    m_tint->stop();
    // A fade cut short leaves its last colour here, so the next one starts from it without a jump.
    QColor from = m_shownTint;
    // From nothing shown, only the opacity should change: towards a highlight at 9 %, the start is
    // that same highlight at alpha 0, and alpha climbs to 23 of 255.
    if (from.alpha() == 0) {
        from = target;
        from.setAlpha(0);
    }
    m_tint->setStartValue(from);
    m_tint->setEndValue(target);
    // A hidden row takes its colour at once and appears in its final state.
    if (isVisible()) {
        m_tint->start();
    } else {
        m_shownTint = target;
        update();
    }
}

} // namespace quintrel
