/*
 * Reduces a list of sessions to the fastest lap per car and track layout, then groups those
 * records for display. sessionTrackRecords takes the best counting lap of each session, collects
 * it in one TrackRecordVenue per layout key, sorts the venues and lets each append its records.
 * While collecting, the venues only point at the caller's sessions; the copies are made when the
 * records are appended. groupSessionTrackRecords works on the finished records and keeps their
 * order within each group.
 */
#include "quintrel_core/features/session/domain/session_track_record.h"

#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_core/features/session/domain/session_track_layout.h"
#include "quintrel_core/features/session/domain/track_layout_best_laps.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QHash>

#include <algorithm>
#include <map>

namespace quintrel {

namespace {

using std::chrono::milliseconds;

// Invalid UTF-8 in a name or id is replaced instead of making dump throw.
QString jsonListText(const Json &list)
{
    return fromStd(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A missing text becomes JSON null, which keeps it apart from an empty string in the keys.
Json optionalRecordText(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json(nullptr);
}

// The prefixes keep ids and names apart: car id "7" gives "id:7", while a car without an id named
// " 7 " gives "name:7". Sessions of one car with and without an id therefore count as two cars.
QString carKey(const SessionRecordingSummary &session)
{
    if (!session.carId.isEmpty())
        return QStringLiteral("id:") + session.carId;
    return QStringLiteral("name:") + session.carName.trimmed().toLower();
}

struct HeldRecord {
    SessionLapSummary lap;
    // Borrowed from the vector given to sessionTrackRecords, which must stay unchanged until
    // appendRecords has copied the session.
    const SessionRecordingSummary *session;
};

// Of equal laps the one driven first keeps the record.
bool beatsRecord(const HeldRecord &held, const SessionRecordingSummary &session, const SessionLapSummary &lap)
{
    if (lap.duration() != held.lap.duration())
        return lap.duration() < held.lap.duration();
    return session.startedAt < held.session->startedAt;
}

// One track layout while its records are collected.
class TrackRecordVenue {
public:
    TrackRecordVenue(TrackLayoutKey key, milliseconds best)
        : m_key(std::move(key))
        , m_best(best)
    {
    }

    const TrackLayoutKey &key() const { return m_key; }
    // Valid only after the first add, which sets the value; sessionTrackRecords calls add right
    // after creating a venue.
    const QDateTime &latestStart() const { return *m_latestStart; }

    void add(const SessionRecordingSummary &session, const SessionLapSummary &lap, const RuntimeTrackCatalog &catalog)
    {
        // The names shown come from the latest session. With equal start times the one added first
        // keeps them.
        if (!m_latestStart || session.startedAt > *m_latestStart) {
            m_latestStart = session.startedAt;
            m_trackName = session.trackName;
            m_layoutName = historyLayoutName(session, resolveTrackLayout(session.trackId, session.layoutId, catalog), catalog);
        }
        // Keeps m_best at or below every lap added: a known best of 90000 ms and a lap of 89500 ms
        // give 89500.
        if (lap.duration() < m_best)
            m_best = lap.duration();
        const QString car = carKey(session);
        const auto found = m_carIndex.constFind(car);
        if (found == m_carIndex.constEnd()) {
            // The size before the push is the index of the new entry, so this must come before
            // push_back.
            m_carIndex.insert(car, m_held.size());
            m_held.push_back({car, {lap, &session}});
        } else if (beatsRecord(m_held[*found].second, session, lap)) {
            m_held[*found].second = {lap, &session};
        }
    }

    void appendRecords(std::vector<SessionTrackRecord> &out) const
    {
        std::vector<SessionTrackRecord> records;
        records.reserve(m_held.size());
        // m_best is read only now, after all sessions were added, so every record of the layout
        // carries the same final value.
        for (const auto &[car, held] : m_held)
            records.push_back({m_key.trackId, m_trackName, m_key.layoutId, m_layoutName, car, *held.session, held.lap, m_best});
        // Ties go to the earlier session, the same rule as in beatsRecord.
        std::stable_sort(records.begin(), records.end(), [](const SessionTrackRecord &a, const SessionTrackRecord &b) {
            if (a.lap.duration() != b.lap.duration())
                return a.lap.duration() < b.lap.duration();
            return a.session.startedAt < b.session.startedAt;
        });
        std::move(records.begin(), records.end(), std::back_inserter(out));
    }

private:
    TrackLayoutKey m_key;
    milliseconds m_best;
    std::vector<std::pair<QString, HeldRecord>> m_held; // by car key, in insertion order
    QHash<QString, size_t> m_carIndex;
    std::optional<QDateTime> m_latestStart;
    QString m_trackName;
    std::optional<QString> m_layoutName;
};

} // namespace

QString SessionTrackRecord::key() const
{
    return jsonListText(Json::array({toStd(trackId), optionalRecordText(layoutId), toStd(carKey)}));
}

QString SessionTrackRecord::displayName() const
{
    return venueDisplayName(trackName, layoutName);
}

std::vector<SessionTrackRecord> sessionTrackRecords(const std::vector<SessionRecordingSummary> &sessions,
                                                    const TrackLayoutBestLaps &bestLaps)
{
    std::vector<TrackRecordVenue> venues;
    std::map<std::pair<std::optional<QString>, QString>, size_t> venueIndex;
    for (const auto &session : sessions) {
        // A session without a counting lap is skipped before its venue is created, so no venue is
        // left without a lap.
        const auto lap = bestCountingLap(session);
        if (!lap)
            continue;
        TrackLayoutKey key = bestLaps.keyOf(session.trackId, session.layoutId);
        // The map copies the strings out of key, which can therefore still be moved into the venue
        // below.
        auto [it, inserted] = venueIndex.try_emplace({key.layoutId, key.trackId}, venues.size());
        // Without a known best for the layout, this first lap serves as the starting value, and
        // add lowers it if a faster one follows.
        if (inserted)
            venues.emplace_back(std::move(key), bestLaps.bestAt(session.trackId, session.layoutId).value_or(lap->duration()));
        venues[it->second].add(session, *lap, bestLaps.catalog());
    }

    // Sorting makes the indices in venueIndex stale, so it has to wait until all sessions are
    // added. The ids break ties between equal start times, with a missing layout id ordered like
    // an empty one.
    std::stable_sort(venues.begin(), venues.end(), [](const TrackRecordVenue &a, const TrackRecordVenue &b) {
        if (a.latestStart() != b.latestStart())
            return a.latestStart() > b.latestStart();
        if (a.key().trackId != b.key().trackId)
            return a.key().trackId < b.key().trackId;
        return a.key().layoutId.value_or(QString()) < b.key().layoutId.value_or(QString());
    });

    std::vector<SessionTrackRecord> records;
    for (const auto &venue : venues)
        venue.appendRecords(records);
    return records;
}

std::vector<SessionTrackRecordGroup> groupSessionTrackRecords(const std::vector<SessionTrackRecord> &records,
                                                              SessionTrackRecordGrouping grouping)
{
    if (grouping == SessionTrackRecordGrouping::none)
        return {SessionTrackRecordGroup{QString(), std::nullopt, records}};

    std::vector<SessionTrackRecordGroup> groups;
    QHash<QString, size_t> groupIndex;
    // For car groups: the record whose session started last names the group.
    std::vector<const SessionTrackRecord *> latest;
    for (const auto &record : records) {
        // The track key leaves out the car, so all cars of one layout fall into the same group.
        const QString key = grouping == SessionTrackRecordGrouping::track
            ? jsonListText(Json::array({toStd(record.trackId), optionalRecordText(record.layoutId)}))
            : record.carKey;
        auto found = groupIndex.constFind(key);
        if (found == groupIndex.constEnd()) {
            found = groupIndex.insert(key, groups.size());
            groups.push_back({key, std::nullopt, {}});
            // Runs parallel to groups: entry i belongs to group i. The pointers refer to the
            // caller's records, not to the copies in the groups.
            latest.push_back(&record);
            if (grouping == SessionTrackRecordGrouping::track)
                groups.back().title = record.displayName();
        } else if (record.session.startedAt > latest[*found]->session.startedAt) {
            latest[*found] = &record;
        }
        groups[*found].records.push_back(record);
    }
    // Car titles wait until all records are seen, since sessions with the same car id can carry
    // different car names and the latest one counts.
    if (grouping == SessionTrackRecordGrouping::car) {
        for (size_t i = 0; i < groups.size(); ++i)
            groups[i].title = latest[i]->session.carName;
    }
    return groups;
}

} // namespace quintrel
