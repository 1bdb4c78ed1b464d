/*
 * Draws a session's timed laps as a small line chart and turns clicks on it into lap choices. Laps
 * are reduced to rows, rows become positioned marks, and the painter draws only from those marks.
 * A click runs the same even spacing backwards to find its row, so the horizontal geometry used
 * for painting and for hit testing has to change together. The widget keeps the rows, the selected
 * key and a callback; a click only reports a lap, and the highlight moves when setContent brings a
 * new key.
 */
#include "apps/desktop/features/sessions/presentation/session_lap_trend.h"

#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace quintrel {
namespace {
// Margin on the left, right and top; both the mark positions and the hit test subtract it.
constexpr double kTrendInset = 6;
// Strip below the baseline, where the first and last lap labels sit.
constexpr double kTrendBottom = 14;
// Keeps tiny differences from filling the whole height: on a 64 high chart the plot is 44, so two
// laps 200 ms apart end up 17.6 apart (200 * 44 / 500), not 44.
constexpr qint64 kTrendMinimumSpanMs = 500;

double trendRowX(int index, int count, double width)
{
    // Needs at least two rows, since count - 1 is the divisor. With a width of 212 and five rows
    // the points lie 50 apart, at 6, 56, 106, 156 and 206.
    return kTrendInset + index * (width - 2 * kTrendInset) / (count - 1);
}
} // namespace

std::vector<SessionLapTrendRow> sessionLapTrendRows(const QList<SessionLapSummary> &laps)
{
    const std::vector<SessionLapSummary> all(laps.begin(), laps.end());
    // Outliers are worked out over the full list, then matched to the timed laps by lap number.
    const std::vector<int> outliers = outlierTimedLapNumbers(all);
    std::vector<SessionLapTrendRow> rows;
    for (const SessionLapSummary &lap : laps) {
        if (lap.type == SessionLapType::timed)
            rows.push_back({lap, std::find(outliers.begin(), outliers.end(), lap.number) != outliers.end()});
    }
    return rows;
}

std::vector<SessionLapTrendRow> sessionLapTrendRows(const std::vector<SessionReviewLapRow> &rows)
{
    std::vector<SessionLapTrendRow> trend;
    for (const SessionReviewLapRow &row : rows) {
        if (row.lap.type == SessionLapType::timed)
            trend.push_back({row.lap, row.isOutlier});
    }
    return trend;
}

int sessionLapTrendIndexAt(int rowCount, double x, double width)
{
    // Zero rows also give 0, which is no valid index then, so a caller has to rule out an empty
    // list before using the result.
    if (rowCount <= 1)
        return 0;
    const double step = (width - 2 * kTrendInset) / (rowCount - 1);
    // At width 212 with five rows, x = 83 gives 77 / 50 = 1.54 and so row 2. A chart no wider than
    // its two insets has no positive step and falls back to the first row; clicks beyond the end
    // points are clamped.
    const int index = step > 0 ? int(std::lround((x - kTrendInset) / step)) : 0;
    return std::clamp(index, 0, rowCount - 1);
}

std::vector<SessionLapTrendMark> sessionLapTrendMarks(
    const std::vector<SessionLapTrendRow> &rows, const std::optional<QString> &selectedLapKey, double width, double height)
{
    const int n = int(rows.size());
    if (n <= 1)
        return {};
    std::optional<qint64> minimum;
    std::optional<qint64> maximum;
    for (const SessionLapTrendRow &row : rows) {
        // An outlier takes no part in the scale, otherwise one very slow lap would flatten the
        // differences between the others.
        if (row.outlier)
            continue;
        const qint64 d = row.lap.duration().count();
        minimum = minimum ? std::min(*minimum, d) : d;
        maximum = maximum ? std::max(*maximum, d) : d;
    }
    if (!minimum)
        return {};
    // The floor also keeps the divisor above zero when the laps have equal times.
    const double span = double(std::max(kTrendMinimumSpanMs, *maximum - *minimum));
    const double plot = height - kTrendInset - kTrendBottom;
    std::vector<SessionLapTrendMark> marks;
    marks.reserve(rows.size());
    for (int i = 0; i < n; ++i) {
        const SessionLapTrendRow &row = rows[i];
        // Slower laps lie lower. At height 64, with laps from 90000 to 91000 ms, a lap of 90500 ms
        // lands at 6 + 500 * 44 / 1000 = 28; an outlier goes straight to the baseline at 50,
        // whatever its time.
        const double y = row.outlier ? height - kTrendBottom : kTrendInset + (row.lap.duration().count() - *minimum) * plot / span;
        marks.push_back({QPointF(trendRowX(i, n, width), y), row.outlier, row.lap.isBest,
            selectedLapKey && sessionLapKey(row.lap) == *selectedLapKey});
    }
    return marks;
}

void paintSessionLapTrend(QPainter &painter, const std::vector<SessionLapTrendRow> &rows,
    const std::optional<QString> &selectedLapKey, const SessionLapTrendColours &colours, QSizeF size, double textScale)
{
    const auto marks = sessionLapTrendMarks(rows, selectedLapKey, size.width(), size.height());
    // The labels below read the first and last row, which exist because marks are only returned
    // for two or more rows.
    if (marks.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double baseline = size.height() - kTrendBottom;
    painter.setPen(QPen(colours.baseline, 1));
    painter.drawLine(QPointF(kTrendInset, baseline), QPointF(size.width() - kTrendInset, baseline));
    QPainterPath line;
    bool started = false;
    for (const SessionLapTrendMark &mark : marks) {
        // Skipping the outlier joins its neighbours directly, so the line passes over it without a
        // dip.
        if (mark.outlier)
            continue;
        if (started)
            line.lineTo(mark.at);
        else
            line.moveTo(mark.at);
        started = true;
    }
    painter.setPen(QPen(colours.line, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    for (const SessionLapTrendMark &mark : marks) {
        if (mark.outlier) {
            painter.setPen(QPen(colours.outlier, 1.2));
            painter.setBrush(Qt::NoBrush);
            // A selected outlier shows only as a larger ring; the separate selection ring is for
            // laps on the line.
            const double r = mark.selected ? 3.5 : 2.5;
            painter.drawEllipse(mark.at, r, r);
            continue;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark.best ? colours.best : colours.line);
        const double r = mark.best ? 3.5 : 2;
        painter.drawEllipse(mark.at, r, r);
        // Drawn around the dot with no fill, so a selected best lap keeps its own colour inside.
        if (mark.selected) {
            painter.setPen(QPen(colours.selection, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(mark.at, 5.5, 5.5);
        }
    }
    painter.setFont(DesktopTheme::monospaceFont(9 * textScale));
    painter.setPen(colours.label);
    const QRectF labels(kTrendInset, 0, size.width() - 2 * kTrendInset, size.height());
    // The laps run left to right in every language: each label stays under its own end point.
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignBottom, QStringLiteral("L%1").arg(rows.front().lap.number));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignBottom, QStringLiteral("L%1").arg(rows.back().lap.number));
    painter.restore();
}

QString sessionLapTrendSpokenLabel(const AppLocalizations &l10n, const std::vector<SessionLapTrendRow> &rows)
{
    // Without a lap flagged best the first row's number is announced, and 0 when there are no
    // rows.
    int fastest = rows.empty() ? 0 : rows.front().lap.number;
    for (const SessionLapTrendRow &row : rows) {
        if (row.lap.isBest)
            fastest = row.lap.number;
    }
    return l10n.desktopSessionLapTrendSemantics(qint64(rows.size()), fastest);
}

SessionLapTrend::SessionLapTrend(std::vector<SessionLapTrendRow> rows, bool ownsAllTimeBestLap,
    std::optional<QString> selectedLapKey, std::function<void(const SessionLapSummary &)> onSelectLap, QWidget *parent)
    : QWidget(parent)
    , m_rows(std::move(rows))
    , m_ownsAllTimeBestLap(ownsAllTimeBestLap)
    , m_selectedLapKey(std::move(selectedLapKey))
    , m_onSelectLap(std::move(onSelectLap))
{
    setObjectName(QStringLiteral("session-lap-trend"));
}

void SessionLapTrend::setContent(std::vector<SessionLapTrendRow> rows, bool ownsAllTimeBestLap, std::optional<QString> selectedLapKey)
{
    m_rows = std::move(rows);
    m_ownsAllTimeBestLap = ownsAllTimeBestLap;
    m_selectedLapKey = std::move(selectedLapKey);
    update();
}

void SessionLapTrend::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colours are given by position, so this list must follow the field order of
    // SessionLapTrendColours.
    const SessionLapTrendColours colours{DesktopColors::of(DesktopColors::onSurfaceVariant),
        DesktopColors::of(DesktopColors::outlineVariant), DesktopColors::of(m_ownsAllTimeBestLap ? kTimingAllTimeBest : kTimingSessionBest),
        DesktopColors::of(DesktopColors::primary), DesktopColors::of(kTimingOutlier), DesktopColors::of(DesktopColors::onSurfaceVariant)};
    paintSessionLapTrend(painter, m_rows, m_selectedLapKey, colours, size(), desktopTextScale(this));
}

void SessionLapTrend::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_rows.empty() || !m_onSelectLap)
        return;
    const int index = sessionLapTrendIndexAt(int(m_rows.size()), event->position().x(), width());
    // The callback gets a reference into m_rows, so a handler must not replace the content while
    // still reading it. The inspector's change listener posts its rebuild instead of running it
    // inside this call.
    m_onSelectLap(m_rows[index].lap);
}

} // namespace quintrel
