/*
 * Ties each recorded channel to its stored name, its unit and the place its value comes from: a
 * vehicle column, a GPS field or a calculation. The enumerator's integer value indexes the two
 * tables, while switches choose the sample fields. The two read functions look up the column or
 * field first and then ask the sample for it, so an absent value stays absent instead of turning
 * into zero. Trace ids are built from the names and parsed back by searching the same table, which
 * keeps both directions in step.
 */
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/session/domain/session_channels.h"

namespace quintrel {

namespace {

// The position is the enumerator's value, so the order must follow RecordedLapChannel exactly.
// Swapping two entries compiles, but makes stored ids resolve to the wrong channel.
constexpr std::array<const char16_t *, kRecordedLapChannelCount> kNames = {
    u"coolantTemperature", u"intakeAirTemperature", u"ambientAirTemperature", u"oilTemperature",
    u"batteryVoltage",     u"engineLoad",           u"fuelLevel",             u"fuelRate",
    u"manifoldPressure",   u"manifoldRelativePressure", u"barometricPressure", u"massAirFlow",
    u"timingAdvance",      u"tyrePressureFl",       u"tyrePressureFr",        u"tyrePressureRl",
    u"tyrePressureRr",     u"tyreTemperatureFl",    u"tyreTemperatureFr",     u"tyreTemperatureRl",
    u"tyreTemperatureRr",  u"altitude",             u"heading",               u"yawRate",
};

// Parallel to kNames: index 7 is fuelRate and gives L/h, index 23 is yawRate and gives deg/s. A
// channel added to the enum needs an entry at the same position here, since a short list would
// leave a null pointer at the end.
constexpr std::array<const char16_t *, kRecordedLapChannelCount> kLapChannelUnits = {
    u"°C", u"°C", u"°C", u"°C", u"V", u"%", u"%", u"L/h", u"kPa", u"kPa", u"kPa", u"g/s",
    u"°", u"kPa", u"kPa", u"kPa", u"kPa", u"°C", u"°C", u"°C", u"°C", u"m", u"°", u"deg/s",
};

// Widens an integer reading so that both column kinds share one result type; a missing reading
// stays missing.
std::optional<double> asReal(std::optional<qint64> value)
{
    return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

} // namespace

QString recordedLapChannelUnit(RecordedLapChannel channel)
{
    return QString::fromUtf16(kLapChannelUnits[static_cast<size_t>(channel)]);
}

// Must name the same channels as recordedLapChannelGpsField, which picks the field for each of
// them.
bool recordedLapChannelFromGps(RecordedLapChannel channel)
{
    return channel == RecordedLapChannel::altitude || channel == RecordedLapChannel::heading
        || channel == RecordedLapChannel::yawRate;
}

std::optional<std::variant<ObdRealField, ObdIntField>> recordedLapChannelObdColumn(RecordedLapChannel channel)
{
    using C = RecordedLapChannel;
    switch (channel) {
    case C::coolantTemperature: return ObdIntField::coolantTemperatureCelsius;
    case C::intakeAirTemperature: return ObdIntField::intakeAirTemperatureCelsius;
    case C::ambientAirTemperature: return ObdIntField::ambientAirTemperatureCelsius;
    case C::oilTemperature: return ObdIntField::oilTemperatureCelsius;
    case C::batteryVoltage: return ObdRealField::batteryVoltage;
    case C::engineLoad: return ObdRealField::engineLoadPercent;
    case C::fuelLevel: return ObdRealField::fuelLevelPercent;
    case C::fuelRate: return ObdRealField::fuelRateLitresPerHour;
    case C::manifoldPressure: return ObdIntField::manifoldAbsolutePressureKpa;
    case C::barometricPressure: return ObdRealField::barometricPressureKpa;
    case C::massAirFlow: return ObdRealField::massAirFlowGramsPerSecond;
    case C::timingAdvance: return ObdRealField::timingAdvanceDegrees;
    case C::tyrePressureFl: return ObdRealField::tyrePressureFlKpa;
    case C::tyrePressureFr: return ObdRealField::tyrePressureFrKpa;
    case C::tyrePressureRl: return ObdRealField::tyrePressureRlKpa;
    case C::tyrePressureRr: return ObdRealField::tyrePressureRrKpa;
    case C::tyreTemperatureFl: return ObdRealField::tyreTemperatureFlCelsius;
    case C::tyreTemperatureFr: return ObdRealField::tyreTemperatureFrCelsius;
    case C::tyreTemperatureRl: return ObdRealField::tyreTemperatureRlCelsius;
    case C::tyreTemperatureRr: return ObdRealField::tyreTemperatureRrCelsius;
    // These channels have no single vehicle column. They are listed instead of falling under a
    // default, so a compiler that checks enum switches can point out a new channel left without a
    // case.
    case C::manifoldRelativePressure:
    case C::altitude:
    case C::heading:
    case C::yawRate: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> readRecordedLapChannel(RecordedLapChannel channel, const SessionTelemetrySample &s)
{
    // Has to come before the column lookup, which yields none for this channel and would end the
    // read without a value.
    if (channel == RecordedLapChannel::manifoldRelativePressure)
        return SessionChannels::manifoldRelativePressureKpaFor(s);
    const auto column = recordedLapChannelObdColumn(channel);
    if (!column)
        return std::nullopt;
    if (const auto *real = std::get_if<ObdRealField>(&*column))
        return s.real(*real);
    // The variant holds one of two kinds, so once the real kind is ruled out this get cannot
    // throw.
    return asReal(s.integer(std::get<ObdIntField>(*column)));
}

std::optional<GpsRealField> recordedLapChannelGpsField(RecordedLapChannel channel)
{
    switch (channel) {
    case RecordedLapChannel::altitude: return GpsRealField::altitudeMetres;
    case RecordedLapChannel::heading: return GpsRealField::headingDegrees;
    case RecordedLapChannel::yawRate: return GpsRealField::rotationRateZDegreesPerSecond;
    default: return std::nullopt;
    }
}

std::optional<double> readRecordedLapChannelGps(RecordedLapChannel channel, const SessionGpsSample &s)
{
    const auto field = recordedLapChannelGpsField(channel);
    return field ? s.real(*field) : std::nullopt;
}

QString recordedTraceSeriesId(RecordedLapChannel channel)
{
    return QStringLiteral("recorded.") + enumName(channel);
}

QString formatGear(std::optional<qint64> gear)
{
    return gear ? QString::number(*gear) : QStringLiteral("--");
}

QString enumName(RecordedLapChannel channel)
{
    return QString::fromUtf16(kNames[static_cast<size_t>(channel)]);
}

std::optional<RecordedLapChannel> recordedLapChannelNamed(QStringView name)
{
    // Linear search with an exact, case-sensitive match; the index found is the enumerator's
    // value, the reverse of enumName.
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (name == QStringView(kNames[i]))
            return static_cast<RecordedLapChannel>(i);
    }
    return std::nullopt;
}

std::optional<RecordedLapChannel> recordedChannelForTraceId(QStringView id)
{
    constexpr QStringView prefix = u"recorded.";
    if (!id.startsWith(prefix))
        return std::nullopt;
    // "recorded.oilTemperature" leaves "oilTemperature", found at index 3. The bare prefix leaves
    // an empty name, which matches no entry.
    return recordedLapChannelNamed(id.mid(prefix.size()));
}

QString overlayExtraChannelLabel(const QString &id)
{
    const qsizetype dot = id.lastIndexOf(u'.');
    // An id without a dot, or with its last dot at the very end, is used whole. "extra.oil_temp"
    // becomes "oil temp", while "extra.__" trims down to nothing and so falls back to the full id.
    QString part = (dot < 0 || dot == id.size() - 1) ? id : id.mid(dot + 1);
    part.replace(u'_', u' ');
    part = part.trimmed();
    return part.isEmpty() ? id : part;
}

} // namespace quintrel
