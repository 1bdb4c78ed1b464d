/*
 * Checks the built-in track catalogue against itself and against recorded sample logs. The
 * catalogue is parsed once and shared, and each log is reduced to its positioned fixes and the
 * logger's lap boundaries. One test ranks venues from the fix nearest to a start/finish line;
 * another times laps by running the fixes through the crossing detector and comparing the
 * durations with the logger's. The timing test then uses the same crossings to check that sector
 * splits fall in order within a lap.
 */
#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"
#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/data/track_catalog_loader.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/json.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quintrel {
namespace {

// A log whose fixes come this close to a catalogue start/finish line was recorded at that venue.
constexpr double kAtVenueMetres = 500;

// The static is filled on the first call and reused by later ones, so the large document is not
// parsed again for each test. The returned reference stays valid while the tests run.
const std::vector<TestTrack> &builtInTracks()
{
    static const std::vector<TestTrack> tracks = [] {
        return TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    }();
    return tracks;
}

struct Fix {
    qint64 elapsedMs = 0;
    double latitude = 0;
    double longitude = 0;
};

// Both members stay empty when no reader accepts the log, so callers assert on their sizes before
// using them.
struct ReadLog {
    std::vector<Fix> fixes;
    QList<qint64> lapBoundariesMs;
};

// Read in place with our own readers: the archive reader for .rcz, the registry for the rest.
ReadLog readSampleLog(const QString &relative)
{
    ParsedImportSessionPtr session;
    if (relative.endsWith(u".rcz")) {
        session = RaceChronoSessionArchive::parse(testing::readBytes(testing::sampleLogPath(relative)),
                                                  QFileInfo(relative).fileName());
    } else {
        session = SessionImportParserRegistry::standard().parseBest(ImportCandidate{{testing::sampleLog(relative)}});
    }
    if (!session)
        return {};
    ReadLog log;
    for (const ParsedImportSample &sample : session->samples) {
        // Samples lacking either coordinate are skipped, as there is no position to hand to the
        // distance or crossing checks.
        if (sample.latitude && sample.longitude)
            log.fixes.push_back({sample.elapsedMs, *sample.latitude, *sample.longitude});
    }
    log.lapBoundariesMs = session->lapBoundariesMs;
    return log;
}

TEST(BuiltInTrackCatalogTest, ResourceParsesIntoTheGeneratedVenuesAndLayouts)
{
    const QByteArray bytes = builtInTrackCatalogBytes();
    const Json document = Json::parse(bytes.toStdString());
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["tracks"].size(), 4129u);

    // One stored entry can hold several layouts, which is why 4129 entries become 5531 tracks.
    // Both totals have to change when the catalogue's contents do.
    const std::vector<TestTrack> &tracks = builtInTracks();
    EXPECT_EQ(tracks.size(), 5531u);

    // Every layout can be timed and found by its selection id; each venue opens on one default.
    QSet<QString> selectionIds;
    QString previousVenue;
    int defaultsOfVenue = 0;
    // This walk relies on the layouts of a venue standing next to each other with the default
    // first. A change of id starts a new venue and resets the count, so a second default brings it
    // to 2 and fails.
    for (const TestTrack &track : tracks) {
        ASSERT_TRUE(track.startFinishLine) << track.selectionId().toStdString();
        EXPECT_GT(track.startFinishLine->widthMetres, 0);
        EXPECT_FALSE(selectionIds.contains(track.selectionId())) << track.selectionId().toStdString();
        selectionIds.insert(track.selectionId());
        if (track.id != previousVenue) {
            EXPECT_TRUE(track.isDefault) << track.id.toStdString();
            previousVenue = track.id;
            defaultsOfVenue = 0;
        }
        defaultsOfVenue += track.isDefault ? 1 : 0;
        EXPECT_LE(defaultsOfVenue, 1) << track.id.toStdString();
    }
}

TEST(BuiltInTrackCatalogTest, TheRunsSharedCatalogueIsTheBuiltInOneUntilAHostedOneIsCached)
{
    // Only the sizes are compared, so this shows which catalogue was loaded rather than that its
    // tracks are equal.
    EXPECT_EQ(testing::runTask(loadSharedTrackCatalog()).size(), builtInTracks().size());
}

TEST(BuiltInTrackCatalogTest, RegisteringTheResourceTwiceKeepsOneReadableCopy)
{
    ensureBuiltInTrackCatalogResource();
    ensureBuiltInTrackCatalogResource();
    // The file is opened by its resource path, so the comparison also shows that the path still
    // resolves after the second registration.
    QFile file(QString::fromLatin1(kBuiltInTrackCatalogResourcePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), builtInTrackCatalogBytes());
}

struct VenueCase {
    const char *log;
    const char *venueId; // nullptr: recorded away from any circuit
};

TEST(BuiltInTrackCatalogTest, SampleLogsAreMatchedToTheVenueTheyWereRecordedAt)
{
    const VenueCase cases[] = {
        {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "shanghai-tianma-circuit"},
        {"racechrono/rc_v3_taupo_race2_lap6_can.csv", "bruce-mclaren-motorsport-park"},
        {"racechrono/rc_session_taupo_race2_lap6.rcz", "bruce-mclaren-motorsport-park"},
        {"aim/aim_mychron_kart_sskc_20hz.csv", "south-sask-kart-club"},
        {"trackaddict/trackaddict_435_android_spreewaldring.csv", "stc-motodrom"},
        {"gpx/racekeeper_mettet_r8_converted.gpx", "circuit-jules-tacheny"},
        {"racechrono/rc_v3_auckland_short_20hz.csv", nullptr},
        {"racechrono/rc_session_auckland_short.rcz", nullptr},
        {"gpx/garmin_virb_ultra30_lap_speed_1hz.gpx", nullptr},
        {"gpx/gpsbabel_subsecond_5hz_tiny.gpx", nullptr},
        {"nmea/gpsbabel_subsecond_2-4hz.nmea", nullptr},
        {"nmea/gpsbabel_1hz_zda_gsv_mss.nmea", nullptr},
        {"vbo/vbox3i_imu_can_100hz.vbo", nullptr},
        {"vbo/vbox_sport_20hz_kayak.vbo", nullptr},
    };
    const std::vector<TestTrack> &tracks = builtInTracks();
    for (const VenueCase &c : cases) {
        SCOPED_TRACE(c.log);
        const ReadLog log = readSampleLog(QString::fromLatin1(c.log));
        ASSERT_FALSE(log.fixes.empty());

        // The fix that comes closest to any start/finish line, then the ranking from there.
        const size_t step = std::max<size_t>(1, log.fixes.size() / 400);
        // Starting from infinity lets the first distance measured win, so the location is set
        // before the ranking uses it.
        double closest = std::numeric_limits<double>::infinity();
        TrackLocation at;
        // Taking every step-th fix bounds the work, since each one is measured against the whole
        // catalogue. A log of 10,000 fixes has a step of 25, so 400 fixes are tried; one with
        // fewer than 800 is tried in full.
        for (size_t i = 0; i < log.fixes.size(); i += step) {
            const Fix &fix = log.fixes[i];
            for (const TestTrack &track : tracks) {
                // The line is read without a check because the first test here asserts that every
                // built-in track has one.
                const double d = haversineMetres(fix.latitude, fix.longitude, track.startFinishLine->latitude,
                                                 track.startFinishLine->longitude);
                if (d < closest) {
                    closest = d;
                    at = {fix.latitude, fix.longitude};
                }
            }
        }
        // The ranking sees one position only, so its front entry should be the venue whose line
        // that fix came closest to.
        const std::vector<RankedTrack> ranked = rankTracksByProximity(tracks, at);
        ASSERT_FALSE(ranked.empty());
        ASSERT_TRUE(ranked.front().distanceMetres);
        if (c.venueId) {
            EXPECT_EQ(ranked.front().track.id.toStdString(), c.venueId);
            EXPECT_LE(*ranked.front().distanceMetres, kAtVenueMetres);
        } else {
            // For a log made away from any circuit, even its closest sampled approach must stay
            // beyond the limit. The message names the venue that came too near.
            EXPECT_GT(*ranked.front().distanceMetres, kAtVenueMetres) << ranked.front().track.id.toStdString();
        }
    }
}

// Times at which a log's fixes cross a gate forwards, interpolated between fixes.
std::vector<double> crossingTimesMs(const std::vector<Fix> &fixes, const TrackSectorSplitLine &line)
{
    SplitLineCrossingDetector detector(line);
    std::vector<double> times;
    // Points into the caller's vector, which is not changed during the loop, so the pointer stays
    // valid.
    const Fix *previous = nullptr;
    for (const Fix &fix : fixes) {
        // The fraction places the crossing between the previous fix and this one. With fixes at
        // 1000 and 1200 ms, a fraction of 0.25 gives 1050 ms.
        const SplitLineFixOutcome outcome = detector.addFix(fix.latitude, fix.longitude);
        if (outcome.crossingFraction && previous)
            times.push_back(previous->elapsedMs + *outcome.crossingFraction * (fix.elapsedMs - previous->elapsedMs));
        // Only a fix whose side of the line is known becomes the start of the next interpolation.
        // This must follow the time calculation, or the two fixes would be the same one and the
        // interval would be zero.
        if (outcome.sideKnown)
            previous = &fix;
    }
    return times;
}

// The detector takes a split line, so the start/finish geometry is copied into one and both kinds
// of gate are timed by the same code.
TrackSectorSplitLine gateOf(const TrackStartFinishLine &line)
{
    TrackSectorSplitLine gate;
    gate.latitude = line.latitude;
    gate.longitude = line.longitude;
    gate.bearingDegrees = line.bearingDegrees;
    gate.widthMetres = line.widthMetres;
    return gate;
}

// A sector count of 0 means the layout has no split lines, so the order check is skipped for it. A
// check width of 0 leaves the gates at their own widths.
struct LapCase {
    const char *log;
    const char *venueId;
    const char *layoutId;
    size_t sectors;
    double toleranceMs; // the logger's fix interval and the distance between its line and ours
    // Taupo's fixes are 1 Hz with straight lines drawn between them, which cut one corner 30 m
    // inside the logger's own 50 m split gate: the order check widens the gates for such a log.
    double splitCheckWidthMetres = 0;
};

TEST(BuiltInTrackCatalogTest, SampleLapsTimeOnTheCatalogueLinesAsTheLoggerTimedThem)
{
    const LapCase cases[] = {
        {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "shanghai-tianma-circuit", "tianma", 0, 200},
        {"racechrono/rc_v3_taupo_race2_lap6_can.csv", "bruce-mclaren-motorsport-park", "bruce-int", 6, 50, 80},
        {"aim/aim_mychron_kart_sskc_20hz.csv", "south-sask-kart-club", "southsask-reverse", 0, 200},
    };
    // Not the Spreewaldring log: two of its laps hold pit visits, on which the logger leaves out
    // a crossing of its own line; the sample import test compares its other laps.
    RuntimeTrackCatalog catalog;
    // The catalogue must be filled before the exact-layout lookups below, which would otherwise
    // find nothing.
    catalog.replaceTracks(builtInTracks());
    for (const LapCase &c : cases) {
        SCOPED_TRACE(c.log);
        const auto track = catalog.trackForExactLayout(QString::fromLatin1(c.venueId), QString::fromLatin1(c.layoutId));
        ASSERT_TRUE(track);
        ASSERT_TRUE(track->startFinishLine);
        EXPECT_FALSE(track->namedCorners.empty());
        ASSERT_EQ(track->segments.size(), c.sectors);

        const ReadLog log = readSampleLog(QString::fromLatin1(c.log));
        // Two boundaries are the least that enclose one complete lap, and the same holds for our
        // own crossings.
        ASSERT_GE(log.lapBoundariesMs.size(), 2);
        const std::vector<double> ours = crossingTimesMs(log.fixes, gateOf(*track->startFinishLine));
        ASSERT_GE(ours.size(), 2u);

        // Every complete lap of the logger's own is also a lap between two of our crossings.
        for (qsizetype i = 1; i < log.lapBoundariesMs.size(); ++i) {
            // Durations are compared rather than clock times, because a line set a little further
            // along the track delays both ends of a lap. Crossings at 1000 and 61050 ms against a
            // logged lap of 60000 ms differ by 50 ms.
            const double loggerLap = log.lapBoundariesMs[i] - log.lapBoundariesMs[i - 1];
            // Holds the smallest difference over neighbouring pairs of crossings, so an additional
            // lap seen only by us does no harm.
            double best = std::numeric_limits<double>::infinity();
            for (size_t k = 1; k < ours.size(); ++k)
                best = std::min(best, std::fabs((ours[k] - ours[k - 1]) - loggerLap));
            EXPECT_LE(best, c.toleranceMs) << "lap ending at " << log.lapBoundariesMs[i] << " ms";
        }

        // Within each of our laps, the split lines are crossed once each, in sector order.
        for (size_t k = 1; k < ours.size() && !track->segments.empty(); ++k) {
            // Starting at the lap's opening crossing makes the first split follow it, and each
            // later split must follow the one before.
            double previousSplit = ours[k - 1];
            for (const TrackSegment &segment : track->segments) {
                // The gate is a copy, so widening it leaves the catalogue's track alone. For Taupo
                // a 50 m gate becomes 80 m; a gate already wider than the check width keeps its
                // size.
                TrackSectorSplitLine gate = segment.splitLine;
                gate.widthMetres = std::max(gate.widthMetres, c.splitCheckWidthMetres);
                // The gate is timed over the whole log, and the strict bounds below keep only
                // crossings inside this lap.
                const std::vector<double> crossings = crossingTimesMs(log.fixes, gate);
                const auto inLap = std::count_if(crossings.begin(), crossings.end(),
                                                 [&](double t) { return t > ours[k - 1] && t < ours[k]; });
                // This has to stop the test on a count of 0, because the search below dereferences
                // its result.
                ASSERT_EQ(inLap, 1) << segment.id.toStdString();
                const double t = *std::find_if(crossings.begin(), crossings.end(),
                                               [&](double t) { return t > ours[k - 1] && t < ours[k]; });
                EXPECT_GT(t, previousSplit) << segment.id.toStdString();
                previousSplit = t;
            }
        }
    }
}

} // namespace
} // namespace quintrel
