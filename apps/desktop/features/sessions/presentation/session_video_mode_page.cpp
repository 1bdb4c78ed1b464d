/*
 * Puts a video section and a fixed-width inspector column side by side, both driven by the
 * section's controller. A start time, when given, waits until the stage reports ready and is then
 * used up by a single seek. While the page is shown it holds the workspace's Escape interceptor,
 * and it gives it back on hide, on destruction, or when it is shown under a different workspace.
 */
#include "apps/desktop/features/sessions/presentation/session_video_mode_page.h"

#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/sessions/presentation/session_video_inspectors.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/platform/start_detached.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

namespace quintrel {
namespace {

constexpr int kInspectorWidth = 340;

} // namespace

SessionVideoModePage::SessionVideoModePage(DesktopSessionVideoSection *section, SessionRecordingSummary session,
    LocalizationService &localization, SessionVideoWorkspaceTab mode, std::optional<qint64> startAtMs, QWidget *parent)
    : QWidget(parent)
    , m_section(section)
    , m_startAtMs(startAtMs)
{
    setObjectName(QStringLiteral("session-video-workspace"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Made after the section, so it goes first: the inspectors never outlive the section's view model.
    auto *column = new SessionVideoInspectorColumn(std::move(session), section->controller(), localization, this);
    column->setFixedWidth(kInspectorWidth);
    // Adding the section here makes it a child of the page, which is how the page comes to own it;
    // stretch 1 gives it the width the column leaves.
    row->addWidget(section, 1);
    row->addWidget(column);
    section->controller().selectWorkspaceTab(mode);
    if (m_startAtMs) {
        SessionVideoPlaybackCoordinator &stage = section->stageCoordinator();
        // The listener captures the page, so its subscription is kept in a member and cancelled in
        // the destructor.
        m_stageReady = stage.lifecycle().addListener([this, &stage] {
            if (stage.lifecycle().value().phase != SessionVideoStagePhase::ready || !m_startAtMs)
                return;
            // Once: later readiness (after a reload) keeps wherever the user went.
            const qint64 at = *std::exchange(m_startAtMs, std::nullopt);
            startDetached(stage.seekTelemetry(at));
        });
    }
}

SessionVideoModePage::~SessionVideoModePage()
{
    // Cancelled first: the section is deleted only later, in the base destructor, when this page's
    // members are already gone.
    m_stageReady.cancel();
    releaseEscape();
}

// From the manage tab, one Escape selects view and a second clicks the back button. Without a back
// button the result is false and the key is left to the caller.
bool SessionVideoModePage::handleEscape()
{
    DesktopSessionVideoSectionController &controller = m_section->controller();
    if (controller.workspaceTab().value() != SessionVideoWorkspaceTab::view) {
        controller.selectWorkspaceTab(SessionVideoWorkspaceTab::view);
        return true;
    }
    // Leaves the way the back button does: the players close first.
    if (auto *back = m_section->findChild<QPushButton *>(QStringLiteral("desktop-session-video-back"))) {
        back->click();
        return true;
    }
    return false;
}

void SessionVideoModePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    DesktopWorkspaceController *workspace = DesktopWorkspaceScope::maybeOf(this);
    // The old workspace is released before the pointer is overwritten, since releaseEscape() works
    // on m_workspace.
    if (workspace != m_workspace)
        releaseEscape();
    m_workspace = workspace;
    if (!workspace)
        return;
    m_workspaceAlive = workspace->aliveToken();
    workspace->setEscapeInterceptor([this] { return handleEscape(); }, this);
}

void SessionVideoModePage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    releaseEscape();
}

void SessionVideoModePage::releaseEscape()
{
    // The weak token is tested before the raw pointer is used, as the workspace may be gone. An
    // interceptor that another owner has set since is left alone, and a second call finds null and
    // does nothing.
    if (m_workspace && !m_workspaceAlive.expired() && m_workspace->hasEscapeInterceptor(this))
        m_workspace->clearEscapeInterceptor(this);
    m_workspace = nullptr;
}

} // namespace quintrel
