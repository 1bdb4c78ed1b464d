#pragma once

// The import queue's ways back to linked footage that no longer opens: relinking files the
// moved-footage search found, locating footage in a folder the user picks, and copying linked
// footage into managed storage as queued jobs. Writers of one session's links are kept apart:
// the link store's mutation lease serialises every save, one moved-footage save runs per
// session, and moved footage is left alone while a job or a locate holds the session.

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/platform/keyed_single_flight.h"

#include <QtCore/QMap>
#include <QtCore/QSet>

namespace quintrel {

class DesktopFolderVolumeStorage;
class FolderFootageRecovery;

// The answer to an offline copy request; done is false at once for a refusal.
struct DesktopOfflineCopyRequest {
    enum class Kind { queued, joined, alreadyQueued, busy, nothingToCopy };
    Kind kind = Kind::queued;
    SharedFuture<bool> done;
};

class DesktopSessionFootageService final : public ChangeNotifier {
public:
    using ResolveFor = std::function<QCoro::Task<SessionVideoResolution>(SessionRecordingSummary)>;
    using BeforeCopy = std::function<QCoro::Task<>()>;

    struct Collaborators {
        DesktopSessionImport *queue = nullptr;
        FileSessionVideoLinkStore *linkStore = nullptr;
        DesktopFolderVolumeStorage *volumes = nullptr;
        FolderFootageRecovery *recovery = nullptr;
        ResolveFor resolveFor;
    };
    struct Footage {
        QList<SessionVideoSegment> clips;
        std::optional<SessionVideoResolution> resolution;
    };

    explicit DesktopSessionFootageService(Collaborators collaborators);
    ~DesktopSessionFootageService() override;

    // How many clips were relinked: 0 when deferred (a job or a locate holds the session) or failed.
    QCoro::Task<int> relinkMovedFootage(SessionRecordingSummary session, QMap<QString, QString> found);
    // The relinks applied. A new path that another clip uses, that lies in another session's
    // managed storage, or a managed clip, is skipped.
    QCoro::Task<QMap<QString, QString>> saveRelinks(
        SessionRecordingSummary session, QMap<QString, QString> relinks, QString operation);
    QCoro::Task<> relinksSettled(QStringList sessionIds);
    QCoro::Task<Footage> footageOf(SessionRecordingSummary session, bool insideJob = false,
        std::function<bool()> isCancelled = {});
    QCoro::Task<QList<SessionVideoSegment>> linkedFootage(SessionRecordingSummary session);

    // True when the search ran and saved.
    QCoro::Task<bool> locateExternalVideo(SessionRecordingSummary session, QString pickerTitle, QSet<QString> paths);
    DesktopOfflineCopyRequest makeAvailableOffline(
        SessionRecordingSummary session, std::optional<QSet<QString>> groupIds, BeforeCopy beforeCopy = {});
    bool isCopyingOffline(const QString &sessionId, const std::optional<QSet<QString>> &groupIds) const;
    bool isCopyingFor(const QString &sessionId) const;
    bool isLocating(const QString &sessionId) const { return m_locating.contains(sessionId); }

    // Paths of missing external clips whose files are not merely unreadable.
    static QSet<QString> deadPaths(const SessionVideoResolution &resolution);
    static DesktopFootageRecovery recoveryFor(const std::optional<SessionVideoResolution> &resolution,
        const QList<SessionVideoSegment> &clips, const QList<VideoImportMatchPtr> &matches, bool relinkAllowed);

    void dispose() override;

private:
    struct OfflineCopy {
        std::optional<QSet<QString>> groupIds;
        std::vector<BeforeCopy> beforeCopy;
        void widen(const std::optional<QSet<QString>> &groups, BeforeCopy callback);
    };
    struct OfflineJob {
        std::weak_ptr<DesktopSessionImport::Job> job;
        QString sessionId;
        std::shared_ptr<OfflineCopy> copy;
    };
    QCoro::Task<DesktopImportJobResult> runOfflineCopy(
        DesktopSessionImport::JobPtr job, SessionRecordingSummary session, std::shared_ptr<OfflineCopy> copy);
    std::vector<OfflineJob> offlineJobsOf(const QString &sessionId) const;
    DesktopOfflineCopyRequest refuse(
        DesktopOfflineCopyRequest::Kind kind, const QString &message, const SessionRecordingSummary &session,
        const std::optional<QSet<QString>> &groupIds) const;

    Collaborators m_c;
    KeyedSingleFlight<QString, QMap<QString, QString>> m_relinksInFlight;
    QSet<QString> m_locating;
    std::vector<OfflineJob> m_offlineJobs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
