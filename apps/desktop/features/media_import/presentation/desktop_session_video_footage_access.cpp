/*
 * Passes footage work for one session on to the import queue and the footage services, and merges
 * their separate signals into one callback with SessionVideoFootageChange values. Relinking and
 * locating answer with nothing done when a service they need is absent, so callers need no check
 * of their own. A watch joins up to three sources behind one returned Subscription, whose function
 * has to cancel each of them. The widget factories decide which sources a status widget may read,
 * and the free function at the end turns the queue's answer to a copy request into the page's
 * refusal kinds.
 */
#include "apps/desktop/features/media_import/presentation/desktop_session_video_footage_access.h"

#include "apps/desktop/features/media_import/desktop_footage_services.h"
#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_linked_video_status.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_footage_actions.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_import_activity.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace quintrel {

DesktopSessionVideoFootageAccess::DesktopSessionVideoFootageAccess(
    DesktopSessionImport &queue, DesktopFootageServices &footage, DesktopFolderVolumeStorage *volumes)
    : m_queue(queue)
    , m_footage(footage)
    , m_volumes(volumes)
{
}

// Both arguments come by value and are moved on, since a coroutine can outlive the objects its
// caller passed.
QCoro::Task<int> DesktopSessionVideoFootageAccess::relinkMovedFootage(SessionRecordingSummary session, QMap<QString, QString> found)
{
    if (!m_footage.footage)
        co_return 0;
    co_return co_await m_footage.footage->relinkMovedFootage(std::move(session), std::move(found));
}

QCoro::Task<bool> DesktopSessionVideoFootageAccess::locateFootage(SessionRecordingSummary session, QString pickerTitle)
{
    // Locating needs the resolver as well as the footage service, where relinking needs only the
    // latter.
    if (!m_footage.footage || !m_footage.resolver)
        co_return false;
    co_return co_await locateSessionFootage(m_footage, std::move(pickerTitle), std::move(session));
}

Subscription DesktopSessionVideoFootageAccess::watchFootage(
    const QString &sessionId, std::function<void(SessionVideoFootageChange)> changed)
{
    // Up to three listeners call this one function object; a copy for each would split any state
    // it keeps.
    auto shared = std::make_shared<std::function<void(SessionVideoFootageChange)>>(std::move(changed));
    auto outcomes = std::make_shared<Subscription>(m_queue.outcomes().subscribe([sessionId, shared](const DesktopImportOutcome &outcome) {
        // A cancelled import left the footage where it was.
        if (outcome.kind == DesktopImportOutcomeKind::cancelled)
            return;
        // Each kind but cancelled gets this far and is reported alike. An import can cover several
        // sessions: with A and B in it, a watcher of B is told and a watcher of C is not.
        const auto &sessions = outcome.activity.sessions;
        const bool ours = std::any_of(sessions.begin(), sessions.end(),
            [&](const SessionRecordingSummary &session) { return session.id == sessionId; });
        if (ours)
            (*shared)(SessionVideoFootageChange::importFinished);
    }));
    auto grants = std::make_shared<Subscription>();
    // A grant is not tied to a session here, so each watcher is told of it. Without volumes the
    // subscription stays as made and is still cancelled with the others.
    if (m_volumes)
        *grants = m_volumes->grantRevision().addListener([shared] { (*shared)(SessionVideoFootageChange::folderGranted); });
    // A locate started elsewhere (the session's footage actions) relinks without the queue: its
    // end changes the footage as an import's would.
    auto locates = std::make_shared<Subscription>();
    if (DesktopSessionFootageService *footage = m_footage.footage.get()) {
        // Starts from the present state, so that a locate already running when the watch begins
        // still reports its end.
        auto locating = std::make_shared<bool>(footage->isLocating(sessionId));
        *locates = footage->addListener([footage, sessionId, shared, locating] {
            const bool now = footage->isLocating(sessionId);
            // Only the step from true to false reports: a start (false to true) or a notice about
            // something else (no change) stays silent.
            if (std::exchange(*locating, now) && !now)
                (*shared)(SessionVideoFootageChange::importFinished);
        });
    }
    // The shared pointers keep the three subscriptions alive for as long as the returned one holds
    // this function.
    return Subscription([outcomes, grants, locates] {
        outcomes->cancel();
        grants->cancel();
        locates->cancel();
    });
}

bool DesktopSessionVideoFootageAccess::importBusyFor(const QString &sessionId) const
{
    return m_queue.isBusyFor(sessionId) || (m_footage.footage && m_footage.footage->isCopyingFor(sessionId));
}

void DesktopSessionVideoFootageAccess::footageRemoved(const QString &sessionId)
{
    const DesktopSessionImport::Review *review = m_queue.reviewFor(sessionId);
    // A review that is still scanning stays in the queue; only one whose scan is over goes with
    // the footage.
    if (review && !review->scanning)
        m_queue.removeReview(sessionId);
}

QWidget *DesktopSessionVideoFootageAccess::createLinkedFootageStatus(QWidget *parent, LocalizationService &localization,
    const SessionRecordingSummary &session,
    const SessionVideoResolution &resolution, bool busy, SessionVideoLinkedFootageActions actions)
{
    DesktopLinkedVideoStatus::Inputs inputs;
    inputs.importer = &m_queue;
    inputs.footage = m_footage.footage.get();
    inputs.session = session;
    inputs.resolution = resolution;
    inputs.busy = busy;
    inputs.actions = std::move(actions);
    return new DesktopLinkedVideoStatus(std::move(inputs), localization, parent);
}

QWidget *DesktopSessionVideoFootageAccess::createImportStatus(
    QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session)
{
    // The copies argument stays at its null default, since copying counts as under way only under
    // the player.
    return new DesktopSessionImportActivity(m_queue, session.id, localization, parent,
        DesktopSessionImportActivity::Placement::underNoVideoMessage, m_footage.sessionImport.get());
}

QWidget *DesktopSessionVideoFootageAccess::createImportActivity(
    QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &session)
{
    return new DesktopSessionImportActivity(m_queue, session.id, localization, parent,
        DesktopSessionImportActivity::Placement::underPlayer, m_footage.sessionImport.get(), m_footage.footage.get());
}

SessionVideoCopyRequest sessionVideoCopyRequestOf(const DesktopOfflineCopyRequest &request)
{
    using Kind = DesktopOfflineCopyRequest::Kind;
    using Refusal = SessionVideoCopyRequest::Refusal;
    SessionVideoCopyRequest copy;
    copy.done = request.done;
    switch (request.kind) {
    // Joining a running copy is no refusal, so it is treated like a newly queued one. There is no
    // default case: a kind added later would also pass as not refused until it gets its own case.
    case Kind::queued:
    case Kind::joined:
        break;
    case Kind::alreadyQueued:
        copy.refusal = Refusal::alreadyQueued;
        break;
    case Kind::busy:
        copy.refusal = Refusal::busy;
        break;
    case Kind::nothingToCopy:
        copy.refusal = Refusal::nothingToCopy;
        break;
    }
    return copy;
}

} // namespace quintrel
