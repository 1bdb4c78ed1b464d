// The section's footage actions: copies into the library, clip groups removed, footage located
// and missing links dropped.
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/presentation/session_video_stage_host.h"
#include "apps/desktop/features/session_video/presentation/session_video_workspace_panel.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/features/session_video/session_video_footage_access.h"
#include "apps/desktop/features/session_video/session_video_missing_footage_texts.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "quintrel_core/features/video_playback/presentation/session_video_companion_decoders.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QString>

#include <algorithm>
#include <memory>

namespace quintrel {

namespace {

AppLogger &footageLog()
{
    return AppLog::of("desktop.video.panel");
}

const QString kRemoveConfirmKey = QStringLiteral("desktop-session-video-remove-confirm");

} // namespace

QSet<QString> DesktopSessionVideoSection::linkedPlayableGroups() const
{
    QSet<QString> linked;
    if (m_resolution.externalCount == 0 || !m_resolution.missingGroups.isEmpty())
        return linked;
    // The copy leaves files already here alone; the model, once loaded, names the groups that are.
    for (const SessionVideoClip &clip : m_footage.clips) {
        if (!m_model || !m_model->isManagedClipGroup(clip.groupId))
            linked.insert(clip.groupId);
    }
    return linked;
}

QCoro::Task<> DesktopSessionVideoSection::copyClipGroupIntoLibrary(QString groupId)
{
    return copyClipGroupsIntoLibrary({groupId});
}

QCoro::Task<> DesktopSessionVideoSection::copyClipGroupsIntoLibrary(QSet<QString> groups)
{
    if (!m_services.copyOffline || m_closeRun)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    m_copying = true;
    m_panel->refreshManage();
    // Right before the copy starts the players let go of the files, so none holds them open.
    SessionVideoPlaybackCoordinator *stage = &m_stageHost->coordinator();
    auto released = std::make_shared<bool>(false);
    std::shared_ptr<SessionVideoCompanionDecoders> companions = m_stageHost->companions();
    std::function<QCoro::Task<>()> beforeCopy = [alive, stage, companions, released]() -> QCoro::Task<> {
        if (alive.expired())
            co_return;
        *released = true;
        auto suspending = stage->suspend();
        co_await std::move(suspending);
        if (alive.expired())
            co_return;
        auto releasing = companions->releaseAll(QStringLiteral("offlineCopy"));
        co_await std::move(releasing);
    };
    const SessionVideoCopyRequest request = m_services.copyOffline(m_session, groups, std::move(beforeCopy));
    if (request.refusal == SessionVideoCopyRequest::Refusal::alreadyQueued
        || request.refusal == SessionVideoCopyRequest::Refusal::busy) {
        const AppLocalizations &l10n = m_services.localization->l10n();
        const QString why = request.refusal == SessionVideoCopyRequest::Refusal::busy ? l10n.desktopVideoCopyBusy()
                                                                                      : l10n.desktopVideoCopyAlreadyQueued();
        if (m_services.showMessage) {
            m_services.showMessage(why);
        } else {
            m_panel->showManageMessage(why);
        }
    }
    const SharedFuture<bool> done = request.done;
    bool copied = false;
    try {
        copied = co_await done;
    } catch (...) {
        copied = false;
    }
    if (alive.expired())
        co_return;
    m_copying = false;
    footageLog().info(QStringLiteral("Session video clip copy finished."),
        Json {{"session", m_session.id}, {"group", QStringList(groups.cbegin(), groups.cend()).join(QLatin1Char(','))},
            {"copied", copied}});
    // The footage now lives elsewhere: resolve it again and reopen the stage where it was.
    if (*released || copied) {
        // The new clips can renew the page, and this section with it, while they are read.
        co_await reload();
        if (alive.expired())
            co_return;
    }
    m_panel->refreshManage();
}

QCoro::Task<> DesktopSessionVideoSection::deleteClipGroup(QString groupId)
{
    if (!m_model)
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    // The warning says what goes: copied files are deleted, linked ones only unlinked.
    QString title = l10n.deleteVideoQuestion();
    QString warning = l10n.desktopVideoMixedDeleteWarning();
    QString action = l10n.deleteAction();
    if (m_model->isManagedClipGroup(groupId)) {
        warning = l10n.deleteVideoWarning();
    } else if (!m_model->hasManagedFootage(groupId)) {
        title = l10n.desktopVideoRemoveLinkQuestion();
        warning = l10n.desktopVideoRemoveLinkWarning();
        action = l10n.desktopVideoRemoveLink();
    }
    bool ok = false;
    if (m_services.confirm) {
        ok = m_services.confirm(this, title, warning);
    } else {
        std::weak_ptr<bool> alive = m_alive;
        auto asking = askDesktopConfirmation(this, {title, warning, action, l10n.cancel()}, kRemoveConfirmKey);
        ok = co_await asking;
        if (alive.expired())
            co_return; // the page went while the question was open
    }
    if (!ok)
        co_return;
    co_await removeGroup(std::move(groupId));
}

QCoro::Task<> DesktopSessionVideoSection::removeGroup(QString groupId)
{
    std::weak_ptr<bool> alive = m_alive;
    // The stage lets go of the clip before its files may go.
    const bool onStage = groupId == m_footage.stageGroup;
    if (onStage) {
        auto releasing = m_stageHost->coordinator().suspend();
        co_await std::move(releasing);
        if (alive.expired())
            co_return;
    }
    auto removing = m_model->removeClipGroup(groupId);
    const SessionVideoClipRemoval outcome = co_await std::move(removing);
    if (alive.expired())
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    if (outcome != SessionVideoClipRemoval::removed) {
        m_panel->showManageMessage(l10n.desktopSessionVideoClipKept());
        if (onStage)
            co_await m_stageHost->startStage();
        co_return;
    }
    m_panel->showManageMessage(std::nullopt);
    // A scan's "nothing matches" from before the removal would sit under the new notice.
    if (m_services.footage)
        m_services.footage->footageRemoved(m_session.id);
    // The clip's own sound goes with it.
    if (m_audio) {
        QStringList sounds;
        for (const SessionAudioTrack &track : m_audio->tracks())
            if (track.kind() == SessionAudioKind::video && track.videoGroupId() == groupId)
                sounds.append(track.id());
        for (const QString &id : sounds) {
            auto removing = m_audio->remove(id);
            co_await std::move(removing);
            if (alive.expired())
                co_return;
        }
    }
    m_footage.clips = m_model->clips();
    if (m_footage.clips.isEmpty() && m_services.deleteSessionVideo) {
        // The last group went: what it leaves behind (copies no clip names, the sidecar) goes too.
        std::optional<QString> failure;
        try {
            auto deleting = m_services.deleteSessionVideo(m_session);
            co_await std::move(deleting);
        } catch (const std::exception &error) {
            failure = typeNameOf(typeid(error));
        } catch (...) {
            failure = QStringLiteral("unknown");
        }
        if (alive.expired())
            co_return;
        if (failure)
            footageLog().warning(QStringLiteral("Session video storage could not be deleted."),
                              {{"session", m_session.id}, {"errorType", *failure}});
    }
    // A removed group is no longer missing: its notice goes now, and the host page learns
    // whether any footage is left.
    m_resolution.missingGroups.removeAll(groupId);
    m_resolution.groupUnavailability.remove(groupId);
    m_resolution.clips = m_footage.clips;
    refreshNotice();
    m_controller.publishChange();
    m_stageHost->refreshTiles();
    if (onStage) {
        m_footage.stageGroup = m_model->backgroundGroup().value_or(QString());
        co_await m_stageHost->startStage();
        if (alive.expired())
            co_return;
    }
    m_panel->refreshManage();
}

QCoro::Task<> DesktopSessionVideoSection::locateFootage()
{
    if (!m_services.footage || m_closeRun)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    // The picker names what it looks for; afterwards the page says what it found of it.
    const QSet<QString> asked = m_resolution.missingExternalPaths;
    const QString title = sessionVideoLocateTitle(m_services.localization->l10n(), m_resolution.missingFileNames());
    m_located.reset();
    ++m_footageChanges;
    refreshNotice();
    bool located = false;
    try {
        auto locating = m_services.footage->locateFootage(m_session, title);
        located = co_await std::move(locating);
    } catch (...) {
        located = false; // the box shows the queue's reason
    }
    if (alive.expired())
        co_return;
    --m_footageChanges;
    footageLog().info(QStringLiteral("Session footage locate finished."), Json {{"session", m_session.id}, {"located", located}});
    if (!located || m_closeRun) {
        refreshNotice();
        co_return;
    }
    co_await reload();
    if (alive.expired() || m_closeRun)
        co_return;
    const auto found = std::count_if(
        asked.cbegin(), asked.cend(), [this](const QString &path) { return !m_resolution.missingExternalPaths.contains(path); });
    m_located = std::pair {int(found), int(asked.size())};
    footageLog().info(QStringLiteral("Session footage located."),
        Json {{"session", m_session.id}, {"found", int(found)}, {"asked", int(asked.size())}});
    refreshNotice();
}

QCoro::Task<> DesktopSessionVideoSection::removeMissingLinks()
{
    if (!m_model || m_closeRun || m_resolution.missingGroups.isEmpty())
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    // Footage that cannot be found is only ever linked: its links go, no file is touched.
    const QString title = l10n.desktopVideoRemoveLinkQuestion();
    const QString warning = l10n.desktopVideoRemoveLinkWarning();
    std::weak_ptr<bool> alive = m_alive;
    bool ok = false;
    if (m_services.confirm) {
        ok = m_services.confirm(this, title, warning);
    } else {
        auto asking = askDesktopConfirmation(this, {title, warning, l10n.desktopVideoRemoveLink(), l10n.cancel()}, kRemoveConfirmKey);
        ok = co_await asking;
        if (alive.expired())
            co_return;
    }
    if (!ok || !m_model || m_closeRun)
        co_return;
    ++m_footageChanges;
    refreshNotice();
    const QStringList groups = m_resolution.missingGroups;
    for (const QString &group : groups) {
        auto removing = removeGroup(group);
        co_await std::move(removing);
        if (alive.expired())
            co_return;
    }
    --m_footageChanges;
    co_await reload();
}

} // namespace quintrel
