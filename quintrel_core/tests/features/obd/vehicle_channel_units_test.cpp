/*
 * Pins down how vehicle readings are named, converted and shown, using tables of inputs with their
 * expected results. A unit text is first normalised and matched to a quantity or a suggested
 * conversion; values are then brought to a canonical unit and formatted in the unit the user
 * prefers. Channel names and pressure references matter along the way, because a bare unit such as
 * C or psi can be ambiguous. Text that can't be resolved keeps its own unit and goes through the
 * caller's fallback formatter.
 */
#include "quintrel_core/features/obd/domain/canonical_vehicle_channel.h"
#include "quintrel_core/features/obd/domain/display_unit_preferences.h"
#include "quintrel_core/features/obd/domain/race_chrono_channel_catalog.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using C = CanonicalVehicleChannel;
using U = CanUnitConversion;

TEST(CanonicalVehicleChannel, IdsUnitsAndRanges)
{
    EXPECT_EQ(canonicalVehicleChannelId(C::coolantTemperatureCelsius), "coolant_temperature_c");
    EXPECT_EQ(canonicalVehicleChannelUnit(C::coolantTemperatureCelsius), QString::fromUtf8("°C"));
    // A relative pressure may be negative, as under manifold vacuum, so -110 passes, while 29.9 is
    // too low for barometric pressure.
    EXPECT_TRUE(isPlausibleReading(C::manifoldRelativePressureKpa, -110));
    EXPECT_FALSE(isPlausibleReading(C::barometricPressureKpa, 29.9));
    EXPECT_TRUE(requiresFullScale(U::percentOfFullScale));
    EXPECT_FALSE(requiresFullScale(U::psiToKpa));
    EXPECT_DOUBLE_EQ(applyCanUnitConversion(U::fahrenheitToCelsius, 212), 100);
    // The conversion has no full-scale value to work with here, so 42 comes back unchanged;
    // requiresFullScale is how a caller learns that the value still has to be scaled.
    EXPECT_DOUBLE_EQ(applyCanUnitConversion(U::percentOfFullScale, 42), 42);
}

TEST(CanonicalVehicleChannel, ConversionIdsInTheirOrder)
{
    const char *ids[] = {"none", "mph_to_kph", "ms_to_kph", "f_to_c", "k_to_c", "fraction_to_percent",
                         "bar_to_kpa", "mbar_to_kpa", "psi_to_kpa", "mpa_to_kpa", "percent_of_full_scale"};
    // Adding a conversion without extending the list stops the build here. The loop casts the
    // index to the enum, so the enumerators must run from 0 in the order of these ids.
    static_assert(std::size(ids) == kCanUnitConversionCount);
    for (int i = 0; i < kCanUnitConversionCount; ++i)
        EXPECT_EQ(canUnitConversionId(static_cast<U>(i)), QLatin1String(ids[i])) << i;
    // The loop ties ids to positions only; these two tie them to named enumerators, which would
    // expose two swapped entries.
    EXPECT_EQ(canUnitConversionId(U::barToKpa), "bar_to_kpa");
    EXPECT_EQ(canUnitConversionId(U::fractionToPercent), "fraction_to_percent");
}

TEST(CanonicalVehicleChannel, SuggestedConversions)
{
    struct Case {
        C channel;
        const char *unit;
        U conversion;
    };
    // The reference has to suit the channel: the relative manifold channel takes psig but not
    // psia, the absolute one bara but not barg, and tyres take plain psi but not psig. A pressure
    // unit on the throttle channel suggests percent of full scale, and a unit that already
    // matches, or makes no sense for the channel, gives none.
    const Case cases[] = {
        {C::speedKph, "MPH", U::mphToKph}, {C::speedKph, "Speed: mph", U::mphToKph}, {C::speedKph, "km/h", U::none},
        {C::speedKph, "m/s", U::metersPerSecondToKph},
        {C::coolantTemperatureCelsius, "°F", U::fahrenheitToCelsius}, {C::coolantTemperatureCelsius, "degF", U::fahrenheitToCelsius},
        {C::coolantTemperatureCelsius, "Deg F", U::fahrenheitToCelsius}, {C::coolantTemperatureCelsius, "Fahrenheit", U::fahrenheitToCelsius},
        {C::coolantTemperatureCelsius, "K", U::kelvinToCelsius}, {C::coolantTemperatureCelsius, "°C", U::none},
        {C::manifoldRelativePressureKpa, "psig", U::psiToKpa}, {C::manifoldRelativePressureKpa, "psia", U::none},
        {C::manifoldAbsolutePressureKpa, "bara", U::barToKpa}, {C::manifoldAbsolutePressureKpa, "barg", U::none},
        {C::tyrePressureFlKpa, "psi", U::psiToKpa}, {C::tyrePressureFlKpa, "psig", U::none},
        {C::barometricPressureKpa, "hPa", U::millibarToKpa}, {C::tyrePressureRrKpa, "hPa", U::millibarToKpa},
        {C::tyrePressureRrKpa, "kPa", U::none}, {C::tyrePressureRrKpa, "MPa", U::megapascalToKpa},
        {C::throttlePercent, "bar", U::percentOfFullScale}, {C::throttlePercent, "Ratio", U::fractionToPercent},
        {C::rpm, "mph", U::none}, {C::gear, "bar", U::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(suggestConversionFor(c.channel, QString::fromUtf8(c.unit)), c.conversion) << c.unit;
    // Normalising drops the label up to the colon, the outer spaces and the capitals, so texts
    // from different loggers compare equal.
    EXPECT_EQ(normalizeVehicleUnit(QStringLiteral(" Pressure: PSI ")), "psi");
    EXPECT_EQ(namedPressureReference("kpaa"), (NamedPressureReference{"kpa", PressureReference::absolute}));
    // No trailing letter names a reference here, so there is nothing to report.
    EXPECT_EQ(namedPressureReference("psi"), std::nullopt);
}

TEST(RaceChronoChannelCatalog, Labels)
{
    // The id packs several fields: the channel from bit 0, the position from bit 15, the instance
    // number from bit 20 and the delta flag in bit 31. For example 1013 + 3 * 32768 + 2 * 1048576
    // = 2196469 reads as channel 1013, position 3 (RR), instance 2. A position without a name is
    // shown as P and its number, and an unknown channel falls back to its number.
    const std::pair<std::uint32_t, const char *> cases[] = {
        {4, "Speed"},
        {4 | (6u << 15), "Speed FL"},
        {4 | (9u << 15), "Speed P9"},
        {1013 | (3u << 15) | (2u << 20), "Tyre temperature RR 2"},
        {0x80000000u | 4, "Delta Speed"},
        {21, "RaceChrono 21"},
        {32031, "Lap predicted time"},
    };
    for (const auto &[id, label] : cases)
        EXPECT_EQ(RaceChronoChannelCatalog::labelFor(id), label) << id;
}

TEST(DisplayUnits, ResolvingUnitTexts)
{
    struct Case {
        const char *unit;
        std::optional<QString> channel;
        std::optional<VehicleQuantity> quantity;
    };
    // A lone C, F or K counts as a temperature only if the channel name has a temperature word in
    // it, hence Coolant fails and CoolantTemp passes; a degree sign or a Temp label settles it
    // without the name. Case matters for pascals: Pa resolves, but PA, pa and mpa do not.
    const Case cases[] = {
        {"C", QStringLiteral("Coolant"), std::nullopt},
        {"C", QStringLiteral("CoolantTemp"), VehicleQuantity::temperature},
        {"°C", QStringLiteral("Coolant"), VehicleQuantity::temperature},
        {"Temp: C", std::nullopt, VehicleQuantity::temperature},
        {"F", QStringLiteral("intake_temp_2"), VehicleQuantity::temperature},
        {"K", QStringLiteral("Thermo1"), VehicleQuantity::temperature},
        {"C", QStringLiteral("ECUTemp"), VehicleQuantity::temperature},
        {"Pa", std::nullopt, VehicleQuantity::pressure},
        {"PA", std::nullopt, std::nullopt},
        {"pa", std::nullopt, std::nullopt},
        {"mpa", std::nullopt, std::nullopt},
        {"knots", std::nullopt, VehicleQuantity::speed},
        {"furlongs", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto resolution = resolveChannelUnit(QString::fromUtf8(c.unit), c.channel);
        EXPECT_EQ(resolution ? std::optional(resolution->quantity) : std::nullopt, c.quantity) << c.unit;
    }
    // Pressure scales lead to kPa, so 1 Pa is 0.001 and 1 MPa is 1000. The Fahrenheit offset is
    // -32 * 5 / 9, added after scaling: 212 * 5 / 9 - 17.78 = 100.
    EXPECT_EQ(resolveChannelUnit("Pa", std::nullopt)->scale, 0.001);
    EXPECT_EQ(resolveChannelUnit("MPa", std::nullopt)->scale, 1000);
    EXPECT_EQ(resolveChannelUnit(QString::fromUtf8("°F"), std::nullopt)->offset, -17.77777777777778);
}

TEST(DisplayUnits, FormattingInTheUsersUnits)
{
    // Plain number formatting would print 30 as "30", so the "30.0" expected for psi shows that
    // the fallback is not used for a known unit.
    const auto fallback = [](double v) { return QString::number(v); };
    struct Case {
        PressureUnit pressure;
        const char *text;
        const char *unit;
    };
    // 30 psi is about 206.84 kPa, shown as 207 kPa without decimals, as 2.07 bar with two and as
    // 30.0 psi with one.
    const Case cases[] = {{PressureUnit::bar, "2.07", "bar"}, {PressureUnit::kpa, "207", "kPa"}, {PressureUnit::psi, "30.0", "psi"}};
    for (const auto &c : cases) {
        const DisplayUnitPreferences prefs{.pressureUnit = c.pressure};
        const auto shown = prefs.formatChannelValue(QStringLiteral("psi"), std::nullopt, fallback, 30);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.unit, c.unit);
    }
    const DisplayUnitPreferences celsius{};
    const auto hot = celsius.formatChannelValue(QString::fromUtf8("°F"), std::nullopt, fallback, 212);
    EXPECT_EQ(hot.text, "100");
    // The degree unit follows the number directly; the other units are set off by a space.
    EXPECT_EQ(hot.textWithUnit(), QString::fromUtf8("100°C"));
    EXPECT_EQ((ChannelDisplayValue{"bar", "1.25"}).textWithUnit(), "1.25 bar");
    const auto odd = celsius.formatChannelValue(QStringLiteral("lumens"), std::nullopt, fallback, 3.5);
    EXPECT_EQ(odd.text, "3.5");
    EXPECT_EQ(odd.unit, "lumens");
    EXPECT_EQ(odd.textWithUnit(), "3.5 lumens");
    EXPECT_EQ(celsius.labelForSourceUnit(QStringLiteral("lumens"), std::nullopt), "lumens");
    EXPECT_EQ(celsius.labelForSourceUnit(std::nullopt, std::nullopt), "");
    EXPECT_EQ(DisplayUnitPreferences{.speedUnit = SpeedUnit::mph}.labelForSourceUnit(QStringLiteral("kph"), std::nullopt), "mph");
}

} // namespace
} // namespace quintrel
