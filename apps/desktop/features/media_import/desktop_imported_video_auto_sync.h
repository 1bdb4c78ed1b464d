#pragma once

// Lines freshly imported footage up with its session's data while nobody has the session open:
// sessions queued together are synced one at a time, in order, with a status per session that
// the background-task list, the video page and the day import show.

#include "apps/desktop/features/background_tasks/background_task_sources.h"
#include "apps/desktop/features/session_video/session_video_import_auto_sync.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

using DesktopImportedVideoSyncPhase = BackgroundSyncPhase;
using DesktopImportedVideoSyncResult = BackgroundSyncResult;
using DesktopImportedVideoSyncStatus = BackgroundSyncStatus;

class DesktopImportedVideoAutoSync final : public ChangeNotifier,
                                           public BackgroundAutoSync,
                                           public SessionVideoImportAutoSync {
public:
    // Syncs the groups of the session that are not in groupsBefore; none when it did not run.
    // Once superseded answers true, the run applies nothing more.
    using Runner = std::function<QCoro::Task<std::optional<DesktopImportedVideoSyncResult>>(
        SessionRecordingSummary session, QSet<QString> groupsBefore, std::function<bool()> superseded)>;

    explicit DesktopImportedVideoAutoSync(Runner runner);
    ~DesktopImportedVideoAutoSync() override;

    void enqueue(const SessionRecordingSummary &session, const QSet<QString> &groupsBefore);
    std::vector<DesktopImportedVideoSyncStatus> statuses() const override;
    std::optional<DesktopImportedVideoSyncStatus> statusFor(const QString &sessionId) const;
    // Drops the finished statuses without telling anyone.
    void forgetFinished();
    bool isActiveFor(const QString &sessionId) const;
    std::optional<quint64> activeSyncFor(const QString &sessionId) const override;
    // The session's waiting syncs end without running, and its running one applies nothing more.
    void supersede(const QString &sessionId) override;
    Subscription watchChanges(std::function<void()> onChange) override { return addListener(std::move(onChange)); }
    void dispose() override;

private:
    struct Entry {
        QSet<QString> groupsBefore;
        SessionRecordingSummary session;
        std::shared_ptr<bool> superseded = std::make_shared<bool>(false);
    };
    QCoro::Task<> drain();
    void setStatus(DesktopImportedVideoSyncStatus status);

    Runner m_runner;
    QStringList m_order; // session ids in the order first entered
    QHash<QString, DesktopImportedVideoSyncStatus> m_statuses;
    std::deque<Entry> m_queue;
    std::optional<Entry> m_running;
    QHash<QString, quint64> m_newestSync; // per session, the sync its latest import queued
    quint64 m_syncsQueued = 0;
    bool m_draining = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
