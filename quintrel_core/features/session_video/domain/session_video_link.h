#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// How one clip group is synchronised, and the automatic result the sync controls can restore.
struct SessionVideoGroupSyncProvenance {
    std::optional<QString> syncSource;
    std::optional<qint64> restorableAutoSyncOffsetMs;
    std::optional<QString> restorableAutoSyncSource;

    bool operator==(const SessionVideoGroupSyncProvenance &) const = default;

    SessionVideoClipSyncStatus clipSyncStatusForSource(const QString &sourceId) const;
};

// savedOffsetMs stands in for a measured segment without an offset of its own.
SessionVideoGroupSyncProvenance resolveSessionVideoGroupSyncProvenance(
    const QList<SessionVideoSegment> &groupSegments, const std::optional<qint64> &savedOffsetMs = std::nullopt);

// What video a session already has, for batch import planning.
enum class SessionLinkedVideo { none, phoneRecordingOnly, imported };

// Footage identifier: the trimmed, lower-cased file name, phone clip names in canonical form.
QString canonicalSessionVideoFootageId(const QString &name);
std::optional<QString> sessionVideoFootageId(const SessionVideoSegment &segment);
bool sessionVideoFootageIdNames(const SessionVideoSegment &segment, const QString &name);
// Whether the summary's video alignment, measured on that footage, applies to the segment.
bool sessionVideoSummaryCalibrates(const SessionVideoSegment &segment, const std::optional<QString> &summaryFootageId);

// The first segment whose group id or source id is the key.
std::optional<SessionVideoSegment> sessionVideoSegmentMatchingSource(
    const QList<SessionVideoSegment> &segments, const QString &key);
// The first playable clip of that group, else of that source, else the first segment.
std::optional<SessionVideoSegment> sessionVideoSegmentForBackgroundKey(
    const std::optional<QString> &key, const QList<SessionVideoSegment> &segments);
// The key that names the background footage of an export.
std::optional<QString> sessionVideoBackgroundKey(const std::optional<SessionVideoSegment> &segment,
    bool hasBackgroundStints, bool backgroundPinned, const QList<SessionVideoSegment> &segments);
// The reference (background) clip of a composition.
std::optional<SessionVideoSegment> resolveSessionVideoReferenceSegment(bool allowFirstAsLastResort,
    const QList<SessionVideoSegment> &segments, const QSet<QString> &excludedGroupIds,
    const std::optional<QString> &backgroundClipGroupId = std::nullopt);
// The summed durations of the segment's clip group; its own duration when any chapter's is unknown.
std::optional<qint64> sessionVideoRecordingDurationMs(
    const SessionVideoSegment &segment, const QList<SessionVideoSegment> &segments);

// The companion phone application links its own recording under "phone-" + its camera.
QString recordedPhoneClipGroupId(const QString &sourceId);
bool isRecordedPhoneClip(const SessionVideoSegment &segment);
bool isSessionPhoneRecording(const SessionVideoSegment &segment, const QDateTime &sessionStart);

// The file name of a clip: sourceFileName, else the last part of localPath.
QString sessionVideoSegmentFileName(const SessionVideoSegment &segment);

} // namespace quintrel
