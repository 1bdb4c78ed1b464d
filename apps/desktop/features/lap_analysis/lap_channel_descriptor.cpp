/*
 * Turns one telemetry series into the label, unit and number text a chart shows for it.
 * describeLapChannel settles label and unit up front and copies the series, the unit preferences
 * and the locale name into its result, so title and formatValue later work without the
 * localizations object. Both describeLapChannel and formatValue switch on the series kind and
 * spell out fixed units such as bpm separately, so a change to one needs the same change in the
 * other.
 */
#include "apps/desktop/features/lap_analysis/lap_channel_descriptor.h"

#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

namespace quintrel {

namespace {

QString lapChannelRounded(double value) { return QString::number(roundHalfAwayFromZero(value)); }

// Rounded half away from zero as everywhere else, then written in the language's form ("1,23").
QString lapChannelDecimal(double value, int digits, const QString &localeName)
{
    return formatLocaleDecimal(fixedDouble(value, digits).toDouble(), digits, localeName);
}

} // namespace

LapChannelDescriptor describeLapChannel(const TelemetryTraceSeries &series, const DisplayUnitPreferences &displayUnits,
                                        bool gearCalibrating, const AppLocalizations &l10n)
{
    // The id stands in as label and the unit starts empty; rpm leaves it empty, so its title is
    // the label alone.
    LapChannelDescriptor d{series.id, series.id, QString(), series, displayUnits, l10n.localeName()};
    switch (series.kind) {
    case TelemetryTraceKind::speed:
        d.label = l10n.speed();
        d.unit = SpeedUnitFormatting::displaySuffix(displayUnits.speedUnit);
        break;
    case TelemetryTraceKind::throttle:
        d.label = series.estimated ? l10n.throttleEstimated() : l10n.throttle();
        d.unit = QStringLiteral("%");
        break;
    case TelemetryTraceKind::brake:
        d.label = series.estimated ? l10n.brakeEstimated() : l10n.brake();
        d.unit = QStringLiteral("%");
        break;
    case TelemetryTraceKind::rpm:
        d.label = l10n.rpm();
        break;
    case TelemetryTraceKind::heartRate:
        d.label = l10n.heartRateLabel();
        d.unit = QStringLiteral("bpm");
        break;
    case TelemetryTraceKind::delta:
        d.label = l10n.delta();
        d.unit = QStringLiteral("s");
        break;
    case TelemetryTraceKind::custom:
        if (series.id == QStringLiteral("gear") && gearCalibrating) {
            d.label = l10n.gearCalibrating();
        } else {
            // Falls back from the canonical label to the series' own label, then to the raw id.
            d.label = canonicalTraceChannelLabel(l10n, series.id).value_or(series.customLabel.value_or(series.id));
            d.unit = displayUnits.labelForSourceUnit(series.customUnit, series.customLabel.value_or(series.id));
        }
        break;
    }
    return d;
}

QString LapChannelDescriptor::title() const { return unit.isEmpty() ? label : label + QStringLiteral(" \u2014 ") + unit; }

QString LapChannelDescriptor::formatValue(std::optional<double> value) const
{
    // NaN and infinity count as no value too, and the cases below rely on this check before
    // dereferencing.
    if (!value || !std::isfinite(*value))
        return QStringLiteral("--");
    switch (series.kind) {
    case TelemetryTraceKind::speed:
        return SpeedUnitFormatting::formatSpeedWithUnit(displayUnits.speedUnit, value);
    case TelemetryTraceKind::throttle:
    case TelemetryTraceKind::brake:
        return lapChannelRounded(*value) + QStringLiteral(" %");
    case TelemetryTraceKind::rpm:
        return lapChannelRounded(*value);
    case TelemetryTraceKind::heartRate:
        return lapChannelRounded(*value) + QStringLiteral(" bpm");
    case TelemetryTraceKind::delta:
        // Seconds of a delta read as the lap times do, in every language.
        return fixedDouble(*value, 2);
    case TelemetryTraceKind::custom:
        break;
    }
    // Same name, label before id, that describeLapChannel uses to look up the unit, so both
    // lookups agree.
    const QString name = series.customLabel.value_or(id);
    // Digits follow the id: 0.456 reads 0.46 for the two g channels and 0.5 for other ids, while
    // gear is a whole number.
    const auto fallback = [this](double v) {
        if (id == QStringLiteral("gear"))
            return lapChannelRounded(v);
        if (id == QStringLiteral("lateral_g") || id == QStringLiteral("longitudinal_g"))
            return lapChannelDecimal(v, 2, localeName);
        return lapChannelDecimal(v, 1, localeName);
    };
    const auto decimals = [this](double v, int digits) { return lapChannelDecimal(v, digits, localeName); };
    return displayUnits.formatChannelValue(series.customUnit, name, fallback, *value, decimals).textWithUnit();
}

} // namespace quintrel
