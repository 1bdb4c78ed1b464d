#include "apps/desktop/features/sessions/presentation/session_detail_page_state.h"

#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "quintrel_core/platform/start_detached.h"

#include <utility>

namespace quintrel {

SessionDetailPageState::SessionDetailPageState(
    SectionFactory makeSection, std::function<void()> rebuild, std::function<void(SessionVideoWorkspaceTab)> onModeChanged)
    : m_makeSection(std::move(makeSection))
    , m_rebuild(std::move(rebuild))
    , m_onModeChanged(std::move(onModeChanged))
{
}

SessionDetailPageState::~SessionDetailPageState()
{
    *m_alive = false;
    m_reviewChanges.cancel();
    dropSection();
    for (auto &[key, kept] : m_kept) {
        kept.modeChanges.cancel();
        kept.changes.cancel();
        kept.controller->dispose();
    }
}

DesktopSessionVideoSectionController &SessionDetailPageState::controllerFor(const QString &key)
{
    auto found = m_kept.find(key);
    if (found != m_kept.end())
        return *found->second.controller;
    Kept kept;
    kept.controller = std::make_shared<DesktopSessionVideoSectionController>();
    std::weak_ptr<bool> alive = m_alive;
    kept.modeChanges = kept.controller->workspaceTab().addListener([this, alive, key] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        reportMode();
        if (m_shownKey != key)
            return;
        // A mode of the same layout (sync, manage, export) is taken in place: the page renews its
        // stage, mode bar and inspectors, and the video stays where it plays.
        if (m_stageListener && m_stageListener())
            return;
        m_stageListener = nullptr;
        if (m_rebuild)
            m_rebuild();
    });
    kept.changes = kept.controller->addListener([this, alive, key] {
        if (auto a = alive.lock(); a && *a)
            onControllerChanged(key);
    });
    return *m_kept.emplace(key, std::move(kept)).first->second.controller;
}

DesktopSessionVideoSectionController *SessionDetailPageState::controller() const
{
    if (!m_shownKey)
        return nullptr;
    const auto found = m_kept.find(*m_shownKey);
    return found == m_kept.end() ? nullptr : found->second.controller.get();
}

DesktopSessionVideoSection *SessionDetailPageState::section() const
{
    return m_section.data();
}

DesktopSessionVideoViewModel *SessionDetailPageState::videoViewModel() const
{
    return m_section ? m_model : nullptr;
}

SessionVideoWorkspaceTab SessionDetailPageState::mode() const
{
    const DesktopSessionVideoSectionController *shown = controller();
    return shown ? shown->workspaceTab().value() : SessionVideoWorkspaceTab::view;
}

bool SessionDetailPageState::footageAbsent() const
{
    // Linked footage that went missing is the section's to explain (and to locate), not absent.
    return m_section && m_section->footageResolved() && !m_section->footageLoadFailed() && !m_section->hasFootage()
        && m_section->resolution().missingGroups.isEmpty();
}

namespace {

// What the section resolved, as far as the page's own footage list reads it: the files, their
// clip groups and the missing ones.
std::optional<QStringList> resolvedFootageOf(const DesktopSessionVideoSection *section)
{
    if (!section || !section->footageResolved() || section->footageLoadFailed())
        return std::nullopt;
    QStringList seen;
    for (const SessionVideoClip &clip : section->resolution().clips)
        seen << clip.groupId + u'/' + clip.path;
    for (const QString &group : section->resolution().missingGroups)
        seen << QStringLiteral("missing/") + group;
    seen.sort();
    return seen;
}

} // namespace

void SessionDetailPageState::onControllerChanged(const QString &key)
{
    if (m_shownKey != key)
        return;
    // The first resolution tells too: the page's footage list may have been read before clips
    // were linked elsewhere (the day's import), and the page would offer to add footage it plays.
    if (const auto seen = resolvedFootageOf(m_section); seen && seen != m_footageSeen) {
        m_footageSeen = seen;
        if (m_footageListener)
            m_footageListener(key);
    }
    const bool absent = footageAbsent();
    if (absent == m_footageAbsent)
        return;
    m_footageAbsent = absent;
    if (m_stageListener && m_stageListener())
        return;
    m_stageListener = nullptr;
    if (m_rebuild)
        m_rebuild();
}

std::optional<QString> SessionDetailPageState::selectedLapOf(const QString &key) const
{
    const auto found = m_kept.find(key);
    return found == m_kept.end() ? std::nullopt : found->second.lapKey;
}

bool SessionDetailPageState::syncOffered() const
{
    const DesktopSessionVideoViewModel *model = videoViewModel();
    return model && model->selectedVideoPath().has_value();
}

std::vector<SessionVideoWorkspaceTab> SessionDetailPageState::modes() const
{
    if (syncOffered())
        return {SessionVideoWorkspaceTab::view, SessionVideoWorkspaceTab::sync, SessionVideoWorkspaceTab::manage};
    return {SessionVideoWorkspaceTab::view, SessionVideoWorkspaceTab::manage};
}

void SessionDetailPageState::show(const SessionRecordingSummary &session)
{
    const QString key = session.storageKey();
    if (m_shownKey == key) {
        if (std::exchange(m_renewSection, false))
            dropSection();
        if (!m_section && m_makeSection) {
            m_section = m_makeSection(session, controllerFor(key));
            attachModel();
        } else if (m_section) {
            // A newer summary of the same session (a new video alignment) reaches its kept section.
            m_section->setSession(session);
        }
        reportMode();
        return;
    }
    std::optional<SessionVideoWorkspaceTab> carried;
    if (DesktopSessionVideoSectionController *left = controller())
        carried = left->workspaceTab().value();
    dropSection();
    m_renewSection = false;
    m_shownKey = key;
    DesktopSessionVideoSectionController &next = controllerFor(key);
    m_pendingSyncKey.reset();
    if (carried) {
        // Sync needs a video to align: view until this session has one selected.
        next.selectWorkspaceTab(*carried == SessionVideoWorkspaceTab::sync ? SessionVideoWorkspaceTab::view : *carried);
        if (*carried == SessionVideoWorkspaceTab::sync)
            m_pendingSyncKey = key;
    }
    if (m_makeSection)
        m_section = m_makeSection(session, next);
    attachModel();
    applyPendingSync();
    reportMode();
}

void SessionDetailPageState::renewSection()
{
    // At the next showing, once the page that holds the section has been cleared.
    m_renewSection = true;
}

void SessionDetailPageState::setVideoModelObserver(std::function<void(DesktopSessionVideoViewModel *)> observer)
{
    m_modelObserver = std::move(observer);
    if (m_modelObserver)
        m_modelObserver(videoViewModel());
}

void SessionDetailPageState::attachModel()
{
    m_modelChanges.cancel();
    m_model = m_section ? m_section->viewModel() : nullptr;
    m_syncOffered = syncOffered();
    if (m_modelObserver)
        m_modelObserver(m_model);
    if (!m_model)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_modelChanges = m_model->addListener([this, alive] {
        if (auto a = alive.lock(); a && *a)
            onModelChanged();
    });
}

void SessionDetailPageState::onModelChanged()
{
    applyPendingSync();
    const bool offered = syncOffered();
    if (offered == m_syncOffered)
        return;
    m_syncOffered = offered;
    // Only the mode bar and the inspector change: the page keeps its video where it is.
    if (m_modesListener && m_modesListener())
        return;
    m_modesListener = nullptr;
    if (m_rebuild)
        m_rebuild();
}

void SessionDetailPageState::applyPendingSync()
{
    if (!m_pendingSyncKey || m_pendingSyncKey != m_shownKey || !syncOffered())
        return;
    DesktopSessionVideoSectionController *shown = controller();
    shown->selectWorkspaceTab(SessionVideoWorkspaceTab::sync);
    if (shown->workspaceTab().value() == SessionVideoWorkspaceTab::sync)
        m_pendingSyncKey.reset();
}

void SessionDetailPageState::chooseMode(SessionVideoWorkspaceTab mode)
{
    m_pendingSyncKey.reset();
    if (DesktopSessionVideoSectionController *shown = controller())
        shown->selectWorkspaceTab(mode);
}

bool SessionDetailPageState::escape()
{
    DesktopSessionVideoSectionController *shown = controller();
    if (!shown || shown->workspaceTab().value() == SessionVideoWorkspaceTab::view)
        return false;
    shown->selectWorkspaceTab(SessionVideoWorkspaceTab::view);
    return true;
}

void SessionDetailPageState::reportMode()
{
    const SessionVideoWorkspaceTab now = mode();
    if (m_reportedMode == now)
        return;
    m_reportedMode = now;
    if (m_onModeChanged)
        m_onModeChanged(now);
}

void SessionDetailPageState::park(QWidget *keeper)
{
    if (!m_section)
        return;
    m_section->hide();
    m_section->setParent(keeper);
}

void SessionDetailPageState::dropSection()
{
    m_modelChanges.cancel();
    // Readers of the view model let go of it before it goes with its section.
    if (m_model && m_modelObserver)
        m_modelObserver(nullptr);
    m_model = nullptr;
    m_syncOffered = false;
    m_footageAbsent = false;
    m_footageSeen.reset();
    DesktopSessionVideoSection *section = m_section;
    m_section = nullptr;
    if (!section)
        return;
    // The section goes after the page that showed it (deleted later too); its controller must
    // outlive it, as the section lets go of it last.
    std::shared_ptr<DesktopSessionVideoSectionController> controller;
    for (const auto &[key, kept] : m_kept) {
        if (kept.controller->attachedSection() == section)
            controller = kept.controller;
    }
    QObject::connect(section, &QObject::destroyed, [controller] { (void)controller; });
    section->hide();
    section->deleteLater();
}

void SessionDetailPageState::followLapSelection(const std::shared_ptr<SessionReviewModel> &review)
{
    if (m_review.lock() == review)
        return;
    m_review = review;
    m_reviewChanges.cancel();
    if (!review)
        return;
    m_seenLapKey = review->selectedLapKey();
    m_seenLapChoices = review->lapChoiceCount();
    const QString key = review->session().storageKey();
    controllerFor(key);
    m_kept[key].lapKey = m_seenLapKey;
    std::weak_ptr<bool> alive = m_alive;
    m_reviewChanges = review->addListener([this, alive, key] {
        auto a = alive.lock();
        const std::shared_ptr<SessionReviewModel> shown = m_review.lock();
        if (!a || !*a || !shown || shown->selectedLapKey() == m_seenLapKey)
            return;
        m_seenLapKey = shown->selectedLapKey();
        m_kept[key].lapKey = m_seenLapKey;
        // Only the driver's choice moves the video: a renewal that drops the lap falls back without a seek.
        const bool chosen = shown->lapChoiceCount() != m_seenLapChoices;
        m_seenLapChoices = shown->lapChoiceCount();
        if (!chosen)
            return;
        const SessionReviewLapRow *row = shown->selectedRow();
        DesktopSessionVideoSectionController *video = controller();
        if (row && video)
            startDetached(video->seekTelemetry(row->lap.startedAtMs, false));
    });
}

} // namespace quintrel
