/*
 * Feeds NmeaParser small hand-written logs and a few sample files, and checks detection, the
 * fixes, their elapsed times, the start time and the warnings. nmea adds a valid checksum to a
 * sentence, parse joins sentences into one file, and fixesAt makes fixes that differ only in their
 * time of day. Much of the file is about clocks: sentences carry a time of day and often no date,
 * so midnight, steps back and jumps have to be told apart from the order of the fixes.
 */
#include "quintrel_core/features/session_import/domain/parsers/nmea_parser.h"

#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::sampleLog;
using testing::textFile;

// Adds the checksum the way a receiver does.
QString nmea(const QString &body)
{
    // The checksum is the XOR of the characters between the dollar sign and the star, written as
    // two hex digits. A sum of 7 becomes 07. toUpper applies to the digits alone, so the body
    // keeps its case.
    int sum = 0;
    for (QChar c : body)
        sum ^= c.unicode();
    return "$" + body + "*" + QString("%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper();
}

ParsedImportSession parse(const QStringList &lines, const QString &name = "log.nmea")
{
    // Lines end in CRLF, the last one too, so the parser has to cope with the carriage return
    // after the checksum.
    return NmeaParser().parse({textFile(name, lines.join("\r\n") + "\r\n")});
}

TEST(NmeaParserTest, DetectionNeedsChecksummedFixes)
{
    NmeaParser parser;
    const QString rmc = nmea("GPRMC,100000,A,4807.038,N,01131.000,E,10.0,90.0,010524,,");
    const QString gga = nmea("GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    // Two checksummed fixes give 0.9, a single one 0.35.
    EXPECT_EQ(parser.detect({textFile("a.txt", rmc + "\n" + gga)}), (ParserDetection{0.9, QString("NMEA sentences")}));
    EXPECT_EQ(parser.detect({textFile("a.txt", rmc)}).confidence, 0.35);
    // Without a checksum the sentence counts for nothing in a .txt file, while the file extension,
    // here in capitals, is enough for 0.35 in the next check.
    EXPECT_EQ(parser.detect({textFile("a.txt", "$GPRMC,100000,A,4807.038,N,01131.000,E,10,90,010524,,\n")}).confidence, 0);
    EXPECT_EQ(parser.detect({textFile("a.NMEA", "$GPRMC,100000,A,,,,,,,,,\n")}).confidence, 0.35);
}

TEST(NmeaParserTest, RmcAndGgaOfOneTimeFormOneFix)
{
    const auto session = parse({nmea("GPRMC,100000.00,A,4807.038,N,01131.000,W,10.0,370.0,010524,,,A"),
                                nmea("GNGGA,100000.00,4807.038,N,01131.000,W,2,08,0.9,100,F,46.9,M,,"),
                                nmea("GPGSA,A,3,01,02,,,,,,,,,,,1.5,1.1,1.0"),
                                nmea("GPRMC,100001.00,A,4807.100,N,01131.000,W,10.0,5.0,010524,,,A")});
    // RMC and GGA share 10:00:00 and become one sample, with speed and course from the first and
    // satellites, hdop and altitude from the second. The later RMC makes the other sample.
    ASSERT_EQ(session.samples.size(), 2);
    const auto &fix = session.samples[0];
    // The digits are degrees followed by minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173. West
    // makes the longitude negative.
    EXPECT_NEAR(*fix.latitude, 48.1173, 1e-9);
    EXPECT_NEAR(*fix.longitude, -11.516666666, 1e-6);
    // Speed is sent in knots: 10 × 1.852 = 18.52. The course of 370 wraps to 10.
    EXPECT_NEAR(*fix.speedKph, 18.52, 1e-9);
    EXPECT_EQ(fix.headingDegrees, 10);
    EXPECT_EQ(fix.satelliteCount, 8);
    // The GGA value stays, although the GSA sentence that follows gives 1.1.
    EXPECT_EQ(fix.hdop, 0.9);
    // The altitude unit is F, so 100 feet become 30.48 metres.
    EXPECT_NEAR(*fix.altitudeMetres, 30.48, 1e-9);
    // Quality 2 in the GGA sentence marks a differential fix; the 3 below comes from the GSA
    // sentence.
    EXPECT_EQ(fix.differential, true);
    EXPECT_EQ(fix.fixStatus, 3);
    EXPECT_EQ(session.samples[1].elapsedMs, 1000);
    EXPECT_EQ(session.metadata.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
}

TEST(NmeaParserTest, ChecksumsSentencesAndStatuses)
{
    // The first sentence carries a checksum, so later bare ones are skipped; two sentences share a line.
    const auto session = parse({nmea("GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,") + " "
                                    + nmea("GPGGA,100001,4808.000,N,01131.000,E,1,08,0.9,545.4,M,,,,"),
                                "$GPGGA,100002,4809.000,N,01131.000,E,1,08,0.9,545.4,M,,,,",
                                nmea("GPRMC,100003,V,4810.000,N,01131.000,E,10.0,5.0,010524,,"),
                                nmea("GPGGA,100004,4811.000,N,01131.000,E,0,08,0.9,545.4,M,,,,"),
                                nmea("GPGGA,100005,4812.000,N,01131.000,E,1,08,0.9,545.4,M,,,,").replace("*", "*0"),
                                nmea("PGRME,1,M,2,M,3,M"), nmea("GPTXT,01,01,02,hello")});
    // Only the two sentences sharing the first line count. The others lack a checksum, have status
    // V, quality 0 or an extra checksum digit, or are of kinds that hold no position.
    EXPECT_EQ(session.samples.size(), 2);
    // GGA has a time but no date, and the one RMC with a date is void, so its date is not used
    // either.
    EXPECT_EQ(session.metadata.startedAt, std::nullopt);
    EXPECT_EQ(session.samples[0].differential, false);

    // Without any checksum the whole log is read.
    const auto bare = parse({"$GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,",
                             "$GPGGA,100001,4808.000,N,01131.000,E,1,08,0.9,545.4,M,,,,"});
    EXPECT_EQ(bare.samples.size(), 2);
}

TEST(NmeaParserTest, MidnightRolloverAndBackwardsClock)
{
    const auto rollover = parse({nmea("GPGGA,235959.000,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,"),
                                 nmea("GPGGA,000000.000,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,")});
    // The time of day falls from 23:59:59 to 0, yet the fixes are one second apart, so this counts
    // as the next day and not as a step back.
    EXPECT_EQ(rollover.samples.last().elapsedMs, 1000);

    // A clock set back a minute: the fix after it follows the one before, and the step is named.
    const auto backwards = parse({nmea("GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,"),
                                  nmea("GPGGA,115900,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,")});
    EXPECT_EQ(backwards.samples.size(), 2);
    // The clock would put this fix at -60,000 ms. It is placed 1 ms after the previous one so that
    // elapsed time keeps rising.
    EXPECT_EQ(backwards.samples.last().elapsedMs, 1);
    EXPECT_EQ(testing::warningKinds(backwards), QList<ImportWarningKind>{ImportWarningKind::clockSteppedBack});
    EXPECT_EQ(backwards.warnings.first().clockStepMs, (std::pair<qint64, qint64>{0, -60000}));
}

TEST(NmeaParserTest, TheFixesThatStartAndDateALogCountTheSameInAnyNumberOfParts)
{
    // No position first, then a fix without a date, midnight, and the first date after it.
    const QString text = QStringList{nmea("GPGGA,235958.00,,,,,0,0,,,M,,M,,"),
                                     nmea("GPGGA,235959.00,5026.2000,N,00558.3000,E,1,12,0.8,420.0,M,47.0,M,,"),
                                     nmea("GPGGA,235959.50,5026.2100,N,00558.3000,E,1,12,0.8,420.0,M,47.0,M,,"),
                                     nmea("GPRMC,000000.00,A,5026.2200,N,00558.3000,E,54.0,90.0,180526,,,A"),
                                     nmea("GPRMC,000000.50,A,5026.2300,N,00558.3000,E,54.0,90.0,180526,,,A"),
                                     nmea("GPGGA,000001.00,,,,,0,0,,,M,,M,,"),
                                     nmea("GPRMC,000001.50,A,5026.2400,N,00558.3000,E,54.0,90.0,180526,,,A")}
                             .join("\r\n");
    for (int count = 1; count <= 8; ++count) {
        SCOPED_TRACE(count);
        // A minimum part size of 0 lets even this short text be split, so the cuts can fall among
        // the sentences that settle the start and the date.
        const auto log = NmeaParser({.minimumPartSize = 0, .maximumParts = count}).parse({textFile("log.nmea", text)});
        QList<qint64> elapsed;
        for (const auto &s : log.samples)
            elapsed.append(s.elapsedMs);
        // The two sentences without a position leave no sample, so time starts at 23:59:59.00 and
        // there is no entry for 2000.
        EXPECT_EQ(elapsed, (QList<qint64>{0, 500, 1000, 1500, 2500}));
        // The first date, 18 May, belongs to the fix at midnight, 1000 ms into the log. Counting
        // back from it gives 23:59:59 on 17 May.
        EXPECT_EQ(log.metadata.startedAt, QDateTime(QDate(2026, 5, 17), QTime(23, 59, 59), Qt::UTC));
        EXPECT_EQ(log.samples[2].speedKph, 54.0 * 1.852);
    }
}

TEST(NmeaParserTest, StartFromALaterDatedFixAndBadFields)
{
    const auto session = parse({nmea("GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,"),
                                nmea("GPRMC,100001,A,4807.038,N,01131.000,E,1,1,010524,,"),
                                nmea("GPRMC,100002,A,4860.000,N,01131.000,E,1,1,310424,,"),
                                nmea("GPRMC,100003,A,9100.000,N,01131.000,E,1,1,290224,,"),
                                nmea("GPGGA,100004,4807.038,X,01131.000,E,1,08,0.9,5,M,,,,")});
    // The last three are dropped: 4860.000 has 60 minutes, 9100.000 is beyond 90 degrees, and X is
    // no hemisphere.
    EXPECT_EQ(session.samples.size(), 2);
    // The date comes with the second fix, one second in, so the start is that time less 1000 ms.
    EXPECT_EQ(session.metadata.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));

    try {
        // Both sentences have valid checksums but no position, so the parser must throw. Returning
        // an empty session would reach FAIL.
        parse({nmea("GPGSV,1,1,01,01,40,083,46"), nmea("GPTXT,01,01,02,x")}, "sats.nmea");
        FAIL();
    } catch (const ImportParseException &e) {
        EXPECT_EQ(e.message(), "sats.nmea: no NMEA position fixes");
    }
}

TEST(NmeaParserTest, ImplausibleDatesAndClockJumpsAreBounded)
{
    // Years a receiver cannot have seen give no start; the next plausible date does.
    const auto dated = parse({nmea("GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,"),
                              nmea("GPZDA,100000,01,05,2147483647,,"),
                              nmea("GPGGA,100001,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,"),
                              nmea("GPZDA,100001,01,05,300000000,,"),
                              nmea("GPGGA,100002,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,"),
                              nmea("GPZDA,100002,01,05,2024,,")});
    // The accepted date belongs to 10:00:02, two seconds after the first fix, which gives
    // 10:00:00.
    EXPECT_EQ(dated.metadata.startedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    // Each of the two impossible years is counted in one warning.
    EXPECT_TRUE(dated.warnings.contains(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, 2)));
    const auto undated = parse({nmea("GPGGA,100000,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,"),
                                nmea("GPZDA,100000,01,05,2147483647,,")});
    EXPECT_EQ(undated.metadata.startedAt, std::nullopt);

    // A clock alternating between the end and the start of the day adds no more days than its
    // fixes could span at one a minute (10,000 fixes: 7 days), not a day per jump.
    QStringList alternating;
    for (int i = 0; i < 10'000; ++i)
        alternating.append(nmea(QString("GPGGA,%1,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,")
                                    .arg(i % 2 ? "000000.000" : "235959.000")));
    const auto jumping = parse(alternating);
    EXPECT_LE(jumping.durationMs(), 7 * 86'400'000LL);
}

QStringList fixesAt(const QStringList &times)
{
    QStringList lines;
    // The time is filled in before the checksum is added, so the sum covers it.
    for (const QString &time : times)
        lines.append(nmea(QString("GPGGA,%1,4807.038,N,01131.000,E,1,08,0.9,5,M,,,,").arg(time)));
    return lines;
}

TEST(NmeaParserTest, MidnightPassesOnlyBetweenFixesThatRunOn)
{
    // The seconds around midnight again and again, more often than a day's fixes at one a minute.
    QStringList repeating;
    // This makes 8,000 fixes, far more than the 1,440 minutes of a day, so a limit based on the
    // number of fixes alone would let days pass here.
    for (int i = 0; i < 2'000; ++i)
        repeating << "235958" << "235959" << "000000" << "000001";
    const struct {
        const char *name;
        QStringList times;
        qint64 durationMs;
    } cases[] = {
        {"running on", {"235958", "235959", "000000", "000001"}, 3000},
        {"lone fixes", {"235959", "000000"}, 1000},
        {"reception lost across midnight", {"233000", "233001", "000500", "000501"}, 35 * 60'000 + 1000},
        // Neighbours a day apart: the clock jumps between the ends of the day, no day passes.
        {"alternating", {"235959", "000000", "235959", "000000"}, 0},
        {"back to the evening", {"235958", "235959", "000000", "235958"}, 1000},
        {"repeating around midnight", repeating, 3000},
        {"repeating, then on into the day", repeating + QStringList{"000002", "000003"}, 5000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The span is that of the distinct times around midnight, however often they recur: 23:58
        // seconds to 00:00:01 is 3000 ms, and going on to 00:00:03 makes it 5000.
        EXPECT_EQ(parse(fixesAt(c.times)).durationMs(), c.durationMs);
    }

    QStringList alternating;
    for (int i = 0; i < 200'000; ++i)
        alternating.append(i % 2 ? "000000.000" : "235959.000");
    // At one fix a minute 200,000 fixes could span 138 days, yet the log must stay under one day
    // because no two neighbours run on.
    EXPECT_LT(parse(fixesAt(alternating)).durationMs(), 86'400'000);
}

TEST(NmeaParserTest, RealFiles)
{
    const auto subsecond = NmeaParser().parse({sampleLog("nmea/gpsbabel_subsecond_2-4hz.nmea")});
    // More than 20 samples in about 10 seconds needs the fractions of a second. Whole seconds
    // would merge sentences of one time and leave about 11.
    EXPECT_GT(subsecond.samples.size(), 20);
    EXPECT_TRUE(subsecond.hasGps());
    EXPECT_TRUE(subsecond.metadata.startedAt.has_value());
    EXPECT_EQ(subsecond.metadata.startedAt->date().year(), 2007);
    EXPECT_NEAR(subsecond.durationMs(), 10000, 1000);

    const auto zda = NmeaParser().parse({sampleLog("nmea/gpsbabel_1hz_zda_gsv_mss.nmea")});
    // The count and the duration above are checked with a margin, not to the exact sample.
    EXPECT_NEAR(zda.samples.size(), 154, 2);
    EXPECT_EQ(zda.metadata.startedAt->date().year(), 2004);
    EXPECT_TRUE(zda.samples[5].satelliteCount.has_value());
}

} // namespace
} // namespace quintrel
