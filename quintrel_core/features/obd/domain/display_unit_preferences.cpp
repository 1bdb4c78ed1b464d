/*
 * Turns a channel's source unit text into a quantity with the scale and offset to its canonical
 * unit (km/h, °C or kPa), and from there into the unit the user prefers. parseUnit cleans the
 * text, resolveChannelUnit looks it up, and formatChannelValue applies the scale, the preference
 * and the number of digits. Labels and formatted values rest on the same resolution, so they agree
 * as long as callers pass the same unit and channel name to both. A unit that does not resolve
 * keeps its own text.
 */
#include "quintrel_core/features/obd/domain/display_unit_preferences.h"

#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QRegularExpression>

namespace quintrel {
namespace {

const QChar kDegree(0x00B0);

// normalized is lower-cased for the table lookup; literal keeps its case, which alone separates
// "MPa" from "mPa". Both are empty when the unit is refused.
struct ParsedUnit {
    QString normalized;
    QString literal;
};

ParsedUnit parseUnit(const QString &unit, const std::optional<QString> &channelName)
{
    QString literal = unit.trimmed();
    QString lower = literal.toLower();
    QString quantityWord;
    const qsizetype colon = lower.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        // The word before the colon is kept as evidence: "Temperature: C" is accepted even without
        // a degree sign.
        quantityWord = lower.left(colon).trimmed();
        lower = lower.mid(colon + 1);
        literal = literal.mid(colon + 1);
    }
    lower = lower.trimmed();
    // Must be read before the sign is removed below.
    const bool hadDegree = lower.contains(kDegree);
    const QString normalized = QString(lower).remove(kDegree).trimmed();
    literal = literal.remove(kDegree).trimmed();
    // A bare "c", "f" or "k" could mean something other than a temperature, so it needs a degree
    // sign, a temperature prefix or a telling channel name. "C" passes on "CoolantTemp" and is
    // refused on "Charge"; spellings such as "degc" skip this test.
    if ((normalized == QLatin1String("c") || normalized == QLatin1String("f") || normalized == QLatin1String("k")) && !hadDegree) {
        const bool evidence = quantityWord == QLatin1String("temperature") || quantityWord == QLatin1String("temp")
            || (channelName && channelNameNamesTemperature(*channelName));
        if (!evidence)
            return {};
    }
    return {normalized, literal};
}

struct TableEntry {
    const char *names;  // space-free names separated by '|'
    VehicleQuantity quantity;
    double scale;
    double offset;
};

// canonical = value * scale + offset. For 212 °F that is about 117.78 - 17.78 = 100 °C. "psig"
// shares the row of "psi", so no atmospheric pressure is added.
const TableEntry kDisplayUnits[] = {
    {"c|degc|deg c|celsius|centigrade", VehicleQuantity::temperature, 1, 0},
    {"f|degf|deg f|fahrenheit", VehicleQuantity::temperature, 0.5555555555555556, -17.77777777777778},
    {"k|kelvin", VehicleQuantity::temperature, 1, -273.15},
    {"kpa", VehicleQuantity::pressure, 1, 0},
    {"hpa|mbar", VehicleQuantity::pressure, 0.1, 0},
    {"bar", VehicleQuantity::pressure, 100, 0},
    {"psi|psig", VehicleQuantity::pressure, 6.894757293168361, 0},
    {"km/h|kmh|kph|kmph", VehicleQuantity::speed, 1, 0},
    {"mph", VehicleQuantity::speed, kKphPerMph, 0},
    {"m/s|mps", VehicleQuantity::speed, 3.6, 0},
    {"kt|kts|knot|knots", VehicleQuantity::speed, kKphPerKnot, 0},
};

} // namespace

bool channelNameNamesTemperature(const QString &channelName)
{
    // Marks word borders while the case still shows them: "oilTemp" becomes "oil Temp". The second
    // pattern splits a run of capitals before its last letter, so "ECUTemp" becomes "ECU Temp".
    static const QRegularExpression lowerThenUpper(QStringLiteral("([a-z0-9])([A-Z])"));
    static const QRegularExpression capitalsThenWord(QStringLiteral("([A-Z]+)([A-Z][a-z])"));
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
    QString spaced = channelName;
    spaced.replace(lowerThenUpper, QStringLiteral("\\1 \\2"));
    spaced.replace(capitalsThenWord, QStringLiteral("\\1 \\2"));
    const QStringList words = spaced.toLower().split(separators, Qt::SkipEmptyParts);
    // Testing the start of each word instead of searching the whole name keeps "attempts" from
    // counting as a temperature.
    for (const QString &word : words)
        if (word.startsWith(QLatin1String("temp")) || word.startsWith(QLatin1String("thermo")))
            return true;
    return false;
}

std::optional<ChannelUnitResolution> resolveChannelUnit(const QString &unit, const std::optional<QString> &channelName)
{
    const ParsedUnit parsed = parseUnit(unit, channelName);
    if (parsed.normalized.isEmpty())
        return std::nullopt;
    // Pa and MPa differ from the milli units only by case, so only their exact spelling counts.
    if (parsed.literal == QLatin1String("Pa"))
        return ChannelUnitResolution{VehicleQuantity::pressure, 0.001, 0};
    if (parsed.literal == QLatin1String("MPa"))
        return ChannelUnitResolution{VehicleQuantity::pressure, 1000, 0};
    // Other casings, such as "mpa" or "PA", are ambiguous and stay unresolved rather than risk a
    // wrong power of ten.
    if (parsed.normalized == QLatin1String("pa") || parsed.normalized == QLatin1String("mpa"))
        return std::nullopt;
    // Names are compared whole, inner spaces included, so "deg c" matches but "barg" does not
    // match "bar".
    for (const auto &entry : kDisplayUnits)
        for (const auto &name : QString::fromLatin1(entry.names).split(QLatin1Char('|')))
            if (parsed.normalized == name)
                return ChannelUnitResolution{entry.quantity, entry.scale, entry.offset};
    return std::nullopt;
}

QString ChannelDisplayValue::textWithUnit() const
{
    if (unit.isEmpty())
        return text;
    // Degree units follow the number directly, as in "85°C"; others get a space, as in "85 km/h".
    if (unit.startsWith(kDegree))
        return text + unit;
    return text + QLatin1Char(' ') + unit;
}

QString DisplayUnitPreferences::labelFor(VehicleQuantity quantity) const
{
    switch (quantity) {
    case VehicleQuantity::speed:
        return speedUnit == SpeedUnit::mph ? QStringLiteral("mph") : speedUnit == SpeedUnit::kph ? QStringLiteral("kph")
                                                                                                  : QStringLiteral("km/h");
    case VehicleQuantity::temperature:
        return temperatureUnit == TemperatureUnit::fahrenheit ? QString::fromUtf8("°F") : QString::fromUtf8("°C");
    case VehicleQuantity::pressure:
        return pressureUnit == PressureUnit::bar ? QStringLiteral("bar")
            : pressureUnit == PressureUnit::psi  ? QStringLiteral("psi")
                                                 : QStringLiteral("kPa");
    }
    return {};
}

int DisplayUnitPreferences::fractionDigitsFor(VehicleQuantity quantity) const
{
    if (quantity != VehicleQuantity::pressure)
        return 0;
    // Two digits in bar are steps of 0.01 bar, or 1 kPa, the same resolution as whole kPa.
    return pressureUnit == PressureUnit::bar ? 2 : pressureUnit == PressureUnit::psi ? 1 : 0;
}

// Expects km/h, kPa or °C; a source reading must have its scale and offset applied first.
double DisplayUnitPreferences::fromCanonical(VehicleQuantity quantity, double value) const
{
    switch (quantity) {
    case VehicleQuantity::speed: return SpeedUnitFormatting::fromKph(speedUnit, value);
    case VehicleQuantity::pressure: return PressureUnitFormatting::fromKpa(pressureUnit, value);
    case VehicleQuantity::temperature: return TemperatureUnitFormatting::fromCelsius(temperatureUnit, value);
    }
    return value;
}

std::optional<VehicleQuantity> DisplayUnitPreferences::quantityOf(const std::optional<QString> &unit,
                                                                  const std::optional<QString> &channelName) const
{
    if (!unit || unit->isEmpty())
        return std::nullopt;
    if (const auto resolution = resolveChannelUnit(*unit, channelName))
        return resolution->quantity;
    return std::nullopt;
}

QString DisplayUnitPreferences::labelForSourceUnit(const std::optional<QString> &unit, const std::optional<QString> &channelName) const
{
    if (const auto quantity = quantityOf(unit, channelName))
        return labelFor(*quantity);
    // An unrecognized unit is shown as the source wrote it, and a missing one as empty text.
    return unit.value_or(QString());
}

// A source value of 30 psi with bar preferred becomes about 206.84 kPa, then 2.07 bar with two
// digits.
ChannelDisplayValue DisplayUnitPreferences::formatChannelValue(const std::optional<QString> &unit,
                                                               const std::optional<QString> &channelName,
                                                               const std::function<QString(double)> &fallback,
                                                               double value,
                                                               const std::function<QString(double, int)> &decimals) const
{
    const auto resolution = unit && !unit->isEmpty() ? resolveChannelUnit(*unit, channelName) : std::nullopt;
    // The untouched value goes to fallback, which must therefore be callable; decimals may be
    // empty, and fixedDouble then writes the number.
    if (!resolution)
        return {unit.value_or(QString()), fallback(value)};
    const double shown = fromCanonical(resolution->quantity, value * resolution->scale + resolution->offset);
    const int digits = fractionDigitsFor(resolution->quantity);
    return {labelFor(resolution->quantity), decimals ? decimals(shown, digits) : fixedDouble(shown, digits)};
}

} // namespace quintrel
