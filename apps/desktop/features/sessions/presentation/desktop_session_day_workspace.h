#pragma once

// The day level of the sessions page: one day at one venue, as a workbench of the day's
// sessions with the day's inspector in a wide window, else as the one scrolling day page. It
// keeps the day's own state (the table's sort, the venue outlines, whether a day import runs)
// and builds the track-day inspector the library shows too.

#include "apps/desktop/features/sessions/presentation/sessions_level_workbench.h"
#include "apps/desktop/features/sessions/presentation/sessions_page_parts.h"
#include "apps/desktop/features/sessions/session_day_rows.h"
#include "apps/desktop/features/sessions/session_day_workspace_sort.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"
#include "quintrel_core/features/session/domain/track_layout_records_cache.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace quintrel {

class DesktopDataGrid;
class LocalizationService;
class SessionDayPage;

class DesktopSessionDayWorkspace final : public QObject {
    Q_OBJECT
public:
    // What the level reads of the sessions page and asks of it.
    struct Host {
        QWidget *page = nullptr; // required; its width chooses the form, and dialogs open over it
        LocalizationService *localization = nullptr; // required
        SessionsPagePlaces *places = nullptr; // required
        std::shared_ptr<bool> alive; // required; false once the page goes
        // The day's video import; none offers none.
        std::function<void(QWidget *parent, const SessionDayVenueGroup &)> importDayVideos;
        // Whether the importer can start a day import now; without it a day import never reads busy.
        std::function<bool()> canStartDayImport;
        // The export dialogs; each command is left out without its function.
        std::function<void(QWidget *, QList<SessionRecordingSummary>)> exportDayVideo;
        std::function<void(QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>)> exportData;
        std::vector<SessionDayCommand> dayCommands;
        // The day's venue outline; without it the day shows the outline card's empty state.
        PlaybackSessionDayTrackOutlineLoader *dayTrackOutlineLoader = nullptr;
        // Whether the sessions' footage on this computer is asked after at all.
        bool marksVideo = false;
        std::function<std::optional<bool>(const SessionRecordingSummary &)> hasLocalVideo;
        std::function<std::shared_ptr<const TrackLayoutBestLaps>()> bestLaps;
        std::function<void()> scheduleRebuild;
        // Updates the level's workbench in place while it shows the same form, else makes one.
        std::function<QWidget *(const QString &form, SessionsLevelWorkbench::Parts, DesktopWorkbench::Keys)> placeLevel;
    };

    explicit DesktopSessionDayWorkspace(Host host, QObject *parent = nullptr);

    // The open day's level: the workbench or the narrow day page, made or updated in place
    // (none when updated).
    QWidget *buildDay();
    // Whether the page is wide enough for the workbench, and the workbench's form for the day.
    bool dayUsesWorkspace() const;
    QString dayForm(const SessionDayVenueGroup &day) const;
    // Whether the page crossed the width between the two forms since the day was built.
    bool formOutgrown() const;
    // Whether the narrow day page stays, as it is or brought up to date in place; none for a
    // level that is not the narrow day.
    bool narrowPageStands(const SessionDayVenueGroup *day);
    // A track day's facts with its open action; in the open day, also the highlighted session's.
    // The open day's inspector is titled by the day and shows the venue's outline when given.
    QWidget *buildDayInspector(const SessionDayRow *row, bool stacked, std::function<void()> onOpen,
        const SessionRecordingSummary *session = nullptr, QWidget *trackCard = nullptr);
    // Follows the importer: a day import that starts or ends shows on the open day.
    void noteDayImporterState();

private:
    QWidget *buildDaySessions(const SessionDayVenueGroup &day);
    void fillDaySessionsGrid(DesktopDataGrid &grid, const SessionDayVenueGroup &day);
    QWidget *buildDayWorkspaceInspector(const SessionDayVenueGroup &day, bool stacked);
    QString dayInspectorKey(const SessionDayVenueGroup &day);
    QString narrowDayKey(const SessionDayVenueGroup &day);
    // Whether the day's outline is being loaded, loaded or failed; asks for it first.
    QString dayOutlineState(const SessionDayVenueGroup &day);
    // Starts loading the day's outline unless it is known, on its way or just failed.
    void requestDayOutline(const SessionDayVenueGroup &day);
    // Runs the day's video import unless the importer is busy.
    void importDayVideos(const SessionDayVenueGroup &day);
    QWidget *buildDayCommands(const SessionDayVenueGroup &day);
    // The outline card of the day, loading its outline once per day key.
    QWidget *buildDayTrackHero(const SessionDayVenueGroup &day);
    std::shared_ptr<const TrackLayoutBestLaps> bestLaps() { return m_host.bestLaps(); }

    Host m_host;
    SessionWorkspaceSort m_daySort;
    std::vector<SessionRecordingSummary> m_dayHeaderSessions;
    int m_dayHeaderRevision = 0;
    // The narrow day's page and what it showed when built.
    QPointer<SessionDayPage> m_narrowDay;
    QString m_narrowDayKey;
    QString m_narrowDayForm, m_narrowHeaderKey, m_narrowCardKey;
    std::vector<SessionRecordingSummary> m_narrowDaySessions;
    int m_narrowDayRevision = 0;
    // Day outlines by day key: present once loaded; a failure is shown once and asked again.
    QHash<QString, std::optional<SessionDayTrackOutline>> m_dayOutlines;
    QSet<QString> m_failedDayOutlines;
    bool m_dayImportBusy = false;
    std::optional<bool> m_dayWorkspace; // the day form last built
};

} // namespace quintrel
