#pragma once

#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/session_video/session_video_footage_access.h"

namespace quintrel {

class DesktopFolderVolumeStorage;
class DesktopSessionImport;
struct DesktopFootageServices;

// The session video page's footage seam over the run's import queue, footage service and
// folder grants; all of them must outlive it.
class DesktopSessionVideoFootageAccess final : public SessionVideoFootageAccess {
public:
    DesktopSessionVideoFootageAccess(
        DesktopSessionImport &queue, DesktopFootageServices &footage, DesktopFolderVolumeStorage *volumes);

    QCoro::Task<int> relinkMovedFootage(SessionRecordingSummary session, QMap<QString, QString> found) override;
    QCoro::Task<bool> locateFootage(SessionRecordingSummary session, QString pickerTitle) override;
    Subscription watchFootage(const QString &sessionId, std::function<void(SessionVideoFootageChange)> changed) override;
    bool importBusyFor(const QString &sessionId) const override;
    void footageRemoved(const QString &sessionId) override;
    QWidget *createLinkedFootageStatus(QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session,
        const SessionVideoResolution &resolution, bool busy, SessionVideoLinkedFootageActions actions) override;
    QWidget *createImportStatus(
        QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session) override;
    QWidget *createImportActivity(
        QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session) override;

private:
    DesktopSessionImport &m_queue;
    DesktopFootageServices &m_footage;
    DesktopFolderVolumeStorage *m_volumes;
};

// The page's offline copy over the queue, with the refusal kind the queue answered.
SessionVideoCopyRequest sessionVideoCopyRequestOf(const DesktopOfflineCopyRequest &request);

} // namespace quintrel
