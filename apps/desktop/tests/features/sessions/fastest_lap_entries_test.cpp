/*
 * Checks three steps behind a list of fastest laps: narrowing records by search text, choosing the
 * sort after a header click, and turning sorted records into rows under headings. The tests build
 * small records by hand and flatten each result to plain strings, so one list comparison covers
 * both content and order. Records are recognised by session id alone, and the tests share one
 * constant set of three, which the grouping test copies before adding a fourth.
 */
#include "apps/desktop/features/sessions/fastest_lap_entries.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The session id is the track id, a dash and the car name, such as "sil-Mazda". Two records with
// the same track and car would get the same id and could not be told apart in the expected lists.
// An empty layout name leaves both layout fields unset.
SessionTrackRecord record(const QString &trackId, const QString &trackName, const QString &layoutName, const QString &carName,
                          int day, int lapNumber, qint64 durationMs)
{
    SessionTrackRecord r;
    r.trackId = trackId;
    r.trackName = trackName;
    if (!layoutName.isEmpty()) {
        r.layoutId = layoutName.toLower();
        r.layoutName = layoutName;
    }
    r.carKey = QStringLiteral("name:") + carName.toLower();
    r.session.id = trackId + u'-' + carName;
    r.session.carName = carName;
    r.session.startedAt = QDateTime(QDate(2025, 3, day), QTime(10, 0), QTimeZone::utc());
    r.lap.number = lapNumber;
    r.lap.durationMs = durationMs;
    r.layoutBest = std::chrono::milliseconds(durationMs);
    return r;
}

QStringList idsOf(const std::vector<SessionTrackRecord> &records)
{
    QStringList ids;
    for (const auto &r : records)
        ids << r.session.id;
    return ids;
}

// Headings as "#title", rows as their session id.
QStringList entriesOf(const std::vector<FastestLapEntry> &entries)
{
    QStringList out;
    // An entry without a record is taken as a heading, so rows and headings share one list and a
    // row under the wrong heading shows up as a wrong order.
    for (const auto &e : entries)
        out << (e.record ? e.record->session.id : u'#' + e.heading);
    return out;
}

// "Spa Car" is a car name that holds another record's track name: only venues are searched.
const std::vector<SessionTrackRecord> kRecords = {
    record("bh", "Brands Hatch", "Indy", "Spa Car", 1, 4, 52000),
    record("spa", "Spa", "", "Mazda", 3, 2, 140000),
    record("sil", "silverstone", "GP", "Mazda", 2, 7, 118000),
};

TEST(FastestLapEntriesTest, TheSearchMatchesTheVenueInAnyCaseAndNeverTheCar)
{
    struct Case {
        QString search;
        QStringList ids;
    };
    const QStringList all = idsOf(kRecords);
    const Case cases[] = {
        {"", all},
        {"   ", all},
        {"SILVER", {"sil-Mazda"}},
        {"  indy ", {"bh-Spa Car"}},          // the layout's name is part of the venue's
        {"hatch · indy", {"bh-Spa Car"}},
        {"spa", {"spa-Mazda"}},               // not the car "Spa Car"
        {"mazda", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idsOf(filterFastestLaps(kRecords, c.search)), c.ids) << c.search.toStdString();
}

TEST(FastestLapEntriesTest, AHeaderClickFlipsItsColumnAndTheDateStartsNewestFirst)
{
    struct Step {
        FastestLapColumn clicked;
        FastestLapSort after;
    };
    // Each step starts from the sort the step before it left, so the order of the steps matters.
    // The second click on date flips false to true, while the click on time after it starts that
    // column afresh at ascending.
    FastestLapSort sort{FastestLapColumn::time, true};
    const Step steps[] = {
        {FastestLapColumn::date, {FastestLapColumn::date, false}},
        {FastestLapColumn::date, {FastestLapColumn::date, true}},
        {FastestLapColumn::time, {FastestLapColumn::time, true}},
        {FastestLapColumn::time, {FastestLapColumn::time, false}},
        {FastestLapColumn::track, {FastestLapColumn::track, true}},
        {FastestLapColumn::lap, {FastestLapColumn::lap, true}},
    };
    for (const Step &step : steps) {
        sort = fastestLapSortClicked(sort, step.clicked);
        EXPECT_EQ(sort, step.after) << fastestLapColumnName(step.clicked).toStdString();
    }
}

TEST(FastestLapEntriesTest, GroupsFollowTheirHeadingOnlyWhenSortedByTheGroupedColumn)
{
    std::vector<SessionTrackRecord> records = kRecords;
    // This record shares its venue with the first one and its car with the other two, so grouping
    // by either has a group of several rows. It is also the fastest and the newest.
    records.push_back(record("bh", "Brands Hatch", "Indy", "Mazda", 4, 1, 51000));
    struct Case {
        SessionTrackRecordGrouping grouping;
        FastestLapSort sort;
        QStringList entries;
    };
    // In the second case Mazda holds the fastest lap, 51000, yet Spa Car leads because its record
    // comes first in the input. The time sort acts inside Mazda only: 51000, 118000, 140000. In
    // the third, the Mazda rows tie on car and keep their input order.
    const Case cases[] = {
        // Z to A by heading, in any case; inside a group the venue ties keep their order.
        {SessionTrackRecordGrouping::track, {FastestLapColumn::track, false},
            {"#Spa", "spa-Mazda", "#silverstone · GP", "sil-Mazda", "#Brands Hatch · Indy", "bh-Spa Car", "bh-Mazda"}},
        // Groups in order of their first record, each fastest first.
        {SessionTrackRecordGrouping::car, {FastestLapColumn::time, true},
            {"#Spa Car", "bh-Spa Car", "#Mazda", "bh-Mazda", "sil-Mazda", "spa-Mazda"}},
        {SessionTrackRecordGrouping::car, {FastestLapColumn::car, false},
            {"#Spa Car", "bh-Spa Car", "#Mazda", "spa-Mazda", "sil-Mazda", "bh-Mazda"}},
        {SessionTrackRecordGrouping::none, {FastestLapColumn::date, false}, {"bh-Mazda", "spa-Mazda", "sil-Mazda", "bh-Spa Car"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(entriesOf(buildFastestLapEntries(records, c.grouping, c.sort)), c.entries)
            << fastestLapGroupingName(c.grouping).toStdString() << " by " << fastestLapColumnName(c.sort.column).toStdString();
}

} // namespace
} // namespace quintrel
