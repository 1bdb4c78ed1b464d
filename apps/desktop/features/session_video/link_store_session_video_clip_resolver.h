#pragma once

// What a session's linked footage looks like on this computer now: which clips open, which
// external files are missing and why, and where missing files were found again.

#include "quintrel_core/features/media_import/data/linked_footage_relocator.h"
#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>

#include <functional>
#include <optional>

namespace quintrel {

class FileSessionVideoLinkStore;

struct SessionVideoResolution {
    QList<SessionVideoSegment> clips; // every linked clip, in stored order
    int clipCount = 0;
    int managedCount = 0;
    int externalCount = 0;
    QSet<QString> missingExternalPaths; // stored paths of external clips that do not open
    QMap<QString, LinkedFootageUnavailability> unavailability; // by missing stored path
    QMap<QString, QString> foundElsewhere; // missing stored path to where it lies now

    bool hasMissingExternalVideo() const { return !missingExternalPaths.isEmpty(); }
    // Nothing plays, nothing was found elsewhere, and every missing file is confirmed gone
    // (its drive is there and the file is not), so replacing the links loses nothing.
    bool linkedFootageGone() const;
    // The leading reason among the missing clips of the groups; none when none is missing.
    std::optional<LinkedFootageUnavailability> unavailabilityOf(const QSet<QString> &groupIds) const;
    bool operator==(const SessionVideoResolution &) const = default;
};

class LinkStoreSessionVideoClipResolver {
public:
    struct Footage {
        // The stored path when its file is readable now.
        std::function<QCoro::Task<std::optional<QString>>(QString)> resolveLinkedFilePath;
        std::function<QCoro::Task<QMap<QString, LinkedFootageUnavailability>>(QStringList)> classify;
        std::function<QCoro::Task<LinkedFootageRelocation>(QList<LinkedFootageQuery>, QStringList)> relocate;
    };

    LinkStoreSessionVideoClipResolver(FileSessionVideoLinkStore &linkStore, Footage footage);

    // Failures of the classification and of the search are reported as non-fatal and leave
    // those parts empty; a failure to read the links propagates.
    QCoro::Task<SessionVideoResolution> resolveFor(SessionRecordingSummary session);

private:
    FileSessionVideoLinkStore &m_linkStore;
    Footage m_footage;
};

} // namespace quintrel
