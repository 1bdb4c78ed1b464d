#include "quintrel_l10n/l10n/domain_labels.h"

#include "quintrel_core/features/gps/domain/gps_speed_moved_notice.h"
#include "quintrel_core/features/laps/domain/day_optimal_unavailable_reason.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session_import/domain/import_channel_inventory.h"
#include "quintrel_core/features/session_import/domain/import_warning.h"
#include "quintrel_core/features/settings/domain/delta_reference_kind.h"
#include "quintrel_core/features/tracks/domain/track_named_corner.h"
#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtCore/QSet>

#include <cmath>
#include <cstdlib>

namespace quintrel {

QString localizedWeatherConditionLabel(const QString &weather, const AppLocalizations &l10n)
{
    // Trimmed and lower-cased for the comparison only: " Wet " gets the translated label, while an
    // unknown value such as "Foggy" is returned exactly as it came.
    const QString key = weather.trimmed().toLower();
    if (key == u"dry")
        return l10n.weatherDry();
    if (key == u"wet")
        return l10n.weatherWet();
    if (key == u"mixed")
        return l10n.weatherMixed();
    return weather;
}

bool isSessionImportStandInCarName(const QString &carName)
{
    // Filled on the first call and then reused, since it has to create a catalogue for each
    // language code. Words of all languages are collected because the name may have been stored
    // under a different language from the one now in use.
    static const QSet<QString> standIns = [] {
        QSet<QString> words {QStringLiteral("Imported")};
        for (const std::string_view code : kAppLocalizationsLanguageCodes) {
            if (const auto catalogue = createAppLocalizationsForCode(code))
                words.insert(catalogue->sessionImportStandInCarName());
        }
        return words;
    }();
    // An exact match: a difference in case or an extra space makes it another name.
    return standIns.contains(carName);
}

QString sessionCarDisplayName(const QString &carName, const AppLocalizations &l10n)
{
    return isSessionImportStandInCarName(carName) ? l10n.sessionImportStandInCarName() : carName;
}

QString trackCornerDisplayName(const QString &name, const AppLocalizations &l10n)
{
    // The translated wording goes in as a callback that takes a corner number, so the name lookup
    // itself needs no catalogue.
    return turnedCornerName(name, [&l10n](int number) { return l10n.analysisTimeLostCorner(number); }).text;
}

QString RecordedLapChannelLabel::localizedLabel(RecordedLapChannel channel, const AppLocalizations &l10n)
{
    using C = RecordedLapChannel;
    switch (channel) {
    case C::coolantTemperature: return l10n.canBusTargetCoolantTemperature();
    case C::intakeAirTemperature: return l10n.canBusTargetIntakeTemperature();
    case C::ambientAirTemperature: return l10n.canBusTargetAmbientTemperature();
    case C::oilTemperature: return l10n.canBusTargetOilTemperature();
    case C::batteryVoltage: return l10n.batteryVoltage();
    case C::engineLoad: return l10n.canBusTargetEngineLoad();
    case C::fuelLevel: return l10n.canBusTargetFuelLevel();
    case C::fuelRate: return l10n.recordedChannelFuelRate();
    case C::manifoldPressure: return l10n.canBusTargetManifoldPressure();
    case C::manifoldRelativePressure: return l10n.canBusTargetManifoldRelativePressure();
    case C::barometricPressure: return l10n.canBusTargetBarometricPressure();
    case C::massAirFlow: return l10n.recordedChannelMassAirFlow();
    case C::timingAdvance: return l10n.recordedChannelTimingAdvance();
    case C::tyrePressureFl: return l10n.canBusTargetTyrePressureFl();
    case C::tyrePressureFr: return l10n.canBusTargetTyrePressureFr();
    case C::tyrePressureRl: return l10n.canBusTargetTyrePressureRl();
    case C::tyrePressureRr: return l10n.canBusTargetTyrePressureRr();
    case C::tyreTemperatureFl: return l10n.canBusTargetTyreTemperatureFl();
    case C::tyreTemperatureFr: return l10n.canBusTargetTyreTemperatureFr();
    case C::tyreTemperatureRl: return l10n.canBusTargetTyreTemperatureRl();
    case C::tyreTemperatureRr: return l10n.canBusTargetTyreTemperatureRr();
    case C::altitude: return l10n.recordedChannelAltitude();
    case C::heading: return l10n.recordedChannelHeading();
    case C::yawRate: return l10n.recordedChannelYawRate();
    }
    // Empty text for a value that no case matches. The switches in these label functions have no
    // default label, so compilers can warn when a new enumerator lacks a case.
    return {};
}

QString DeltaReferenceKindLocalizations::overlayLabel(DeltaReferenceKind kind, const AppLocalizations &l10n)
{
    switch (kind) {
    case DeltaReferenceKind::sessionBest: return l10n.videoOverlayDeltaVsSessionBest();
    case DeltaReferenceKind::todayBest: return l10n.videoOverlayDeltaVsTodayBest();
    case DeltaReferenceKind::allTimeBest: return l10n.videoOverlayDeltaVsAllTimeBest();
    case DeltaReferenceKind::optimal: return l10n.videoOverlayDeltaVsOptimal();
    // These four share one label built on the generic friend name, because the kind alone does not
    // say whose lap it is.
    case DeltaReferenceKind::friendsTodayBest:
    case DeltaReferenceKind::friendsAllTimeBest:
    case DeltaReferenceKind::friendLap:
    case DeltaReferenceKind::leaderboardLap:
        return l10n.videoOverlayDeltaVsFriend(l10n.deltaReferenceFriendFallbackName());
    }
    return {};
}

std::vector<std::pair<QString, QString>> deltaLabelsByReferenceKind(const AppLocalizations &l10n)
{
    std::vector<std::pair<QString, QString>> labels;
    labels.reserve(kDeltaReferenceKinds.size());
    // Entries follow the order of kDeltaReferenceKinds. They are keyed by enumerator name, so
    // kinds with the same label still get an entry each.
    for (DeltaReferenceKind kind : kDeltaReferenceKinds)
        labels.emplace_back(enumName(kind), DeltaReferenceKindLocalizations::overlayLabel(kind, l10n));
    return labels;
}

QString SessionLapTypeLocalizations::localizedLabel(SessionLapType type, const AppLocalizations &l10n)
{
    switch (type) {
    case SessionLapType::out: return l10n.outLap();
    case SessionLapType::inLap: return l10n.inLap();
    case SessionLapType::timed: return l10n.lapLabel();
    }
    return {};
}

QString SessionLapSummaryLocalizations::localizedLabel(const SessionLapSummary &lap, const AppLocalizations &l10n)
{
    // Only a timed lap shows its number: timed lap 3 is labelled with the 3, while an out lap that
    // carries number 3 is labelled by its type alone.
    if (lap.type == SessionLapType::timed)
        return l10n.liveLapNumber(lap.number);
    return SessionLapTypeLocalizations::localizedLabel(lap.type, l10n);
}

QString dayOptimalUnavailableReasonLabel(DayOptimalUnavailableReason reason, const AppLocalizations &l10n)
{
    using R = DayOptimalUnavailableReason;
    switch (reason) {
    case R::notOwnSession: return l10n.referenceLapOptimalTodayNotOwnSession();
    case R::unreadable: return l10n.referenceLapOptimalTodayUnreadable();
    case R::noSectorLines: return l10n.referenceLapOptimalTodayNoSectorLines();
    case R::sectorLinesMissed: return l10n.referenceLapOptimalTodaySectorLinesMissed();
    case R::tooFewLaps: return l10n.referenceLapOptimalTodayTooFewLaps();
    case R::noGps: return l10n.referenceLapOptimalTodayNoGps();
    }
    return {};
}

std::optional<QString> canonicalTraceChannelLabel(const AppLocalizations &l10n, const QString &traceId)
{
    // Recorded channels are tried first, so the comparisons below decide only for ids this lookup
    // does not resolve.
    if (const auto channel = recordedChannelForTraceId(traceId))
        return RecordedLapChannelLabel::localizedLabel(*channel, l10n);
    if (traceId == u"gear")
        return l10n.analysisTraceGear();
    if (traceId == u"lateral_g")
        return l10n.analysisTraceLateral();
    if (traceId == u"longitudinal_g")
        return l10n.analysisTraceAccel();
    if (traceId == u"out_of_shape")
        return l10n.analysisTraceSlipAngle();
    if (traceId == u"tyre_pressure_fl_kpa")
        return l10n.canBusTargetTyrePressureFl();
    if (traceId == u"tyre_pressure_fr_kpa")
        return l10n.canBusTargetTyrePressureFr();
    if (traceId == u"tyre_pressure_rl_kpa")
        return l10n.canBusTargetTyrePressureRl();
    if (traceId == u"tyre_pressure_rr_kpa")
        return l10n.canBusTargetTyrePressureRr();
    if (traceId == u"tyre_temperature_fl_c")
        return l10n.canBusTargetTyreTemperatureFl();
    if (traceId == u"tyre_temperature_fr_c")
        return l10n.canBusTargetTyreTemperatureFr();
    if (traceId == u"tyre_temperature_rl_c")
        return l10n.canBusTargetTyreTemperatureRl();
    if (traceId == u"tyre_temperature_rr_c")
        return l10n.canBusTargetTyreTemperatureRr();
    // An empty optional, unlike an empty string, tells the caller that the id has no label here,
    // and leaves the fallback to the caller.
    return std::nullopt;
}

QString overlayChannelLabel(const QString &channelId, const AppLocalizations &l10n)
{
    // The same first step as in canonicalTraceChannelLabel, but an id it does not resolve still
    // gets a string. That fallback takes no catalogue, so its text does not depend on l10n.
    if (const auto channel = recordedChannelForTraceId(channelId))
        return RecordedLapChannelLabel::localizedLabel(*channel, l10n);
    return overlayExtraChannelLabel(channelId);
}

QString overlayMetricLabel(OverlayMetric metric, const AppLocalizations &l10n)
{
    switch (metric) {
    case OverlayMetric::speed: return l10n.speed();
    case OverlayMetric::revs: return l10n.revs();
    case OverlayMetric::gear: return l10n.gear();
    case OverlayMetric::heartRate: return l10n.heartRateLabel();
    case OverlayMetric::throttle: return l10n.throttle();
    case OverlayMetric::brake: return l10n.brake();
    case OverlayMetric::gForce: return l10n.gForce();
    case OverlayMetric::lap: return l10n.lapLabel();
    case OverlayMetric::lapTime: return l10n.lapTime();
    case OverlayMetric::delta: return l10n.delta();
    case OverlayMetric::sessionBestLap: return l10n.sessionBest();
    case OverlayMetric::allTimeBestLap: return l10n.allTimeBest();
    }
    return {};
}

QString overlayWidgetLabel(const SessionVideoLayoutWidget &widget, const AppLocalizations &l10n)
{
    using T = OverlayWidgetType;
    switch (widget.type) {
    case T::topTimingPill: return l10n.videoLayoutWidgetTopTimingPill();
    case T::routeMap: return l10n.videoLayoutWidgetRouteMap();
    case T::mapboxChaseMap: return l10n.videoLayoutWidgetMapboxChaseMap();
    case T::speedGauge: return l10n.videoLayoutWidgetSpeedGauge();
    case T::gForceGauge: return l10n.videoLayoutWidgetGForceGauge();
    case T::metricStrip: return l10n.videoLayoutWidgetMetricStrip();
    case T::metricValue:
        // A channel id takes precedence; the widget's metric is read only when there is none.
        return widget.channelId ? overlayChannelLabel(*widget.channelId, l10n) : overlayMetricLabel(widget.metric, l10n);
    case T::panel: return l10n.videoLayoutWidgetPanel();
    case T::inputTelemetry: return l10n.videoLayoutWidgetInputTelemetry();
    case T::heartRateGraph: return l10n.videoLayoutWidgetHeartRateGraph();
    case T::lapTimeLog: return l10n.videoLayoutWidgetLapTimeLog();
    case T::revLights: return l10n.videoLayoutWidgetRevLights();
    case T::sectorStatus: return l10n.videoLayoutWidgetSectorStatus();
    case T::watermark: return l10n.videoLayoutWidgetWatermark();
    case T::camera: return l10n.videoLayoutWidgetCamera();
    case T::trackDate: return l10n.videoLayoutWidgetTrackDate();
    case T::introTitle: return l10n.videoLayoutWidgetIntroTitle();
    case T::currentCorner: return l10n.videoLayoutWidgetCurrentCorner();
    }
    return {};
}

QString videoOverlayOrientationLabel(VideoOverlayLayoutOrientation orientation, const AppLocalizations &l10n)
{
    return orientation == VideoOverlayLayoutOrientation::portrait ? l10n.videoLayoutPortraitFrame()
                                                                  : l10n.videoLayoutLandscapeFrame();
}

namespace {

std::optional<QString> builtInSlug(const std::optional<QString> &layoutId)
{
    // This test comes first because layoutId is dereferenced below. The slug is what follows the
    // prefix, so the prefix plus "minimal" gives "minimal".
    if (!BuiltInVideoOverlayLayout::isBuiltInId(layoutId))
        return std::nullopt;
    return layoutId->mid(BuiltInVideoOverlayLayout::kIdPrefix.size());
}

} // namespace

std::optional<QString> builtInVideoLayoutName(const AppLocalizations &l10n, const std::optional<QString> &layoutId)
{
    const auto slug = builtInSlug(layoutId);
    // An empty optional compares unequal to any text, so a layout that is not built in falls
    // through to the empty result, just like an unknown slug.
    if (slug == u"minimal")
        return l10n.videoLayoutBuiltinMinimalName();
    if (slug == u"vertical")
        return l10n.videoLayoutBuiltinVerticalName();
    return std::nullopt;
}

std::optional<QString> builtInVideoLayoutSubtitle(const AppLocalizations &l10n, const std::optional<QString> &layoutId)
{
    const auto slug = builtInSlug(layoutId);
    // The slugs have to stay in step with builtInVideoLayoutName, or a layout would get a name and
    // no subtitle.
    if (slug == u"minimal")
        return l10n.videoLayoutBuiltinMinimalSubtitle();
    if (slug == u"vertical")
        return l10n.videoLayoutBuiltinVerticalSubtitle();
    return std::nullopt;
}

QString importChannelTargetLabel(ImportChannelTarget target, const AppLocalizations &l10n)
{
    using T = ImportChannelTarget;
    using R = RecordedLapChannel;
    // Targets that are also recorded channels borrow the recorded label, so a change of wording
    // there reaches the import screen too.
    const auto recorded = [&](R channel) { return RecordedLapChannelLabel::localizedLabel(channel, l10n); };
    switch (target) {
    case T::rpm: return l10n.sessionImportChannelTargetRpm();
    case T::throttlePlate: return l10n.sessionImportChannelTargetThrottlePlate();
    case T::acceleratorPedal: return l10n.sessionImportChannelTargetAcceleratorPedal();
    case T::brake: return l10n.sessionImportChannelTargetBrake();
    case T::engineLoad: return l10n.sessionImportChannelTargetEngineLoad();
    case T::gear: return l10n.sessionImportChannelTargetGear();
    case T::coolant: return l10n.sessionImportChannelTargetCoolant();
    case T::heartRate: return l10n.sessionImportChannelTargetHeartRate();
    case T::massAirFlow: return recorded(R::massAirFlow);
    case T::timingAdvance: return recorded(R::timingAdvance);
    case T::oilTemperature: return recorded(R::oilTemperature);
    case T::intakeAirTemperature: return recorded(R::intakeAirTemperature);
    case T::ambientAirTemperature: return recorded(R::ambientAirTemperature);
    case T::manifoldPressure: return recorded(R::manifoldPressure);
    // The two enums use different names here: boost pressure takes the label of manifold relative
    // pressure, not that of manifold pressure above.
    case T::boostPressure: return recorded(R::manifoldRelativePressure);
    case T::barometricPressure: return recorded(R::barometricPressure);
    case T::fuelLevel: return recorded(R::fuelLevel);
    case T::fuelRate: return recorded(R::fuelRate);
    case T::batteryVoltage: return recorded(R::batteryVoltage);
    case T::tyrePressureFl: return recorded(R::tyrePressureFl);
    case T::tyrePressureFr: return recorded(R::tyrePressureFr);
    case T::tyrePressureRl: return recorded(R::tyrePressureRl);
    case T::tyrePressureRr: return recorded(R::tyrePressureRr);
    case T::tyreTemperatureFl: return recorded(R::tyreTemperatureFl);
    case T::tyreTemperatureFr: return recorded(R::tyreTemperatureFr);
    case T::tyreTemperatureRl: return recorded(R::tyreTemperatureRl);
    case T::tyreTemperatureRr: return recorded(R::tyreTemperatureRr);
    }
    return {};
}

std::optional<QString> importChannelSourceLabel(const std::optional<ImportChannelSourceRef> &source,
                                                const AppLocalizations &l10n)
{
    if (!source)
        return std::nullopt;
    // An extra channel is shown by its raw id, a canonical one by its translated target label.
    // std::get below throws if the variant holds neither, so a third alternative would need its
    // own branch.
    if (const auto *extra = std::get_if<ImportExtraChannelRef>(&*source))
        return extra->id;
    return importChannelTargetLabel(std::get<ImportCanonicalChannelRef>(*source).target, l10n);
}

QString importChannelSourceSummary(ImportChannelTarget target, const ImportChannelInventory &inventory,
                                   const ImportChannelMapping &mapping, const AppLocalizations &l10n)
{
    const std::optional<ImportChannelSourceRef> source = inventory.effectiveSourceFor(target, mapping);
    // Tested before the decision, so a target left without a source reads as not mapped whether or
    // not the mapping decides on it.
    if (!source)
        return l10n.sessionImportChannelNotMapped();
    // A source the mapping decides on is named alone. Without a decision the text starts with the
    // automatic label and, if the channel carries a source label, adds that after a dot.
    if (mapping.hasDecisionFor(target))
        return importChannelSourceLabel(source, l10n).value_or(QString());
    QString text = l10n.sessionImportChannelAutoLabel();
    const std::optional<ImportBindableChannel> channel = inventory.channelFor(*source);
    if (channel && channel->sourceLabel)
        text += QStringLiteral(" · ") + firstStrongIsolated(*channel->sourceLabel);
    return text;
}

QString importChannelDetail(const ImportBindableChannel &channel, const AppLocalizations &l10n,
                            const AppLocale &screenLocale)
{
    // Picks the precision from the width of the range: 0 to 9.5 is shown with two decimals, 0 to
    // 10 with none. The absolute value makes a reversed pair count the same.
    const double span = std::fabs(channel.maxValue - channel.minValue);
    // A NaN span fails the comparison and keeps two decimals.
    const int decimals = span >= 10 ? 0 : 2;
    const QString locale = screenLocale.toString();
    QStringList parts;
    if (channel.sourceLabel)
        parts << *channel.sourceLabel;
    // The unit is left out when it only repeats the source label, ignoring case: label "RPM" with
    // unit "rpm" is shown once. Without a source label, a non-empty unit is shown.
    if (!channel.unit.isEmpty()
        && (!channel.sourceLabel || channel.unit.compare(*channel.sourceLabel, Qt::CaseInsensitive) != 0))
        parts << channel.unit;
    parts << l10n.sessionImportChannelRange(formatLocaleDecimal(channel.minValue, decimals, locale),
                                            formatLocaleDecimal(channel.maxValue, decimals, locale));
    parts << l10n.sessionImportChannelSampleCount(channel.readingCount);
    return joinedIsolated(parts, QStringLiteral(" · "));
}

QString firstStrongIsolated(const QString &value)
{
    // U+2068 lets the first strongly directional character inside set the direction, and U+2069
    // ends its effect. The pair is added unconditionally, even around empty text;
    // AppLocalizations::formatMessage recognises it and adds no second one.
    return QChar(0x2068) + value + QChar(0x2069);
}

QString joinedIsolated(const QStringList &parts, const QString &separator)
{
    QString joined;
    for (const QString &part : parts) {
        // Looks at the joined text, not at the part: an empty first part still leaves its two
        // marks behind, so the next part gets its separator.
        if (!joined.isEmpty())
            joined += separator;
        joined += firstStrongIsolated(part);
    }
    return joined;
}

QString localeListSeparator(const AppLocalizations &l10n)
{
    // Only the part before the first underscore counts, so "zh_TW" is treated as "zh".
    const QString language = l10n.localeName().section(QLatin1Char('_'), 0, 0);
    // U+060C is the Arabic comma and takes a space after it. U+3001, used below for Japanese and
    // Chinese, is a full-width mark with room of its own, so no space follows.
    if (language == u"ar")
        return QString(QChar(0x060C)) + QLatin1Char(' ');
    if (language == u"ja" || language == u"zh")
        return QString(QChar(0x3001));
    return QStringLiteral(", ");
}

QString joinedNameList(const QStringList &names, const AppLocalizations &l10n)
{
    return joinedIsolated(names, localeListSeparator(l10n));
}

namespace {

QString isolated(const QString &value)
{
    return firstStrongIsolated(value);
}

QString unrecognisedFileText(const ImportWarning &warning, const AppLocalizations &l10n)
{
    const QString files = warning.detail.value_or(QString());
    // Also guards the call to first() below, which needs a non-empty list.
    if (warning.formatsTried.isEmpty())
        return l10n.sessionImportUnrecognisedFile(files);
    const QString formats = warning.formatsTried.join(QStringLiteral(", "));
    // Without a refusal the message names the file and the formats tried. With one, it pairs the
    // reason with the first format in the list, so the order of formatsTried matters.
    if (!warning.refusal)
        return l10n.sessionImportUnrecognisedFormat(isolated(files), formats);
    return l10n.sessionImportUnrecognisedRefused(isolated(files), warning.formatsTried.first(),
                                                 isolated(*warning.refusal), formats);
}

// A time into the log as "m:ss.s" ("h:mm:ss.s" past an hour), the way the log's own clock
// reads to a driver looking at the file.
QString logClockText(qint64 ms)
{
    // The sign is set aside because division and remainder of a negative number would give
    // negative parts: -1500 ms is formatted as 1500 and becomes "-0:01.5".
    const bool negative = ms < 0;
    // Rounds to the nearest tenth before splitting, so a carry reaches the minutes: 59960 ms
    // becomes 600 tenths and reads "1:00.0" rather than "0:60.0".
    const qint64 tenths = (std::abs(ms) + 50) / 100;
    // An hour has 36000 tenths. For 3723400 ms there are 37234 tenths: 1 hour, 62 % 60 = 2
    // minutes, 3723 % 60 = 3 seconds and 4 tenths, which reads "1:02:03.4".
    const qint64 hours = tenths / 36000;
    const qint64 minutes = tenths / 600 % 60;
    const qint64 seconds = tenths / 10 % 60;
    // Minutes are padded to two digits only behind an hour: "1:02:03.4", but "2:03.4".
    QString text = hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'))
                             : QString::number(minutes);
    text += QStringLiteral(":%1.%2").arg(seconds, 2, 10, QLatin1Char('0')).arg(tenths % 10);
    return negative ? QStringLiteral("-") + text : text;
}

QString clockSteppedBackText(const ImportWarning &warning, const AppLocalizations &l10n)
{
    // With no step recorded, both times read "0:00.0".
    const auto [from, to] = warning.clockStepMs.value_or(std::pair<qint64, qint64>{0, 0});
    // Isolated, so that a time read back before the start keeps its sign in front in right-to-left text.
    QString text = l10n.sessionImportWarningClockSteppedBack(isolated(logClockText(from)), isolated(logClockText(to)));
    // A missing count is taken as one, so the extra sentence appears only from a second step back
    // on.
    if (warning.count.value_or(1) > 1)
        text += QLatin1Char(' ') + l10n.sessionImportWarningClockSteppedBackAgain();
    return text;
}

} // namespace

QString importWarningText(const ImportWarning &warning, const AppLocalizations &l10n)
{
    // Missing values become 0 and empty text, so the cases below can pass them on without
    // checking.
    const qint64 count = warning.count.value_or(0);
    const QString detail = warning.detail.value_or(QString());
    using K = ImportWarningKind;
    switch (warning.kind) {
    case K::unrecognisedFile: return unrecognisedFileText(warning, l10n);
    case K::noGpsData: return l10n.sessionImportNoGpsData(detail);
    case K::negativeTimestampsClamped: return l10n.sessionImportWarningClampedTimestamps();
    case K::overlappingSamplesMerged: return l10n.sessionImportWarningMergedSamples();
    case K::gpxTimingApproximate: return l10n.sessionImportWarningGpxTiming();
    case K::lapCountFromSummary: return l10n.sessionImportWarningLapCount(count, detail);
    case K::extraFilesIgnored: return l10n.sessionImportWarningExtraFiles(detail);
    case K::accelAxesInverted: return l10n.sessionImportWarningAccelInverted();
    case K::accelChannelsDropped: return l10n.sessionImportWarningAccelDropped();
    case K::extraChannelsDropped: return l10n.sessionImportWarningExtraChannelsDropped(count);
    case K::mappedValuesOutOfRange: return l10n.sessionImportWarningMappedValuesOutOfRange(count);
    case K::gpxWholeSecondTimes: return l10n.sessionImportWarningGpxWholeSeconds();
    case K::archiveLapsBeyondData:
        // Without a total, count takes its place and the message shows the same number twice.
        return l10n.sessionImportWarningArchiveLapsBeyondData(static_cast<int>(warning.total.value_or(count)),
                                                              static_cast<int>(count));
    case K::fileTooLarge: return l10n.sessionImportFileTooLarge(detail);
    case K::clockSteppedBack: return clockSteppedBackText(warning, l10n);
    }
    return {};
}

QString gpsSpeedTimingNoticeLabel(const GpsSpeedMovedNotice &notice, const AppLocalizations &l10n)
{
    // Equal bounds are shown as one figure: 120 and 120 give a single shift, 80 and 120 give a
    // range.
    if (notice.minimumShiftMs == notice.maximumShiftMs)
        return l10n.gpsSpeedTimingMoved(notice.minimumShiftMs);
    return l10n.gpsSpeedTimingMovedRange(notice.minimumShiftMs, notice.maximumShiftMs);
}

} // namespace quintrel
