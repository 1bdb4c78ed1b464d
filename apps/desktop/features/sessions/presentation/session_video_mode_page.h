#pragma once

// The session's video page shown in place of the session: the video section with its view,
// manage and sync tabs, and the manage and sync inspectors beside it. It opens on a mode and,
// given a time, plays from there once the stage is ready. Escape in the manage or sync mode
// returns to view; in view it leaves as the back button does.

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <optional>

namespace quintrel {

class DesktopSessionVideoSection;
class DesktopWorkspaceController;
class LocalizationService;

class SessionVideoModePage final : public QWidget {
    Q_OBJECT
public:
    // The page owns the section.
    SessionVideoModePage(DesktopSessionVideoSection *section, SessionRecordingSummary session, LocalizationService &localization,
        SessionVideoWorkspaceTab mode, std::optional<qint64> startAtMs, QWidget *parent = nullptr);
    ~SessionVideoModePage() override;

    DesktopSessionVideoSection *section() const { return m_section; }
    // The workspace's Escape: true when it was handled here.
    bool handleEscape();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void releaseEscape();

    DesktopSessionVideoSection *m_section;
    std::optional<qint64> m_startAtMs;
    DesktopWorkspaceController *m_workspace = nullptr;
    std::weak_ptr<bool> m_workspaceAlive;
    Subscription m_stageReady;
};

} // namespace quintrel
