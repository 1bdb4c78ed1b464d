/*
 * Compares two candidate matches by the file keys of their segments.
 */
#include "quintrel_core/features/media_import/domain/video_import_match.h"

#include <QtCore/QSet>

namespace quintrel {

bool VideoImportMatch::sharesFootageWith(const VideoImportMatch &other) const
{
    // Collecting one side's keys first keeps the work proportional to the sum of both segment
    // counts, not their product. A match without segments shares nothing.
    QSet<QString> keys;
    keys.reserve(segments.size());
    for (const VideoImportSegment &segment : segments)
        keys.insert(segment.file.fileKey());
    for (const VideoImportSegment &segment : other.segments) {
        if (keys.contains(segment.file.fileKey()))
            return true;
    }
    return false;
}

} // namespace quintrel
