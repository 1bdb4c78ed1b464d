/*
 * Builds overlay painters from fixed sample values, so that a layout can be drawn without a
 * recorded session. A painter request gathers the inputs first: the sample frame goes into a frame
 * holder, and the track texts, heart-rate trace, outline and route are added beside it. Labels
 * come from the localisation catalogue passed in, while the readings are literals. The literals
 * depend on one another across functions, so a changed reading may need its counterpart changed
 * too.
 */
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"

#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/track_text_formats.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"

namespace quintrel {

namespace {

QString staticPreviewMetric(const QString &label, const char *value)
{
    return overlayMetricText(label, QString::fromUtf8(value));
}

} // namespace

// The layout is shared, not copied, and may be null; the building methods check for that.
VideoOverlayStaticPreview::VideoOverlayStaticPreview(std::shared_ptr<const SessionVideoLayoutDocument> layout)
    : m_layout(std::move(layout))
{
}

QDateTime VideoOverlayStaticPreview::sampleStartReading()
{
    static const QDateTime reading(QDate(2026, 6, 14), QTime(10, 42, 7), Qt::UTC);
    return reading;
}

// Both fallbacks give a bare "4.2": one for an id that names no recorded channel, the other for a
// recorded channel whose unit is not in the table. A channel recorded in kPa reads "145 kPa".
QString VideoOverlayStaticPreview::sampleChannelReading(const QString &channelId)
{
    const auto channel = recordedChannelForTraceId(channelId);
    if (!channel)
        return QStringLiteral("4.2");
    // The keys must match the text of recordedLapChannelUnit exactly; "°" and "°C" are separate
    // entries.
    static const QHash<QString, QString> byUnit {
        {u"°C"_qs, u"92°C"_qs},
        {u"kPa"_qs, u"145 kPa"_qs},
        {u"V"_qs, u"13.8 V"_qs},
        {u"%"_qs, u"64%"_qs},
        {u"L/h"_qs, u"18.2 L/h"_qs},
        {u"g/s"_qs, u"38.5 g/s"_qs},
        {u"°"_qs, u"12°"_qs},
        {u"m"_qs, u"104 m"_qs},
        {u"deg/s"_qs, u"12.5 deg/s"_qs},
    };
    return byUnit.value(recordedLapChannelUnit(*channel), QStringLiteral("4.2"));
}

SessionVideoOverlayFrame VideoOverlayStaticPreview::sampleFrame(
    const SessionVideoLayoutDocument &layout, const AppLocalizations &l10n)
{
    using S = SessionVideoSectorStatus;
    SessionVideoOverlayFrame frame;
    // The frame stands at 60 s, which is the time of the last heart-rate point and of the fifth
    // route point in painterInputs.
    frame.videoMs = 60'000;
    frame.emittedTelemetryMs = 60'000;
    frame.speedMetric = staticPreviewMetric(l10n.speed(), "124 kph");
    // Speed is held both as text and as a number, as heart rate is below; the two forms have to be
    // changed together.
    frame.speedKph = 124.0;
    frame.revsMetric = staticPreviewMetric(l10n.revs(), "6200");
    frame.gearMetric = staticPreviewMetric(l10n.gear(), "4");
    frame.heartRateMetric = staticPreviewMetric(l10n.heartRateLabel(), "154");
    frame.heartRateBpm = 154;
    frame.throttleMetric = staticPreviewMetric(l10n.throttle(), "82%");
    frame.brakeMetric = staticPreviewMetric(l10n.brake(), "12%");
    // The two components agree with the combined text below: the root of 0.44² + 0.18² is about
    // 0.475, shown as 0.48 g.
    frame.longitudinalG = 0.44;
    frame.lateralG = -0.18;
    frame.gForceMetric = staticPreviewMetric(l10n.gForce(), "0.48 g");
    frame.lapMetric = staticPreviewMetric(l10n.lapLabel(), "6");
    frame.lapTimeMetric = staticPreviewMetric(l10n.lapTime(), "1:24.32");
    frame.deltaMetric = staticPreviewMetric(l10n.delta(), "-0.18");
    frame.lapIsTimed = true;
    frame.sessionBestLapMetric = staticPreviewMetric(l10n.sessionBest(), "1:23.09");
    frame.allTimeBestLapMetric = staticPreviewMetric(l10n.allTimeBest(), "1:22.91");
    // Newest lap first, following on from the current lap 6. Each gap is measured from the session
    // best of 1:23.09, so 1:24.08 gives +0.99 and lap 1, which set that best, gives 0.00.
    frame.lapLog = {
        {u"5"_qs, u"1:24.08"_qs, u"+0.99"_qs},
        {u"4"_qs, u"1:24.30"_qs, u"+1.21"_qs},
        {u"3"_qs, u"1:23.84"_qs, u"+0.75"_qs},
        {u"2"_qs, u"1:24.15"_qs, u"+1.06"_qs},
        {u"1"_qs, u"1:23.09"_qs, u"0.00"_qs},
    };
    SessionVideoSectorComparison &comparison = frame.sectorComparisons.comparison;
    comparison.benchmarkLabel = l10n.videoOverlaySectorVsSessionBest();
    // Eleven sectors, of which the first nine are done. The last finished one, sector 9, is off
    // target, in keeping with its positive delta below.
    comparison.statuses = {S::sessionBest, S::offTarget, S::allTimeBest, S::offTarget, S::sessionBest, S::offTarget,
        S::allTimeBest, S::sessionBest, S::offTarget, S::pending, S::pending};
    comparison.sectorLabel = l10n.sectorLabel(9);
    comparison.sectorDelta = u"+0.056"_qs;
    // The index counts from zero while the label counts from one, so index 9 goes with sector 10,
    // the first pending status above.
    frame.sectorProgress.sectorIndex = 9;
    frame.sectorProgress.sectorLabel = l10n.sectorLabel(10);
    frame.sectorProgress.sectorElapsed = u"12.384"_qs;
    // Metrics are made only for the channel ids that the layout's elements use, so the frame has
    // to be built for the layout it is shown with. An id without a recorded channel still gets an
    // entry, with the extra-channel label.
    for (const QString &id : overlayChannelIdsOf(layout.widgets)) {
        const auto channel = recordedChannelForTraceId(id);
        const QString label
            = channel ? RecordedLapChannelLabel::localizedLabel(*channel, l10n) : overlayExtraChannelLabel(id);
        frame.channelMetrics.append({id, overlayMetricText(label, sampleChannelReading(id))});
    }
    // Case rules differ between languages, as with the Turkish dotted i, so the label is
    // upper-cased by the catalogue's locale.
    const QLocale locale(l10n.localeName());
    frame.cornerMetric = overlayMetricText(locale.toUpper(l10n.videoOverlayCornerLabel()), u"T3"_qs);
    return frame;
}

std::optional<SessionVideoTrackOverlayText> VideoOverlayStaticPreview::sampleTrackText(
    const SessionVideoLayoutDocument &layout, const AppLocalizations &l10n)
{
    const SessionVideoOverlayLabels labels = buildVideoOverlayLabels(l10n);
    const SessionVideoTrackTextSource source {
        .trackName = l10n.videoOverlaySampleTrackName(),
        .layoutName = l10n.videoOverlaySampleLayoutName(),
        .carName = l10n.videoOverlaySampleCarName(),
        .wallClockStart = sampleStartReading(),
        .showsTime = true,
    };
    // The result can be empty, in which case painterInputs leaves its track texts unset.
    return resolveSessionVideoTrackOverlayText(labels, layout, source, TrackTextFormatsCache::process().of(labels));
}

SessionVideoOverlayPainterInputs VideoOverlayStaticPreview::painterInputs(const AppLocalizations &l10n) const
{
    SessionVideoOverlayPainterInputs inputs;
    // Without a layout the inputs stay at their defaults, with no frame holder made here;
    // buildPainter returns before it gets this far.
    if (!m_layout)
        return inputs;
    inputs.frameHolder = std::make_shared<OverlayFrameHolder>(sampleFrame(*m_layout, l10n));
    inputs.heartRateShortLabel = l10n.heartRateAbbreviation();
    // The trace ends at 60 s with 154, the same time and heart rate as the sample frame.
    inputs.heartRateTrace = std::make_shared<const QList<SessionVideoHeartRateTracePoint>>(
        QList<SessionVideoHeartRateTracePoint> {{0, 118}, {15'000, 132}, {30'000, 148}, {45'000, 141}, {60'000, 154}});
    inputs.lapTimeLogTitle = l10n.videoOverlayLapTimeLog();
    inputs.layout = m_layout;
    // The sample readings of 6200 revs and 124 speed lie within these two limits.
    inputs.fullScaleEngineRpm = 8000;
    inputs.highestDisplaySpeed = 200.0;
    // The first point is repeated at the end to close the loop.
    inputs.trackOutline = std::make_shared<const QList<SessionVideoOutlinePoint>>(QList<SessionVideoOutlinePoint> {
        {0.12, 0.72}, {0.28, 0.34}, {0.62, 0.22}, {0.86, 0.48}, {0.72, 0.78}, {0.36, 0.84}, {0.12, 0.72}});
    // The route visits the outline's points in the same order, 15 s apart. At the frame's 60 s it
    // is at (0.72, 0.78), on the outline, with two points still to come; moving an outline point
    // means moving its route point.
    inputs.route = std::make_shared<const QList<SessionVideoRoutePoint>>(
        QList<SessionVideoRoutePoint> {{0, 0.12, 0.72}, {15'000, 0.28, 0.34}, {30'000, 0.62, 0.22},
            {45'000, 0.86, 0.48}, {60'000, 0.72, 0.78}, {75'000, 0.36, 0.84}, {90'000, 0.12, 0.72}});
    if (auto texts = sampleTrackText(*m_layout, l10n))
        inputs.trackTexts = std::make_shared<const SessionVideoTrackOverlayText>(std::move(*texts));
    inputs.peakHeartRateLabel = l10n.peakHeartRate();
    inputs.timelineMode = OverlayTimelineMode::design;
    return inputs;
}

std::unique_ptr<SessionVideoOverlayPainter> VideoOverlayStaticPreview::buildPainter(
    const AppLocalizations &l10n, std::shared_ptr<OverlayTextCache> textCache) const
{
    // Callers must expect a null painter when there is no layout.
    if (!m_layout)
        return nullptr;
    SessionVideoOverlayPainterInputs inputs = painterInputs(l10n);
    // painterInputs does not set a text cache, so the caller's is added here; by default it is
    // null.
    inputs.textCache = std::move(textCache);
    return std::make_unique<SessionVideoOverlayPainter>(std::move(inputs));
}

} // namespace quintrel
