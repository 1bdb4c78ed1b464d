#pragma once

// The session level of the sessions page: the detail page of the open session over the state
// kept while sessions come and go (the video section and modes), and the session's review,
// made anew only when another session, or another standing against the all-time best, shows.

#include "apps/desktop/features/sessions/presentation/session_detail_page_state.h"
#include "apps/desktop/features/sessions/presentation/sessions_page_parts.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "quintrel_core/features/session/domain/track_layout_records_cache.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace quintrel {

class ChaseMapTileCache;
class DesktopReducedMotion;
class DesktopSessionFootageImport;
class DesktopSessionFootageService;
class DesktopSessionImport;
class DesktopSessionVideoViewModel;
class DesktopShellLayoutStore;
class LocalizationService;
class PlaybackSourceReviewInput;
class RuntimeTrackCatalog;
class SessionDetailPage;
class SessionReviewModel;
class SessionStreamSource;
class SessionVideoReviewInput;

class SessionsSessionLevel final : public QObject {
    Q_OBJECT
public:
    // What the level reads of the sessions page and asks of it.
    struct Host {
        QWidget *page = nullptr; // required; the commands run over it
        LocalizationService *localization = nullptr; // required
        DesktopShellLayoutStore *layoutStore = nullptr; // required
        const RuntimeTrackCatalog *catalog = nullptr;
        SessionsPagePlaces *places = nullptr; // required
        std::shared_ptr<bool> alive; // required; false once the page goes
        SessionDetailPageState::SectionFactory videoSection;
        std::function<QWidget *(const SessionRecordingSummary &)> footageActions;
        std::vector<SessionFootageCommand> footageCommands;
        std::function<std::shared_ptr<ChaseMapTileCache>()> mapTiles;
        const DesktopReducedMotion *reducedMotion = nullptr;
        std::function<void(QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>)> exportData;
        std::function<void(QWidget *, SessionRecordingSummary)> exportSessionVideo;
        std::function<QCoro::Task<>(SessionRecordingSummary, std::optional<QString>)> saveSessionNotes;
        bool opensLaps = false;
        std::function<void(const QString &text)> showMessage;
        std::function<void(QWidget *parent, const SessionRecordingSummary &)> addMedia;
        DesktopSessionImport *importer = nullptr;
        const DesktopSessionFootageImport *importScans = nullptr;
        const DesktopSessionFootageService *importCopies = nullptr;
        SessionStreamSource *playbackSource = nullptr;
        std::function<std::shared_ptr<const TrackLayoutBestLaps>()> bestLaps;
        std::function<std::optional<QList<SessionVideoSegment>>(const SessionRecordingSummary &)> footageOf;
        // The open session's clips changed on its video page: its footage is read again.
        std::function<void(const SessionRecordingSummary &)> footageChanged;
        std::function<bool(const QString &sessionId)> possibleDuplicateImport;
        std::function<bool(const QString &sessionId)> scanningFootageOf;
        // Whether a rebuild of the page is on its way.
        std::function<bool()> rebuildPosted;
        std::function<void()> scheduleRebuild;
        std::function<void(SessionVideoWorkspaceTab)> onSessionModeChanged;
        std::function<void(SessionVideoWorkspaceTab)> noteSessionMode;
    };

    explicit SessionsSessionLevel(Host host, QObject *parent = nullptr);
    ~SessionsSessionLevel() override;

    // The open session's page, over the kept state.
    QWidget *buildSession();
    // The open session's page shows changed footage in place; false when it needs a rebuild.
    bool renewOpenSessionStage();
    // The open session's page, still shown, takes a newer record of its session and its day in
    // place; false when another session opens or the page needs building again.
    bool renewSessionPage();
    // The add-media flow's busy mark follows the open session's footage scan.
    void noteFootageScan();
    // The next page of the session starts adding footage once.
    void requestAddFootage(const QString &sessionId) { m_addFootageSessionId = sessionId; }
    // The kept state, while a session or lap level shows; none at the other levels.
    SessionDetailPageState *detailState() const { return m_detailState.get(); }
    // The level goes with its kept state: another session opened later starts afresh.
    void forgetDetailState() { m_detailState.reset(); }
    SessionReviewModel *review() const { return m_review.get(); }
    SessionDetailPage *sessionPage() const;
    void dropReview();

private:
    // The open session's review, made anew when another session opens.
    std::shared_ptr<SessionReviewModel> reviewFor(const SessionRecordingSummary &session);
    void attachReviewVideo(DesktopSessionVideoViewModel *model);
    QWidget *buildFootageCommands(const SessionRecordingSummary &session);
    // The footage actions and commands under the session's video; none without either.
    QWidget *buildFootageArea(const SessionRecordingSummary &session);
    std::shared_ptr<const TrackLayoutBestLaps> bestLaps() { return m_host.bestLaps(); }

    Host m_host;
    std::unique_ptr<SessionDetailPageState> m_detailState;
    // Shared with the lap table, which may outlive a rebuild by a turn of the loop.
    std::shared_ptr<SessionReviewModel> m_review;
    std::unique_ptr<PlaybackSourceReviewInput> m_reviewInput;
    std::unique_ptr<SessionVideoReviewInput> m_videoReviewInput;
    std::optional<bool> m_addMediaBusy; // as the open session's header last showed it
    QPointer<SessionDetailPage> m_sessionPage; // the session level's page while it shows
    std::optional<QString> m_addFootageSessionId; // asks the next session page to add footage
    bool m_renewingStage = false;
    QString m_builtLocale; // the language the session's page was built in
};

} // namespace quintrel
