#pragma once

#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

// Declared order is part of the contract with the sync screens: keep it.
enum class SessionVideoAutoSyncRunResult { applied, found, confirmed, notFound, failed, superseded, unavailable };

QString sessionVideoAutoSyncRunResultName(SessionVideoAutoSyncRunResult result);

// The method whose member name is the sync source; none for "manual", unknown names and none.
std::optional<VideoAutoSyncMethod> videoAutoSyncMethodForSource(const std::optional<QString> &source);
// False only for a capture-window result when the clip is not offered that method.
bool sessionVideoAutoSyncResultOffered(const std::optional<QString> &source, const VideoAutoSyncMethodSet &available);

// What the owner knows of the clip group it shows, in alphabetical order for designated
// initialisers.
struct SessionVideoAutoSyncSelection {
    VideoAutoSyncMethodSet availableMethods;
    std::optional<qint64> detectedOffsetMs;
    std::optional<QString> detectedSource;
    std::optional<QString> groupId;
    std::optional<QString> storedSource; // the group's saved sync source
    qint64 workingOffsetMs = 0;
};

// Progress callback of one run, passed on to the resolver as its onMethod (the same type): a
// method with no outcome has started, with its outcome it has ended.
using SessionVideoAutoSyncProgress =
    std::function<void(VideoAutoSyncMethod method, const std::optional<VideoAutoSyncMethodOutcome> &outcome)>;

// Automatic sync of one clip group at a time, as the sync controls and the details dialog show
// it: runs the cascade through the owner's detect callback with live per-method progress,
// mirrors the offset in effect, and puts a found offset into effect through the apply callback.
// Every run, apply, change of group and dispose moves a generation on; a result that comes back
// under another generation or group is dropped without touching state. UI thread only; runs
// in flight must not outlive the controller. Logs to "video_sync".
class SessionVideoAutoSyncController final : public ChangeNotifier {
public:
    // Gives null when there is nothing to report (the owner logs why).
    using Detect = std::function<QCoro::Task<std::optional<VideoAutoSyncBreakdown>>(QString groupId,
        SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only)>;
    // Puts the offset into effect for the group and saves it; true on success.
    using Apply = std::function<QCoro::Task<bool>(QString groupId, qint64 offsetMs, QString source)>;

    SessionVideoAutoSyncController(Apply apply, Detect detect);

    void configureSelection(const SessionVideoAutoSyncSelection &selection);
    QCoro::Task<SessionVideoAutoSyncRunResult> run(
        std::optional<VideoAutoSyncMethod> only = std::nullopt, VideoAutoSyncMode mode = VideoAutoSyncMode::onDemand);
    QCoro::Task<bool> applyMethod(VideoAutoSyncMethodOutcome outcome);
    // Makes the detected offset the working one and gives it; the caller puts it into effect.
    std::optional<qint64> restoreAutoOffset();
    void updateWorkingOffset(qint64 offsetMs);

    bool canRun() const;
    // A found detector result the user has not taken, if any.
    std::optional<VideoAutoSyncMethodOutcome> unappliedFind() const;
    const VideoAutoSyncMethodSet &availableMethods() const { return m_available; }
    const VideoAutoSyncMethodSet &analysingMethods() const { return m_analysing; }
    // The latest outcome per method, in the order they arrived.
    const std::vector<VideoAutoSyncMethodOutcome> &methodOutcomes() const { return m_outcomes; }
    std::optional<VideoAutoSyncMethodOutcome> outcomeOf(VideoAutoSyncMethod method) const;
    bool isRunning() const { return m_running; }
    bool isApplying() const { return m_applying; }
    const std::optional<QString> &groupId() const { return m_groupId; }
    qint64 workingOffsetMs() const { return m_workingOffsetMs; }
    const std::optional<QString> &workingSource() const { return m_workingSource; }
    std::optional<qint64> detectedOffsetMs() const { return m_detectedOffsetMs; }
    const std::optional<QString> &detectedSource() const { return m_detectedSource; }
    const std::optional<VideoAutoSyncBreakdown> &lastBreakdown() const { return m_lastBreakdown; }

    void dispose() override;

private:
    bool isCurrent(quint64 generation, const QString &groupId) const;
    void storeOutcome(const VideoAutoSyncMethodOutcome &outcome);
    void removeOutcome(VideoAutoSyncMethod method);
    void seedKnownMethodResults();
    void fillUnavailableOutcomes();
    VideoAutoSyncMethodOutcome reportedOnly(VideoAutoSyncMethodOutcome outcome) const;
    void markApplied(std::optional<VideoAutoSyncMethod> method);
    void onProgress(quint64 generation, const QString &groupId, bool single, VideoAutoSyncMethod method,
        const std::optional<VideoAutoSyncMethodOutcome> &outcome);
    SessionVideoAutoSyncRunResult finishRun(const VideoAutoSyncBreakdown &breakdown,
        std::optional<VideoAutoSyncMethod> only, VideoAutoSyncMode mode, const QString &groupId);

    Apply m_apply;
    Detect m_detect;
    std::vector<VideoAutoSyncMethodOutcome> m_outcomes;
    VideoAutoSyncMethodSet m_analysing;
    VideoAutoSyncMethodSet m_available;
    std::optional<QString> m_groupId;
    qint64 m_workingOffsetMs = 0;
    std::optional<QString> m_workingSource;
    std::optional<QString> m_storedSource;
    std::optional<qint64> m_detectedOffsetMs;
    std::optional<QString> m_detectedSource;
    std::optional<VideoAutoSyncBreakdown> m_lastBreakdown;
    quint64 m_generation = 0;
    bool m_running = false;
    bool m_applying = false;
};

} // namespace quintrel
