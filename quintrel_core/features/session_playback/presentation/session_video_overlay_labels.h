#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class OverlayTextDirection { leftToRight, rightToLeft };

// The localised texts of the overlay for one locale; carried into export workers by value.
struct SessionVideoOverlayLabels {
    QString speed;
    QString revs;
    QString gear;
    QString heartRate;
    QString heartRateShort;
    QString peakHeartRate;
    QString pedal;
    QString throttle;
    QString throttleEstimated;
    QString brake;
    QString brakeEstimated;
    QString gForce;
    QString lap;
    QString lapTime;
    QString delta;
    QString outLap = QStringLiteral("Out lap");
    QString inLap = QStringLiteral("In lap");
    QString optimalLapShort = QStringLiteral("Opt");
    // Keyed by the delta reference kind's name.
    QHash<QString, QString> deltaByReferenceKind;
    QString sessionBest;
    QString allTimeBest;
    QString lapTimeLog;
    QString sectorVsSessionBest;
    QString sectorVsAllTimeBest;
    QString sectorVsOptimal;
    QString sectorLabelPattern = QStringLiteral("S{section}");
    // Keyed by recorded lap channel name.
    QHash<QString, QString> recordedChannelLabels;
    QString telemetry;
    QString minSpeed;
    OverlayTextDirection textDirection = OverlayTextDirection::leftToRight;
    QString dateLocaleName = QStringLiteral("en_US");
    std::optional<bool> alwaysUse24HourFormat;
    QString corner = QStringLiteral("CORNER");

    // The pattern with every "{section}" replaced by the 1-based number.
    QString sectorLabel(int number) const
    {
        return QString(sectorLabelPattern).replace(QStringLiteral("{section}"), QString::number(number));
    }

    bool operator==(const SessionVideoOverlayLabels &) const = default;
};

} // namespace quintrel
