#pragma once

// The track-day side of the import queue: one scan of the camera against every session of a
// day gives a plan of which recordings go where; the user adjusts it; one queued job then
// imports the ticked sessions one after another, session by session.

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class GoProMediaImportService;

class DesktopDayImport final : public ChangeNotifier {
public:
    // Hands a session that received footage on, with the clip groups it held before.
    using OnImported = std::function<void(const SessionRecordingSummary &, const QSet<QString> &groupsBefore)>;

    // camera may be null: a build without the camera service offers no camera day.
    DesktopDayImport(DesktopSessionImport &queue, GoProMediaImportService *camera, FileSessionVideoLinkStore *links);
    ~DesktopDayImport() override;

    bool canScanDay(DesktopImportSource source) const;
    bool canStartDay() const;
    // Completes when the scan has ended; nothing for no sessions or a source that cannot scan.
    QCoro::Task<> scanDay(QList<SessionRecordingSummary> sessions, DesktopImportSource source);

    const std::optional<SessionVideoBatchState> &dayBatch() const { return m_batch; }
    DesktopImportSource daySource() const { return m_source; }
    std::optional<DesktopImportError> dayError() const { return m_error; }
    std::optional<DesktopImportError> dayErrorFor(const QString &sessionId) const;
    bool dayScanning() const { return m_scanning; }
    bool dayQueued() const;
    int dayQueuePosition() const;
    bool dayCancelRequested() const;
    // The scan's progress while it runs, else the running day job's.
    std::optional<VideoImportProgress> progress() const;
    // The day job's progress for the session it is working on.
    std::optional<VideoImportProgress> progressFor(const QString &sessionId) const;

    void chooseDayMatches(const QString &sessionId, const QList<VideoImportMatchPtr> &matches);
    void clearDayMatch(const QString &sessionId);
    void setDaySessionChecked(const QString &sessionId, bool checked);

    // Queues the day job; completes when it finished or left the queue, at once when refused.
    QCoro::Task<> importDay(OnImported onImported);
    void cancelDay();
    // Forgets the day unless a day job still holds it.
    void clearDay();
    void dispose() override;

private:
    bool planLocked() const;
    QCoro::Task<DesktopImportJobResult> runDay(
        DesktopSessionImport::JobPtr job, QList<SessionVideoBatchEntry> list, OnImported onImported);
    void setBatch(SessionVideoBatchState batch);

    DesktopSessionImport &m_queue;
    GoProMediaImportService *m_camera;
    FileSessionVideoLinkStore *m_links;
    std::optional<SessionVideoBatchState> m_batch;
    DesktopImportSource m_source = DesktopImportSource::goProUsb;
    std::optional<DesktopImportError> m_error;
    QHash<QString, DesktopImportError> m_errors;
    bool m_scanning = false;
    std::optional<VideoImportProgress> m_scanProgress;
    int m_generation = 0;
    bool m_cancelled = false;
    DesktopSessionImport::JobPtr m_job;
    Subscription m_queueChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
