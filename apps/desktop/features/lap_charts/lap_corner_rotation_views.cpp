/*
 * Turns corner rotation readings into two views: a strip of bars showing how many degrees more or
 * less the analysed side had turned at each apex, and a dial card for a single corner. Text
 * helpers supply the names and phrases both use. Bars are projected to fractions of the visible
 * width, drawn by a painter that the widget replaces on new inputs, and found again by the same
 * fractions when tapped. The card derives its texts and dial fields in its constructor, so fitting
 * it into a limit means building it again at a smaller scale.
 */
#include "apps/desktop/features/lap_charts/lap_corner_rotation_views.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_core/platform/number_text.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kPi = 3.14159265358979323846;

// round() of the catalogue's rules: halves away from zero.
qint64 roundedDegrees(double v) { return qint64(std::llround(v)); }

} // namespace

// Both percentages are shares of the same total, so their difference scales back to degrees: 55
// against 50 percent of a 90° corner gives 4.5. Positive means the analysed side had turned more
// by the apex.
double lapCornerRotationApexDifference(const LapCornerRotation &rotation)
{
    return (rotation.analyzedPercentAtApex - rotation.referencePercentAtApex) / 100 * rotation.totalRotationDegrees;
}

// A corner without a name is numbered from its index, which counts from zero, so index 0 reads as
// corner 1.
QString lapCornerRotationName(const LapCornerRotation &rotation, const AppLocalizations &l10n)
{
    return rotation.cornerName ? trackCornerDisplayName(*rotation.cornerName, l10n) : l10n.analysisTimeLostCorner(rotation.cornerIndex + 1);
}

// The turn label wins when there is one; otherwise this is the full name, so the result is not
// necessarily short.
QString lapCornerRotationShortName(const LapCornerRotation &rotation, const AppLocalizations &l10n)
{
    return rotation.turnLabel ? *rotation.turnLabel : lapCornerRotationName(rotation, l10n);
}

std::optional<QString> lapCornerRotationHalfTurn(const LapCornerRotation &rotation, const AppLocalizations &l10n)
{
    if (!rotation.halfTurnOffsetMetres)
        return std::nullopt;
    // The degree rounding serves metres here. An offset of 0.4 rounds to 0 and yields no phrase,
    // while -3.6 becomes -4 and is passed on as 4, the phrase itself carrying the direction.
    const qint64 r = roundedDegrees(*rotation.halfTurnOffsetMetres);
    if (r == 0)
        return std::nullopt;
    return r < 1 ? l10n.analysisRotationHalfLater(-r) : l10n.analysisRotationHalfSooner(r);
}

std::optional<QString> lapCornerRotationSlide(const LapCornerRotation &rotation, const AppLocalizations &l10n)
{
    if (!rotation.analyzedSlipAtApex || !rotation.referenceSlipAtApex)
        return std::nullopt;
    const double v = *rotation.analyzedSlipAtApex - *rotation.referenceSlipAtApex;
    // The test is on the unrounded difference, so 1.9 is dropped although it would round to 2.
    // Written as a negation, it also drops a NaN.
    if (!(std::abs(v) >= 2))
        return std::nullopt;
    const qint64 d = std::abs(roundedDegrees(v));
    return v > 0 ? l10n.analysisRotationSlideMore(d) : l10n.analysisRotationSlideLess(d);
}

QString lapCornerRotationDescription(const LapCornerRotation &rotation, const AppLocalizations &l10n)
{
    const QString name = lapCornerRotationName(rotation, l10n);
    const double x = lapCornerRotationApexDifference(rotation);
    QStringList parts;
    // Differences below 2 degrees either way are described as level, again before rounding: 1.9 is
    // level, -2.4 becomes "less" with 2. A NaN fails the comparison and lands in the level branch
    // too.
    if (std::abs(x) >= 2) {
        const qint64 b = roundedDegrees(x);
        parts << (b < 1 ? l10n.analysisRotationApexLess(name, std::abs(b)) : l10n.analysisRotationApexMore(name, b));
    } else {
        parts << l10n.analysisRotationApexLevel(name);
    }
    // The slide and half-turn phrases are left out when they have nothing to tell, so the sentence
    // has one to three parts.
    if (const auto slide = lapCornerRotationSlide(rotation, l10n))
        parts << *slide;
    if (const auto half = lapCornerRotationHalfTurn(rotation, l10n))
        parts << *half;
    return parts.join(QStringLiteral(", "));
}

// Builds one bar per rotation in the same order. The positions are whatever the projection
// returns, so a corner outside the visible window can lie below 0 or above 1; the painter sorts
// that out.
std::vector<LapCornerRotationBar> lapCornerRotationBarsFor(const std::vector<LapCornerRotation> &rotations, const AppLocalizations &l10n,
                                                           const LapAxisProjection &project)
{
    std::vector<LapCornerRotationBar> bars;
    bars.reserve(rotations.size());
    for (const auto &r : rotations)
        bars.push_back(LapCornerRotationBar{project(r.startFraction), project(r.endFraction), lapCornerRotationApexDifference(r),
                                            project(r.apexFraction), lapCornerRotationDescription(r, l10n)});
    return bars;
}

// --- Bars ---

LapCornerRotationBarsPainter::LapCornerRotationBarsPainter(Inputs inputs)
    : m_in(std::move(inputs))
    , m_memo(m_in.memo ? m_in.memo : std::make_shared<DesktopChartPaintMemo>())
{
}

QString LapCornerRotationBarsPainter::formatDegrees(double degrees)
{
    // Rounding comes before the sign is chosen, so -0.4 reads as a plain 0° rather than as a
    // negative zero.
    const qint64 r = roundedDegrees(degrees);
    if (r == 0)
        return QStringLiteral("0°");
    return (r > 0 ? QStringLiteral("+") : QStringLiteral("-")) + QString::number(std::abs(r)) + QStringLiteral("°");
}

// The largest finite magnitude sets the scale for the whole strip. Skipping non-finite values
// keeps a single bad reading from spoiling the others; with no usable bar the result is 0, which
// the painter must not divide by.
double LapCornerRotationBarsPainter::extentFor(const std::vector<LapCornerRotationBar> &bars)
{
    double extent = 0;
    for (const auto &bar : bars)
        if (std::isfinite(bar.value))
            extent = std::max(extent, std::abs(bar.value));
    return extent;
}

std::optional<LapCornerRotationBar> LapCornerRotationBarsPainter::barAt(const std::vector<LapCornerRotationBar> &bars, double x)
{
    // Both ends count as inside, so where two bars touch the earlier one in the list is found.
    for (const auto &bar : bars)
        if (bar.startX <= x && x <= bar.endX)
            return bar;
    return std::nullopt;
}

void LapCornerRotationBarsPainter::paint(QPainter &painter, const QSizeF &size) const
{
    const double w = size.width();
    const double h = size.height();
    if (!(w > 0) || !(h > 0) || !m_in.bars)
        return;
    painter.save();
    // A bar that is partly outside the window is still drawn at its full width, and the clip cuts
    // off what sticks out.
    painter.setClipRect(QRectF(0, 0, w, h));
    painter.setRenderHint(QPainter::Antialiasing, true);
    DesktopChartPaintMemo::Paint memo(*m_memo);
    const QFont font = lapChartScaledFont(m_in.valueStyle, m_in.textScale);
    auto &texts = memo.texts(font, painter.layoutDirection());
    const QFontMetricsF &metrics = texts.metrics;
    const double top = std::clamp(m_in.topInset, 0.0, h);
    const double labelHeight = metrics.boundingRect(QStringLiteral("0°")).height();
    // The zero line lies midway between the inset and the bottom, and the longest bar leaves room
    // for its figure. With h 100, inset 20 and a label height of 12, y0 is 60 and longest is 60 -
    // 20 - 12 - 2 = 26.
    const double y0 = (top + h) / 2;
    const double longest = std::max(0.0, y0 - top - labelHeight - 2);
    const double extent = extentFor(*m_in.bars);
    painter.setFont(font);
    for (const auto &bar : *m_in.bars) {
        const double left = bar.startX * w;
        const double right = bar.endX * w;
        // Skips bars without width and those wholly outside the window. The negated comparison
        // also catches NaN positions.
        if (!(right - left > 0) || right < 0 || left > w)
            continue;
        // Neighbours are kept apart by 15 percent of the width on each side, at most 6: a bar 20
        // wide loses 3 a side and keeps 14, one 100 wide loses 6 a side and keeps 88.
        const double inset = std::min((right - left) * 0.15, 6.0);
        const bool level = !std::isfinite(bar.value) || std::abs(bar.value) < kLevelDegrees;
        const QColor color = level ? m_in.levelColor : bar.value > 0 ? m_in.analyzedColor : m_in.referenceColor;
        // A level bar is a stub of 2, and other bars are at least that long so they stay visible.
        // With extent 10 and longest 26, a value of 5 gives 13. The test for a zero extent guards
        // the division.
        const double length = level || extent == 0 ? 2 : std::max(std::abs(bar.value) / extent * longest, 2.0);
        // Bars grow up from the zero line for positive values and down for negative ones. The
        // negated test sends 0 and NaN upwards.
        const bool rising = !(bar.value < 0);
        const QRectF rect = rising ? QRectF(left + inset, y0 - length, right - left - 2 * inset, length)
                                   : QRectF(left + inset, y0, right - left - 2 * inset, length);
        QPainterPath path;
        path.addRoundedRect(rect, 2, 2);
        painter.fillPath(path, color);
        // On a narrower bar the figure is left out, and the bar stands alone.
        if (rect.width() >= 14) {
            const QString text = formatDegrees(bar.value);
            const double tw = texts.advance(text);
            // Text is drawn from its baseline, so a figure above a bar is lifted by the descent
            // and one below is lowered by the ascent, leaving a gap of 1 either way.
            const double baseline = rising ? rect.top() - 1 - metrics.descent() : rect.bottom() + 1 + metrics.ascent();
            painter.setPen(m_in.valueStyle.color);
            texts.draw(painter, QPointF(rect.center().x() - tw / 2, baseline), text);
        }
    }
    // Smoothing goes off so that the one-pixel lines do not blur. Drawn after the bars, the zero
    // line covers their feet, and the cursor lies over everything.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(0, y0 - 0.5, w, 1), m_in.zeroLineColor);
    // The cursor is a fraction of the width, like the bar positions, and is dropped when it lies
    // outside the window.
    if (m_in.cursorX && *m_in.cursorX >= 0 && *m_in.cursorX <= 1)
        painter.fillRect(QRectF(*m_in.cursorX * w - 0.5, top, 1, h - top), m_in.cursorColor);
    painter.restore();
}

bool LapCornerRotationBarsPainter::shouldRepaint(const LapChartPainter &previous) const
{
    // A painter of another kind has nothing to compare with, so it counts as different. A new
    // input that changes the picture has to join the comparison below, or the widget will keep
    // showing the old one.
    const auto *old = dynamic_cast<const LapCornerRotationBarsPainter *>(&previous);
    if (!old)
        return true;
    const auto &a = m_in;
    const auto &b = old->m_in;
    return a.bars != b.bars || a.analyzedColor != b.analyzedColor || a.referenceColor != b.referenceColor || a.levelColor != b.levelColor
        || a.zeroLineColor != b.zeroLineColor || !(a.valueStyle == b.valueStyle) || a.cursorX != b.cursorX || a.cursorColor != b.cursorColor
        || a.topInset != b.topInset || a.textScale != b.textScale;
}

LapCornerRotationBars::LapCornerRotationBars(Inputs inputs, QWidget *parent)
    : QWidget(parent)
{
    // The bars sit under their corners on the left-to-right axis in every language.
    setLayoutDirection(Qt::LeftToRight);
    setInputs(std::move(inputs));
}

void LapCornerRotationBars::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    // The texts carry over to the painter for the next cursor.
    if (!m_inputs.painter.memo)
        m_inputs.painter.memo = m_memo;
    auto next = std::make_shared<const LapCornerRotationBarsPainter>(m_inputs.painter);
    // The comparison must run before the old painter is replaced. The first call has no old
    // painter and always repaints.
    const bool repaint = !m_painter || next->shouldRepaint(*m_painter);
    m_painter = std::move(next);
    QStringList descriptions;
    if (m_inputs.painter.bars)
        for (const auto &bar : *m_inputs.painter.bars)
            descriptions << bar.description;
    // The name is refreshed even when no repaint is due, because the painter's test does not look
    // at it.
    setAccessibleName(descriptions.join(QStringLiteral(". ")));
    if (repaint)
        update();
}

void LapCornerRotationBars::handleTapAt(double x, double width) const
{
    if (!(width > 0) || !m_inputs.painter.bars || !m_inputs.onTap)
        return;
    // Dividing by the width turns pixels into the fraction the bars are stored in: a tap at 150 in
    // a width of 600 looks for a bar around 0.25. A tap between bars reports nothing.
    if (const auto bar = LapCornerRotationBarsPainter::barAt(*m_inputs.painter.bars, x / width))
        m_inputs.onTap(*bar);
}

void LapCornerRotationBars::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The painter looks up its measured texts by this direction, so it is fixed here as it is for
    // the widget.
    p.setLayoutDirection(Qt::LeftToRight);
    m_painter->paint(p, QSizeF(size()));
}

void LapCornerRotationBars::mouseReleaseEvent(QMouseEvent *event)
{
    // The tap counts on release, and other buttons do nothing.
    if (event->button() == Qt::LeftButton)
        handleTapAt(event->position().x(), width());
}

// --- Dial painter ---

LapCornerRotationDialPainter::Geometry LapCornerRotationDialPainter::geometryFor(const QSizeF &size) const
{
    // Everything on the dial is a share of the shorter side, so it keeps its proportions at any
    // size.
    const double s = std::min(size.width(), size.height());
    const double sign = m_f.turnsClockwise ? 1 : -1;
    // From 120 degrees on the arc needs room on both sides, so it is centred and a little smaller.
    const bool wide = m_f.totalRotation >= 120;
    Geometry g;
    // A shorter arc fills just one upper side, so its centre shifts down and away from the turn to
    // make room for a larger radius. For a clockwise corner on a 100 by 100 face the centre is
    // (38, 62) and the radius 40, so a 90 degree arc runs from (38, 22) to (78, 62).
    g.centre = wide ? QPointF(size.width() / 2, size.height() / 2)
                    : QPointF(size.width() / 2 - sign * 0.12 * s, size.height() / 2 + 0.12 * s);
    g.stroke = std::max(0.035 * s, 2.0);
    g.radius = (wide ? 0.36 : 0.4) * s;
    return g;
}

namespace {

// Qt's arcs run counter-clockwise from three o'clock; ours clockwise from the top.
void strokeDialArc(QPainter &painter, QPointF centre, double radius, double sweepDegrees, const QColor &color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Angles are in sixteenths of a degree: the start of 90 * 16 is the top, and a clockwise sweep
    // of 90 becomes -1440.
    painter.drawArc(box, 90 * 16, int(std::lround(-sweepDegrees * 16)));
}

QPointF dialPoint(QPointF centre, double radius, double angleFromTop)
{
    // Widget y grows downwards, so the cosine is negated to put angle 0 straight above the centre;
    // 90 lies to its right.
    const double a = angleFromTop * kPi / 180;
    return centre + QPointF(std::sin(a) * radius, -std::cos(a) * radius);
}

} // namespace

// Draws the car upright around the origin and lets the painter's rotation turn it, so an angle of
// 0 points at the top of the dial. The saved state keeps that rotation, the pen and the brush from
// reaching later drawing.
void LapCornerRotationDialPainter::paintCar(QPainter &painter, QPointF centre, const QColor &color, double size, double angle,
                                            const QColor &surface, bool outline)
{
    const double width = 0.44 * size;
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    const QRectF body(-width / 2, -size / 2, width, size);
    if (outline) {
        painter.setPen(QPen(color, std::max(0.09 * width, 1.5)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(body, 0.35 * width, 0.35 * width);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(body, 0.35 * width, 0.35 * width);
        painter.setBrush(surface);
        // The pane sits ahead of the middle, from 22 percent of the length in front to 2 percent
        // behind, and so shows which end is the nose. The outlined car goes without it.
        painter.drawRoundedRect(QRectF(QPointF(-0.36 * width, -0.22 * size), QPointF(0.36 * width, 0.02 * size)), 0.12 * width,
                                0.12 * width);
    }
    painter.restore();
}

void LapCornerRotationDialPainter::paintTravel(QPainter &painter, QPointF centre, std::optional<double> slip, const QColor &color,
                                               double size, double carAngle, double sign)
{
    // No line for a missing or NaN slip, or one under half a degree, where it would all but
    // coincide with the car's own axis.
    if (!slip || !(std::abs(*slip) >= 0.5))
        return;
    // A positive slip turns the line back against the corner: a car at 40 degrees in a clockwise
    // corner with slip 5 travels towards 35, and in the mirrored corner a car at -40 travels
    // towards -35.
    const double direction = carAngle - sign * *slip;
    QPen pen(color, std::max(0.045 * size, 1.2));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The line starts at the car's nose, half its length from the centre. As the car is 0.78 of
    // the radius long, the far end lies at about 0.74 of the radius, inside the ring.
    painter.drawLine(dialPoint(centre, 0.5 * size, direction), dialPoint(centre, 0.95 * size, direction));
}

void LapCornerRotationDialPainter::paint(QPainter &painter, const QSizeF &size) const
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return;
    const auto g = geometryFor(size);
    const double sign = m_f.turnsClockwise ? 1 : -1;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Later strokes cover earlier ones: the whole corner as track, the analysed progress over it,
    // then the reference, and the analysed car on top.
    strokeDialArc(painter, g.centre, g.radius, sign * m_f.totalRotation, m_f.trackColor, g.stroke);
    // The round caps would turn a sweep near zero into a dot. The car below is still drawn at its
    // angle.
    if (m_f.analyzedDegrees > 0.3)
        strokeDialArc(painter, g.centre, g.radius, sign * m_f.analyzedDegrees, m_f.analyzedColor, g.stroke);
    const double car = 0.78 * g.radius;
    if (m_f.showReference) {
        // The reference has a tick across the ring instead of an arc of its own, reaching 1.6
        // strokes to either side so that it stands out from the arcs beneath.
        const double a = sign * m_f.referenceDegrees;
        QPen tick(m_f.referenceColor, std::max(0.6 * g.stroke, 1.5));
        tick.setCapStyle(Qt::RoundCap);
        painter.setPen(tick);
        painter.drawLine(dialPoint(g.centre, g.radius - 1.6 * g.stroke, a), dialPoint(g.centre, g.radius + 1.6 * g.stroke, a));
        paintCar(painter, g.centre, m_f.referenceColor, car, a, m_f.surfaceColor, true);
        paintTravel(painter, g.centre, m_f.referenceSlip, m_f.referenceColor, car, a, sign);
    }
    const double analysed = sign * m_f.analyzedDegrees;
    paintCar(painter, g.centre, m_f.analyzedColor, car, analysed, m_f.surfaceColor);
    paintTravel(painter, g.centre, m_f.analyzedSlip, m_f.analyzedColor, car, analysed, sign);
    painter.restore();
}

bool LapCornerRotationDialPainter::shouldRepaint(const LapChartPainter &previous) const
{
    const auto *old = dynamic_cast<const LapCornerRotationDialPainter *>(&previous);
    // All drawn values are in the fields, so their equality decides; a painter of another kind
    // repaints.
    return !old || !(old->m_f == m_f);
}

// --- Dial card ---

namespace {

// Gives the dial painter a widget of its own that a layout can size. The painter is built once
// from the fields and has no setter here, so other readings need another face.
class LapCornerRotationDialFace final : public QWidget {
public:
    LapCornerRotationDialFace(LapCornerRotationDialPainter::Fields fields, QWidget *parent)
        : QWidget(parent)
        , m_painter(std::move(fields))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_painter.paint(p, QSizeF(size()));
    }

private:
    LapCornerRotationDialPainter m_painter;
};

QLabel *dialLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Names are shown as they are; without this a label could take text that looks like markup for
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

QString LapCornerRotationDial::headerLines(const QString &header, const QFontMetrics &metrics, int width)
{
    // Wrapping happens here, against the real font and width, and the label then receives fixed
    // line breaks.
    return lapChartTextLines(header, metrics, width).join(QLatin1Char('\n'));
}

QString LapCornerRotationDial::slideText(double slip, const QString &localeName)
{
    // The size of the slip is shown without its sign, so slips of 4 and -4 read the same.
    return formatLocaleDecimal(fixedDouble(std::abs(slip), 1).toDouble(), 1, localeName) + QStringLiteral("°");
}

// Works out every text of the card without touching a widget, so that what is shown and what is
// read aloud come from one place.
LapCornerRotationDial::Texts LapCornerRotationDial::textsFor(const Inputs &inputs, const AppLocalizations &l10n, const QColor &variantText)
{
    const auto &rotation = inputs.rotation;
    const auto &reading = inputs.reading;
    Texts t;
    const QString name = inputs.compact ? lapCornerRotationShortName(rotation, l10n) : lapCornerRotationName(rotation, l10n);
    t.header = name + QStringLiteral(" · ") + QString::number(roundedDegrees(rotation.totalRotationDegrees)) + QStringLiteral("°");
    // Once the corner is left, the figure goes back to the difference at the apex, to match its
    // caption. Before that it is the difference at the current reading.
    const double b = reading.phase == LapCornerRotationPhase::exited ? lapCornerRotationApexDifference(rotation)
                                                                     : reading.analyzedDegrees - reading.referenceDegrees;
    const bool level = std::abs(b) < LapCornerRotationBarsPainter::kLevelDegrees;
    const bool approaching = reading.phase == LapCornerRotationPhase::approaching;
    // The phase is asked before the level test, so a level result after the exit still has the
    // apex caption and shows its levelness by the neutral colour alone.
    if (approaching)
        t.caption = l10n.analysisRotationDialApproaching();
    else if (reading.phase == LapCornerRotationPhase::exited)
        t.caption = l10n.analysisRotationDialAtApex();
    else if (level)
        t.caption = l10n.analysisRotationDialLevel();
    else
        t.caption = b > 0 ? l10n.analysisRotationTurnedMore() : l10n.analysisRotationTurnedLess();
    t.figure = approaching ? QStringLiteral("–") : LapCornerRotationBarsPainter::formatDegrees(b);
    t.figureColor = approaching || level ? variantText : b > 0 ? inputs.analyzedColor : inputs.referenceColor;
    // The slips are shown as a pair, so one missing side hides both.
    if (reading.analyzedSlip && reading.referenceSlip)
        t.slips = std::make_pair(slideText(*reading.analyzedSlip, l10n.localeName()), slideText(*reading.referenceSlip, l10n.localeName()));
    QStringList label{t.header, t.caption};
    // While approaching, the figure is a mere dash, which is left out of the spoken text.
    if (!approaching)
        label << t.figure;
    if (t.slips)
        label << l10n.analysisSlipAngle() + QLatin1Char(' ') + t.slips->first + QStringLiteral(", ") + t.slips->second;
    t.accessibleLabel = label.join(QStringLiteral(". "));
    return t;
}

// The texts are settled first, since the header wrapping and the room for the slips depend on
// them. Then come the labels, the layout for the chosen form, and last the close button, which
// stays outside the layout.
LapCornerRotationDial::LapCornerRotationDial(Inputs inputs, const AppLocalizations &l10n, QWidget *parent)
    : QFrame(parent)
    , m_inputs(std::move(inputs))
{
    const QColor variant = DesktopColors::of(DesktopColors::onSurfaceVariant);
    const QColor surface = DesktopColors::of(DesktopColors::surface);
    const QColor track = DesktopColors::of(DesktopColors::outlineVariant);
    m_texts = textsFor(m_inputs, l10n, variant);
    const bool compact = m_inputs.compact;
    // Every length of the card follows its scale, so a scaled card is the same card, smaller.
    const double scale = m_inputs.scale;
    const auto px = [scale](double length) { return int(std::lround(length * scale)); };

    setObjectName(QStringLiteral("lap-corner-rotation-dial"));
    setAccessibleName(m_texts.accessibleLabel);
    // Only the width is fixed; the height follows from the contents, which is why fitting has to
    // ask for the size hint.
    setFixedWidth(px(m_inputs.width));
    QColor fill = surface;
    fill.setAlphaF(0.92);
    // Selected by a property, not by the object name: a page may name the card after its own key.
    setProperty("lapRotationCard", true);
    // The fill is written with its alpha, so the card stays slightly see-through. Labels are
    // frames as well, but they lack the property and so get no border of their own.
    setStyleSheet(QStringLiteral("QFrame[lapRotationCard=\"true\"] { background: %1; border: 1px solid %2; border-radius: %3px; }")
                      .arg(fill.name(QColor::HexArgb), track.name(QColor::HexArgb))
                      .arg(px(compact ? 8 : 12)));

    LapCornerRotationDialPainter::Fields fields;
    fields.totalRotation = m_inputs.rotation.totalRotationDegrees;
    fields.turnsClockwise = m_inputs.rotation.turnsClockwise;
    fields.analyzedDegrees = m_inputs.reading.analyzedDegrees;
    fields.referenceDegrees = m_inputs.reading.referenceDegrees;
    fields.analyzedSlip = m_inputs.reading.analyzedSlip;
    fields.referenceSlip = m_inputs.reading.referenceSlip;
    // Before the corner there is nothing to compare yet, so the analysed car stands alone on the
    // dial.
    fields.showReference = m_inputs.reading.phase != LapCornerRotationPhase::approaching;
    fields.analyzedColor = m_inputs.analyzedColor;
    fields.referenceColor = m_inputs.referenceColor;
    fields.trackColor = track;
    fields.surfaceColor = surface;
    m_dial = new LapCornerRotationDialFace(fields, this);

    const int padding = px(compact ? 4 : 8);
    const int width = px(m_inputs.width);
    const int face = px(56);
    const QFont headerFont = DesktopTheme::monospaceFont((compact ? 11 : 12) * scale, 600);
    const QFont figureFont = DesktopTheme::monospaceFont((compact ? 16 : 22) * scale, 700);
    QFont captionFont = font();
    // A pixel size must be above zero, which a very small scale could otherwise round down to.
    captionFont.setPixelSize(std::max(1, px(compact ? 10 : 11)));
    const QFont slipFont = DesktopTheme::monospaceFont((compact ? 10 : 11) * scale, 600);

    // The header keeps 20 clear of the close button; a longer one goes on over more lines.
    const int headerWidth = width - 2 * padding - (compact ? face + px(4 + 20) : px(40));
    // At scale 1 and a card width of 200, the compact header gets 200 - 8 - 56 - 24 = 112 beside
    // the dial, and the large one 200 - 16 - 40 = 144.
    auto *header = dialLabel(headerLines(m_texts.header, QFontMetrics(headerFont), headerWidth), headerFont,
                             DesktopColors::of(DesktopColors::onSurface), this);
    header->setObjectName(QStringLiteral("lap-corner-rotation-dial-header"));
    // Kept because the compact header's margin depends on the reading direction and is set on
    // resize.
    m_header = header;
    auto *figure = dialLabel(m_texts.figure, figureFont, m_texts.figureColor, this);
    auto *caption = dialLabel(m_texts.caption, captionFont, variant, this);
    const QFontMetrics captionMetrics(captionFont);

    // This layout has no parent yet; it gets one when either form below adds it, so both branches
    // must do so.
    auto *figures = new QVBoxLayout;
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(0);
    figures->addWidget(figure, 0, compact ? Qt::AlignLeading : Qt::AlignHCenter);
    figures->addWidget(caption, 0, compact ? Qt::AlignLeading : Qt::AlignHCenter);
    if (m_texts.slips) {
        auto *slipLabel = dialLabel(l10n.analysisSlipAngle(), captionFont, variant, this);
        auto *analysed = dialLabel(m_texts.slips->first, slipFont, m_inputs.analyzedColor, this);
        auto *reference = dialLabel(m_texts.slips->second, slipFont, m_inputs.referenceColor, this);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        if (compact) {
            // The label gives way to the two figures in the narrow card.
            const QFontMetrics slipMetrics(slipFont);
            // What remains after the frame's 2, the padding, the dial, the gaps of 4, 4 and 8, and
            // both figures. It can come out negative in a narrow card, hence the floor of 0 when
            // the label is cut.
            const int room = width - px(2) - 2 * padding - face - px(4 + 4 + 8) - slipMetrics.horizontalAdvance(m_texts.slips->first)
                - slipMetrics.horizontalAdvance(m_texts.slips->second);
            slipLabel->setText(QFontMetrics(captionFont).elidedText(l10n.analysisSlipAngle(), Qt::ElideRight, std::max(0, room)));
            row->setSpacing(0);
            row->addWidget(slipLabel);
            row->addSpacing(px(4));
            row->addWidget(analysed);
            row->addSpacing(px(8));
            row->addWidget(reference);
            row->addStretch();
            figures->addLayout(row);
        } else {
            figures->addSpacing(px(8));
            figures->addWidget(slipLabel, 0, Qt::AlignHCenter);
            row->setSpacing(px(12));
            row->addStretch();
            row->addWidget(analysed);
            row->addWidget(reference);
            row->addStretch();
            figures->addLayout(row);
        }
    }
    if (compact) {
        // The dial stands beside the texts, and the stretch below them keeps the texts at the top
        // when the dial is the taller.
        auto *outer = new QHBoxLayout(this);
        outer->setContentsMargins(padding, padding, padding, padding);
        outer->setSpacing(px(4));
        m_dial->setFixedSize(face, face);
        outer->addWidget(m_dial, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(header);
        column->addLayout(figures);
        column->addStretch();
        outer->addLayout(column, 1);
    } else {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(padding, padding, padding, padding);
        outer->setSpacing(px(4));
        header->setAlignment(Qt::AlignHCenter);
        header->setContentsMargins(px(20), 0, px(20), 0); // clear of the close button
        outer->addWidget(header);
        // The dial is square and takes the full inner width, so a wider card also grows taller.
        const int side = std::max(0, width - 2 * padding);
        m_dial->setFixedSize(side, side);
        outer->addWidget(m_dial, 0, Qt::AlignHCenter);
        outer->addLayout(figures);
    }
    const int textWidth = width - 2 * padding - (compact ? face + px(4) : 0);
    // The caption is cut to one line where the header wraps. The spoken text was put together
    // earlier and keeps the caption whole.
    caption->setText(captionMetrics.elidedText(m_texts.caption, Qt::ElideRight, std::max(0, textWidth)));
    // The card speaks for its texts, and its contents leave the pointer to the map.
    for (auto *label : findChildren<QLabel *>()) {
        label->setAccessibleName(QString());
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_dial->setAttribute(Qt::WA_TransparentForMouseEvents);

    const int closeIcon = std::max(1, px(14));
    // Made after the loop over the labels and placed by hand on resize; unlike the labels and the
    // dial it has to receive the pointer.
    m_close = makeDesktopIconButton(QStringLiteral("lap-corner-rotation-dial-close"), QStringLiteral("close"), l10n.closeAction(), this, closeIcon);
    m_close->setIcon(desktopIcon(QStringLiteral("close"), variant, closeIcon));
    m_close->setFixedSize(px(20), px(20));
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_inputs.onClose)
            m_inputs.onClose();
    });
}

// Builds the card at full scale, measures it and rebuilds it smaller until it fits. Any scale in
// the inputs is overwritten. The caller gets the last card, owned by the parent if there is one.
LapCornerRotationDial *LapCornerRotationDial::fitted(Inputs inputs, const AppLocalizations &l10n, QSize limit, QWidget *parent)
{
    inputs.scale = 1;
    auto *dial = new LapCornerRotationDial(inputs, l10n, parent);
    const double width = std::max(1, limit.width());
    const double height = std::max(1, limit.height());
    // Text does not shrink in exact proportion: a card still too large goes down again.
    for (int tries = 0; tries < 4; ++tries) {
        // The card has not been laid out yet, so its height comes from the size hint while its
        // width is already fixed.
        const QSize natural(dial->width(), dial->sizeHint().height());
        // The tighter side decides: a card of 160 by 300 in a limit of 200 by 150 gives min(1.25,
        // 0.5) = 0.5. The floors of 1 here and above keep the division and the scale above zero.
        const double fit = std::min(width / std::max(1, natural.width()), height / std::max(1, natural.height()));
        if (fit >= 1)
            break;
        // From the second try on, 3 percent more is taken off so that rounding does not keep the
        // card just over the limit: 0.5 with a fit of 0.95 becomes about 0.46. After the fourth
        // rebuild the card is returned unmeasured.
        inputs.scale = inputs.scale * fit * (tries == 0 ? 1.0 : 0.97);
        delete dial;
        dial = new LapCornerRotationDial(inputs, l10n, parent);
    }
    return dial;
}

void LapCornerRotationDial::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Over the card's top end corner: right in left-to-right, left in right-to-left.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    // At scale 1 a card 160 wide puts its button of 20 at x = 160 - 2 - 20 = 138, or at 2 when
    // reading right to left.
    const int inset = int(std::lround(2 * m_inputs.scale));
    const int x = rightToLeft ? inset : width() - inset - m_close->width();
    m_close->move(x, inset);
    // Keeps the button above the labels and dial that share the corner with it.
    m_close->raise();
    // The header ends 20 before the card's end, which is its left edge right to left.
    const int clear = int(std::lround(20 * m_inputs.scale));
    // The large card already keeps both ends of its centred header clear, so its margins do not
    // depend on the direction.
    if (m_inputs.compact)
        m_header->setContentsMargins(rightToLeft ? clear : 0, 0, rightToLeft ? 0 : clear, 0);
}

} // namespace quintrel
