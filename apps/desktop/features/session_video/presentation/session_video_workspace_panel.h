#pragma once

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_services.h"
#include "apps/desktop/features/session_video/session_video_clip_assignment.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio_runtime/domain/session_audio_coverage.h"

#include <QtCore/QSize>
#include <QtWidgets/QStackedWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quintrel {

class SessionAudioController;
class SessionVideoManagePanel;

// What the manage tab does to a clip group, through the page that owns the footage.
struct SessionVideoManageActions {
    std::function<SessionVideoClipOrigin(const QString &groupId)> originOf;
    std::function<void(const QString &groupId)> remove;
    // None offers no copy into the library.
    std::function<void(const QString &groupId)> copy;
    // Whether the table takes edits now (no offset save, copy or other work in flight).
    std::function<bool()> enabled;
};

// The tabs under the stage of a session's video page: nothing on the view tab, the clip table
// and its sound on the manage tab, the given sync workspace on the sync tab. Standing alone (no
// host page) it also offers the way back and the tab buttons, for the page's header.
class SessionVideoWorkspacePanel final : public QStackedWidget {
public:
    // back, when given, makes the way back and the tab buttons (the host page offers them
    // otherwise); syncChosen runs after the sync tab's button was pressed.
    SessionVideoWorkspacePanel(const DesktopSessionVideoServices &services, const SessionRecordingSummary &session,
        DesktopSessionVideoSectionController &controller, DesktopSessionVideoViewModel *model, QWidget *syncWorkspace,
        SessionVideoManageActions manage, std::function<void()> back, std::function<void()> syncChosen,
        QWidget *parent = nullptr);

    // The way back and the tab buttons, or none inside a host's page.
    QWidget *tabButtons() const { return m_tabButtons; }
    void setAudio(SessionAudioController *audio) { m_audio = audio; }
    // Shows the controller's tab: its page, and the buttons checked to match.
    void showTab();
    // The sync tab is offered only while the selected clip can play.
    void setSyncAvailable(bool available);
    // The manage tab from the model and the audio; nothing while another tab shows.
    void refreshManage();
    // A short message above the clip table; none hides it.
    void showManageMessage(const std::optional<QString> &text);
    void retranslate();
    // The shown tab's own size: a stack asks for its largest page, and the sync tab's would
    // squeeze the stage above the manage tab.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    std::optional<SessionAudioCoverage> manageAudioCoverage() const;

    const DesktopSessionVideoServices &m_services;
    const SessionRecordingSummary &m_session;
    DesktopSessionVideoSectionController &m_controller;
    DesktopSessionVideoViewModel *m_model;
    SessionVideoManageActions m_manage;
    SessionAudioController *m_audio = nullptr;
    QWidget *m_tabButtons = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_tabView = nullptr;
    QPushButton *m_tabManage = nullptr;
    QPushButton *m_tabSync = nullptr;
    QLabel *m_manageMessage = nullptr;
    SessionVideoManagePanel *m_managePanel = nullptr;
};

} // namespace quintrel
