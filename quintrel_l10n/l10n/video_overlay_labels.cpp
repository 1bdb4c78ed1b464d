#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QLocale>

namespace quintrel {

namespace {

// The catalogue formats sector names from a number; the overlay carries a pattern instead, so a
// number no real layout reaches stands in for the placeholder.
QString overlaySectorLabelPattern(const AppLocalizations &l10n)
{
    constexpr int kMarker = 987654321;
    const QString marker = QString::number(kMarker);
    QString pattern = l10n.sectorLabel(kMarker);
    if (!pattern.contains(marker))
        return QStringLiteral("S{section}");
    return pattern.replace(marker, QStringLiteral("{section}"));
}

} // namespace

SessionVideoOverlayLabels buildVideoOverlayLabels(
    const AppLocalizations &l10n, std::optional<bool> alwaysUse24HourFormat)
{
    SessionVideoOverlayLabels labels;
    labels.speed = l10n.speed();
    labels.revs = l10n.revs();
    labels.gear = l10n.gear();
    labels.heartRate = l10n.heartRateLabel();
    labels.heartRateShort = l10n.heartRateAbbreviation();
    labels.peakHeartRate = l10n.peakHeartRate();
    labels.pedal = l10n.pedal();
    labels.throttle = l10n.throttle();
    labels.throttleEstimated = l10n.throttleEstimated();
    labels.brake = l10n.brake();
    labels.brakeEstimated = l10n.brakeEstimated();
    labels.gForce = l10n.gForce();
    labels.lap = l10n.lapLabel();
    labels.lapTime = l10n.lapTime();
    labels.delta = l10n.delta();
    labels.outLap = l10n.outLap();
    labels.inLap = l10n.inLap();
    labels.optimalLapShort = l10n.videoOverlayLapOptimalShort();
    for (const auto &[kind, label] : deltaLabelsByReferenceKind(l10n))
        labels.deltaByReferenceKind.insert(kind, label);
    labels.sessionBest = l10n.sessionBest();
    labels.allTimeBest = l10n.allTimeBest();
    labels.lapTimeLog = l10n.videoOverlayLapTimeLog();
    labels.sectorVsSessionBest = l10n.videoOverlaySectorVsSessionBest();
    labels.sectorVsAllTimeBest = l10n.videoOverlaySectorVsAllTimeBest();
    labels.sectorVsOptimal = l10n.videoOverlaySectorVsOptimal();
    labels.sectorLabelPattern = overlaySectorLabelPattern(l10n);
    for (int i = 0; i < kRecordedLapChannelCount; ++i) {
        const auto channel = RecordedLapChannel(i);
        labels.recordedChannelLabels.insert(enumName(channel), RecordedLapChannelLabel::localizedLabel(channel, l10n));
    }
    labels.telemetry = l10n.videoOverlayInputTelemetry();
    labels.minSpeed = l10n.flyoverMinSpeedLabel();
    const QLocale locale(l10n.localeName());
    labels.textDirection = locale.textDirection() == Qt::RightToLeft ? OverlayTextDirection::rightToLeft
                                                                     : OverlayTextDirection::leftToRight;
    labels.dateLocaleName = l10n.localeName();
    labels.alwaysUse24HourFormat = alwaysUse24HourFormat;
    labels.corner = locale.toUpper(l10n.videoOverlayCornerLabel());
    return labels;
}

} // namespace quintrel
