/*
 * Lets the sync controllers work on the view model through an interface, without knowing its type.
 * As a nested class it reads the model's private state directly and keeps none of its own.
 */
#pragma once

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "quintrel_core/features/video_sync/presentation/session_video_sync_page_callbacks.h"

namespace quintrel {

// What the sync callbacks of the auto-sync and selection controllers ask of this model.
class DesktopSessionVideoViewModel::SyncPage final : public SessionVideoSyncPage {
public:
    explicit SyncPage(DesktopSessionVideoViewModel &model) : m_model(model) {}

    bool isDisposed() const override { return m_model.m_disposed; }
    std::optional<QString> selectedGroupId() const override { return m_model.selectedSyncGroup(); }
    bool canDetect(const QString &groupId) const override;
    QCoro::Task<VideoAutoSyncBreakdown> resolveSelectedClip(QString groupId, SessionVideoAutoSyncProgress progress,
        VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only) override;
    // The group is ignored: an import's sync is overtaken as a whole.
    bool importedAutoSyncOvertaken(const QString &) const override { return m_model.importSyncOvertaken(); }
    QCoro::Task<> saveAutoSyncOffset(QString groupId, qint64 offsetMs, QString source) override;
    QCoro::Task<> saveGroupOffset(QString groupId, qint64 syncOffsetMs) override;
    void rebuildSyncConfiguration() override;

private:
    // Not owned. The model owns this page and declares it before the controllers, so it is
    // destroyed after them.
    DesktopSessionVideoViewModel &m_model;
};

} // namespace quintrel
