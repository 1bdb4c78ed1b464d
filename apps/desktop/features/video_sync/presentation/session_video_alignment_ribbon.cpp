/*
 * Shows how a video and its telemetry line up and lets the user shift them by drag, pinch, wheel,
 * keys, typed text or assistive actions. Zones over the canvas turn pointer input into
 * beginGesture(), updateGesture() and endGesture(), which hold a temporary drag value and report
 * previews and the final value through the host's callbacks. The ribbon doesn't store a new offset
 * itself: once a drag ends it shows what setInputs() last gave it. Host callbacks may replace the
 * inputs or delete the widget, so code that goes on after one checks a QPointer first. Painting
 * works from a snapshot that refresh() compares with the last one painted.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_alignment_ribbon.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/elided_text_lines.h"
#include "apps/desktop/widgets/measure_rendered_text.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_accessible_factory.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGestureEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPinchGesture>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSizePolicy>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quintrel {
namespace {

// Canvas rows where one band's zone ends and the next begins: 0 to 44 move the playhead, 45 to 108
// the video, and the rest down to the canvas height the telemetry.
constexpr int kRibbonRulerZoneEnd = 45;
constexpr int kRibbonMediaZoneEnd = 109;

// Callbacks may rebuild the ribbon and replace the very function being run: call a copy.
template <typename F, typename... Args>
void callRibbonCallback(const F &callback, Args... args)
{
    const F copy = callback;
    if (copy)
        copy(args...);
}

// Expects a value of 0 or more, as the remainder of a negative one would carry its own sign into
// the decimals; callers pass the absolute value. 5040 gives "5.040".
QString threeDecimalSeconds(qint64 ms)
{
    return QString::number(ms / 1000) + QLatin1Char('.') + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// "1:05.4": the playhead as the drag readout shows it.
QString ribbonClockText(qint64 ms)
{
    // Times before 0 show as 0. For 65400 the remainder 5400 makes 54 tenths, "5.4" is padded to
    // "05.4", and the minute in front gives "1:05.4".
    const qint64 m = std::max<qint64>(ms, 0);
    const qint64 tenths = roundHalfAwayFromZero(double(m % 60000) / 100.0);
    const QString seconds = QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
    return QString::number(m / 60000) + QLatin1Char(':') + seconds.rightJustified(4, QLatin1Char('0'));
}

// One band's gesture area over the canvas.
class AlignmentRibbonZone final : public QWidget {
public:
    AlignmentRibbonZone(SessionVideoAlignmentRibbon *ribbon, SessionVideoAlignmentBand band, QWidget *parent)
        : QWidget(parent), m_ribbon(ribbon), m_band(band)
    {
        setObjectName(QStringLiteral("sync-ribbon-zone-") + sessionVideoAlignmentBandName(band));
        setAttribute(Qt::WA_NoSystemBackground);
        grabGesture(Qt::PinchGesture);
        setCursor(band == SessionVideoAlignmentBand::both ? Qt::IBeamCursor : Qt::SizeHorCursor);
    }

protected:
    bool event(QEvent *event) override
    {
        // Touchpads that report pinches natively zoom by the step of each report.
        if (event->type() == QEvent::NativeGesture) {
            auto *gesture = static_cast<QNativeGestureEvent *>(event);
            // The bound keeps the divisor below above 0.1, so a report near -1 can't divide by
            // zero or flip the sign. A value of 0.25 gives a factor of 0.8, fewer milliseconds per
            // pixel, which zooms in.
            if (gesture->gestureType() == Qt::ZoomNativeGesture && m_ribbon->inputs().enabled
                && gesture->value() > -0.9) {
                m_ribbon->stepZoom(1.0 / (1.0 + gesture->value()));
                return true;
            }
        }
        if (event->type() == QEvent::Gesture) {
            auto *gestures = static_cast<QGestureEvent *>(event);
            if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
                handlePinch(*pinch);
                gestures->accept(pinch);
                return true;
            }
        }
        return QWidget::event(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Ignoring the press lets it travel on to the parent widgets, and m_mouseDrag stays false
        // so the moves that follow do nothing.
        if (event->button() != Qt::LeftButton || !m_ribbon->inputs().enabled) {
            event->ignore();
            return;
        }
        m_ribbon->setFocus(Qt::MouseFocusReason);
        m_mouseDrag = true;
        // Global coordinates are used for the press and the moves alike; updateGesture() works
        // from differences, so the two must share one origin.
        m_ribbon->beginGesture(m_band, event->globalPosition().x());
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // A pointer count of 1 selects the drag path, where the scale isn't read.
        if (m_mouseDrag)
            m_ribbon->updateGesture(event->globalPosition().x(), 1, 1.0);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Letting go of another button during a left drag must not end it.
        if (event->button() != Qt::LeftButton || !m_mouseDrag)
            return;
        m_mouseDrag = false;
        m_ribbon->endGesture();
    }

    void wheelEvent(QWheelEvent *event) override
    {
        // A plain wheel scrolls the page; Ctrl+wheel zooms as a pinch would.
        if (!(event->modifiers() & Qt::ControlModifier) || !m_ribbon->inputs().enabled) {
            event->ignore();
            return;
        }
        const int delta = event->angleDelta().y();
        // One notch of 120 gives 2^-1 = 0.5, half the milliseconds per pixel, so wheel up zooms
        // in; -120 gives 2.0. A purely sideways wheel has a delta of 0 and is accepted without
        // zooming.
        if (delta != 0)
            m_ribbon->stepZoom(std::pow(2.0, -delta / 120.0));
        event->accept();
    }

private:
    void handlePinch(const QPinchGesture &pinch)
    {
        if (!m_ribbon->inputs().enabled)
            return;
        const double x = pinch.centerPoint().x();
        switch (pinch.state()) {
        case Qt::GestureStarted:
            // If a mouse drag already opened a gesture, the pinch joins it and m_pinchDrag stays
            // false. Whoever began the gesture is then the one to end it, so it is committed once.
            if (!m_ribbon->isDragging()) {
                m_pinchDrag = true;
                m_ribbon->beginGesture(m_band, x);
            }
            break;
        case Qt::GestureUpdated:
            // The total factor counts from the start of the pinch, which matches updateGesture()
            // scaling the zoom saved at the gesture's start rather than the current one.
            m_ribbon->updateGesture(x, 2, pinch.totalScaleFactor());
            break;
        case Qt::GestureFinished:
        case Qt::GestureCanceled:
            if (m_pinchDrag) {
                m_pinchDrag = false;
                m_ribbon->endGesture();
            }
            break;
        default:
            break;
        }
    }

    SessionVideoAlignmentRibbon *m_ribbon;
    SessionVideoAlignmentBand m_band;
    bool m_mouseDrag = false;
    bool m_pinchDrag = false;
};

// The modal entry of an offset as text.
class AlignmentOffsetEntryDialog final : public QDialog {
public:
    AlignmentOffsetEntryDialog(const AppLocalizations &l10n, const QString &text, QWidget *parent)
        : QDialog(parent), m_l10n(l10n)
    {
        setObjectName(QStringLiteral("sync-ribbon-offset-dialog"));
        setWindowTitle(l10n.videoSyncEnterOffset());
        auto *column = new QVBoxLayout(this);
        auto *title = new QLabel(l10n.videoSyncEnterOffset(), this);
        title->setFont(DesktopTheme::font(DesktopTextRole::titleMedium));
        column->addWidget(title);
        auto *label = new QLabel(l10n.videoSyncOffsetFieldLabel(), this);
        column->addWidget(label);
        m_field = new QLineEdit(text, this);
        m_field->setObjectName(QStringLiteral("sync-ribbon-offset-field"));
        m_field->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhPreferNumbers);
        m_field->setFont(DesktopTheme::monospaceFont(14));
        label->setBuddy(m_field);
        column->addWidget(m_field);
        m_error = new QLabel(l10n.videoSyncOffsetInvalid(), this);
        m_error->setObjectName(QStringLiteral("sync-ribbon-offset-error"));
        m_error->setProperty("tone", QStringLiteral("error"));
        m_error->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopColors::of(DesktopColors::error).name()));
        m_error->hide();
        column->addWidget(m_error);
        auto *hint = new QLabel(l10n.videoSyncOffsetFieldHint(), this);
        hint->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        column->addWidget(hint);
        auto *actions = new QHBoxLayout;
        actions->addStretch();
        auto *cancel = new QPushButton(l10n.cancel(), this);
        cancel->setObjectName(QStringLiteral("sync-ribbon-offset-cancel"));
        // Neither button may become the dialog's automatic default: Return in the field already
        // submits through returnPressed, and a default button would react to the same key.
        cancel->setAutoDefault(false);
        auto *save = new QPushButton(l10n.save(), this);
        save->setObjectName(QStringLiteral("sync-ribbon-offset-apply"));
        save->setAutoDefault(false);
        setDesktopButtonVariant(save, "filled");
        actions->addWidget(cancel);
        actions->addWidget(save);
        column->addLayout(actions);

        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(save, &QPushButton::clicked, this, [this] { submit(); });
        connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
        // textEdited fires for the user's edits and not for setText(), so the error stays until
        // the text is really changed by hand.
        connect(m_field, &QLineEdit::textEdited, this, [this] { m_error->hide(); });
        m_field->setFocus();
        m_field->selectAll();
    }

    std::optional<int> value() const { return m_value; }

private:
    // Text that can't be parsed keeps the dialog open with the error shown. A parsed value is
    // stored before accept(), because the finished handler reads value() as soon as the dialog
    // closes.
    void submit()
    {
        const auto parsed = parseAlignmentOffsetMs(m_field->text());
        if (!parsed) {
            m_error->show();
            return;
        }
        m_value = parsed;
        accept();
    }

    const AppLocalizations &m_l10n;
    QLineEdit *m_field;
    QLabel *m_error;
    std::optional<int> m_value;
};

// Assistive technology sees the ribbon as a slider over the offset, stepped a frame at a time.
class AlignmentRibbonAccessible final : public QAccessibleWidget {
public:
    explicit AlignmentRibbonAccessible(SessionVideoAlignmentRibbon *ribbon)
        : QAccessibleWidget(ribbon, QAccessible::Slider), m_ribbon(ribbon)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return formatAlignmentOffset(m_ribbon->currentOffsetMs());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The ribbon widget itself stays enabled when its inputs are not, so the base state
        // wouldn't report it as disabled.
        s.disabled = !m_ribbon->inputs().enabled;
        return s;
    }

    QStringList actionNames() const override
    {
        if (!m_ribbon->inputs().enabled)
            return {};
        return {increaseAction(), decreaseAction()};
    }

    QString localizedActionDescription(const QString &action) const override
    {
        // Describes an action by the offset it would lead to, worked out with the same function
        // that nudgeFrames() uses, so the announced value matches the step.
        return formatAlignmentOffset(m_ribbon->frameNudgedOffsetMs(action == increaseAction() ? 1 : -1));
    }

    void doAction(const QString &action) override
    {
        if (action == increaseAction())
            m_ribbon->nudgeFrames(1);
        else if (action == decreaseAction())
            m_ribbon->nudgeFrames(-1);
    }

private:
    SessionVideoAlignmentRibbon *m_ribbon;
};

} // namespace

QString formatAlignmentOffset(qint64 ms)
{
    // Zero counts as positive. -1500 gives "-1.500s", 65040 gives "+1:05.040" and 3725040 gives
    // "+1:02:05.040"; the "s" appears only below one minute. parseAlignmentOffsetMs() has to go on
    // reading these forms, as the entry dialog is filled with them.
    const QString sign = ms < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const qint64 a = std::llabs(ms);
    if (a < 60000)
        return sign + threeDecimalSeconds(a) + QLatin1Char('s');
    // Padding to six characters gives the seconds two digits before the point, so "5.040" becomes
    // "05.040".
    const QString seconds = threeDecimalSeconds(a % 60000).rightJustified(6, QLatin1Char('0'));
    const qint64 hours = a / 3600000;
    const qint64 minutes = (a % 3600000) / 60000;
    if (hours == 0)
        return sign + QString::number(minutes) + QLatin1Char(':') + seconds;
    return sign + QString::number(hours) + QLatin1Char(':') + QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'))
        + QLatin1Char(':') + seconds;
}

std::optional<int> parseAlignmentOffsetMs(const QString &text)
{
    // Groups are the sign, up to two numbers ending in a colon, and the seconds with an optional
    // point or comma. With a single colon the number lands in group 2 and group 3 stays empty, so
    // group 2 means hours or minutes depending on group 3.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([+-])?\\s*(?:(\\d+):)?(?:(\\d+):)?(\\d+(?:[.,]\\d{0,3})?)\\s*s?\\s*$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Whole numbers are read exactly; digits beyond what an int can hold make the text invalid.
    const auto number = [](const QString &digits) -> std::optional<qint64> {
        // Twelve digits keep the sums below inside 64 bits: even 999999999999 hours is about
        // 3.6e18 ms, under the limit of about 9.2e18.
        if (digits.size() > 12)
            return std::nullopt;
        return digits.toLongLong();
    };
    QString secondsText = match.captured(4);
    secondsText.replace(QLatin1Char(','), QLatin1Char('.'));
    const qsizetype point = secondsText.indexOf(QLatin1Char('.'));
    const auto whole = number(point < 0 ? secondsText : secondsText.left(point));
    if (!whole)
        return std::nullopt;
    const QString fraction = point < 0 ? QString() : secondsText.mid(point + 1);
    // The fraction is filled with zeros on the right, so "4" is read as 400 ms and "05" as 50 ms.
    // "1:05,4" thus gives 5400 ms here and 65400 with its minute. No floating point is involved,
    // so no rounding creeps in.
    const qint64 secondsMs = *whole * 1000 + (fraction.isEmpty() ? 0 : fraction.leftJustified(3, QLatin1Char('0')).toLongLong());

    qint64 hours = 0;
    qint64 minutes = 0;
    if (match.capturedLength(3) > 0) {
        const auto h = number(match.captured(2));
        const auto m = number(match.captured(3));
        // A field with a larger unit before it must stay below 60. The leading one has no such
        // bound: "90" is 90 seconds and "90:00" is 90 minutes, while "1:90" is refused.
        if (!h || !m || *m > 59 || secondsMs >= 60000)
            return std::nullopt;
        hours = *h;
        minutes = *m;
    } else if (match.capturedLength(2) > 0) {
        const auto m = number(match.captured(2));
        if (!m || secondsMs >= 60000)
            return std::nullopt;
        minutes = *m;
    }
    qint64 result = secondsMs + minutes * 60000 + hours * 3600000;
    // The sign covers the whole time and not just its first field, so "-1:05" is -65000.
    if (match.captured(1) == QStringLiteral("-"))
        result = -result;
    // Offsets are ints elsewhere, so anything past the int range, roughly 596 hours either way, is
    // refused instead of cut.
    if (result > INT_MAX || result < INT_MIN)
        return std::nullopt;
    return int(result);
}

bool alignmentRibbonHeaderFitsOneRow(const AlignmentRibbonHeaderMeasure &measure)
{
    RenderedTextContext context;
    context.direction = measure.direction;
    context.locale = QLocale(measure.locale);
    context.font = measure.titleFont;
    const double titleWidth = measureRenderedText(context, measure.title, 1).width;
    // What is left for the hint after the title, a gap of 12 and the buttons with 8 beside them:
    // width 600, title 100 and buttons 90 leave 390. layoutHeader() repeats this sum to shorten
    // the hint, so the two must stay alike.
    const double room = measure.width - titleWidth - 12 - (measure.actionsWidth + 8);
    if (room < 96)
        return false;
    context.font = measure.hintFont;
    // Enough room alone isn't sufficient: the hint must also fit that width within two lines.
    return !measureRenderedText(context, measure.hint, 2, QFont(), room).exceedsMaxLines;
}

// The painted ribbon with the gesture zones and the drag readout over it.
class SessionVideoAlignmentRibbon::Canvas final : public QWidget {
public:
    explicit Canvas(SessionVideoAlignmentRibbon *ribbon) : QWidget(ribbon), m_ribbon(ribbon)
    {
        setObjectName(QStringLiteral("sync-ribbon-canvas"));
        setFixedHeight(SessionVideoAlignmentRibbon::canvasHeight);
        setMinimumWidth(120);
        // resizeEvent() finds the zones by index, so this order of ruler, video and telemetry must
        // match the rectangles there.
        for (const auto band : {SessionVideoAlignmentBand::both, SessionVideoAlignmentBand::video,
                                SessionVideoAlignmentBand::telemetry})
            m_zones.push_back(new AlignmentRibbonZone(ribbon, band, this));
    }

    QLabel *pill = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const AlignmentRibbonPainter ribbonPainter = m_ribbon->painter();
        ribbonPainter.paint(painter, QSizeF(size()));
        // Remembers what is really on screen. refresh() compares against it, so it must be set
        // here and not when a repaint is merely asked for.
        m_ribbon->m_painted = ribbonPainter;
    }

    void resizeEvent(QResizeEvent *) override
    {
        const int w = width();
        m_zones[0]->setGeometry(0, 0, w, kRibbonRulerZoneEnd);
        m_zones[1]->setGeometry(0, kRibbonRulerZoneEnd, w, kRibbonMediaZoneEnd - kRibbonRulerZoneEnd);
        m_zones[2]->setGeometry(0, kRibbonMediaZoneEnd, w, SessionVideoAlignmentRibbon::canvasHeight - kRibbonMediaZoneEnd);
        placePill();
    }

public:
    void placePill()
    {
        // The canvas exists before its pill is made and can be resized without one.
        if (!pill)
            return;
        // The size must follow the new text before centring: on a canvas of 400 a pill of 100 goes
        // to x = 150. Raising it keeps it above the gesture zones.
        pill->adjustSize();
        pill->move((width() - pill->width()) / 2, 4);
        pill->raise();
    }

private:
    SessionVideoAlignmentRibbon *m_ribbon;
    std::vector<QWidget *> m_zones;
};

SessionVideoAlignmentRibbon::SessionVideoAlignmentRibbon(const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent), m_l10n(l10n)
{
    // First: Qt keeps the interface it made for a widget on the first look at it.
    installDesktopAccessibleFactory<SessionVideoAlignmentRibbon, AlignmentRibbonAccessible>();
    setObjectName(QStringLiteral("sync-alignment-ribbon-focus"));
    setAccessibleName(l10n.videoSyncRibbonSemanticLabel());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(6);

    m_header = new QGridLayout;
    m_header->setContentsMargins(6, 0, 0, 0);
    m_header->setHorizontalSpacing(12);
    m_header->setVerticalSpacing(2);
    m_title = new QLabel(l10n.videoSyncAlignmentLabel().toUpper(), this);
    m_title->setFont(DesktopTheme::font(DesktopTextRole::labelMedium));
    m_hint = new QLabel(l10n.videoSyncRibbonHintButtons(), this);
    m_hint->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_hint->setWordWrap(true);
    m_hint->setMinimumWidth(0);
    // With the horizontal size hint ignored, a long hint can't force the ribbon wider;
    // layoutHeader() shortens the text to the room there is.
    m_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopColors::of(DesktopColors::onSurfaceVariant).name()));
    m_actions = new QWidget(this);
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(0);
    m_enterOffset = makeDesktopIconButton(QStringLiteral("sync-ribbon-enter-offset"), QStringLiteral("edit"),
                                          l10n.videoSyncEnterOffset(), m_actions, 18);
    m_zoomOut = makeDesktopIconButton(QStringLiteral("sync-ribbon-zoom-out"), QStringLiteral("zoom_out"),
                                      l10n.zoomOut(), m_actions, 18);
    m_zoomIn = makeDesktopIconButton(QStringLiteral("sync-ribbon-zoom-in"), QStringLiteral("zoom_in"), l10n.zoomIn(),
                                     m_actions, 18);
    for (auto *button : {m_enterOffset, m_zoomOut, m_zoomIn}) {
        // A click on a button leaves the keyboard focus where it was, so the arrow keys go on
        // working on the ribbon.
        button->setFocusPolicy(Qt::NoFocus);
        actionRow->addWidget(button);
    }
    connect(m_enterOffset, &QToolButton::clicked, this, [this] { enterOffset(); });
    // The zoom is in milliseconds per pixel, so a factor of 2 shows more time and 0.5 shows less.
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { stepZoom(2.0); });
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { stepZoom(0.5); });
    column->addLayout(m_header);

    m_canvas = new Canvas(this);
    m_pill = new QLabel(m_canvas);
    m_pill->setObjectName(QStringLiteral("sync-ribbon-pill"));
    // The pill lies over the zones; without this it would take mouse events meant for the zone
    // beneath it.
    m_pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont pillFont = DesktopTheme::monospaceFont(11, 600);
    m_pill->setFont(pillFont);
    m_pill->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 9px; padding: 2px 8px;")
                              .arg(DesktopColors::of(DesktopColors::surfaceContainer).name(),
                                   DesktopColors::of(DesktopColors::onSurface).name()));
    m_pill->hide();
    m_canvas->pill = m_pill;
    column->addWidget(m_canvas);
    // How to line the two up by hand, under the strips.
    auto *dragHint = m_dragHint = new QLabel(l10n.videoSyncRibbonDragHint(), this);
    dragHint->setObjectName(QStringLiteral("sync-ribbon-drag-hint"));
    dragHint->setTextFormat(Qt::PlainText);
    dragHint->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    dragHint->setWordWrap(true);
    dragHint->setContentsMargins(6, 0, 0, 0);
    dragHint->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopColors::of(DesktopColors::onSurfaceVariant).name()));
    column->addWidget(dragHint);

    m_focusFade = new QVariantAnimation(this);
    m_focusFade->setDuration(120);
    // The animated value is kept in m_focusBorder, which paintEvent() uses as the border's opacity
    // and the next fade as its starting point.
    connect(m_focusFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_focusBorder = value.toDouble();
        update();
    });

    layoutHeader();
    applyEnabled();
}

void SessionVideoAlignmentRibbon::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    setAccessibleName(l10n.videoSyncRibbonSemanticLabel());
    m_title->setText(l10n.videoSyncAlignmentLabel().toUpper());
    m_hint->setText(l10n.videoSyncRibbonHintButtons());
    m_enterOffset->setToolTip(l10n.videoSyncEnterOffset());
    m_zoomOut->setToolTip(l10n.zoomOut());
    m_zoomIn->setToolTip(l10n.zoomIn());
    m_dragHint->setText(l10n.videoSyncRibbonDragHint());
    // The label now holds the full hint, which must be shortened again to the room beside or below
    // the new title.
    layoutHeader();
    refresh();
    m_canvas->update();
}

SessionVideoAlignmentRibbon::~SessionVideoAlignmentRibbon() = default;

void SessionVideoAlignmentRibbon::setInputs(SessionVideoAlignmentRibbonInputs inputs)
{
    m_inputs = std::move(inputs);
    // The zoom may never pass the host's maximum, even one lowered under it.
    m_zoom = std::clamp(m_zoom, minMsPerPx, std::max(minMsPerPx, m_inputs.maxMsPerPx));
    // Subscribes again only when the playhead object itself changes. A null playhead replaces the
    // old subscription with an empty one, so ticks stop.
    if (m_inputs.playhead != m_listenedPlayhead) {
        m_listenedPlayhead = m_inputs.playhead;
        m_playheadListening = m_inputs.playhead ? m_inputs.playhead->addListener([this] { handlePlayheadTick(); })
                                                : Subscription();
    }
    // Counts the current position as shown, so a tick that stays within the same step asks for no
    // further repaint.
    m_shownPlayheadStep = playheadStep();
    applyEnabled();
    refresh();
}

int SessionVideoAlignmentRibbon::currentOffsetMs() const
{
    // A drag value is an offset or a playhead time depending on the band. While the ruler is
    // dragged it is a time, so the offset still comes from the inputs.
    if (m_dragValue && m_activeBand != SessionVideoAlignmentBand::both)
        return *m_dragValue;
    return m_inputs.offsetMs;
}

int SessionVideoAlignmentRibbon::currentTelemetryMs() const
{
    if (m_dragValue && m_activeBand == SessionVideoAlignmentBand::both)
        return *m_dragValue;
    return m_inputs.telemetryPlayheadMs ? m_inputs.telemetryPlayheadMs() : 0;
}

QString SessionVideoAlignmentRibbon::pillText() const
{
    if (!m_dragValue)
        return {};
    const QString value = m_activeBand == SessionVideoAlignmentBand::both ? ribbonClockText(*m_dragValue)
                                                                         : formatAlignmentOffset(*m_dragValue);
    // An offset dragged from 1000 to 1250 reads "+1.250s  ·  Δ +0.250s". The difference is taken
    // in 64 bits, as two ints far apart could overflow.
    return value + QStringLiteral("  ·  Δ ") + formatAlignmentOffset(qint64(*m_dragValue) - m_dragStart);
}

AlignmentRibbonPainter SessionVideoAlignmentRibbon::painter() const
{
    // A full snapshot of what the canvas draws, built for painting and again by refresh() to look
    // for changes. Something new to draw has to be set here to take part in both.
    AlignmentRibbonPainter p;
    p.cursorMs = currentTelemetryMs();
    p.offsetMs = currentOffsetMs();
    p.sourceRebaseMs = m_inputs.sourceRebaseMs;
    if (m_dragValue)
        p.highlightedBand = m_activeBand;
    p.zoom = m_zoom;
    p.speedPoints = m_inputs.speedPoints;
    p.speedMax = m_inputs.speedMax;
    p.slateTimesMs = m_inputs.slateTimesMs;
    p.lapStartsMs = m_inputs.lapStartsMs;
    p.autoOffsetMs = m_inputs.autoOffsetMs;
    p.clipEnvelope = m_inputs.clipEnvelope;
    p.overviewEnvelope = m_inputs.overviewEnvelope;
    p.revsPoints = m_inputs.revsPoints;
    p.revsMax = m_inputs.revsMax;
    p.labels = {m_l10n->videoSyncStripBoth(), m_l10n->videoLabel(), m_l10n->videoOverlayInputTelemetry(),
                m_l10n->videoSyncRibbonAudioLabel(), m_l10n->speed(), m_l10n->revs()};
    p.labelFontFamily = DesktopTheme::font(DesktopTextRole::labelSmall).family();
    // The text scale is held between 1.0 and 1.5, because the canvas height is fixed and doesn't
    // grow with the labels.
    p.labelScale = std::clamp(desktopTextScale(this), 1.0, 1.5);
    p.colors.revs = DesktopColors::of(DesktopColors::tertiary);
    p.colors.trace = DesktopColors::of(DesktopColors::primary);
    p.colors.bar = DesktopColors::tint(DesktopColors::onSurfaceVariant, 0.30);
    p.colors.active = DesktopColors::of(DesktopColors::primary);
    p.colors.tick = DesktopColors::of(DesktopColors::outlineVariant);
    p.colors.label = DesktopColors::of(DesktopColors::onSurfaceVariant);
    p.colors.stripFill = DesktopColors::of(DesktopColors::surface);
    p.colors.stripBorder = DesktopColors::of(DesktopColors::outlineVariant);
    p.direction = layoutDirection();
    return p;
}

void SessionVideoAlignmentRibbon::beginGesture(SessionVideoAlignmentBand band, double focalX)
{
    if (!m_inputs.enabled)
        return;
    QPointer<SessionVideoAlignmentRibbon> alive(this);
    m_activeBand = band;
    // The host is told before the start value is read, so if it changes the inputs in answer, the
    // drag starts from the new ones. It may also delete the ribbon, hence the check that follows.
    callRibbonCallback(m_inputs.onBandStart, band);
    if (!alive)
        return;
    const bool ruler = band == SessionVideoAlignmentBand::both;
    const int start = ruler ? (m_inputs.telemetryPlayheadMs ? m_inputs.telemetryPlayheadMs() : 0) : m_inputs.offsetMs;
    m_dragStart = start;
    m_dragValue = start;
    m_dragAccumulator = start;
    m_zoomAtGestureStart = m_zoom;
    m_lastFocalX = focalX;
    // A drag that starts within 10 pixels of the automatic offset begins with snapping off, or it
    // would be pulled straight back and small corrections couldn't be made. At 20 ms per pixel a
    // start 150 ms away is off and one 201 ms away is armed. The ruler has nothing to snap to.
    if (ruler || !m_inputs.autoOffsetMs)
        m_snapArmed = true;
    else
        m_snapArmed = std::llabs(qint64(start) - *m_inputs.autoOffsetMs) > roundHalfAwayFromZero(m_zoom * 10);
    refresh();
}

void SessionVideoAlignmentRibbon::updateGesture(double focalX, int pointerCount, double scale)
{
    // Two pointers change the zoom and leave the drag value alone. A scale of 2 halves the
    // milliseconds per pixel from the gesture's start. The focal point is still followed, so going
    // back to one pointer doesn't make the value jump.
    if (pointerCount >= 2) {
        if (scale > 0)
            m_zoom = std::clamp(m_zoomAtGestureStart / scale, minMsPerPx, std::max(minMsPerPx, m_inputs.maxMsPerPx));
        m_lastFocalX = focalX;
        refresh();
        return;
    }
    const auto previous = m_lastFocalX;
    m_lastFocalX = focalX;
    if (!previous || !m_dragValue)
        return;
    // Moving right raises the offset on the telemetry band and lowers the value on the other two:
    // 5 pixels at 20 ms per pixel give +100 or -100.
    const double direction = m_activeBand == SessionVideoAlignmentBand::telemetry ? 1.0 : -1.0;
    // The sum stays unrounded and unsnapped, so moves of less than a millisecond add up, and
    // leaving the snap range continues from where the pointer really is.
    m_dragAccumulator += direction * (focalX - *previous) * m_zoom;
    const qint64 rounded = roundHalfAwayFromZero(m_dragAccumulator);
    qint64 candidate = rounded;
    // With an automatic offset of 1000 at 20 ms per pixel, a sum of 1150 lies within 200 ms and
    // shows 1000, while 1210 shows 1210. Leaving the range arms the snap, so a drag that began
    // inside it can snap once it comes back.
    if (m_activeBand != SessionVideoAlignmentBand::both && m_inputs.autoOffsetMs) {
        const bool inside = std::llabs(rounded - *m_inputs.autoOffsetMs) <= roundHalfAwayFromZero(m_zoom * 10);
        if (!inside)
            m_snapArmed = true;
        else if (m_snapArmed)
            candidate = *m_inputs.autoOffsetMs;
    }
    const int value = int(std::clamp<qint64>(candidate, INT_MIN, INT_MAX));
    // Moves that don't change the whole-millisecond value, such as those held by the snap, send no
    // preview.
    if (value == *m_dragValue)
        return;
    m_dragValue = value;
    QPointer<SessionVideoAlignmentRibbon> alive(this);
    refresh();
    if (m_activeBand == SessionVideoAlignmentBand::both)
        callRibbonCallback(m_inputs.onPlayheadPreview, value);
    else
        callRibbonCallback(m_inputs.onOffsetPreview, value);
}

void SessionVideoAlignmentRibbon::endGesture()
{
    const auto value = m_dragValue;
    const auto band = m_activeBand;
    // The drag state is cleared before the callbacks run, so if the host calls setInputs() from
    // one, the ribbon already shows those inputs and not the old drag value.
    m_dragValue.reset();
    m_lastFocalX.reset();
    QPointer<SessionVideoAlignmentRibbon> alive(this);
    // Without a drag value, as after cancelGesture(), nothing is reported. An offset that ends
    // where it started is a cancel instead of a commit; the playhead is committed either way.
    if (value) {
        if (band == SessionVideoAlignmentBand::both)
            callRibbonCallback(m_inputs.onPlayheadCommit, *value);
        else if (*value == m_dragStart)
            callRibbonCallback(m_inputs.onOffsetCancel);
        else
            callRibbonCallback(m_inputs.onOffsetCommit, *value);
    }
    if (alive)
        refresh();
}

void SessionVideoAlignmentRibbon::cancelGesture()
{
    // Drops the drag without telling the host. Later one-pointer moves find no drag value and are
    // ignored, and the release that still follows reports nothing.
    if (!m_dragValue)
        return;
    m_dragValue.reset();
    m_lastFocalX.reset();
    refresh();
}

void SessionVideoAlignmentRibbon::stepZoom(double factor)
{
    // Doesn't look at the enabled state itself; the zones check it before calling and
    // applyEnabled() switches the buttons off. The refresh after it also updates which zoom button
    // still has room to go.
    m_zoom = std::clamp(m_zoom * factor, minMsPerPx, std::max(minMsPerPx, m_inputs.maxMsPerPx));
    refresh();
}

void SessionVideoAlignmentRibbon::nudgeOffset(int deltaMs)
{
    if (!m_inputs.enabled)
        return;
    QPointer<SessionVideoAlignmentRibbon> alive(this);
    // A nudge is reported like a short drag of the video band: the start first, then a commit with
    // no previews.
    callRibbonCallback(m_inputs.onBandStart, SessionVideoAlignmentBand::video);
    if (!alive)
        return;
    // Read after the callback, because the host may have changed the offset in it. The sum is done
    // in 64 bits and then clamped, so it can't wrap at the ends of the int range.
    const qint64 target = qint64(currentOffsetMs()) + deltaMs;
    callRibbonCallback(m_inputs.onOffsetCommit, int(std::clamp<qint64>(target, INT_MIN, INT_MAX)));
}

int SessionVideoAlignmentRibbon::frameNudgedOffsetMs(int frames) const
{
    // The host's own rule for frames comes first, and it gets the current offset so it can step
    // from there. Without one a frame is nudgeStepMs: with 33, one frame back from 1000 is 967.
    if (m_inputs.frameNudgedOffsetMs)
        return m_inputs.frameNudgedOffsetMs(currentOffsetMs(), frames);
    return int(std::clamp<qint64>(qint64(currentOffsetMs()) + qint64(frames) * m_inputs.nudgeStepMs, INT_MIN, INT_MAX));
}

void SessionVideoAlignmentRibbon::nudgeFrames(int frames)
{
    if (!m_inputs.enabled)
        return;
    // nudgeOffset() takes a difference, so the target is turned back into one.
    nudgeOffset(frameNudgedOffsetMs(frames) - currentOffsetMs());
}

void SessionVideoAlignmentRibbon::enterOffset()
{
    if (!m_inputs.enabled)
        return;
    auto *dialog = new AlignmentOffsetEntryDialog(m_l10n, formatAlignmentOffset(m_inputs.offsetMs), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the value arrives through this handler. The dialog deletes itself
    // on close, so its value is read right here, and with the ribbon as context the handler isn't
    // called once the ribbon is gone.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        const auto value = dialog->value();
        // A value that comes back once the ribbon no longer takes input is dropped.
        if (result == QDialog::Accepted && value && m_inputs.enabled)
            commitEnteredOffset(*value);
    });
    dialog->open();
}

// Sends the typed offset as it is, not as a difference, so an offset that changed while the dialog
// was open doesn't shift the result.
void SessionVideoAlignmentRibbon::commitEnteredOffset(int value)
{
    QPointer<SessionVideoAlignmentRibbon> alive(this);
    callRibbonCallback(m_inputs.onBandStart, SessionVideoAlignmentBand::video);
    if (alive)
        callRibbonCallback(m_inputs.onOffsetCommit, value);
}

void SessionVideoAlignmentRibbon::keyPressEvent(QKeyEvent *event)
{
    // Auto-repeat goes to the base class, so a held arrow moves the offset once and not in a
    // stream of commits.
    if (!m_inputs.enabled || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    int direction = 0;
    // Left is always the earlier direction, whatever the layout direction.
    if (event->key() == Qt::Key_Left)
        direction = -1;
    else if (event->key() == Qt::Key_Right)
        direction = 1;
    if (direction == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto modifiers = event->modifiers();
    event->accept();
    // The first match wins, from the largest step down: Ctrl or Meta one minute, Alt ten seconds,
    // Shift one second, otherwise one frame. Ctrl+Shift+Right therefore moves by 60000 ms.
    if (modifiers & (Qt::MetaModifier | Qt::ControlModifier))
        nudgeOffset(direction * 60000);
    else if (modifiers & Qt::AltModifier)
        nudgeOffset(direction * 10000);
    else if (modifiers & Qt::ShiftModifier)
        nudgeOffset(direction * 1000);
    else
        nudgeFrames(direction);
}

int SessionVideoAlignmentRibbon::playheadStep() const
{
    // While the ruler is dragged the canvas shows the drag value, so a constant step keeps
    // playback ticks from repainting it again and again.
    if (m_dragValue && m_activeBand == SessionVideoAlignmentBand::both)
        return 0;
    // Whole division groups times into steps: 990 to 1022 all give 30, and 1023 gives 31.
    return (m_inputs.telemetryPlayheadMs ? m_inputs.telemetryPlayheadMs() : 0) / 33;
}

void SessionVideoAlignmentRibbon::handlePlayheadTick()
{
    // Repaint only when the playhead crosses a 33 ms step; update() already waits for the frame.
    const int step = playheadStep();
    if (step == m_shownPlayheadStep)
        return;
    m_shownPlayheadStep = step;
    m_canvas->update();
}

void SessionVideoAlignmentRibbon::applyEnabled()
{
    const bool enabled = m_inputs.enabled;
    // The widget isn't disabled as a whole; it only stops taking focus. A new policy doesn't
    // remove focus already held, so that is cleared separately and keys no longer arrive.
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    if (!enabled && hasFocus())
        clearFocus();
    m_enterOffset->setEnabled(enabled);
    // Each zoom button also goes off at its own limit. With a host maximum below the minimum, both
    // limits are the same and neither button works.
    m_zoomOut->setEnabled(enabled && m_zoom < std::max(minMsPerPx, m_inputs.maxMsPerPx));
    m_zoomIn->setEnabled(enabled && m_zoom > minMsPerPx);
}

void SessionVideoAlignmentRibbon::refresh()
{
    applyEnabled();
    // Set on each refresh, so assistive technology reads the offset during a drag too, not only
    // once it is committed.
    setAccessibleDescription(formatAlignmentOffset(currentOffsetMs()));
    if (m_dragValue) {
        m_pill->setText(pillText());
        m_pill->show();
        m_canvas->placePill();
    } else {
        m_pill->hide();
    }
    // Asks for a repaint only if the new snapshot differs from the one on screen. Before the first
    // paint there is nothing to compare with, so it always asks.
    if (!m_painted || painter().shouldRepaint(*m_painted))
        m_canvas->update();
}

double SessionVideoAlignmentRibbon::headerActionsWidth() const
{
    double width = 0;
    // The button row has no spacing or margins, so the widths simply add up; changing either there
    // would have to be counted here.
    for (const auto *button : {m_enterOffset, m_zoomOut, m_zoomIn})
        width += std::max(button->sizeHint().width(), button->minimumWidth());
    return width;
}

void SessionVideoAlignmentRibbon::layoutHeader()
{
    const double textScale = desktopTextScale(this);
    // The hint comes from the localizations and not from the label, whose text may already be
    // shortened. Measuring that would keep the hint short after the ribbon grows again.
    AlignmentRibbonHeaderMeasure measure {double(width() - 8), m_title->text(), m_l10n->videoSyncRibbonHintButtons(),
                                          m_title->font(), m_hint->font(), headerActionsWidth(), textScale,
                                          layoutDirection(), m_l10n->localeName()};
    // Text layout is costly on every resize; only new inputs are measured again.
    if (!m_headerMeasure || !(*m_headerMeasure == measure)) {
        // Above a text scale of 1.3 the header takes two rows without measuring at all.
        m_oneRow = textScale <= 1.3 && alignmentRibbonHeaderFitsOneRow(measure);
        m_headerMeasure = measure;
    }
    // The layout hands its items over; the widgets stay, the items are ours to delete.
    while (QLayoutItem *item = m_header->takeAt(0))
        delete item;
    const double titleWidth = measureRenderedText(RenderedTextContext::of(m_title), m_title->text(), 1).width;
    if (m_oneRow) {
        const double room = measure.width - titleWidth - 12 - (measure.actionsWidth + 8);
        // Shortened to two lines in the same room the fit was tested with.
        m_hint->setText(elidedTextLines(measure.hint, m_hint->font(), room, 2));
        m_hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_header->addWidget(m_title, 0, 0);
        m_header->addWidget(m_hint, 0, 1);
        m_header->addWidget(m_actions, 0, 2);
        m_header->setColumnStretch(1, 1);
    } else {
        // On its own row the hint may take three lines. The floor of 40 keeps the width usable
        // while the ribbon is very narrow or not yet laid out.
        m_hint->setText(elidedTextLines(measure.hint, m_hint->font(), std::max(40.0, measure.width - 6), 3));
        m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_header->addWidget(m_title, 0, 0);
        m_header->addWidget(m_actions, 0, 2, Qt::AlignRight);
        // The hint spans all three columns under the title and the buttons.
        m_header->addWidget(m_hint, 1, 0, 1, 3);
        m_header->setColumnStretch(1, 1);
    }
    // Applies the new rows right away instead of waiting for the next layout request.
    if (layout())
        layout()->activate();
}

void SessionVideoAlignmentRibbon::paintEvent(QPaintEvent *)
{
    if (m_focusBorder <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor border = DesktopColors::of(DesktopColors::primary);
    // Scales the colour's own opacity by the fade, so 0.5 draws the border half as strong.
    border.setAlphaF(float(border.alphaF() * m_focusBorder));
    painter.setPen(QPen(border, 2));
    // Moved in by 1 on each side so that the pen of width 2, centred on the line, stays inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

void SessionVideoAlignmentRibbon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutHeader();
}

void SessionVideoAlignmentRibbon::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    fadeFocusBorder(true);
}

void SessionVideoAlignmentRibbon::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    fadeFocusBorder(false);
}

void SessionVideoAlignmentRibbon::fadeFocusBorder(bool shown)
{
    // From wherever the last fade stands, so a quick focus change does not jump.
    m_focusFade->stop();
    m_focusFade->setStartValue(m_focusBorder);
    m_focusFade->setEndValue(shown ? 1.0 : 0.0);
    m_focusFade->start();
}

void SessionVideoAlignmentRibbon::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Forgets the cached measurement, so the next layoutHeader() works out the one-row choice
    // anew; nothing is laid out here.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange)
        m_headerMeasure.reset();
}

} // namespace quintrel
