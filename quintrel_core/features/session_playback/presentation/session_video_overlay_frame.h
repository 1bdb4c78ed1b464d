/*
 * Defines the values that describe one overlay picture, from metric texts and raw readings to lap
 * log, sectors and trace points. SessionVideoOverlayFrame gathers the per-instant values, while
 * route, outline and trace points are separate types for data spanning many instants. An optional
 * member tells an absent value from zero or an empty text. The structs compare member by member.
 */
#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_sector_status.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>
#include <utility>

namespace quintrel {

// Label and value of a metric text are joined by the unit separator; "--" is an unknown value.
inline constexpr QChar kOverlayMetricSeparator = QChar(0x1F);
inline const QString kOverlayUnknownValue = QStringLiteral("--");

// Label "Lap" and value "3" become "Lap", U+001F, "3". The control character lets labels and
// values contain spaces or colons without blurring where one ends.
inline QString overlayMetricText(const QString &label, const QString &value)
{
    return label + kOverlayMetricSeparator + value;
}

struct SessionVideoLapLogEntry {
    QString lap;
    QString time;
    QString delta;
    bool operator==(const SessionVideoLapLogEntry &) const = default;
};

struct SessionVideoSectorComparison {
    QString benchmarkLabel;
    QList<SessionVideoSectorStatus> statuses;
    std::optional<QString> sectorLabel;
    std::optional<QString> sectorDelta;
    // Entries are optional one by one, so a sector without a delta can keep its place in the list.
    QList<std::optional<QString>> sectorDeltas;
    std::optional<QString> lapDelta;
    bool operator==(const SessionVideoSectorComparison &) const = default;
};

struct SessionVideoSectorComparisons {
    SessionVideoSectorComparison comparison;
    bool operator==(const SessionVideoSectorComparisons &) const = default;
};

struct SessionVideoSectorProgress {
    std::optional<int> sectorIndex;
    std::optional<QString> sectorLabel;
    std::optional<QString> sectorElapsed;
    bool holdingResult = false;
    std::optional<SessionVideoSectorStatus> resultStatus;
    bool operator==(const SessionVideoSectorProgress &) const = default;
};

// normalizedRoute fills x and y with values from 0 to 1, y growing downwards, and elapsedMs with
// playback time. In a day-optimal composite elapsedMs is composite time instead.
struct SessionVideoRoutePoint {
    qint64 elapsedMs = 0;
    double x = 0;
    double y = 0;
    bool operator==(const SessionVideoRoutePoint &) const = default;
};

// Shares the route's coordinate frame but has no time.
struct SessionVideoOutlinePoint {
    double x = 0;
    double y = 0;
    bool operator==(const SessionVideoOutlinePoint &) const = default;
};

struct SessionVideoHeartRateTracePoint {
    qint64 elapsedMs = 0;
    // Can be empty, so a point may mark a time without a reading; the pre-roll point below must
    // have one.
    std::optional<int> bpm;
    bool operator==(const SessionVideoHeartRateTracePoint &) const = default;
};

struct SessionVideoHeartRatePreRollPoint {
    qint64 videoMs = 0;
    int bpm = 0;
    bool operator==(const SessionVideoHeartRatePreRollPoint &) const = default;
};

// Throttle and brake are optional separately, so one may be known without the other.
struct SessionVideoInputTracePoint {
    qint64 elapsedMs = 0;
    std::optional<double> throttlePercent;
    std::optional<double> brakePercent;
    bool operator==(const SessionVideoInputTracePoint &) const = default;
};

struct SessionVideoInputPreRollPoint {
    qint64 videoMs = 0;
    std::optional<double> throttlePercent;
    std::optional<double> brakePercent;
    bool operator==(const SessionVideoInputPreRollPoint &) const = default;
};

// Everything an overlay draws at one instant: plain values only, so a frame built on an
// export worker can be handed to another thread unchanged.
struct SessionVideoOverlayFrame {
    qint64 videoMs = 0;
    qint64 emittedTelemetryMs = 0;
    QString speedMetric;
    // The number beside the text: it may be absent while speedMetric is always a string.
    std::optional<double> speedKph;
    std::optional<QString> revsMetric;
    std::optional<QString> gearMetric;
    std::optional<QString> heartRateMetric;
    std::optional<int> heartRateBpm;
    std::optional<QString> throttleMetric;
    QString brakeMetric;
    std::optional<double> longitudinalG;
    std::optional<double> lateralG;
    QString gForceMetric;
    QString lapMetric;
    QString lapTimeMetric;
    QString deltaMetric;
    bool lapIsTimed = false;
    QString sessionBestLapMetric;
    std::optional<QString> allTimeBestLapMetric;
    std::optional<double> throttlePercent;
    std::optional<double> brakePercent;
    QList<SessionVideoLapLogEntry> lapLog;
    SessionVideoSectorComparisons sectorComparisons;
    SessionVideoSectorProgress sectorProgress;
    // Requested extra channel id and its metric text, in the order of the requested ids.
    QList<std::pair<QString, QString>> channelMetrics;
    // Absent differs from 0, which is a valid elapsed time.
    std::optional<qint64> exportElapsedMs;
    std::optional<QString> cornerMetric;

    // Compares the times too, so frames of different instants differ even if they would look
    // alike. Doubles must match exactly, and a NaN makes a frame unequal even to its own copy.
    bool operator==(const SessionVideoOverlayFrame &) const = default;
};

} // namespace quintrel
