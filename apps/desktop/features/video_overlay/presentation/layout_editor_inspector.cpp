/*
 * Builds the side panel that lists the layout's elements, edits the selected one and adds new
 * ones, along with a line edit for percentages. Model notifications and catalogue changes lead
 * through scheduleRefresh to refresh, which walks the whole panel, takes each part by its key from
 * DesktopKeptParts and presents the current values on it. Edits run the other way: a control's
 * callback changes the model inside mutate, or inside begin, update and end for a slider, and the
 * model's notification brings the next refresh. Callbacks outlive the refresh that made them, so
 * they read the selection when they run.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector.h"

#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector_controls.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_kept_parts.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"
#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/domain/overlay_wire_name.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/overlay_channel_name_dialog.h"

#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// In percent. Converting between fractions and percent leaves rounding noise, such as 0.07 * 100
// giving slightly more than 7, and that must not count as a change.
constexpr double kSamePercent = 0.000001;
// The side panel's content margins, left and right together.
constexpr int kContentMargins = 24;

// The kinds offered in the add menu besides panel and camera, in menu order. showAddSection goes
// through this list twice, once to create the items and once to label and enable them.
const OverlayWidgetType kSingleInstanceKinds[] = {OverlayWidgetType::heartRateGraph,
    OverlayWidgetType::inputTelemetry, OverlayWidgetType::lapTimeLog, OverlayWidgetType::revLights,
    OverlayWidgetType::sectorStatus, OverlayWidgetType::trackDate, OverlayWidgetType::introTitle,
    OverlayWidgetType::currentCorner, OverlayWidgetType::gForceGauge, OverlayWidgetType::speedGauge,
    OverlayWidgetType::mapboxChaseMap, OverlayWidgetType::routeMap};

// The metrics of the add menu, in the order they are listed there.
const OverlayMetric kMetrics[] = {OverlayMetric::speed, OverlayMetric::revs, OverlayMetric::gear,
    OverlayMetric::heartRate, OverlayMetric::throttle, OverlayMetric::brake, OverlayMetric::gForce, OverlayMetric::lap,
    OverlayMetric::lapTime, OverlayMetric::delta, OverlayMetric::sessionBestLap, OverlayMetric::allTimeBestLap};

template <class W, class Make>
W *keep(DesktopKeptParts &parts, const QString &key, Make make, const QString &shape = {})
{
    // make builds the part when none is kept under the key, and shape tells when a kept one no
    // longer fits; header passes its title there. Values that change between refreshes are
    // therefore set on the returned part, not inside make.
    return parts.take<W>(key, std::function<W *()>(std::move(make)), shape);
}

// A header made anew when its title changes: it holds nothing that needs keeping.
void header(DesktopKeptParts &parts, const QString &key, const QString &title, QWidget *parent)
{
    keep<DesktopSectionHeader>(parts, key, [&] {
        auto *widget = new DesktopSectionHeader(title, false, {}, parent);
        widget->setMinimumHeight(28);
        return widget;
    }, title);
}

void rule(DesktopKeptParts &parts, const QString &key, QWidget *parent)
{
    keep<DesktopInspectorRule>(parts, key, [parent] { return new DesktopInspectorRule(parent); });
}

// A hint: a line of small text in the secondary colour, 4 below what precedes it.
void hint(DesktopKeptParts &parts, const QString &key, const QString &text, QWidget *parent)
{
    auto *label = keep<QLabel>(parts, key, [parent] {
        QLabel *made = makeInspectorSmallText(QString(), parent);
        made->setForegroundRole(QPalette::PlaceholderText);
        made->setContentsMargins(0, 4, 0, 0);
        return made;
    });
    // Set outside the maker, so that a kept label follows a change of state or language.
    label->setText(text);
}

InspectorSwitchRow *switchRow(DesktopKeptParts &parts, const QString &key, const QString &label, bool on,
    std::function<void(bool)> change, QWidget *parent)
{
    // The key serves both to find the part again and as the name handed to the row. present runs
    // on every refresh and renews the callback, so the callback may hold values from the current
    // refresh.
    auto *row = keep<InspectorSwitchRow>(parts, key, [&] { return new InspectorSwitchRow(key, parent); });
    row->present(label, on, std::move(change));
    return row;
}

void segments(DesktopKeptParts &parts, const QString &key, bool marked, const QStringList &labels, int chosen,
    bool enabled, std::function<void(int)> choose, QWidget *parent)
{
    // marked is fixed when the row is made, while labels, choice and enabling are renewed each
    // time. chosen is an index into labels, and choose receives such an index.
    auto *row = keep<InspectorSegments>(parts, key, [&] { return new InspectorSegments(key, marked, parent); });
    row->present(labels, chosen, enabled, std::move(choose));
}

InspectorButton *button(DesktopKeptParts &parts, const QString &key, const QString &label, bool enabled,
    std::function<void()> press, QWidget *parent)
{
    auto *made = keep<InspectorButton>(parts, key, [&] { return new InspectorButton(key, parent); });
    made->present(label, enabled, std::move(press));
    return made;
}

// One edit that passes the view model's setter of a kind the selected element's settings record,
// copied with `change`.
template <class Config, class Change>
void editSelectedConfig(const LayoutEditorInspector::Edits &edits, VideoLayoutEditorViewModel &model,
    Config SessionVideoLayoutWidget::*field, void (VideoLayoutEditorViewModel::*setter)(const Config &), Change change)
{
    // The selected element is looked up when the edit runs, so the copy starts from its present
    // settings and nothing happens if the selection is gone. field picks the record and setter
    // writes it back; change is whatever that record's copyWith takes, here a bool, an enum value
    // or a Changes struct.
    edits.mutate([&model, field, setter, change] {
        if (const SessionVideoLayoutWidget *current = model.selectedWidget())
            (model.*setter)((current->*field).copyWith(change));
    });
}

// The track-content rows of the track-date and intro-title settings: layout name, car, date and,
// while the date shows, the day of week; a click passes the one change to `set`.
template <class Config, class Set>
void trackContentRows(DesktopKeptParts &parts, const QString &prefix, const Config &config, const Set &set,
    const AppLocalizations &l10n, QWidget *parent)
{
    using Changes = typename Config::Changes;
    // The member pointer names the one field a row controls. Clicking the car row off passes a
    // Changes with showCar set to false and the other fields left unset, so they keep their
    // values.
    const auto row = [&](const QString &suffix, const QString &label, bool on, std::optional<bool> Changes::*field) {
        switchRow(parts, prefix + suffix, label, on, [set, field](bool now) {
            Changes changes;
            changes.*field = now;
            set(changes);
        }, parent);
    };
    row(QStringLiteral("-layout-name"), l10n.videoLayoutShowLayoutName(), config.showLayoutName, &Changes::showLayoutName);
    row(QStringLiteral("-car"), l10n.videoLayoutTrackContentCar(), config.showCar, &Changes::showCar);
    row(QStringLiteral("-date"), l10n.videoLayoutTrackContentDate(), config.showDate, &Changes::showDate);
    if (config.showDate)
        row(QStringLiteral("-day-of-week"), l10n.videoLayoutShowDayOfWeek(), config.showDayOfWeek, &Changes::showDayOfWeek);
}

// Two buttons side by side when both whole texts fit the room; else one above the other.
// The panel's scroll: the arrows a control inside passes on go to the editor, which nudges the
// chosen element with them, rather than scrolling the panel.
class InspectorScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        // When the scroll area itself has focus, the arrows still scroll. Otherwise the event came
        // up from a child, and ignoring it hands it to the parent widget.
        if (!hasFocus() && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)) {
            event->ignore();
            return;
        }
        QScrollArea::keyPressEvent(event);
    }
};

// Two buttons on one line that can turn into a column. The direction changes only in fit, which
// reads the buttons' size hints and so belongs after their labels have been set.
class InspectorButtonPair final : public QWidget {
public:
    InspectorButtonPair(const QString &first, const QString &second, int spacing, QWidget *parent)
        : QWidget(parent)
        , m_first(new InspectorButton(first, this))
        , m_second(new InspectorButton(second, this))
    {
        m_line = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_line->setContentsMargins(0, 0, 0, 0);
        // A negative spacing leaves the layout's default in place; the camera presets pass -1.
        if (spacing >= 0)
            m_line->setSpacing(spacing);
        m_line->addWidget(m_first);
        m_line->addWidget(m_second);
    }
    InspectorButton *first() const { return m_first; }
    InspectorButton *second() const { return m_second; }
    void fit(int room)
    {
        // With size hints of 120 and 110 and a spacing of 6 the row needs 236: a room of 240 keeps
        // it, a room of 230 stacks the buttons.
        const bool wide = m_first->sizeHint().width() + m_second->sizeHint().width() + m_line->spacing() <= room;
        m_line->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }

private:
    InspectorButton *m_first;
    InspectorButton *m_second;
    QBoxLayout *m_line;
};

// Creates the action with no text; presentMenuItem finds it by the object name set here and fills
// in label and state on each refresh.
QAction *menuItem(QMenu *menu, const QString &key, std::function<void()> run)
{
    QAction *action = menu->addAction(QString());
    action->setObjectName(key);
    // Queued, so run starts from the event loop once the click has been dealt with, not inside the
    // menu's own signal. With the menu as context, a pending call is dropped if the menu is
    // destroyed first.
    QObject::connect(action, &QAction::triggered, menu, [menu, run = std::move(run)] {
        QMetaObject::invokeMethod(menu, run, Qt::QueuedConnection);
    });
    return action;
}

void presentMenuItem(QMenu *menu, const QString &key, const QString &label, bool enabled)
{
    // The key must be built exactly as for menuItem; a key without an action is passed over
    // silently.
    if (auto *action = menu->findChild<QAction *>(key)) {
        action->setText(desktopLiteralText(label));
        action->setEnabled(enabled);
    }
}

} // namespace

// m_value is the percentage last given from outside and the text is what the user sees; the two
// may part while the field has focus. commit only reports a new number through onChange and leaves
// m_value to setValue.
LayoutEditorPercentField::LayoutEditorPercentField(
    const QString &longLabel, double value, std::function<void(double)> onChange, QWidget *parent)
    : QLineEdit(parent)
    , m_value(value)
    , m_onChange(std::move(onChange))
    , m_locale(locale()) // the parent's, resolved as the widget was made
{
    setAccessibleName(longLabel);
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    showValue();
}

// Writes at most two decimals and drops the trailing zeros, then a bare decimal point: 50 gives
// 50, 12.5 gives 12.5 and 33.333 gives 33.33 in a locale with a point.
QString LayoutEditorPercentField::format(double value, const QLocale &locale)
{
    QString text = locale.toString(value, 'f', 2);
    const QString point = locale.decimalPoint();
    // Zeros are cut only behind a decimal point; without this check 100 would shrink to 1.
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
    // The field's own form goes first, so 12,5 is read as 12.5 where the comma is the decimal
    // sign. The plain form is the second try for text the first one turned down.
    for (const QLocale &form : {own, plain}) {
        bool ok = false;
        const double value = form.toDouble(trimmed, &ok);
        if (ok && std::isfinite(value))
            return value;
    }
    // Empty text ends here as well, so clearing the field counts as a rejected number, not as 0.
    return std::nullopt;
}

// Replaces whatever was typed with the current value and puts the cursor at the end.
void LayoutEditorPercentField::showValue()
{
    setText(format(m_value, m_locale));
    setCursorPosition(int(text().size()));
}

void LayoutEditorPercentField::setValue(double value)
{
    if (std::abs(value - m_value) <= kSamePercent)
        return;
    // Taken over even while the user is typing, but the text is then left alone. If they leave
    // without changing it, focusOutEvent shows this newer value.
    m_value = value;
    if (!hasFocus())
        showValue();
}

void LayoutEditorPercentField::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        // New text is written in the new locale from here on. Text under edit stays as typed, and
        // m_focusLocale still holds the form it was begun in.
        m_locale = locale();
        if (!hasFocus())
            showValue();
    }
}

void LayoutEditorPercentField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Kept for focusOutEvent: the text tells whether the user changed anything, and the locale
    // tells how to read what they typed if the language changes meanwhile.
    m_focusLocale = m_locale;
    m_focusText = text();
}

void LayoutEditorPercentField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The form in force when editing began, not the present one, because the digits and decimal
    // sign were typed for it.
    const QLocale format = m_focusLocale.value_or(m_locale);
    const QString before = m_focusText;
    m_focusLocale.reset();
    m_focusText.clear();
    // Unchanged text is not committed, since the display is rounded: a value of 33.3333 shows as
    // 33.33, and merely tabbing through the field would otherwise overwrite it with 33.33.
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
        // Losing focus leads to focusOutEvent, so Enter and leaving the field share one path to
        // commit. The key is accepted and goes no further up to the parents.
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LayoutEditorPercentField::commit(const QLocale &locale)
{
    // Disabling a focused widget takes its focus away, so this can run on a field that has just
    // been disabled. The typed text is then dropped and no edit is made.
    if (!isEnabled()) {
        showValue();
        return;
    }
    const std::optional<double> typed = parse(text(), locale);
    // Text that is no number brings back the last value, and the rejection is signalled after the
    // field has been restored.
    if (!typed) {
        showValue();
        Q_EMIT numberRejected();
        return;
    }
    Q_EMIT numberTaken();
    // Numbers out of range are taken and limited, not rejected: 150 becomes 100 and -5 becomes 0.
    const double clamped = std::clamp(*typed, 0.0, 100.0);
    setText(format(clamped, m_locale));
    bool ok = false;
    // Reads back the rounded text, so the number reported is the one on display: typing 12.346
    // shows 12.35 and reports 12.35. A result equal to m_value reports nothing, so no empty edit
    // arises.
    const double shown = m_locale.toDouble(text(), &ok);
    if (ok && std::abs(shown - m_value) > kSamePercent && m_onChange)
        m_onChange(shown);
}

// The callbacks in edits are called without a test for empty, so mutate, begin, update and end
// must all be set.
LayoutEditorInspector::LayoutEditorInspector(std::shared_ptr<VideoLayoutEditorViewModel> model,
    const LocalizationService &localization, Edits edits, QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_localization(localization)
    , m_edits(std::move(edits))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new InspectorScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("desktop-layout-editor-inspector"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Content wider than the panel cannot be scrolled to, which is why the stacking buttons are
    // fitted to the width.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(kContentMargins / 2, 12, kContentMargins / 2, 16);
    column->setSpacing(4);
    // Takes up the spare height when the panel is taller than its content.
    column->addStretch();
    m_parts = std::make_unique<DesktopKeptParts>(column);
    m_scroll->setWidget(m_content);
    // Held in a member and called by addOtherChannel; it reads the catalogue at the moment of
    // asking, so the dialog uses the current language.
    m_askChannelName = [this](QWidget *parent) {
        return showOverlayChannelNameDialog(parent, m_localization.l10n());
    };
    m_listening = m_model->addListener([this] { scheduleRefresh(); });
    connect(&m_localization, &LocalizationService::catalogueChanged, this, &LayoutEditorInspector::scheduleRefresh);
    // The first fill is direct, since nothing has been notified yet; later ones go through
    // scheduleRefresh.
    refresh();
}

// Set before the members are destroyed, so that a coroutine still waiting in addOtherChannel
// learns that this object is gone.
LayoutEditorInspector::~LayoutEditorInspector() { *m_alive = false; }

// The panel has no frame of its own, so it hands the model a fixed one in the layout's
// orientation, where the canvas passes its widget size for beginInteractionAt.
QSizeF LayoutEditorInspector::frameSize() const
{
    return m_model->document()->orientation == VideoOverlayLayoutOrientation::portrait ? QSizeF(1080, 1920)
                                                                                       : QSizeF(1920, 1080);
}

// Merges all notifications of one loop turn into one refresh. Waiting for the event loop also
// keeps refresh out of the notification itself, which may stem from a click inside one of the
// parts that refresh handles.
void LayoutEditorInspector::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    // A drag notifies on every pointer move: refresh once per loop turn.
    QTimer::singleShot(0, this, [this] {
        // Cleared before refresh runs, so a notification that arrives during it schedules another
        // turn instead of being lost.
        m_refreshScheduled = false;
        refresh();
    });
}

// Goes through the panel from top to bottom between begin and end, and has to ask for every part
// that should be there. The selected pointer belongs to the model, so the show methods only read
// the model and leave changes to their callbacks.
void LayoutEditorInspector::refresh()
{
    DesktopKeptParts &parts = *m_parts;
    parts.begin();
    showLayers(parts);
    const SessionVideoLayoutWidget *selected = m_model->selectedWidget();
    if (selected) {
        rule(parts, QStringLiteral("selection-rule"), m_content);
        showSelection(parts, *selected);
    }
    rule(parts, QStringLiteral("add-rule"), m_content);
    // The label stands in for the whole selection block, while the layers and the add section are
    // there in either case.
    if (!selected) {
        auto *nothing = keep<QLabel>(parts, QStringLiteral("nothing-selected"), [this] {
            QLabel *made = makeInspectorSmallText(QString(), m_content);
            made->setObjectName(QStringLiteral("desktop-layout-editor-nothing-selected"));
            return made;
        });
        nothing->setText(m_localization.l10n().videoLayoutEditorNothingSelected());
    }
    showAddSection(parts);
    parts.end();
}

void LayoutEditorInspector::showLayers(DesktopKeptParts &parts)
{
    const AppLocalizations &l10n = m_localization.l10n();
    auto *section = keep<InspectorColumn>(parts, QStringLiteral("layers"), [this] { return new InspectorColumn(0, m_content); });
    // The section keeps its own set of parts, with its own begin and end, so row keys cannot clash
    // with those of the panel.
    DesktopKeptParts &rows = section->parts();
    rows.begin();
    header(rows, QStringLiteral("header"), l10n.videoLayoutOverlayLayout(), section);
    const QList<SessionVideoLayoutWidget> &widgets = m_model->document()->widgets;
    const std::optional<int> selected = m_model->selectedIndex();
    for (int i = 0; i < widgets.size(); ++i) {
        const SessionVideoLayoutWidget &widget = widgets[i];
        // Keyed by position, not by element: after a deletion row 2 may show a different element.
        // The callbacks therefore hold just the index, and present renews everything that depends
        // on the element.
        auto *row = keep<InspectorLayerRow>(rows, QStringLiteral("layer-%1").arg(i), [this, i, section] {
            return new InspectorLayerRow(i, [this, i] { m_model->selectWidgetAt(i); }, [this, i] {
                m_edits.mutate([this, i] {
                    // The model toggles only the selected element, so the selection is moved and
                    // put back within one edit. With element 0 selected, a click on row 3 selects
                    // 3, toggles it and selects 0 again; an empty selection is restored the same
                    // way.
                    const std::optional<int> before = m_model->selectedIndex();
                    m_model->selectWidgetAt(i);
                    m_model->toggleSelectedVisibility();
                    m_model->selectWidgetAt(before);
                });
            }, section);
        });
        // selected is an optional, so the comparison is false for every row when nothing is
        // selected.
        row->present(overlayWidgetLabel(widget, l10n), widget.visible, selected == i,
            widget.visible ? l10n.videoLayoutHideWidget() : l10n.videoLayoutShowWidget());
    }
    rows.end();
}

// axis counts X, Y, width and height from 0 to 3, in the order showSelection presents them. A
// height is ignored for an element that resizes by width only, which matches its disabled field.
void LayoutEditorInspector::setSelectionGeometry(int axis, double percent)
{
    m_edits.mutate([this, axis, percent] {
        const SessionVideoLayoutWidget *selected = m_model->selectedWidget();
        if (!selected)
            return;
        const QSizeF frame = frameSize();
        // A formula placement has no stored bounds to change, so an interaction is begun first.
        // The selection is then read again, because that step may have replaced the element.
        if (isFormulaPlacement(selected->placement))
            m_model->beginInteractionAt(*m_model->selectedIndex(), frame);
        selected = m_model->selectedWidget();
        // Uses the stored bounds if there are some, else those the formula gives for the fixed
        // frame.
        const OverlayBoundsPlacement p = boundsOf(selected->placement)
            ? *boundsOf(selected->placement)
            : materializeFormulaPlacement(selected->type, frame.width(), frame.height());
        // The model works in fractions of the frame: 25 percent becomes 0.25.
        const double n = std::clamp(percent / 100.0, 0.0, 1.0);
        // moveSelected takes a distance, not a position: an element at 0.10 that is to stand at
        // 0.25 moves by 0.15. Sizes are passed as they are, with nullopt for the side that was not
        // typed.
        if (axis == 0)
            m_model->moveSelected(n - p.x, 0);
        else if (axis == 1)
            m_model->moveSelected(0, n - p.y);
        else if (axis == 2)
            m_model->setSelectedSize(n, std::nullopt);
        else if (!m_model->selectedResizesWidthOnly())
            m_model->setSelectedSize(std::nullopt, n);
    });
}

void LayoutEditorInspector::showSelection(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget)
{
    const AppLocalizations &l10n = m_localization.l10n();
    header(parts, QStringLiteral("selection-header"), overlayWidgetLabel(widget, l10n), m_content);

    // The geometry grid: X, Y, W, H in percent of the frame.
    const QSizeF frame = frameSize();
    // For display only: a formula placement is resolved into a local value and the element keeps
    // its formula until it is edited.
    const OverlayBoundsPlacement placement = boundsOf(widget.placement)
        ? *boundsOf(widget.placement)
        : materializeFormulaPlacement(widget.type, frame.width(), frame.height());
    auto *geometry = keep<InspectorGeometry>(parts, QStringLiteral("geometry"), [this] {
        return new InspectorGeometry([this](int axis, double percent) { setSelectionGeometry(axis, percent); }, m_content);
    });
    // Fractions times 100, so 0.25 shows as 25. The last member of each entry enables the field,
    // and it is false for the height of an element that resizes by width only.
    geometry->present({{
                          {l10n.videoLayoutGeometryHorizontalPosition(), placement.x * 100, true},
                          {l10n.videoLayoutGeometryVerticalPosition(), placement.y * 100, true},
                          {l10n.videoLayoutGeometryWidth(), placement.width * 100, true},
                          {l10n.videoLayoutGeometryHeight(), placement.height * 100, !m_model->selectedResizesWidthOnly()},
                      }},
        l10n.videoLayoutGeometryNotANumber(), m_model->selectedIndex().value_or(-1), QLocale().percent());

    // One answer governs both buttons; they stay in view but disabled when the element cannot be
    // restacked.
    const bool canRestack = m_model->selectedCanChangeZOrder();
    auto *stacking = keep<InspectorButtonPair>(parts, QStringLiteral("stacking"), [this] {
        return new InspectorButtonPair(QStringLiteral("desktop-layout-editor-send-backward"),
            QStringLiteral("desktop-layout-editor-bring-forward"), 6, m_content);
    });
    stacking->first()->present(l10n.videoLayoutSendBackward(), canRestack,
        [this] { m_edits.mutate([this] { m_model->sendSelectedBackward(); }); });
    stacking->second()->present(l10n.videoLayoutBringForward(), canRestack,
        [this] { m_edits.mutate([this] { m_model->bringSelectedForward(); }); });
    // Follows both present calls, as the needed width depends on the translated labels. A panel
    // 300 wide leaves a room of 276.
    stacking->fit(width() - kContentMargins);

    // A box reads as its text being true: ticked "Hide widget" means hidden.
    switchRow(parts, QStringLiteral("desktop-layout-editor-visible"), l10n.videoLayoutHideWidget(), !widget.visible,
        [this](bool) { m_edits.mutate([this] { m_model->toggleSelectedVisibility(); }); }, m_content);
    // The label box names what a click does and is ticked while the label is hidden.
    if (m_model->selectedSupportsLabelToggle())
        switchRow(parts, QStringLiteral("desktop-layout-editor-label"),
            widget.showLabel ? l10n.videoLayoutHideLabel() : l10n.videoLayoutShowLabel(), !widget.showLabel,
            [this](bool) { m_edits.mutate([this] { m_model->toggleSelectedLabel(frameSize()); }); }, m_content);

    rule(parts, QStringLiteral("background-rule"), m_content);
    header(parts, QStringLiteral("background-header"), l10n.videoLayoutBackgroundSection(), m_content);
    const OverlayWidgetBackground background = widget.background;
    // Each change starts from the background as it is then, so the other values are kept.
    const auto setBackground = [this](const std::function<void(OverlayWidgetBackground &)> &change) {
        // The whole background is written back with one value changed; with nothing selected,
        // nothing is written.
        if (const SessionVideoLayoutWidget *current = m_model->selectedWidget()) {
            OverlayWidgetBackground changed = current->background;
            change(changed);
            m_model->setSelectedBackground(changed);
        }
    };
    switchRow(parts, QStringLiteral("desktop-layout-editor-background-visible"), l10n.videoLayoutBackgroundShow(),
        background.visible, [this, setBackground](bool on) {
            m_edits.mutate([setBackground, on] { setBackground([on](OverlayWidgetBackground &b) { b.visible = on; }); });
        }, m_content);
    // The sliders are asked for only while the background shows. Switching it off leaves opacity
    // and radius in the layout.
    if (background.visible) {
        struct Slider {
            const char *key;
            QString label;
            double value;
            double max;
            bool opacity;
        };
        // Both sliders start at the value given here. A corner radius that is not set appears as 0
        // and is stored as a number only once the slider is moved.
        const Slider sliders[] = {
            {"desktop-layout-editor-background-opacity", l10n.videoLayoutBackgroundOpacity(), background.opacity, 1.0, true},
            {"desktop-layout-editor-background-radius", l10n.videoLayoutBackgroundCornerRadius(),
                background.cornerRadius.value_or(0.0), 0.5, false},
        };
        for (const Slider &s : sliders) {
            const QString key = QLatin1String(s.key);
            // Copied out of the table because the actions outlive both the loop and the sliders
            // array.
            const bool isOpacity = s.opacity;
            auto *row = keep<InspectorSliderRow>(parts, key, [&] {
                // A slide is bracketed by begin and end with an update for each step, as a drag on
                // the canvas is, while single clicks use mutate.
                InspectorSliderRow::Actions actions;
                actions.begin = [this] { m_edits.begin(); };
                actions.change = [this, setBackground, isOpacity](double value) {
                    m_edits.update([setBackground, isOpacity, value] {
                        setBackground([isOpacity, value](OverlayWidgetBackground &b) {
                            if (isOpacity)
                                b.opacity = value;
                            else
                                b.cornerRadius = value;
                        });
                    });
                };
                actions.end = [this] { m_edits.end(); };
                return new InspectorSliderRow(key, s.max, std::move(actions), m_content);
            });
            row->present(s.label, s.value, locale());
        }
    }
    showKindSettings(parts, widget);
    rule(parts, QStringLiteral("delete-rule"), m_content);
    // The button stays in place for an element that cannot be removed and is merely disabled.
    button(parts, QStringLiteral("desktop-layout-editor-delete"), l10n.videoLayoutDelete(), m_model->selectedIsRemovable(),
        [this] { m_edits.mutate([this] { m_model->removeSelected(); }); }, m_content);
}

void LayoutEditorInspector::showKindSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget)
{
    const AppLocalizations &l10n = m_localization.l10n();
    // The rule and the header are filed under keys made from this prefix, so each settings block
    // needs a prefix of its own.
    const auto block = [&](const QString &key, const QString &title) {
        rule(parts, key + QStringLiteral("-rule"), m_content);
        header(parts, key + QStringLiteral("-header"), title, m_content);
    };
    // The model's answers for the selected element decide which blocks appear; the camera block
    // alone goes by the element's type.
    if (m_model->selectedSupportsLapTimeLogConfig()) {
        block(QStringLiteral("laptime"), l10n.videoLayoutLapTimeLogSettings());
        switchRow(parts, QStringLiteral("desktop-layout-editor-laptime-title"), l10n.videoLayoutLapTimeLogShowTitle(),
            widget.lapTimeLogConfig.showTitle, [this](bool on) {
                editSelectedConfig(m_edits, *m_model, &SessionVideoLayoutWidget::lapTimeLogConfig,
                    &VideoLayoutEditorViewModel::setSelectedLapTimeLogConfig, on);
            }, m_content);
    }
    if (m_model->selectedSupportsInputTelemetryConfig()) {
        block(QStringLiteral("input-telemetry"), l10n.videoLayoutWidgetInputTelemetry());
        switchRow(parts, QStringLiteral("desktop-layout-editor-input-telemetry-gear"), l10n.videoLayoutInputTelemetryShowGear(),
            widget.inputTelemetryConfig.showGear, [this](bool on) {
                editSelectedConfig(m_edits, *m_model, &SessionVideoLayoutWidget::inputTelemetryConfig,
                    &VideoLayoutEditorViewModel::setSelectedInputTelemetryConfig, on);
            }, m_content);
    }
    if (m_model->selectedSupportsRevLightsConfig()) {
        block(QStringLiteral("revlights"), l10n.videoLayoutRevLightsSettings());
        segments(parts, QStringLiteral("desktop-layout-editor-revlights-shape"), true,
            {l10n.videoLayoutRevLightsShapeCircular(), l10n.videoLayoutRevLightsShapeRectangular()},
            widget.revLightsConfig.shape == RevLightsLedShape::circle ? 0 : 1, true, [this](int i) {
                // The index is turned back into a shape by the same pairing that chose the segment
                // above: 0 is the circle, 1 the rectangle. The order of the labels must change
                // along with both.
                editSelectedConfig(m_edits, *m_model, &SessionVideoLayoutWidget::revLightsConfig,
                    &VideoLayoutEditorViewModel::setSelectedRevLightsConfig,
                    i == 0 ? RevLightsLedShape::circle : RevLightsLedShape::rectangle);
            }, m_content);
    }
    if (m_model->selectedSupportsHeartRateConfig()) {
        block(QStringLiteral("heartrate"), l10n.videoLayoutHeartRateSection());
        // Any mode other than full lights the second segment, and choosing that segment writes
        // mini.
        segments(parts, QStringLiteral("desktop-layout-editor-heartrate-mode"), true,
            {l10n.videoLayoutHeartRateModeGraph(), l10n.videoLayoutHeartRateModeMini()},
            widget.heartRateConfig.mode == HeartRateOverlayMode::full ? 0 : 1, true, [this](int i) {
                editSelectedConfig(m_edits, *m_model, &SessionVideoLayoutWidget::heartRateConfig,
                    &VideoLayoutEditorViewModel::setSelectedHeartRateConfig,
                    i == 0 ? HeartRateOverlayMode::full : HeartRateOverlayMode::mini);
            }, m_content);
    }
    if (m_model->selectedSupportsTrackDateConfig())
        showTrackDateSettings(parts, widget);
    if (m_model->selectedSupportsIntroTitleConfig())
        showIntroTitleSettings(parts, widget);
    if (widget.type == OverlayWidgetType::camera)
        showCameraSettings(parts, widget);
}

void LayoutEditorInspector::showTrackDateSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget)
{
    const AppLocalizations &l10n = m_localization.l10n();
    const TrackDateOverlayConfig config = widget.trackDateConfig;
    // Takes a Changes that names only the touched field, for example the style alone. The
    // callbacks below hold a copy of this lambda, since they run after this method has returned.
    const auto set = [this](TrackDateOverlayConfig::Changes changes) {
        editSelectedConfig(m_edits, *m_model, &SessionVideoLayoutWidget::trackDateConfig,
            &VideoLayoutEditorViewModel::setSelectedTrackDateConfig, changes);
    };
    rule(parts, QStringLiteral("track-date-rule"), m_content);
    header(parts, QStringLiteral("track-date-header"), l10n.videoLayoutWidgetTrackDate(), m_content);
    segments(parts, QStringLiteral("desktop-layout-editor-track-date-style"), false,
        {l10n.videoLayoutTrackDateStyleCard(), l10n.videoLayoutTrackDateStylePill()},
        config.style == TrackDateOverlayStyle::card ? 0 : 1, true,
        [set](int i) { set({.style = i == 0 ? TrackDateOverlayStyle::card : TrackDateOverlayStyle::pill}); }, m_content);
    trackContentRows(parts, QStringLiteral("desktop-layout-editor-track-date"), config, set, l10n, m_content);
    header(parts, QStringLiteral("track-date-time-header"), l10n.videoLayoutTrackTime(), m_content);
    // The mode's numeric value serves as the segment index and is cast back on a click, so the
    // enumerators must run from 0 in the order of the labels: off, start, live.
    segments(parts, QStringLiteral("desktop-layout-editor-track-date-time"), false,
        {l10n.videoLayoutTrackTimeOff(), l10n.videoLayoutTrackTimeStart(), l10n.videoLayoutTrackTimeLive()},
        int(config.timeMode), true, [set](int i) { set({.timeMode = OverlayTrackTimeMode(i)}); }, m_content);
    // The hints are asked for only while a time is shown, and the first one depends on which time
    // it is.
    if (config.timeMode != OverlayTrackTimeMode::off) {
        hint(parts, QStringLiteral("track-date-time-hint"),
            config.timeMode == OverlayTrackTimeMode::liveClock ? l10n.videoLayoutTrackTimeLiveHint()
                                                               : l10n.videoLayoutTrackTimeStartHint(),
            m_content);
        hint(parts, QStringLiteral("track-date-optimal-note"), l10n.videoLayoutTrackTimeOptimalNote(), m_content);
    }
    header(parts, QStringLiteral("track-date-alignment-header"), l10n.videoLayoutTextAlignment(), m_content);
    const bool pill = config.style == TrackDateOverlayStyle::pill;
    // Converted by number like the time mode, so the enumerators must follow left, centre, right.
    // The pill style disables the row, but it still shows the stored alignment.
    segments(parts, QStringLiteral("desktop-layout-editor-track-date-alignment"), false,
        {l10n.videoLayoutTextAlignLeft(), l10n.videoLayoutTextAlignCentre(), l10n.videoLayoutTextAlignRight()},
        int(config.alignment), !pill, [set](int i) { set({.alignment = OverlayTextAlignment(i)}); }, m_content);
    if (pill)
        hint(parts, QStringLiteral("track-date-pill-hint"), l10n.videoLayoutTextAlignmentCardOnlyHint(), m_content);
}

void LayoutEditorInspector::showIntroTitleSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget)
{
    const AppLocalizations &l10n = m_localization.l10n();
    const IntroTitleOverlayConfig config = widget.introTitleConfig;
    // The same pattern as for the track date: each control passes one field and the rest is kept
    // from the settings of that moment.
    const auto set = [this](IntroTitleOverlayConfig::Changes changes) {
        editSelectedConfig(m_edits, *m_model, &SessionVideoLayoutWidget::introTitleConfig,
            &VideoLayoutEditorViewModel::setSelectedIntroTitleConfig, changes);
    };
    rule(parts, QStringLiteral("intro-title-rule"), m_content);
    header(parts, QStringLiteral("intro-title-header"), l10n.videoLayoutWidgetIntroTitle(), m_content);
    trackContentRows(parts, QStringLiteral("desktop-layout-editor-intro-title"), config, set, l10n, m_content);
    header(parts, QStringLiteral("intro-title-time-header"), l10n.videoLayoutTrackTime(), m_content);
    // The intro title has no live clock: any time shown is the start time.
    segments(parts, QStringLiteral("desktop-layout-editor-intro-title-time"), false,
        {l10n.videoLayoutTrackTimeOff(), l10n.videoLayoutTrackTimeStart()},
        config.timeMode == OverlayTrackTimeMode::off ? 0 : 1, true,
        [set](int i) { set({.timeMode = i == 0 ? OverlayTrackTimeMode::off : OverlayTrackTimeMode::startTime}); }, m_content);
    header(parts, QStringLiteral("intro-title-duration-header"), l10n.videoLayoutIntroDuration(), m_content);
    // A stored duration outside the three presets is added as a segment of its own, so there is a
    // choice to mark: with 6 seconds the list becomes 3, 5, 6, 8 and index 2 is chosen.
    QList<int> durations {3, 5, 8};
    if (!durations.contains(config.durationSeconds))
        durations.append(config.durationSeconds);
    std::sort(durations.begin(), durations.end());
    QStringList labels;
    for (int seconds : durations)
        labels.append(l10n.videoLayoutIntroDurationSeconds(seconds));
    // The callback holds a copy of this list, because an index has meaning only with the labels it
    // was presented with. indexOf finds an entry, since the stored value was added above if
    // needed.
    segments(parts, QStringLiteral("desktop-layout-editor-intro-title-duration"), false, labels,
        int(durations.indexOf(config.durationSeconds)), true,
        [set, durations](int i) { set({.durationSeconds = durations[i]}); }, m_content);
    hint(parts, QStringLiteral("intro-title-duration-hint"), l10n.videoLayoutIntroDurationHint(), m_content);
}

void LayoutEditorInspector::showCameraSettings(DesktopKeptParts &parts, const SessionVideoLayoutWidget &widget)
{
    const AppLocalizations &l10n = m_localization.l10n();
    rule(parts, QStringLiteral("camera-rule"), m_content);
    header(parts, QStringLiteral("camera-header"), l10n.videoLayoutCameraSource(), m_content);
    // The rows stand for kinds of source, so the stored source id is reduced to its kind before
    // the comparison. If no kind matches, no row is marked.
    const QString tileKind = CameraOverlayConfig::tileKindOf(widget.cameraConfig.sourceId);
    for (const QString &kind : VideoLayoutEditorViewModel::cameraTileKinds()) {
        const QString key = QStringLiteral("desktop-layout-editor-camera-source-") + kind;
        auto *row = keep<InspectorRadioRow>(parts, key, [&] { return new InspectorRadioRow(key, m_content); });
        // Choosing a row passes the kind itself to updateCameraSource. The kind that takes any
        // video has its own label; the others are named by their source.
        row->present(CameraOverlayConfig::takesAnyVideo(kind) ? l10n.cameraTileAnyVideo() : cameraSourceLabel(kind, l10n),
            tileKind == kind, [this, kind] { m_edits.mutate([this, kind] { m_model->updateCameraSource(kind); }); });
    }
    segments(parts, QStringLiteral("desktop-layout-editor-camera-fit"), true,
        {l10n.videoLayoutCameraFitCover(), l10n.videoLayoutCameraFitContain()},
        widget.cameraConfig.fit == CameraOverlayFit::cover ? 0 : 1, true, [this](int i) {
            m_edits.mutate(
                [this, i] { m_model->updateCameraFit(i == 0 ? CameraOverlayFit::cover : CameraOverlayFit::contain); });
        }, m_content);
    auto *presets = keep<InspectorButtonPair>(parts, QStringLiteral("camera-presets"), [this] {
        return new InspectorButtonPair(QStringLiteral("desktop-layout-editor-camera-pip"),
            QStringLiteral("desktop-layout-editor-camera-rearview"), -1, m_content);
    });
    // Both presets are ordinary edits of the selected element and are enabled whenever the camera
    // block shows.
    presets->first()->present(l10n.videoLayoutCameraPresetPip(), true,
        [this] { m_edits.mutate([this] { m_model->cyclePictureInPictureCorner(); }); });
    presets->second()->present(l10n.videoLayoutCameraPresetRearview(), true,
        [this] { m_edits.mutate([this] { m_model->applyRearviewMirrorPreset(); }); });
}

void LayoutEditorInspector::showAddSection(DesktopKeptParts &parts)
{
    const AppLocalizations &l10n = m_localization.l10n();
    auto *section = keep<InspectorColumn>(parts, QStringLiteral("add"), [this] { return new InspectorColumn(6, m_content); });
    DesktopKeptParts &column = section->parts();
    column.begin();

    // The button and its menu are built once, with untitled items. Labels, enabling and tooltips
    // are renewed below on each refresh, so language and layout changes reach a kept menu.
    auto *widgetsButton = keep<QToolButton>(column, QStringLiteral("add-widget-menu"), [this, section] {
        QToolButton *made = makeInspectorCommandMenu(QStringLiteral("desktop-layout-editor-add-widget-menu"),
            QStringLiteral("add_box"), section);
        auto *menu = new QMenu(made);
        menuItem(menu, QStringLiteral("desktop-layout-editor-add-panel"), [this] { m_edits.mutate([this] { m_model->addPanel(); }); });
        menuItem(menu, QStringLiteral("desktop-layout-editor-add-camera"), [this] { m_edits.mutate([this] { m_model->addCamera(); }); });
        for (OverlayWidgetType kind : kSingleInstanceKinds)
            menuItem(menu, QStringLiteral("desktop-layout-editor-add-") + overlayWireName(kind).toString(),
                [this, kind] { m_edits.mutate([this, kind] { m_model->addOrRestoreWidget(kind); }); });
        // A QMenu does not show its actions' tooltips by default; without this the reason for a
        // disabled kind, set below, would stay unseen.
        menu->setToolTipsVisible(true);
        made->setMenu(menu);
        return made;
    });
    presentInspectorCommandMenu(widgetsButton, l10n.videoLayoutAddWidget());
    QMenu *widgets = widgetsButton->menu();
    presentMenuItem(widgets, QStringLiteral("desktop-layout-editor-add-panel"), l10n.videoLayoutAddPanel(), !m_model->hasPanel());
    presentMenuItem(widgets, QStringLiteral("desktop-layout-editor-add-camera"), l10n.videoLayoutAddCamera(), m_model->canAddCamera());
    for (OverlayWidgetType kind : kSingleInstanceKinds) {
        // Must be the same string as in the maker above, since the item is found by it.
        const QString key = QStringLiteral("desktop-layout-editor-add-") + overlayWireName(kind).toString();
        const bool can = m_model->canAddOrRestoreWidget(kind);
        // The temporary element exists only to obtain the kind's label; it is not added to the
        // layout.
        presentMenuItem(widgets, key, overlayWidgetLabel(SessionVideoLayoutWidget(kind, OverlayFormulaPlacement {}), l10n), can);
        // The tooltip explains why the item is disabled and is emptied again once the kind can be
        // added.
        if (auto *item = widgets->findChild<QAction *>(key))
            item->setToolTip(can ? QString() : l10n.videoLayoutWidgetAlreadyAdded());
    }

    auto *metricsButton = keep<QToolButton>(column, QStringLiteral("add-metric-menu"), [this, section] {
        QToolButton *made = makeInspectorCommandMenu(QStringLiteral("desktop-layout-editor-add-metric-menu"),
            QStringLiteral("add_chart"), section);
        auto *menu = new QMenu(made);
        for (OverlayMetric metric : kMetrics)
            menuItem(menu, QStringLiteral("desktop-layout-editor-metric-") + overlayWireName(metric).toString(),
                [this, metric] { m_edits.mutate([this, metric] { m_model->addMetric(metric, frameSize()); }); });
        QMenu *channels = menu->addMenu(QString());
        // A submenu's text belongs to its menu action, so the name goes there. The lookup below
        // reaches it because findChild searches all descendants.
        channels->menuAction()->setObjectName(QStringLiteral("desktop-layout-editor-metric-channels"));
        // A menu callback cannot await, so a small coroutine takes over the task and awaits it.
        // The task is its parameter and thus lives in the coroutine's own frame, not in the
        // callback's.
        menuItem(channels, QStringLiteral("desktop-layout-editor-metric-other-channel"),
            [this] { [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await std::move(t); }(addOtherChannel()); });
        channels->addSeparator();
        for (const OverlayChannelOption &option : recordedOverlayChannelOptions()) {
            // Copied, because the callback outlives the list of options being walked here.
            const QString id = option.channelId;
            menuItem(channels, QStringLiteral("desktop-layout-editor-metric-channel-") + id,
                [this, id] { m_edits.mutate([this, id] { m_model->addChannelMetric(id, frameSize()); }); });
        }
        made->setMenu(menu);
        return made;
    });
    presentInspectorCommandMenu(metricsButton, l10n.videoLayoutAddMetric());
    QMenu *metrics = metricsButton->menu();
    // Enabled without a condition, unlike the kinds above, so a metric can be chosen whatever the
    // layout already holds.
    for (OverlayMetric metric : kMetrics)
        presentMenuItem(metrics, QStringLiteral("desktop-layout-editor-metric-") + overlayWireName(metric).toString(),
            overlayMetricLabel(metric, l10n), true);
    if (auto *channels = metrics->findChild<QAction *>(QStringLiteral("desktop-layout-editor-metric-channels"))) {
        channels->setText(desktopLiteralText(l10n.videoLayoutVehicleChannels()));
        QMenu *submenu = channels->menu();
        presentMenuItem(submenu, QStringLiteral("desktop-layout-editor-metric-other-channel"), l10n.videoLayoutOtherChannel(), true);
        for (const OverlayChannelOption &option : recordedOverlayChannelOptions()) {
            // An id that stands for a recorded lap channel gets that channel's translated label.
            // For any other id the label is made from the id alone.
            const std::optional<RecordedLapChannel> channel = recordedChannelForTraceId(option.channelId);
            presentMenuItem(submenu, QStringLiteral("desktop-layout-editor-metric-channel-") + option.channelId,
                channel ? RecordedLapChannelLabel::localizedLabel(*channel, l10n) : overlayExtraChannelLabel(option.channelId),
                true);
        }
    }

    header(column, QStringLiteral("background-video-header"), l10n.videoLayoutBackgroundVideo(), section);
    // This switch belongs to the document, not to an element, so it is present whatever is
    // selected.
    switchRow(column, QStringLiteral("desktop-layout-editor-main-camera-mirror"), l10n.videoLayoutMirrorImage(),
        m_model->document()->mainCameraMirrorImage,
        [this](bool on) { m_edits.mutate([this, on] { m_model->updateMainCameraMirrorImage(on); }); }, section);
    column.end();
}

QCoro::Task<void> LayoutEditorInspector::addOtherChannel()
{
    // Taken before the wait, while the object surely exists. It is weak, so the coroutine does not
    // keep the flag alive after the inspector has gone.
    const std::weak_ptr<bool> alive = m_alive;
    // The inspector may be destroyed while the dialog is open, so no member may be touched between
    // this line and the check below.
    const std::optional<QString> name = co_await m_askChannelName(this);
    const auto shown = alive.lock();
    // Stops in three cases: the flag is gone, the destructor has set it to false, or the dialog
    // returned no name.
    if (!shown || !*shown || !name)
        co_return;
    // The name is copied into the edit and passed as the channel id, just as the menu does for the
    // listed channels.
    m_edits.mutate([this, id = *name] { m_model->addChannelMetric(id, frameSize()); });
}

} // namespace quintrel
