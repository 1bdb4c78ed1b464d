#pragma once

#include "quintrel_core/features/media_import/domain/import_media_file.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

struct SessionVideoSegment;

// One file placed on a session's timeline, in ms from the matcher's anchor.
struct VideoImportSegment {
    ImportMediaFile file;
    QString groupId;
    qint64 chapterIndex = 1;
    qint64 sessionStartMs = 0;
    qint64 sessionEndMs = 0;
    std::optional<QDateTime> captureStartedAt;
    std::optional<QDateTime> captureEndedAt;

    // The stored clip of a camera download written to localPath (source "gopro", no format,
    // neutral framing); defined beside the folder import, which also builds stored clips.
    SessionVideoSegment toLinkedSegment(qint64 fileSizeBytes, const QString &localPath) const;

    bool operator==(const VideoImportSegment &) const = default;
};

// A candidate set of clips for one session. Screens and plans tell candidates apart by
// identity, so they travel as shared pointers and have no value equality.
struct VideoImportMatch {
    QList<VideoImportSegment> segments;
    double score = 0;
    double confidence = 0; // 0 to 1
    qint64 overlapMs = 0;
    qint64 totalBytes = 0;
    bool identifiedByLength = false;

    // Whether any file of the other match is a file of this one, by file key.
    bool sharesFootageWith(const VideoImportMatch &other) const;
};

using VideoImportMatchPtr = std::shared_ptr<const VideoImportMatch>;

} // namespace quintrel
