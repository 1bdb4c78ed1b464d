#pragma once

// The inspectors beside a session's video while it manages or aligns footage:
// "desktop-session-manage-inspector" shows the recording selected in the video section (its
// files, size, framing and sync) with align and remove; "desktop-session-sync-inspector"
// shows the offset being aligned with save, discard and done, and the moments to check it
// against. Both only read the video view model and drive the section's controller.

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/session_video_clip_assignment.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"
#include "quintrel_core/platform/subscription.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class DesktopSessionVideoSectionController;
class DesktopSessionVideoViewModel;
class LocalizationService;
class SessionVideoAutoSyncController;

// A moment of the session to check an alignment against: a sync chirp or a lap start.
struct SessionSyncJumpEntry {
    qint64 atMs = 0; // on the session clock
    QString key; // "slate-1", "lap-3-61000"
    QString label;
    bool operator==(const SessionSyncJumpEntry &) const = default;
};

// The session's chirps, numbered from 1, and its timed laps' starts, in time order; at most 12.
std::vector<SessionSyncJumpEntry> sessionSyncJumpEntries(const SessionRecordingSummary &session, const AppLocalizations &l10n);
// One clickable row of the jump list, keyed "desktop-session-sync-jump-" and the entry's key,
// showing the time the player beside it reads there (shownMs).
QWidget *sessionSyncJumpRow(const SessionSyncJumpEntry &entry, qint64 shownMs, std::function<void()> onJump);
// What one automatic sync method found, as the sync inspector's "Detected" field shows it: "…"
// while it runs, "Not run" or "Not available" before, the signed offset ("· estimated" for the
// estimating methods) or "Not found"; muted unless it found something, primary once applied.
struct SessionSyncMethodValue {
    QString text;
    std::optional<QColor> color;
};
SessionSyncMethodValue sessionSyncMethodValue(VideoAutoSyncMethod method, const SessionVideoAutoSyncController &controller,
    const AppLocalizations &l10n);
// Where a clip's footage is kept, as the manage inspector says it.
QString desktopClipStorageLabel(const AppLocalizations &l10n, SessionVideoClipOrigin origin, const std::optional<QString> &volumeLabel);
// Where a clip shows in the overlay layout.
QString sessionClipAssignmentLabel(const SessionVideoClipAssignment &assignment, const AppLocalizations &l10n);
// How a clip's stored sync reads as a status.
SessionVideoSyncStatus sessionVideoClipStatus(SessionVideoClipSyncStatus status);
// The hint under the framing controls.
QString sessionManageFramingHint(bool tileMeasured, bool fillsCameraTile, double zoom, const AppLocalizations &l10n);

class SessionVideoInspectorBase : public QWidget {
    Q_OBJECT
public:
    SessionVideoInspectorBase(DesktopSessionVideoViewModel &model, DesktopSessionVideoSectionController &controller,
        LocalizationService &localization, const QString &key, QWidget *parent);
    ~SessionVideoInspectorBase() override;

protected:
    void scheduleRebuild();
    virtual void fill(QVBoxLayout *column) = 0;
    // The segments of the recording selected for syncing, first chapter first.
    QList<SessionVideoSegment> selectedGroupSegments() const;

    DesktopSessionVideoViewModel &m_model;
    DesktopSessionVideoSectionController &m_controller;
    LocalizationService &m_localization;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

private:
    void rebuild();

    QVBoxLayout *m_column = nullptr;
    Subscription m_modelChanges;
    Subscription m_controllerChanges;
    bool m_posted = false;
};

class SessionManageInspector final : public SessionVideoInspectorBase {
    Q_OBJECT
public:
    SessionManageInspector(DesktopSessionVideoViewModel &model, DesktopSessionVideoSectionController &controller,
        LocalizationService &localization, std::function<void(const QString &groupId)> onAlign, QWidget *parent = nullptr);

protected:
    void fill(QVBoxLayout *column) override;

private:
    std::function<void(const QString &)> m_onAlign;
};

class SessionSyncInspector final : public SessionVideoInspectorBase {
    Q_OBJECT
public:
    SessionSyncInspector(SessionRecordingSummary session, DesktopSessionVideoViewModel &model,
        DesktopSessionVideoSectionController &controller, LocalizationService &localization, std::function<void()> onDone,
        QWidget *parent = nullptr);

protected:
    void fill(QVBoxLayout *column) override;

private:
    SessionRecordingSummary m_session;
    std::function<void()> m_onDone;
    Subscription m_autoSyncChanges;
};

// "desktop-session-video-inspector": the manage or sync inspector while the section shows that
// tab and has its video view model; hidden otherwise.
class SessionVideoInspectorColumn final : public QWidget {
    Q_OBJECT
public:
    SessionVideoInspectorColumn(SessionRecordingSummary session, DesktopSessionVideoSectionController &controller,
        LocalizationService &localization, QWidget *parent = nullptr);
    ~SessionVideoInspectorColumn() override;

    QWidget *inspector() const { return m_inspector; }

private:
    void refresh();

    SessionRecordingSummary m_session;
    DesktopSessionVideoSectionController &m_controller;
    LocalizationService &m_localization;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_inspector = nullptr;
    std::optional<SessionVideoWorkspaceTab> m_shownTab;
    DesktopSessionVideoViewModel *m_shownModel = nullptr;
    Subscription m_tabChanges;
    Subscription m_controllerChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
