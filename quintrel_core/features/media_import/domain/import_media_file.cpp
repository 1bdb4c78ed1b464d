/*
 * Lays newly learned facts over a copy of a file record, and tells from the name alone whether it
 * is a supported session video.
 */
#include "quintrel_core/features/media_import/domain/import_media_file.h"

#include "quintrel_core/features/media_import/domain/session_media_file_paths.h"

namespace quintrel {

// Folder and name cannot change here, so the copy keeps its fileKey(). A present zero still
// replaces: size 0 over 500 gives 0.
ImportMediaFile ImportMediaFile::copyWith(const Facts &facts) const
{
    ImportMediaFile copy = *this;
    if (facts.sizeBytes)
        copy.sizeBytes = facts.sizeBytes;
    if (facts.createdAt)
        copy.createdAt = facts.createdAt;
    if (facts.modifiedAt)
        copy.modifiedAt = facts.modifiedAt;
    if (facts.durationMs)
        copy.durationMs = facts.durationMs;
    if (facts.thumbnailBytes)
        copy.thumbnailBytes = facts.thumbnailBytes;
    if (facts.cameraClockStartedAt)
        copy.cameraClockStartedAt = facts.cameraClockStartedAt;
    return copy;
}

bool ImportMediaFile::isOriginalVideo() const
{
    return isSupportedSessionVideoFilePath(name);
}

} // namespace quintrel
