/*
 * Answers questions about a session's linked clips: which footage a clip came from, how its group
 * was synchronised, and which clip serves as the background. The functions keep no state; they
 * read the segment lists passed in and return copies. Clips are tied together by groupId, which
 * chapters of one recording share, by sourceId, or by a canonical footage id made from the file
 * name. Where several segments qualify, list order decides, so callers must pass segments in a
 * meaningful order.
 */
#include "quintrel_core/features/session_video/domain/session_video_link.h"

#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"

namespace quintrel {

SessionVideoClipSyncStatus SessionVideoGroupSyncProvenance::clipSyncStatusForSource(const QString &sourceId) const
{
    return sessionVideoClipSyncStatusFor(syncSource, restorableAutoSyncSource, sourceId);
}

// Current source, stored automatic result and measured result each come from the first segment
// that has one, so they may stem from different segments. A stored automatic pair beats a measured
// one wherever it stands in the list.
SessionVideoGroupSyncProvenance resolveSessionVideoGroupSyncProvenance(
    const QList<SessionVideoSegment> &groupSegments, const std::optional<qint64> &savedOffsetMs)
{
    std::optional<QString> syncSource;
    bool haveAuto = false;
    std::optional<qint64> autoOffset;
    std::optional<QString> autoSource;
    bool haveMeasured = false;
    std::optional<qint64> measuredOffset;
    std::optional<QString> measuredSource;
    for (const SessionVideoSegment &segment : groupSegments) {
        if (!syncSource && segment.syncSource)
            syncSource = segment.syncSource;
        // Both halves are required, so the offset and the source belong to the same segment.
        if (!haveAuto && segment.autoSyncOffsetMs && segment.autoSyncSource) {
            haveAuto = true;
            autoOffset = segment.autoSyncOffsetMs;
            autoSource = segment.autoSyncSource;
        }
        // The flag marks the find because measuredOffset may stay empty, when neither the segment
        // nor savedOffsetMs has an offset.
        if (!haveMeasured && segment.syncSourceIsAutomatic()) {
            haveMeasured = true;
            measuredSource = segment.syncSource;
            measuredOffset = segment.syncOffsetMs ? segment.syncOffsetMs : savedOffsetMs;
        }
    }
    SessionVideoGroupSyncProvenance provenance;
    provenance.syncSource = syncSource;
    if (haveAuto) {
        provenance.restorableAutoSyncOffsetMs = autoOffset;
        provenance.restorableAutoSyncSource = autoSource;
    } else if (haveMeasured) {
        provenance.restorableAutoSyncOffsetMs = measuredOffset;
        provenance.restorableAutoSyncSource = measuredSource;
    }
    return provenance;
}

QString canonicalSessionVideoFootageId(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (const auto phone = PhoneCameraClipName::tryParse(trimmed))
        return phone->canonicalName.toLower();
    return trimmed.toLower();
}

// A missing or blank source name gives no id; localPath is not used in its place.
std::optional<QString> sessionVideoFootageId(const SessionVideoSegment &segment)
{
    if (!segment.sourceFileName)
        return std::nullopt;
    const QString trimmed = segment.sourceFileName->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return canonicalSessionVideoFootageId(trimmed);
}

bool sessionVideoFootageIdNames(const SessionVideoSegment &segment, const QString &name)
{
    const auto id = sessionVideoFootageId(segment);
    return id && *id == canonicalSessionVideoFootageId(name);
}

// Unknown footage on either side counts as a match; a summary is refused when both ids are known
// and differ.
bool sessionVideoSummaryCalibrates(const SessionVideoSegment &segment, const std::optional<QString> &summaryFootageId)
{
    if (!summaryFootageId)
        return true;
    const auto id = sessionVideoFootageId(segment);
    if (!id)
        return true;
    return *id == canonicalSessionVideoFootageId(*summaryFootageId);
}

std::optional<SessionVideoSegment> sessionVideoSegmentMatchingSource(
    const QList<SessionVideoSegment> &segments, const QString &key)
{
    for (const SessionVideoSegment &segment : segments) {
        // One pass tests both ids, so an earlier source match beats a later group match, and a
        // clip without a local path qualifies too.
        if (segment.groupId == key || segment.sourceId == key)
            return segment;
    }
    return std::nullopt;
}

std::optional<SessionVideoSegment> sessionVideoSegmentForBackgroundKey(
    const std::optional<QString> &key, const QList<SessionVideoSegment> &segments)
{
    if (key && !key->isEmpty()) {
        // Separate passes let a group match anywhere in the list win over a source match, unlike
        // sessionVideoSegmentMatchingSource.
        for (const SessionVideoSegment &segment : segments) {
            if (segment.groupId == *key && !segment.localPath.isEmpty())
                return segment;
        }
        for (const SessionVideoSegment &segment : segments) {
            if (segment.sourceId == *key && !segment.localPath.isEmpty())
                return segment;
        }
    }
    if (segments.isEmpty())
        return std::nullopt;
    // The fallback may have an empty localPath, so callers must check it before playing.
    return segments.first();
}

std::optional<QString> sessionVideoBackgroundKey(const std::optional<SessionVideoSegment> &segment,
    bool hasBackgroundStints, bool backgroundPinned, const QList<SessionVideoSegment> &segments)
{
    if (!segment)
        return std::nullopt;
    if (!backgroundPinned && hasBackgroundStints && !segment->sourceId.isEmpty()) {
        for (const SessionVideoSegment &other : segments) {
            // The source id is a usable key just when the first clip of that source lies in this
            // group. With groups g1 and g2 both from one camera, a segment of g2 gets "g2",
            // because the camera's id would lead to g1.
            if (other.sourceId == segment->sourceId)
                return other.groupId == segment->groupId ? segment->sourceId : segment->groupId;
        }
    }
    return segment->groupId;
}

std::optional<SessionVideoSegment> resolveSessionVideoReferenceSegment(bool allowFirstAsLastResort,
    const QList<SessionVideoSegment> &segments, const QSet<QString> &excludedGroupIds,
    const std::optional<QString> &backgroundClipGroupId)
{
    // An explicitly chosen group wins even if it is among the excluded ones, provided it has a
    // local file.
    if (backgroundClipGroupId) {
        for (const SessionVideoSegment &segment : segments) {
            if (segment.groupId == *backgroundClipGroupId && !segment.localPath.isEmpty())
                return segment;
        }
    }
    for (const SessionVideoSegment &segment : segments) {
        if (!segment.localPath.isEmpty() && !excludedGroupIds.contains(segment.groupId))
            return segment;
    }
    // The last resort ignores both the exclusions and a missing local path.
    if (allowFirstAsLastResort && !segments.isEmpty())
        return segments.first();
    return std::nullopt;
}

std::optional<qint64> sessionVideoRecordingDurationMs(
    const SessionVideoSegment &segment, const QList<SessionVideoSegment> &segments)
{
    qint64 total = 0;
    bool found = false;
    for (const SessionVideoSegment &chapter : segments) {
        if (chapter.groupId != segment.groupId)
            continue;
        // A partial sum would understate the recording, so one unknown chapter drops the total.
        // Chapters of 60000 and 45000 give 105000; with the second unknown, asking for the first
        // gives 60000.
        if (!chapter.durationMs)
            return segment.durationMs;
        total += *chapter.durationMs;
        found = true;
    }
    return found ? std::optional<qint64>(total) : segment.durationMs;
}

QString recordedPhoneClipGroupId(const QString &sourceId) { return QStringLiteral("phone-") + sourceId; }

bool isRecordedPhoneClip(const SessionVideoSegment &segment)
{
    // Source and group must agree: a phone clip filed under another group id is not counted here,
    // though isSessionPhoneRecording may still accept it by file name.
    return CameraSourceIds::isPhone(segment.sourceId) && segment.groupId == recordedPhoneClipGroupId(segment.sourceId);
}

QString sessionVideoSegmentFileName(const SessionVideoSegment &segment)
{
    if (segment.sourceFileName)
        return *segment.sourceFileName;
    const qsizetype cut = std::max(segment.localPath.lastIndexOf(u'/'), segment.localPath.lastIndexOf(u'\\'));
    return cut < 0 ? segment.localPath : segment.localPath.mid(cut + 1);
}

bool isSessionPhoneRecording(const SessionVideoSegment &segment, const QDateTime &sessionStart)
{
    if (isRecordedPhoneClip(segment))
        return true;
    return phoneCameraClipOfSession(sessionVideoSegmentFileName(segment), sessionStart).has_value();
}

} // namespace quintrel
