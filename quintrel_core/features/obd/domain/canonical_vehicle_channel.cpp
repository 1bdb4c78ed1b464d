/*
 * Gives the canonical channels and the unit conversions their fixed ids, units and limits through
 * two tables indexed by enumerator value, and brings source readings onto the channel units.
 * suggestConversionFor normalizes the source unit, compares it with the channel's own and names a
 * conversion; applyCanUnitConversion does the arithmetic, and isPlausibleReading expects a value
 * already in the channel's unit. A suggestion of none covers both a unit that already fits and one
 * that is not recognized, so it does not prove that the units agree.
 */
#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"

#include "quintrel_core/platform/geo/geo_units.h"

#include <array>

namespace quintrel {
namespace {

// Rows must stand in the order of CanonicalVehicleChannel, because the lookup casts the enumerator
// to an index. A row too many fails to compile, but a missing one leaves a null id at the end and
// a swapped pair goes unnoticed.
constexpr std::array<CanonicalVehicleChannelInfo, kCanonicalVehicleChannelCount> kCanonicalChannels{{
    {"rpm", "rpm", 0, 20000},
    {"speed_kph", "km/h", 0, 500},
    {"throttle_percent", "%", 0, 100},
    {"accelerator_pedal_percent", "%", 0, 100},
    {"brake_percent", "%", 0, 100},
    {"coolant_temperature_c", "°C", -40, 215},
    {"oil_temperature_c", "°C", -40, 215},
    {"intake_air_temperature_c", "°C", -40, 215},
    {"ambient_air_temperature_c", "°C", -40, 100},
    {"battery_voltage", "V", 0, 36},
    {"engine_load_percent", "%", 0, 100},
    {"fuel_level_percent", "%", 0, 100},
    {"manifold_absolute_pressure_kpa", "kPa", 0, 500},
    {"manifold_relative_pressure_kpa", "kPa", -110, 400},
    {"barometric_pressure_kpa", "kPa", 30, 120},
    {"tyre_pressure_fl_kpa", "kPa", 0, 1000},
    {"tyre_pressure_fr_kpa", "kPa", 0, 1000},
    {"tyre_pressure_rl_kpa", "kPa", 0, 1000},
    {"tyre_pressure_rr_kpa", "kPa", 0, 1000},
    {"tyre_temperature_fl_c", "°C", -40, 200},
    {"tyre_temperature_fr_c", "°C", -40, 200},
    {"tyre_temperature_rl_c", "°C", -40, 200},
    {"tyre_temperature_rr_c", "°C", -40, 200},
    {"gear", "", 1, 12},
}};

struct CanUnitConversionInfo {
    const char *id;
    bool requiresFullScale;
};

// Same rule as above: row order follows CanUnitConversion, and kCanUnitConversionCount must grow
// with it.
constexpr std::array<CanUnitConversionInfo, kCanUnitConversionCount> kCanUnitConversions{{
    {"none", false},
    {"mph_to_kph", false},
    {"ms_to_kph", false},
    {"f_to_c", false},
    {"k_to_c", false},
    {"fraction_to_percent", false},
    {"bar_to_kpa", false},
    {"mbar_to_kpa", false},
    {"psi_to_kpa", false},
    {"mpa_to_kpa", false},
    {"percent_of_full_scale", true},
}};

bool isOneOf(const QString &text, std::initializer_list<const char *> options)
{
    for (const char *option : options)
        if (text == QLatin1String(option))
            return true;
    return false;
}

// Only these three channels fix what their pressure is measured against. The others, tyre
// pressures included, answer nothing.
std::optional<PressureReference> expectedReference(CanonicalVehicleChannel channel)
{
    switch (channel) {
    case CanonicalVehicleChannel::manifoldRelativePressureKpa: return PressureReference::gauge;
    case CanonicalVehicleChannel::manifoldAbsolutePressureKpa:
    case CanonicalVehicleChannel::barometricPressureKpa: return PressureReference::absolute;
    default: return std::nullopt;
    }
}

} // namespace

const CanonicalVehicleChannelInfo &canonicalVehicleChannelInfo(CanonicalVehicleChannel channel)
{
    // No bounds check: the argument must be a declared enumerator.
    return kCanonicalChannels[static_cast<size_t>(channel)];
}

QString canonicalVehicleChannelId(CanonicalVehicleChannel channel)
{
    return QString::fromUtf8(canonicalVehicleChannelInfo(channel).id);
}

QString canonicalVehicleChannelUnit(CanonicalVehicleChannel channel)
{
    return QString::fromUtf8(canonicalVehicleChannelInfo(channel).unit);
}

bool isPlausibleReading(CanonicalVehicleChannel channel, double value)
{
    const auto &info = canonicalVehicleChannelInfo(channel);
    // Both limits count as plausible, and NaN fails both comparisons, so it is refused. For the
    // gear channel 1 to 12 pass and 0 does not.
    return value >= info.minPlausible && value <= info.maxPlausible;
}

QString canUnitConversionId(CanUnitConversion conversion)
{
    return QString::fromLatin1(kCanUnitConversions[static_cast<size_t>(conversion)].id);
}

bool requiresFullScale(CanUnitConversion conversion)
{
    return kCanUnitConversions[static_cast<size_t>(conversion)].requiresFullScale;
}

double applyCanUnitConversion(CanUnitConversion conversion, double x)
{
    switch (conversion) {
    case CanUnitConversion::mphToKph: return x * kKphPerMph;
    case CanUnitConversion::metersPerSecondToKph: return x * 3.6;
    // 212 °F gives 180 * 5 / 9 = 100 °C. x is a double, so the division does not truncate.
    case CanUnitConversion::fahrenheitToCelsius: return (x - 32) * 5 / 9;
    case CanUnitConversion::kelvinToCelsius: return x - 273.15;
    case CanUnitConversion::fractionToPercent: return x * 100;
    case CanUnitConversion::barToKpa: return x * 100;
    // One millibar is one hectopascal, or 0.1 kPa: 1013 becomes 101.3.
    case CanUnitConversion::millibarToKpa: return x * 0.1;
    case CanUnitConversion::psiToKpa: return x * 6.894757293168361;
    case CanUnitConversion::megapascalToKpa: return x * 1000;
    // Both leave the reading unchanged; for percentOfFullScale the scaling needs the sensor's full
    // scale, which is not passed in here.
    case CanUnitConversion::none:
    case CanUnitConversion::percentOfFullScale: break;
    }
    return x;
}

QString normalizeVehicleUnit(const QString &unit)
{
    // "Temperature: °C" ends as "c". The second trim is needed because dropping the prefix and the
    // degree sign can expose new spaces.
    QString t = unit.trimmed().toLower();
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        t = t.mid(colon + 1);
    t.remove(QChar(0x00B0));
    return t.trimmed();
}

std::optional<NamedPressureReference> namedPressureReference(const QString &t)
{
    // The shortest suffixed units, such as "psig", have four characters. Plain "kpa" ends in "a"
    // too, but stops here and is not read as absolute.
    if (t.size() <= 3)
        return std::nullopt;
    const QString base = t.left(t.size() - 1);
    if (!isOneOf(base, {"psi", "bar", "kpa"}))
        return std::nullopt;
    const QChar last = t.back();
    if (last == QLatin1Char('g'))
        return NamedPressureReference{base, PressureReference::gauge};
    if (last == QLatin1Char('a'))
        return NamedPressureReference{base, PressureReference::absolute};
    return std::nullopt;
}

// The channel's canonical unit selects which source units are considered, so the same text can
// lead to different answers: "bar" gives barToKpa on a kPa channel but percentOfFullScale on a
// percent channel.
CanUnitConversion suggestConversionFor(CanonicalVehicleChannel channel, const QString &sourceUnit)
{
    QString t = normalizeVehicleUnit(sourceUnit);
    const QString unit = canonicalVehicleChannelUnit(channel);
    if (unit == QLatin1String("km/h")) {
        if (t == QLatin1String("mph"))
            return CanUnitConversion::mphToKph;
        if (isOneOf(t, {"m/s", "mps"}))
            return CanUnitConversion::metersPerSecondToKph;
        return CanUnitConversion::none;
    }
    // Decoded as UTF-8 because the degree sign takes two bytes there; a Latin-1 comparison would
    // see two characters and not match.
    if (unit == QString::fromUtf8("°C")) {
        if (isOneOf(t, {"f", "degf", "deg f", "fahrenheit"}))
            return CanUnitConversion::fahrenheitToCelsius;
        if (isOneOf(t, {"k", "kelvin"}))
            return CanUnitConversion::kelvinToCelsius;
        return CanUnitConversion::none;
    }
    if (unit == QLatin1String("kPa")) {
        if (const auto named = namedPressureReference(t)) {
            // Gauge and absolute readings differ by the atmospheric pressure, which no scale
            // factor corrects, so a mismatch suggests nothing. "psig" fits the relative manifold
            // channel but not the absolute one. A channel without an expected reference differs
            // from both, so suffixed units give none there as well.
            if (expectedReference(channel) != named->reference)
                return CanUnitConversion::none;
            // With the reference settled, "psig" goes on as "psi" through the comparisons below.
            t = named->base;
        }
        if (t == QLatin1String("bar"))
            return CanUnitConversion::barToKpa;
        if (isOneOf(t, {"mbar", "hpa"}))
            return CanUnitConversion::millibarToKpa;
        if (t == QLatin1String("psi"))
            return CanUnitConversion::psiToKpa;
        if (t == QLatin1String("mpa"))
            return CanUnitConversion::megapascalToKpa;
        return CanUnitConversion::none;
    }
    if (unit == QLatin1String("%")) {
        // A pressure cannot become a percentage without knowing which pressure means 100 %, so the
        // answer is the conversion for which requiresFullScale is true.
        if (isOneOf(t, {"bar", "mbar", "kpa", "psi", "mpa"}))
            return CanUnitConversion::percentOfFullScale;
        if (isOneOf(t, {"ratio", "fraction"}))
            return CanUnitConversion::fractionToPercent;
        return CanUnitConversion::none;
    }
    return CanUnitConversion::none;
}

} // namespace quintrel
