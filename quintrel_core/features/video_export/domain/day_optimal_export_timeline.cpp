/*
 * Turns a lap plan whose sections come from several sessions into footage cuts, joins and output
 * windows on one output clock. `resolveDayOptimalCuts` does this work and throws when the footage
 * cannot carry the plan; two thin functions reuse it, one for the cuts and one for just the
 * failure reason, so they cannot disagree with it. The remaining functions serve the overlay: they
 * find the delta reference and the anchor session, and build a frame source for one session's
 * share of the plan.
 */
#include "quintrel_core/features/video_export/domain/day_optimal_export_timeline.h"

#include "quintrel_core/features/video_export/domain/video_export_clip_resolution.h"
#include "quintrel_core/features/video_export/domain/video_export_stitching.h"
#include "quintrel_core/features/video_export/domain/video_export_timeline_rules.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/laps/domain/lap_delta_reference_lap.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>


namespace quintrel {

namespace {

constexpr qint64 kDayOptimalPaddingMs = 4000;

// Every refusal made through here carries the same failure reason, so the logged text and fields
// are what tells the causes apart.
[[noreturn]] void refuseDayOptimalCuts(const QString &why, const Json &fields)
{
    AppLog::of("video_export").warning(why, fields);
    throw SessionVideoExportFailure(SessionVideoExportFailureReason::lapVideoUnavailable);
}

} // namespace

// Works in passes that depend on each other: drop empty sections, resolve footage per session,
// measure the padding at both ends, then lay the cuts out in plan order.
DayOptimalResolvedCuts resolveDayOptimalCuts(const SessionVideoLayoutDocument *layout, const OptimalLapVideoPlan &plan,
                                             const DayOptimalExportSessions &sessions, bool layoutMirror)
{
    QList<OptimalLapVideoSegment> kept;
    // A section with no length would produce no footage; one running from 5000 to 5000 is dropped
    // before any other check sees it.
    for (const auto &segment : plan.segments()) {
        if (segment.telemetryEndMs - segment.telemetryStartMs > 0)
            kept.append(segment);
    }
    if (kept.isEmpty())
        refuseDayOptimalCuts(QStringLiteral("Day-optimal plan has no footage window"), Json::object());
    // The key is dereferenced freely from here on, so each kept section must have one.
    for (const auto &segment : kept) {
        if (!segment.sessionKey)
            refuseDayOptimalCuts(QStringLiteral("Day-optimal plan segment names no session"),
                                 Json{{"lapNumber", segment.lapNumber}});
    }

    const std::optional<QString> mainCamera = layout ? std::optional<QString>(layout->mainCameraSourceId) : std::nullopt;

    // Contexts at their segment's position, resolved once per session for all its segments.
    QList<std::optional<SplicedSourceContext>> contexts(kept.size());
    // Sessions in order of first appearance: keys A, B, A give A, B.
    QStringList order;
    for (const auto &segment : kept) {
        if (!order.contains(*segment.sessionKey))
            order.append(*segment.sessionKey);
    }
    for (const auto &key : order) {
        const DayOptimalExportSession *session = sessions.find(key);
        if (!session || !session->playbackData)
            refuseDayOptimalCuts(QStringLiteral("Day-optimal session is not loaded"), Json{{"sessionKey", key}});
        const auto alignment = VideoExportClipResolution::alignmentFor(mainCamera, *session->playbackData, &session->summary);
        QList<SplicedRange> ranges;
        // Remembers where each range sits in the plan. For keys A, B, A, session A gets positions
        // 0 and 2, so its second result lands in `contexts[2]`.
        QList<qsizetype> positions;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (*kept[i].sessionKey != key)
                continue;
            ranges.append(SplicedRange{kept[i].telemetryStartMs, kept[i].telemetryEndMs, kept[i].lapNumber});
            positions.append(i);
        }
        const auto resolved = VideoExportStitching::resolveSplicedSourceContexts(
            alignment, mainCamera, *session->playbackData, ranges, Json{{"sessionKey", key}}, true);
        // Results are matched to ranges by index, so a shorter list could pair a section with the
        // wrong footage. Passing this check for each session is also what fills every slot of
        // `contexts`.
        if (resolved.size() != ranges.size())
            refuseDayOptimalCuts(QStringLiteral("Day-optimal session footage does not cover its sections"),
                                 Json{{"sessionKey", key}});
        for (qsizetype k = 0; k < positions.size(); ++k)
            contexts[positions[k]] = resolved[k];
    }
    QList<SplicedSourceContext> ordered;
    for (const auto &context : contexts)
        ordered.append(*context);
    VideoExportStitching::refuseUnjoinableSplice(ordered, QStringLiteral("Day-optimal"));

    DayOptimalResolvedCuts result;
    const auto &first = kept.front();
    const auto &firstContext = ordered.front();
    // Padding exists only before the first section and after the last, since the sections between
    // must follow each other directly. The lead-in is worked out from the footage available before
    // the first section.
    const qint64 leadIn = VideoExportStitching::splicedLeadInMs(
        first.telemetryStartMs, firstContext.footageBeforeMs(first.telemetryStartMs), kDayOptimalPaddingMs);
    result.leadInMs = firstContext.runUpWithoutSliverMs(first.telemetryStartMs, leadIn);

    const auto &last = kept.back();
    const auto &lastContext = ordered.back();
    const DayOptimalExportSession *lastSession = sessions.find(*last.sessionKey);
    // The trail-out is bounded by the session of the last section, which may differ from the one
    // the lap starts with.
    const qint64 sessionLength =
        VideoExportClipResolution::sessionLengthMs(lastSession->summary, *lastSession->playbackData);
    result.trailOutMs = VideoExportStitching::splicedTrailOutMs(lastContext.coverageEndMs,
                                                                lastContext.logicalMsFor(last.telemetryEndMs),
                                                                last.telemetryEndMs, kDayOptimalPaddingMs, sessionLength);

    QStringList joinKeys;
    qint64 cursor = 0;
    // Lays the sections end to end. With a lead-in of 4000 and sections 60000 to 80000 and 30000
    // to 50000, the first window runs from 56000 to 80000 at output 0. If the walk returns 24000,
    // the second window starts there, although its telemetry time is earlier.
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const auto &segment = kept[i];
        const auto &context = ordered[i];
        const QString &key = *segment.sessionKey;
        const qint64 start = segment.telemetryStartMs - (i == 0 ? result.leadInMs : 0);
        const qint64 end = segment.telemetryEndMs + (i == kept.size() - 1 ? result.trailOutMs : 0);
        // Recorded before the walk moves `cursor`, because the window needs the output time at
        // which it starts.
        result.outputWindows.append(DayOptimalOutputWindow{key, start, end, cursor});
        const qsizetype before = result.cuts.size();
        cursor = VideoExportStitching::walkSplicedRangeAcrossChapters(
            context.chapters, context.picture, result.cuts, segment.lapNumber, context.logicalMsFor(end),
            context.logicalMsFor(start), cursor, key + QLatin1Char(' ') + context.groupKey, end, start,
            Json{{"sessionKey", key}});
        // A range can cross chapters and add several cuts. Each gets its own entry, which keeps
        // both key lists parallel to `result.cuts`.
        for (qsizetype k = before; k < result.cuts.size(); ++k) {
            result.cutSessionKeys.append(key);
            // The null character keeps the two parts apart: without it, "ab" with "c" and "a" with
            // "bc" would give the same key.
            joinKeys.append(key + QChar(u'\0') + context.groupKey);
        }
    }
    // Joins lie between neighbouring cuts, so they are worked out once the whole list stands.
    result.joins = joinTransitionsForCuts(result.cuts, joinKeys, layoutMirror);
    result.clipEndMs = cursor;
    return result;
}

// Keeps only the cuts and their session keys from a full resolution, and throws the same failures.
DayOptimalStitchedCuts dayOptimalStitchedCutsFor(const SessionVideoLayoutDocument *layout,
                                                 const OptimalLapVideoPlan &plan,
                                                 const DayOptimalExportSessions &sessions)
{
    auto resolved = resolveDayOptimalCuts(layout, plan, sessions);
    return DayOptimalStitchedCuts{std::move(resolved.cutSessionKeys), std::move(resolved.cuts)};
}

// Runs the full resolution without a layout, hence with no main camera chosen, and discards the
// result. Only export failures become an answer; other exceptions pass through to the caller.
std::optional<SessionVideoExportFailureReason> dayOptimalFailureReasonFor(const OptimalLapVideoPlan &plan,
                                                                          const DayOptimalExportSessions &sessions)
{
    try {
        resolveDayOptimalCuts(nullptr, plan, sessions);
        return std::nullopt;
    } catch (const SessionVideoExportFailure &failure) {
        return failure.reason();
    }
}

// Builds the day's best lap as a reference the composite can be compared with. Each missing piece
// gives an empty result rather than an error, and the frame source then suppresses the optimal
// delta.
std::optional<PreparedDeltaReference>
dayOptimalDeltaReferenceFor(std::optional<int> dayBestLapNumber, const std::optional<QString> &dayBestSessionKey,
                            const DayOptimalExportSessions &sessions,
                            const std::optional<DayOptimalExportSession> &dayBestSession)
{
    if (!dayBestSessionKey || !dayBestLapNumber)
        return std::nullopt;
    // A session passed in explicitly wins over the lookup, which lets the best lap come from a
    // session that is not in `sessions`. If that one has no playback data, the lookup is not tried
    // as a second choice.
    const DayOptimalExportSession *session = dayBestSession ? &*dayBestSession : sessions.find(*dayBestSessionKey);
    if (!session || !session->playbackData)
        return std::nullopt;
    const auto &laps = session->summary.laps;
    const auto lap = std::find_if(laps.begin(), laps.end(), [&](const SessionLapSummary &l) { return l.number == *dayBestLapNumber; });
    if (lap == laps.end() || lap->durationMs <= 0)
        return std::nullopt;
    auto profile = std::make_shared<const LapDeltaReferenceLap>(
        LapDeltaReferenceLap::fromGpsSamples(*lap, session->playbackData->gpsSamples()));
    // A delta needs a stretch between points to compare against, and a single point offers none.
    if (profile->points.size() < 2)
        return std::nullopt;
    PreparedDeltaReference reference;
    reference.selection.kind = DeltaReferenceKind::todayBest;
    // The summary and the lap are copied, so the reference does not depend on `sessions` staying
    // alive.
    reference.carriedOver = CarriedOverDeltaReference{std::make_shared<const SessionRecordingSummary>(session->summary), *lap,
                                                      std::move(profile)};
    return reference;
}

// Falls back to the first session when no id matches and answers null only when there are none.
// The pointer leads into `sessions` and is valid only as long as that is unchanged.
const DayOptimalExportSession *dayOptimalAnchor(const DayOptimalExportSessions &sessions, const QString &anchorSessionId)
{
    for (const auto &[key, session] : sessions.entries()) {
        if (session.summary.id == anchorSessionId)
            return &session;
    }
    return sessions.isEmpty() ? nullptr : &sessions.entries().front().second;
}

// Limits the source to one session's sections while the lap time and the reference describe the
// whole composite.
std::unique_ptr<SessionVideoOverlayFrameSource> dayOptimalFrameSourceFor(const DayOptimalExportSession &session,
                                                                        const SessionVideoOverlayLabels &labels,
                                                                        const OptimalLapVideoPlan &plan,
                                                                        const QString &sessionKey,
                                                                        const DayOptimalFrameSourceExtras &extras)
{
    QList<SessionVideoExportSegment> segments;
    for (const auto &segment : plan.segments()) {
        // A section without a session key never equals `sessionKey`, so it is left out.
        if (segment.sessionKey == sessionKey)
            segments.append(SessionVideoExportSegment{segment.telemetryStartMs, segment.telemetryEndMs, segment.lapNumber});
    }
    SessionVideoOverlayFrameSource::Options options;
    options.allTimeBestLapDurationMs = extras.allTimeBestLapDurationMs;
    options.compositeDeltaReference = extras.deltaReference;
    // This is the duration of the whole planned lap, not the sum of this session's sections.
    options.compositeLapDurationMs = plan.lapDurationMs();
    options.dayOptimalSharedGeometry = extras.sharedGeometry;
    options.namedCorners = extras.namedCorners;
    options.optimalSessionBestLapDurationMsOverride = extras.dayBestLapDurationMs;
    options.overlayChannelIds = extras.overlayChannelIds;
    // Tied directly to the reference above, so the delta is suppressed exactly when there is
    // nothing to compare with.
    options.suppressOptimalDelta = !extras.deltaReference.has_value();
    return std::make_unique<SessionVideoOverlayFrameSource>(
        labels, session.playbackData, std::make_shared<const SessionRecordingSummary>(session.summary),
        SessionVideoExportTarget::optimalLap(std::move(segments), 0, 0), std::move(options));
}

} // namespace quintrel
