/*
 * Turns a flat list of sessions into months holding day-and-venue groups, and works out totals and
 * best laps for them. Grouping resolves each session's layout through the catalogue, builds a text
 * key from day, track and resolved layout, and appends a copy of the session to the group with
 * that key. A group's key() rebuilds the same text from its own fields, which is how
 * findDayVenueGroup recognises it. Best laps are computed from the stored sessions on each call,
 * not cached.
 */
#include "quintrel_core/features/session/domain/session_history_grouping.h"

#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <utility>

namespace quintrel {

namespace {

// Grouping and SessionDayVenueGroup::key both go through here, so a change of format reaches both
// sides at once. A missing layout leaves the key ending in a dash.
QString dayVenueKey(QDate date, const QString &trackId, const std::optional<QString> &layoutId)
{
    return QString::number(date.year()) + u'-' + QString::number(date.month()) + u'-' + QString::number(date.day())
        + u'-' + trackId + u'-' + layoutId.value_or(QString());
}

} // namespace

std::optional<SessionLapSummary> bestCountingLap(const SessionRecordingSummary &session)
{
    std::optional<SessionLapSummary> best;
    for (const auto &lap : session.laps) {
        if (lap.type == SessionLapType::timed && (!best || lap.duration() < best->duration()))
            best = lap;
    }
    return best;
}

DaySessionSummary DaySessionSummary::fromSessions(const std::vector<SessionRecordingSummary> &sessions)
{
    DaySessionSummary summary;
    QSet<QString> cars;
    for (const auto &session : sessions) {
        for (const auto &lap : session.laps) {
            if (lap.type == SessionLapType::timed)
                ++summary.timedLapCount;
            // Laps of every type add to the time, but only timed ones are counted: one untimed lap
            // of 120 s and two timed laps of 90 s give 2 laps and 300 s.
            summary.timeOnTrack += lap.duration();
        }
        // The set counts distinct cars, so two sessions with the same carId add one.
        cars.insert(session.carId);
    }
    summary.sessionCount = static_cast<int>(sessions.size());
    summary.carCount = static_cast<int>(cars.size());
    return summary;
}

QString SessionDayVenueGroup::key() const
{
    return dayVenueKey(date, trackId, layoutId);
}

std::optional<SessionLapSummary> SessionDayVenueGroup::bestLap() const
{
    const SessionRecordingSummary *session = bestLapSession();
    return session ? bestCountingLap(*session) : std::nullopt;
}

const SessionRecordingSummary *SessionDayVenueGroup::bestLapSession() const
{
    // The result points into this group's own sessions, so it is valid only while that vector is
    // unchanged. The null pointer also marks that best holds no lap yet; its initial zero is never
    // compared.
    const SessionRecordingSummary *bestSession = nullptr;
    std::chrono::milliseconds best{0};
    for (const auto &session : sessions) {
        const auto lap = bestCountingLap(session);
        if (lap && (!bestSession || lap->duration() < best)) {
            bestSession = &session;
            best = lap->duration();
        }
    }
    return bestSession;
}

QString SessionDayVenueGroup::displayName() const
{
    return venueDisplayName(trackName, layoutName);
}

std::optional<QString> historyLayoutName(const SessionRecordingSummary &session, const ResolvedTrackLayout &resolved,
                                         const RuntimeTrackCatalog &catalog)
{
    if (!resolved.track)
        return sessionLayoutDisplayName(session.trackId, session.layoutId, session.layoutName, catalog);
    // The catalogue's name comes first; the name stored with the session is used only when the
    // catalogue gives no visible one.
    if (auto name = visibleLayoutName(resolved.track->layoutName))
        return name;
    return visibleLayoutName(session.layoutName);
}

std::vector<SessionMonthGroup> groupSessionsByMonth(const std::vector<SessionRecordingSummary> &sessions,
                                                    const RuntimeTrackCatalog &catalog)
{
    std::vector<SessionMonthGroup> months;
    // Both maps hold positions, not pointers, because months and days reallocate as they grow.
    QHash<int, size_t> monthIndex;
    QHash<QString, std::pair<size_t, size_t>> groupIndex;
    // Sessions without a layout resolve by track id alone; ask the catalogue once per track.
    QHash<QString, ResolvedTrackLayout> resolvedByTrack;

    for (const auto &session : sessions) {
        const QDate date = session.startedAt.date();
        // Gives each calendar month its own number across years: December 2023 is 24288 and
        // January 2024 is 24289.
        const int monthKey = date.year() * 12 + date.month();
        auto monthIt = monthIndex.constFind(monthKey);
        if (monthIt == monthIndex.constEnd()) {
            monthIt = monthIndex.insert(monthKey, months.size());
            months.emplace_back();
        }
        SessionMonthGroup &month = months[*monthIt];

        // resolved points either at this local, for a session naming its layout, or into the
        // per-track cache. The cache entry is used only within this pass, before another insert
        // could move it.
        ResolvedTrackLayout named;
        const ResolvedTrackLayout *resolved = &named;
        if (session.layoutId && !session.layoutId->isEmpty()) {
            named = resolveTrackLayout(session.trackId, session.layoutId, catalog);
        } else {
            auto cached = resolvedByTrack.constFind(session.trackId);
            if (cached == resolvedByTrack.constEnd())
                cached = resolvedByTrack.insert(session.trackId, resolveTrackLayout(session.trackId, std::nullopt, catalog));
            resolved = &*cached;
        }

        // The resolved layout id goes into the key, so a session that names no layout joins those
        // that name the one its track resolves to.
        const QString key = dayVenueKey(date, session.trackId, resolved->key.layoutId);
        auto groupIt = groupIndex.constFind(key);
        if (groupIt == groupIndex.constEnd()) {
            groupIt = groupIndex.insert(key, {*monthIt, month.days.size()});
            // Track name and layout name come from the first session of the group; later sessions
            // with other spellings do not change them.
            month.days.push_back(SessionDayVenueGroup{date, session.trackId, session.trackName, resolved->key.layoutId,
                                                      historyLayoutName(session, *resolved, catalog), {}});
        }
        months[groupIt->first].days[groupIt->second].sessions.push_back(session);
    }
    return months;
}

std::optional<SessionDayVenueGroup> findDayVenueGroup(const std::vector<SessionRecordingSummary> &sessions,
                                                      const QString &key, const RuntimeTrackCatalog &catalog)
{
    // The whole grouping is rebuilt for each lookup, since keys depend on how the catalogue
    // resolves layouts. The result is a temporary owned by this loop, so the matching group can be
    // moved out instead of copied.
    for (auto &month : groupSessionsByMonth(sessions, catalog)) {
        for (auto &group : month.days) {
            if (group.key() == key)
                return std::move(group);
        }
    }
    return std::nullopt;
}

} // namespace quintrel
