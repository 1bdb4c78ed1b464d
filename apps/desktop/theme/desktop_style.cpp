#include "apps/desktop/theme/desktop_style.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include <QtCore/QEvent>
#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QFontDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace quintrel {

namespace {

constexpr int kRadioMarkSize = 16;
constexpr double kRadioRingWidth = 1.5;
constexpr double kChosenRadioRingWidth = 2.0;
constexpr double kChosenRadioDotRadius = 3.0;
constexpr double kDisabledRadioOpacity = 0.38;
constexpr int kCheckBoxSize = 16;
constexpr double kCheckMarkWidth = 2.0;

const char *const kFillFromRight = "desktopFillFromRight";
const char *const kNothingToScroll = "desktopNothingToScroll";
const char *const kFollowsItsRange = "desktopFollowsItsRange";
const char *const kThemedButton = "desktopThemed";

// Qt's own file, colour and font dialogs lay their tool and dialog buttons out for the stock
// metrics. Message boxes and the other prompts are worded by the program and take its buttons.
bool insideQtOwnDialog(const QWidget *widget)
{
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<const QFileDialog *>(w) || qobject_cast<const QColorDialog *>(w)
            || qobject_cast<const QFontDialog *>(w))
            return true;
    }
    return false;
}

// True when the value changed.
bool syncSliderFillSide(QSlider *slider)
{
    const bool rightToLeft = slider->layoutDirection() == Qt::RightToLeft;
    const bool fromRight = slider->orientation() == Qt::Horizontal && rightToLeft != slider->invertedAppearance();
    if (slider->property(kFillFromRight).toBool() == fromRight)
        return false;
    slider->setProperty(kFillFromRight, fromRight);
    return true;
}

const char *const kChipCheckMark = "desktop-chip-check-mark";

// A chosen chip shows a check mark in primary before its label, in place of its own icon while
// chosen.
class ChipCheckMark final : public QObject {
public:
    explicit ChipCheckMark(QPushButton *chip) : QObject(chip), m_chip(chip)
    {
        setObjectName(QString::fromLatin1(kChipCheckMark));
        connect(chip, &QAbstractButton::toggled, this, [this] { follow(); });
        follow();
    }

private:
    void follow()
    {
        if (!m_showsCheck)
            m_own = m_chip->icon();
        m_showsCheck = m_chip->isChecked();
        m_chip->setIcon(m_showsCheck
                ? desktopIcon(QStringLiteral("check"), DesktopColors::of(DesktopColors::primary), DesktopMetrics::buttonIconSize)
                : m_own);
    }

    QPushButton *m_chip;
    QIcon m_own;
    bool m_showsCheck = false;
};

} // namespace

DesktopStyle::DesktopStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int DesktopStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return DesktopMetrics::scrollBarThickness;
    case PM_ButtonIconSize:
    case PM_SmallIconSize:
        return DesktopMetrics::buttonIconSize;
    case PM_ToolBarIconSize:
        return DesktopMetrics::iconSize;
    case PM_ScrollView_ScrollBarOverlap:
        return 0;
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return kRadioMarkSize;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return kCheckBoxSize;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int DesktopStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return DesktopMetrics::tooltipDelayMs;
    case SH_ScrollBar_Transient:
        return 0;
    case SH_ScrollView_FrameOnlyAroundContents:
        return 0;
    case SH_DialogButtonLayout:
        // A dialog's answers stand at its end, the way out before the main action.
        return QDialogButtonBox::GnomeLayout;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

void DesktopStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // The sheet matches the mark right after this, when it polishes the button itself.
    if (qobject_cast<QPushButton *>(widget) || qobject_cast<QToolButton *>(widget))
        widget->setProperty(kThemedButton, !insideQtOwnDialog(widget));
    if (auto *chip = qobject_cast<QPushButton *>(widget); chip && chip->isCheckable()
        && chip->property("variant").toString() == QLatin1String("chip")
        && !chip->findChild<QObject *>(QString::fromLatin1(kChipCheckMark), Qt::FindDirectChildrenOnly))
        new ChipCheckMark(chip);
    if (qobject_cast<QMessageBox *>(widget) || qobject_cast<QScrollArea *>(widget))
        widget->installEventFilter(this);
    // The content a scroll area is given, then or later, is seen as it shows.
    if (auto *area = qobject_cast<QScrollArea *>(widget)) {
        area->viewport()->installEventFilter(this);
        if (area->widget())
            area->widget()->installEventFilter(this);
    }
    // A bar that is always shown draws no thumb while everything is in view: a thumb as long as
    // its track would show nothing.
    if (auto *bar = qobject_cast<QScrollBar *>(widget)) {
        bar->setProperty(kNothingToScroll, bar->maximum() <= bar->minimum());
        if (!bar->property(kFollowsItsRange).toBool()) {
            bar->setProperty(kFollowsItsRange, true);
            connect(bar, &QAbstractSlider::rangeChanged, bar, [bar](int minimum, int maximum) {
                if (bar->property(kNothingToScroll).toBool() == (maximum <= minimum))
                    return;
                // The sheet matches properties when it polishes; polish again to pick the new look.
                bar->style()->unpolish(bar);
                bar->style()->polish(bar);
                bar->update();
            });
        }
    }
    if (auto *slider = qobject_cast<QSlider *>(widget)) {
        slider->installEventFilter(this);
        syncSliderFillSide(slider);
    }
}

void DesktopStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
    const QWidget *widget) const
{
    // The program's focus ring stands round a focused button; the style's own frame inside it
    // would show a second ring.
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton *>(widget))
        return;
    if (element == PE_IndicatorCheckBox) {
        drawCheckBox(option, painter);
        return;
    }
    if (element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool chosen = option->state & State_On;
    QColor colour = DesktopColors::of(chosen ? DesktopColors::primary : DesktopColors::onSurfaceVariant);
    if (!(option->state & State_Enabled)) {
        colour = DesktopColors::of(DesktopColors::onSurface);
        colour.setAlphaF(kDisabledRadioOpacity);
    }
    const int side = std::min({kRadioMarkSize, option->rect.width(), option->rect.height()});
    QRectF mark(0, 0, side, side);
    mark.moveCenter(QRectF(option->rect).center());
    const double ring = chosen ? kChosenRadioRingWidth : kRadioRingWidth;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(colour, ring));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(mark.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    if (chosen) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawEllipse(mark.center(), kChosenRadioDotRadius, kChosenRadioDotRadius);
    }
    painter->restore();
}

void DesktopStyle::drawCheckBox(const QStyleOption *option, QPainter *painter) const
{
    const bool ticked = option->state & State_On;
    const bool partly = option->state & State_NoChange;
    const bool enabled = option->state & State_Enabled;
    const int side = std::min({kCheckBoxSize, option->rect.width(), option->rect.height()});
    QRectF box(0, 0, side, side);
    box.moveCenter(QRectF(option->rect).center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter->setOpacity(kDisabledRadioOpacity);
    if (!ticked && !partly) {
        painter->setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), 1.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), DesktopMetrics::checkBoxRadius, DesktopMetrics::checkBoxRadius);
        painter->restore();
        return;
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(DesktopColors::of(DesktopColors::primary));
    painter->drawRoundedRect(box, DesktopMetrics::checkBoxRadius, DesktopMetrics::checkBoxRadius);
    QPen mark(DesktopColors::of(DesktopColors::onPrimary), kCheckMarkWidth);
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    painter->setPen(mark);
    painter->setBrush(Qt::NoBrush);
    const double x = box.left();
    const double y = box.top();
    const double s = box.width();
    if (partly) {
        painter->drawLine(QPointF(x + s * 0.25, y + s * 0.5), QPointF(x + s * 0.75, y + s * 0.5));
    } else {
        // The mark is drawn the same way in either direction, as a check mark reads.
        QPainterPath check;
        check.moveTo(x + s * 0.22, y + s * 0.52);
        check.lineTo(x + s * 0.42, y + s * 0.72);
        check.lineTo(x + s * 0.78, y + s * 0.32);
        painter->drawPath(check);
    }
    painter->restore();
}

void DesktopStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
    const QWidget *widget) const
{
    // A divider is a 1 px line in the outline colour, as every border: the style's plain line
    // would take the text colour. A line given a palette of its own keeps it.
    if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option); element == CE_ShapedFrame && frame
        && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)
        && !(frame->state & (State_Sunken | State_Raised)) && !(widget && widget->testAttribute(Qt::WA_SetPalette))) {
        QStyleOptionFrame line(*frame);
        line.palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::outlineVariant));
        QProxyStyle::drawControl(element, &line, painter, widget);
        return;
    }
    const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
    if (element != CE_ComboBoxLabel || !combo || combo->editable || combo->currentText.isEmpty()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The label takes the edit field after the icon and its 4 of gap. A box sized for its longest
    // item gets a field just that wide, and an item that fills it is shown whole.
    const QRect field = proxy()->subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
    const int room = field.width() - (combo->currentIcon.isNull() ? 0 : combo->iconSize.width() + 4);
    QStyleOptionComboBox elided(*combo);
    elided.currentText = combo->fontMetrics.elidedText(combo->currentText, Qt::ElideRight, std::max(room, 0));
    // The ellipsis ends the item in the item's own direction: a Latin name in a right-to-left
    // box is cut at its right, not given an ellipsis before it.
    if (elided.currentText != combo->currentText)
        elided.currentText = QChar(0x2068) + elided.currentText + QChar(0x2069);
    // The text runs in the box's direction, whatever the painter was begun with.
    const Qt::LayoutDirection painterDirection = painter->layoutDirection();
    painter->setLayoutDirection(combo->direction);
    QProxyStyle::drawControl(element, &elided, painter, widget);
    painter->setLayoutDirection(painterDirection);
}

namespace {

bool takesTabFocus(const QWidget *w)
{
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
}

// Tab reached a scrolled area: when it holds controls, the keyboard goes on as if the area took
// no stop, since the area itself is no control. An area of text alone keeps its stop, so the keys
// can scroll it.
void passScrollAreaFocusOn(QScrollArea *area, bool forward)
{
    const QList<QWidget *> inside = area->findChildren<QWidget *>();
    if (std::none_of(inside.begin(), inside.end(), [](const QWidget *w) { return takesTabFocus(w); }))
        return;
    for (QWidget *w = forward ? area->nextInFocusChain() : area->previousInFocusChain(); w != area;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (takesTabFocus(w) && w->window() == area->window()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

// A scroll area fills the content it is given with the window colour, which draws a box of the
// page's colour inside a card or dialog. The content sits on what the area sits on, unless it was
// given a colour of its own.
void releaseScrolledContentFill(QWidget *content)
{
    QWidget *viewport = content->parentWidget();
    auto *area = viewport ? qobject_cast<QScrollArea *>(viewport->parentWidget()) : nullptr;
    if (area && area->widget() == content && !(content->palette().resolveMask() & (quint64(1) << QPalette::Window)))
        content->setAutoFillBackground(false);
}

bool isScrollViewport(const QObject *watched)
{
    const auto *area = watched->parent() ? qobject_cast<const QScrollArea *>(watched->parent()) : nullptr;
    return area && area->viewport() == watched;
}

} // namespace

bool DesktopStyle::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded && isScrollViewport(watched)) {
        if (QObject *child = static_cast<QChildEvent *>(event)->child(); child->isWidgetType())
            child->installEventFilter(this);
    }
    if (event->type() == QEvent::Show && watched->isWidgetType() && watched->parent() && isScrollViewport(watched->parent()))
        releaseScrolledContentFill(static_cast<QWidget *>(watched));
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (auto *area = qobject_cast<QScrollArea *>(watched); area && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
            passScrollAreaFocusOn(area, reason == Qt::TabFocusReason);
    }
    if (event->type() == QEvent::Show) {
        if (auto *box = qobject_cast<QMessageBox *>(watched)) {
            // A message box shrinks to its layout's minimum as it shows, and the theme's minimum
            // width stands in for a button's own: each button keeps room for its whole text.
            for (QPushButton *button : box->findChildren<QPushButton *>()) {
                button->ensurePolished();
                button->setMinimumWidth(std::max(button->minimumWidth(), button->sizeHint().width()));
            }
        }
    }
    if (event->type() == QEvent::LayoutDirectionChange) {
        if (auto *slider = qobject_cast<QSlider *>(watched); slider && syncSliderFillSide(slider)) {
            // The sheet matches properties when it polishes; polish again to pick the new side.
            slider->style()->unpolish(slider);
            slider->style()->polish(slider);
            slider->update();
        }
    }
    return QProxyStyle::eventFilter(watched, event);
}

QIcon DesktopStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    const char *name = nullptr;
    bool arrow = false;
    switch (standardIcon) {
    case SP_ArrowBack:
    case SP_FileDialogBack:
        name = "arrow_back";
        arrow = true;
        break;
    case SP_ArrowForward:
        name = "arrow_forward";
        arrow = true;
        break;
    case SP_FileDialogToParent:
        name = "arrow_upward";
        break;
    case SP_FileDialogNewFolder:
        name = "create_new_folder";
        break;
    case SP_FileDialogDetailedView:
        name = "view_list";
        break;
    case SP_FileDialogListView:
        name = "view_module";
        break;
    case SP_ToolBarHorizontalExtensionButton:
        // The menu bar asks for it when it is made; Qt's own picture would be read through every
        // image plugin of the system before the first window.
        name = "keyboard_double_arrow_right";
        arrow = true;
        break;
    default:
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    const bool mirrored = arrow && widget && widget->layoutDirection() == Qt::RightToLeft;
    return desktopIcon(QString::fromLatin1(name), DesktopColors::of(DesktopColors::onSurface),
        DesktopMetrics::buttonIconSize, mirrored);
}

} // namespace quintrel
