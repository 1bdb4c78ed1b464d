#pragma once

// "session-detail-page": one session of the library: a header with its track and start time
// and the export commands, the day's other sessions on a strip, the session's video section
// beside the lap table, the track map card and lap times when its footage is not here, the
// review inspector, and at the foot the modes (review, sync, manage) that the video section and
// the inspector follow. Every writing hook is optional: without them the page is read-only, as a
// friend's session is shown.

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/sessions/presentation/session_lap_trend.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/features/track_map/desktop_track_map.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QScrollArea;
class QVBoxLayout;

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace quintrel {

class DesktopSessionFootageImport;
class DesktopSessionFootageService;
class DesktopSessionImport;
class DesktopSessionVideoSection;
class DesktopWorkbench;
class DesktopWorkbenchCommand;
class DesktopWorkbenchHeader;
class DesktopShellLayoutStore;
class DesktopWorkspaceController;
class LocalizationService;
class RuntimeTrackCatalog;
class SessionDetailPageState;
class SessionTrackMapCard;

// The height of the video section in a pane of that size: the stage at 16:9 in review, and room
// for the sync or manage panels under it in those modes.
int sessionDetailVideoHeight(int width, int height, SessionVideoWorkspaceTab mode);

// The header's start: the locale's date and time of day, in the local time the breadcrumb, the
// day strip and the inspector of the page read too.
QString sessionDetailStartText(const SessionRecordingSummary &session, const QString &localeName);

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
        // What outlives this page while the library rebuilds it: the session's video section and
        // the modes. Without it (or without a video view model) the page shows no modes.
        SessionDetailPageState *state = nullptr;
        // The host's footage actions, owned by the page once given; shown in review while the
        // section does not show (none, or no footage linked).
        QWidget *footageArea = nullptr;
        // The route when the review has no samples (a friend's session brings its own).
        std::optional<GpsSampleList> route;
        DesktopTrackMap::TileSourceFactory mapTiles;
        // The day strip's blocks change at once under it; none: they animate.
        const DesktopReducedMotion *reducedMotion = nullptr;
        // The session's footage on this computer; none while unknown.
        std::optional<QList<SessionVideoSegment>> footage;
        bool possibleDuplicateImport = false;
        // "Add media" in the header, shown busy while a footage scan for the session runs.
        std::function<void(QWidget *parent)> addMedia;
        bool addMediaBusy = false;
        // Asks once, after the page's first frame, for the add-media flow (footage asked for from
        // a lap of the lap analysis page).
        bool requestAddMedia = false;
        // The media import queue: the absent footage row shows the session's import under it.
        DesktopSessionImport *importer = nullptr;
        // With them that import shows only while this session is copied or scanned, not while a
        // day import works on another of its sessions.
        const DesktopSessionFootageImport *importScans = nullptr;
        const DesktopSessionFootageService *importCopies = nullptr;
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

    // The workspace's Escape: a mode other than review goes back to review.
    bool handleEscape();
    // "Add media" shows busy while a footage scan for the session runs; the page and what it
    // parents (the add-media flow's dialogs) stay.
    void setAddMediaBusy(bool busy);
    // The session's footage or mode changed (an import ended, the section was renewed or
    // resolved its clips, review to or from a mode): the stage, the modes and the inspectors are
    // built again in place; the header, the day strip and the lap table stay, the table hidden
    // while a mode has the bench.
    bool renewStage();
    // With the host's new footage actions (owned by the page once given; none leaves none).
    bool renewStage(std::optional<QList<SessionVideoSegment>> footage, QWidget *footageArea);

    // What a newer record of the same session changes around its review, which the host renews
    // first (its laps, notes, standing): the lap table, the inspectors and the band follow the
    // review; the header's texts, the day strip (coming, going or changed) and the stage are
    // renewed as they read otherwise. False when a video setup came that brings the modes,
    // which only a new page shows.
    struct Renewal {
        std::optional<qint64> allTimeBestLapMs;
        std::vector<SessionRecordingSummary> daySessions;
        std::optional<QList<SessionVideoSegment>> footage;
        bool possibleDuplicateImport = false;
        // The host's footage actions made for changed footage (owned by the page once given).
        QWidget *footageArea = nullptr;
    };
    bool renewSession(Renewal renewal);
    // The footage the host last gave.
    const std::optional<QList<SessionVideoSegment>> &footage() const { return m_inputs.footage; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool footageAbsent() const;
    // The header's title and start as the session reads now.
    std::pair<QString, QString> headerTexts() const;
    bool showsDayStrip() const;
    QWidget *buildDayStrip();
    QString benchName() const;
    QWidget *buildModeBar();
    // The stage: the video section, or in review without footage the absent row, the footage
    // actions and the map band; it moves between the side-by-side bench and the stacked list.
    void buildStage();
    QWidget *buildBench();
    QWidget *buildLapPanel(bool scrollable);
    void placeForm(bool stacked);
    void fitSection(QSize viewport);
    void takeAddMediaRequest();
    QWidget *buildInspector();
    // The mode bar and both inspectors again, in their holders.
    void refreshModes();
    void releaseEscape();
    QWidget *buildBand();
    void refreshBand();
    void setMapSatellite(bool on);

    Inputs m_inputs;
    QPointer<DesktopWorkbenchCommand> m_addMediaCommand;
    DesktopWorkbenchHeader *m_header = nullptr;
    std::pair<QString, QString> m_headerTexts;
    QWidget *m_dayStripHolder = nullptr;
    QPointer<QWidget> m_absentAddMedia;
    bool m_reviewLayout = true; // the view mode's bench: the stage over the lap table
    bool m_stacked = false;
    bool m_formPlaced = false;
    QWidget *m_stage = nullptr;
    QWidget *m_lapPanel = nullptr;
    QScrollArea *m_benchScroll = nullptr;
    QVBoxLayout *m_benchColumn = nullptr;
    QVBoxLayout *m_stackedColumn = nullptr;
    DesktopWorkbench *m_workbench = nullptr;
    QWidget *m_modeBarHolder = nullptr;
    SessionVideoWorkspaceTab m_inspectorMode = SessionVideoWorkspaceTab::view;
    QWidget *m_inspectorHolder = nullptr;
    QWidget *m_stackedInspectorHolder = nullptr;
    bool m_mapSatellite = true;
    QWidget *m_mapHolder = nullptr;
    QWidget *m_trendHolder = nullptr;
    QWidget *m_band = nullptr;
    SessionPlaybackDataPtr m_mapData;
    std::optional<QString> m_mapLapKey;
    QString m_mapTrack;
    std::optional<std::tuple<std::vector<SessionLapTrendRow>, bool, std::optional<QString>>> m_trendDrawn;
    bool m_mapBuilt = false;
    Subscription m_reviewChanges;
    QPointer<DesktopSessionVideoSection> m_section; // the state's, shown here
    bool m_bandWanted = true;
    QWidget *m_sectionViewport = nullptr;
    DesktopWorkspaceController *m_workspace = nullptr;
    std::weak_ptr<bool> m_workspaceAlive;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
