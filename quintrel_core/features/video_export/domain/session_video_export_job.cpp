/*
 * Gives the export enumerations their stored names and log texts, reads facts out of a job's scope
 * key, and converts job metadata to and from a JSON map. The name functions are the base: the
 * toString forms, the reverse lookups and the map's target type go through them, so changing a
 * name also changes what can be read back. The scope key is decoded by patterns anchored at its
 * start, and the metadata's readings and the comparison of two exports rest on them. Reading a map
 * tolerates absent values but throws on wrongly typed ones.
 */
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include "quintrel_core/platform/log_bridge.h"

#include <QtCore/QRegularExpression>

#include <cmath>
#include <limits>

namespace quintrel {

namespace {

// The whole part of a number, null staying null; anything else present is a type error.
std::optional<qint64> exportMetadataWholeNumber(const Json &map, const char *key)
{
    const Json *value = jsonField(map, key);
    // A missing key and an explicit null read alike, so the null that toPlatformMap writes for an
    // absent lap or start comes back as none.
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto raw = value->get<quint64>();
        if (raw > quint64(std::numeric_limits<qint64>::max()))
            throw SessionVideoExportMetadataError(std::string(key) + " is out of range");
        return qint64(raw);
    }
    if (value->is_number_float()) {
        // Truncation goes toward zero: 12.9 gives 12 and -12.9 gives -12.
        const double real = std::trunc(value->get<double>());
        // Casting a double outside the 64-bit range is undefined; 9.0e18 lies just under the
        // largest qint64, about 9.22e18. The finite test is needed for NaN, which would pass the
        // size comparison.
        if (!std::isfinite(real) || std::abs(real) > 9.0e18)
            throw SessionVideoExportMetadataError(std::string(key) + " is out of range");
        return qint64(real);
    }
    throw SessionVideoExportMetadataError(std::string(key) + " is not a number");
}

// Absent or null gives none, while a present empty string stays an empty text. Any other type
// throws, so it is not mistaken for a missing value.
std::optional<QString> exportMetadataText(const Json &map, const char *key)
{
    const Json *value = jsonField(map, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw SessionVideoExportMetadataError(std::string(key) + " is not text");
    return QString::fromStdString(value->get<std::string>());
}

} // namespace

bool isTerminal(SessionVideoExportJobState state)
{
    // Relies on declaration order: paused is 2 and completed is 3, so failed (4) and cancelled (5)
    // are terminal too. A state added after completed would become terminal without a change here.
    return state >= SessionVideoExportJobState::completed;
}

bool isTerminal(VideoExportQueuePhase phase)
{
    // encoding, just before completed, is the last phase that still counts as unfinished.
    return phase >= VideoExportQueuePhase::completed;
}

// Each declared state has its own case, so the empty text at the end is reached only by a value
// outside the enumeration.
QString sessionVideoExportJobStateName(SessionVideoExportJobState state)
{
    switch (state) {
    case SessionVideoExportJobState::queued: return QStringLiteral("queued");
    case SessionVideoExportJobState::running: return QStringLiteral("running");
    case SessionVideoExportJobState::paused: return QStringLiteral("paused");
    case SessionVideoExportJobState::completed: return QStringLiteral("completed");
    case SessionVideoExportJobState::failed: return QStringLiteral("failed");
    case SessionVideoExportJobState::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

// This text goes into the metadata map and is matched again on reading. After a rename, maps
// holding the old text would read as wholeVideo without an error.
QString sessionVideoExportTargetTypeName(SessionVideoExportTargetType type)
{
    switch (type) {
    case SessionVideoExportTargetType::wholeVideo: return QStringLiteral("wholeVideo");
    case SessionVideoExportTargetType::lap: return QStringLiteral("lap");
    case SessionVideoExportTargetType::optimalLap: return QStringLiteral("optimalLap");
    }
    return {};
}

QString sessionVideoExportFailureReasonName(SessionVideoExportFailureReason reason)
{
    switch (reason) {
    case SessionVideoExportFailureReason::lapVideoUnavailable: return QStringLiteral("lapVideoUnavailable");
    case SessionVideoExportFailureReason::sourceVideoMissing: return QStringLiteral("sourceVideoMissing");
    case SessionVideoExportFailureReason::exportFailed: return QStringLiteral("exportFailed");
    case SessionVideoExportFailureReason::storageFull: return QStringLiteral("storageFull");
    }
    return {};
}

QString sessionVideoExportDestinationName(SessionVideoExportDestination destination)
{
    // Whatever is not photos reads as file, so a third destination would need its own branch or
    // share that name.
    return destination == SessionVideoExportDestination::photos ? QStringLiteral("photos") : QStringLiteral("file");
}

QString sessionVideoExportProgressPhaseName(SessionVideoExportProgressPhase phase)
{
    switch (phase) {
    case SessionVideoExportProgressPhase::preparing: return QStringLiteral("preparing");
    case SessionVideoExportProgressPhase::generatingOverlay: return QStringLiteral("generatingOverlay");
    case SessionVideoExportProgressPhase::rendering: return QStringLiteral("rendering");
    case SessionVideoExportProgressPhase::concatenating: return QStringLiteral("concatenating");
    case SessionVideoExportProgressPhase::savingToPhotos: return QStringLiteral("savingToPhotos");
    case SessionVideoExportProgressPhase::paused: return QStringLiteral("paused");
    }
    return {};
}

QString videoExportQueuePhaseName(VideoExportQueuePhase phase)
{
    switch (phase) {
    case VideoExportQueuePhase::queued: return QStringLiteral("queued");
    case VideoExportQueuePhase::generatingMap: return QStringLiteral("generatingMap");
    case VideoExportQueuePhase::encoding: return QStringLiteral("encoding");
    case VideoExportQueuePhase::completed: return QStringLiteral("completed");
    case VideoExportQueuePhase::failed: return QStringLiteral("failed");
    case VideoExportQueuePhase::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

QString videoExportQueuePersistedPhaseName(VideoExportQueuePersistedPhase phase)
{
    switch (phase) {
    case VideoExportQueuePersistedPhase::queued: return QStringLiteral("queued");
    case VideoExportQueuePersistedPhase::generatingMap: return QStringLiteral("generatingMap");
    case VideoExportQueuePersistedPhase::encoding: return QStringLiteral("encoding");
    }
    return {};
}

std::optional<SessionVideoExportDestination> sessionVideoExportDestinationNamed(const QString &name)
{
    // Compares with the forward names, so the two directions cannot drift apart. The match is
    // exact: photos is found, Photos gives none. A new destination must be added to this list to
    // be found.
    for (const auto value : {SessionVideoExportDestination::file, SessionVideoExportDestination::photos})
        if (sessionVideoExportDestinationName(value) == name)
            return value;
    return std::nullopt;
}

std::optional<SessionVideoExportTargetType> sessionVideoExportTargetTypeNamed(const QString &name)
{
    // A target type left out of this list would still be written by toPlatformMap but read back as
    // wholeVideo.
    for (const auto value : {SessionVideoExportTargetType::wholeVideo, SessionVideoExportTargetType::lap,
                             SessionVideoExportTargetType::optimalLap})
        if (sessionVideoExportTargetTypeName(value) == name)
            return value;
    return std::nullopt;
}

// For example, paused gives SessionVideoExportJobState.paused; a value outside the enumeration
// leaves the text ending at the dot.
QString toString(SessionVideoExportJobState state)
{
    return QStringLiteral("SessionVideoExportJobState.") + sessionVideoExportJobStateName(state);
}

QString toString(SessionVideoExportTargetType type)
{
    return QStringLiteral("SessionVideoExportTargetType.") + sessionVideoExportTargetTypeName(type);
}

QString toString(SessionVideoExportFailureReason reason)
{
    return QStringLiteral("SessionVideoExportFailureReason.") + sessionVideoExportFailureReasonName(reason);
}

QString toString(SessionVideoExportDestination destination)
{
    return QStringLiteral("SessionVideoExportDestination.") + sessionVideoExportDestinationName(destination);
}

QString toString(SessionVideoExportProgressPhase phase)
{
    return QStringLiteral("SessionVideoExportProgressPhase.") + sessionVideoExportProgressPhaseName(phase);
}

QString toString(VideoExportQueuePhase phase)
{
    return QStringLiteral("VideoExportQueuePhase.") + videoExportQueuePhaseName(phase);
}

QString toString(VideoExportQueuePersistedPhase phase)
{
    return QStringLiteral("VideoExportQueuePersistedPhase.") + videoExportQueuePersistedPhaseName(phase);
}

// Static, so the constructor can call it to fill the base class before the object's own members
// exist.
QString SessionVideoExportFailure::messageFor(SessionVideoExportFailureReason reason)
{
    switch (reason) {
    case SessionVideoExportFailureReason::lapVideoUnavailable:
        return QStringLiteral("This lap is not exportable because the linked video does not cover it.");
    case SessionVideoExportFailureReason::sourceVideoMissing:
        return QStringLiteral("The source video for this export could not be found. It may have been deleted or moved.");
    case SessionVideoExportFailureReason::exportFailed:
        return QStringLiteral("Video export failed.");
    case SessionVideoExportFailureReason::storageFull:
        return QStringLiteral("There is not enough free space on this device to finish the export.");
    }
    return {};
}

// The reason is kept beside the message so that callers can branch on it without comparing user
// texts.
SessionVideoExportFailure::SessionVideoExportFailure(SessionVideoExportFailureReason reason)
    : std::runtime_error(messageFor(reason).toStdString()), m_reason(reason)
{
}

namespace {

// Anchored at the key's start: the three optional render segments, in their order.
const QString kExportScopeRenderSegments = QStringLiteral("(?:audio-[0-9a-f]{64}:)?(?:framing-[^:]*:)?(?:picture-[0-9a-f]{64}:)?");
// Captures four digit runs: laps-2-5@61000-305000| gives 2, 5, 61000 and 305000. The closing bar
// is required. The intro pattern repeats this shape without captures and has to change with it.
const QString kExportScopeLapRange = QStringLiteral("laps-([0-9]+)-([0-9]+)@([0-9]+)-([0-9]+)\\|");

const QRegularExpression &exportScopeIntroPattern()
{
    // Built on first use and then shared. The order is fixed: day-optimal prefix, render segments,
    // at most one of timed-laps or a lap range, then intro. So timed-laps|intro| and
    // day-optimal|intro| match, but intro| behind any other text does not.
    static const QRegularExpression pattern(QStringLiteral("\\A(?:day-optimal\\|)?") + kExportScopeRenderSegments
                                            + QStringLiteral("(?:timed-laps\\||laps-[0-9]+-[0-9]+@[0-9]+-[0-9]+\\|)?intro\\|"));
    return pattern;
}

const QRegularExpression &exportScopeTimedLapsPattern()
{
    // Takes no day-optimal prefix, so day-optimal|timed-laps| does not match. What follows the bar
    // is ignored, which lets timed-laps|intro| satisfy this pattern and the intro one together.
    static const QRegularExpression pattern(QStringLiteral("\\A") + kExportScopeRenderSegments + QStringLiteral("timed-laps\\|"));
    return pattern;
}

const QRegularExpression &exportScopeLapRangePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A") + kExportScopeRenderSegments + kExportScopeLapRange);
    return pattern;
}

std::optional<qint64> exportScopeNumber(const QString &digits)
{
    // The pattern lets only digits through, so a failure here means a number too large for qint64,
    // such as 9223372036854775808; it gives none instead of a wrapped value.
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

bool SessionVideoExportJobMetadata::isDayOptimal() const
{
    // The prefix must open the key, ahead of the render segments, as in the intro pattern.
    return sourceAssignmentKey && sourceAssignmentKey->startsWith(QLatin1String("day-optimal|"));
}

bool SessionVideoExportJobMetadata::startsWithIntroTitle() const
{
    // The target type is not consulted, unlike in the two readings below. An absent key gives
    // false, because the pattern requires intro|.
    return exportScopeIntroPattern().match(sourceAssignmentKey.value_or(QString())).hasMatch();
}

bool SessionVideoExportJobMetadata::isTimedLapsOnly() const
{
    // For a lap or optimal-lap target this is false whatever the key says.
    return targetType == SessionVideoExportTargetType::wholeVideo
           && exportScopeTimedLapsPattern().match(sourceAssignmentKey.value_or(QString())).hasMatch();
}

std::optional<SessionVideoExportLapRange> SessionVideoExportJobMetadata::lapRange() const
{
    if (targetType != SessionVideoExportTargetType::wholeVideo)
        return std::nullopt;
    const QRegularExpressionMatch match = exportScopeLapRangePattern().match(sourceAssignmentKey.value_or(QString()));
    if (!match.hasMatch())
        return std::nullopt;
    // After a match all four texts are present, but each number can still be none through
    // overflow. They are passed in key order, and _validated decides whether a range results.
    return SessionVideoExportLapRange::_validated(exportScopeNumber(match.captured(1)), exportScopeNumber(match.captured(2)),
                                                  exportScopeNumber(match.captured(3)), exportScopeNumber(match.captured(4)));
}

bool SessionVideoExportJobMetadata::rendersSameScopeAs(const SessionVideoExportJobMetadata &other) const
{
    // Compares decoded readings, not raw keys: timed-laps| with and without an audio segment in
    // front are the same scope. Track name and start time are left out as well.
    return sessionId == other.sessionId && targetType == other.targetType && lapNumber == other.lapNumber
           && isTimedLapsOnly() == other.isTimedLapsOnly() && lapRange() == other.lapRange()
           && startsWithIntroTitle() == other.startsWithIntroTitle();
}

bool SessionVideoExportJobSnapshotsPausing::isExportingPaused(const QList<SessionVideoExportJobSnapshot> &jobs)
{
    // Without this flag an empty list, or one with only finished jobs, would be reported as
    // paused.
    bool anyUnfinished = false;
    for (const SessionVideoExportJobSnapshot &job : jobs) {
        if (job.isTerminal())
            continue;
        // One such job settles the answer: completed and paused give true, paused and queued give
        // false.
        if (job.state != SessionVideoExportJobState::paused)
            return false;
        anyUnfinished = true;
    }
    return anyUnfinished;
}

bool isSessionVideoExportStorageFull(const std::exception_ptr &error)
{
    // The null test comes first, so no error means false. The code may stand anywhere in the text,
    // so a message with added context still counts.
    return error && logbridge::failureText(error).contains(QLatin1String(kVideoExportStorageFullCode));
}

Json SessionVideoExportJobMetadata::toPlatformMap() const
{
    Json map = Json::object();
    map["sessionId"] = sessionId;
    map["sessionTrackName"] = sessionTrackName;
    // QDateTime holds whole milliseconds, so the floor of the microseconds is its own value
    map["sessionStartedAtMillis"] = sessionStartedAt ? Json(sessionStartedAt->toMSecsSinceEpoch()) : Json(nullptr);
    map["targetType"] = sessionVideoExportTargetTypeName(targetType);
    map["lapNumber"] = lapNumber ? Json(*lapNumber) : Json(nullptr);
    // An absent key is left out of the map, whereas an absent start or lap number is written as
    // null; fromPlatformMap reads both forms as none.
    if (sourceAssignmentKey)
        map["sourceAssignmentKey"] = *sourceAssignmentKey;
    return map;
}

// Missing entries take defaults, so an empty object yields a default-constructed value. An error
// leaves by exception, and no partly filled result reaches the caller.
SessionVideoExportJobMetadata SessionVideoExportJobMetadata::fromPlatformMap(const Json &map)
{
    if (!map.is_object())
        throw SessionVideoExportMetadataError("export metadata is not a map");
    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = exportMetadataText(map, "sessionId").value_or(QString());
    metadata.sessionTrackName = exportMetadataText(map, "sessionTrackName").value_or(QString());
    if (const std::optional<qint64> millis = exportMetadataWholeNumber(map, "sessionStartedAtMillis")) {
        // QDateTime's own range is far wider than any real start; refuse what it cannot hold
        constexpr qint64 kLimit = 8'640'000'000'000'000LL;
        // The limit is 100,000,000 days in milliseconds on either side of 1970, tested before the
        // conversion to QDateTime.
        if (*millis > kLimit || *millis < -kLimit)
            throw SessionVideoExportMetadataError("sessionStartedAtMillis is out of range");
        // QDateTime equality compares instants, so a start held in local time when written still
        // equals the UTC one read back.
        metadata.sessionStartedAt = QDateTime::fromMSecsSinceEpoch(*millis, Qt::UTC);
    }
    const std::optional<QString> target = exportMetadataText(map, "targetType");
    // An unknown name is treated like an absent one; only a value that is not text throws.
    metadata.targetType = sessionVideoExportTargetTypeNamed(target.value_or(QString()))
                              .value_or(SessionVideoExportTargetType::wholeVideo);
    if (const std::optional<qint64> lap = exportMetadataWholeNumber(map, "lapNumber")) {
        // Checked while still 64 bits wide: 2147483648 does not fit an int and would become
        // another lap number in the cast.
        if (*lap > std::numeric_limits<int>::max() || *lap < std::numeric_limits<int>::min())
            throw SessionVideoExportMetadataError("lapNumber is out of range");
        metadata.lapNumber = int(*lap);
    }
    metadata.sourceAssignmentKey = exportMetadataText(map, "sourceAssignmentKey");
    return metadata;
}

// Keys equal the field names, and each is written even when its text is empty.
Json SessionVideoExportJobText::toPlatformMap() const
{
    Json map = Json::object();
    map["title"] = title;
    map["subtitle"] = subtitle;
    map["queuedSubtitle"] = queuedSubtitle;
    map["renderingSubtitle"] = renderingSubtitle;
    map["savingToPhotosSubtitle"] = savingToPhotosSubtitle;
    map["completedSubtitle"] = completedSubtitle;
    map["failedSubtitle"] = failedSubtitle;
    map["cancelledSubtitle"] = cancelledSubtitle;
    map["cancelActionLabel"] = cancelActionLabel;
    map["pausedSubtitle"] = pausedSubtitle;
    return map;
}

} // namespace quintrel
