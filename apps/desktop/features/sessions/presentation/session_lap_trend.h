#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace quintrel {

class AppLocalizations;

struct SessionReviewLapRow;

// One timed lap of the trend, in session order.
struct SessionLapTrendRow {
    SessionLapSummary lap;
    bool outlier = false;
    bool operator==(const SessionLapTrendRow &) const = default;
};

// The timed laps of a session with their outlier flags (laps more than twice the fastest).
std::vector<SessionLapTrendRow> sessionLapTrendRows(const QList<SessionLapSummary> &laps);
// The timed laps of the review's rows, with the review's own outlier flags.
std::vector<SessionLapTrendRow> sessionLapTrendRows(const std::vector<SessionReviewLapRow> &rows);

// The row under x on a chart w wide: nearest point, clamped to the rows.
int sessionLapTrendIndexAt(int rowCount, double x, double width);

struct SessionLapTrendMark {
    QPointF at;
    bool outlier = false; // a ring on the baseline, outside the line
    bool best = false;
    bool selected = false;
    bool operator==(const SessionLapTrendMark &) const = default;
};

// Where each row is drawn on a w × h chart: the fastest non-outlier at the top (y 6), the slowest
// on the baseline (h − 14), over a span of at least 500 ms. Empty with fewer than two rows or
// when every row is an outlier.
std::vector<SessionLapTrendMark> sessionLapTrendMarks(
    const std::vector<SessionLapTrendRow> &rows, const std::optional<QString> &selectedLapKey, double width, double height);

struct SessionLapTrendColours {
    QColor line, baseline, best, selection, outlier, label;
};

void paintSessionLapTrend(QPainter &painter, const std::vector<SessionLapTrendRow> &rows,
    const std::optional<QString> &selectedLapKey, const SessionLapTrendColours &colours, QSizeF size, double textScale);

// What a screen reader announces for the chart: its lap count and fastest lap.
QString sessionLapTrendSpokenLabel(const AppLocalizations &l10n, const std::vector<SessionLapTrendRow> &rows);

// "session-lap-trend": the chart as a widget; a click selects the nearest lap.
class SessionLapTrend final : public QWidget {
    Q_OBJECT
public:
    SessionLapTrend(std::vector<SessionLapTrendRow> rows, bool ownsAllTimeBestLap, std::optional<QString> selectedLapKey,
        std::function<void(const SessionLapSummary &)> onSelectLap, QWidget *parent = nullptr);
    // Other laps or another selection on the same chart.
    void setContent(std::vector<SessionLapTrendRow> rows, bool ownsAllTimeBestLap, std::optional<QString> selectedLapKey);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::vector<SessionLapTrendRow> m_rows;
    bool m_ownsAllTimeBestLap;
    std::optional<QString> m_selectedLapKey;
    std::function<void(const SessionLapSummary &)> m_onSelectLap;
};

} // namespace quintrel
