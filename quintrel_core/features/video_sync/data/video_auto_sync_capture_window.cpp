// The capture-window anchors of the resolver and the capture-window tier.

#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace quintrel {

namespace {

// Used wherever a capture's length decides which recording it belongs to. Rounding slack is added
// where a caller allows it.
constexpr qint64 kCaptureLengthToleranceMs = 5000;
// Tighter than the tolerance above, because corroboration takes the start of each fitting capture
// as a possible instant and a loose match would widen its search.
constexpr qint64 kCaptureFitToleranceMs = 2000;
constexpr qint64 kCorroborationDeltaMs = 3000;
// 15 minutes: an own clock this close to the camera's start supports the capture window.
constexpr qint64 kOwnClockNearMs = 900'000;
// 14 hours: beyond this an own clock is treated as wrong, not as evidence of another time.
constexpr qint64 kOwnClockBrokenMs = 14LL * 3600 * 1000;

qint64 wholeMsBetween(const QDateTime &from, const QDateTime &to)
{
    return to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch();
}

// The window itself, then every further camera's window, in order.
std::vector<const VideoCaptureWindow *> candidateCaptures(const VideoCaptureWindow &window)
{
    // The pointers borrow from the given window, so it must outlive the list. The window's own
    // capture comes first, and callers that keep the earlier of two equal matches thereby prefer
    // it.
    std::vector<const VideoCaptureWindow *> captures {&window};
    for (const SessionCameraCapture &other : window.otherCameras)
        captures.push_back(&other.window);
    return captures;
}

// Runs from the acknowledged start to the acknowledged stop, or to the stop command when no
// acknowledgement came. A missing start or stop, or a length below 1 ms, gives nothing.
std::optional<qint64> captureLengthMs(const VideoCaptureWindow &window)
{
    if (!window.startAcknowledgedAt)
        return std::nullopt;
    const std::optional<QDateTime> &stop = window.stopAcknowledgedAt ? window.stopAcknowledgedAt : window.stopCommandAt;
    if (!stop)
        return std::nullopt;
    const qint64 length = wholeMsBetween(*window.startAcknowledgedAt, *stop);
    if (length < 1)
        return std::nullopt;
    return length;
}

// The allowance widens one side only: the capture may run longer than the recording by it, never
// shorter. With a recording of 60000 ms, slack 1000 and allowance 500, captures from 54000 to
// 66500 ms fit.
bool captureLengthFits(qint64 captureMs, const VideoRecordingLength &recording, qint64 shortfallAllowanceMs = 0)
{
    return captureMs - recording.durationMs <= kCaptureLengthToleranceMs + recording.slackMs + shortfallAllowanceMs
        && recording.durationMs - captureMs <= kCaptureLengthToleranceMs + recording.slackMs;
}

// The open flag says that starts come from captures without any stop. It is also set when no
// capture was found at all, so starts must be checked first.
struct FittingCaptures {
    std::vector<QDateTime> starts;
    bool open = false;
};

// Captures with a stop are matched by length. Those still without one can't be compared, so they
// are kept aside and offered only when no finished capture fits.
FittingCaptures capturesFitting(const VideoCaptureWindow &window, const std::optional<qint64> &recordingMs)
{
    FittingCaptures fitting;
    if (!recordingMs)
        return fitting;
    std::vector<QDateTime> open;
    for (const VideoCaptureWindow *capture : candidateCaptures(window)) {
        if (!capture->startAcknowledgedAt)
            continue;
        const std::optional<QDateTime> &stop
            = capture->stopAcknowledgedAt ? capture->stopAcknowledgedAt : capture->stopCommandAt;
        if (!stop) {
            open.push_back(*capture->startAcknowledgedAt);
            continue;
        }
        const qint64 length = wholeMsBetween(*capture->startAcknowledgedAt, *stop);
        if (std::llabs(length - *recordingMs) <= kCaptureFitToleranceMs)
            fitting.starts.push_back(*capture->startAcknowledgedAt);
    }
    if (fitting.starts.empty()) {
        fitting.starts = std::move(open);
        fitting.open = true;
    }
    return fitting;
}

// A session without a device type counts as gopro. A type outside the three known ones gives
// nothing, which leaves the comparison in sameKindAsPrimary undecided.
std::optional<QString> primaryCameraKind(const std::optional<QString> &deviceType)
{
    if (!deviceType || *deviceType == QLatin1String("gopro"))
        return QStringLiteral("gopro");
    if (*deviceType == QLatin1String("dji_osmo_action"))
        return QStringLiteral("dji");
    if (*deviceType == QLatin1String("insta360"))
        return QStringLiteral("insta360");
    return std::nullopt;
}

// One chapter from a phone, the secondary camera or another camera kind settles the answer as no,
// even after undecided chapters. An unrecognised source or an unknown primary only prevents a yes.
CaptureWindowSameKind sameKindAsPrimary(
    const QList<SessionVideoSegment> &chapters, const std::optional<QString> &primary)
{
    bool undecided = !primary;
    for (const SessionVideoSegment &chapter : chapters) {
        const QString &id = chapter.sourceId;
        if (id == QLatin1String("phoneRear") || id == QLatin1String("phoneFront")
            || id == QLatin1String("bleSecondary"))
            return CaptureWindowSameKind::no;
        const bool cameraKind
            = id == QLatin1String("gopro") || id == QLatin1String("dji") || id == QLatin1String("insta360");
        if (cameraKind && primary && id != *primary)
            return CaptureWindowSameKind::no;
        if (!cameraKind)
            undecided = true;
    }
    return undecided ? CaptureWindowSameKind::undecided : CaptureWindowSameKind::yes;
}

} // namespace

// Sums the chapters, and gives nothing if one has no positive length, since a partial sum would
// match the wrong capture.
std::optional<VideoRecordingLength> VideoAutoSyncResolver::recordingLength(
    const std::vector<std::optional<qint64>> &chapterLengthsMs)
{
    if (chapterLengthsMs.empty())
        return std::nullopt;
    VideoRecordingLength length;
    bool wholeSeconds = true;
    for (const auto &chapter : chapterLengthsMs) {
        if (!chapter || *chapter < 1)
            return std::nullopt;
        length.durationMs += *chapter;
        wholeSeconds = wholeSeconds && *chapter % 1000 == 0;
    }
    // Lengths that are all whole seconds may have been rounded, so each chapter adds 1000 ms of
    // slack. Chapters of 60000 and 30000 give 90000 with slack 2000; 60000 and 30500 give 90500
    // with none.
    length.slackMs = wholeSeconds ? 1000 * qint64(chapterLengthsMs.size()) : 0;
    return length;
}

// Refuses the stop command that captureLengthMs would fall back on, as the camera may have stopped
// later than the command or not at all.
std::optional<qint64> VideoAutoSyncResolver::confirmedCaptureLengthMs(const VideoCaptureWindow &window)
{
    if (!window.stopAcknowledgedAt)
        return std::nullopt;
    return captureLengthMs(window);
}

// Tries the captures first and takes the start of the one closest in length. Only when none lies
// within 5 s does the clip's own start serve, corrected by the camera's known clock error. With no
// own start either, the anchor is empty.
VideoClipStartAnchor VideoAutoSyncResolver::clipStartAnchor(const std::optional<QDateTime> &clipOwnStart,
    const VideoCaptureWindow &window, const std::optional<VideoRecordingLength> &recording)
{
    if (recording) {
        const VideoCaptureWindow *best = nullptr;
        qint64 bestDifference = 0;
        for (const VideoCaptureWindow *capture : candidateCaptures(window)) {
            const std::optional<qint64> length = captureLengthMs(*capture);
            if (!length)
                continue;
            const qint64 difference = std::llabs(*length - recording->durationMs);
            if (difference > kCaptureLengthToleranceMs)
                continue;
            // Strictly smaller, so on a tie the earlier capture in the list stays.
            if (!best || difference < bestDifference) {
                best = capture;
                bestDifference = difference;
            }
        }
        if (best)
            return {best->startAcknowledgedAt, clipOwnStart, true};
    }
    if (clipOwnStart) {
        const std::optional<qint64> clockError = window.soleCameraClockErrorMs();
        // A positive error means the clock runs ahead, so it is subtracted: an error of 3000 ms
        // moves the start 3 s earlier.
        if (clockError && *clockError != 0)
            return {clipOwnStart->addMSecs(-*clockError), clipOwnStart, false};
    }
    return {clipOwnStart, std::nullopt, false};
}

CaptureWindowSeedFit VideoAutoSyncResolver::captureWindowSeedFit(const VideoCaptureWindow &window,
    const std::optional<QDateTime> &clipOwnStart, const std::optional<VideoRecordingLength> &recording,
    CaptureWindowSameKind sameKind, qint64 shortfallAllowanceMs)
{
    // Reported with each outcome for the log. It may rest on the stop command, whereas the
    // decision below uses the confirmed length only.
    const std::optional<qint64> captureMs = captureLengthMs(window);
    auto fit = [&](bool fits, const char *reason) {
        return CaptureWindowSeedFit {captureMs, fits, QString::fromLatin1(reason)};
    };
    // Must come first: the own-clock comparison below dereferences this start.
    if (!window.startAcknowledgedAt)
        return fit(false, "noCameraStart");
    if (sameKind == CaptureWindowSameKind::no)
        return fit(false, "otherCamera");
    const std::optional<qint64> confirmed = confirmedCaptureLengthMs(window);
    // Without two lengths to compare, the clip's own clock decides. A clip starting 10 minutes
    // from the camera's start fits, one 3 hours away does not, and one 20 hours away fits again
    // because its clock is taken as broken.
    if (!confirmed || !recording) {
        if (!clipOwnStart)
            return fit(true, "lengthUnknownNoOwnClock");
        const qint64 apart = std::llabs(wholeMsBetween(*window.startAcknowledgedAt, *clipOwnStart));
        if (apart <= kOwnClockNearMs)
            return fit(true, "lengthUnknownOwnClockAtCameraStart");
        if (apart <= kOwnClockBrokenMs)
            return fit(false, "ownClockElsewhere");
        return fit(true, "lengthUnknownOwnClockBroken");
    }
    if (!captureLengthFits(*confirmed, *recording, shortfallAllowanceMs))
        return fit(false, "lengthMismatch");
    // Measures how far this capture is off once the allowance is used up. With an allowance of
    // 1000 ms and a recording of 120000, a capture of 121000 counts as 0 and one of 123000 as
    // 2000; a shorter capture counts in full.
    qint64 ownMismatch = *confirmed - recording->durationMs;
    if (ownMismatch < 0)
        ownMismatch = -ownMismatch;
    else if (ownMismatch > shortfallAllowanceMs)
        ownMismatch -= shortfallAllowanceMs;
    else
        ownMismatch = 0;
    // A length that fits here can still belong to another camera. That camera wins only when
    // strictly closer, so a tie, or a mismatch of 0 here, keeps this window.
    for (const SessionCameraCapture &other : window.otherCameras) {
        const std::optional<qint64> length = captureLengthMs(other.window);
        if (!length)
            continue;
        const qint64 difference = std::llabs(*length - recording->durationMs);
        if (difference <= kCaptureLengthToleranceMs + recording->slackMs && difference < ownMismatch)
            return fit(false, "fitsAnotherCamera");
    }
    return fit(true, "lengthMatches");
}

// Learns from recordings already placed by measurement how far real starts lie from acknowledged
// camera starts, then applies those differences to the captures this clip may be. Gives nothing
// when no capture fits the clip or no placed recording yields a usable difference.
std::optional<CaptureWindowCorroboration> VideoAutoSyncResolver::corroborateCaptureWindowAnchor(
    const VideoCaptureWindow &window, const std::optional<VideoRecordingLength> &recording,
    const QDateTime &sessionStart, const std::vector<PlacedVideoRecording> &placed)
{
    std::optional<qint64> recordingMs;
    if (recording)
        recordingMs = recording->durationMs;
    const FittingCaptures clip = capturesFitting(window, recordingMs);
    if (clip.starts.empty())
        return std::nullopt;
    // A set, so recordings that agree to the millisecond count once and can still lead to a single
    // instant.
    std::set<qint64> deltas;
    for (const PlacedVideoRecording &other : placed) {
        if (!other.measuredOffsetMs)
            continue;
        // Clip time is session time plus offset, so clip time zero lies at the session start minus
        // the offset: an offset of -10000 means a start 10 s into the session.
        const qint64 placedStartMs = sessionStart.toMSecsSinceEpoch() - *other.measuredOffsetMs;
        for (const QDateTime &start : capturesFitting(window, other.durationMs).starts) {
            const qint64 delta = placedStartMs - start.toMSecsSinceEpoch();
            // A larger difference suggests that the length matched a different capture, so it is
            // dropped.
            if (std::llabs(delta) <= kCorroborationDeltaMs)
                deltas.insert(delta);
        }
    }
    if (deltas.empty())
        return std::nullopt;
    // Each possible start is combined with each difference. A capture acknowledged 60000 ms into
    // the session with a difference of 800 puts the clip's start at 60800.
    std::set<qint64> instants;
    for (const QDateTime &start : clip.starts) {
        for (qint64 delta : deltas)
            instants.insert(start.toMSecsSinceEpoch() + delta);
    }
    const qint64 earliest = *instants.begin();
    const qint64 latest = *instants.rbegin();
    const qint64 half = (latest - earliest) / 2;
    CaptureWindowCorroboration corroboration;
    corroboration.anchor = QDateTime::fromMSecsSinceEpoch(earliest + half, Qt::UTC);
    // Halving rounds down, and the extra millisecond makes up for it. For instants 10000 and 10801
    // the anchor is 10400 and the tolerance 2401, which still reaches 2000 ms past the later one.
    corroboration.searchToleranceMs = half + 2001;
    corroboration.candidateCaptures = int(clip.starts.size());
    corroboration.openCapture = clip.open;
    // Only a single instant is exact enough to serve as an estimate; several give just a range to
    // search.
    if (instants.size() == 1)
        corroboration.estimateOffsetMs = sessionStart.toMSecsSinceEpoch() - earliest;
    return corroboration;
}

// Pairs recordings with confirmed captures by length, and keeps a pair only if no other recording
// chose that capture. The map's keys are positions in the candidates list.
std::map<qsizetype, IdentifiedCapture> VideoAutoSyncResolver::recordingsIdentifiedByCaptureLength(
    const VideoCaptureWindow &window, const std::vector<CaptureLengthCandidate> &candidates)
{
    // A candidate of unknown length could belong to any of the captures, so no pairing would be
    // certain and the whole attempt ends.
    for (const CaptureLengthCandidate &candidate : candidates) {
        if (candidate.candidate && !candidate.length)
            return {};
    }
    std::vector<IdentifiedCapture> captures;
    for (const VideoCaptureWindow *capture : candidateCaptures(window)) {
        if (!capture->startAcknowledgedAt || !capture->stopAcknowledgedAt)
            continue;
        const std::optional<qint64> length = captureLengthMs(*capture);
        if (length)
            captures.push_back({*length, *capture->startAcknowledgedAt});
    }
    std::vector<std::optional<size_t>> chosen(candidates.size());
    std::vector<int> choices(captures.size(), 0);
    // Recordings that are not candidates also choose, so that they can contest a capture. Those
    // without a length are passed over.
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto &length = candidates[i].length;
        if (!length)
            continue;
        std::optional<size_t> best;
        qint64 bestDifference = 0;
        for (size_t c = 0; c < captures.size(); ++c) {
            const qint64 difference = std::llabs(captures[c].captureMs - length->durationMs);
            if (difference > kCaptureLengthToleranceMs + length->slackMs)
                continue;
            if (!best || difference < bestDifference) {
                best = c;
                bestDifference = difference;
            }
        }
        chosen[i] = best;
        if (best)
            ++choices[*best];
    }
    std::map<qsizetype, IdentifiedCapture> identified;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // With captures of 60000 and 90000 ms and recordings of 60400, 61000 and 90200, the first
        // two both choose the first capture and neither is identified; only the third is, under
        // key 2.
        if (candidates[i].candidate && chosen[i] && choices[*chosen[i]] == 1)
            identified.emplace(qsizetype(i), captures[*chosen[i]]);
    }
    return identified;
}

bool sessionVideoRecordingTakesCaptureWindowSeed(
    const QList<SessionVideoSegment> &groupChapters, bool logWithheld, const SessionRecordingSummary &session)
{
    if (groupChapters.isEmpty())
        return false;
    // Sorted as a copy because the first chapter supplies the recording's own start and group. The
    // stable sort keeps the given order for equal indexes.
    QList<SessionVideoSegment> chapters = groupChapters;
    std::stable_sort(
        chapters.begin(), chapters.end(), [](const auto &a, const auto &b) { return a.chapterIndex < b.chapterIndex; });
    std::vector<std::optional<qint64>> lengths;
    for (const SessionVideoSegment &chapter : chapters)
        lengths.push_back(chapter.durationMs);
    const std::optional<VideoRecordingLength> recording = VideoAutoSyncResolver::recordingLength(lengths);
    const std::optional<QString> primary = primaryCameraKind(session.cameraDeviceType);
    const CaptureWindowSameKind sameKind = sameKindAsPrimary(chapters, primary);
    const VideoCaptureWindow window = session.videoCaptureWindowUtc();
    // A capture of 10 minutes gets 5000 ms. If the stop precedes the start this turns negative,
    // but then there is no confirmed length and the allowance goes unread.
    qint64 allowanceMs = 0;
    // This camera acknowledges its stop late, in proportion to the capture's length.
    if (primary == QStringLiteral("insta360") && window.startAcknowledgedAt && window.stopAcknowledgedAt)
        allowanceMs = wholeMsBetween(*window.startAcknowledgedAt, *window.stopAcknowledgedAt) / 120;
    std::optional<QDateTime> ownStart;
    if (chapters.first().captureStartedAt)
        ownStart = chapters.first().captureStartedAt->toUTC();
    const CaptureWindowSeedFit fit
        = VideoAutoSyncResolver::captureWindowSeedFit(window, ownStart, recording, sameKind, allowanceMs);
    // Stays silent when the camera never acknowledged a start, as there was no estimate to
    // withhold.
    if (!fit.fits && logWithheld && window.startAcknowledgedAt) {
        Json fields {{"sessionId", session.id}, {"groupId", chapters.first().groupId}, {"reason", fit.reason},
            {"recordingMs", nullptr}, {"roundingSlackMs", nullptr}, {"captureMs", nullptr},
            {"stopConfirmed", window.stopAcknowledgedAt.has_value()}, {"toleranceMs", kCaptureLengthToleranceMs}};
        if (recording) {
            fields["recordingMs"] = recording->durationMs;
            fields["roundingSlackMs"] = recording->slackMs;
        }
        if (fit.captureMs)
            fields["captureMs"] = *fit.captureMs;
        AppLog::of(QStringLiteral("video_sync"))
            .debug(
                QStringLiteral("Camera-timer estimate withheld: the clip is not the capture the app started"), fields);
    }
    return fit.fits;
}

// Adds the camera-timer outcome to the breakdown. It can fill an empty result but never replaces
// one that an earlier method applied.
QCoro::Task<VideoAutoSyncBreakdown> appendSessionVideoCaptureWindowTier(VideoAutoSyncBreakdown breakdown,
    bool seedApplies, bool estimateAvailable, VideoAutoSyncEstimate estimate, VideoAutoSyncMode mode,
    VideoAutoSyncProgress onMethod, VideoAutoSyncMethodSet skipped)
{
    // Automatic mode stops at the first applied result. In other modes the method still runs, so
    // that its outcome can be shown beside the others.
    if ((mode == VideoAutoSyncMode::automatic && breakdown.appliedResult)
        || skipped.count(VideoAutoSyncMethod::captureWindow) > 0)
        co_return breakdown;
    // Called twice: without an outcome when the method starts, and with one when it ends,
    // including after a failure.
    if (onMethod)
        onMethod(VideoAutoSyncMethod::captureWindow, std::nullopt);
    VideoAutoSyncMethodOutcome outcome
        = VideoAutoSyncMethodOutcome::unavailable(VideoAutoSyncMethod::captureWindow, std::nullopt);
    std::optional<qint64> value;
    if (estimateAvailable && estimate) {
        try {
            // Called inside the try so that a throw while creating the task is handled like one
            // while awaiting it: logged, then treated as no value.
            auto estimating = estimate();
            value = co_await std::move(estimating);
        } catch (...) {
            AppLog::of(QStringLiteral("video_sync"))
                .warning(QStringLiteral("Camera-timer video sync estimate failed"),
                    Json {{"type", ErrorInfo::current().typeName}});
            value.reset();
        }
    }
    // A value that does not apply is still recorded as found, with applied left false.
    const bool applies = value && seedApplies && !breakdown.appliedResult;
    if (value) {
        outcome.ran = true;
        outcome.found = true;
        outcome.offsetMs = *value;
        outcome.confidence = VideoAutoSyncConfidence::medium;
        outcome.applied = applies;
    }
    if (onMethod)
        onMethod(VideoAutoSyncMethod::captureWindow, outcome);
    VideoAutoSyncBreakdown appended = breakdown;
    appended.outcomes.push_back(outcome);
    if (applies)
        appended.appliedResult = VideoAutoSyncAppliedResult {*value, QStringLiteral("captureWindow")};
    co_return appended;
}

} // namespace quintrel
