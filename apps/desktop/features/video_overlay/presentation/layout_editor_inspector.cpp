#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector.h"

#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_accessible_factory.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"
#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/overlay_channel_name_dialog.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QAccessibleValueInterface>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kSameValue = 0.000001;
// The side panel's content margins, left and right together.
constexpr int kContentMargins = 24;
constexpr int kSliderSteps = 1000;

const OverlayWidgetType kSingleInstanceKinds[] = {OverlayWidgetType::heartRateGraph,
    OverlayWidgetType::inputTelemetry, OverlayWidgetType::lapTimeLog, OverlayWidgetType::revLights,
    OverlayWidgetType::sectorStatus, OverlayWidgetType::trackDate, OverlayWidgetType::introTitle,
    OverlayWidgetType::currentCorner, OverlayWidgetType::gForceGauge, OverlayWidgetType::speedGauge,
    OverlayWidgetType::mapboxChaseMap, OverlayWidgetType::routeMap};

const OverlayMetric kMetrics[] = {OverlayMetric::speed, OverlayMetric::revs, OverlayMetric::gear,
    OverlayMetric::heartRate, OverlayMetric::throttle, OverlayMetric::brake, OverlayMetric::gForce, OverlayMetric::lap,
    OverlayMetric::lapTime, OverlayMetric::delta, OverlayMetric::sessionBestLap, OverlayMetric::allTimeBestLap};

QLabel *smallText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.86);
    label->setFont(font);
    return label;
}

QLabel *hint(const QString &text, QWidget *parent)
{
    QLabel *label = smallText(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(0, 4, 0, 0);
    return label;
}

QWidget *header(const QString &title, QWidget *parent)
{
    auto *widget = new DesktopSectionHeader(title, false, {}, parent);
    widget->setMinimumHeight(28);
    return widget;
}

QCheckBox *switchRow(const QString &label, bool on, const QString &key, std::function<void(bool)> change, QWidget *parent)
{
    auto *row = new QCheckBox(desktopLiteralText(label), parent);
    row->setObjectName(key);
    row->setChecked(on);
    row->setMinimumHeight(32);
    row->setCursor(Qt::PointingHandCursor);
    // The edit rebuilds the inspector: run it after the click has been handled.
    QObject::connect(row, &QCheckBox::clicked, row, [row, on, change = std::move(change)] {
        QMetaObject::invokeMethod(row, [change, on] { change(!on); }, Qt::QueuedConnection);
    });
    return row;
}

QRadioButton *radioRow(const QString &label, bool chosen, const QString &key, std::function<void()> tap, QWidget *parent)
{
    auto *row = new QRadioButton(label, parent);
    row->setObjectName(key);
    row->setChecked(chosen);
    row->setAutoExclusive(false);
    row->setMinimumHeight(32);
    QObject::connect(row, &QRadioButton::clicked, row, [row, tap = std::move(tap)] {
        QMetaObject::invokeMethod(row, tap, Qt::QueuedConnection);
    });
    return row;
}

// A row of segments; each segment's key is the row's key, "-" and its index.
QWidget *segments(const QString &key, const QStringList &labels, int chosen, bool enabled,
    std::function<void(int)> choose, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto *segment = new QToolButton(row);
        segment->setObjectName(key + u'-' + QString::number(i));
        segment->setText(desktopLiteralText(labels[i]));
        segment->setCheckable(true);
        segment->setChecked(i == chosen);
        segment->setEnabled(enabled);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setDesktopButtonVariant(segment, "outlined");
        QObject::connect(segment, &QToolButton::clicked, segment, [segment, i, chosen, choose] {
            if (i != chosen)
                QMetaObject::invokeMethod(segment, [choose, i] { choose(i); }, Qt::QueuedConnection);
        });
        layout->addWidget(segment);
    }
    return row;
}

QPushButton *outlinedButton(const QString &label, const QString &key, bool enabled, std::function<void()> press, QWidget *parent)
{
    auto *button = new QPushButton(desktopLiteralText(label), parent);
    button->setObjectName(key);
    button->setEnabled(enabled);
    setDesktopButtonVariant(button, "outlined");
    QObject::connect(button, &QPushButton::clicked, button, [button, press = std::move(press)] {
        QMetaObject::invokeMethod(button, press, Qt::QueuedConnection);
    });
    return button;
}

QToolButton *commandMenu(const QString &key, const QString &label, const QString &icon, QMenu *menu, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setText(desktopLiteralText(label));
    button->setToolTip(label);
    button->setIcon(desktopIcon(icon, parent->palette().color(QPalette::WindowText), 16));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(30);
    button->setMenu(menu);
    setDesktopButtonVariant(button, "outlined");
    return button;
}

QAction *menuItem(QMenu *menu, const QString &label, const QString &key, bool enabled, std::function<void()> run)
{
    QAction *action = menu->addAction(desktopLiteralText(label));
    action->setObjectName(key);
    action->setEnabled(enabled);
    QObject::connect(action, &QAction::triggered, menu, [menu, run = std::move(run)] {
        QMetaObject::invokeMethod(menu, run, Qt::QueuedConnection);
    });
    return action;
}

QWidget *rule(QWidget *parent) { return new DesktopInspectorRule(parent); }

// A slider whose value assistive tools hear as the percent shown beside it, not its raw step.
class PercentSlider final : public QSlider {
public:
    PercentSlider(const QLabel *shown, QWidget *parent)
        : QSlider(Qt::Horizontal, parent)
        , m_shown(shown)
    {
    }
    QString shownValue() const { return m_shown->text(); }

private:
    const QLabel *m_shown;
};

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
        return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface *>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant &value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    PercentSlider *slider() const { return static_cast<PercentSlider *>(widget()); }
};

void installPercentSliderAccessibility()
{
    installDesktopAccessibleFactory<PercentSlider, PercentSliderAccessible>();
}

} // namespace

LayoutEditorPercentField::LayoutEditorPercentField(
    const QString &longLabel, double value, std::function<void(double)> onChange, QWidget *parent)
    : QLineEdit(parent)
    , m_value(value)
    , m_onChange(std::move(onChange))
{
    setAccessibleName(longLabel);
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    showValue();
}

QString LayoutEditorPercentField::format(double value, const QLocale &locale)
{
    QString text = locale.toString(value, 'f', 2);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(locale.zeroDigit()))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

std::optional<double> LayoutEditorPercentField::parse(const QString &text, const QLocale &locale)
{
    // A percentage never needs grouping: a group separator is taken for a typo, so that "21.5"
    // in a language that groups with a point is read in the plain form, not as 215.
    QLocale own = locale;
    own.setNumberOptions(QLocale::RejectGroupSeparator);
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    const QString trimmed = text.trimmed();
    for (const QLocale &form : {own, plain}) {
        bool ok = false;
        const double value = form.toDouble(trimmed, &ok);
        if (ok && std::isfinite(value))
            return value;
    }
    return std::nullopt;
}

void LayoutEditorPercentField::showValue()
{
    setText(format(m_value, m_locale));
    setCursorPosition(int(text().size()));
}

void LayoutEditorPercentField::setValue(double value)
{
    if (std::abs(value - m_value) <= kSameValue)
        return;
    m_value = value;
    if (!hasFocus())
        showValue();
}

void LayoutEditorPercentField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        m_locale = locale();
        if (!hasFocus())
            showValue();
    }
}

void LayoutEditorPercentField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    m_focusLocale = m_locale;
    m_focusText = text();
}

void LayoutEditorPercentField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    const QLocale format = m_focusLocale.value_or(m_locale);
    const QString before = m_focusText;
    m_focusLocale.reset();
    m_focusText.clear();
    if (text() == before) {
        showValue();
        Q_EMIT numberTaken();
        return;
    }
    commit(format);
}

void LayoutEditorPercentField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LayoutEditorPercentField::commit(const QLocale &locale)
{
    if (!isEnabled()) {
        showValue();
        return;
    }
    const std::optional<double> typed = parse(text(), locale);
    if (!typed) {
        showValue();
        Q_EMIT numberRejected();
        return;
    }
    Q_EMIT numberTaken();
    const double clamped = std::clamp(*typed, 0.0, 100.0);
    setText(format(clamped, m_locale));
    bool ok = false;
    const double shown = m_locale.toDouble(text(), &ok);
    if (ok && std::abs(shown - m_value) > kSameValue && m_onChange)
        m_onChange(shown);
}

LayoutEditorInspector::LayoutEditorInspector(std::shared_ptr<VideoLayoutEditorViewModel> model,
    const LocalizationService &localization, Edits edits, QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_localization(localization)
    , m_edits(std::move(edits))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("desktop-layout-editor-inspector"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    m_askChannelName = [this](QWidget *parent) {
        return showOverlayChannelNameDialog(parent, m_localization.l10n());
    };
    m_listening = m_model->addListener([this] { scheduleRebuild(); });
    connect(&m_localization, &LocalizationService::catalogueChanged, this, &LayoutEditorInspector::scheduleRebuild);
    rebuild();
}

LayoutEditorInspector::~LayoutEditorInspector() { *m_alive = false; }

QSizeF LayoutEditorInspector::frameSize() const
{
    return m_model->document()->orientation == VideoOverlayLayoutOrientation::portrait ? QSizeF(1080, 1920)
                                                                                       : QSizeF(1920, 1080);
}

void LayoutEditorInspector::scheduleRebuild()
{
    // A field being typed into keeps its text: only the other numbers follow until it lets go.
    if (auto *focused = qobject_cast<LayoutEditorPercentField *>(QApplication::focusWidget());
        focused && isAncestorOf(focused)) {
        updateGeometryFields();
        connect(focused, &QLineEdit::editingFinished, this, &LayoutEditorInspector::scheduleRebuild,
            Qt::UniqueConnection);
        return;
    }
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    // A drag notifies on every pointer move: rebuild once per loop turn.
    QTimer::singleShot(0, this, [this] {
        m_rebuildScheduled = false;
        rebuild();
    });
}

void LayoutEditorInspector::updateGeometryFields()
{
    const SessionVideoLayoutWidget *selected = m_model->selectedWidget();
    if (!selected || m_geometryFields.size() != 4)
        return;
    const QSizeF frame = frameSize();
    const OverlayBoundsPlacement p = boundsOf(selected->placement)
        ? *boundsOf(selected->placement)
        : materializeFormulaPlacement(selected->type, frame.width(), frame.height());
    const double values[] = {p.x, p.y, p.width, p.height};
    for (int i = 0; i < 4; ++i)
        m_geometryFields[i]->setValue(values[i] * 100);
}

void LayoutEditorInspector::rebuild()
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_geometryFields.clear();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kContentMargins / 2, 12, kContentMargins / 2, 16);
    column->setSpacing(4);
    column->addWidget(layersSection());
    if (m_model->selectedWidget()) {
        column->addWidget(rule(content));
        column->addWidget(selectionSection());
    }
    column->addWidget(rule(content));
    if (!m_model->selectedWidget()) {
        QLabel *nothing = smallText(m_localization.l10n().videoLayoutEditorNothingSelected(), content);
        nothing->setObjectName(QStringLiteral("desktop-layout-editor-nothing-selected"));
        column->addWidget(nothing);
    }
    column->addWidget(addSection());
    column->addStretch();
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget *LayoutEditorInspector::layersSection()
{
    const AppLocalizations &l10n = m_localization.l10n();
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header(l10n.videoLayoutOverlayLayout(), section));
    const QList<SessionVideoLayoutWidget> &widgets = m_model->document()->widgets;
    const std::optional<int> selected = m_model->selectedIndex();
    for (int i = 0; i < widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = widgets[i];
        auto *row = new QToolButton(section);
        row->setObjectName(QStringLiteral("desktop-layout-editor-layer-%1").arg(i));
        row->setCheckable(true);
        row->setChecked(selected == i);
        row->setMinimumHeight(32);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->setFocusPolicy(Qt::NoFocus);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(2, 0, 6, 0);
        auto *eye = makeDesktopIconButton(QStringLiteral("desktop-layout-editor-layer-visibility-%1").arg(i),
            widget.visible ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
            widget.visible ? l10n.videoLayoutHideWidget() : l10n.videoLayoutShowWidget(), row, 16);
        eye->setFixedSize(28, 28);
        connect(eye, &QToolButton::clicked, this, [this, i] {
            QMetaObject::invokeMethod(this, [this, i] {
                m_edits.mutate([this, i] {
                    const std::optional<int> before = m_model->selectedIndex();
                    m_model->selectWidgetAt(i);
                    m_model->toggleSelectedVisibility();
                    m_model->selectWidgetAt(before);
                });
            }, Qt::QueuedConnection);
        });
        // A name longer than the panel is wide ends with an ellipsis; the whole name is the row's tooltip.
        const QString shownName = overlayWidgetLabel(widget, l10n);
        auto *name = new DesktopElidedLabel(shownName, row);
        name->setObjectName(QStringLiteral("desktop-layout-editor-layer-name-%1").arg(i));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->setToolTip(shownName);
        auto *number = smallText(QString::number(i + 1), row);
        number->setWordWrap(false);
        number->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(eye);
        line->addWidget(name, 1);
        line->addWidget(number);
        connect(row, &QToolButton::clicked, this, [this, i] {
            QMetaObject::invokeMethod(this, [this, i] { m_model->selectWidgetAt(i); }, Qt::QueuedConnection);
        });
        column->addWidget(row);
    }
    return section;
}

QWidget *LayoutEditorInspector::selectionSection()
{
    const AppLocalizations &l10n = m_localization.l10n();
    const SessionVideoLayoutWidget widget = *m_model->selectedWidget();
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(header(overlayWidgetLabel(widget, l10n), section));

    // The geometry grid: X, Y, W, H in percent of the frame.
    const QSizeF frame = frameSize();
    const OverlayBoundsPlacement placement = boundsOf(widget.placement)
        ? *boundsOf(widget.placement)
        : materializeFormulaPlacement(widget.type, frame.width(), frame.height());
    const bool widthOnly = m_model->selectedResizesWidthOnly();
    auto *grid = new QGridLayout;
    struct Axis {
        const char *key;
        QString shortLabel;
        QString longLabel;
        double value;
        bool enabled;
    };
    const Axis axes[] = {
        {"x", QStringLiteral("X"), l10n.videoLayoutGeometryHorizontalPosition(), placement.x, true},
        {"y", QStringLiteral("Y"), l10n.videoLayoutGeometryVerticalPosition(), placement.y, true},
        {"width", QStringLiteral("W"), l10n.videoLayoutGeometryWidth(), placement.width, true},
        {"height", QStringLiteral("H"), l10n.videoLayoutGeometryHeight(), placement.height, !widthOnly},
    };
    const QString percentSign = QLocale().percent();
    QLabel *notANumber = smallText(l10n.videoLayoutGeometryNotANumber(), section);
    notANumber->setObjectName(QStringLiteral("desktop-layout-editor-geometry-not-a-number"));
    notANumber->setProperty("tone", QStringLiteral("error"));
    notANumber->setTextFormat(Qt::PlainText);
    notANumber->hide();
    for (int i = 0; i < 4; ++i) {
        const Axis &axis = axes[i];
        auto *cell = new QWidget(section);
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(4);
        cellLayout->addWidget(smallText(axis.shortLabel, cell));
        auto *field = new LayoutEditorPercentField(axis.longLabel, axis.value * 100, [this, i](double percent) {
            {
                m_edits.mutate([this, i, percent] {
                    const SessionVideoLayoutWidget *selected = m_model->selectedWidget();
                    if (!selected)
                        return;
                    const QSizeF frame = frameSize();
                    if (isFormulaPlacement(selected->placement))
                        m_model->beginInteractionAt(*m_model->selectedIndex(), frame);
                    selected = m_model->selectedWidget();
                    const OverlayBoundsPlacement p = boundsOf(selected->placement)
                        ? *boundsOf(selected->placement)
                        : materializeFormulaPlacement(selected->type, frame.width(), frame.height());
                    const double n = std::clamp(percent / 100.0, 0.0, 1.0);
                    if (i == 0)
                        m_model->moveSelected(n - p.x, 0);
                    else if (i == 1)
                        m_model->moveSelected(0, n - p.y);
                    else if (i == 2)
                        m_model->setSelectedSize(n, std::nullopt);
                    else if (!m_model->selectedResizesWidthOnly())
                        m_model->setSelectedSize(std::nullopt, n);
                });
            }
        }, cell);
        field->setObjectName(QStringLiteral("desktop-layout-editor-geometry-") + QLatin1String(axis.key));
        field->setEnabled(axis.enabled);
        connect(field, &LayoutEditorPercentField::numberRejected, notANumber, &QLabel::show);
        connect(field, &LayoutEditorPercentField::numberTaken, notANumber, &QLabel::hide);
        cellLayout->addWidget(field, 1);
        cellLayout->addWidget(smallText(percentSign, cell));
        m_geometryFields.append(field);
        grid->addWidget(cell, i / 2, i % 2);
    }
    column->addLayout(grid);
    column->addWidget(notANumber);

    const bool canRestack = m_model->selectedCanChangeZOrder();
    QPushButton *backward = outlinedButton(l10n.videoLayoutSendBackward(), QStringLiteral("desktop-layout-editor-send-backward"),
        canRestack, [this] { m_edits.mutate([this] { m_model->sendSelectedBackward(); }); }, section);
    QPushButton *forward = outlinedButton(l10n.videoLayoutBringForward(), QStringLiteral("desktop-layout-editor-bring-forward"),
        canRestack, [this] { m_edits.mutate([this] { m_model->bringSelectedForward(); }); }, section);
    // Side by side only when both whole texts fit the panel's width; else one above the other.
    auto *stacking = new QBoxLayout(QBoxLayout::LeftToRight);
    stacking->setSpacing(6);
    const int room = width() - kContentMargins;
    if (backward->sizeHint().width() + forward->sizeHint().width() + stacking->spacing() > room)
        stacking->setDirection(QBoxLayout::TopToBottom);
    stacking->addWidget(backward);
    stacking->addWidget(forward);
    column->addLayout(stacking);

    // A box keeps one text and reads as that text being true: ticked "Hide widget" means hidden.
    column->addWidget(switchRow(l10n.videoLayoutHideWidget(), !widget.visible,
        QStringLiteral("desktop-layout-editor-visible"),
        [this](bool) { m_edits.mutate([this] { m_model->toggleSelectedVisibility(); }); }, section));
    if (m_model->selectedSupportsLabelToggle())
        column->addWidget(switchRow(l10n.videoLayoutHideLabel(), !widget.showLabel, QStringLiteral("desktop-layout-editor-label"),
            [this](bool) {
                m_edits.mutate([this] { m_model->toggleSelectedLabel(frameSize()); });
            }, section));

    column->addWidget(rule(section));
    column->addWidget(header(l10n.videoLayoutBackgroundSection(), section));
    const OverlayWidgetBackground background = widget.background;
    column->addWidget(switchRow(l10n.videoLayoutBackgroundShow(), background.visible,
        QStringLiteral("desktop-layout-editor-background-visible"), [this, background](bool on) {
            m_edits.mutate([this, background, on] {
                OverlayWidgetBackground changed = background;
                changed.visible = on;
                m_model->setSelectedBackground(changed);
            });
        }, section));
    if (background.visible) {
        // The figures of the geometry fields above read in the widgets' locale: so do these, or an
        // Arabic page shows "74%" beside Arabic-Indic digits.
        const QLocale shownLocale = locale();
        const auto percentText = [shownLocale](double share) {
            return LayoutEditorPercentField::format(std::round(share * 1000) / 10, shownLocale) + shownLocale.percent();
        };
        struct Slider {
            const char *key;
            QString label;
            double value;
            double max;
            bool opacity;
        };
        const Slider sliders[] = {
            {"desktop-layout-editor-background-opacity", l10n.videoLayoutBackgroundOpacity(), background.opacity, 1.0, true},
            {"desktop-layout-editor-background-radius", l10n.videoLayoutBackgroundCornerRadius(),
                background.cornerRadius.value_or(0.0), 0.5, false},
        };
        for (const Slider &s : sliders) {
            auto *line = new QHBoxLayout;
            line->addWidget(smallText(s.label, section), 1);
            auto *shown = smallText(percentText(s.value), section);
            shown->setWordWrap(false);
            shown->setObjectName(QLatin1String(s.key) + QStringLiteral("-value"));
            line->addWidget(shown);
            column->addLayout(line);
            installPercentSliderAccessibility();
            auto *slider = new PercentSlider(shown, section);
            slider->setObjectName(QLatin1String(s.key));
            slider->setRange(0, kSliderSteps);
            slider->setValue(int(std::lround(std::clamp(s.value, 0.0, s.max) / s.max * kSliderSteps)));
            slider->setAccessibleName(s.label);
            const double max = s.max;
            const bool isOpacity = s.opacity;
            connect(slider, &QSlider::sliderPressed, this, [this] { m_edits.begin(); });
            connect(slider, &QSlider::valueChanged, this, [this, shown, percentText, max, isOpacity, background](int step) {
                const double value = step * max / kSliderSteps;
                shown->setText(percentText(value));
                m_edits.update([this, value, isOpacity, background] {
                    OverlayWidgetBackground changed = background;
                    if (const SessionVideoLayoutWidget *current = m_model->selectedWidget())
                        changed = current->background;
                    if (isOpacity)
                        changed.opacity = value;
                    else
                        changed.cornerRadius = value;
                    m_model->setSelectedBackground(changed);
                });
            });
            connect(slider, &QSlider::sliderReleased, this, [this] { m_edits.end(); });
            column->addWidget(slider);
        }
    }
    addKindSettings(column);
    column->addWidget(rule(section));
    column->addWidget(outlinedButton(l10n.videoLayoutDelete(), QStringLiteral("desktop-layout-editor-delete"),
        m_model->selectedIsRemovable(), [this] { m_edits.mutate([this] { m_model->removeSelected(); }); }, section));
    return section;
}

void LayoutEditorInspector::addTrackContentRows(QVBoxLayout *column, const QString &prefix, bool layoutName, bool car,
    bool date, bool dayOfWeek, const std::function<void(int, bool)> &set)
{
    const AppLocalizations &l10n = m_localization.l10n();
    QWidget *parent = column->parentWidget();
    column->addWidget(switchRow(l10n.videoLayoutShowLayoutName(), layoutName, prefix + QStringLiteral("-layout-name"),
        [set](bool on) { set(0, on); }, parent));
    column->addWidget(switchRow(l10n.videoLayoutTrackContentCar(), car, prefix + QStringLiteral("-car"),
        [set](bool on) { set(1, on); }, parent));
    column->addWidget(switchRow(l10n.videoLayoutTrackContentDate(), date, prefix + QStringLiteral("-date"),
        [set](bool on) { set(2, on); }, parent));
    if (date)
        column->addWidget(switchRow(l10n.videoLayoutShowDayOfWeek(), dayOfWeek, prefix + QStringLiteral("-day-of-week"),
            [set](bool on) { set(3, on); }, parent));
}

void LayoutEditorInspector::addKindSettings(QVBoxLayout *column)
{
    const AppLocalizations &l10n = m_localization.l10n();
    const SessionVideoLayoutWidget widget = *m_model->selectedWidget();
    QWidget *parent = column->parentWidget();
    auto block = [&](const QString &title) {
        column->addWidget(rule(parent));
        column->addWidget(header(title, parent));
    };
    if (m_model->selectedSupportsLapTimeLogConfig()) {
        block(l10n.videoLayoutLapTimeLogSettings());
        const LapTimeLogOverlayConfig config = widget.lapTimeLogConfig;
        column->addWidget(switchRow(l10n.videoLayoutLapTimeLogShowTitle(), config.showTitle,
            QStringLiteral("desktop-layout-editor-laptime-title"), [this, config](bool on) {
                m_edits.mutate([this, config, on] { m_model->setSelectedLapTimeLogConfig(config.copyWith(on)); });
            }, parent));
    }
    if (m_model->selectedSupportsInputTelemetryConfig()) {
        block(l10n.videoLayoutWidgetInputTelemetry());
        const InputTelemetryOverlayConfig config = widget.inputTelemetryConfig;
        column->addWidget(switchRow(l10n.videoLayoutInputTelemetryShowGear(), config.showGear,
            QStringLiteral("desktop-layout-editor-input-telemetry-gear"), [this, config](bool on) {
                m_edits.mutate([this, config, on] { m_model->setSelectedInputTelemetryConfig(config.copyWith(on)); });
            }, parent));
    }
    if (m_model->selectedSupportsRevLightsConfig()) {
        block(l10n.videoLayoutRevLightsSettings());
        const RevLightsOverlayConfig config = widget.revLightsConfig;
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-revlights-shape"),
            {l10n.videoLayoutRevLightsShapeCircular(), l10n.videoLayoutRevLightsShapeRectangular()},
            config.shape == RevLightsLedShape::circle ? 0 : 1, true, [this, config](int i) {
                m_edits.mutate([this, config, i] {
                    m_model->setSelectedRevLightsConfig(
                        config.copyWith(i == 0 ? RevLightsLedShape::circle : RevLightsLedShape::rectangle));
                });
            }, parent));
    }
    if (m_model->selectedSupportsHeartRateConfig()) {
        block(l10n.videoLayoutHeartRateSection());
        const HeartRateOverlayConfig config = widget.heartRateConfig;
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-heartrate-mode"),
            {l10n.videoLayoutHeartRateModeGraph(), l10n.videoLayoutHeartRateModeMini()},
            config.mode == HeartRateOverlayMode::full ? 0 : 1, true, [this, config](int i) {
                m_edits.mutate([this, config, i] {
                    m_model->setSelectedHeartRateConfig(
                        config.copyWith(i == 0 ? HeartRateOverlayMode::full : HeartRateOverlayMode::mini));
                });
            }, parent));
    }
    if (m_model->selectedSupportsTrackDateConfig()) {
        const TrackDateOverlayConfig config = widget.trackDateConfig;
        const auto set = [this](TrackDateOverlayConfig::Changes changes) {
            m_edits.mutate([this, changes] {
                if (const SessionVideoLayoutWidget *current = m_model->selectedWidget())
                    m_model->setSelectedTrackDateConfig(current->trackDateConfig.copyWith(changes));
            });
        };
        block(l10n.videoLayoutWidgetTrackDate());
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-track-date-style"),
            {l10n.videoLayoutTrackDateStyleCard(), l10n.videoLayoutTrackDateStylePill()},
            config.style == TrackDateOverlayStyle::card ? 0 : 1, true, [set](int i) {
                set({.style = i == 0 ? TrackDateOverlayStyle::card : TrackDateOverlayStyle::pill});
            }, parent));
        addTrackContentRows(column, QStringLiteral("desktop-layout-editor-track-date"), config.showLayoutName,
            config.showCar, config.showDate, config.showDayOfWeek, [set](int field, bool on) {
                TrackDateOverlayConfig::Changes changes;
                (field == 0 ? changes.showLayoutName : field == 1 ? changes.showCar
                        : field == 2                            ? changes.showDate
                                                                : changes.showDayOfWeek) = on;
                set(changes);
            });
        column->addWidget(header(l10n.videoLayoutTrackTime(), parent));
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-track-date-time"),
            {l10n.videoLayoutTrackTimeOff(), l10n.videoLayoutTrackTimeStart(), l10n.videoLayoutTrackTimeLive()},
            int(config.timeMode), true, [set](int i) { set({.timeMode = OverlayTrackTimeMode(i)}); }, parent));
        if (config.timeMode != OverlayTrackTimeMode::off) {
            column->addWidget(hint(config.timeMode == OverlayTrackTimeMode::liveClock ? l10n.videoLayoutTrackTimeLiveHint()
                                                                                      : l10n.videoLayoutTrackTimeStartHint(),
                parent));
            column->addWidget(hint(l10n.videoLayoutTrackTimeOptimalNote(), parent));
        }
        column->addWidget(header(l10n.videoLayoutTextAlignment(), parent));
        const bool pill = config.style == TrackDateOverlayStyle::pill;
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-track-date-alignment"),
            {l10n.videoLayoutTextAlignLeft(), l10n.videoLayoutTextAlignCentre(), l10n.videoLayoutTextAlignRight()},
            int(config.alignment), !pill, [set](int i) { set({.alignment = OverlayTextAlignment(i)}); }, parent));
        if (pill)
            column->addWidget(hint(l10n.videoLayoutTextAlignmentCardOnlyHint(), parent));
    }
    if (m_model->selectedSupportsIntroTitleConfig()) {
        const IntroTitleOverlayConfig config = widget.introTitleConfig;
        const auto set = [this](IntroTitleOverlayConfig::Changes changes) {
            m_edits.mutate([this, changes] {
                if (const SessionVideoLayoutWidget *current = m_model->selectedWidget())
                    m_model->setSelectedIntroTitleConfig(current->introTitleConfig.copyWith(changes));
            });
        };
        block(l10n.videoLayoutWidgetIntroTitle());
        addTrackContentRows(column, QStringLiteral("desktop-layout-editor-intro-title"), config.showLayoutName,
            config.showCar, config.showDate, config.showDayOfWeek, [set](int field, bool on) {
                IntroTitleOverlayConfig::Changes changes;
                (field == 0 ? changes.showLayoutName : field == 1 ? changes.showCar
                        : field == 2                            ? changes.showDate
                                                                : changes.showDayOfWeek) = on;
                set(changes);
            });
        column->addWidget(header(l10n.videoLayoutTrackTime(), parent));
        // The intro title has no live clock: any time shown is the start time.
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-intro-title-time"),
            {l10n.videoLayoutTrackTimeOff(), l10n.videoLayoutTrackTimeStart()},
            config.timeMode == OverlayTrackTimeMode::off ? 0 : 1, true, [set](int i) {
                set({.timeMode = i == 0 ? OverlayTrackTimeMode::off : OverlayTrackTimeMode::startTime});
            }, parent));
        column->addWidget(header(l10n.videoLayoutIntroDuration(), parent));
        QList<int> durations {3, 5, 8};
        if (!durations.contains(config.durationSeconds))
            durations.append(config.durationSeconds);
        std::sort(durations.begin(), durations.end());
        QStringList labels;
        for (int seconds : durations)
            labels.append(l10n.videoLayoutIntroDurationSeconds(seconds));
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-intro-title-duration"), labels,
            int(durations.indexOf(config.durationSeconds)), true,
            [set, durations](int i) { set({.durationSeconds = durations[i]}); }, parent));
        column->addWidget(hint(l10n.videoLayoutIntroDurationHint(), parent));
    }
    if (widget.type == OverlayWidgetType::camera) {
        block(l10n.videoLayoutCameraSource());
        const QString tileKind = CameraOverlayConfig::tileKindOf(widget.cameraConfig.sourceId);
        for (const QString &kind : VideoLayoutEditorViewModel::cameraTileKinds()) {
            const QString label = CameraOverlayConfig::takesAnyVideo(kind) ? l10n.cameraTileAnyVideo()
                                                                           : cameraSourceLabel(kind, l10n);
            column->addWidget(radioRow(label, tileKind == kind, QStringLiteral("desktop-layout-editor-camera-source-") + kind,
                [this, kind] { m_edits.mutate([this, kind] { m_model->updateCameraSource(kind); }); }, parent));
        }
        column->addWidget(segments(QStringLiteral("desktop-layout-editor-camera-fit"),
            {l10n.videoLayoutCameraFitCover(), l10n.videoLayoutCameraFitContain()},
            widget.cameraConfig.fit == CameraOverlayFit::cover ? 0 : 1, true, [this](int i) {
                m_edits.mutate([this, i] {
                    m_model->updateCameraFit(i == 0 ? CameraOverlayFit::cover : CameraOverlayFit::contain);
                });
            }, parent));
        auto *presets = new QHBoxLayout;
        presets->addWidget(outlinedButton(l10n.videoLayoutCameraPresetPip(), QStringLiteral("desktop-layout-editor-camera-pip"),
            true, [this] { m_edits.mutate([this] { m_model->cyclePictureInPictureCorner(); }); }, parent));
        presets->addWidget(outlinedButton(l10n.videoLayoutCameraPresetRearview(),
            QStringLiteral("desktop-layout-editor-camera-rearview"), true,
            [this] { m_edits.mutate([this] { m_model->applyRearviewMirrorPreset(); }); }, parent));
        column->addLayout(presets);
    }
}

QWidget *LayoutEditorInspector::addSection()
{
    const AppLocalizations &l10n = m_localization.l10n();
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto *widgets = new QMenu(section);
    menuItem(widgets, l10n.videoLayoutAddPanel(), QStringLiteral("desktop-layout-editor-add-panel"), !m_model->hasPanel(),
        [this] { m_edits.mutate([this] { m_model->addPanel(); }); });
    menuItem(widgets, l10n.videoLayoutAddCamera(), QStringLiteral("desktop-layout-editor-add-camera"),
        m_model->canAddCamera(), [this] { m_edits.mutate([this] { m_model->addCamera(); }); });
    for (OverlayWidgetType kind : kSingleInstanceKinds) {
        const bool can = m_model->canAddOrRestoreWidget(kind);
        QAction *item = menuItem(widgets, overlayWidgetLabel(SessionVideoLayoutWidget(kind, OverlayFormulaPlacement {}), l10n),
            QStringLiteral("desktop-layout-editor-add-") + overlayWireName(kind).toString(), can,
            [this, kind] { m_edits.mutate([this, kind] { m_model->addOrRestoreWidget(kind); }); });
        if (!can)
            item->setToolTip(l10n.videoLayoutWidgetAlreadyAdded());
    }
    widgets->setToolTipsVisible(true);
    column->addWidget(commandMenu(QStringLiteral("desktop-layout-editor-add-widget-menu"), l10n.videoLayoutAddWidget(),
        QStringLiteral("add_box"), widgets, section));

    auto *metrics = new QMenu(section);
    for (OverlayMetric metric : kMetrics)
        menuItem(metrics, overlayMetricLabel(metric, l10n),
            QStringLiteral("desktop-layout-editor-metric-") + overlayWireName(metric).toString(), true,
            [this, metric] { m_edits.mutate([this, metric] { m_model->addMetric(metric, frameSize()); }); });
    QMenu *channels = metrics->addMenu(l10n.videoLayoutVehicleChannels());
    channels->menuAction()->setObjectName(QStringLiteral("desktop-layout-editor-metric-channels"));
    menuItem(channels, l10n.videoLayoutOtherChannel(), QStringLiteral("desktop-layout-editor-metric-other-channel"), true,
        [this] { [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); }(addOtherChannel()); });
    channels->addSeparator();
    for (const OverlayChannelOption &option : recordedOverlayChannelOptions()) {
        const std::optional<RecordedLapChannel> channel = recordedChannelForTraceId(option.channelId);
        const QString label = channel ? RecordedLapChannelLabel::localizedLabel(*channel, l10n) : overlayExtraChannelLabel(option.channelId);
        const QString id = option.channelId;
        menuItem(channels, label, QStringLiteral("desktop-layout-editor-metric-channel-") + id, true,
            [this, id] { m_edits.mutate([this, id] { m_model->addChannelMetric(id, frameSize()); }); });
    }
    column->addWidget(commandMenu(QStringLiteral("desktop-layout-editor-add-metric-menu"), l10n.videoLayoutAddMetric(),
        QStringLiteral("add_chart"), metrics, section));

    column->addWidget(header(l10n.videoLayoutBackgroundVideo(), section));
    const bool mirrored = m_model->document()->mainCameraMirrorImage;
    column->addWidget(switchRow(l10n.videoLayoutMirrorImage(), mirrored, QStringLiteral("desktop-layout-editor-main-camera-mirror"),
        [this](bool on) { m_edits.mutate([this, on] { m_model->updateMainCameraMirrorImage(on); }); }, section));
    return section;
}

QCoro::Task<void> LayoutEditorInspector::addOtherChannel()
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<QString> name = co_await m_askChannelName(this);
    const auto shown = alive.lock();
    if (!shown || !*shown || !name)
        co_return;
    m_edits.mutate([this, id = *name] { m_model->addChannelMetric(id, frameSize()); });
}

} // namespace quintrel
