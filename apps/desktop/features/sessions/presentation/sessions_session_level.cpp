#include "apps/desktop/features/sessions/presentation/sessions_session_level.h"

#include "apps/desktop/features/sessions/presentation/session_detail_page.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/features/sessions/session_video_review_input.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_core/platform/start_detached.h"

#include <QtCore/QScopeGuard>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace quintrel {

SessionsSessionLevel::SessionsSessionLevel(Host host, QObject *parent) : QObject(parent), m_host(std::move(host)) {}

SessionsSessionLevel::~SessionsSessionLevel()
{
    if (m_detailState)
        m_detailState->setVideoModelObserver({});
    m_detailState.reset();
    dropReview();
}

SessionDetailPage *SessionsSessionLevel::sessionPage() const
{
    return m_sessionPage;
}

void SessionsSessionLevel::noteFootageScan()
{
    const SessionRecordingSummary *open = m_host.places->openSession();
    if (!open || !m_addMediaBusy || *m_addMediaBusy == m_host.scanningFootageOf(open->id))
        return;
    m_addMediaBusy = m_host.scanningFootageOf(open->id);
    // In place: the add-media flow's dialogs are parented to the session's page.
    if (m_sessionPage && m_host.places->level() == SessionsLevel::session)
        m_sessionPage->setAddMediaBusy(*m_addMediaBusy);
    else
        m_host.scheduleRebuild();
}

QWidget *SessionsSessionLevel::buildSession()
{
    const SessionRecordingSummary &session = *m_host.places->openSession();
    std::weak_ptr<bool> alive = m_host.alive;
    if (!m_detailState) {
        m_detailState = std::make_unique<SessionDetailPageState>(
            m_host.videoSection,
            [this, alive] {
                if (auto a = alive.lock(); a && *a)
                    m_host.scheduleRebuild();
            },
            [this, alive](SessionVideoWorkspaceTab tab) {
                if (auto a = alive.lock(); a && *a)
                    m_host.onSessionModeChanged(tab);
            });
        m_detailState->setFootageListener([this, alive](const QString &key) {
            // After the change that told it: the section may be running its own handler.
            postToLoop([this, alive, key] {
                auto a = alive.lock();
                const SessionRecordingSummary *open = a && *a ? m_host.places->openSession() : nullptr;
                if (open && open->storageKey() == key && m_host.footageChanged)
                    m_host.footageChanged(*open);
            });
        });
    }
    m_detailState->show(session);
    // A session opened from elsewhere keeps the mode carried over, which is reported only on a change.
    m_host.noteSessionMode(m_detailState->mode());
    SessionDetailPage::Inputs in;
    in.review = reviewFor(session);
    m_detailState->setVideoModelObserver([this](DesktopSessionVideoViewModel *model) { attachReviewVideo(model); });
    m_detailState->followLapSelection(in.review);
    in.state = m_detailState.get();
    in.localization = m_host.localization;
    in.layoutStore = m_host.layoutStore;
    in.catalog = m_host.catalog;
    if (const auto at = bestLaps()->bestAt(session.trackId, session.layoutId))
        in.allTimeBestLapMs = at->count();
    const SessionDayVenueGroup &day = *m_host.places->openDay();
    in.daySessions = day.sessions;
    in.onSelectDaySession = [this, alive](const SessionRecordingSummary &chosen) {
        std::weak_ptr<bool> later = alive;
        postToLoop([this, later, id = chosen.id] {
            if (auto a = later.lock(); a && *a && m_host.places->openSessionOfDay(id))
                m_host.scheduleRebuild();
        });
    };
    in.onBack = [this, alive] {
        if (auto a = alive.lock(); a && *a) {
            m_host.places->returnToDay();
            m_host.scheduleRebuild();
        }
    };
    in.footageArea = buildFootageArea(session);
    in.mapTiles = m_host.mapTiles;
    in.reducedMotion = m_host.reducedMotion;
    in.footage = m_host.footageOf(session);
    in.possibleDuplicateImport = m_host.possibleDuplicateImport(session.id);
    // The record as the page last took it: a saved note reaches the page in place.
    const std::weak_ptr<SessionReviewModel> shown = in.review;
    const auto current = [shown, session] {
        const auto review = shown.lock();
        return review ? review->session() : session;
    };
    if (auto exportData = m_host.exportData)
        in.exportData = [exportData, current](QWidget *parent) { exportData(parent, SessionsDataExportKind::session, {current()}); };
    if (auto exportVideo = m_host.exportSessionVideo)
        in.exportVideo = [exportVideo, current](QWidget *parent) { exportVideo(parent, current()); };
    if (auto save = m_host.saveSessionNotes)
        in.onSaveNotes = [save, current](QString notes) { return save(current(), std::optional<QString>(std::move(notes))); };
    if (m_host.opensLaps)
        in.onOpenLap = [this, alive](const SessionLapSummary &lap) {
            std::weak_ptr<bool> later = alive;
            postToLoop([this, later, key = sessionLapKey(lap)] {
                if (auto a = later.lock(); a && *a && m_host.places->openLapByKey(key))
                    m_host.scheduleRebuild();
            });
        };
    in.showMessage = m_host.showMessage;
    m_addMediaBusy.reset();
    if (m_host.addMedia && m_host.importer) {
        in.addMedia = [add = m_host.addMedia, current](QWidget *parent) { add(parent, current()); };
        in.addMediaBusy = m_host.scanningFootageOf(session.id);
        m_addMediaBusy = in.addMediaBusy;
    }
    in.importer = m_host.importer;
    in.importScans = m_host.importScans;
    in.importCopies = m_host.importCopies;
    // Only the page built for the request is asked.
    in.requestAddMedia = m_addFootageSessionId == session.id;
    m_addFootageSessionId.reset();
    m_sessionPage = new SessionDetailPage(std::move(in));
    m_builtLocale = m_host.localization->l10n().localeName();
    return m_sessionPage;
}

bool SessionsSessionLevel::renewSessionPage()
{
    const SessionRecordingSummary *open = m_host.places->openSession();
    if (!open || m_host.places->level() != SessionsLevel::session || !m_sessionPage
        || m_sessionPage->parentWidget() != m_host.page || !m_detailState || !m_review || m_review->session().id != open->id
        || m_addFootageSessionId == open->id || m_builtLocale != m_host.localization->l10n().localeName()
        || !m_host.places->openDay())
        return false;
    const SessionRecordingSummary session = *open;
    m_detailState->show(session);
    reviewFor(session);
    SessionDetailPage::Renewal renewal;
    if (const auto at = bestLaps()->bestAt(session.trackId, session.layoutId))
        renewal.allTimeBestLapMs = at->count();
    renewal.daySessions = m_host.places->openDay()->sessions;
    renewal.footage = m_host.footageOf(session);
    // Changed footage changes the actions beside it (adding footage only while there is none).
    if (renewal.footage != m_sessionPage->footage())
        renewal.footageArea = buildFootageArea(session);
    renewal.possibleDuplicateImport = m_host.possibleDuplicateImport(session.id);
    return m_sessionPage->renewSession(std::move(renewal));
}

QWidget *SessionsSessionLevel::buildFootageArea(const SessionRecordingSummary &session)
{
    QWidget *actions = m_host.footageActions ? m_host.footageActions(session) : nullptr;
    // Adding footage is the header's add media once the session has some; the commands stand
    // beside it only for a session without footage.
    const std::optional<QList<SessionVideoSegment>> clips = m_host.footageOf(session);
    QWidget *commands = clips && !clips->isEmpty() ? nullptr : buildFootageCommands(session);
    if (!actions && !commands)
        return nullptr;
    auto *footage = new QWidget;
    footage->setObjectName(QStringLiteral("session-footage-area"));
    QVBoxLayout *column = sessionsPageSlot(footage);
    column->setSpacing(8);
    for (QWidget *part : {actions, commands}) {
        if (part)
            column->addWidget(part);
    }
    return footage;
}

bool SessionsSessionLevel::renewOpenSessionStage()
{
    const SessionRecordingSummary *open = m_host.places->openSession();
    if (!open || m_host.places->level() != SessionsLevel::session || !m_sessionPage || m_host.rebuildPosted())
        return false;
    // A footage load that ends while this runs is read below, not shown on its own.
    if (m_renewingStage)
        return true;
    m_renewingStage = true;
    const auto renewed = qScopeGuard([this] { m_renewingStage = false; });
    // The kept state gives its renewed section; the page swaps only what shows the footage.
    const SessionRecordingSummary session = *open;
    if (m_detailState)
        m_detailState->show(session);
    m_host.footageOf(session);
    // The footage actions ask again which clips are linked.
    QWidget *footageArea = buildFootageArea(session);
    return m_sessionPage->renewStage(m_host.footageOf(session), footageArea);
}

std::shared_ptr<SessionReviewModel> SessionsSessionLevel::reviewFor(const SessionRecordingSummary &session)
{
    // The standing against the layout's all-time best moves with other sessions too.
    const auto best = bestLaps();
    bool ownsBest = false;
    if (const auto lap = bestCountingLap(session))
        ownsBest = best->isAllTimeBest(session, *lap);
    std::optional<qint64> bestMs;
    if (const auto at = best->bestAt(session.trackId, session.layoutId))
        bestMs = at->count();
    // A new summary of the same session (a note saved, a sync, laps re-timed) renews the review,
    // which keeps its selected lap.
    if (m_review && m_review->renewSession(session, bestMs, ownsBest))
        return m_review;
    std::optional<QString> keepLap;
    if (m_detailState)
        keepLap = m_detailState->selectedLapOf(session.storageKey()); // a session shown earlier
    dropReview();
    m_review = std::make_shared<SessionReviewModel>(bestMs, ownsBest, session);
    if (keepLap) {
        for (const SessionReviewLapRow &row : m_review->rows()) {
            if (sessionLapKey(row.lap) == *keepLap)
                m_review->selectLap(row.lap);
        }
    }
    if (m_host.playbackSource) {
        m_reviewInput = std::make_unique<PlaybackSourceReviewInput>(*m_host.playbackSource, session);
        m_review->attach(m_reviewInput.get());
        startDetached(m_reviewInput->load());
    }
    if (m_videoReviewInput)
        m_review->attach(m_videoReviewInput.get());
    return m_review;
}

void SessionsSessionLevel::dropReview()
{
    if (m_review) {
        m_review->attach(nullptr);
        m_review->dispose();
    }
    m_review.reset();
    m_reviewInput.reset();
    m_videoReviewInput.reset();
}

void SessionsSessionLevel::attachReviewVideo(DesktopSessionVideoViewModel *model)
{
    // The session's video view model feeds the review once it exists (sector times, footage);
    // until then, and after it goes, the samples read through the playback source do.
    std::unique_ptr<SessionVideoReviewInput> replaced;
    if (model && (!m_videoReviewInput || &m_videoReviewInput->viewModel() != model)) {
        replaced = std::move(m_videoReviewInput);
        m_videoReviewInput = std::make_unique<SessionVideoReviewInput>(*model);
    } else if (!model) {
        replaced = std::move(m_videoReviewInput);
    }
    // Only the review of the session the section shows reads its video.
    if (m_review && m_detailState && m_detailState->shownKey() == m_review->session().storageKey()) {
        if (m_videoReviewInput)
            m_review->attach(m_videoReviewInput.get());
        else
            m_review->attach(m_reviewInput.get());
    }
}

QWidget *SessionsSessionLevel::buildFootageCommands(const SessionRecordingSummary &session)
{
    return sessionsCommandRow(m_host.footageCommands, QStringLiteral("session-footage-actions"),
        QStringLiteral("session-footage-"), m_host.localization->l10n(), m_host.page, m_host.alive, session);
}

} // namespace quintrel
