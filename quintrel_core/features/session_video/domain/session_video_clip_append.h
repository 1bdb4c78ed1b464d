#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>
#include <utility>

namespace quintrel {

struct SessionVideoRecordingContinuation {
    // New segments that join clip groups the session already holds, in the order made.
    QList<SessionVideoSegment> continuations;
    // The imported segments no group took, in their input order.
    QList<SessionVideoSegment> remaining;
};

// Imported camera chapters that continue a recording the session holds (the next chapter
// number, captured within 120 s of it) join its clip group after its last chapter, with its
// framing and sync.
SessionVideoRecordingContinuation continueLinkedRecordings(
    const QList<SessionVideoSegment> &existing, const QList<SessionVideoSegment> &imported);

// The session's list after an import: the existing segments, the continuations, then every other
// imported group under an id no existing or earlier group has ("cam", "cam-2", ...), with chapter
// indexes counted on from the number of existing segments.
QList<SessionVideoSegment> appendImportedVideoClips(
    const QList<SessionVideoSegment> &existing, const QList<SessionVideoSegment> &imported);

// The group id freshly downloaded chapters are stored under: the one existing group named after
// baseId ("gopro", "gopro-2", ...) that they continue, else a free id of that form.
// newChapterIndexes is never empty.
QString groupIdBesideLinkedClips(const QSet<qint64> &newChapterIndexes, const std::optional<QDateTime> &newEnd,
    const QString &baseId, const QList<SessionVideoSegment> &existing, const std::optional<QDateTime> &newStart);

} // namespace quintrel
