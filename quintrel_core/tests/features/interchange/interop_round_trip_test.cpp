/*
 * Writes a synthetic drive in each export format and reads it back, first with the project's own
 * parsers and then, for GPX, with the external gpsbabel tool. Records are compared with what comes
 * back, within the precision each text format can hold. The same 50 fixes go through all the
 * formats in the first test, so a difference points to a writer and reader pair rather than to the
 * input.
 */
#include "quintrel_core/tests/features/interchange/interop_fixtures.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/interchange/data/gpx_writer.h"
#include "quintrel_core/features/interchange/data/race_render_csv_writer.h"
#include "quintrel_core/features/interchange/data/vbo_writer.h"
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/race_render_style_log.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// One format's full trip: the function encodes the samples and parses the text again, and the
// tolerances state what that format may lose. Positions are in degrees and speeds in km/h.
struct RoundTrip {
    const char *name;
    std::function<ImportSampleColumns(const GpsSampleList &, const SessionRecordingSummary &)> writeAndRead;
    double positionTolerance;
    double speedTolerance;
    qint64 timeToleranceMs;
};

TEST(InteropRoundTripTest, OurReadersGetTheSamplesBackWithinEachFormatsPrecision)
{
    const auto records = drive(50);
    const auto gps = gpsList(records);
    const auto summary = interopSession();
    const std::vector<RoundTrip> trips = {
        {"gpx",
         [](const GpsSampleList &g, const SessionRecordingSummary &s) {
             // GPX holds speed in m/s with three decimals, so the km/h tolerance is that last
             // digit times 3.6.
             return GpxParser().parse({{"drive.gpx", encodeGpx(g, s)}}).samples;
         },
         1e-7, 1e-3 * 3.6, 0},
        {"csv",
         [](const GpsSampleList &g, const SessionRecordingSummary &s) {
             // The assumed unit is deliberately not the written one. The header says Km/h and has
             // to win; if the fallback were applied, 36 km/h would come back as about 57.9.
             return parseRaceRenderStyleLog({"drive.csv", encodeRaceRenderCsv({}, g, {}, {}, s)}, AssumedSpeedUnit::mph)
                 .samples;
         },
         1e-7, 1e-3, 0},
        {"vbo",
         [](const GpsSampleList &g, const SessionRecordingSummary &s) {
             // VBO holds positions in minutes with five decimals, hence 1e-5 / 60 degrees, and
             // times in hundredths of a second, hence 10 ms. Fixes 100 ms apart each keep a row of
             // their own.
             return VboParser().parse({{"drive.vbo", encodeVbo({}, g, {}, {}, s)}}).samples;
         },
         1e-5 / 60, 1e-3, 10},
    };
    for (const auto &trip : trips) {
        SCOPED_TRACE(trip.name);
        const auto samples = trip.writeAndRead(gps, summary);
        // Fatal, because the loop below uses the same index into both lists.
        ASSERT_EQ(samples.size(), static_cast<qsizetype>(records.size()));
        for (int i = 0; i < samples.size(); ++i) {
            const auto &read = samples[i];
            const auto &written = records[static_cast<size_t>(i)];
            // With a tolerance of 0 the extra 0.5 still admits nothing but an equal whole
            // millisecond.
            EXPECT_NEAR(static_cast<double>(read.elapsedMs), static_cast<double>(written.elapsedMs), trip.timeToleranceMs + 0.5);
            // A lost value falls back to 0 here and to -1 for speed and altitude, far enough from
            // the drive's values to fail the comparison instead of dereferencing an empty
            // optional.
            EXPECT_NEAR(read.latitude.value_or(0), *written.latitude, trip.positionTolerance);
            EXPECT_NEAR(read.longitude.value_or(0), *written.longitude, trip.positionTolerance);
            EXPECT_NEAR(read.speedKph.value_or(-1), *written.speedKph, trip.speedTolerance);
            EXPECT_NEAR(read.altitudeMetres.value_or(-1), *written.altitudeMetres, 0.005);
        }
    }
}

TEST(InteropRoundTripTest, GpsBabelReadsOurGpx)
{
    const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
    if (gpsbabel.isEmpty())
        GTEST_SKIP() << "gpsbabel is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto records = drive(20);
    QFile file(dir.filePath(QStringLiteral("drive.gpx")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeGpx(gpsList(records), interopSession()).toUtf8());
    // Closing flushes the buffered text to disk before another process opens the file.
    file.close();

    const QString out = dir.filePath(QStringLiteral("drive.txt"));
    QProcess babel;
    // The -t switch makes gpsbabel process tracks, which is where the fixes are, and utc=0 makes
    // it print times at offset zero instead of in the machine's zone.
    babel.start(gpsbabel, {"-t", "-i", "gpx", "-f", file.fileName(), "-o", "unicsv,utc=0", "-F", out});
    // False on a timeout and also when the process could not start, so the exit code below belongs
    // to a finished run.
    ASSERT_TRUE(babel.waitForFinished(30000));
    ASSERT_EQ(babel.exitCode(), 0) << babel.readAllStandardError().toStdString();

    QFile csv(out);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Splitting at the line feed can leave a carriage return behind, which would spoil the last
    // header name and cell.
    for (auto &line : lines)
        line = line.trimmed();
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(records.size()) + 1);
    const QStringList header = lines.front().split(QLatin1Char(','));
    // Columns are found by name, as gpsbabel writes those it has data for. A missing one gives -1,
    // which the assertion below stops before it is used as an index.
    const int lat = static_cast<int>(header.indexOf("Latitude"));
    const int lon = static_cast<int>(header.indexOf("Longitude"));
    const int date = static_cast<int>(header.indexOf("Date"));
    const int time = static_cast<int>(header.indexOf("Time"));
    ASSERT_TRUE(lat >= 0 && lon >= 0 && date >= 0 && time >= 0) << lines.front().toStdString();

    for (size_t row : {size_t(0), records.size() - 1}) {
        const QStringList cells = lines[static_cast<int>(row) + 1].split(QLatin1Char(','));
        EXPECT_NEAR(cells[lat].toDouble(), *records[row].latitude, 1e-6);
        EXPECT_NEAR(cells[lon].toDouble(), *records[row].longitude, 1e-6);
        QDateTime utc = QDateTime::fromString(cells[date] + QLatin1Char(' ') + cells[time],
                                              QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz"));
        // The parsed value counts as local time. Changing the spec keeps the digits and relabels
        // them as UTC, whereas a conversion would shift them by the machine's offset.
        utc.setTimeSpec(Qt::UTC);
        const qint64 expectedMs = (kStartUtcUs / 1000) + records[row].elapsedMs;
        EXPECT_NEAR(static_cast<double>(utc.toMSecsSinceEpoch()), static_cast<double>(expectedMs), 1.0)
            << cells[date].toStdString() << " " << cells[time].toStdString();
    }
}

} // namespace
} // namespace quintrel
