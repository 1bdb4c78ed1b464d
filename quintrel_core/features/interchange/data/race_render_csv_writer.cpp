/*
 * Builds the whole CSV as one string, with the columns settled first and the rows written after. A
 * first pass over the streams decides which optional columns exist, and those decisions shape both
 * the header and each row, so the two must change together. The main loop then walks the GPS
 * samples once and, for each usable one, looks up the vehicle, heart-rate and CAN values in force
 * at its elapsed time. Those lookups only move forward, so GPS samples have to arrive in time
 * order.
 */
#include "quintrel_core/features/interchange/data/race_render_csv_writer.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/heart_rate/domain/session_heart_rate_sample.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/interchange/data/interop_alignment.h"
#include "quintrel_core/features/interchange/data/interop_vehicle_channel.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

namespace quintrel {

namespace {

// Gives an acceleration as g text, or 0.000 when there is no reading, so the cell is never blank.
// With reversed set, 9.80665 m/s² comes out as -1.000.
QString accelerationCell(std::optional<double> value, bool reversed)
{
    if (!value)
        return QStringLiteral("0.000");
    // Zero is left alone because negating it would give -0.0, whose sign the fixed-point text
    // keeps. Small values that merely round to zero, such as -0.001, are handled by
    // withoutNegativeZero.
    const double v = reversed && *value != 0 ? -*value : *value;
    return withoutNegativeZero(gForceText(v));
}

} // namespace

QString encodeRaceRenderCsv(const SessionCanBusChannelData &canBusChannels, const GpsSampleList &gpsSamples,
                            const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                            const SessionRecordingSummary &summary)
{
    // Only usable samples count, since the others get no row; a Z reading on a skipped sample must
    // not create a column of nothing but defaults.
    bool withAccelZ = false;
    for (int i = 0; i < gpsSamples.size() && !withAccelZ; ++i) {
        const auto sample = gpsSamples[i];
        withAccelZ = hasUsableGps(sample) && sample.accelerationZMetresPerSecondSquared().has_value();
    }
    const auto vehicleColumns = presentVehicleChannels(obdSamples);
    auto heartRate = heartRateCursor(heartRateSamples, gpsSamples);
    auto canColumns = canBusCursors(canBusChannels);

    // Headers are gathered as vehicle, heart rate, then CAN, and the row loop must write its cells
    // in that same order.
    QStringList extra;
    for (const auto *channel : vehicleColumns)
        extra.append(channel->csvHeader);
    if (heartRate)
        extra.append(QStringLiteral("Heart Rate (bpm)"));
    for (const auto &column : canColumns)
        extra.append(column.unit.isEmpty() ? column.header : column.header + QLatin1String(" (") + column.unit + QLatin1Char(')'));

    QString out;
    out += QLatin1String("# RaceRender Data: Quintrel\n");
    out += QLatin1String("# Track: ") + summary.trackName + QLatin1Char('\n');
    out += QLatin1String("Time,Latitude,Longitude,Altitude (m),Speed (Km/h),Heading,Accel X,Accel Y,");
    if (withAccelZ)
        out += QLatin1String("Accel Z,");
    out += QLatin1String("Lap,");
    if (!extra.isEmpty())
        out += extra.join(QLatin1Char(',')) + QLatin1Char(',');
    out += QLatin1String("Accuracy (m),Satellites,HDOP\n");

    const LapLookup laps(summary.laps);
    // Kept across rows so the vehicle samples are scanned once overall, not once per GPS row.
    int obdIndex = 0;
    const QString comma = QStringLiteral(",");
    for (int i = 0; i < gpsSamples.size(); ++i) {
        const auto sample = gpsSamples[i];
        if (!hasUsableGps(sample))
            continue;
        const qint64 t = sample.elapsedMs();
        out += interopFixed(static_cast<double>(t) / 1000.0, 3) + comma;
        out += interopFixed(*sample.latitude(), 7) + comma;
        out += interopFixed(*sample.longitude(), 7) + comma;
        // A missing altitude, speed or heading is written as 0, unlike the joined columns and the
        // last three, which stay blank.
        out += interopFixed(sample.altitudeMetres().value_or(0), 2) + comma;
        out += interopFixed(sample.speedKph().value_or(0), 3) + comma;
        out += interopFixed(sample.headingDegrees().value_or(0), 2) + comma;
        out += accelerationCell(sample.accelerationXMetresPerSecondSquared(), false) + comma;
        out += accelerationCell(sample.accelerationYMetresPerSecondSquared(), true) + comma;
        if (withAccelZ)
            out += accelerationCell(sample.accelerationZMetresPerSecondSquared(), false) + comma;
        out += QString::number(laps.numberAt(t)) + comma;

        // Stops at the last vehicle sample not later than t. With samples at 0, 100 and 200 ms and
        // t at 150, the index rests on 1; among equal times the last one wins.
        while (obdIndex + 1 < obdSamples.size() && obdSamples[obdIndex + 1].elapsedMs() <= t)
            ++obdIndex;
        std::optional<SessionTelemetrySample> inForce;
        // The index starts at 0 even when the first sample is still in the future, so its time is
        // checked again and the vehicle cells stay blank until then.
        if (!obdSamples.empty() && obdSamples[obdIndex].elapsedMs() <= t)
            inForce = obdSamples[obdIndex];
        for (const auto *channel : vehicleColumns) {
            if (inForce) {
                if (const auto value = channel->read(*inForce))
                    out += interopFixed(*value, channel->decimals);
            }
            // Written whether or not there was a value, so that a gap leaves an empty cell and
            // later columns do not shift left.
            out += comma;
        }
        if (heartRate) {
            const int index = heartRate->fill.indexAt(t);
            if (index >= 0) {
                const auto reading = heartRate->samples[index];
                // A reading expires once it is older than the hold window. If the window were 5000
                // ms, a reading at 1000 would fill rows up to 6000 and leave 6001 blank. Vehicle
                // and CAN values have no such limit here.
                if (t - reading.elapsedMs() <= heartRate->holdWindowMs)
                    out += QString::number(reading.heartRateBpm());
            }
            out += comma;
        }
        for (auto &column : canColumns) {
            if (const auto value = column.valueAt(t))
                out += interopFixed(*value, 3);
            out += comma;
        }
        if (const auto accuracy = sample.horizontalAccuracyMetres())
            out += interopFixed(*accuracy, 2);
        out += comma;
        if (const auto sats = sample.satelliteCount())
            out += QString::number(*sats);
        out += comma;
        if (const auto hdop = sample.positionDilutionOfPrecision())
            out += interopFixed(*hdop, 2);
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace quintrel
