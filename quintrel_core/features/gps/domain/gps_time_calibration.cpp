/*
 * Converts a clock calibration to and from JSON and flattens it for the log. One switch holds the
 * stored source names and the parser searches those same names, so writing and reading agree.
 * Reading fails as a whole without a known source, an offset and an uncertainty, while the
 * remaining values may be absent.
 */
#include "quintrel_core/features/gps/domain/gps_time_calibration.h"

#include "quintrel_core/platform/number_text.h"

#include <cmath>

namespace quintrel {

QString storageValue(GpsTimeCalibrationSource source)
{
    switch (source) {
    case GpsTimeCalibrationSource::phoneGnss: return QStringLiteral("phoneGnss");
    case GpsTimeCalibrationSource::networkTime: return QStringLiteral("networkTime");
    // Falls out to the return below, which also gives a name to a value outside the enumerators.
    case GpsTimeCalibrationSource::systemClock: break;
    }
    return QStringLiteral("systemClock");
}

std::optional<GpsTimeCalibrationSource> gpsTimeCalibrationSourceFromStorageValue(const QString &text)
{
    // A new enumerator has to join this list as well as the switch, or its stored text reads back
    // as nullopt.
    for (auto s : {GpsTimeCalibrationSource::phoneGnss, GpsTimeCalibrationSource::networkTime,
                   GpsTimeCalibrationSource::systemClock}) {
        if (storageValue(s) == text)
            return s;
    }
    return std::nullopt;
}

Json GpsTimeCalibration::toJson() const
{
    Json j = Json::object();
    j["source"] = storageValue(source);
    j["startedAtAheadOfUtcMs"] = startedAtAheadOfUtcMs;
    j["uncertaintyMs"] = uncertaintyMs;
    if (sampleCount)
        j["sampleCount"] = *sampleCount;
    if (gpsMinusUtcSeconds)
        j["gpsMinusUtcSeconds"] = *gpsMinusUtcSeconds;
    if (platform)
        j["platform"] = *platform;
    return j;
}

static std::optional<qint64> roundedNumber(const Json &object, std::string_view key)
{
    const auto real = jsonReal(object, key);
    // A qint64 ends near 9.22e18, so a magnitude such as 9.3e18 is rejected before the rounding.
    if (!real || std::fabs(*real) > 9.2e18)
        return std::nullopt;
    // The integer form goes first because a double is exact only up to 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (const auto exact = jsonInt(object, key))
        return exact;
    return roundHalfAwayFromZero(*real);
}

std::optional<GpsTimeCalibration> GpsTimeCalibration::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto sourceText = jsonString(value, "source");
    const auto source = sourceText ? gpsTimeCalibrationSourceFromStorageValue(*sourceText) : std::nullopt;
    const auto ahead = roundedNumber(value, "startedAtAheadOfUtcMs");
    const auto uncertainty = roundedNumber(value, "uncertaintyMs");
    if (!source || !ahead || !uncertainty)
        return std::nullopt;
    // calibrationInferred keeps its default here, so toLogFields reports a calibration read from
    // JSON as not inferred.
    GpsTimeCalibration c;
    c.source = *source;
    c.startedAtAheadOfUtcMs = *ahead;
    c.uncertaintyMs = *uncertainty;
    c.sampleCount = roundedNumber(value, "sampleCount");
    c.gpsMinusUtcSeconds = roundedNumber(value, "gpsMinusUtcSeconds");
    c.platform = jsonString(value, "platform");
    return c;
}

Json GpsTimeCalibration::toLogFields() const
{
    Json fields = Json::object();
    fields["calibration_source"] = toStd(storageValue(source));
    fields["calibration_inferred"] = calibrationInferred;
    fields["started_at_ahead_of_utc_ms"] = startedAtAheadOfUtcMs;
    fields["calibration_uncertainty_ms"] = uncertaintyMs;
    if (sampleCount)
        fields["calibration_samples"] = *sampleCount;
    if (platform)
        fields["platform"] = toStd(*platform);
    return fields;
}

const GpsTimeCalibration &GpsTimeCalibration::inferredIos()
{
    // Values are matched to members by position, so reordering the struct's fields would change
    // their meaning. The object is built on the first call and lives until the program ends, which
    // keeps the returned reference valid.
    static const GpsTimeCalibration calibration{GpsTimeCalibrationSource::systemClock, 0, 40, std::nullopt, std::nullopt,
                                                QStringLiteral("ios"), true};
    return calibration;
}

} // namespace quintrel
