/*
 * Builds the inspector's reusable controls: switches, radio rows, buttons, segments, sliders,
 * layer rows and the four geometry fields. A control is made once and then brought up to date by
 * present(), which writes the model's state into the existing widgets. User input goes the other
 * way, through callbacks given either at construction or with present(). Clicks are queued by
 * afterInspectorClick, so a refresh they cause runs after Qt has finished with the clicked widget,
 * while slider moves and committed percent fields report directly. Presenting must not look like
 * user input, hence the use of clicked signals and blocked slider signals.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector_controls.h"

#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_accessible_factory.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_kept_parts.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QKeyEvent>
#include <QtGui/QAccessible>
#include <QtGui/QAccessibleValueInterface>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Runs the action after the click has been handled: the refresh it leads to may take the
// clicked control away.
void afterInspectorClick(QObject *context, std::function<void()> run)
{
    // An empty action is skipped, since calling an empty std::function throws. The queued call
    // belongs to the context object: if that is destroyed before the event loop gets to the call,
    // Qt drops it.
    if (run)
        QMetaObject::invokeMethod(context, std::move(run), Qt::QueuedConnection);
}

// A slider whose value assistive tools hear as the percent shown beside it, not its raw step.
class PercentSlider final : public QSlider {
public:
    // The label is borrowed, not owned, and must live as long as anyone can ask for the value.
    PercentSlider(const QLabel *shown, QWidget *parent)
        : QSlider(Qt::Horizontal, parent)
        , m_shown(shown)
    {
    }
    QString shownValue() const { return m_shown->text(); }

private:
    const QLabel *m_shown;
};

// Adds the value interface to Qt's widget accessibility. The numbers it reports are raw slider
// steps; the spoken percent comes from text().
class PercentSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PercentSliderAccessible(PercentSlider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? slider()->shownValue() : QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Assistive tools find the value interface only through this call. The cast matters
        // because the result travels as void *: the second base class sits at another address than
        // the object itself.
        return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface *>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return slider()->value(); }
    // Goes through the slider's normal setValue, so valueChanged fires and the edit is reported as
    // for a drag, but without a press or release around it.
    void setCurrentValue(const QVariant &value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    // The cast holds because the constructor accepts nothing but a PercentSlider.
    PercentSlider *slider() const { return static_cast<PercentSlider *>(widget()); }
};

} // namespace

InspectorColumn::InspectorColumn(int spacing, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    m_parts = std::make_unique<DesktopKeptParts>(column);
}

// Defined here because destroying the kept parts needs their complete type, which the includes
// above provide.
InspectorColumn::~InspectorColumn() = default;

InspectorSwitchRow::InspectorSwitchRow(const QString &key, QWidget *parent)
    : QCheckBox(parent)
{
    setObjectName(key);
    setMinimumHeight(32);
    setCursor(Qt::PointingHandCursor);
    // clicked fires for the user's action but not for setChecked, so present() cannot call the
    // change back into the model. The callback and the new state are copied at the click; a
    // present() that comes before the queued call does not alter what runs.
    connect(this, &QCheckBox::clicked, this, [this](bool checked) {
        if (m_change)
            afterInspectorClick(this, [change = m_change, checked] { change(checked); });
    });
}

void InspectorSwitchRow::keyPressEvent(QKeyEvent *event)
{
    // A box outside a group would pass the arrows on as Tab does, taking the keyboard away from a
    // switch the user means to flip with Space: they stop here and change nothing.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        event->accept();
        return;
    default:
        QCheckBox::keyPressEvent(event);
    }
}

void InspectorSwitchRow::present(const QString &label, bool on, std::function<void(bool)> change)
{
    setText(desktopLiteralText(label));
    setChecked(on);
    m_change = std::move(change);
}

InspectorRadioRow::InspectorRadioRow(const QString &key, QWidget *parent)
    : QRadioButton(parent)
{
    setObjectName(key);
    // Qt makes radio buttons with the same parent exclusive by default, and a checked one then
    // refuses setChecked(false). Turned off, each row shows just what present() tells it, whatever
    // other radio rows share its parent.
    setAutoExclusive(false);
    setMinimumHeight(32);
    // m_tap is passed by value, so the queued call keeps its own copy even if present() replaces
    // the member first.
    connect(this, &QRadioButton::clicked, this, [this] { afterInspectorClick(this, m_tap); });
}

void InspectorRadioRow::present(const QString &label, bool chosen, std::function<void()> tap)
{
    setText(label);
    setChecked(chosen);
    m_tap = std::move(tap);
}

InspectorButton::InspectorButton(const QString &key, QWidget *parent)
    : QPushButton(parent)
{
    setObjectName(key);
    setDesktopButtonVariant(this, "outlined");
    connect(this, &QPushButton::clicked, this, [this] { afterInspectorClick(this, m_press); });
}

void InspectorButton::present(const QString &label, bool enabled, std::function<void()> press)
{
    setText(desktopLiteralText(label));
    setEnabled(enabled);
    m_press = std::move(press);
}

InspectorSegments::InspectorSegments(const QString &key, bool marked, QWidget *parent)
    : QWidget(parent)
    , m_key(key)
    , m_marked(marked)
    , m_group(new QButtonGroup(this))
{
    setObjectName(key);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Exclusive: a click on the chosen segment keeps it chosen.
    m_group->setExclusive(true);
    // m_chosen is the index last presented, not the button now checked. With 1 presented, a click
    // on segment 2 queues choose(2) and a click on segment 1 queues nothing.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int i) {
        if (i != m_chosen && m_choose)
            afterInspectorClick(this, [choose = m_choose, i] { choose(i); });
    });
    if (m_marked)
        m_mark = desktopIcon(QStringLiteral("check"), DesktopColors::of(DesktopColors::onSurface), DesktopMetrics::buttonIconSize);
}

// Matches the number of buttons to the labels and reuses those that exist. Going from 3 labels to
// 2 deletes segment 2; going from 2 to 4 adds segments 2 and 3. Working only at the end keeps each
// button's group id equal to its index.
void InspectorSegments::present(const QStringList &labels, int chosen, bool enabled, std::function<void(int)> choose)
{
    // The delete is immediate, so present() must not run inside a segment's own click handling.
    // Queuing the choice keeps the two apart.
    while (m_segments.size() > labels.size())
        delete m_segments.takeLast();
    while (m_segments.size() < labels.size()) {
        auto *segment = new QToolButton(this);
        // Read before the append, so it is the index the new segment is about to get.
        const int i = int(m_segments.size());
        segment->setObjectName(m_key + u'-' + QString::number(i));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setDesktopButtonVariant(segment, "outlined");
        m_group->addButton(segment, i);
        layout()->addWidget(segment);
        m_segments.append(segment);
    }
    for (int i = 0; i < labels.size(); ++i) {
        m_segments[i]->setText(desktopLiteralText(labels[i]));
        m_segments[i]->setEnabled(enabled);
    }
    m_chosen = chosen;
    m_choose = std::move(choose);
    // Needs the final segment list and the new m_chosen, so it comes last.
    showChosen();
}

void InspectorSegments::showChosen()
{
    // With none chosen an exclusive group keeps its last check: let go of it first.
    if (m_chosen < 0 || m_chosen >= m_segments.size()) {
        m_group->setExclusive(false);
        for (QToolButton *segment : std::as_const(m_segments))
            segment->setChecked(false);
        m_group->setExclusive(true);
    }
    // When the choice moves from 0 to 2 in a marked row, segment 0 has an icon and loses it,
    // segment 2 has none and gets the mark, and segment 1 is left alone.
    for (int i = 0; i < m_segments.size(); ++i) {
        const bool chosen = i == m_chosen;
        // Checking one button makes the exclusive group uncheck the previous one, so no
        // setChecked(false) is needed here.
        if (chosen)
            m_segments[i]->setChecked(true);
        // An icon set again lays the row out again: only where the mark moves.
        if (m_marked && m_segments[i]->icon().isNull() == chosen)
            m_segments[i]->setIcon(chosen ? m_mark : QIcon());
    }
}

// The slider works in whole steps from 0 to kSteps, which stand for shares from 0 to max. With a
// max of 0.5, the middle step reports 0.25 and reads 25 percent. The three actions are called
// without a check, so all must be set.
InspectorSliderRow::InspectorSliderRow(const QString &key, double max, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_max(max)
    , m_actions(std::move(actions))
{
    // Must be in place before an assistive tool first asks about the slider, or Qt would answer
    // with its standard slider interface and speak the raw step.
    installDesktopAccessibleFactory<PercentSlider, PercentSliderAccessible>();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *line = new QHBoxLayout;
    m_label = makeInspectorSmallText(QString(), this);
    line->addWidget(m_label, 1);
    m_value = makeInspectorSmallText(QString(), this);
    m_value->setWordWrap(false);
    m_value->setObjectName(key + QStringLiteral("-value"));
    line->addWidget(m_value);
    column->addLayout(line);
    // Created after m_value, because it keeps a pointer to that label for its spoken value.
    auto *slider = new PercentSlider(m_value, this);
    m_slider = slider;
    m_slider->setObjectName(key);
    m_slider->setRange(0, kSteps);
    // Begin and end bracket a mouse drag, so its many changes can form one edit. Keyboard and
    // wheel steps do not press the slider, so change can also arrive with no begin before it.
    connect(m_slider, &QSlider::sliderPressed, this, [this] { m_actions.begin(); });
    connect(m_slider, &QSlider::valueChanged, this, [this](int step) {
        const double value = step * m_max / kSteps;
        m_value->setText(percentText(value));
        m_actions.change(value);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { m_actions.end(); });
    column->addWidget(m_slider);
}

void InspectorSliderRow::present(const QString &label, double value, const QLocale &locale)
{
    m_label->setText(label);
    m_slider->setAccessibleName(label);
    m_locale = locale;
    // During a drag the hand decides: the model's value is not written back, and the text is only
    // redone from the current step, in case the locale changed.
    if (m_slider->isSliderDown()) {
        m_value->setText(percentText(m_slider->value() * m_max / kSteps));
        return;
    }
    // Without the blocker, setValue would emit valueChanged and a mere refresh would be reported
    // as an edit.
    const QSignalBlocker quiet(m_slider);
    // Values outside 0 to m_max put the handle at the nearest end. m_max must be above 0, as it is
    // the divisor.
    m_slider->setValue(int(std::lround(std::clamp(value, 0.0, m_max) / m_max * kSteps)));
    // Set by hand, since the blocked signal cannot do it. It uses the value itself rather than the
    // step, so rounding to steps does not show in the text.
    m_value->setText(percentText(value));
}

// Takes a share, where 1 is 100 percent, and keeps one decimal: 0.7436 becomes 743.6, rounds to
// 744 and is shown as 74.4.
QString InspectorSliderRow::percentText(double share) const
{
    // The figures of the geometry fields above read in the widgets' locale: so do these, or an
    // Arabic page shows "74%" beside Arabic-Indic digits.
    return LayoutEditorPercentField::format(std::round(share * 1000) / 10, m_locale) + m_locale.percent();
}

// The index counts from 0 and is fixed for the row's life, as are both callbacks; present()
// changes only what the row shows. Object names use the index itself, while the number the user
// sees is one higher.
InspectorLayerRow::InspectorLayerRow(
    int index, std::function<void()> select, std::function<void()> toggleVisibility, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("desktop-layout-editor-layer-%1").arg(index));
    setCheckable(true);
    setMinimumHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab reaches each element's row, so the keyboard can choose what the inspector edits; a
    // click leaves the focus where it was (the canvas keeps the nudge keys).
    setFocusPolicy(Qt::TabFocus);
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(2, 0, 6, 0);
    m_eye = makeDesktopIconButton(QStringLiteral("desktop-layout-editor-layer-visibility-%1").arg(index),
        QStringLiteral("visibility"), QString(), this, 16);
    m_eye->setFixedSize(28, 28);
    // The eye is a button of its own inside the row, so a click on it toggles visibility without
    // also selecting the element.
    connect(m_eye, &QToolButton::clicked, this, [this, toggle = std::move(toggleVisibility)] { afterInspectorClick(this, toggle); });
    m_name = new DesktopElidedLabel(QString(), this);
    m_name->setObjectName(QStringLiteral("desktop-layout-editor-layer-name-%1").arg(index));
    // The name and the number let the mouse through; a click on either lands on the row and
    // selects it.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_number = makeInspectorSmallText(QString::number(index + 1), this);
    m_number->setWordWrap(false);
    m_number->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(m_eye);
    line->addWidget(m_name, 1);
    line->addWidget(m_number);
    connect(this, &QToolButton::clicked, this, [this, select = std::move(select)] { afterInspectorClick(this, select); });
}

void InspectorLayerRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter chooses the element as Space and a click do.
        if (!event->isAutoRepeat())
            click();
        // Accepted for auto-repeats too: holding Enter chooses once, and the repeats do not travel
        // on to the parent.
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // The editor's: they nudge the chosen element, as from the canvas.
        event->ignore();
        return;
    default:
        QToolButton::keyPressEvent(event);
    }
}

void InspectorLayerRow::present(const QString &name, bool visible, bool selected, const QString &visibilityTip)
{
    setChecked(selected);
    // A refresh may present the same state many times, so the icon is rebuilt only when visibility
    // differs from what was last drawn.
    if (m_eyeShowsVisible != visible) {
        m_eye->setIcon(desktopIcon(visible ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
            DesktopColors::of(DesktopColors::onSurface), 16));
        m_eyeShowsVisible = visible;
    }
    m_eye->setToolTip(visibilityTip);
    // The eye has an icon and no text, so the tip also serves as its name for screen readers.
    m_eye->setAccessibleName(visibilityTip);
    // A name longer than the panel is wide ends with an ellipsis; the whole name is the row's tooltip.
    if (m_name->fullText() != name)
        m_name->setFullText(name);
    setToolTip(name);
    // The row draws its name in a child: a screen reader hears it from the row Tab reached.
    setAccessibleName(name);
}

// Axis numbers run 0 x, 1 y, 2 width, 3 height. The key and letter tables, the fields, the percent
// signs and the axis passed to change all rely on that order.
InspectorGeometry::InspectorGeometry(std::function<void(int axis, double percent)> change, QWidget *parent)
    : QWidget(parent)
{
    static const char *const kKeys[] = {"x", "y", "width", "height"};
    static const char *const kShort[] = {"X", "Y", "W", "H"};
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *grid = new QGridLayout;
    // Made before the fields, whose signals connect to it, but added to the column after the grid,
    // so it appears below them.
    m_notANumber = makeInspectorSmallText(QString(), this);
    m_notANumber->setObjectName(QStringLiteral("desktop-layout-editor-geometry-not-a-number"));
    m_notANumber->setProperty("tone", QStringLiteral("error"));
    m_notANumber->setTextFormat(Qt::PlainText);
    m_notANumber->hide();
    for (int i = 0; i < 4; ++i) {
        auto *cell = new QWidget(this);
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(4);
        cellLayout->addWidget(makeInspectorSmallText(QString::fromLatin1(kShort[i]), cell));
        // Each field gets its own copy of the callback with its axis: committing 50 in the width
        // field calls change(2, 50).
        auto *field = new LayoutEditorPercentField(QString(), 0, [change, i](double percent) { change(i, percent); }, cell);
        field->setObjectName(QStringLiteral("desktop-layout-editor-geometry-") + QLatin1String(kKeys[i]));
        // The four fields share one message. A number accepted in any of them hides it, even if
        // another field's text caused it.
        connect(field, &LayoutEditorPercentField::numberRejected, m_notANumber, &QLabel::show);
        connect(field, &LayoutEditorPercentField::numberTaken, m_notANumber, &QLabel::hide);
        cellLayout->addWidget(field, 1);
        m_percentSigns[i] = makeInspectorSmallText(QString(), cell);
        cellLayout->addWidget(m_percentSigns[i]);
        m_fields[i] = field;
        // Fills two rows of two: x and y above, width and height below.
        grid->addWidget(cell, i / 2, i % 2);
    }
    column->addLayout(grid);
    column->addWidget(m_notANumber);
}

void InspectorGeometry::present(const std::array<Axis, 4> &axes, const QString &notANumber, int element, const QString &percentSign)
{
    // The message is about text typed for one element, so it goes when another is presented.
    // Refreshes of the same element leave it standing.
    if (element != m_element) {
        m_notANumber->hide();
        m_element = element;
    }
    m_notANumber->setText(notANumber);
    for (int i = 0; i < 4; ++i) {
        m_fields[i]->setAccessibleName(axes[i].longLabel);
        m_fields[i]->setEnabled(axes[i].enabled);
        // Holds back the display while the user types in the field, so a refresh does not
        // overwrite unfinished text.
        m_fields[i]->setValue(axes[i].percent);
        m_percentSigns[i]->setText(percentSign);
    }
}

QLabel *makeInspectorSmallText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    // Relative to the font the label inherits: 10 points become 8.6. Text wraps by default, and
    // callers that need a single line switch that off.
    font.setPointSizeF(font.pointSizeF() * 0.86);
    label->setFont(font);
    return label;
}

QToolButton *makeInspectorCommandMenu(const QString &key, const QString &icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    // The colour is read from the parent's palette once, at creation, so parent must not be null
    // and a later palette change does not recolour the icon.
    button->setIcon(desktopIcon(icon, parent->palette().color(QPalette::WindowText), 16));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A press opens the menu at once. None is attached here; the caller has to set it.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(30);
    setDesktopButtonVariant(button, "outlined");
    return button;
}

void presentInspectorCommandMenu(QToolButton *button, const QString &label)
{
    button->setText(desktopLiteralText(label));
    // The tooltip takes the label unprocessed: an ampersand marks a shortcut in a button's text
    // but not in a tooltip.
    button->setToolTip(label);
}

} // namespace quintrel
