/*
 * Builds the panel under the stage as a stack of three pages and keeps it in step with the section
 * controller's tab. A tab button only tells the controller which tab was chosen; showTab then
 * reads the tab back and switches page, check marks and visibility. refreshManage gathers clips,
 * callbacks and sound from the view model and the optional audio controller into one inputs value
 * for the manage table. Callbacks that start slow work run it detached, so whatever they touch
 * after a wait is held by value or through a guarded pointer.
 */
#include "apps/desktop/features/session_video/presentation/session_video_workspace_panel.h"
#include "apps/desktop/features/session_video/presentation/session_audio_import.h"
#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/session_video/presentation/session_audio_track_settings.h"
#include "apps/desktop/features/session_video/presentation/session_video_manage_audio.h"
#include "apps/desktop/features/session_video/presentation/session_video_manage_panel.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

// The services, session and controller are kept by reference and the model as a plain pointer, so
// they have to outlive the panel. The model may be null, in which case the manage tab is not
// filled. The sync workspace is handed over and becomes a child of the stack.
SessionVideoWorkspacePanel::SessionVideoWorkspacePanel(const DesktopSessionVideoServices &services,
    const SessionRecordingSummary &session, DesktopSessionVideoSectionController &controller,
    DesktopSessionVideoViewModel *model, QWidget *syncWorkspace, SessionVideoManageActions manage,
    std::function<void()> back, std::function<void()> syncChosen, QWidget *parent)
    : QStackedWidget(parent)
    , m_services(services)
    , m_session(session)
    , m_controller(controller)
    , m_model(model)
    , m_manage(std::move(manage))
{
    const AppLocalizations &l10n = m_services.localization->l10n();
    // Inside a host's page the host offers the way back and the tabs.
    if (back) {
        // The buttons are children of the panel's parent rather than of the panel, since showTab
        // hides the panel on the view tab and would hide them with it.
        m_tabButtons = new QWidget(parent);
        auto *row = new QHBoxLayout(m_tabButtons);
        row->setContentsMargins(0, 0, 0, 0);
        m_back = new QPushButton(m_tabButtons);
        m_back->setObjectName(QStringLiteral("desktop-session-video-back"));
        row->addWidget(m_back);
        const auto tab = [this, row](const char *key) {
            auto *button = new QPushButton(m_tabButtons);
            button->setObjectName(QString::fromLatin1(key));
            button->setCheckable(true);
            // Exclusive buttons under one parent behave as a group: checking one unchecks the
            // others. The back button is not checkable and so stays out of it.
            button->setAutoExclusive(true);
            row->addWidget(button);
            return button;
        };
        m_tabView = tab("session-video-tab-view");
        m_tabManage = tab("session-video-tab-manage");
        m_tabSync = tab("session-video-tab-sync");
        m_tabView->setChecked(true);
        connect(m_back, &QPushButton::clicked, this, std::move(back));
        connect(m_tabView, &QPushButton::clicked, this, [this] { m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::view); });
        connect(m_tabManage, &QPushButton::clicked, this,
            [this] { m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::manage); });
        connect(m_tabSync, &QPushButton::clicked, this, [this, syncChosen = std::move(syncChosen)] {
            m_controller.selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
            // The tab is selected before the callback runs, so the callback already finds the
            // controller on the sync tab.
            if (syncChosen)
                syncChosen();
        });
    }

    // The order of the addWidget calls fixes the page numbers showTab uses: 0 is this empty page
    // for the view tab, 1 the manage page, 2 the sync workspace. A page put in between has to
    // change the mapping there too.
    addWidget(new QWidget(this));
    auto *managePage = new QWidget(this);
    managePage->setObjectName(QStringLiteral("session-video-manage-panel"));
    auto *manageColumn = new QVBoxLayout(managePage);
    m_manageMessage = new QLabel(managePage);
    m_manageMessage->setObjectName(QStringLiteral("session-video-manage-message"));
    // Plain text keeps a message that holds a file name with angle brackets from being read as
    // markup.
    m_manageMessage->setTextFormat(Qt::PlainText);
    m_manageMessage->setWordWrap(true);
    m_manageMessage->hide();
    m_managePanel = new SessionVideoManagePanel(l10n, managePage);
    manageColumn->addWidget(m_managePanel, 1);
    addWidget(managePage);
    syncWorkspace->setParent(this);
    addWidget(syncWorkspace);
    // The limit also caps both size hints below, which are bounded to maximumSize: a page that
    // asks for 700 pixels of height is reported as 520.
    setMaximumHeight(520);
}

// Asks the current page instead of the stack's layout, so the answer changes with the tab. The
// stack's own hint is used only when there is no current page.
QSize SessionVideoWorkspacePanel::sizeHint() const
{
    const QWidget *page = currentWidget();
    return page ? page->sizeHint().boundedTo(maximumSize()) : QStackedWidget::sizeHint();
}

QSize SessionVideoWorkspacePanel::minimumSizeHint() const
{
    const QWidget *page = currentWidget();
    return page ? page->minimumSizeHint().boundedTo(maximumSize()) : QStackedWidget::minimumSizeHint();
}

void SessionVideoWorkspacePanel::showTab()
{
    const SessionVideoWorkspaceTab tab = m_controller.workspaceTab().value();
    // The three tab buttons are made together or not at all, so testing one covers them all;
    // inside a host's page they are null.
    if (m_tabView) {
        m_tabView->setChecked(tab == SessionVideoWorkspaceTab::view);
        m_tabManage->setChecked(tab == SessionVideoWorkspaceTab::manage);
        m_tabSync->setChecked(tab == SessionVideoWorkspaceTab::sync);
    }
    // Any tab other than manage and sync lands on the empty page 0.
    setCurrentIndex(tab == SessionVideoWorkspaceTab::manage ? 1 : tab == SessionVideoWorkspaceTab::sync ? 2 : 0);
    // The size hints follow the current page, so the surrounding layout has to be told to ask
    // again after the switch.
    updateGeometry();
    // A hidden widget takes no room in a layout, so on the view tab the space goes back to the
    // rest of the page.
    setVisible(tab != SessionVideoWorkspaceTab::view);
}

void SessionVideoWorkspacePanel::setSyncAvailable(bool available)
{
    if (m_tabSync)
        m_tabSync->setEnabled(available);
}

void SessionVideoWorkspacePanel::showManageMessage(const std::optional<QString> &text)
{
    // Without a text the label keeps its old words and is only hidden.
    if (text)
        m_manageMessage->setText(*text);
    m_manageMessage->setVisible(text.has_value());
}

void SessionVideoWorkspacePanel::retranslate()
{
    const AppLocalizations &l10n = m_services.localization->l10n();
    m_managePanel->setLocalizations(l10n);
    // The back button stands for the whole row: it is made together with the tab buttons, so
    // without it there is nothing more to translate.
    if (!m_back)
        return;
    m_back->setText(l10n.back());
    m_tabView->setText(l10n.videoTabView());
    m_tabManage->setText(l10n.videoTabManage());
    m_tabSync->setText(l10n.videoSyncButton());
}

// Builds the whole input value anew on each call and hands it over in one piece. It has to run
// again after a change in the model, the audio or the pending work, because lists and flags are
// snapshots while the callbacks ask the model when called.
void SessionVideoWorkspacePanel::refreshManage()
{
    if (!m_model || m_controller.workspaceTab().value() != SessionVideoWorkspaceTab::manage)
        return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    // A local copy lets the callbacks capture the model alone instead of the panel.
    DesktopSessionVideoViewModel *model = m_model;
    SessionVideoManagePanelInputs inputs;
    inputs.segments = model->segments();
    inputs.clipOrder = model->composition().clipOrder();
    inputs.selectedGroup = model->selectedSyncGroup();
    for (const SessionVideoCameraSlot &slot : model->cameraSlots())
        inputs.cameraSlots.append(slot.widgetIndex);
    inputs.assignmentFor = [model](const SessionVideoSegment &segment) { return model->assignmentFor(segment.groupId); };
    inputs.originFor = [origin = m_manage.originOf](const SessionVideoSegment &segment) { return origin(segment.groupId); };
    inputs.syncStatusFor = [model](const SessionVideoSegment &segment) { return model->videoSyncClipStatusFor(segment); };
    inputs.offsetUnverifiedFor = [model](const SessionVideoSegment &segment) { return model->isVideoSyncOffsetUnverified(segment); };
    // The selection runs detached, and the change is published without waiting for it to finish.
    inputs.select = [this, model](const SessionVideoSegment &segment) {
        startDetached(model->selectVideoSyncGroup(segment.groupId));
        m_controller.publishChange();
    };
    inputs.assign = [model](const SessionVideoSegment &segment, const SessionVideoClipAssignment &assignment) {
        // The coroutine lambda captures nothing and takes its values as parameters. Parameters are
        // copied into the coroutine's frame, whereas captures would live in the temporary lambda
        // object, which is gone once the call has returned and the coroutine waits.
        startDetached([](DesktopSessionVideoViewModel *model, QString group, SessionVideoClipAssignment assignment)
                          -> QCoro::Task<> { co_await model->assignClipGroup(group, assignment); }(
            model, segment.groupId, assignment));
    };
    inputs.remove = [remove = m_manage.remove](const SessionVideoSegment &segment) { remove(segment.groupId); };
    inputs.rotate = [model](const SessionVideoSegment &segment) {
        startDetached([](DesktopSessionVideoViewModel *model, QString group) -> QCoro::Task<> {
            co_await model->rotateClipGroup(group);
        }(model, segment.groupId));
    };
    inputs.mirror = [model](const SessionVideoSegment &segment) {
        startDetached([](DesktopSessionVideoViewModel *model, QString group) -> QCoro::Task<> {
            co_await model->mirrorClipGroup(group);
        }(model, segment.groupId));
    };
    // The callback stays empty when the page gives no copy action, which is how the table learns
    // that there is none to offer.
    if (m_manage.copy)
        inputs.copy = [copy = m_manage.copy](const SessionVideoSegment &segment) { copy(segment.groupId); };
    // The clips' own sound and the recordings, with the audio model.
    if (m_audio) {
        // A group can appear in several segments but is wanted once, in order of first appearance:
        // segments of groups A, A, B give A, B. The first one matters, as it is the audible group
        // when nothing is selected.
        QStringList groups;
        for (const SessionVideoSegment &segment : inputs.segments)
            if (!groups.contains(segment.groupId))
                groups.append(segment.groupId);
        SessionAudioController *controller = m_audio;
        // The callbacks may be called, or go on after a wait, when the panel is already gone; the
        // guarded pointer is null by then and they do nothing.
        QPointer<QWidget> page = this;
        HeldCatalogue text = l10n;
        ScreenWakeLock *wakeLock = m_services.wakeLock;
        SessionVideoManageAudio audio = sessionVideoManageAudio(*m_audio, groups, [controller, page, text, wakeLock](const SessionAudioTrack &track) {
            if (page)
                openSessionAudioTrackSettings(page, *controller, track.id(), *text, systemSessionAudioFilePicker(), wakeLock);
        }, model->selectedSyncGroup());
        audio.clipSoundSettings = [controller, page, text, wakeLock](const SessionVideoSegment &segment) {
            startDetached([](SessionAudioController *controller, QPointer<QWidget> page, HeldCatalogue text,
                              QString group, ScreenWakeLock *wakeLock) -> QCoro::Task<> {
                // The clip's sound track may have to be made first, which takes time, so the page
                // is tested after the wait. No track, as for a clip without sound, opens no
                // dialog.
                auto making = controller->clipSoundTrack(group);
                const std::optional<SessionAudioTrack> track = co_await making;
                if (page && track)
                    openSessionAudioTrackSettings(page, *controller, track->id(), *text, systemSessionAudioFilePicker(), wakeLock);
            }(controller, page, text, segment.groupId, wakeLock));
        };
        // The catalogue is fetched when the import starts, so a language changed since this
        // refresh is picked up. The services' own file picker is preferred and the system's is the
        // fallback.
        audio.importAudio = [controller, page, localization = m_services.localization,
                                pick = m_services.pickAudioFiles] {
            if (page)
                importSessionAudioFromPage(page, *controller, localization->l10n(),
                                           pick ? pick : systemSessionAudioFilesPicker());
        };
        audio.coverage = manageAudioCoverage();
        inputs.audio = std::move(audio);
    }
    // Edits need both: the page must allow them and the model must have no manage work of its own
    // pending.
    inputs.enabled = m_manage.enabled() && !model->hasPendingManageWork();
    inputs.textScale = desktopTextScale(this);
    m_managePanel->setInputs(std::move(inputs));
}

// Places the sound against the telemetry with the background group's clip as reference. None when
// the model or the audio is absent; the shared coverage function also gives none when no clip is
// selected.
std::optional<SessionAudioCoverage> SessionVideoWorkspacePanel::manageAudioCoverage() const
{
    if (!m_model || !m_audio)
        return std::nullopt;
    const QList<SessionVideoSegment> &segments = m_model->segments();
    const std::optional<QString> background = m_model->backgroundGroup();
    // Stays empty when there is no background group or none of the segments belongs to it; the
    // alignment is then resolved without a reference clip.
    std::optional<SessionVideoSegment> reference;
    for (const SessionVideoSegment &segment : segments) {
        if (background && segment.groupId == *background) {
            reference = segment;
            break;
        }
    }
    SessionVideoAlignment alignment = SessionVideoAlignment::resolve(reference, segments,
        m_session.videoAlignmentFootageId, m_session.videoAlignmentId, m_session.videoTelemetryOffsetMs);
    // The lag of the phone's clock comes with the playback data, so until that is loaded the
    // alignment goes without it.
    if (const SessionPlaybackDataPtr &data = m_model->playbackData())
        alignment = alignment.withPhoneClockLag(data->phoneClockLagMs());
    return sessionVideoManageAudioCoverage(*m_audio, alignment, m_model->selectedSyncGroup(), segments);
}

} // namespace quintrel
