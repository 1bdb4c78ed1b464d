#pragma once

#include "apps/desktop/features/export/desktop_video_export_blocker.h"
#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class FileSessionVideoLinkStore;
struct DayOptimalVideoExportPreparation;
struct SessionVideoLayoutDocument;

struct DesktopVideoExportPreflightResult {
    std::optional<DesktopVideoExportBlocker> blocker; // none: the export may go ahead
    // Set with targetNotCovered, and with sourceFileMissing when the day-optimal cuts said so.
    std::optional<SessionVideoExportFailureReason> failureReason;
    QList<SessionVideoSegment> missingSources; // only with sourceFileMissing

    bool isClear() const { return !blocker; }
    // A whole-video export trimmed to the timed laps whose footage does not reach them.
    bool timedLapsUnfilmed(const SessionVideoExportTarget &target) const;

    bool operator==(const DesktopVideoExportPreflightResult &) const = default;
};

// Checks before an export is offered or queued that the footage it needs is on this machine.
// Keeps nothing between calls; every call runs on the UI thread.
class DesktopVideoExportPreflight {
public:
    using ClipLoader = std::function<QCoro::Task<QList<SessionVideoSegment>>(SessionRecordingSummary)>;
    using FileTest = std::function<bool(const QString &path)>;
    // Clip group to why its files cannot be read.
    using FootageExplainer =
        std::function<QCoro::Task<QMap<QString, LinkedFootageUnavailability>>(QList<SessionVideoSegment>)>;

    struct CheckOptions {
        std::optional<QString> mainCameraSourceId;
        SessionPlaybackDataPtr playbackData; // its clips are used as they are, even none
    };

    DesktopVideoExportPreflight(ClipLoader loadClips, FileTest fileExists, FootageExplainer explainFootage);
    // Loads clips through the store, which must outlive the preflight.
    DesktopVideoExportPreflight(FileSessionVideoLinkStore &linkStore, FootageExplainer explainFootage,
                                FileTest fileExists = {});

    static bool localFileExists(const QString &path);

    // Failures of the clip loader and the timeline reach the caller.
    QCoro::Task<DesktopVideoExportPreflightResult> check(SessionRecordingSummary session, SessionVideoExportTarget target,
                                                         CheckOptions options = {}) const;
    // The session's laps the linked footage does not reach, by the same rule as a lap's check, and
    // those of them it reaches in part; none without linked footage. Failures of the clip loader
    // reach the caller.
    QCoro::Task<DesktopRefusedLaps> lapsNotCovered(SessionRecordingSummary session) const;
    // At once, without waiting. Only an export failure of the cut resolution becomes a result.
    DesktopVideoExportPreflightResult checkDayOptimal(const SessionRecordingSummary &session,
                                                      const DayOptimalVideoExportPreparation &preparation,
                                                      const SessionVideoLayoutDocument *layoutDocument = nullptr) const;
    // Never fails: an explainer failure answers none.
    QCoro::Task<std::optional<LinkedFootageUnavailability>> explainMissingSources(DesktopVideoExportPreflightResult result) const;

private:
    ClipLoader m_loadClips;
    FileTest m_fileExists;
    FootageExplainer m_explainFootage;
};

} // namespace quintrel
