#pragma once

// "session-detail-page": one session of the library: a header with its track and start time
// and the export commands, the day's other sessions on a strip, the video and footage area
// the host supplies, the track map card and lap times beside it, the lap table, and the
// review inspector. Every writing hook is optional: without them the page is read-only, as a
// friend's session is shown.

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class DesktopShellLayoutStore;
class LocalizationService;
class RuntimeTrackCatalog;
class SessionTrackMapCard;

class SessionDetailPage final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<SessionReviewModel> review; // required: the session and its laps
        LocalizationService *localization = nullptr; // required
        DesktopShellLayoutStore *layoutStore = nullptr; // required
        const RuntimeTrackCatalog *catalog = nullptr;
        std::optional<qint64> allTimeBestLapMs;
        // The day's sessions and the switch between them; the strip shows with two or more.
        std::vector<SessionRecordingSummary> daySessions;
        std::function<void(const SessionRecordingSummary &)> onSelectDaySession;
        std::function<void()> onBack;
        // The host's video and footage areas, owned by the page once given.
        QWidget *videoArea = nullptr;
        QWidget *footageArea = nullptr;
        // The route when the review has no samples (a friend's session brings its own).
        std::optional<GpsSampleList> route;
        DesktopTrackMap::TileSourceFactory mapTiles;
        // The session's footage on this computer; none while unknown.
        std::optional<QList<SessionVideoSegment>> footage;
        bool possibleDuplicateImport = false;
        // "Add media" in the header, shown busy while a footage scan for the session runs.
        std::function<void(QWidget *parent)> addMedia;
        bool addMediaBusy = false;
        // The mode bar at the page's foot: review is this page, the other modes the session's
        // video page. Without it the page offers no modes; sync is offered while the session has
        // footage on this computer to sync.
        std::function<void(SessionVideoWorkspaceTab)> onChooseMode;
        bool canSync = false;
        std::function<void(QWidget *parent)> exportData;
        std::function<void(QWidget *parent)> exportVideo;
        std::function<QCoro::Task<>(QString notes)> onSaveNotes;
        std::function<void(const SessionLapSummary &)> onOpenLap;
        std::function<void(const QString &text)> showMessage;
    };

    explicit SessionDetailPage(Inputs inputs, QWidget *parent = nullptr);
    ~SessionDetailPage() override;

    bool mapSatellite() const { return m_mapSatellite; }
    // A route that arrived after the page was built; the map uses it while the review has no
    // samples of its own.
    void setRoute(GpsSampleList route);

    // The modes the foot bar offers, in order.
    static std::vector<SessionVideoWorkspaceTab> modesFor(bool canSync);

private:
    QWidget *buildModeBar();
    QWidget *buildBand();
    void refreshBand();
    void setMapSatellite(bool on);

    Inputs m_inputs;
    bool m_mapSatellite = true;
    QWidget *m_mapHolder = nullptr;
    QWidget *m_trendHolder = nullptr;
    QWidget *m_band = nullptr;
    SessionPlaybackDataPtr m_mapData;
    std::optional<QString> m_mapLapKey;
    bool m_mapBuilt = false;
    Subscription m_reviewChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
