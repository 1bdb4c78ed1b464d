#pragma once

#include "apps/desktop/features/export/desktop_video_export_blocker.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"
#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

struct SessionVideoLayoutDocument;

enum class DesktopOptimalExportScope { sessionOptimal, dayOptimal };

QString desktopOptimalExportScopeName(DesktopOptimalExportScope scope);

// The view models speak of the preflight's own blockers.
using DesktopExportCheckBlocker = DesktopVideoExportBlocker;

// The leading reason linked files cannot be read; a missing drive may carry its label.
struct DesktopExportFootageUnavailability {
    enum class Reason { volumeMissing, permissionDenied, fileMissing };
    Reason reason = Reason::fileMissing;
    std::optional<QString> volumeLabel;

    bool operator==(const DesktopExportFootageUnavailability &) const = default;
};

// What the day-optimal lap looks like once prepared, as far as the export screens show it.
struct DesktopDayOptimalExportSummary {
    bool hasIssue = false;
    bool hasPlan = false;
    int substitutedSectors = 0;
    std::optional<qint64> lostTimeMs;        // none when the time lost to unfilmed sectors is unknown
    std::optional<qint64> headlineLapMs;     // shown beside the scope
    std::optional<qint64> dayOptimalLapMs;   // the unfilmed day optimal's own time
    int contributors = 0;
    // For the explanation of the passes that were not filmed.
    QList<DayOptimalVideoSubstitution> substitutions;
    QHash<QString, QDateTime> sessionStartTimes;
    std::optional<qint64> optimalLapMs; // the plan's own length; none without a plan
    std::optional<SessionVideoExportTarget> exportTarget; // the plan's own target; none without a plan

    bool operator==(const DesktopDayOptimalExportSummary &) const = default;
};

// One footage check's answer.
struct DesktopExportFootageCheck {
    std::optional<DesktopExportCheckBlocker> blocker;
    std::optional<SessionVideoExportFailureReason> failureReason;
    int missingSources = 0;
    // Set by a day-optimal check: the preparation it checked.
    std::optional<DesktopDayOptimalExportSummary> dayOptimal;
    // The clips whose files are missing, for the explanation of why.
    QList<SessionVideoSegment> missingClips;

    // A whole-video export trimmed to the timed laps whose footage does not reach them.
    bool timedLapsUnfilmed(const SessionVideoExportTarget &target) const;
    bool operator==(const DesktopExportFootageCheck &) const = default;
};

// What the optimal-lap work found for one session.
struct DesktopSessionOptimalLaps {
    std::optional<OptimalLapVideoPlan> sessionOptimalPlan;
    QString unavailableReason = QStringLiteral("none");
    QList<SessionRecordingSummary> dayOptimalCandidates; // the session included
    bool hasSectorSplitLines = false;
};

// What the queue made of a hand-over: the entry that stands for it, and, when the same video was
// already on its way to another file, that file's path. Nothing new is queued or recorded then,
// and the chosen name is given up.
struct DesktopExportQueued {
    QString entryId;
    std::optional<QString> alreadyGoingTo;

    bool operator==(const DesktopExportQueued &) const = default;
};

// A hand-over ready to queue once the user has chosen where the file goes: the export's own
// re-check, and the step that builds the request, queues it and records the destination.
struct DesktopExportHandOver {
    DesktopExportFootageCheck check;
    // None when no request could be built.
    std::function<QCoro::Task<std::optional<DesktopExportQueued>>(QString path, SessionVideoOverlayLabels labels,
                                                                  SessionVideoExportJobText texts)>
        queue;
    int contributors = 0; // day optimal only
};

// The collaborators the export root binds: preflight, optimal-lap and day-optimal work, request
// builder, queue coordinator and destination store.
struct DesktopSessionExportServices {
    std::function<QCoro::Task<DesktopExportFootageCheck>(SessionRecordingSummary, SessionVideoExportTarget)> check;
    // Prepares (or reuses) the day's optimal lap and checks it; a failure reaches the caller.
    std::function<QCoro::Task<DesktopExportFootageCheck>(SessionRecordingSummary)> checkDayOptimal;
    // Never fails: none when nothing is known.
    std::function<QCoro::Task<std::optional<DesktopExportFootageUnavailability>>(DesktopExportFootageCheck)>
        explainMissingSources;
    // The session's laps its linked footage does not reach; absent marks none.
    std::function<QCoro::Task<DesktopRefusedLaps>(SessionRecordingSummary)> lapsNotCovered;
    std::function<QCoro::Task<DesktopSessionOptimalLaps>(SessionRecordingSummary)> resolveOptimalLaps;
    // Loads the export's playback data, resolves its layout (the session's current one) and
    // checks again.
    std::function<QCoro::Task<DesktopExportHandOver>(SessionRecordingSummary, SessionVideoExportTarget, bool dayOptimal,
                                                     std::shared_ptr<const SessionVideoLayoutDocument> layout)>
        prepareHandOver;
    std::function<QString(const SessionRecordingSummary &, const SessionVideoExportTarget &, bool dayOptimal)>
        exportFileName;
    // Told once when the screen's model is disposed, so work it started can stop.
    std::function<void()> disposed;
};

// The session's layout as the export would use it now; called each time, never cached.
using DesktopExportLayoutSnapshot = std::function<std::shared_ptr<const SessionVideoLayoutDocument>()>;
// From a suggested file name to the chosen path, or none when the user cancels.
using DesktopExportFileChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

struct DesktopSessionExportOptions {
    bool includeInAndOutLaps = false;
    std::optional<DesktopOptimalExportScope> initialOptimal;
    std::optional<bool> startWithIntroTitle;
};

// One session's video export: the chosen scope, its options, the footage check and the
// hand-over to the queue. Create with std::make_shared: running work keeps it alive, and after
// dispose() its results are dropped and nobody is notified.
class DesktopSessionExportViewModel final : public ChangeNotifier,
                                            public std::enable_shared_from_this<DesktopSessionExportViewModel> {
public:
    DesktopSessionExportViewModel(DesktopSessionExportServices services, DesktopExportLayoutSnapshot layoutSnapshot,
                                  SessionRecordingSummary session, DesktopSessionExportOptions options = {});

    const SessionRecordingSummary &session() const { return m_session; }
    const std::optional<SessionLapSummary> &selectedLap() const { return m_selectedLap; }
    std::optional<DesktopOptimalExportScope> optimalScope() const { return m_optimalScope; }
    bool lapRangeSelected() const { return m_lapRangeSelected; }
    bool wholeVideoSelected() const { return !m_selectedLap && !m_optimalScope && !m_lapRangeSelected; }
    bool includeInAndOutLaps() const { return m_includeInAndOutLaps; }
    const std::optional<DesktopExportCheckBlocker> &blocker() const { return m_blocker; }
    const std::optional<DesktopExportFootageUnavailability> &footageUnavailability() const { return m_unavailability; }
    bool timedLapsUnfilmed() const { return m_timedLapsUnfilmed; }
    bool checking() const { return m_checking; }
    bool enqueueing() const { return m_enqueueing; }
    bool enqueueFailed() const { return m_enqueueFailed; }
    // The file the same video is already being exported to, when the last hand-over found it so.
    const std::optional<QString> &alreadyExportingTo() const { return m_alreadyExportingTo; }
    int checkGeneration() const { return m_checkGeneration; }
    bool resolvingOptimalLaps() const { return m_resolvingOptimalLaps; }
    const std::optional<OptimalLapVideoPlan> &sessionOptimalPlan() const { return m_sessionOptimalPlan; }
    const QList<SessionRecordingSummary> &dayOptimalCandidates() const { return m_dayOptimalCandidates; }
    bool dayOptimalOffered() const { return m_dayOptimalOffered; }
    bool requestedOptimalUnavailable() const { return m_requestedOptimalUnavailable; }
    const std::optional<DesktopDayOptimalExportSummary> &dayOptimalPreparation() const { return m_dayOptimal; }
    // Laps the footage does not reach, once known (none before, or when that could not be read).
    const DesktopRefusedLaps &lapsNotCovered() const { return m_lapsNotCovered; }
    std::optional<qint64> dayOptimalLapMs() const;

    const QList<SessionLapSummary> &lapRangeLaps() const;
    bool offersLapRange() const { return lapRangeLaps().size() >= 2; }
    std::optional<SessionLapSummary> lapRangeFrom() const;
    std::optional<SessionLapSummary> lapRangeTo() const;
    std::optional<SessionVideoExportLapRange> lapRange() const;
    bool startWithIntroTitle() const;
    std::optional<int> layoutIntroSeconds() const;
    bool hasTimedLaps() const;
    // The target of the current choice, with the intro flag applied.
    SessionVideoExportTarget currentTarget() const;

    void selectWholeVideo();
    void selectLap(const SessionLapSummary &lap);
    void selectLapRange();
    void selectOptimalLap();
    void selectDayOptimal();
    void setLapRangeFrom(const SessionLapSummary &lap);
    void setLapRangeTo(const SessionLapSummary &lap);
    void setIncludeInAndOutLaps(bool value);
    void setStartWithIntroTitle(std::optional<bool> value);

    QCoro::Task<> refreshPreflight();
    QCoro::Task<> findLapsNotCovered();
    // Started once; every call awaits the same work.
    QCoro::Task<> resolveOptimalLaps();
    QCoro::Task<std::optional<QString>> enqueue(DesktopExportFileChooser chooseFile, SessionVideoOverlayLabels labels,
                                                SessionVideoExportJobText texts);

    void dispose() override;

private:
    struct Choice {
        std::optional<SessionLapSummary> lap;
        std::optional<DesktopOptimalExportScope> optimal;
        bool lapRange = false;
        bool operator==(const Choice &) const = default;
    };

    void choose(Choice choice);
    void afterRangeChange();
    void startCheck();
    void notifyUnlessDisposed();
    int candidateIndex(const SessionLapSummary &lap) const;
    QCoro::Task<> runOptimalLaps();

    DesktopSessionExportServices m_services;
    DesktopExportLayoutSnapshot m_layoutSnapshot;
    SessionRecordingSummary m_session;
    std::optional<DesktopOptimalExportScope> m_initialOptimal;

    std::optional<SessionLapSummary> m_selectedLap;
    std::optional<DesktopOptimalExportScope> m_optimalScope;
    bool m_lapRangeSelected = false;
    std::optional<SessionLapSummary> m_rangeStart;
    std::optional<SessionLapSummary> m_rangeEnd;
    bool m_includeInAndOutLaps = false;
    bool m_choiceMade = false; // the scope was chosen since opening
    std::optional<bool> m_introTitleChoice;
    std::optional<DesktopExportCheckBlocker> m_blocker;
    std::optional<DesktopExportFootageUnavailability> m_unavailability;
    bool m_timedLapsUnfilmed = false;
    bool m_checking = false;
    bool m_enqueueing = false;
    bool m_enqueueFailed = false;
    std::optional<QString> m_alreadyExportingTo;
    bool m_disposed = false;
    int m_checkGeneration = 0;
    bool m_resolvingOptimalLaps = false;
    std::optional<OptimalLapVideoPlan> m_sessionOptimalPlan;
    QList<SessionRecordingSummary> m_dayOptimalCandidates;
    bool m_dayOptimalOffered = false;
    bool m_requestedOptimalUnavailable = false;
    std::optional<DesktopDayOptimalExportSummary> m_dayOptimal;
    DesktopRefusedLaps m_lapsNotCovered;
    std::optional<SharedFuture<void>> m_optimalLapsWork;
    mutable std::optional<QList<SessionLapSummary>> m_lapRangeLaps;
};

} // namespace quintrel
