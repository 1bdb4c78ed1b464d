#pragma once

#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class RuntimeTrackCatalog;

enum class SessionsLevel { library, day, session, lap };
enum class SessionLibraryView { trackDays, fastestLaps };
// The detail page's tabs as it reports them.
enum class SessionDetailTab { view, sync, manage, exportVideo };

// A day opens as a workspace with its inspector beside the sessions when the width divided by
// the text scale is at least 760, else as a narrow page.
bool sessionDayUsesWorkspace(double width, double textScale);

// The library's filter bar: one line with labels from 820 (width over text scale); below it the
// view choice on a line of its own when the library area is at least 400 high, else one
// compact line of icons.
enum class SessionsFilterBarArrangement { wide, stacked, compact };
SessionsFilterBarArrangement sessionsFilterBarArrangement(double width, double textScale, double areaHeight);

// A lap's number and its start on the session clock, joined by "-".
QString sessionLapKey(const SessionLapSummary &lap);
// The lap of a re-timed session (a moved start line; a new layout leaves the day) that stands
// where `was` stood: the one of the same key, else the one covering most of its time (then the
// same number, then the nearer start); none when no lap covers any of it.
std::optional<SessionLapSummary> sessionLapAfterRetiming(const SessionLapSummary &was, const QList<SessionLapSummary> &laps);
// The sessions of a day, latest start first.
std::vector<SessionRecordingSummary> sessionsNewestFirst(const std::vector<SessionRecordingSummary> &sessions);
// The day with the same ids and names and its sessions newest first.
SessionDayVenueGroup chronologicalDay(const SessionDayVenueGroup &day);

// Where the sessions page stands: the open day, session and lap and the selections, held as
// keys and resolved against the current list on every build. Keys that stop resolving fall
// back one level at a time. No widgets: the page rebuilds from it.
class SessionsPagePlaces {
public:
    using SessionList = std::shared_ptr<const std::vector<SessionRecordingSummary>>;

    // canOpenLaps: a lap analysis factory exists; without one a lap key shows the session.
    SessionsPagePlaces(const RuntimeTrackCatalog &catalog, bool canOpenLaps);

    // A new list: corrects the keys (a vanished day goes back to the library, a vanished
    // session to its day, a re-timed lap to the lap that took its place, a vanished lap to its
    // session) and gives the pending session to open, when the list can answer it.
    std::optional<QString> setSessions(SessionList sessions, bool loading);
    const SessionList &sessions() const { return m_sessions; }

    SessionsLevel level() const;
    // "library.trackDays", "library.fastestLaps", "day", "session", "session.review", ... "lapAnalysis".
    QString place() const;

    const std::optional<SessionDayVenueGroup> &openDay() const { return m_day; }
    const SessionRecordingSummary *openSession() const;
    std::optional<SessionLapSummary> openLap() const;
    // The inspected session of the open day: the one asked for, else the newest.
    const SessionRecordingSummary *inspectedSession() const;

    SessionLibraryView view() const { return m_view; }
    const std::optional<QString> &selectedDayKey() const { return m_selectedDayKey; }
    const std::optional<QString> &pendingOpenSessionId() const { return m_pendingOpenSessionId; }
    const std::optional<SessionDetailTab> &sessionTab() const { return m_sessionTab; }

    // Each gives whether anything changed.
    bool setView(SessionLibraryView view);
    bool selectDay(const QString &dayKey);
    bool openDayByKey(const QString &dayKey);
    bool openSessionOfDay(const QString &sessionId);
    bool inspectSession(const QString &sessionId);
    bool openLapByKey(const QString &lapKey);
    void returnToLibrary();
    void returnToDay();
    void returnToSession();
    void setSessionTab(std::optional<SessionDetailTab> tab) { m_sessionTab = tab; }

    enum class OpenById { opened, pending, notFound };
    // Any session of the library; held pending while the list is loading or empty.
    OpenById openSessionById(const QString &sessionId, bool loading);

private:
    void resolve();
    const SessionRecordingSummary *findInList(const QString &id) const;

    const RuntimeTrackCatalog &m_catalog;
    bool m_canOpenLaps;
    SessionList m_sessions;
    SessionLibraryView m_view = SessionLibraryView::trackDays;
    std::optional<QString> m_openDayKey;
    std::optional<QString> m_openSessionId;
    std::optional<QString> m_openLapKey;
    std::optional<QString> m_inspectedSessionId;
    std::optional<QString> m_selectedDayKey;
    std::optional<QString> m_pendingOpenSessionId;
    std::optional<SessionDetailTab> m_sessionTab;
    std::optional<SessionDayVenueGroup> m_day; // the open day, its sessions newest first
};

} // namespace quintrel
