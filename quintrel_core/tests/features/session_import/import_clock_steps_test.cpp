/*
 * Checks that rows logged after a clock was set back are placed behind the rows before it, in the
 * order driven. ImportClockSteps is first tested on bare times, in one pass and then in parts with
 * a clock each, which join brings together through one shift per part. The last test runs whole
 * logs through six readers, split into different numbers of parts. The one-pass result is the
 * reference throughout: splitting may change how the work is done, but not where a row ends up.
 */
#include "quintrel_core/features/session_import/domain/import_clock_steps.h"
#include "quintrel_core/features/session_import/domain/import_row_parts.h"
#include "quintrel_core/features/session_import/domain/parsers/aim_csv_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/nmea_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace quintrel {
namespace {

// One log as bare times in milliseconds: as read, and as they should be after placing. The pair
// holds the first step alone, as the time before it and the time read after it, even if the clock
// steps back more often.
struct ClockStepsCase {
    const char *name;
    std::vector<qint64> read;
    std::vector<qint64> placed;
    int steps;
    std::pair<qint64, qint64> first;
};

// The first row after a step goes one interval behind the last placed row, and later rows keep
// that shift. With 40100, 40200, 10200, 10300 the interval is 100, so 10200 is placed at 40300 and
// 10300 at 40400. Without an earlier step forward there is no interval and 1 ms is used: 9000,
// 2000 gives 9001. A drop of exactly 5000, from 5100 to 100, is not yet a step.
const ClockStepsCase kStepsCases[] = {
    {"a clock that runs on", {0, 100, 200, 300}, {0, 100, 200, 300}, 0, {0, 0}},
    // Rows a little out of order, and rows sharing a time, are the logger's and are sorted later.
    {"a short step back", {0, 100, 200, 150, 300, 300}, {0, 100, 200, 150, 300, 300}, 0, {0, 0}},
    {"a few seconds back, as merged streams write", {5000, 5100, 100, 5200}, {5000, 5100, 100, 5200}, 0, {0, 0}},
    {"set back by thirty seconds", {40000, 40100, 40200, 10200, 10300}, {40000, 40100, 40200, 40300, 40400}, 1,
     {40200, 10200}},
    {"set back before the log's start", {1000, 1040, -28960, -28920}, {1000, 1040, 1080, 1120}, 1, {1040, -28960}},
    {"set back twice", {60000, 60050, 20000, 20050, 20100, 5000, 5050},
     {60000, 60050, 60100, 60150, 60200, 60250, 60300}, 2, {60050, 20000}},
    {"set back before any step forward", {9000, 2000, 2100}, {9000, 9001, 9101}, 1, {9000, 2000}},
};

TEST(ImportClockStepsTest, TheRowsAfterAClockSetBackFollowTheRowsBeforeIt)
{
    for (const ClockStepsCase &c : kStepsCases) {
        SCOPED_TRACE(c.name);
        // placeAll rewrites the times where they stand, so it gets a copy and the table keeps the
        // times as read for the next test.
        std::vector<qint64> times = c.read;
        const ImportClockSteps steps = ImportClockSteps::placeAll(times.data(), times.data() + times.size());
        EXPECT_EQ(times, c.placed);
        EXPECT_EQ(steps.steps(), c.steps);
        QList<ImportWarning> warnings;
        steps.appendWarning(warnings);
        if (c.steps == 0) {
            EXPECT_TRUE(warnings.isEmpty());
            continue;
        }
        // However often the clock steps back there is one warning. Its count holds the number of
        // steps and its pair the first of them.
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings[0].kind, ImportWarningKind::clockSteppedBack);
        EXPECT_EQ(warnings[0].count, c.steps);
        EXPECT_EQ(warnings[0].clockStepMs, c.first);
    }
}

// Parts read side by side and joined place every row as one pass does, wherever they are cut,
// a cut at the step back itself included.
TEST(ImportClockStepsTest, PartsJoinedPlaceTheRowsAsOnePass)
{
    // The loops try each pair of cuts, including 0, n and two equal cuts, so empty parts are
    // covered at the front, in the middle and at the end.
    for (const ClockStepsCase &c : kStepsCases) {
        const qsizetype n = qsizetype(c.read.size());
        for (qsizetype cut1 = 0; cut1 <= n; ++cut1) {
            for (qsizetype cut2 = cut1; cut2 <= n; ++cut2) {
                SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut1) + ", " + std::to_string(cut2));
                const qsizetype bounds[] = {0, cut1, cut2, n};
                std::vector<ImportClockSteps> clocks(3);
                std::vector<std::vector<qint64>> parts(3);
                for (int p = 0; p < 3; ++p) {
                    // A clock sees nothing but the rows of its own part, as a reader working
                    // beside others would. A step that falls between two parts is therefore
                    // unknown to both and has to be found by join.
                    for (qsizetype i = bounds[p]; i < bounds[p + 1]; ++i)
                        parts[size_t(p)].push_back(clocks[size_t(p)].place(c.read[size_t(i)]));
                }
                // join returns one shift per part, or nothing if the parts cannot be reconciled.
                // It also gathers the result in the first clock, which is why the steps and the
                // warning are read from clocks[0] further down.
                const auto shifts = ImportClockSteps::join({&clocks[0], &clocks[1], &clocks[2]});
                // A part that steps back at its first rows has not seen the log's interval: only
                // one pass can place that, and its reader reads the log again in one.
                const bool stepAtAPartStart = c.steps > 0
                    && ((cut1 > 0 && cut1 + 1 < n && c.read[size_t(cut1 + 1)] < c.read[size_t(cut1)] - 5000)
                        || (cut2 > 0 && cut2 + 1 < n && c.read[size_t(cut2 + 1)] < c.read[size_t(cut2)] - 5000));
                // The check goes one way: join may refuse only in this situation, but it is free
                // to succeed in it, and then its rows must match as well.
                if (!shifts) {
                    EXPECT_TRUE(stepAtAPartStart);
                    continue;
                }
                std::vector<qint64> joined;
                for (int p = 0; p < 3; ++p) {
                    for (const qint64 t : parts[size_t(p)])
                        joined.push_back(t + (*shifts)[size_t(p)]);
                }
                EXPECT_EQ(joined, c.placed);
                EXPECT_EQ(clocks[0].steps(), c.steps);
                QList<ImportWarning> warnings;
                clocks[0].appendWarning(warnings);
                if (c.steps > 0) {
                    ASSERT_EQ(warnings.size(), 1);
                    EXPECT_EQ(warnings[0].clockStepMs, c.first);
                }
            }
        }
    }
}

using StepReader = std::function<std::unique_ptr<SessionImportParser>(ImportRowParts)>;

// Wraps a reader type in a factory, so the table below can hold different readers side by side and
// make a fresh one for each number of parts.
template <typename P>
StepReader stepReader()
{
    return [](ImportRowParts rowParts) { return std::make_unique<P>(rowParts); };
}

// A log of each reader that sorts by time: ten rows a second along a straight line, the clock set
// back by ten seconds from row 150 on; rows count up their lap every fifty rows.
TEST(ImportClockStepsTest, EveryReaderKeepsTheDrivenOrderOfALogWhoseClockIsSetBack)
{
    constexpr int kRows = 200;
    constexpr int kSetBackAt = 150;
    // Row 149 reads 14.9 s and row 150 reads 5.0 s, so rows 150 to 199 repeat the times of rows 50
    // to 99. Sorting by the times as read would mix the two stretches.
    const auto readSeconds = [](int i) { return 0.1 * i - (i >= kSetBackAt ? 10.0 : 0.0); };
    // The latitude grows with the row number and six decimals keep neighbouring rows apart, so it
    // shows the driven order independently of the clock.
    const auto latitude = [](int i) { return QByteArray::number(50.0 + 0.0001 * i, 'f', 6); };
    const auto rows = [&](const std::function<QByteArray(int)> &row) {
        QByteArray bytes;
        for (int i = 0; i < kRows; ++i)
            bytes += row(i);
        return bytes;
    };
    // Laps count from 1 here and from 0 in the next log. Both change at rows 50, 100 and 150, so
    // the same boundaries are expected of both.
    const QByteArray raceChrono = "This file is created using RaceChrono v9\nFormat,3\n\n"
                                  "timestamp,lap_number,latitude,longitude,speed (km/h)\nunix time,,deg,deg,km/h\n"
        + rows([&](int i) {
              return QByteArray::number(1'700'000'100 + readSeconds(i), 'f', 2) + "," + QByteArray::number(1 + i / 50) + ","
                  + latitude(i) + ",5.9,40\n";
          });
    const QByteArray trackAddict = "# RaceRender Data: TrackAddict 4.3\nTime,Lap,Latitude,Longitude,Speed (Km/h)\n"
        + rows([&](int i) {
              return QByteArray::number(40 + readSeconds(i), 'f', 2) + "," + QByteArray::number(i / 50) + "," + latitude(i)
                  + ",5.9,40\n";
          });
    const QByteArray aim = "Format,AiM CSV File\nSession,Steps\n\nTime,GPS Speed,GPS Latitude,GPS Longitude\ns,km/h,deg,deg\n\n"
        + rows([&](int i) {
              return QByteArray::number(40 + readSeconds(i), 'f', 2) + ",40," + latitude(i) + ",5.9\n";
          });
    // hhmmss.ss from 13:00:40 on
    const auto clockOfDay = [&](int i) {
        // Rounding comes before the integer divisions, because a product such as 0.1 * i may fall
        // just below the intended value and would lose a hundredth when cut off. Row 149 gives
        // 54900 ms past 13:00 and is written as 130054.90.
        const qint64 ms = std::llround((40.0 + readSeconds(i)) * 1000.0) + 13 * 3'600'000;
        const auto two = [](qint64 v) { return QByteArray::number(v).rightJustified(2, '0'); };
        return two(ms / 3'600'000) + two(ms / 60'000 % 60) + two(ms / 1000 % 60) + "." + two(ms / 10 % 100);
    };
    // This format gives positions in minutes with west as positive, so 5.9 degrees east is written
    // as -354.
    const QByteArray vbo = "File created on 17/05/2026 at 13:00:00\n\n[column names]\nsats time lat long velocity\n\n[data]\n"
        + rows([&](int i) {
              return "012 " + clockOfDay(i) + " +" + QByteArray::number((50.0 + 0.0001 * i) * 60.0, 'f', 5) + " -354.00000 40.0\n";
          });
    // Degrees and minutes share one field, so the minutes are padded to seven characters: row 1 is
    // 0.0060 minutes and gives 5000.0060. They stay below 2 over the whole log, so the degrees can
    // remain a fixed 50.
    const QByteArray nmea = rows([&](int i) {
        const double minutes = 0.0001 * i * 60.0;
        return "$GPRMC," + clockOfDay(i) + ",A,50" + QByteArray::number(minutes, 'f', 4).rightJustified(7, '0')
            + ",N,00554.0000,E,21.6,0.0,170526,,,A\n";
    });
    const QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx><trk><trkseg>\n" + rows([&](int i) {
                               const QDateTime at = QDateTime(QDate(2026, 5, 17), QTime(13, 0, 40), Qt::UTC)
                                                        .addMSecs(std::llround(readSeconds(i) * 1000));
                               return "<trkpt lat=\"" + latitude(i) + "\" lon=\"5.9\"><time>"
                                   + at.toString(Qt::ISODateWithMs).toUtf8() + "</time></trkpt>\n";
                           })
        + "</trkseg></trk></gpx>\n";
    // The laps flag marks the two logs that have a lap column; lap boundaries are checked for
    // those alone.
    const struct {
        const char *name;
        StepReader reader;
        QByteArray bytes;
        bool laps;
    } logs[] = {{"log.csv", stepReader<RaceChronoV3Parser>(), raceChrono, true},
                {"log.csv", stepReader<TrackAddictParser>(), trackAddict, true},
                {"log.csv", stepReader<AimCsvParser>(), aim, false},
                {"log.vbo", stepReader<VboParser>(), vbo, false},
                {"log.nmea", stepReader<NmeaParser>(), nmea, false},
                {"log.gpx", stepReader<GpxParser>(), gpx, false}};
    for (const auto &log : logs) {
        const ImportSourceFile file = ImportSourceFile::fromBytes(log.name, log.bytes);
        // Different numbers of parts move the cuts to different rows. The minimum part size of 0
        // is there so that so short a log can be split at all.
        for (const int count : {1, 2, 3, 7}) {
            // Three of the logs share a file name, so the start of their content tells them apart
            // in a failure message.
            SCOPED_TRACE(log.bytes.left(30).toStdString() + " in " + std::to_string(count) + " parts");
            const ParsedImportSession session =
                log.reader({.minimumPartSize = 0, .maximumParts = count})->parse({file});
            // Every row, in the order driven: the latitude climbs with each one.
            ASSERT_EQ(session.samples.size(), kRows);
            for (int i = 1; i < kRows; ++i) {
                ASSERT_GT(*session.samples[i].latitude, *session.samples[i - 1].latitude) << "row " << i;
                // The distance must be 100 ms at row 150 too, where the times read drop by 9.9 s.
                ASSERT_EQ(session.samples[i].elapsedMs - session.samples[i - 1].elapsedMs, 100) << "row " << i;
            }
            const auto step = std::find_if(session.warnings.begin(), session.warnings.end(),
                                           [](const ImportWarning &w) { return w.kind == ImportWarningKind::clockSteppedBack; });
            ASSERT_NE(step, session.warnings.end());
            EXPECT_EQ(step->count, 1);
            // The pair is measured from the start of the log, not in the file's own clock: these
            // logs start at 40 s, at a Unix time or at 13:00:40, and they all report 14900 and
            // 5000.
            EXPECT_EQ(step->clockStepMs, (std::pair<qint64, qint64>{14900, 5000}));
            // This warning would show that rows after the step had been laid over the earlier rows
            // with the same times.
            EXPECT_FALSE(testing::warningKinds(session).contains(ImportWarningKind::overlappingSamplesMerged));
            if (log.laps) {
                // The third boundary lies on the very row where the clock goes back, so it comes
                // out at 15000 only if laps are taken from the placed times, not from the 5000
                // read.
                EXPECT_EQ(session.lapBoundariesMs, (QList<qint64>{5000, 10000, 15000}));
            }
        }
    }
}

} // namespace
} // namespace quintrel
