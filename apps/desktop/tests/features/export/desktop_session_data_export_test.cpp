/*
 * Tests the view model behind the data export by running whole exports and then looking at the
 * files on disk. Each run asks a chooser for a destination, reads samples from the fixture's
 * playback, and ends as complete, failed or idle after a cancel. The fixture can make playback
 * empty, failing or hooked, which is how each ending is brought about at a chosen moment. The
 * rules checked again and again are that a run which does not complete leaves no file of its own
 * and does not harm one that was there before. The last two tests cover the private folder for
 * building archives and the repository that refuses writes.
 */
#include "apps/desktop/features/export/desktop_session_data_export.h"

#include "apps/desktop/features/export/desktop_export_session_repository.h"
#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/tests/features/export/session_data_export_fixtures.h"
#include "quintrel_core/features/interchange/data/session_data_exporter.h"
#include "quintrel_core/features/session/domain/recorded_obd_samples.h"
#include "quintrel_core/features/session/domain/synthetic_gear_fill.h"
#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"
#include "quintrel_core/features/session_import/domain/parsers/vbo_parser.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/tests/support/zip_entries.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;
using quintrel::testing::waitUntil;
using quintrel::testing::drive;
using quintrel::testing::gpsList;
using quintrel::testing::zipEntries;

// Reads an exported file with the import parser of its format, which gets the file name along with
// the text.
ParsedImportSession readExportBack(const SessionImportParser &parser, const QString &path)
{
    QFile file(path);
    // ASSERT cannot be used in a function that returns a value. If the file does not open, the
    // failure is recorded and the parser is given an empty text.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return parser.parse({ImportSourceFile {QFileInfo(path).fileName(), QString::fromUtf8(file.readAll())}});
}

TEST_F(SessionDataExportFixture, WhatTheScopeCanExport)
{
    SessionRecordingSummary noGps = exportSession("s1");
    noGps.gpsDataPath.reset();
    SessionRecordingSummary recording = exportSession("s2");
    // A session still being recorded can be exported in neither way.
    recording.phase = SessionRecordingPhase::recording;
    struct Case {
        DesktopSessionDataExportScope scope;
        bool interop;
        bool archive;
    };
    // One suitable session is enough for the whole scope. In the third row the session without GPS
    // allows the archive although the other is still recording; in the fourth "s3" allows both.
    const std::vector<Case> cases = {
        {{DesktopSessionDataExportScopeKind::session, {noGps}}, false, true},
        {{DesktopSessionDataExportScopeKind::day, {recording}}, false, false},
        {{DesktopSessionDataExportScopeKind::day, {noGps, recording}}, false, true},
        {{DesktopSessionDataExportScopeKind::library, {exportSession("s3"), recording}}, true, true},
    };
    for (const Case &c : cases) {
        auto model = makeModel(c.scope);
        EXPECT_EQ(model->canExportInterop(), c.interop);
        EXPECT_EQ(model->canExportArchive(), c.archive);
    }
}

TEST_F(SessionDataExportFixture, OneSessionInEachInterchangeFormatReadsBackThroughOurReaders)
{
    // The slash in the id would split the path, so the suggested file name below has an underscore
    // in its place.
    const SessionRecordingSummary session = exportSession("lap-day/1");
    playback.gps[session.id] = gpsList(drive(40));
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    std::vector<bool> choosingSeen;
    // Keeps the value at each notice, because the flag is already back to false when the export
    // returns.
    Subscription watching = model->addListener([&] { choosingSeen.push_back(model->choosing()); });

    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("out.gpx")));
    EXPECT_EQ(suggestions, QStringList {"quintrel-lap-day_1.gpx"});
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    EXPECT_EQ(model->outputPath(), out("out.gpx"));
    // The format is known just while a run is going on, and it is cleared together with the right
    // to cancel.
    EXPECT_EQ(model->format(), std::nullopt);
    EXPECT_FALSE(model->canCancel());
    EXPECT_EQ(readExportBack(GpxParser(), out("out.gpx")).samples.size(), 40);
    // At least two notices: the first as the panel opens, with the flag set, and a later one that
    // tells listeners of the change.
    ASSERT_GE(choosingSeen.size(), 2u);
    EXPECT_TRUE(choosingSeen.front());

    runTask(model->exportInterop(InteropExportFormat::vbo, chooseIn("out.vbo")));
    EXPECT_EQ(readExportBack(VboParser(), out("out.vbo")).samples.size(), 40);
    runTask(model->reveal());
    // Reveal points to the latest output, so the GPX file written before it is not shown.
    EXPECT_EQ(revealed, QStringList {out("out.vbo")});

    // Cancelling the save panel afterwards changes nothing and writes nothing.
    runTask(model->exportInterop(InteropExportFormat::raceRenderCsv, chooseIn(std::nullopt)));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    EXPECT_EQ(model->outputPath(), out("out.vbo"));
    EXPECT_FALSE(QFileInfo::exists(out("quintrel-lap-day_1.csv")));
}

TEST_F(SessionDataExportFixture, ASingleSessionWithoutSamplesFailsAndLeavesNoFile)
{
    const SessionRecordingSummary session = exportSession("empty");
    // The playback has no entry for this session, so its samples come back empty although the
    // session itself looks exportable.
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("empty.gpx", true)));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::failed);
    // A single session without samples gets its own failure; a day in which no session has samples
    // fails as unavailable instead.
    EXPECT_EQ(model->failure(), DesktopSessionDataExportFailure::noGps);
    EXPECT_EQ(model->outputPath(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(out("empty.gpx")));

    // Any other error is a plain failure, with the chosen file removed as well.
    playback.failGps.insert(session.id);
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("broken.gpx", true)));
    EXPECT_EQ(model->failure(), DesktopSessionDataExportFailure::failed);
    EXPECT_FALSE(QFileInfo::exists(out("broken.gpx")));
}

// Puts a file in place, starts an export onto it through chooseDesktopSaveDestination, and breaks
// the run off. A single session breaks off by a failing load, a library by a cancel.
TEST_F(SessionDataExportFixture, AFileChosenForReplacementSurvivesAFailedOrCancelledExportByteForByte)
{
    struct Case {
        const char *name;
        DesktopSessionDataExportScopeKind scope;
        DesktopSessionDataExportPhase ends;
        QByteArray earlier; // an empty file of the user's is theirs as much as any other
    };
    const QByteArray written = "the driver's earlier export\n";
    const std::vector<Case> cases = {
        {"single.gpx", DesktopSessionDataExportScopeKind::session, DesktopSessionDataExportPhase::failed, written},
        {"library.zip", DesktopSessionDataExportScopeKind::library, DesktopSessionDataExportPhase::idle, written},
        {"empty.gpx", DesktopSessionDataExportScopeKind::session, DesktopSessionDataExportPhase::failed, {}},
        {"empty.zip", DesktopSessionDataExportScopeKind::library, DesktopSessionDataExportPhase::idle, {}},
    };
    for (const Case &c : cases) {
        const QByteArray &earlier = c.earlier;
        QFile existing(out(c.name));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write(earlier);
        // Closed so that the bytes are on disk before the export looks at the path.
        existing.close();
        QList<SessionRecordingSummary> sessions = {exportSession(QStringLiteral("x1")), exportSession(QStringLiteral("x2"))};
        playback.gps["x1"] = gpsList(drive(3));
        playback.gps["x2"] = gpsList(drive(3));
        // The single session is left with "x1", whose load fails. In a library such a failure is
        // not wanted, as there the cancel has to end the run.
        if (c.scope == DesktopSessionDataExportScopeKind::session) {
            sessions = {sessions.first()};
            playback.failGps.insert(QStringLiteral("x1"));
        }
        auto model = makeModel({c.scope, sessions});
        // The hook holds references to this round's model and case, so it must be cleared before
        // the round ends.
        playback.onGpsLoad = [&model, &c](const QString &id) {
            // Cancels from inside the second load, when the first session has already been read
            // and the run is really under way.
            if (c.scope == DesktopSessionDataExportScopeKind::library && id == "x2")
                model->cancel();
        };
        DesktopFilePanels panels;
        const QString chosen = out(c.name);
        panels.saveFile = [chosen](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return chosen; };
        // Unlike the fixture's own chooser, this goes through chooseDesktopSaveDestination, so the
        // handling of a file that already exists is part of the test.
        DesktopSessionDataExportViewModel::Chooser realPanel = [panels](QString suggested) {
            return chooseDesktopSaveDestination(panels, QStringLiteral("Save"), suggested);
        };
        runTask(model->exportInterop(InteropExportFormat::gpx, realPanel));
        EXPECT_EQ(model->phase(), c.ends) << c.name;
        QFile kept(chosen);
        // Opening is asserted by itself: for the empty cases a deleted file would otherwise read
        // as empty bytes and pass.
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(kept.readAll(), earlier) << c.name;
        // Hidden files are listed too, so that a temporary file with a leading dot would be
        // noticed.
        EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList {c.name}) << "nothing left beside it";
        // The next round expects its own file to be alone in the folder, and it must not inherit
        // the failing load or the hook.
        QFile::remove(chosen);
        playback.failGps.clear();
        playback.onGpsLoad = {};
    }
}

// Through the real save panel: the finished file is all the folder holds (the name's claim went),
// a failed export leaves nothing, and a "Show in folder" whose file manager cannot start is
// recorded as the tasks page records it.
TEST_F(SessionDataExportFixture, ThroughTheRealPanelOnlyTheExportStaysAndAFailedRevealIsRecorded)
{
    const SessionRecordingSummary session = exportSession("s1");
    playback.gps[session.id] = gpsList(drive(5));
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    DesktopFilePanels panels;
    // Accepts the suggested name, so the file names below are those the view model proposes.
    panels.saveFile = [this](QString, QString suggested) -> QCoro::Task<std::optional<QString>> { co_return out(suggested); };
    DesktopSessionDataExportViewModel::Chooser realPanel = [panels](QString suggested) {
        return chooseDesktopSaveDestination(panels, QStringLiteral("Save"), suggested);
    };
    runTask(model->exportInterop(InteropExportFormat::gpx, realPanel));
    ASSERT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList {"quintrel-s1.gpx"});

    playback.failGps.insert(session.id);
    runTask(model->exportInterop(InteropExportFormat::vbo, realPanel));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::failed);
    // The failed VBO export leaves no file, and the GPX file from the run before is still there.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden), QStringList {"quintrel-s1.gpx"});

    playback.failGps.clear();
    // A failed run has no output to reveal, so a further successful export is needed first. It
    // replaces the GPX file of the same name.
    runTask(model->exportInterop(InteropExportFormat::gpx, realPanel));
    // From here on the file manager answers that it could not start.
    revealAnswer = false;
    int recorded = 0;
    // Adds one for each record with exactly this reason; other records add nothing.
    logbridge::setSinkForTesting([&recorded](const LogRecord &r) { recorded += r.crashReason == "reveal_delivered_export_failed"; });
    runTask(model->reveal());
    // The sink refers to a local counter, so it is taken out before the counter goes.
    logbridge::setSinkForTesting({});
    // The attempt was made with the right path, even though it failed.
    EXPECT_EQ(revealed, QStringList {out("quintrel-s1.gpx")});
    EXPECT_EQ(recorded, 1);
}

TEST_F(SessionDataExportFixture, VehicleColumnsAreExportedOnTheCorrectedClockWithEstimatedGears)
{
    // Rows 300 ms old when captured on the host clock, pulling gears 1 and 2 of a known ladder,
    // none of them reporting a gear.
    SessionRecordingSummary session = exportSession(QStringLiteral("veh"));
    session.forwardGearCount = 6;
    session.carMaxRpm = 7000;
    // Each ratio is engine speed divided by road speed in km/h: at 2400 rpm, gear 1 gives 20 km/h
    // and gear 2 gives 30 km/h.
    session.syntheticGearProfile = SyntheticGearProfile(
        SyntheticGearProfile::GearMap<double> {{1, 120.0}, {2, 80.0}, {3, 60.0}, {4, 48.0}, {5, 40.0}, {6, 34.0}}, {}, {});
    SessionTelemetryStreamSummary stream;
    stream.streamId = QStringLiteral("obd");
    // The host clock, together with the capture times set below, is what gives the correction
    // something to move.
    stream.captureClock = SessionCaptureClock::host;
    session.telemetryStreams = {stream};
    std::vector<TelemetrySampleRecord> rows;
    for (int i = 0; i < 40; ++i) {
        const qint64 elapsed = 1000 + i * 100;
        const SampleInstant at {testing::kStartUtcUs + elapsed * 1000, true};
        // Climbs from 2000 to 3140 rpm in steps of 60 and starts again at row 20, where the ratio
        // changes from gear 1 to gear 2.
        const qint64 rpm = 2000 + 60 * (i % 20);
        const double ratio = i < 20 ? 120.0 : 80.0;
        // Speed follows from rpm and ratio, rounded to whole km/h: row 0 has 2000 / 120 = 17 and
        // row 25 has 2300 / 80 = 29. The capture time lies 300 ms before the timestamp, and the
        // gear field is left out.
        rows.push_back({.elapsedMs = elapsed, .timestamp = at, .speedKph = std::llround(rpm / ratio), .rpm = rpm,
                        .deviceCapturedAt = at.plusMicros(-300'000)});
    }
    const TelemetrySampleList raw = testing::obdList(rows);
    playback.gps[session.id] = gpsList(drive(60));
    playback.obd[session.id] = raw;
    // The expected rows come from the same two steps the export has to take, in this order: first
    // the times are corrected, then the gears are filled in on the corrected rows.
    const TelemetrySampleList prepared =
        fillMissingSyntheticGears(correctRecordedObdSamples(raw, session, QStringLiteral("interop_export")), session);
    // Without these two checks the export could skip both steps and still match, if the fixture
    // gave them nothing to change.
    ASSERT_NE(prepared[0].elapsedMs(), raw[0].elapsedMs()) << "the fixture is re-timed";
    ASSERT_TRUE(prepared[25].selectedGear().has_value()) << "the fixture gets gears";

    struct Case {
        InteropExportFormat format;
        DesktopSessionDataExportScopeKind scope;
        const char *name;
    };
    // One format goes to a plain file and one into a zip, so both ways of writing are covered.
    for (const Case &c : {Case {InteropExportFormat::raceRenderCsv, DesktopSessionDataExportScopeKind::session, "one.csv"},
                          Case {InteropExportFormat::vbo, DesktopSessionDataExportScopeKind::day, "day.zip"}}) {
        auto model = makeModel({c.scope, {session}});
        runTask(model->exportInterop(c.format, chooseIn(c.name)));
        ASSERT_EQ(model->phase(), DesktopSessionDataExportPhase::complete) << c.name;
        QByteArray written;
        if (c.scope == DesktopSessionDataExportScopeKind::session) {
            QFile file(out(c.name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            written = file.readAll();
        } else {
            QProcess unzip;
            // With -p the content of the entries goes to standard output and nothing else, so a
            // zip with one session gives exactly that file's bytes. The unzip tool has to be
            // installed.
            unzip.start(QStringLiteral("unzip"), {"-p", out(c.name)});
            ASSERT_TRUE(unzip.waitForFinished(30000));
            written = unzip.readAllStandardOutput();
        }
        const auto encode = [&](const TelemetrySampleList &obd) {
            return SessionDataExporter::encodeInteropSession(c.format, {}, playback.gps[session.id], {}, obd, session).toUtf8();
        };
        EXPECT_EQ(written, encode(prepared)) << c.name;
        // The match above would prove little if raw rows gave the same bytes, so the two are shown
        // to differ.
        EXPECT_NE(written, encode(raw)) << c.name;
    }
}

TEST_F(SessionDataExportFixture, ASessionArchiveBringsTelemetryOnDiskThenMovesTheZipOntoTheChosenPath)
{
    const SessionRecordingSummary session = exportSession("cloudy");
    // The archive is packed from the session's folder, so this file has to be there before the
    // export starts.
    writeSessionFile("cloudy", "gps.csv", "t,lat,lon\n");
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    runTask(model->exportArchive(chooseIn("cloudy.zip", true)));
    EXPECT_EQ(suggestions.last(), "quintrel-cloudy.zip");
    ASSERT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    // The archive asks the playback for all four streams, not just GPS, so that each has the
    // chance to be brought to disk before packing.
    for (const char *stream : {"gps:cloudy", "obd:cloudy", "hr:cloudy", "can:cloudy"})
        EXPECT_TRUE(playback.calls.contains(stream)) << stream;
    const QStringList entries = zipEntries(out("cloudy.zip"));
    // The manifest is added by the export; the other three streams left no file and so have no
    // entry.
    EXPECT_EQ(entries, (QStringList {"cloudy/gps.csv", "cloudy/manifest.json"}));
    EXPECT_TRUE(QDir(workFolder()).entryList(QDir::Files).isEmpty()) << "the archive moved out of the work folder";
}

TEST_F(SessionDataExportFixture, AnArchiveThatCannotBeMovedOntoTheChosenPathIsRemovedAtOnce)
{
    const SessionRecordingSummary session = exportSession("cloudy");
    writeSessionFile("cloudy", "gps.csv", "t,lat,lon\n");
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    // A folder that is gone by the time the archive is ready takes neither a rename nor a copy.
    runTask(model->exportArchive(chooseIn("gone/cloudy.zip")));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::failed);
    EXPECT_FALSE(QFileInfo::exists(out("gone/cloudy.zip")));
    // The big file in the work folder has to go on failure too, not just after a successful move.
    EXPECT_TRUE(QDir(workFolder()).entryList(QDir::Files).isEmpty()) << "the built archive stays behind";
}

TEST_F(SessionDataExportFixture, ADayExportWritesOneZipAndASecondRunReplacesTheController)
{
    QList<SessionRecordingSummary> day = {exportSession("a"), exportSession("b"), exportSession("c")};
    playback.gps["a"] = gpsList(drive(5));
    playback.gps["b"] = gpsList(drive(5));
    // "c" has no samples, so two of the three sessions end up in the zip and one is counted as
    // skipped.
    auto model = makeModel({DesktopSessionDataExportScopeKind::day, day});
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("day.zip")));
    EXPECT_EQ(suggestions.last(), "quintrel-sessions-gpx.zip");
    ASSERT_EQ(model->phase(), DesktopSessionDataExportPhase::complete);
    EXPECT_EQ(zipEntries(out("day.zip")).size(), 2);
    EXPECT_EQ(model->skippedCount(), 1);
    // A skipped session counts as dealt with, so the progress reaches 1.0 with two of three
    // exported.
    EXPECT_EQ(model->progress(), 1.0);
    ASSERT_NE(model->bulk(), nullptr);
    EXPECT_EQ(model->bulk()->exported(), 2);

    // Nothing of the day has samples now: the second run fails as unavailable, with no zip.
    playback.gps.clear();
    bool clearedAtBegin = false;
    // Runs at each notice of the exporting phase and overwrites the earlier value, so what remains
    // is what the last such notice saw: no path and no failure left from a run before.
    Subscription watching = model->addListener([&] {
        if (model->phase() == DesktopSessionDataExportPhase::exporting)
            clearedAtBegin = !model->outputPath() && !model->failure();
    });
    // Puts a run of the other kind between the two format exports; its own result is not checked
    // here.
    runTask(model->exportArchive(chooseIn("day2.zip")));
    runTask(model->exportInterop(InteropExportFormat::vbo, chooseIn("day3.zip")));
    EXPECT_TRUE(clearedAtBegin);
    // The controller is a new one: its counts are the last run's. (Its address says nothing: the
    // allocator may hand the freed one's back.)
    ASSERT_NE(model->bulk(), nullptr);
    // The first run had exported 2, so a controller kept from then could not answer 0.
    EXPECT_EQ(model->bulk()->exported(), 0);
    EXPECT_EQ(model->failure(), DesktopSessionDataExportFailure::unavailable);
    EXPECT_FALSE(QFileInfo::exists(out("day3.zip")));
}

TEST_F(SessionDataExportFixture, ACancelledLibraryExportReturnsToIdleWithoutAZip)
{
    QList<SessionRecordingSummary> library;
    for (const char *id : {"l1", "l2", "l3", "l4"}) {
        library.append(exportSession(id));
        playback.gps[id] = gpsList(drive(3));
    }
    auto model = makeModel({DesktopSessionDataExportScopeKind::library, library});
    playback.onGpsLoad = [&model](const QString &id) {
        // Checked from inside the run, as a finished export can no longer be cancelled. The total
        // is known before the first session is read.
        EXPECT_TRUE(model->canCancel());
        EXPECT_EQ(model->totalCount(), 4);
        if (id == "l2")
            model->cancel();
    };
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("all.zip")));
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::idle);
    // A cancel is not a failure: the phase goes back to idle and no reason is kept.
    EXPECT_EQ(model->failure(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(out("all.zip")));
    // The session being loaded when the cancel arrives is still counted, so "l1" and "l2" make 2.
    // The counts stay readable after the return to idle.
    EXPECT_EQ(model->completedCount(), 2);
    EXPECT_EQ(model->totalCount(), 4);
}

TEST_F(SessionDataExportFixture, StartingIsRefusedWhileThePanelIsOpenAndAfterDisposal)
{
    const SessionRecordingSummary session = exportSession("s");
    playback.gps["s"] = gpsList(drive(3));
    auto model = makeModel({DesktopSessionDataExportScopeKind::session, {session}});
    auto gate = std::make_shared<SharedPromise<std::optional<DesktopSaveDestination>>>();
    // A QCoro task starts at once and runs up to its first wait, so when this returns the chooser
    // is already open and held at the gate.
    auto held = model->exportInterop(InteropExportFormat::gpx,
                                     [gate](QString) -> QCoro::Task<std::optional<DesktopSaveDestination>> {
                                         auto waiting = gate->future();
                                         std::optional<DesktopSaveDestination> chosen = co_await waiting;
                                         co_return chosen;
                                     });
    EXPECT_TRUE(model->choosing());
    runTask(model->exportArchive(chooseIn("second.zip")));
    // The fixture's chooser notes each suggestion it is given, so an empty list means it was not
    // called.
    EXPECT_EQ(suggestions.size(), 0) << "a second panel never opens";
    // No destination is the answer of a cancelled panel, and it leads back to idle.
    gate->setValue(std::nullopt);
    runTask(std::move(held));
    EXPECT_FALSE(model->choosing());
    EXPECT_EQ(model->phase(), DesktopSessionDataExportPhase::idle);

    // A chooser that fails clears the flag and reaches the caller.
    auto failing = [](QString) -> QCoro::Task<std::optional<DesktopSaveDestination>> {
        throw std::runtime_error("panel broke");
        // Never reached, but the co_return makes the lambda a coroutine, so the exception is
        // stored in the task and comes out where the task is awaited, not at the call.
        co_return std::nullopt;
    };
    EXPECT_THROW(runTask(model->exportInterop(InteropExportFormat::gpx, failing)), std::runtime_error);
    // A flag left set would refuse each later export, just as the second one was refused above.
    EXPECT_FALSE(model->choosing());

    int notified = 0;
    Subscription watching = model->addListener([&] { ++notified; });
    // After disposal a new export is ignored without an error: listeners hear nothing and no file
    // is written.
    model->dispose();
    runTask(model->exportInterop(InteropExportFormat::gpx, chooseIn("late.gpx")));
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(QFileInfo::exists(out("late.gpx")));
}

TEST(DesktopSessionDataExportFolderTest, ArchivesAreBuiltInAFreshFolderOnlyThisUserCanEnter)
{
    const auto first = createPrivateDataExportFolder();
    const auto second = createPrivateDataExportFolder();
    // Two folders that exist at the same time must not share a path.
    EXPECT_NE(first->path(), second->path());
    for (const auto &held : {first, second}) {
        const QString folder = held->path();
        struct stat info {};
        // Uses lstat and not stat, so a symbolic link to a directory would not pass as one.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask leaves the permission bits: read, write and enter for the owner, nothing for
        // the group or others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("quintrel-data-exports-"));
        // The folder lies directly in the temporary directory, with no level between that could
        // have wider permissions.
        EXPECT_EQ(QFileInfo(folder).path(), QDir::tempPath());
        // Removing is a separate step with a result of its own, and the path must be gone straight
        // after it.
        EXPECT_TRUE(held->remove());
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
}

TEST(DesktopExportSessionRepositoryTest, ReadsPassThroughAndEveryWriteIsRefusedByName)
{
    SessionDataExportPlayback playback;
    playback.gps["s"] = gpsList(drive(2));
    // Built from a function that lists the sessions and the playback that reads their samples; the
    // reads below return what these two supply.
    DesktopExportSessionRepository repository(
        []() -> QCoro::Task<QList<SessionRecordingSummary>> { co_return QList<SessionRecordingSummary> {exportSession("s")}; },
        playback);
    EXPECT_EQ(runTask(repository.loadSessions()).size(), 1);
    EXPECT_EQ(runTask(repository.loadGpsSamples(exportSession("s"))).size(), 2);
    // This answers directly and not as a task, and for this session there is no video.
    EXPECT_EQ(repository.findVideoFilePath(exportSession("s")), std::nullopt);
    // Written as try and catch because the message is checked as well: it has to begin with the
    // name of the refused call, so a log shows which write was attempted.
    try {
        runTask(repository.saveSession(exportSession("s")));
        FAIL() << "saving went through";
    } catch (const DesktopExportRepositoryUnsupportedError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("saveSession is outside the desktop export repository"));
    }
    EXPECT_THROW(runTask(repository.deleteSession(exportSession("s"))), DesktopExportRepositoryUnsupportedError);
    EXPECT_THROW(runTask(repository.openGpsSampleWriter("s")), DesktopExportRepositoryUnsupportedError);
}

} // namespace
} // namespace quintrel
