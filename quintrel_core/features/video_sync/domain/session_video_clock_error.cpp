/*
 * Measures how far a camera's clock was off by comparing the capture time stamped on a clip with
 * the start time implied by the saved alignment. The measurement takes the earliest chapter of a
 * clip group, finds an offset for it that was measured or set by hand, and subtracts the resulting
 * true start from the stamped one. The signed difference is then classed as a time zone slip or a
 * plain clock error, and later rounded for display or compared with errors the session already
 * recorded. Each stage that lacks what it needs returns nullopt, so no result means "not known",
 * not "no error".
 */
#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/video_capture_window.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/domain/session_video_sync_alignment.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <cmath>
#include <cstdlib>

namespace quintrel {

namespace {

constexpr qint64 kQuarterHourMs = 900'000;

// Halves away from zero, in integers.
qint64 roundedUnits(qint64 ms, qint64 unitMs)
{
    // Integer division truncates toward zero, so the negative side is negated, rounded and negated
    // back. With a unit of 900,000, an input of -450,000 gives -1, mirroring +450,000; adding half
    // a unit directly would give 0.
    return ms >= 0 ? (ms + unitMs / 2) / unitMs : -((-ms + unitMs / 2) / unitMs);
}

struct KnownClipOffset {
    qint64 offsetMs = 0;
    QString source;
};

// Prefers the offset in force when its source is measured or manual. A group with no current
// source can still supply an earlier automatic offset, provided that one was measured; it then
// comes from the provenance, not from the alignment.
std::optional<KnownClipOffset> knownClipOffset(const SessionVideoSyncAlignment &alignment,
    const QList<SessionVideoSegment> &groupChapters, const SessionVideoSegment &first)
{
    const SessionVideoGroupSyncProvenance provenance = resolveSessionVideoGroupSyncProvenance(groupChapters);
    const auto &stored = provenance.syncSource;
    if (SessionVideoSyncSources::isMeasured(stored) || stored == SessionVideoSyncSources::manual.toString())
        return KnownClipOffset {alignment.clipOffsetMs(first), *stored};
    // Capture-window estimates and unsynced groups are never measured.
    if (!stored && provenance.restorableAutoSyncOffsetMs
        && SessionVideoSyncSources::isMeasured(provenance.restorableAutoSyncSource))
        return KnownClipOffset {*provenance.restorableAutoSyncOffsetMs, *provenance.restorableAutoSyncSource};
    return std::nullopt;
}

// Keeps the input order and returns an empty list for an unknown group. measure calls it after
// firstChapterOf has found a chapter, so there the list has at least one entry.
QList<SessionVideoSegment> chaptersOfGroup(const QList<SessionVideoSegment> &chapters, const QString &groupId)
{
    QList<SessionVideoSegment> group;
    for (const SessionVideoSegment &chapter : chapters) {
        if (chapter.groupId == groupId)
            group.append(chapter);
    }
    return group;
}

} // namespace

QString sessionVideoClockErrorKindName(SessionVideoClockErrorKind kind)
{
    return kind == SessionVideoClockErrorKind::timeZone ? QStringLiteral("timeZone") : QStringLiteral("clock");
}

SessionVideoClockErrorKind SessionVideoClockError::classify(qint64 errorMs)
{
    // 3,630,000 ms rounds to 4 quarters (3,600,000) with a residue of 30,000, so it is a time
    // zone. 5,000,000 ms rounds to 6 quarters (5,400,000), misses by 400,000 and stays a clock
    // error.
    const qint64 quarters = roundedUnits(errorMs, kQuarterHourMs);
    if (std::llabs(quarters) >= 2 && std::llabs(errorMs) <= 93'600'000
        && std::llabs(errorMs - quarters * kQuarterHourMs) <= 120'000)
        return SessionVideoClockErrorKind::timeZone;
    return SessionVideoClockErrorKind::clock;
}

std::optional<SessionVideoSegment> SessionVideoClockError::firstChapterOf(
    const QList<SessionVideoSegment> &chapters, const QString &groupId)
{
    const SessionVideoSegment *first = nullptr;
    for (const SessionVideoSegment &chapter : chapters) {
        if (chapter.groupId != groupId)
            continue;
        // Equal start times are decided by the lower chapter index; if that is equal too, the
        // chapter earlier in the list stays.
        if (!first || chapter.sessionStartMs < first->sessionStartMs
            || (chapter.sessionStartMs == first->sessionStartMs && chapter.chapterIndex < first->chapterIndex))
            first = &chapter;
    }
    if (!first)
        return std::nullopt;
    return *first;
}

// Refuses imported sessions, sources that are neither measured nor manual, phone footage (known by
// source id or by file name) and chapters without a capture time, before doing the subtraction.
std::optional<SessionVideoClockError> SessionVideoClockError::ofClip(
    const SessionVideoSegment &chapter, qint64 offsetMs, const SessionRecordingSummary &session, const QString &source)
{
    if (session.importSource)
        return std::nullopt;
    if (!SessionVideoSyncSources::isMeasured(QStringView(source)) && source != SessionVideoSyncSources::manual)
        return std::nullopt;
    if (CameraSourceIds::isPhone(chapter.sourceId))
        return std::nullopt;
    if (chapter.sourceFileName && PhoneCameraClipName::tryParse(*chapter.sourceFileName))
        return std::nullopt;
    if (!chapter.captureStartedAt)
        return std::nullopt;
    // The offset is how far the session start lies after the clip's start. With a session start at
    // 1,000,000 and an offset of 20,000 the clip truly began at 980,000; a stamp of 1,080,000 then
    // gives +100,000, a camera running ahead.
    const qint64 trueStartMs = session.instantOf(session.startedAt).toMSecsSinceEpoch() - offsetMs;
    const qint64 errorMs = chapter.captureStartedAt->toUTC().toMSecsSinceEpoch() - trueStartMs;
    return SessionVideoClockError {errorMs, classify(errorMs), source};
}

std::optional<SessionVideoClockError> SessionVideoClockError::measure(const SessionVideoSyncAlignment &alignment,
    const QString &groupId, const QList<SessionVideoSegment> &chapters, const SessionRecordingSummary &session)
{
    const std::optional<SessionVideoSegment> first = firstChapterOf(chapters, groupId);
    if (!first)
        return std::nullopt;
    const std::optional<KnownClipOffset> known = knownClipOffset(alignment, chaptersOfGroup(chapters, groupId), *first);
    if (!known)
        return std::nullopt;
    return ofClip(*first, known->offsetMs, session, known->source);
}

// The comparison is strict, so an error of exactly 30,000 ms in either direction does not warn.
bool SessionVideoClockError::warrantsWarning() const { return std::llabs(errorMs) > kWarningThresholdMs; }

// Looks at the session's main capture window first, then at those of its other cameras, without
// matching the camera itself. A window with no recorded error never matches, and a difference of
// exactly the tolerance still does.
bool SessionVideoClockError::isKeptBy(const SessionRecordingSummary &session) const
{
    const VideoCaptureWindow &window = session.videoCaptureWindow;
    auto keeps = [this](const std::optional<qint64> &recorded) {
        return recorded && std::llabs(*recorded - errorMs) <= kKeptToleranceMs;
    };
    if (keeps(window.cameraClockErrorMs))
        return true;
    for (const SessionCameraCapture &other : window.otherCameras) {
        if (keeps(other.window.cameraClockErrorMs))
            return true;
    }
    return false;
}

SessionVideoClockErrorMagnitude SessionVideoClockError::magnitudeOf(qint64 errorMs, SessionVideoClockErrorKind kind)
{
    // The sign is dropped here, so a caller that needs to say ahead or behind must read errorMs.
    const qint64 a = std::llabs(errorMs);
    SessionVideoClockErrorMagnitude m;
    if (kind == SessionVideoClockErrorKind::timeZone) {
        const qint64 minutes = roundedUnits(a, kQuarterHourMs) * 15;
        m.hours = minutes / 60;
        m.minutes = minutes % 60;
    } else if (a < 600'000) {
        // Below ten minutes the step is 10 s: 95,000 ms becomes 100 s, shown as 1 min 40 s.
        // Rounding can reach the limit, as 599,000 ms gives 10 min 0 s.
        const qint64 seconds = roundedUnits(a, 10'000) * 10;
        m.minutes = seconds / 60;
        m.seconds = seconds % 60;
    } else if (a >= 172'800'000) {
        // From two days up just the days are set, so 216,000,000 ms (2.5 days) reads as 3 days.
        m.days = roundedUnits(a, 86'400'000);
    } else {
        const qint64 minutes = roundedUnits(a, 60'000);
        m.hours = minutes / 60;
        m.minutes = minutes % 60;
    }
    return m;
}

QString SessionVideoClockError::toString() const
{
    return QStringLiteral("SessionVideoClockError(errorMs: %1, kind: %2, source: %3)")
        .arg(errorMs)
        .arg(sessionVideoClockErrorKindName(kind), source);
}

size_t qHash(const SessionVideoClockError &error, size_t seed)
{
    return qHashMulti(seed, error.errorMs, int(error.kind), error.source);
}

std::optional<SessionVideoClockError> logSessionVideoClockError(const SessionVideoSyncAlignment &alignment,
    const QString &groupId, const QList<SessionVideoSegment> &chapters, const SessionRecordingSummary &session,
    const QString &trigger)
{
    // measure does not hand back the chapter it used, so it is looked up again for the footage id
    // in the log entry.
    const std::optional<SessionVideoSegment> first = SessionVideoClockError::firstChapterOf(chapters, groupId);
    if (!first)
        return std::nullopt;
    const std::optional<SessionVideoClockError> error
        = SessionVideoClockError::measure(alignment, groupId, chapters, session);
    if (!error)
        return std::nullopt;
    // The clip field starts as null so that the key is present even when the chapter yields no
    // footage id.
    Json fields {{"sessionId", session.id}, {"clip", nullptr}, {"clockErrorMs", error->errorMs},
        {"kind", sessionVideoClockErrorKindName(error->kind)}, {"source", error->source}, {"trigger", trigger},
        {"warns", error->warrantsWarning()}};
    if (const std::optional<QString> clip = sessionVideoFootageId(*first))
        fields["clip"] = *clip;
    AppLog::of(QStringLiteral("video_sync"))
        .debug(QStringLiteral("Camera clock error measured from a saved alignment"), fields);
    return error;
}

} // namespace quintrel
