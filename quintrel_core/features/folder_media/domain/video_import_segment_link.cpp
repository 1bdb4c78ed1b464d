/*
 * Builds the stored clip for a matched import segment, joining the segment's own placement and
 * file facts with the path and size the caller passes in.
 */
#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

namespace quintrel {

// Defined here rather than beside the record: the stored clip type lies above the records.
SessionVideoSegment VideoImportSegment::toLinkedSegment(qint64 fileSizeBytes, const QString &localPath) const
{
    SessionVideoSegment clip;
    clip.localPath = localPath;
    clip.sourceFolder = file.folder;
    clip.sourceFileName = file.name;
    clip.sourceId = CameraSourceIds::gopro.toString();
    clip.groupId = groupId;
    clip.chapterIndex = chapterIndex;
    // Copied as they stand: a caller that needs the end after the start must ensure it beforehand.
    clip.sessionStartMs = sessionStartMs;
    clip.sessionEndMs = sessionEndMs;
    clip.captureStartedAt = captureStartedAt;
    clip.captureEndedAt = captureEndedAt;
    // Taken from the file's facts, not computed as sessionEndMs minus sessionStartMs, so the two
    // may differ.
    clip.durationMs = file.durationMs;
    clip.fileSizeBytes = fileSizeBytes;
    return clip;
}

} // namespace quintrel
