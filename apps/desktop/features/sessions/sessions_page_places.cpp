/*
 * Keeps the sessions page's position as keys and turns them into a day, session and lap against
 * the latest list. Opening and returning change the keys; resolve then rebuilds m_day from the
 * open day key wherever that key or the list has changed, and openSession and openLap search
 * inside m_day on each call. level and place are derived from those lookups, so a key that matches
 * nothing shows the level above it. setSessions also repairs the keys themselves when a new list
 * arrives.
 */
#include "apps/desktop/features/sessions/sessions_page_places.h"

#include "quintrel_core/platform/logging/app_log.h"

#include <algorithm>
#include <cstdlib>

namespace quintrel {

bool sessionDayUsesWorkspace(double width, double textScale)
{
    // A width of 1140 at text scale 1.5 gives exactly 760 and still counts as a workspace. A scale
    // of zero or less is taken as 1, which also keeps the division defined.
    return width / (textScale > 0 ? textScale : 1.0) >= 760;
}

SessionsFilterBarArrangement sessionsFilterBarArrangement(double width, double textScale, double areaHeight)
{
    // Height matters only below the limit: 1200 at scale 1.5 gives 800, so an area 400 high is
    // stacked and one 399 high is compact.
    if (width / (textScale > 0 ? textScale : 1.0) >= 820)
        return SessionsFilterBarArrangement::wide;
    return areaHeight >= 400 ? SessionsFilterBarArrangement::stacked : SessionsFilterBarArrangement::compact;
}

QString sessionLapKey(const SessionLapSummary &lap)
{
    // Lap 3 started at 125000 gives "3-125000". A change to either number gives another key, which
    // is why setSessions has to carry an open lap over a re-timing.
    return QStringLiteral("%1-%2").arg(lap.number).arg(lap.startedAtMs);
}

std::optional<SessionLapSummary> sessionLapAfterRetiming(const SessionLapSummary &was, const QList<SessionLapSummary> &laps)
{
    // An exact key wins before any overlap is measured, even if another lap now covers more of the
    // old time.
    const QString key = sessionLapKey(was);
    for (const SessionLapSummary &lap : laps) {
        if (sessionLapKey(lap) == key)
            return lap;
    }
    // A lap without length still stands at its start.
    const qint64 wasEnd = std::max(was.endedAtMs, was.startedAtMs + 1);
    const SessionLapSummary *found = nullptr;
    qint64 foundOverlap = 0;
    // Used only to break a tie between equal overlaps. If neither the number nor the start
    // distance decides, the lap found first stays.
    const auto nearer = [&](const SessionLapSummary &a, const SessionLapSummary &b) {
        if ((a.number == was.number) != (b.number == was.number))
            return a.number == was.number;
        return std::abs(a.startedAtMs - was.startedAtMs) < std::abs(b.startedAtMs - was.startedAtMs);
    };
    for (const SessionLapSummary &lap : laps) {
        const qint64 end = std::max(lap.endedAtMs, lap.startedAtMs + 1);
        // For an old lap from 100000 to 190000, a lap from 60000 to 120000 overlaps by 20000 and
        // one from 120000 to 210000 by 70000, so the second is taken. Laps that only touch give 0
        // and are passed over.
        const qint64 overlap = std::min(end, wasEnd) - std::max(lap.startedAtMs, was.startedAtMs);
        if (overlap <= 0)
            continue;
        if (!found || overlap > foundOverlap || (overlap == foundOverlap && nearer(lap, *found))) {
            found = &lap;
            foundOverlap = overlap;
        }
    }
    if (!found)
        return std::nullopt;
    return *found;
}

std::vector<SessionRecordingSummary> sessionsNewestFirst(const std::vector<SessionRecordingSummary> &sessions)
{
    std::vector<SessionRecordingSummary> sorted = sessions;
    // The stable sort keeps sessions with the same start in their incoming order, so rows don't
    // swap places between rebuilds.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) { return a.startedAt > b.startedAt; });
    return sorted;
}

SessionDayVenueGroup chronologicalDay(const SessionDayVenueGroup &day)
{
    SessionDayVenueGroup copy = day;
    copy.sessions = sessionsNewestFirst(day.sessions);
    return copy;
}

// Starts with an empty list instead of a null pointer; setSessions keeps to this, so the other
// methods dereference m_sessions without a check.
SessionsPagePlaces::SessionsPagePlaces(const RuntimeTrackCatalog &catalog, bool canOpenLaps)
    : m_catalog(catalog)
    , m_canOpenLaps(canOpenLaps)
    , m_sessions(std::make_shared<const std::vector<SessionRecordingSummary>>())
{
}

const SessionRecordingSummary *SessionsPagePlaces::findInList(const QString &id) const
{
    for (const SessionRecordingSummary &s : *m_sessions) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

void SessionsPagePlaces::resolve()
{
    // Cleared first, so a key that finds no day leaves none behind. The key itself stays; dropping
    // it is left to setSessions.
    m_day.reset();
    if (m_openDayKey) {
        if (auto day = findDayVenueGroup(*m_sessions, *m_openDayKey, m_catalog))
            m_day = chronologicalDay(*day);
    }
}

std::optional<QString> SessionsPagePlaces::setSessions(SessionList sessions, bool loading)
{
    // Copied before the list is replaced: resolve rebuilds m_day, and the old lap's times could no
    // longer be looked up afterwards.
    const std::optional<SessionLapSummary> wasOpenLap = openLap();
    m_sessions = sessions ? std::move(sessions) : std::make_shared<const std::vector<SessionRecordingSummary>>();
    resolve();
    if (m_openDayKey) {
        if (!m_day) {
            m_openDayKey.reset();
            m_openSessionId.reset();
            m_inspectedSessionId.reset();
        } else {
            const auto inDay = [this](const std::optional<QString> &id) {
                return id && std::any_of(m_day->sessions.begin(), m_day->sessions.end(),
                                 [&](const SessionRecordingSummary &s) { return s.id == *id; });
            };
            // The session is settled before the lap, because openLap searches the laps of the open
            // session.
            if (m_openSessionId && !inDay(m_openSessionId)) {
                m_openSessionId.reset();
                m_openLapKey.reset();
            }
            // A re-timing moves the open lap's number or start: the lap page follows the lap.
            if (const SessionRecordingSummary *session = openSession(); session && wasOpenLap && !openLap()) {
                if (const auto again = sessionLapAfterRetiming(*wasOpenLap, session->laps))
                    m_openLapKey = sessionLapKey(*again);
            }
            // Has to come after the re-timing step above, which needs the old place; run earlier,
            // it would drop the key of a lap that only moved.
            if (!m_openSessionId || !openLap())
                m_openLapKey.reset();
            // The day's sessions are sorted newest first, so the front one is the newest.
            if (!inDay(m_inspectedSessionId) && !m_day->sessions.empty())
                m_inspectedSessionId = m_day->sessions.front().id;
        }
    }
    // The id is handed out but stays pending here; openSessionById clears it once it can search
    // the list.
    if (m_pendingOpenSessionId && !loading)
        return m_pendingOpenSessionId;
    return std::nullopt;
}

const SessionRecordingSummary *SessionsPagePlaces::openSession() const
{
    if (!m_day || !m_openSessionId)
        return nullptr;
    // The pointer leads into m_day, so it is good only until the next resolve.
    for (const SessionRecordingSummary &s : m_day->sessions) {
        if (s.id == *m_openSessionId)
            return &s;
    }
    return nullptr;
}

std::optional<SessionLapSummary> SessionsPagePlaces::openLap() const
{
    const SessionRecordingSummary *session = openSession();
    if (!session || !m_openLapKey)
        return std::nullopt;
    for (const SessionLapSummary &lap : session->laps) {
        if (sessionLapKey(lap) == *m_openLapKey)
            return lap;
    }
    return std::nullopt;
}

const SessionRecordingSummary *SessionsPagePlaces::inspectedSession() const
{
    if (!m_day || m_day->sessions.empty())
        return nullptr;
    // An id that matches no session of the day falls through to the newest one, and the stored id
    // is left as it is.
    if (m_inspectedSessionId) {
        for (const SessionRecordingSummary &s : m_day->sessions) {
            if (s.id == *m_inspectedSessionId)
                return &s;
        }
    }
    return &m_day->sessions.front();
}

SessionsLevel SessionsPagePlaces::level() const
{
    if (!m_day)
        return SessionsLevel::library;
    if (!openSession())
        return SessionsLevel::day;
    // Without lap pages an open lap key is kept but the level stays at the session.
    if (m_canOpenLaps && openLap())
        return SessionsLevel::lap;
    return SessionsLevel::session;
}

QString SessionsPagePlaces::place() const
{
    switch (level()) {
    case SessionsLevel::library:
        return m_view == SessionLibraryView::trackDays ? QStringLiteral("library.trackDays")
                                                        : QStringLiteral("library.fastestLaps");
    case SessionsLevel::day:
        return QStringLiteral("day");
    case SessionsLevel::lap:
        return QStringLiteral("lapAnalysis");
    case SessionsLevel::session:
        break;
    }
    // No tab reported yet gives the plain "session", distinct from the review tab's
    // "session.review".
    if (!m_sessionTab)
        return QStringLiteral("session");
    switch (*m_sessionTab) {
    case SessionDetailTab::view:
        return QStringLiteral("session.review");
    case SessionDetailTab::sync:
        return QStringLiteral("session.sync");
    case SessionDetailTab::manage:
        return QStringLiteral("session.manage");
    case SessionDetailTab::exportVideo:
        break;
    }
    return QStringLiteral("session.export");
}

bool SessionsPagePlaces::setView(SessionLibraryView view)
{
    if (view == m_view)
        return false;
    AppLog::of("desktop.sessions")
        .info(QStringLiteral("Library view changed."),
            {{"from", m_view == SessionLibraryView::trackDays ? "trackDays" : "fastestLaps"},
                {"to", view == SessionLibraryView::trackDays ? "trackDays" : "fastestLaps"}});
    m_view = view;
    return true;
}

bool SessionsPagePlaces::selectDay(const QString &dayKey)
{
    if (m_selectedDayKey == dayKey)
        return false;
    m_selectedDayKey = dayKey;
    return true;
}

bool SessionsPagePlaces::openDayByKey(const QString &dayKey)
{
    // Looked up before any key is touched, so an unknown day leaves the page where it was.
    auto day = findDayVenueGroup(*m_sessions, dayKey, m_catalog);
    if (!day)
        return false;
    m_selectedDayKey = dayKey;
    m_openDayKey = dayKey;
    m_openSessionId.reset();
    const auto sorted = sessionsNewestFirst(day->sessions);
    m_inspectedSessionId = sorted.empty() ? std::nullopt : std::optional<QString>(sorted.front().id);
    m_sessionTab.reset();
    // Comes last because it reads the open day key set above.
    resolve();
    return true;
}

bool SessionsPagePlaces::openSessionOfDay(const QString &sessionId)
{
    // Checked before the keys are set: without an open day, or with an id the list lacks, nothing
    // changes.
    if (!m_day || !findInList(sessionId))
        return false;
    m_inspectedSessionId = sessionId;
    m_openSessionId = sessionId;
    // A lap key belongs to the session that was open before.
    m_openLapKey.reset();
    return openSession() != nullptr;
}

bool SessionsPagePlaces::inspectSession(const QString &sessionId)
{
    if (m_inspectedSessionId == sessionId)
        return false;
    m_inspectedSessionId = sessionId;
    return true;
}

bool SessionsPagePlaces::openLapByKey(const QString &lapKey)
{
    const SessionRecordingSummary *session = openSession();
    if (!session)
        return false;
    // Only a key that names a lap of the open session is stored.
    for (const SessionLapSummary &lap : session->laps) {
        if (sessionLapKey(lap) == lapKey) {
            m_openLapKey = lapKey;
            return true;
        }
    }
    return false;
}

void SessionsPagePlaces::returnToLibrary()
{
    // The selected day is kept, so the library can still mark it. With the open key gone, resolve
    // empties m_day.
    m_openDayKey.reset();
    m_openSessionId.reset();
    m_openLapKey.reset();
    m_sessionTab.reset();
    resolve();
}

void SessionsPagePlaces::returnToDay()
{
    // The open day key is unchanged, so m_day stays valid and needs no resolve; the inspected
    // session stays too.
    m_openSessionId.reset();
    m_openLapKey.reset();
    m_sessionTab.reset();
}

void SessionsPagePlaces::returnToSession()
{
    m_openLapKey.reset();
}

SessionsPagePlaces::OpenById SessionsPagePlaces::openSessionById(const QString &sessionId, bool loading)
{
    // An empty list is treated like one still loading: the id waits until setSessions gives it
    // back.
    if (loading || m_sessions->empty()) {
        m_pendingOpenSessionId = sessionId;
        return OpenById::pending;
    }
    // Cleared before the search, so an id that isn't found is reported once and not tried again
    // with the next list.
    m_pendingOpenSessionId.reset();
    // Walks the grouped days instead of the flat list, because the day's key is needed along with
    // the session.
    for (const SessionMonthGroup &month : groupSessionsByMonth(*m_sessions, m_catalog)) {
        for (const SessionDayVenueGroup &day : month.days) {
            for (const SessionRecordingSummary &s : day.sessions) {
                if (s.id != sessionId)
                    continue;
                AppLog::of("desktop.sessions")
                    .debug(QStringLiteral("Session opened from elsewhere."), {{"sessionId", sessionId.toStdString()}});
                const QString key = day.key();
                m_selectedDayKey = key;
                m_openDayKey = key;
                m_inspectedSessionId = sessionId;
                m_openSessionId = sessionId;
                m_openLapKey.reset();
                m_sessionTab.reset();
                resolve();
                return OpenById::opened;
            }
        }
    }
    AppLog::of("desktop.sessions")
        .info(QStringLiteral("Session to open is no longer in the library."), {{"sessionId", sessionId.toStdString()}});
    return OpenById::notFound;
}

} // namespace quintrel
