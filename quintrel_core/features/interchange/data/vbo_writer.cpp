/*
 * Turns one session into the text of a VBO file: a creation line, then the header, units,
 * comments, column names and data sections, built up in a single string. encodeVbo first settles
 * which optional columns the session has, then walks the GPS samples once and writes one row per
 * group that falls in the same centisecond. Vehicle, heart-rate and CAN-bus values are looked up
 * for the time of each row, so GPS alone decides how many rows there are. The small formatters
 * above it give the numbers their fixed widths.
 */
#include "quintrel_core/features/interchange/data/vbo_writer.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/heart_rate/domain/session_heart_rate_sample.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/interchange/data/interop_alignment.h"
#include "quintrel_core/features/interchange/data/interop_vehicle_channel.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <QtCore/QRegularExpression>

#include <cmath>

namespace quintrel {

namespace {

// 24 hours of 360,000 centiseconds; times of day wrap at this value.
constexpr qint64 kCentisecondsPerDay = 8'640'000;
const QString kEol = QStringLiteral("\r\n");

QString p2(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Zeros go in front of the whole text, so a sign has to be added afterwards. Text already at the
// width or beyond comes back unchanged.
QString leftPadded(const QString &text, int width)
{
    return text.size() >= width ? text : QString(width - text.size(), QLatin1Char('0')) + text;
}

struct ExtraColumn {
    QString name;
    QString unit;
};

} // namespace

// The sign is chosen from the rounded digits, not from the value: -0.001 with two decimals has
// only zeros left and is written with "+", so "-0.00" cannot appear. The sign counts towards the
// width: 12.5 with two decimals and width 9 gives "+00012.50". With isSigned false the "+" is left
// out, but a negative value still gets its "-".
QString vboFixed(int decimals, int width, double value, bool isSigned)
{
    const QString magnitude = interopFixed(std::fabs(value), decimals);
    QString sign = isSigned ? QStringLiteral("+") : QString();
    if (value < 0) {
        for (QChar c : magnitude) {
            if (c.isDigit() && c != QLatin1Char('0')) {
                sign = QStringLiteral("-");
                break;
            }
        }
    }
    return sign + leftPadded(magnitude, width - static_cast<int>(sign.size()));
}

// Expects 0 to 8,639,999, which centisecondOf ensures for the rows. For 4,530,612 the hours are
// 12, the minutes 35 and the remaining 612 centiseconds 6.12 seconds, giving "123506.12".
QString vboTime(qint64 c)
{
    const int hours = static_cast<int>(c / 360'000);
    const int minutes = static_cast<int>((c % 360'000) / 6'000);
    const double seconds = static_cast<double>(c % 6'000) / 100.0;
    return p2(hours) + p2(minutes) + leftPadded(interopFixed(seconds, 2), 5);
}

// Column names and data cells are separated by single spaces, so a space inside a name would shift
// the columns after it.
QString vboSafe(const QString &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString out = text.trimmed();
    out.replace(whiteSpace, QStringLiteral("_"));
    return out;
}

QString encodeVbo(const SessionCanBusChannelData &canBusChannels, const GpsSampleList &gpsSamples,
                  const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                  const SessionRecordingSummary &summary)
{
    const QDate startDate = summary.startedAt.date();
    const QTime startTime = summary.startedAt.time();
    const auto vehicleColumns = presentVehicleChannels(obdSamples);
    auto heartRate = heartRateCursor(heartRateSamples, gpsSamples);
    auto canColumns = canBusCursors(canBusChannels);
    const bool withLaps = !summary.laps.isEmpty();

    // The order in which columns are added here is the order in which each data row must write its
    // cells: lap, vehicle, heart rate, CAN bus. Change one and the other has to follow.
    std::vector<ExtraColumn> extra;
    if (withLaps)
        extra.push_back({QStringLiteral("Lap"), QString()});
    for (const auto *channel : vehicleColumns)
        extra.push_back({channel->vboName, channel->unit});
    if (heartRate)
        extra.push_back({QStringLiteral("HeartRate(bpm)"), QStringLiteral("bpm")});
    // The name carries the unit in brackets, both made free of spaces: header "Oil Temp" with unit
    // "deg C" becomes "Oil_Temp(deg_C)". The units section has one unit per line and keeps the
    // unit as it came.
    for (const auto &column : canColumns) {
        const QString safeUnit = vboSafe(column.unit);
        extra.push_back({safeUnit.isEmpty() ? vboSafe(column.header)
                                            : vboSafe(column.header) + QLatin1Char('(') + safeUnit + QLatin1Char(')'),
                         column.unit});
    }

    QString out;
    // Only an estimate to save reallocations; the string still grows if rows turn out longer.
    out.reserve(1024 + gpsSamples.size() * 120);
    out += QLatin1String("File created on ") + p2(startDate.day()) + QLatin1Char('/') + p2(startDate.month()) +
           QLatin1Char('/') + QString::number(startDate.year()) + QLatin1String(" at ") + p2(startTime.hour()) +
           QLatin1Char(':') + p2(startTime.minute()) + QLatin1Char(':') + p2(startTime.second()) + kEol;
    out += kEol;
    out += QLatin1String("[header]") + kEol;
    for (const char *name : {"satellites", "time", "latitude", "longitude", "velocity kmh", "heading", "height",
                             "long accel g", "lat accel g"})
        out += QLatin1String(name) + kEol;
    for (const auto &column : extra)
        out += column.name + kEol;
    // Units are listed for the extra columns alone, with "(null)" holding the line of a column
    // without one so that the lines stay in step with the names.
    if (!extra.empty()) {
        out += kEol + QLatin1String("[channel units]") + kEol;
        for (const auto &column : extra)
            out += (column.unit.isEmpty() ? QStringLiteral("(null)") : column.unit) + kEol;
    }
    out += kEol + QLatin1String("[comments]") + kEol + QLatin1String("Created by Quintrel") + kEol;
    out += QLatin1String("Track: ") + summary.trackName + kEol;
    out += kEol + QLatin1String("[column names]") + kEol;
    out += QLatin1String("sats time lat long velocity heading height LongAcc LatAcc");
    for (const auto &column : extra)
        out += QLatin1Char(' ') + column.name;
    out += kEol;
    out += kEol + QLatin1String("[data]") + kEol;

    const qint64 d0 = ((startTime.hour() * 3600LL + startTime.minute() * 60LL + startTime.second()) * 1000LL) +
                      startTime.msec();
    // Adding 5 ms before the division rounds to the nearest centisecond. The double modulo keeps
    // the result within one day, also for a negative sum: 86,399,996 ms rounds to 8,640,000 and
    // wraps to 0, the start of the next day.
    auto centisecondOf = [d0](qint64 elapsedMs) {
        const qint64 c = static_cast<qint64>(std::floor(static_cast<double>(d0 + elapsedMs + 5) / 10.0));
        return ((c % kCentisecondsPerDay) + kCentisecondsPerDay) % kCentisecondsPerDay;
    };

    const LapLookup laps(summary.laps);
    int obdIndex = 0;
    QHash<QString, double> remembered;
    std::vector<SessionGpsSample> group;
    const int count = gpsSamples.size();
    int begin = 0;
    // Collects neighbouring samples of the same centisecond. With a start at midnight, 1000 ms and
    // 1004 ms both give 100 and share a row, while 1005 ms gives 101 and opens the next.
    while (begin < count) {
        const qint64 centisecond = centisecondOf(gpsSamples[begin].elapsedMs());
        group.clear();
        int end = begin;
        while (end < count) {
            auto sample = gpsSamples[end];
            if (centisecondOf(sample.elapsedMs()) != centisecond)
                break;
            group.push_back(std::move(sample));
            ++end;
        }
        // Moved on before the position check, since the continue below would otherwise repeat the
        // same group forever.
        begin = end;

        // The newest usable position in the group stands for the row; a group without one writes
        // no row. The pointer refers into group, which must not change until the row is done.
        const SessionGpsSample *position = nullptr;
        for (auto it = group.rbegin(); it != group.rend(); ++it) {
            if (hasUsableGps(*it)) {
                position = &*it;
                break;
            }
        }
        if (!position)
            continue;
        // Finds the newest sample in the group that has the field, separately for each field, so
        // one row may join the speed of one sample with the height of an earlier one.
        auto held = [&group](auto getter) -> decltype(getter(group.front())) {
            for (auto it = group.rbegin(); it != group.rend(); ++it) {
                if (auto value = getter(*it))
                    return value;
            }
            return std::nullopt;
        };
        const qint64 t = group.back().elapsedMs();

        qint64 sats = held([](const SessionGpsSample &s) { return s.satelliteCount(); }).value_or(0);
        // The mere presence of a correction age sets this bit, whatever the age: 9 satellites are
        // then written as 137.
        if (held([](const SessionGpsSample &s) { return s.differentialCorrectionAge(); }))
            sats |= 128;
        const double speed = held([](const SessionGpsSample &s) { return s.speedKph(); }).value_or(0);
        const double heading = held([](const SessionGpsSample &s) { return s.headingDegrees(); }).value_or(0);
        const double height = held([](const SessionGpsSample &s) { return s.altitudeMetres(); }).value_or(0);
        const double longAcc =
            held([](const SessionGpsSample &s) { return s.accelerationXMetresPerSecondSquared(); }).value_or(0);
        double latAcc = held([](const SessionGpsSample &s) { return s.accelerationYMetresPerSecondSquared(); }).value_or(0);
        // Zero is left alone so that negating it does not make a negative zero.
        if (latAcc != 0)
            latAcc = -latAcc;

        out += leftPadded(QString::number(sats), 3);
        out += QLatin1Char(' ') + vboTime(centisecond);
        // Coordinates are written in minutes: 48.5 degrees become "+02910.00000". Longitude is
        // also negated, so 9.25 degrees east become "-00555.00000".
        out += QLatin1Char(' ') + vboFixed(5, 12, *position->latitude() * 60.0);
        const double longitudeMinutes = *position->longitude() * 60.0;
        out += QLatin1Char(' ') + vboFixed(5, 12, longitudeMinutes != 0 ? -longitudeMinutes : longitudeMinutes);
        out += QLatin1Char(' ') + vboFixed(3, 7, speed, false);
        out += QLatin1Char(' ') + vboFixed(2, 6, heading, false);
        out += QLatin1Char(' ') + vboFixed(2, 9, height);
        out += QLatin1Char(' ') + vboFixed(3, 6, longAcc / kStandardGravity);
        out += QLatin1Char(' ') + vboFixed(3, 6, latAcc / kStandardGravity);
        if (withLaps)
            out += QLatin1Char(' ') + QString::number(laps.numberAt(t));

        // The index only moves forward, which relies on both lists being in ascending time. With
        // vehicle samples at 0, 100 and 250 ms, a row at 200 ms uses the one at 100. Before the
        // first sample there is no current one.
        while (obdIndex + 1 < obdSamples.size() && obdSamples[obdIndex + 1].elapsedMs() <= t)
            ++obdIndex;
        std::optional<SessionTelemetrySample> current;
        if (!obdSamples.empty() && t >= obdSamples[obdIndex].elapsedMs())
            current = obdSamples[obdIndex];
        // A channel missing from the current sample repeats the last value written from a real
        // reading, and is 0 until there has been one.
        for (const auto *channel : vehicleColumns) {
            std::optional<double> value = current ? channel->read(*current) : std::nullopt;
            if (value)
                remembered.insert(channel->key, *value);
            else if (auto known = remembered.constFind(channel->key); known != remembered.constEnd())
                value = *known;
            out += QLatin1Char(' ') + interopFixed(value.value_or(0), channel->decimals);
        }
        if (heartRate) {
            // A negative index falls back to the first heart-rate sample, so early rows show its
            // value and not 0.
            const int index = heartRate->fill.indexAt(t);
            out += QLatin1Char(' ') + QString::number(heartRate->samples[index < 0 ? 0 : index].heartRateBpm());
        }
        for (auto &column : canColumns)
            out += QLatin1Char(' ') + interopFixed(column.valueAt(t).value_or(0), 3);
        out += kEol;
    }
    return out;
}

} // namespace quintrel
