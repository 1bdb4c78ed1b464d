#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// One picked file after its copy into the session's managed storage.
struct ImportedClipInput {
    QString path;     // the managed copy
    QString fileName; // the name it was stored under
    VideoFileMetadata metadata;

    bool operator==(const ImportedClipInput &) const = default;
};

struct ManualVideoImportResult {
    QList<SessionVideoSegment> segments; // group by group, chapter by chapter
    qint64 initialSyncOffsetMs = 0;
    // The lease the caller saves under and then releases; none on the importer's own result.
    std::optional<SessionVideoMutationLease> lease;
    // The names of picked files refused because they are no readable video, in pick order.
    QStringList unreadableFiles;

    bool operator==(const ManualVideoImportResult &) const = default;
};

// Places picked clips on a session's timeline: a phone clip of the session by the time in its
// name, the chapters of one camera recording end to end, other recordings by their creation
// time against the first one. Reads and writes no file.
class ManualVideoImporter {
public:
    ManualVideoImportResult placeImportedClips(
        const QList<ImportedClipInput> &inputs, const SessionRecordingSummary &session) const;
};

} // namespace quintrel
