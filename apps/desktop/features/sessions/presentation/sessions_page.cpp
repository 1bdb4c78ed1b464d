/*
 * Runs the sessions page as one slot that shows one of four levels: library, day, session or lap.
 * m_places holds where the page is; handlers change it and call scheduleRebuild, which folds
 * requests into one posted rebuildNow. That updates the shown level in place, or clears the slot
 * and builds another, then reports the place and publishes the breadcrumb trail. The level objects
 * reach back to the page through the callbacks in their Host structs. Footage lookups answer
 * "unknown" first and ask for a rebuild once the read ends. Deferred work holds m_alive weakly and
 * checks it before touching the page again.
 */
#include "apps/desktop/features/sessions/presentation/sessions_page.h"
#include "apps/desktop/features/sessions/presentation/sessions_page_parts.h"
#include "apps/desktop/features/sessions/session_video_review_input.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/widgets/desktop_layout_clearing.h"

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/session_import/desktop_session_import_dialog.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/sessions/presentation/session_detail_page.h"
#include "apps/desktop/features/sessions/presentation/session_lap_table.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_trail.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "quintrel_core/features/session_import/domain/import_fingerprint.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QHash>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {
namespace {

constexpr double kSessionsMinimumBenchWidth = 556;

// The venue name and the date are isolated separately, so a right-to-left name beside a
// left-to-right date cannot reorder the dot or the other half.
QString sessionsDayTitle(const SessionDayVenueGroup &day, const QString &localeName)
{
    return firstStrongIsolated(day.displayName()) + QStringLiteral(" · ")
        + firstStrongIsolated(formatLocaleDateSkeleton(day.date, QStringLiteral("yMMMd"), localeName));
}

// ErrorInfo::current() looks at the exception being handled, so the stored one is thrown again to
// be read inside a catch block. The pointer must not be null: rethrowing a null exception_ptr is
// undefined.
QString sessionsFailureType(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return ErrorInfo::current().typeName;
    }
}

} // namespace

// The later initialisers read m_services because the parameter has been moved from, so m_services
// has to be declared ahead of them in the class. The catalogue and the timers are dereferenced
// here and must be set. The body wires the three level objects first, then the subscriptions, and
// builds the first level last.
SessionsPage::SessionsPage(Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_viewModel(std::make_unique<SessionLibraryViewModel>(m_services.library, *m_services.timers))
    , m_places(*m_services.catalog, bool(m_services.lapPage))
    , m_records(*m_services.catalog)
    , m_dayRows(*m_services.catalog)
    , m_trail(std::make_unique<DesktopWorkspaceTrail>(this))
{
    setObjectName(QStringLiteral("sessions-page"));
    m_slot = sessionsPageSlot(this);
    {
        // The level objects are Qt children of the page, so the QWidget base deletes them after
        // the page's own members are gone. Nothing that runs from a level's destructor may
        // therefore go through host pointers such as places or records.
        SessionsLibraryLevel::Host host;
        host.page = this;
        host.localization = m_services.localization;
        host.viewModel = m_viewModel.get();
        host.places = &m_places;
        host.records = &m_records;
        host.alive = m_alive;
        // Either import route will do, as in importSessions, which prefers runImport when both are
        // set.
        host.canImport = m_services.libraryActions.importController || m_services.runImport;
        host.importing = [this] { return m_importing; };
        host.importSessions = [this] { startDetached(importSessions()); };
        host.exportData = m_services.exportData;
        host.scheduleRebuild = [this] { scheduleRebuild(); };
        host.openDay = [this](const QString &dayKey) { openDay(dayKey); };
        host.openSessionById = [this](const QString &sessionId) { openSessionById(sessionId); };
        // The return type is written out on purpose: without it the lambda would return a copy of
        // the vector, and the reference handed on by the std::function would point at a dead
        // temporary.
        host.dayRows = [this]() -> const std::vector<SessionDayRow> & { return dayRows(); };
        // The library borrows the day level's inspector. m_day is only assigned further down,
        // which works because the lambda reads it when called; the library must not ask for an
        // inspector while it is being constructed.
        host.dayInspector = [this](const SessionDayRow *row, bool stacked, std::function<void()> onOpen) {
            return m_day->buildDayInspector(row, stacked, std::move(onOpen));
        };
        host.placeLevel = [this](const QString &form, SessionsLevelWorkbench::Parts parts, DesktopWorkbench::Keys keys) {
            return placeLevel(form, std::move(parts), std::move(keys));
        };
        m_library = new SessionsLibraryLevel(std::move(host), this);
    }
    {
        DesktopSessionDayWorkspace::Host host;
        host.page = this;
        host.localization = m_services.localization;
        host.places = &m_places;
        host.alive = m_alive;
        host.importDayVideos = m_services.importDayVideos;
        host.canStartDayImport = m_services.canStartDayImport;
        host.exportDayVideo = m_services.exportDayVideo;
        host.exportData = m_services.exportData;
        host.dayCommands = m_services.dayCommands;
        host.dayTrackOutlineLoader = m_services.dayTrackOutlineLoader;
        host.marksVideo = m_services.clipResolver != nullptr;
        host.hasLocalVideo = [this](const SessionRecordingSummary &session) { return hasLocalVideo(session); };
        host.bestLaps = [this] { return bestLaps(); };
        host.scheduleRebuild = [this] { scheduleRebuild(); };
        host.placeLevel = [this](const QString &form, SessionsLevelWorkbench::Parts parts, DesktopWorkbench::Keys keys) {
            return placeLevel(form, std::move(parts), std::move(keys));
        };
        m_day = new DesktopSessionDayWorkspace(std::move(host), this);
    }
    {
        SessionsSessionLevel::Host host;
        host.page = this;
        host.localization = m_services.localization;
        host.layoutStore = m_services.layoutStore;
        host.catalog = m_services.catalog;
        host.places = &m_places;
        host.alive = m_alive;
        host.videoSection = m_services.videoSection;
        host.footageActions = m_services.footageActions;
        host.footageCommands = m_services.footageCommands;
        host.mapTiles = m_services.mapTiles;
        host.reducedMotion = m_services.reducedMotion;
        host.exportData = m_services.exportData;
        host.exportSessionVideo = m_services.exportSessionVideo;
        host.saveSessionNotes = m_services.libraryActions.saveSessionNotes;
        host.opensLaps = bool(m_services.lapPage);
        host.showMessage = m_services.showMessage;
        host.addMedia = m_services.addMedia;
        host.importer = m_services.importer;
        host.importScans = m_services.importScans;
        host.importCopies = m_services.importCopies;
        host.playbackSource = m_services.playbackSource;
        host.bestLaps = [this] { return bestLaps(); };
        host.footageOf = [this](const SessionRecordingSummary &session) { return footageOf(session); };
        host.footageChanged = [this](const SessionRecordingSummary &session) {
            // The day's camera mark and the page's footage are read again; the page takes the
            // new list in place once it is read.
            m_localVideo.remove(session.id);
            m_footage.remove(session.id);
            // Marked before footageOf starts the new read, since the read takes the mark back when
            // it ends. With the mark set, the result reaches the open page even while its video
            // section shows.
            m_footageReread.insert(session.id);
            footageOf(session);
        };
        host.possibleDuplicateImport = [this](const QString &sessionId) { return duplicateImportIds().contains(sessionId); };
        host.scanningFootageOf = [this](const QString &sessionId) { return scanningFootageOf(sessionId); };
        host.rebuildPosted = [this] { return m_rebuildPosted; };
        host.scheduleRebuild = [this] { scheduleRebuild(); };
        host.onSessionModeChanged = [this](SessionVideoWorkspaceTab tab) { onSessionModeChanged(tab); };
        host.noteSessionMode = [this](SessionVideoWorkspaceTab tab) { noteSessionMode(tab); };
        m_session = new SessionsSessionLevel(std::move(host), this);
    }
    m_modelSubscription = m_viewModel->addListener([this] { onModelChanged(); });
    if (m_services.navigator) {
        // The flag is tested as well as the lock: the levels hold strong copies of m_alive, so it
        // can still be locked for a while after the destructor has set it to false.
        std::weak_ptr<bool> alive = m_alive;
        m_opener = m_services.navigator->attach([this, alive](const QString &id) {
            if (auto a = alive.lock(); a && *a)
                openSessionById(id);
        });
    }
    if (m_services.localization)
        connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] {
            m_library->forgetFilterBarWidth();
            scheduleRebuild();
        });
    {
        // A changed track catalogue renames venues and layouts: rebuild at whatever level shows.
        std::weak_ptr<bool> alive = m_alive;
        m_catalogChanges = m_services.catalog->changes().subscribe([this, alive](const std::monostate &) {
            if (auto a = alive.lock(); !a || !*a)
                return;
            // The cached rows and records carry the old names.
            m_records = TrackLayoutRecordsCache(*m_services.catalog);
            m_dayRows = SessionDayRowsCache(*m_services.catalog);
            scheduleRebuild();
        });
    }
    if (m_services.importer) {
        std::weak_ptr<bool> alive = m_alive;
        m_importOutcomes = m_services.importer->outcomes().subscribe([this, alive](const DesktopImportOutcome &outcome) {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            // Failed and cancelled jobs count too: any of them may have left footage behind.
            bool openTouched = false;
            bool dayTouched = false;
            for (const SessionRecordingSummary &session : outcome.activity.sessions) {
                // The revision is how an open lap page hears of new footage: buildLap and
                // renewLapPage pass it on. The counter only rises, so two outcomes for one session
                // give two different values even when the footage reads the same.
                m_footageRevisions[session.id] += 1;
                m_footage.remove(session.id);
                m_localVideo.remove(session.id);
                openTouched = openTouched || (m_places.openSession() && m_places.openSession()->id == session.id);
                dayTouched = dayTouched || (m_places.level() == SessionsLevel::day && showsFootageOf(session.id));
            }
            if (openTouched) {
                // The section is renewed first, then the stage in place. When the stage cannot be
                // renewed a rebuild follows, which at the lap level hands the raised revision to
                // the open page through renewLapPage.
                if (SessionDetailPageState *detail = m_session->detailState())
                    detail->renewSection();
                if (!m_session->renewOpenSessionStage())
                    scheduleRebuild();
            } else if (dayTouched) {
                // The day asks again whether the session has footage and marks its row by the answer.
                scheduleRebuild();
            }
        });
        // The header's "Add media" shows busy while the open session's footage scan runs.
        m_importerChanges = m_services.importer->addListener([this, alive] {
            if (auto a = alive.lock(); a && *a)
                m_session->noteFootageScan();
        });
    }
    if (m_services.dayImporter && m_services.canStartDayImport) {
        // Noted once by hand, because the listener added next only reports changes from then on
        // and an import may already be running.
        m_day->noteDayImporterState();
        m_dayImporterChanges = m_services.dayImporter->addListener([this, alive = std::weak_ptr<bool>(m_alive)] {
            if (auto a = alive.lock(); a && *a)
                m_day->noteDayImporterState();
        });
    }
    // Runs at once instead of being posted, so the page has content before it is first shown. It
    // dereferences m_library, m_day and m_session, so it has to stay after all three are made.
    rebuildNow();
}

// Sets the flag to false before anything else, so callbacks set off by the teardown below find the
// page gone and return. The observers, subscriptions and models are then let go while the members
// they use still exist.
SessionsPage::~SessionsPage()
{
    *m_alive = false;
    if (SessionDetailPageState *detail = m_session->detailState())
        detail->setVideoModelObserver({});
    if (m_services.navigator)
        m_services.navigator->detach(m_opener);
    // Cancelled before the view model is disposed at the end, so a notification sent while it
    // winds down cannot reach onModelChanged.
    m_modelSubscription.cancel();
    m_importOutcomes.cancel();
    m_catalogChanges.cancel();
    if (m_importedVideoSync) {
        // Whoever was given the raw pointer is told to drop it before the object behind it is
        // disposed and destroyed with the page.
        if (m_services.showAutoSync)
            m_services.showAutoSync(nullptr);
        m_importedVideoSync->dispose();
    }
    // Moving the pointer out leaves m_syncViewModel null, so the member no longer names the model
    // by the time dispose() runs and a sync still in progress will not dispose it a second time.
    if (auto model = std::move(m_syncViewModel))
        model->dispose();
    m_session->forgetDetailState();
    m_session->dropReview();
    m_viewModel->dispose();
}

// Made on the first call and kept by the page, so callers get a pointer that is valid only as long
// as the page is. Returns null without a video view model factory or a clip resolver. showAutoSync
// hears of the object once, when it is made.
DesktopImportedVideoAutoSync *SessionsPage::importedVideoAutoSync()
{
    if (!m_services.videoViewModelFactory || !m_services.clipResolver)
        return nullptr;
    if (!m_importedVideoSync) {
        m_importedVideoSync = std::make_unique<DesktopImportedVideoAutoSync>(
            [this, alive = std::weak_ptr<bool>(m_alive)](SessionRecordingSummary session, QSet<QString> before,
                std::function<bool()> superseded) -> QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> {
                if (auto a = alive.lock(); !a || !*a)
                    co_return std::nullopt;
                // A lambda coroutine reaches its captures through the closure, not through its own
                // frame, and this closure goes with m_importedVideoSync. After the await only the
                // local result is used; keep captures out of that part.
                auto running = syncImportedVideo(std::move(session), std::move(before), std::move(superseded));
                auto result = co_await std::move(running);
                co_return result;
            });
        if (m_services.showAutoSync)
            m_services.showAutoSync(m_importedVideoSync.get());
    }
    return m_importedVideoSync.get();
}

// Syncs the video just imported for a session without anyone watching. The arguments are taken by
// value because they must outlive the suspensions. The answer is empty when video services are
// absent, the session is no longer listed, the page goes while clips are resolved, or the sync
// itself gives no result. Exceptions pass to the caller after the model has been disposed.
QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> SessionsPage::syncImportedVideo(
    SessionRecordingSummary session, QSet<QString> groupsBefore, std::function<bool()> superseded)
{
    if (!m_services.videoViewModelFactory || !m_services.clipResolver)
        co_return std::nullopt;
    std::optional<SessionRecordingSummary> listed;
    if (const auto &sessions = m_viewModel->sessions()) {
        // The library's current record is used in place of the one passed in, which may date from
        // before the last load.
        for (const SessionRecordingSummary &candidate : *sessions) {
            if (candidate.id == session.id)
                listed = candidate;
        }
    }
    if (!listed) {
        AppLog::of("desktop.import")
            .debug(QStringLiteral("Imported video sync skipped: the session is gone."), {{"sessionId", session.id.toStdString()}});
        co_return std::nullopt;
    }
    std::weak_ptr<bool> alive = m_alive;
    SessionVideoClipResolver *resolver = m_services.clipResolver;
    m_syncViewModel = m_services.videoViewModelFactory(*listed, buildVideoOverlayLabels(m_services.localization->l10n()));
    // A second owner, so that the model object still exists after an await even when the page has
    // disposed it and let go of its own pointer.
    const std::shared_ptr<DesktopSessionVideoViewModel> model = m_syncViewModel;
    // The page may go while this runs: it disposes the model, and this then leaves it alone.
    auto finish = [this, alive, model] {
        if (auto a = alive.lock(); a && *a && m_syncViewModel == model) {
            auto done = std::move(m_syncViewModel);
            done->dispose();
        }
    };
    std::optional<SessionVideoUnattendedSyncResult> result;
    try {
        auto resolving = resolver->clipsFor(*listed);
        QList<SessionVideoClip> clips = co_await std::move(resolving);
        if (auto a = alive.lock(); !a || !*a)
            co_return std::nullopt;
        auto syncing = model->syncImportedVideoUnattended(
            std::move(clips), QStringList(groupsBefore.begin(), groupsBefore.end()), std::move(superseded));
        result = co_await std::move(syncing);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (!result)
        co_return std::nullopt;
    DesktopImportedVideoSyncResult answer;
    answer.appliedSource = result->appliedSource;
    answer.appliedIsEstimated = sessionAudioSyncStatus(result->appliedSource) == SessionVideoSyncStatus::estimated;
    answer.searched = result->searched;
    co_return answer;
}

// Only the first show starts a load. Hiding the page and showing it again returns early and keeps
// the list and the selection.
void SessionsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstLoadStarted)
        return;
    m_firstLoadStarted = true;
    // After the first frame: load, then select the first day unless one was chosen meanwhile.
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        // The page and the flag are passed as parameters, not captured: parameters are copied into
        // the coroutine's frame, whereas the captures of this temporary lambda would be gone after
        // its first suspension.
        startDetached([](SessionsPage *self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
            co_await self->m_viewModel->load();
            auto a = alive.lock();
            // A day selected while the load ran is kept, and a failed load selects nothing. The
            // first row is the first under the library's current filter and sort, not necessarily
            // the newest day.
            if (!a || !*a || self->m_places.selectedDayKey() || self->m_viewModel->error())
                co_return;
            const auto &rows = self->dayRows();
            if (!rows.empty() && self->m_places.selectDay(rows.front().key()))
                self->scheduleRebuild();
        }(this, alive));
    });
}

// Folds requests made in the same turn: three calls from one handler set the flag once and post
// one callback, so the page is rebuilt once, with the state as it stands after all three. Callers
// may change m_places before or after the call within that handler.
void SessionsPage::scheduleRebuild()
{
    if (m_rebuildPosted)
        return;
    m_rebuildPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        // The flag is checked again because rebuildNow can also be called directly, as
        // deleteOpenSession does. It clears the flag, and a callback posted earlier then has
        // nothing left to do.
        if (auto a = alive.lock(); a && *a && m_rebuildPosted)
            rebuildNow();
    });
}

void SessionsPage::onModelChanged()
{
    // The places may hand back the id of a session to open now that the list has changed. It is
    // opened in a later loop turn, outside the view model's notification.
    const auto pending = m_places.setSessions(m_viewModel->sessions(), m_viewModel->loading());
    if (pending) {
        std::weak_ptr<bool> alive = m_alive;
        postToLoop([this, alive, id = *pending] {
            if (auto a = alive.lock(); a && *a)
                openSessionById(id);
        });
    }
    // An open session's page is built from the whole list (its day, the records, possible
    // duplicates): a list that reads as before changes nothing there.
    if (!pending && m_places.level() == SessionsLevel::session && sessionListAsBuilt())
        return;
    scheduleRebuild();
}

// Compares the view model with what rebuildNow last recorded. The loading and error states come
// first: the same list with loading gone from true to false still counts as a change. The list is
// then compared by identity, which also covers two absent lists, and only after that by content,
// which walks all the sessions.
bool SessionsPage::sessionListAsBuilt() const
{
    const auto &now = m_viewModel->sessions();
    if (m_builtLoading != m_viewModel->loading() || m_builtError != m_viewModel->error().has_value())
        return false;
    if (now == m_builtSessions)
        return true;
    return now && m_builtSessions && *now == *m_builtSessions;
}

bool SessionsPage::ready() const
{
    return !m_viewModel->loading() && !m_viewModel->error() && !m_viewModel->isEmpty();
}

std::shared_ptr<const TrackLayoutBestLaps> SessionsPage::bestLaps()
{
    return m_records.bestLaps(m_viewModel->sessions());
}

// The rows follow the library's filter text and sort at whatever level shows, so callers that look
// for a day here do not find one the filter hides. The reference leads into m_dayRows: use it at
// once and do not hold it over an await, since a later call or a catalogue change can replace the
// rows.
const std::vector<SessionDayRow> &SessionsPage::dayRows()
{
    return m_dayRows.rows(m_viewModel->sessions(), bestLaps(), m_library->query(), m_library->sort());
}

// Brings the slot in line with m_places in one pass: renew in place where possible, else take the
// old level down, build the new one, and move the focus. Each way out reports the place and
// publishes the trail, so an added early return must do both as well.
void SessionsPage::rebuildNow()
{
    // Cleared before any building, so that a request made by the code below posts a new rebuild
    // and is not swallowed.
    m_rebuildPosted = false;
    // These three record what the page is built from, for sessionListAsBuilt to compare with the
    // next notification.
    m_builtSessions = m_viewModel->sessions();
    m_builtLoading = m_viewModel->loading();
    m_builtError = m_viewModel->error().has_value();
    m_places.setSessions(m_viewModel->sessions(), m_viewModel->loading());
    // A session left for its day, the library or a sibling may have lost its footage meanwhile.
    const QString openId = m_places.openSession() ? m_places.openSession()->id : QString();
    // Moving from session A to B, or to no session, drops A's cached answers only; they are read
    // again when A is next asked for. While A stays open its entries are kept.
    if (!m_builtOpenSessionId.isEmpty() && m_builtOpenSessionId != openId) {
        m_localVideo.remove(m_builtOpenSessionId);
        m_footage.remove(m_builtOpenSessionId);
    }
    m_builtOpenSessionId = openId;
    // The open session's page and the open lap's take a change of their session in place.
    if ((m_places.level() == SessionsLevel::session && m_session->renewSessionPage())
        || (m_places.level() == SessionsLevel::lap && renewLapPage())) {
        reportPlace();
        publishTrail();
        return;
    }
    // The keyboard goes with the page to the level it shows next: from a control of the old level,
    // or from nowhere, to the new level's list (else its first control).
    const QWidget *focus = QApplication::focusWidget();
    // Read before the slot is cleared, because removing the focused control would move the focus
    // and lose the answer. Focus in another window or outside the page keeps the page from taking
    // it.
    const bool focusFollows = !focus || (focus->window() == window() && isAncestorOf(focus));
    // Typing in the filter rebuilds the library: the new field takes over focus and cursor.
    QLineEdit *filter = m_library->filter();
    const bool typing = filter && filter->hasFocus();
    const int cursor = filter ? filter->cursorPosition() : 0;
    // The library and the wide day take a change in place while they show the same form.
    const QString form = levelForm();
    // An empty form never counts as in place. The session, the lap and the narrow day return one,
    // so unless they returned early above, their slot is cleared.
    const bool inPlace = !form.isEmpty() && m_level && m_level->form() == form;
    // The narrow day is one scrolling page: it stays while what it shows reads as before.
    const bool narrowDay = m_places.level() == SessionsLevel::day && form.isEmpty() && m_places.openDay();
    // Null is passed when the page is not at a narrow day, so the day level is asked at the other
    // levels too.
    if (m_day->narrowPageStands(narrowDay ? &*m_places.openDay() : nullptr)) {
        reportPlace();
        publishTrail();
        return;
    }
    if (!inPlace) {
        // The session's video outlives the page that shows it while the session stays open.
        if (SessionDetailPageState *detail = m_session->detailState())
            detail->park(this);
        // The open lap's page outlives rebuilds at its level.
        if (m_lapPage)
            m_slot->removeWidget(m_lapPage);
        clearLayoutForRebuild(m_slot);
        // The workbench went with the slot. With m_level null, placeLevel has to make a new one,
        // and the library forgets its filter field until it is placed again.
        m_level = nullptr;
        m_library->workbenchGone();
    }
    // The lap level keeps the detail state, so going back from a lap finds the session's video
    // where it was.
    if (m_places.level() != SessionsLevel::session && m_places.level() != SessionsLevel::lap)
        m_session->forgetDetailState();
    QWidget *madeLevel = nullptr;
    // A level returns null when it updated its workbench in place. Then there is nothing to add,
    // and madeLevel stays null so that the focus is left where it is.
    const auto show = [this, &madeLevel](QWidget *made) {
        if (made)
            m_slot->addWidget(made);
        madeLevel = made;
    };
    switch (m_places.level()) {
    case SessionsLevel::library:
        m_session->dropReview();
        m_footage.clear();
        show(m_library->place());
        break;
    case SessionsLevel::day: {
        m_session->dropReview();
        // The day marks its sessions' footage: theirs stays known, the rest goes.
        QSet<QString> dayIds;
        if (const auto &day = m_places.openDay()) {
            for (const SessionRecordingSummary &session : day->sessions)
                dayIds.insert(session.id);
        }
        for (auto it = m_footage.begin(); it != m_footage.end();)
            it = dayIds.contains(it.key()) ? std::next(it) : m_footage.erase(it);
        show(m_day->buildDay());
        break;
    }
    case SessionsLevel::session:
        show(m_session->buildSession());
        break;
    case SessionsLevel::lap:
        show(buildLap());
        break;
    }
    if (m_places.level() != SessionsLevel::lap && m_lapPage) {
        // The page is out of the layout but still a child widget, so it is hidden until the
        // deferred deletion happens. Its update function goes with it, as it belongs to that
        // widget.
        m_lapPage->hide();
        m_lapPage->deleteLater();
        m_lapPage = nullptr;
        m_lapPageSessionId.clear();
        m_updateLapPage = nullptr;
    }
    // This is the field as it stands after the rebuild, which may be a new widget. While the user
    // types, it wins over focusLevel, which would move the keyboard to the list.
    if (QLineEdit *filter = m_library->filter(); typing && filter) {
        filter->setFocus();
        filter->setCursorPosition(cursor);
    } else if (focusFollows && madeLevel) {
        focusLevel(madeLevel);
    }
    reportPlace();
    publishTrail();
}

// Moves the keyboard into a newly made level. It does nothing while the page is hidden, and a
// level without tab stops leaves the focus as it is.
void SessionsPage::focusLevel(QWidget *level)
{
    if (!isVisible())
        return;
    // Shown and laid out now, so that the stops read in their places.
    level->show();
    if (QLayout *layout = m_slot->parentWidget()->layout())
        layout->activate();
    // Its list, else its first control that does more than lead back.
    const QList<QWidget *> stops = desktopTabStops(level);
    auto to = std::find_if(stops.begin(), stops.end(), [](QWidget *w) { return qobject_cast<DesktopGridBody *>(w); });
    if (to == stops.end())
        to = std::find_if(stops.begin(), stops.end(), [](QWidget *w) { return !w->property(FocusKeeper::kDismissesProperty).toBool(); });
    if (to != stops.end())
        desktopFocusAndReveal(*to, Qt::OtherFocusReason);
}

// The session page has already changed its own tab, so the tab is recorded and the place reported
// without a rebuild. At another level it is only recorded.
void SessionsPage::onSessionModeChanged(SessionVideoWorkspaceTab tab)
{
    noteSessionMode(tab);
    if (m_places.level() == SessionsLevel::session)
        reportPlace();
}

void SessionsPage::noteSessionMode(SessionVideoWorkspaceTab tab)
{
    switch (tab) {
    case SessionVideoWorkspaceTab::view: m_places.setSessionTab(SessionDetailTab::view); break;
    case SessionVideoWorkspaceTab::sync: m_places.setSessionTab(SessionDetailTab::sync); break;
    case SessionVideoWorkspaceTab::manage: m_places.setSessionTab(SessionDetailTab::manage); break;
    case SessionVideoWorkspaceTab::exportVideo: m_places.setSessionTab(SessionDetailTab::exportVideo); break;
    }
}

// Hands the current data to the lap page already open and tells whether it could. Only the session
// has to match, not the lap: a move to another lap of the same session passes that lap to the same
// page. False makes rebuildNow go on to buildLap.
bool SessionsPage::renewLapPage()
{
    const std::optional<SessionLapSummary> lap = m_places.openLap();
    if (!m_lapPage || m_lapPage->parentWidget() != this || !m_places.openSession() || !lap
        || m_lapPageSessionId != m_places.openSession()->id)
        return false;
    // A refreshed record (a re-timed lap too) or a finished import of the session's footage
    // reaches the open page.
    const SessionRecordingSummary &session = *m_places.openSession();
    const auto best = bestCountingLap(session);
    if (m_updateLapPage)
        m_updateLapPage(session, *lap, footageRevision(session.id), best && bestLaps()->isAllTimeBest(session, *best));
    return true;
}

// Needs an open session, an open lap and the lapPage service, all used here unchecked. The session
// and lap are copied, since the callbacks below outlive changes to m_places. A page still there at
// this point could not be renewed and is replaced.
QWidget *SessionsPage::buildLap()
{
    const SessionRecordingSummary session = *m_places.openSession();
    const SessionLapSummary lap = *m_places.openLap();
    const qint64 revision = footageRevision(session.id);
    const auto best = bestCountingLap(session);
    const bool ownsBest = best && bestLaps()->isAllTimeBest(session, *best);
    if (m_lapPage) {
        m_lapPage->hide();
        m_lapPage->deleteLater();
    }
    std::weak_ptr<bool> alive = m_alive;
    SessionsLapPageInputs in;
    in.onBack = [this, alive] {
        if (auto a = alive.lock(); a && *a) {
            m_places.returnToSession();
            scheduleRebuild();
        }
    };
    // The page gets this callback only when both services exist, so it can tell from an empty
    // function that footage cannot be added.
    if (m_services.addMedia && m_services.importer) {
        in.onAddFootage = [this, alive, session] {
            if (auto a = alive.lock(); a && *a)
                addFootageFromLap(session);
        };
    }
    in.ownsAllTimeBestLap = ownsBest;
    in.footageRevision = revision;
    SessionsLapPage page = m_services.lapPage(session, lap, std::move(in), this);
    m_lapPage = page.widget;
    m_updateLapPage = std::move(page.update);
    m_lapPageSessionId = session.id;
    return m_lapPage;
}

void SessionsPage::addFootageFromLap(const SessionRecordingSummary &session)
{
    const SessionRecordingSummary *open = m_places.openSession();
    // The callback carries the session its page was built for. If another session has been opened
    // since, the request is dropped.
    if (!open || open->id != session.id)
        return;
    // Requested before the rebuild is scheduled, so the session page built in the next turn finds
    // the request waiting.
    m_session->requestAddFootage(session.id);
    m_places.returnToSession();
    scheduleRebuild();
}

void SessionsPage::reportPlace()
{
    // Stored before the callback runs, so a listener that reads the page's place sees the new one.
    m_place = m_places.place();
    if (m_services.onPlaceChanged)
        m_services.onPlaceChanged(m_place);
}

void SessionsPage::publishTrail()
{
    const auto &l10n = m_services.localization->l10n();
    const SessionsLevel level = m_places.level();
    std::weak_ptr<bool> alive = m_alive;
    // Wraps one of the places' "go back" methods as a breadcrumb action: change the place, then
    // rebuild. Taking a member pointer lets the three ancestors share the same liveness check.
    auto step = [this, alive](void (SessionsPagePlaces::*back)()) {
        return [this, alive, back] {
            if (auto a = alive.lock(); a && *a) {
                (m_places.*back)();
                scheduleRebuild();
            }
        };
    };
    QList<DesktopBreadcrumbSegment> trail;
    // A segment with an empty function cannot be followed, which marks the place already shown. At
    // the lap level the library, day and session segments lead back and the lap's does not; at the
    // day level only the library's does.
    trail << DesktopBreadcrumbSegment{
        l10n.navSessions(), level == SessionsLevel::library ? std::function<void()>() : step(&SessionsPagePlaces::returnToLibrary)};
    if (const auto &day = m_places.openDay()) {
        trail << DesktopBreadcrumbSegment{sessionsDayTitle(*day, l10n.localeName()),
            level == SessionsLevel::day ? std::function<void()>() : step(&SessionsPagePlaces::returnToDay)};
    }
    if (const SessionRecordingSummary *session = m_places.openSession()) {
        trail << DesktopBreadcrumbSegment{sessionTimeOfDay(*session),
            level == SessionsLevel::lap ? step(&SessionsPagePlaces::returnToSession) : std::function<void()>()};
    }
    if (level == SessionsLevel::lap) {
        if (const auto lap = m_places.openLap())
            trail << DesktopBreadcrumbSegment{sessionLapTrailLabel(l10n, *lap), {}};
    }

    QList<DesktopWorkspaceAction> actions;
    if (level == SessionsLevel::library) {
        // While a load or refresh runs the action stays in the header without a handler, which
        // keeps a second refresh from being started there.
        DesktopWorkspaceAction refresh{QStringLiteral("sessions-refresh"), l10n.refreshSessions(), QStringLiteral("refresh")};
        if (!m_viewModel->loading() && !m_viewModel->refreshing())
            refresh.onPressed = [this, alive] {
                if (auto a = alive.lock(); a && *a)
                    startDetached(refreshFromCloud());
            };
        actions << refresh;
    } else if (level == SessionsLevel::session && m_services.libraryActions.deleteSession) {
        DesktopWorkspaceAction remove{QStringLiteral("session-delete"), l10n.deleteSession(), QStringLiteral("delete")};
        // m_deleting is read only when the trail is published, so code that changes it has to
        // publish again, as deleteOpenSession does.
        if (!m_deleting)
            remove.onPressed = [this, alive] {
                if (auto a = alive.lock(); a && *a)
                    startDetached(deleteOpenSession());
            };
        actions << remove;
    }
    m_trail->publish(std::move(trail), std::move(actions));
}

// Returns the new workbench, or null when the one in the slot took the parts. In an update in
// place the keys passed in are dropped, so whatever they depend on has to be part of the form.
QWidget *SessionsPage::placeLevel(const QString &form, SessionsLevelWorkbench::Parts parts, DesktopWorkbench::Keys keys)
{
    if (m_level && m_level->form() == form) {
        m_level->update(std::move(parts));
        return nullptr;
    }
    // Made where the page places it.
    m_level = new SessionsLevelWorkbench(
        form, std::move(parts), *m_services.layoutStore, kSessionsMinimumBenchWidth, std::move(keys), m_services.reducedMotion,
        m_slot->parentWidget());
    return m_level;
}

// The form of the level about to show, or empty for one that is not updated in place. It has to
// equal the form the level then gives placeLevel: if they differed, rebuildNow would keep the old
// workbench and a second one would be added beside it.
QString SessionsPage::levelForm() const
{
    switch (m_places.level()) {
    case SessionsLevel::library:
        return m_library->form();
    case SessionsLevel::day:
        if (const auto &day = m_places.openDay(); day && m_day->dayUsesWorkspace())
            return m_day->dayForm(*day);
        return {};
    case SessionsLevel::session:
    case SessionsLevel::lap:
        return {};
    }
    return {};
}

void SessionsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Crossing the width between the day's two forms keeps the open day.
    if (m_places.level() == SessionsLevel::day && m_day->formOutgrown())
        scheduleRebuild();
    if (m_places.level() == SessionsLevel::library) {
        // the filter bar re-arranges what it holds; the fastest-laps table with or without its
        // group-by control is another table
        m_library->fitFilterBar();
        if (m_library->benchOutgrown())
            scheduleRebuild();
    }
}

// An open session decides alone, so at the session and lap levels news about another session of
// that day gives false. Without one, the sessions of the day shown count, and the library gives
// false.
bool SessionsPage::showsFootageOf(const QString &sessionId) const
{
    if (const SessionRecordingSummary *open = m_places.openSession())
        return open->id == sessionId;
    const auto &day = m_places.openDay();
    if (m_places.level() != SessionsLevel::day || !day)
        return false;
    return std::any_of(day->sessions.begin(), day->sessions.end(),
        [&](const SessionRecordingSummary &session) { return session.id == sessionId; });
}

// Recomputed only when the view model holds another list object, since the open session may ask on
// every build. Without a list the previous ids stay in force.
const QSet<QString> &SessionsPage::duplicateImportIds()
{
    const auto &sessions = m_viewModel->sessions();
    if (sessions && sessions != m_duplicatesOf) {
        m_duplicatesOf = sessions;
        const QStringList ids = possibleDuplicateImportIds(QList<SessionRecordingSummary>(sessions->begin(), sessions->end()));
        m_duplicateIds = QSet<QString>(ids.begin(), ids.end());
    }
    return m_duplicateIds;
}

// Both cached answers are dropped only after the deletion has finished, so a rebuild that comes in
// between does not start a read of files about to go. If deleting throws, the caches stay as they
// are.
QCoro::Task<> SessionsPage::deleteSessionVideo(SessionRecordingSummary session)
{
    if (!m_services.deleteSessionVideo)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    auto deleting = m_services.deleteSessionVideo(session);
    co_await std::move(deleting);
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    m_footage.remove(session.id);
    m_localVideo.remove(session.id);
    scheduleRebuild();
}

// Returns empty while the answer is unknown, including when no resolver is set, and the found
// value afterwards. The lookup ends in a rebuild if the day still shows the session, and that
// rebuild asks again and gets the value.
std::optional<bool> SessionsPage::hasLocalVideo(const SessionRecordingSummary &session)
{
    if (!m_services.clipResolver)
        return std::nullopt;
    if (const auto known = m_localVideo.constFind(session.id); known != m_localVideo.constEnd())
        return **known;
    auto answer = std::make_shared<std::optional<bool>>();
    // Inserted empty before the lookup starts, so further calls meanwhile find the entry and
    // return "unknown" without starting another.
    m_localVideo.insert(session.id, answer);
    startDetached([](SessionsPage *self, std::weak_ptr<bool> alive, SessionRecordingSummary session,
                      std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<> {
        bool found = false;
        try {
            auto resolving = self->m_services.clipResolver->clipsFor(session);
            found = !(co_await std::move(resolving)).isEmpty();
        } catch (...) {
            // Footage that cannot be resolved is not here.
        }
        *answer = found;
        auto a = alive.lock();
        // The shared pointer also identifies the request. Say the first lookup holds p1, an import
        // removes the entry, and a new call inserts p2: when the first one ends it finds p2 in the
        // map, and its stale answer goes no further.
        if (!a || !*a || self->m_localVideo.value(session.id) != answer)
            co_return;
        if (self->m_places.level() == SessionsLevel::day && self->showsFootageOf(session.id))
            self->scheduleRebuild();
    }(this, m_alive, session, answer));
    return std::nullopt;
}

// Returns the session's segments once read, else empty. Finding the key is what stops another
// read, so a session whose read failed also stays empty and is not tried again until something
// removes its entry.
std::optional<QList<SessionVideoSegment>> SessionsPage::footageOf(const SessionRecordingSummary &session)
{
    if (!m_services.loadVideoSegments)
        return std::nullopt;
    if (m_footage.contains(session.id))
        return m_footage.value(session.id);
    m_footage.insert(session.id, std::nullopt);
    startDetached([](SessionsPage *self, std::weak_ptr<bool> alive, SessionRecordingSummary session) -> QCoro::Task<> {
        std::optional<QList<SessionVideoSegment>> found;
        try {
            auto loading = self->m_services.loadVideoSegments(session);
            found = co_await std::move(loading);
        } catch (...) {
            // An unreadable sidecar leaves the footage unknown.
        }
        auto a = alive.lock();
        if (!a || !*a || !found)
            co_return;
        self->m_footage.insert(session.id, std::move(found));
        // A session page with its video section reads the footage from the section instead,
        // unless the section's clips changed and the page asked for its list again.
        const bool reread = self->m_footageReread.remove(session.id);
        const bool sectionShows = self->m_places.level() == SessionsLevel::session && self->m_session->detailState()
            && self->m_session->detailState()->videoViewModel();
        // The stage is renewed last because the call itself changes the page: it runs only when
        // the session is on show and the result is wanted. A rebuild follows only if it could not
        // be done in place.
        if (self->showsFootageOf(session.id) && (!sectionShows || reread) && !self->m_session->renewOpenSessionStage())
            self->scheduleRebuild();
    }(this, m_alive, session));
    return std::nullopt;
}

bool SessionsPage::scanningFootageOf(const QString &sessionId) const
{
    const DesktopSessionImport::Review *review = m_services.importer ? m_services.importer->reviewFor(sessionId) : nullptr;
    return review && review->scanning;
}

// The move itself waits for a later loop turn, so the row's click or key press finishes with the
// places unchanged. openSessionById moves at once and defers only the rebuild.
void SessionsPage::openDay(const QString &dayKey)
{
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive, dayKey] {
        if (auto a = alive.lock(); a && *a && m_places.openDayByKey(dayKey))
            scheduleRebuild();
    });
}

void SessionsPage::openSessionById(const QString &sessionId)
{
    // The loading state goes along because an id not in the list may just not have been loaded
    // yet. Any result other than opened leaves the page as it stands.
    if (m_places.openSessionById(sessionId, m_viewModel->loading()) == SessionsPagePlaces::OpenById::opened)
        scheduleRebuild();
}

// Never fails towards its caller: without a reader, or when the read throws, the footage counts as
// unread and the delete dialog can still open and say so.
QCoro::Task<DesktopSessionFootage> SessionsPage::footageFor(SessionRecordingSummary session)
{
    if (!m_services.readFootage)
        co_return DesktopSessionFootage::unread();
    try {
        co_return co_await m_services.readFootage(session);
    } catch (...) {
        AppLog::of("desktop.session_delete")
            .warning(QStringLiteral("Could not read the session footage before deleting."),
                {{"session", session.id.toStdString()}, {"type", sessionsFailureType(std::current_exception()).toStdString()}});
    }
    co_return DesktopSessionFootage::unread();
}

QCoro::Task<> SessionsPage::deleteOpenSession()
{
    const SessionRecordingSummary *open = m_places.openSession();
    if (!open || !m_services.libraryActions.deleteSession || m_deleting)
        co_return;
    // Copied, because returnToDay below closes the open session and the pointer into m_places
    // would no longer hold.
    const SessionRecordingSummary session = *open;
    const auto l10n = m_services.localization->of();
    const auto showMessage = m_services.showMessage;
    std::weak_ptr<bool> alive = m_alive;
    // Blocks a second deletion until this one is cancelled or finished. Publishing straight away
    // takes the handler off the header's delete action while the footage is read and the dialog is
    // open.
    m_deleting = true;
    publishTrail();
    const DesktopSessionFootage footage = co_await footageFor(session);
    if (alive.expired())
        co_return;
    const std::optional<QString> layoutName = m_places.openDay() ? m_places.openDay()->layoutName : std::nullopt;
    bool confirmed = false;
    if (m_services.confirmDelete)
        confirmed = co_await m_services.confirmDelete(this, session, footage);
    else
        confirmed = co_await confirmDesktopSessionDelete(this, *l10n, session, layoutName, footage);
    if (alive.expired())
        co_return;
    if (!confirmed) {
        m_deleting = false;
        publishTrail();
        co_return;
    }
    // The page leaves the session before its recording is deleted. rebuildNow is called directly
    // so that the session's page is out of the slot now, and the loop turn after it lets widgets
    // removed with deleteLater go first.
    m_places.returnToDay();
    rebuildNow();
    co_await nextLoopTurn();
    if (alive.expired())
        co_return;
    const DesktopSessionDeletionOutcome outcome = co_await m_services.libraryActions.deleteSession(session);
    if (alive.expired())
        co_return;
    m_deleting = false;
    // By now the page has left the session, so a failed deletion leaves the user on the day with a
    // message. After a successful one the list is loaded again without waiting for it; a joined
    // one says nothing.
    switch (outcome) {
    case DesktopSessionDeletionOutcome::deleted:
        startDetached(m_viewModel->load());
        if (showMessage)
            showMessage(l10n->sessionDeleted());
        break;
    case DesktopSessionDeletionOutcome::failed:
        if (showMessage)
            showMessage(l10n->sessionCouldNotBeDeleted());
        break;
    case DesktopSessionDeletionOutcome::joined:
        break;
    }
    scheduleRebuild();
}

QCoro::Task<> SessionsPage::refreshFromCloud()
{
    const auto l10n = m_services.localization->of();
    const auto showMessage = m_services.showMessage;
    std::weak_ptr<bool> alive = m_alive;
    const bool reached = co_await m_viewModel->refreshFromCloud();
    if (!reached && !alive.expired() && showMessage)
        showMessage(l10n->refreshFailed());
}

// Runs one import at a time, then selects the day of the first imported session. m_importing is
// set before the rebuild, which lets the library show the import as running.
QCoro::Task<> SessionsPage::importSessions()
{
    if (m_importing || (!m_services.runImport && !m_services.libraryActions.importController))
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    m_importing = true;
    scheduleRebuild();
    // The dialog runs a loop of its own: the button that asked for it returns first.
    co_await nextLoopTurn();
    QList<SessionRecordingSummary> imported;
    std::exception_ptr failure;
    if (alive.expired())
        co_return;
    try {
        if (m_services.runImport)
            imported = co_await m_services.runImport(this);
        else
            imported = showDesktopSessionImportDialog(this, *m_services.libraryActions.importController, *m_services.localization);
    } catch (...) {
        // Kept until the end, so that the importing flag is cleared and the page rebuilt before
        // the error goes on to the caller.
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    if (!failure && !imported.isEmpty()) {
        // Loaded before the search, as the day rows only hold the imported sessions once the list
        // does.
        co_await m_viewModel->load();
        if (alive.expired())
            co_return;
        // Only the first imported session counts: an import covering two days selects the day of
        // the first one. If the filter hides that day, no row matches and the selection stays.
        for (const SessionDayRow &row : dayRows()) {
            const auto &sessions = row.group->sessions;
            if (std::any_of(sessions.begin(), sessions.end(), [&](const SessionRecordingSummary &s) { return s.id == imported.front().id; })) {
                m_places.selectDay(row.key());
                break;
            }
        }
    }
    m_importing = false;
    scheduleRebuild();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quintrel
