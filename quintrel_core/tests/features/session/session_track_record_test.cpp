/*
 * Checks how a list of sessions becomes personal records, one for each layout and car, and how
 * those records are grouped and cached. A best-lap table is built from the sessions and the
 * catalogue, sessionTrackRecords picks the records with its help, and groupSessionTrackRecords
 * arranges them by track or car. The cache wraps the first two steps and rebuilds when the list or
 * the catalogue changes. All tests share the sessions from library(), so a change there moves many
 * expectations.
 */
#include "quintrel_core/features/session/domain/session_track_record.h"
#include "quintrel_core/features/session/domain/track_layout_best_laps.h"
#include "quintrel_core/features/session/domain/track_layout_records_cache.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;
using namespace std::chrono_literals;

namespace {

// Every session gets an out lap of 1000 ms before its timed lap. It is shorter than any bestMs
// used here, so it would win every record if out laps counted. The minutes place the start within
// one shared day, and a larger number is later.
SessionRecordingSummary driven(const QString &id, const QString &trackId, const std::optional<QString> &layoutId,
                               const QString &carId, const QString &carName, qint64 bestMs, int minutes)
{
    auto s = historySession(id, trackId, layoutId, {2025, 3, 5}, {lap(0, 1000, SessionLapType::out), lap(1, bestMs)}, minutes);
    s.carId = carId;
    s.carName = carName;
    return s;
}

// Newest first, as the library hands them over.
std::vector<SessionRecordingSummary> library()
{
    // The car id is empty, so this car is identified by its name.
    auto newest = driven("n", "T", "gp", "", "Kart", 61000, 300);
    newest.trackName = "Ring (new)";
    return {
        newest,
        driven("u", "U", std::nullopt, "c1", "Hatch", 50000, 300),
        driven("m", "T", std::nullopt, "", "  kart ", 60500, 200), // same car by name, same layout by catalogue
        driven("p", "T", "gp", "c1", "Hatch", 60000, 100),
        driven("q", "T", "gp", "c1", "Hatch renamed", 60000, 50), // equal lap, driven earlier: keeps the record
        driven("club", "T", "club", "c1", "Hatch", 45000, 10),
        historySession("out", "T", "gp", {2025, 3, 5}, {lap(0, 1000, SessionLapType::out)}, 400),
    };
}

// Reduces the records to their session ids, so one comparison checks both which session holds each
// record and the order.
std::vector<QString> ids(const std::vector<SessionTrackRecord> &records)
{
    std::vector<QString> out;
    for (const auto &r : records)
        out.push_back(r.session.id);
    return out;
}

} // namespace

TEST(SessionTrackRecords, OneRecordPerLayoutAndCar)
{
    RuntimeTrackCatalog catalog;
    // The catalogue has to be filled before the table is built, since the session "m" without a
    // layout joins "gp" only through it.
    catalog.replaceTracks(ringLayouts());
    const auto sessions = library();
    const TrackLayoutBestLaps table(sessions, catalog);
    const auto records = sessionTrackRecords(sessions, table);

    // T·gp and U share the latest start and order by track id; the club layout last.
    EXPECT_EQ(ids(records), (std::vector<QString>{"q", "m", "u", "club"}));
    const auto &hatch = records[0];
    EXPECT_EQ(hatch.carKey, "id:c1");
    EXPECT_EQ(hatch.layoutId, "gp");
    EXPECT_EQ(hatch.trackName, "Ring (new)"); // names come from the venue's latest session
    EXPECT_EQ(hatch.displayName(), "Ring (new) \u00B7 Grand Prix");
    EXPECT_EQ(hatch.layoutBest, 60000ms);
    EXPECT_TRUE(hatch.isAllTimeBest());
    EXPECT_EQ(hatch.key(), R"(["T","gp","id:c1"])");

    // The sessions "n" and "m" belong to one car, as "Kart" and "  kart " both reduce to "kart".
    // The record is the faster lap, 60500 against 61000, so it comes from "m". It is not an
    // all-time best because the other car holds the layout at 60000.
    const auto &kart = records[1];
    EXPECT_EQ(kart.carKey, "name:kart");
    EXPECT_EQ(kart.lap.durationMs, 60500);
    EXPECT_FALSE(kart.isAllTimeBest());
    // A missing layout is written as null in the key, which keeps it apart from a layout whose id
    // is the text "null".
    EXPECT_EQ(records[2].key(), R"(["U",null,"id:c1"])");
    EXPECT_EQ(records[2].displayName(), "Ring");

    // Only the copy's lap changes and layoutBest stays at 60000 ms, so a single millisecond is
    // enough to lose the all-time best.
    auto oneSlower = hatch;
    oneSlower.lap.durationMs = 60001;
    EXPECT_FALSE(oneSlower.isAllTimeBest());
}

TEST(SessionTrackRecords, Grouping)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    const auto sessions = library();
    const auto records = sessionTrackRecords(sessions, TrackLayoutBestLaps(sessions, catalog));

    // Without grouping there is exactly one group, even for an empty list, so callers can rely on
    // a first group being there. It has an empty key and no title.
    for (const auto &list : {records, std::vector<SessionTrackRecord>{}}) {
        const auto none = groupSessionTrackRecords(list, SessionTrackRecordGrouping::none);
        ASSERT_EQ(none.size(), 1u);
        EXPECT_EQ(none[0].key, "");
        EXPECT_FALSE(none[0].title);
        EXPECT_EQ(none[0].records, list);
    }

    // The four records fall into three groups, for T with gp, U, and T with club. Groups and their
    // members keep the order of the records.
    const auto byTrack = groupSessionTrackRecords(records, SessionTrackRecordGrouping::track);
    ASSERT_EQ(byTrack.size(), 3u);
    EXPECT_EQ(byTrack[0].key, R"(["T","gp"])");
    EXPECT_EQ(byTrack[0].title, "Ring (new) \u00B7 Grand Prix");
    EXPECT_EQ(ids(byTrack[0].records), (std::vector<QString>{"q", "m"}));
    EXPECT_EQ(byTrack[1].key, R"(["U",null])");

    const auto byCar = groupSessionTrackRecords(records, SessionTrackRecordGrouping::car);
    ASSERT_EQ(byCar.size(), 2u);
    EXPECT_EQ(byCar[0].key, "id:c1");
    EXPECT_EQ(ids(byCar[0].records), (std::vector<QString>{"q", "u", "club"}));
    // A car group is named after its most recently started session: "u" at minute 300, ahead of
    // "q" at 50 and "club" at 10.
    EXPECT_EQ(byCar[0].title, "Hatch"); // u started last
    // The title is the stored name with its spaces; only the key is normalized.
    EXPECT_EQ(byCar[1].title, "  kart ");

    // Of equal starts the earlier record names the group.
    auto tied = records;
    // Gives "q" the start of "u". Both are now the latest of the car, and "q" comes first in the
    // records, so its name "Hatch renamed" becomes the title.
    tied[0].session.startedAt = tied[2].session.startedAt;
    EXPECT_EQ(groupSessionTrackRecords(tied, SessionTrackRecordGrouping::car)[0].title, "Hatch renamed");
}

TEST(TrackLayoutRecordsCache, RebuildsForAnotherListOrCatalogueChange)
{
    RuntimeTrackCatalog catalog;
    catalog.replaceTracks(ringLayouts());
    TrackLayoutRecordsCache cache(catalog);
    // A null list still gives a result that can be dereferenced, and it is empty.
    EXPECT_TRUE(cache.records(nullptr)->empty());

    const auto list = std::make_shared<const std::vector<SessionRecordingSummary>>(library());
    const auto table = cache.bestLaps(list);
    const auto records = cache.records(list);
    EXPECT_EQ(records->size(), 4u);
    // These compare pointers, so they hold only if the cache hands out the same objects again
    // without rebuilding.
    EXPECT_EQ(cache.bestLaps(list), table);
    EXPECT_EQ(cache.records(list), records);

    // Equal contents at another address. The cache goes by the list's identity, so it rebuilds and
    // arrives at equal records in a new object.
    const auto sameContents = std::make_shared<const std::vector<SessionRecordingSummary>>(*list);
    const auto rebuilt = cache.records(sameContents);
    EXPECT_NE(rebuilt, records);
    EXPECT_EQ(*rebuilt, *records);

    const auto current = cache.bestLaps(sameContents);
    // The list stays the same, but emptying the catalogue makes the table stale. Sessions "n" and
    // "m" shared one record through the catalogue; now "m" stands alone without a layout, and four
    // records become five.
    catalog.replaceTracks({});
    const auto afterCatalogue = cache.bestLaps(sameContents);
    EXPECT_NE(afterCatalogue, current);
    EXPECT_TRUE(afterCatalogue->isCurrent());
    // Without the catalogue the session without layout no longer joins the gp records.
    EXPECT_EQ(cache.records(sameContents)->size(), 5u);
    EXPECT_FALSE(table->isCurrent()); // a table handed out earlier stays readable
}
