#pragma once

// The library level of the sessions page: the filter bar over the track-days or fastest-laps
// table, with the highlighted day's or record's inspector. It keeps the library's own state
// (filter text, sorts, grouping, inspected record) while other levels show, and builds its
// workbench parts or brings the kept ones up to date.

#include "apps/desktop/features/sessions/fastest_lap_entries.h"
#include "apps/desktop/features/sessions/presentation/sessions_level_workbench.h"
#include "apps/desktop/features/sessions/presentation/sessions_page_parts.h"
#include "apps/desktop/features/sessions/session_day_rows.h"
#include "apps/desktop/features/sessions/session_library_view_model.h"
#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "quintrel_core/features/session/domain/session_track_record.h"
#include "quintrel_core/features/session/domain/track_layout_records_cache.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QWidget;

namespace quintrel {

class DesktopDataGrid;
class LocalizationService;

class SessionsLibraryLevel final : public QObject {
    Q_OBJECT
public:
    // What the level reads of the sessions page and asks of it.
    struct Host {
        QWidget *page = nullptr; // required; its size arranges the level, and dialogs open over it
        LocalizationService *localization = nullptr; // required
        SessionLibraryViewModel *viewModel = nullptr; // required
        SessionsPagePlaces *places = nullptr; // required
        TrackLayoutRecordsCache *records = nullptr; // required
        std::shared_ptr<bool> alive; // required; false once the page goes
        // Whether a log import can be asked for, and whether one runs.
        bool canImport = false;
        std::function<bool()> importing;
        std::function<void()> importSessions;
        // The export dialogs; none offers no export.
        std::function<void(QWidget *, SessionsDataExportKind, QList<SessionRecordingSummary>)> exportData;
        std::function<void()> scheduleRebuild;
        std::function<void(const QString &dayKey)> openDay;
        std::function<void(const QString &sessionId)> openSessionById;
        // The track-days rows under the level's filter and sort.
        std::function<const std::vector<SessionDayRow> &()> dayRows;
        // A track day's inspector that opens the day.
        std::function<QWidget *(const SessionDayRow *row, bool stacked, std::function<void()> onOpen)> dayInspector;
        // Updates the level's workbench in place while it shows the same form, else makes one.
        std::function<QWidget *(const QString &form, SessionsLevelWorkbench::Parts, DesktopWorkbench::Keys)> placeLevel;
    };

    explicit SessionsLibraryLevel(Host host, QObject *parent = nullptr);

    // The library's workbench, made or updated in place; the new one when it was made.
    QWidget *place();
    // The view and language shown: another form is another workbench.
    QString form() const;
    const QString &query() const { return m_query; }
    const SessionTableSort &sort() const { return m_sort; }
    // The filter field while the level shows; none once its workbench went.
    QLineEdit *filter() const { return m_filter; }
    // The page took the level's workbench away.
    void workbenchGone()
    {
        m_filter = nullptr;
        m_filterStrip = nullptr;
        m_placedGroupByShown.reset();
    }
    // Whether the filter bar, as arranged, no longer fits the page.
    bool filterBarOutgrown() const;
    // Re-arranges the filter bar's own widgets to fit the page: they stay, and with them the
    // focus and the filter's text and cursor.
    void fitFilterBar();
    // Whether the page's height now shows the fastest-laps table with its group-by control, or
    // without, unlike as placed.
    bool benchOutgrown() const;
    // Another language measures the one-row filter bar again.
    void forgetFilterBarWidth() { m_wideFilterBarWidth.reset(); }

private:
    QString libraryForm() const { return form(); }
    QString statePanelKey(bool trackDays) const;
    bool libraryExportable() const;
    SessionsFilterBarArrangement filterArrangementNow() const;
    QWidget *buildFilterBar(QWidget *parent);
    QWidget *makeFilterBar(QWidget *parent);
    void arrangeFilterBar(QWidget &strip, SessionsFilterBarArrangement arrangement);
    bool groupByShown() const;
    QWidget *buildStatePanel(bool trackDays, QWidget *parent = nullptr);
    QWidget *buildTrackDaysBench(const std::vector<SessionDayRow> &rows, QWidget *parent);
    void fillTrackDaysGrid(DesktopDataGrid &grid, const std::vector<SessionDayRow> &rows);
    QWidget *buildFastestLapsBench(const std::vector<FastestLapEntry> &entries, const SessionTrackRecord *inspected);
    void fillFastestLapsGrid(DesktopDataGrid &grid, const std::vector<FastestLapEntry> &entries, const SessionTrackRecord &inspected);
    void setRecordsGrouping(SessionTrackRecordGrouping grouping);
    void openFastestLap(const SessionTrackRecord &record);
    QWidget *buildRecordInspector(const SessionTrackRecord *record, bool stacked);
    bool ready() const;
    int width() const;
    int height() const;

    Host m_host;
    QLineEdit *m_filter = nullptr;
    // The fastest-laps grid's records by row key, filled again with each update in place.
    std::shared_ptr<QHash<QString, SessionTrackRecord>> m_recordsOfGrid;
    QString m_query;
    SessionTableSort m_sort{SessionTableColumn::date, false};
    std::optional<QString> m_inspectedRecordKey;
    std::optional<QString> m_inspectedRecordSessionId;
    SessionTrackRecordGrouping m_grouping = SessionTrackRecordGrouping::track;
    FastestLapSort m_recordSort{FastestLapColumn::time, true};
    // The fastest-lap entries and what they were built from.
    std::vector<FastestLapEntry> m_entries;
    std::shared_ptr<const std::vector<SessionTrackRecord>> m_entriesRecords;
    QString m_entriesQuery;
    SessionTrackRecordGrouping m_entriesGrouping = SessionTrackRecordGrouping::track;
    FastestLapSort m_entriesSort{FastestLapColumn::time, true};
    QPointer<QWidget> m_filterStrip; // the filter bar while the level shows
    std::optional<SessionsFilterBarArrangement> m_filterArrangement; // as the filter bar was last arranged
    std::optional<bool> m_placedGroupByShown; // as the fastest-laps table was placed
    // The width the one-row filter bar needs in the current language, once measured: a row
    // wider than the page takes the narrower arrangement instead of clipping its toggle.
    std::optional<int> m_wideFilterBarWidth;
    int m_filterStripWidth = 0; // as the page last placed it
};

} // namespace quintrel
