/*
 * Checks how a telemetry series becomes a channel's title, label and formatted value. Each case
 * builds a series, describes it with unit preferences and a locale, then compares the text. Kind,
 * series id, unit preferences and language each affect the result, so the cases vary them in turn.
 */
#include "apps/desktop/features/lap_analysis/lap_channel_descriptor.h"

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

// The id selects the number format and label, while the optional unit supplies the text after the
// number.
TelemetryTraceSeries custom(const QString &id, std::optional<QString> unit = std::nullopt)
{
    auto s = TelemetryTraceSeries::make(TelemetryTraceKind::custom, {{0, 0}, {1, 1}}, false);
    s.id = id;
    s.customUnit = std::move(unit);
    return s;
}

} // namespace

TEST(LapChannelDescriptor, LabelsUnitsAndValuesFollowTheKindAndTheUnits)
{
    const auto l10n = lookupAppLocalizations(AppLocale{"en", {}, {}});
    DisplayUnitPreferences mph;
    mph.speedUnit = SpeedUnit::mph;
    const auto speed = describeLapChannel(TelemetryTraceSeries::make(TelemetryTraceKind::speed, {{0, 100}, {1, 120}}, false), mph, false,
                                          *l10n);
    EXPECT_EQ(speed.title(), QStringLiteral("Speed \u2014 mph"));
    // Values go in as km/h and are converted on formatting: 100 km/h is about 62.1 mph, shown as
    // 62.
    EXPECT_EQ(speed.formatValue(100), QStringLiteral("62 mph"));
    EXPECT_EQ(speed.formatValue(std::nullopt), QStringLiteral("--"));

    const DisplayUnitPreferences metric;
    // The last argument of make is true here, which is what selects the estimated label.
    const auto brake = describeLapChannel(TelemetryTraceSeries::make(TelemetryTraceKind::brake, {{0, 0}, {1, 50}}, true), metric, false,
                                          *l10n);
    EXPECT_EQ(brake.label, l10n->brakeEstimated());
    // A half rounds up, so 42.5 becomes 43.
    EXPECT_EQ(brake.formatValue(42.5), QStringLiteral("43 %"));

    // Decimals depend on the id: none for gear, two for lateral_g and one for an id without a rule
    // of its own. Cutting at the first space drops the unit, leaving just the number to compare.
    const struct {
        QString id;
        double value;
        const char *text;
    } customs[] = {{QStringLiteral("gear"), 3.4, "3"}, {QStringLiteral("lateral_g"), 1.234, "1.23"}, {QStringLiteral("oil_mystery"), 2.25, "2.3"}};
    for (const auto &c : customs)
        EXPECT_EQ(describeLapChannel(custom(c.id, QStringLiteral("zorks")), metric, false, *l10n).formatValue(c.value).section(u' ', 0, 0),
                  QString::fromLatin1(c.text))
            << c.id.toStdString();
    // With the third argument true, gear takes its calibrating label.
    EXPECT_EQ(describeLapChannel(custom(QStringLiteral("gear")), metric, true, *l10n).label, l10n->gearCalibrating());
}

// The chart axis and hover card write decimals as the language does, after the same rounding.
TEST(LapChannelDescriptor, DecimalsFollowTheLanguage)
{
    const auto german = lookupAppLocalizations(AppLocale{"de", {}, {}});
    DisplayUnitPreferences bar;
    bar.pressureUnit = PressureUnit::bar;
    // The delta keeps its point even in German, unlike the other three, and -0.125 rounds away
    // from zero to -0.13. The pressure is already in the preferred bar, so 2.345 is rounded
    // without conversion.
    const struct {
        TelemetryTraceSeries series;
        double value;
        const char *text;
    } cases[] = {{custom(QStringLiteral("lateral_g"), QStringLiteral("g")), 1.234, "1,23 g"},
                 {custom(QStringLiteral("oil_mystery"), QStringLiteral("zorks")), 2.25, "2,3 zorks"},
                 {custom(QStringLiteral("oil_pressure"), QStringLiteral("bar")), 2.345, "2,35 bar"},
                 {TelemetryTraceSeries::make(TelemetryTraceKind::delta, {{0, 0}, {1, 1}}, false), -0.125, "-0.13"}};
    for (const auto &c : cases)
        EXPECT_EQ(describeLapChannel(c.series, bar, false, *german).formatValue(c.value), QString::fromUtf8(c.text)) << c.text;
}
