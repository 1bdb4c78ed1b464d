/*
 * Drives a SessionImportController through picking, analysis, review and import, and checks its
 * phase, warnings, items and what reaches the sink. A typical test fills nextPick in a
 * ControllerFixture, runs pickAndAnalyze, adjusts the review, then runs importAll. The recording
 * sink plays the library: its saved list takes the summaries an import writes and is what a later
 * analysis looks in for duplicates, so the two steps share state through it. Tasks normally run to
 * their end through runTask; tests that must act in the middle of an import or a preview hold a
 * promise and release it themselves.
 */
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"

#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/tests/features/session_import/import_test_support.h"
#include "quintrel_core/tests/features/session_import/recording_import_sink.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace quintrel {
namespace {

// The controller comes last because members are built in order of declaration and its initialiser
// takes the sink and the clock. Its callbacks capture this, so a fixture has to stay where it was
// built.
struct ControllerFixture {
    std::shared_ptr<testing::RecordingImportSink> sink = std::make_shared<testing::RecordingImportSink>();
    // Handed out as a copy on each analysis, so a pick stays in place until it is replaced and can
    // be analysed again without another pick() call.
    std::optional<QList<PickedImportBytes>> nextPick;
    // The venue ids expected in the tests are those of the built-in catalogue, so renaming an
    // entry there breaks them.
    std::vector<TestTrack> catalog =
        TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    FakeTime clock {QDateTime(QDate(2025, 6, 2), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch()};
    // The car list is empty, so an import has no garage car unless the test calls selectCar.
    SessionImportController controller{
        [] () -> QCoro::Task<QList<TrackCar>> { co_return QList<TrackCar>{}; },
        [this]() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>(catalog); }, sink,
        [this]() -> QCoro::Task<std::optional<QList<PickedImportBytes>>> { co_return std::optional<QList<PickedImportBytes>>(nextPick); },
        clock};

    // Only loads the bytes into nextPick, replacing any earlier pick. Nothing reaches the
    // controller until pickAndAnalyze asks for it.
    void pick(const QStringList &samples)
    {
        QStringList paths;
        for (const auto &s : samples)
            paths.append(testing::sampleLogPath(s));
        nextPick = readPickedImportPaths(paths);
    }
};

TEST(SessionImportControllerTest, EmptyPickReturnsToIdle)
{
    ControllerFixture f;
    // A list with no files in it, which is not the same value as an unset optional. It must not
    // end as a failed analysis.
    f.nextPick = QList<PickedImportBytes>{};
    testing::runTask(f.controller.pickAndAnalyze());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::idle);
    EXPECT_TRUE(f.controller.warnings().isEmpty());
}

TEST(SessionImportControllerTest, UnrecognisedAndGpsLessFilesFailTheAnalysis)
{
    ControllerFixture f;
    // The first file fits no format and the second is a GPX document without a track. With neither
    // usable, the whole analysis fails instead of opening an empty review.
    f.nextPick = QList<PickedImportBytes>{{"notes.txt", "hello"}, {"empty.gpx", "<gpx></gpx>"}};
    testing::runTask(f.controller.pickAndAnalyze());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::failed);
    EXPECT_EQ(f.controller.errorKind(), SessionImportErrorKind::noImportableSessions);
    ASSERT_FALSE(f.controller.warnings().isEmpty());
    EXPECT_EQ(f.controller.warnings().first().kind, ImportWarningKind::unrecognisedFile);
    EXPECT_EQ(f.controller.warnings().first().detail, "notes.txt");
    // No reader recognised it: every format was tried, and none refused it for a reason.
    EXPECT_EQ(f.controller.warnings().first().formatsTried.size(), 7);
    // An unset refusal separates a file nobody claimed from one like run.gpx below, where a reader
    // names its reason.
    EXPECT_FALSE(f.controller.warnings().first().refusal);

    // A log that a reader takes up but cannot read says which and why.
    f.nextPick = QList<PickedImportBytes>{{"run.gpx", "<gpx><trk><trkseg></trkseg></trk></gpx>"}};
    testing::runTask(f.controller.pickAndAnalyze());
    // Exactly one warning also shows that a new analysis clears those of the run before; had they
    // been kept, there would be at least two.
    ASSERT_EQ(f.controller.warnings().size(), 1);
    EXPECT_EQ(f.controller.warnings().first().formatsTried.first(), "GPX");
    EXPECT_EQ(f.controller.warnings().first().refusal, "no GPX track points");

    // A binary log of a format no reader takes, picked by a typed name past the file filter.
    f.pick({QStringLiteral("other/racekeeper_mettet_r8_truncated.rkd")});
    testing::runTask(f.controller.pickAndAnalyze());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::failed);
    ASSERT_EQ(f.controller.warnings().size(), 1);
    EXPECT_EQ(f.controller.warnings().first().kind, ImportWarningKind::unrecognisedFile);
    // The picker was given a full path, but the warning names the file alone, without its folder.
    EXPECT_EQ(f.controller.warnings().first().detail, "racekeeper_mettet_r8_truncated.rkd");
}

TEST(SessionImportControllerTest, EachParsedLogIsLoggedWithTheKindsOfItsOwnWarnings)
{
    // Opened before the analysis so that the entries it logs are captured.
    testing::LoggingTestScope logs;
    ControllerFixture f;
    // No point has a time: the timing is approximate, said once however many points lack one.
    const QByteArray gpx = "<gpx><trk><trkseg>"
                           "<trkpt lat=\"50.0\" lon=\"6.0\"><ele>100</ele></trkpt>"
                           "<trkpt lat=\"50.0001\" lon=\"6.0\"/><trkpt lat=\"50.0002\" lon=\"6.0\"/>"
                           "<trkpt lat=\"50.0003\" lon=\"6.0\"><ele>101</ele></trkpt>"
                           "</trkseg></trk></gpx>";
    f.nextPick = QList<PickedImportBytes>{{"ride.gpx", gpx}};
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.items().size(), 1);
    const auto entries = logs.entries();
    const auto parsed = std::find_if(entries.begin(), entries.end(),
        [](const DiagnosticLogEntry &e) { return e.message == QStringLiteral("Parsed import candidate"); });
    // Stops here if the entry is missing, since the lines below dereference the iterator.
    ASSERT_NE(parsed, entries.end());
    ASSERT_TRUE(parsed->fields);
    EXPECT_EQ(parsed->fields->at("stage"), "parse_candidate");
    EXPECT_EQ(parsed->fields->at("source"), "gpx");
    // Two of the four points have no elevation either, and they still count as samples.
    EXPECT_EQ(parsed->fields->at("samples"), 4);
    EXPECT_EQ(parsed->fields->at("warnings"), "gpxTimingApproximate");
}

TEST(SessionImportControllerTest, AnArchiveTooLargeToImportSaysSo)
{
    ControllerFixture f;
    // The real archive is kept and only the size declared for session.json is changed, to
    // 0xF0000000, that is 4,026,531,840 bytes or 3.75 GiB. The refusal therefore has to come from
    // the declared figure, not from the bytes present. The value is also above the signed 32-bit
    // maximum, where a signed reading would turn negative.
    const QByteArray archive = testing::readBytes(testing::sampleLogPath("racechrono/rc_session_taupo_race2_lap6.rcz"));
    f.nextPick = QList<PickedImportBytes>{{"huge.rcz", testing::withDeclaredSize(archive, "session.json", 0xF0000000u)}};
    testing::runTask(f.controller.pickAndAnalyze());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::failed);
    // The whole list is compared, so the file may not also be reported as unrecognised or for any
    // second reason.
    EXPECT_EQ(f.controller.warnings(),
              (QList<ImportWarning>{{ImportWarningKind::fileTooLarge, std::nullopt, QString("huge.rcz")}}));
}

TEST(SessionImportControllerTest, ATextLogTooLargeToReadSaysSoBesideTheOthers)
{
    ControllerFixture f;
    // Removes the folder and the large file in it when the test ends, so it has to outlive both
    // analyses.
    QTemporaryDir dir;
    // Made exactly one longer than kMaxTextChars, the first size past the limit.
    QFile big(dir.filePath("big.csv"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write("a,b\n");
    // Sparse: the size is there, the bytes never are.
    ASSERT_TRUE(big.resize(SessionImportParserRegistry::kMaxTextChars + 1));
    // Closed before it is read back, so that the buffered first line has reached the disk.
    big.close();
    const QString log = testing::sampleLogPath("gpx/gpsbabel_subsecond_5hz_tiny.gpx");
    const QList<ImportWarning> tooLarge{{ImportWarningKind::fileTooLarge, std::nullopt, QString("big.csv")}};

    f.nextPick = readPickedImportPaths({big.fileName()});
    testing::runTask(f.controller.pickAndAnalyze());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::failed);
    EXPECT_EQ(f.controller.errorKind(), SessionImportErrorKind::noImportableSessions);
    EXPECT_EQ(f.controller.warnings(), tooLarge);

    // The oversized file goes first, which shows that its refusal does not stop the log after it.
    f.nextPick = readPickedImportPaths({big.fileName(), log});
    testing::runTask(f.controller.pickAndAnalyze());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::review);
    EXPECT_EQ(f.controller.items().size(), 1);
    // Looks for the warning with contains, unlike the exact comparison above, because the good log
    // may add warnings of its own.
    EXPECT_TRUE(f.controller.warnings().contains(tooLarge.first()));
}

TEST(SessionImportControllerTest, FindsTheVenueAndMarksBatchAndLibraryDuplicates)
{
    ControllerFixture f;
    const QString log = QStringLiteral("trackaddict/trackaddict_435_android_spreewaldring.csv");
    // The same log twice in one pick: the first copy is kept, and the second is marked against it
    // and left out by default.
    f.pick({log, log});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.phase(), SessionImportPhase::review);
    ASSERT_EQ(f.controller.items().size(), 2);
    const auto &first = *f.controller.items()[0];
    EXPECT_FALSE(first.duplicate);
    EXPECT_TRUE(first.included);
    // No selectTrack call came before this, so the track was set by the analysis itself.
    ASSERT_TRUE(first.track);
    EXPECT_EQ(first.track->id, "stc-motodrom");
    EXPECT_EQ(f.controller.items()[1]->duplicate, ImportDuplicateMatch::batch);
    EXPECT_FALSE(f.controller.items()[1]->included);

    // Only an id and a fingerprint are filled in, so a library match cannot rest on the name, time
    // or track.
    SessionRecordingSummary stored;
    stored.id = "session-1";
    // Copied now because first refers to an item of the current batch, which the next analysis
    // replaces.
    stored.importFingerprint = first.fingerprint;
    // Assigning to saved puts a session in the library without running an import.
    f.sink->saved = {stored};
    f.pick({log});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.items().size(), 1);
    EXPECT_EQ(f.controller.items()[0]->duplicate, ImportDuplicateMatch::fingerprint);

    // An unreadable library only disables the comparison with it.
    f.sink->failLoading = true;
    // nextPick still holds the log from the last pick, and the stored session is still in the
    // sink. Only the failure to load differs from the run above.
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.items().size(), 1) << static_cast<int>(f.controller.phase()) << " "
                                              << static_cast<int>(f.controller.errorKind().value_or(SessionImportErrorKind::importFailed));
    // The same log was a fingerprint duplicate one run earlier. With nothing to compare against it
    // counts as new, and the analysis goes on to its end.
    EXPECT_FALSE(f.controller.items()[0]->duplicate);
}

// Archives picked together are read one by one, each as a session archive; a zip that holds no
// session is named as not recognised and stops neither.
TEST(SessionImportControllerTest, ArchivesPickedTogetherAreReadEachOnItsOwn)
{
    ControllerFixture f;
    // The four bytes are the signature that opens a zip entry, and the filler after them is no
    // valid header. The file thus starts like an archive but has no session to read. The length is
    // given explicitly so that exactly these bytes are taken.
    QByteArray notASession("PK\x03\x04", 4);
    notASession.append(QByteArray(64, 'x'));
    // The odd one sits between the two good archives, so an effect on either the one before or the
    // one after would show. The last is an .rcz sample under a .zip name, so the extension does
    // not decide whether a session is found.
    f.nextPick = QList<PickedImportBytes> {
        {"auckland.rcz", testing::readBytes(testing::sampleLogPath("racechrono/rc_session_auckland_short.rcz"))},
        {"holiday.zip", notASession},
        {"taupo.zip", testing::readBytes(testing::sampleLogPath("racechrono/rc_session_taupo_race2_lap6.rcz"))},
    };
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.phase(), SessionImportPhase::review);
    // Two items from three files: the rejected one leaves a warning and takes no place in the
    // review.
    ASSERT_EQ(f.controller.items().size(), 2);
    for (const auto &item : f.controller.items()) {
        EXPECT_EQ(item->session->sourceApp, ImportSourceApp::raceChrono);
        EXPECT_TRUE(item->session->hasGps());
    }
    // Items keep the order of the pick with the rejected file dropped, so position 1 is the Taupo
    // archive.
    ASSERT_TRUE(f.controller.items()[1]->track);
    EXPECT_EQ(f.controller.items()[1]->track->id, "bruce-mclaren-motorsport-park");
    // Equal fingerprints would mark the second session as a duplicate of the first.
    EXPECT_NE(f.controller.items()[0]->fingerprint, f.controller.items()[1]->fingerprint);
    // Filtered by kind because the readable archives may bring warnings of other kinds.
    QStringList unrecognised;
    for (const ImportWarning &warning : f.controller.warnings()) {
        if (warning.kind == ImportWarningKind::unrecognisedFile)
            unrecognised.append(warning.detail.value_or(QString()));
    }
    EXPECT_EQ(unrecognised, QStringList {"holiday.zip"});
}

TEST(SessionImportControllerTest, ReviewOperationsIgnoreStalePositionsAndItems)
{
    ControllerFixture f;
    f.pick({"gpx/gpsbabel_subsecond_5hz_tiny.gpx"});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.items().size(), 1);
    // A copy of the pointer, taken so that the item can still be examined once reset() has emptied
    // the list.
    const auto old = f.controller.items()[0];
    // Position 5 lies past the end of a one-item list and has to be ignored. The call after it, at
    // position 0, shows that a valid one takes effect.
    f.controller.setIncluded(5, false);
    f.controller.setIncluded(0, false);
    EXPECT_FALSE(old->included);

    f.controller.reset();
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::idle);
    EXPECT_TRUE(f.controller.items().isEmpty());
    // The item no longer belongs to the batch, so the call must leave it alone even though the
    // pointer is still good.
    f.controller.setStartedAt(old, QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(old->startedAtOverride);
}

TEST(SessionImportControllerTest, ImportsReviewedItemsIntoTheLibraryOnce)
{
    ControllerFixture f;
    // With nothing analysed there is nothing to write, and the phase stays idle instead of moving
    // to complete or failed.
    testing::runTask(f.controller.importAll());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::idle);

    const QString log = QStringLiteral("trackaddict/trackaddict_435_android_spreewaldring.csv");
    f.pick({log});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.importTotal(), 1);
    testing::runTask(f.controller.importAll());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::complete);
    EXPECT_EQ(f.controller.importedCount(), 1);
    ASSERT_EQ(f.sink->saved.size(), 1);
    const auto &saved = f.sink->saved.first();
    // No car was selected, so the session is stored under this general id and name.
    EXPECT_EQ(saved.carId, "imported");
    EXPECT_EQ(saved.carName, "Imported");
    EXPECT_EQ(saved.importSource, "trackaddict");
    // An absent lap count is read as 0 and fails here, just as a count of zero does.
    EXPECT_GT(saved.lapCount.value_or(0), 0);
    // The item carries the very summary that the sink received, which ties a row of the review to
    // its stored session.
    EXPECT_EQ(f.controller.items()[0]->importedSummary, saved);

    // The same file again is found in the library and left out.
    f.pick({log});
    testing::runTask(f.controller.pickAndAnalyze());
    EXPECT_EQ(f.controller.items()[0]->duplicate, ImportDuplicateMatch::fingerprint);
    // importTotal counts what would be written, not what is listed: the item is still in the
    // review, but as a duplicate it adds nothing.
    EXPECT_EQ(f.controller.importTotal(), 0);
}

// A garage car's ceiling is stored wider than a session's: one no session can hold takes the default.
TEST(SessionImportControllerTest, ACarsCeilingBeyondASessionsRangeImportsAsTheDefault)
{
    // The two middle rows sit on either side of the signed 32-bit limit: 2147483647 is kept as it
    // is, while 2147483648 becomes 8000. An oversized value is replaced, not cut down to the
    // nearest one that fits.
    const struct {
        qint64 maxRpm;
        int stored;
    } cases[] = {{7200, 7200}, {2147483647LL, 2147483647}, {2147483648LL, 8000}, {9000000000000LL, 8000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxRpm);
        // Built anew for each case. With a shared library, the second import of this log would be
        // a duplicate and nothing would be saved.
        ControllerFixture f;
        f.pick({QStringLiteral("trackaddict/trackaddict_435_android_spreewaldring.csv")});
        testing::runTask(f.controller.pickAndAnalyze());
        TrackCar car;
        car.id = QStringLiteral("c1");
        car.name = QStringLiteral("Kart");
        car.maxRpm = c.maxRpm;
        // The car has to be chosen before importAll, since its id and ceiling are written into the
        // saved summary.
        f.controller.selectCar(car);
        testing::runTask(f.controller.importAll());
        ASSERT_EQ(f.sink->saved.size(), 1);
        EXPECT_EQ(f.sink->saved.first().carId, "c1");
        EXPECT_EQ(f.sink->saved.first().carMaxRpm, c.stored);
    }
}

TEST(SessionImportControllerTest, AFailedWriteStopsTheImportAndSavesNothingForIt)
{
    ControllerFixture f;
    // Makes the writing of GPS samples fail, not the saving of the summary. Analysis writes no
    // samples, so the review is reached as usual and the failure appears only in importAll.
    f.sink->gps->failAt = 5;
    f.pick({"trackaddict/trackaddict_435_android_spreewaldring.csv"});
    testing::runTask(f.controller.pickAndAnalyze());
    testing::runTask(f.controller.importAll());
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::failed);
    EXPECT_EQ(f.controller.errorKind(), SessionImportErrorKind::importFailed);
    EXPECT_EQ(f.controller.importedCount(), 0);
    // A summary saved here would list a session whose samples were never fully written.
    EXPECT_TRUE(f.sink->saved.isEmpty());
}

// The dialog may open again while its import writes: the running batch stays as it is and
// ends whole, and only then does a reset empty it.
TEST(SessionImportControllerTest, AResetDuringAnImportLeavesTheBatchToFinish)
{
    testing::LoggingTestScope logs;
    ControllerFixture f;
    // Keeps the sink's save waiting until setValue, which gives the test a moment when the import
    // is certainly under way.
    SharedPromise<> saving;
    f.sink->holdSaving = saving.future();
    f.pick({"trackaddict/trackaddict_435_android_spreewaldring.csv"});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.importTotal(), 1);
    // Copied before the reset so that the comparison below shows the same items are still in
    // place, not merely as many.
    const QList<SessionImportItemPtr> items = f.controller.items();

    // Started without waiting for its end. runTask would not return here, because the save it
    // would wait for is released further down.
    const SharedFuture<> importing = SharedFuture<>::fromTask(f.controller.importAll());
    // Waits until the import has reached the held save; a reset sent earlier might not meet a
    // running write.
    ASSERT_TRUE(testing::waitUntil([&] { return f.sink->savesHeld == 1; }));
    ASSERT_EQ(f.controller.phase(), SessionImportPhase::importing);
    f.controller.reset();
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::importing);
    EXPECT_EQ(f.controller.items(), items);
    const auto entries = logs.entries();
    const auto deferred = std::find_if(entries.begin(), entries.end(), [](const DiagnosticLogEntry &e) {
        return e.message == QStringLiteral("Import reset deferred: an import is running.");
    });
    // The request is not dropped in silence: it leaves an entry, at info level because nothing
    // went wrong.
    ASSERT_NE(deferred, entries.end());
    EXPECT_EQ(deferred->level, DiagnosticLogLevel::info);

    // Lets the held save go on. The rest of the import then runs while waitUntil polls for its
    // end.
    saving.setValue();
    ASSERT_TRUE(testing::waitUntil([&] { return importing.isReady(); }));
    // Being ready says only that the import has ended, so a failure is checked for separately.
    EXPECT_FALSE(importing.hasFailed());
    // The earlier reset is not carried out once the import ends: the finished batch stays on show
    // until reset() is called again below.
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::complete);
    EXPECT_EQ(f.controller.importedCount(), 1);
    ASSERT_EQ(f.sink->saved.size(), 1);
    EXPECT_EQ(items[0]->importedSummary, f.sink->saved.first());

    f.controller.reset();
    EXPECT_EQ(f.controller.phase(), SessionImportPhase::idle);
    EXPECT_TRUE(f.controller.items().isEmpty());
}

// A full disk ends the import with that reason, on the page's error and in the log, whether a
// sample file or the library's database met it; what was written before stays.
TEST(SessionImportControllerTest, AFullDiskStopsTheImportAndSaysSo)
{
    // Each row arms the sink through fill and names how many sessions should remain afterwards.
    // The two rows differ in where the failure is met and in the exception that carries it, yet
    // both must end as diskFull.
    const struct {
        const char *label;
        QStringList logs;
        std::function<void(testing::RecordingImportSink &)> fill;
        int imported;
    } cases[] = {
        {"a sample file", {"trackaddict/trackaddict_435_android_spreewaldring.csv"},
         [](testing::RecordingImportSink &sink) {
             // Fails within the first session's samples, so nothing has been completed before it
             // and the expected count is 0.
             sink.gps->failAt = 5;
             sink.gps->failure = testing::fullDiskSampleWriteFailure();
         },
         0},
        {"the second session's summary",
         {"trackaddict/trackaddict_435_android_spreewaldring.csv", "gpx/racekeeper_mettet_r8_converted.gpx"},
         [](testing::RecordingImportSink &sink) {
             // Save 0 succeeds and save 1 throws, which leaves one imported session out of two.
             sink.failSavingAt = 1;
             sink.saveFailure = std::make_exception_ptr(SqliteException(SQLITE_FULL, "database or disk is full"));
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        testing::LoggingTestScope logs;
        ControllerFixture f;
        c.fill(*f.sink);
        f.pick(c.logs);
        testing::runTask(f.controller.pickAndAnalyze());
        // Gives an item without a track its best candidate. An item left without one would not
        // count in importTotal, and the second save would never be reached.
        for (qsizetype i = 0; i < f.controller.items().size(); ++i) {
            if (const auto &item = f.controller.items()[i]; !item->track && !item->trackMatch.candidates.isEmpty())
                f.controller.selectTrack(i, item->trackMatch.candidates.first().track);
        }
        // Confirms that each log is ready to write, so that a smaller imported count can only come
        // from the failure.
        ASSERT_EQ(f.controller.importTotal(), c.logs.size());
        testing::runTask(f.controller.importAll());
        EXPECT_EQ(f.controller.phase(), SessionImportPhase::failed);
        EXPECT_EQ(f.controller.errorKind(), SessionImportErrorKind::diskFull);
        EXPECT_EQ(f.controller.importedCount(), c.imported);
        EXPECT_EQ(f.sink->saved.size(), c.imported);
        if (c.imported > 0) {
            EXPECT_EQ(f.controller.items()[0]->importedSummary, f.sink->saved.first());
        }
        const auto entries = logs.entries();
        const auto failed = std::find_if(entries.begin(), entries.end(),
            [](const DiagnosticLogEntry &e) { return e.message == QStringLiteral("Session import failed"); });
        ASSERT_NE(failed, entries.end());
        // A full disk is a condition of the device and is logged as a warning; the unexplained
        // failure at the end of this test is logged as an error.
        EXPECT_EQ(failed->level, DiagnosticLogLevel::warning);
        ASSERT_TRUE(failed->fields);
        EXPECT_EQ(failed->fields->at("diskFull"), true);
        EXPECT_EQ(failed->fields->at("importedCount"), c.imported);
        EXPECT_EQ(failed->fields->at("importTotal"), c.logs.size());
    }

    // Any other failure keeps its own kind, and is reported.
    testing::LoggingTestScope logs;
    ControllerFixture f;
    // The same failure point as in the first row, but without the disk-full exception, so the
    // change of kind and log level comes from the cause alone.
    f.sink->gps->failAt = 5;
    f.pick({"trackaddict/trackaddict_435_android_spreewaldring.csv"});
    testing::runTask(f.controller.pickAndAnalyze());
    testing::runTask(f.controller.importAll());
    EXPECT_EQ(f.controller.errorKind(), SessionImportErrorKind::importFailed);
    const auto entries = logs.entries();
    const auto failed = std::find_if(entries.begin(), entries.end(),
        [](const DiagnosticLogEntry &e) { return e.message == QStringLiteral("Session import failed"); });
    ASSERT_NE(failed, entries.end());
    EXPECT_EQ(failed->level, DiagnosticLogLevel::error);
    EXPECT_EQ(failed->fields->at("diskFull"), false);
}

TEST(SessionImportControllerTest, LapPreviewsComeFromTheWorkerAndCompareWithTheFilesLaps)
{
    ControllerFixture f;
    f.pick({"racechrono/rc_v3_tianma_lap9_obd_25hz.csv"});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.items().size(), 1);
    const auto item = f.controller.items()[0];
    // Lap timing needs a track with a start and finish line; without one the wait below would have
    // no preview to find.
    ASSERT_TRUE(item->hasStartFinishTrack());
    // The preview may arrive after pickAndAnalyze has returned and is null until then, so it is
    // polled for.
    ASSERT_TRUE(testing::waitUntil([&] { return item->currentLapPreview() != nullptr; }));
    const ImportLapPreview &preview = *item->currentLapPreview();
    EXPECT_GT(preview.timedLapCount(), 0);
    // The file marks its laps; every lap it timed pairs with one timed here.
    ASSERT_TRUE(preview.comparison);
    // Compared with the file's own lap count, so a lap of the file left without a partner fails
    // the test.
    EXPECT_EQ(preview.comparison->matchedLapCount(), preview.comparison->sourceLapCount);
    // The largest difference must be under one second in either direction. A missing value is read
    // as 0.
    EXPECT_LT(std::abs(preview.comparison->largestDeltaMs().value_or(0)), 1000);
}

TEST(SessionImportControllerTest, StalePreviewsAreDroppedAndOnlyTheCurrentChoiceCounts)
{
    ControllerFixture f;
    // Holds each preview started, in order, with its input and the promise that ends it. The test
    // can then finish them in any order it likes.
    std::vector<std::pair<ImportLapPreviewInput, std::shared_ptr<SharedPromise<ImportLapPreview>>>> runs;
    // Set before the analysis, because the analysis already starts the first preview.
    f.controller.setLapPreviewRunner([&runs](ImportLapPreviewInput input) -> QCoro::Task<ImportLapPreview> {
        auto promise = std::make_shared<SharedPromise<ImportLapPreview>>();
        runs.emplace_back(std::move(input), promise);
        // The run stays suspended here until the test sets the promise of the same entry in runs.
        auto waiting = promise->future();
        co_return co_await waiting;
    });
    const QString log = QStringLiteral("trackaddict/trackaddict_435_android_spreewaldring.csv");
    f.pick({log});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(runs.size(), 1u);
    const auto item = f.controller.items()[0];
    const TestTrack first = *item->track;
    // Only the layout differs, and that alone has to count as another choice with its own preview.
    TestTrack other = first;
    other.layoutId = QStringLiteral("other");
    f.controller.selectTrack(0, other);
    // Going back to the first track starts a new run instead of reusing run 0. The order is now
    // run 0 for first, run 1 for other and run 2 for first again.
    f.controller.selectTrack(0, first);
    ASSERT_EQ(runs.size(), 3u);
    // Makes a preview that can be told apart by its number of laps. For two laps it holds 1000 to
    // 1900 ms and 2000 to 2900 ms, each 900 ms long and timed, so timedLapCount shows which run
    // was accepted.
    const auto previewWithLaps = [](int laps) {
        ImportLapPreview p;
        for (int i = 1; i <= laps; ++i)
            p.laps.push_back({i, i * 1000, i * 1000 + 900, 900, SessionLapType::timed});
        return p;
    };
    runs[2].second->setValue(previewWithLaps(3));
    runs[1].second->setValue(previewWithLaps(1)); // late, for a choice already replaced
    ASSERT_TRUE(item->currentLapPreview());
    EXPECT_EQ(item->currentLapPreview()->timedLapCount(), 3);
    // Run 0 was for the track that is chosen now, and its result is still dropped. What counts is
    // the latest run, not whether the track is the same, so the count stays at 3 and does not
    // become 2.
    runs[0].second->setValue(previewWithLaps(2));
    EXPECT_EQ(item->currentLapPreview()->timedLapCount(), 3);

    // A new batch: previews of the old one never land on anything.
    f.pick({log});
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(runs.size(), 4u);
    // Run 3 is still waiting when the batch is emptied, so its result arrives with no item left to
    // take it.
    f.controller.reset();
    runs[3].second->setValue(previewWithLaps(4));
    EXPECT_TRUE(f.controller.items().isEmpty());
}

// One sample log with the source id and the venue that its analysis should give.
struct ControllerCorpusCase {
    const char *log;
    const char *source;
    const char *venueId; // nullptr: recorded away from any circuit
};

TEST(SessionImportControllerTest, ImportsEverySampleLogAndFindsItAgainAsDuplicate)
{
    // Seven logs from six sources; racechrono appears twice, once as a text export and once as a
    // session archive.
    const ControllerCorpusCase cases[] = {
        {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "racechrono", "shanghai-tianma-circuit"},
        {"racechrono/rc_session_taupo_race2_lap6.rcz", "racechrono", "bruce-mclaren-motorsport-park"},
        {"aim/aim_mychron_kart_sskc_20hz.csv", "aim", "south-sask-kart-club"},
        {"trackaddict/trackaddict_435_android_spreewaldring.csv", "trackaddict", "stc-motodrom"},
        {"gpx/racekeeper_mettet_r8_converted.gpx", "gpx", "circuit-jules-tacheny"},
        {"nmea/gpsbabel_1hz_zda_gsv_mss.nmea", "nmea", nullptr},
        {"vbo/vbox_sport_20hz_kayak.vbo", "vbo", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        // Each log gets an empty library, so the duplicate found at the end can only be the
        // session saved in the same round.
        ControllerFixture f;
        f.pick({QString::fromLatin1(c.log)});
        testing::runTask(f.controller.pickAndAnalyze());
        ASSERT_EQ(f.controller.items().size(), 1);
        const auto item = f.controller.items()[0];
        EXPECT_EQ(importSourceAppId(item->session->sourceApp), c.source);
        // A log without a venue has no track to import under, so its case ends after the analysis.
        if (!c.venueId) {
            EXPECT_FALSE(item->track);
            continue;
        }
        ASSERT_FALSE(item->trackMatch.candidates.isEmpty());
        EXPECT_EQ(item->trackMatch.candidates.first().track.id, c.venueId);
        // The right venue can head the candidates without having been chosen, in which case the
        // test confirms it as a user would.
        if (!item->track)
            f.controller.selectTrack(0, item->trackMatch.candidates.first().track);
        // Supplies a fixed start when the log gave none, so that the import is not left without
        // one.
        if (!item->startedAt())
            f.controller.setStartedAt(item, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
        testing::runTask(f.controller.importAll());
        ASSERT_EQ(f.controller.phase(), SessionImportPhase::complete);
        ASSERT_EQ(f.sink->saved.size(), 1);
        EXPECT_EQ(f.sink->saved[0].trackId, c.venueId);
        EXPECT_GT(f.sink->saved[0].telemetrySampleCount, 0);
        // The fingerprint stored with the session is the one worked out in analysis, and the
        // repeated pick below relies on that.
        EXPECT_EQ(f.sink->saved[0].importFingerprint, item->fingerprint);

        f.pick({QString::fromLatin1(c.log)});
        testing::runTask(f.controller.pickAndAnalyze());
        ASSERT_EQ(f.controller.items().size(), 1);
        // Still recognised where the track or the start was set by hand, so those choices do not
        // get in the way of the match.
        EXPECT_EQ(f.controller.items()[0]->duplicate, ImportDuplicateMatch::fingerprint);
    }
}

// A driver's endurance log is long and narrow: it goes through analysis, confirm and write whole.
TEST(SessionImportControllerTest, ATwentyFourHourLogAtTenHertzImportsWhole)
{
    // 24 hours of 3600 seconds at 10 rows a second, which makes 864,000 rows.
    constexpr int kRows = 24 * 3600 * 10;
    QByteArray bytes = "This file is created using RaceChrono v9.1.3\ntimestamp,latitude,longitude,speed\n";
    // A row such as 1748851200.0,50.1,5.9,88.5 takes 27 bytes with its line end, so 30 a row,
    // about 26 MB in all, is enough to avoid growing the buffer in the loop.
    bytes.reserve(bytes.size() + qsizetype(kRows) * 30);
    // Time advances by 0.1 s a row, from 1748851200.0 to 1748937599.9. Dividing by 10.0 keeps the
    // fraction; integer division would give ten rows in succession the same time.
    for (int i = 0; i < kRows; ++i)
        bytes += QByteArray::number(1'748'851'200 + i / 10.0, 'f', 1) + ",50.1,5.9,88.5\n";
    ControllerFixture f;
    f.nextPick = QList<PickedImportBytes>{{QStringLiteral("endurance.csv"), std::move(bytes)}};
    testing::runTask(f.controller.pickAndAnalyze());
    ASSERT_EQ(f.controller.items().size(), 1);
    const auto item = f.controller.items()[0];
    ASSERT_TRUE(item->session);
    EXPECT_EQ(item->session->samples.size(), kRows);
    // The position never changes in this log, so its venue may remain open. The test is about
    // size, and the first track of the catalogue serves as well as another.
    if (!item->track)
        f.controller.selectTrack(0, f.catalog.front());
    testing::runTask(f.controller.importAll());
    ASSERT_EQ(f.controller.phase(), SessionImportPhase::complete);
    ASSERT_EQ(f.sink->saved.size(), 1);
    EXPECT_EQ(f.sink->saved[0].telemetrySampleCount, kRows);
    // The count in the summary and the rows in the sink are checked apart, so samples may be
    // neither thinned out nor lost between the two.
    EXPECT_EQ(f.sink->gps->rows.size(), size_t(kRows));
}

TEST(SessionImportControllerTest, MatchesTheAccountsCustomTracksAfterTheCatalogues)
{
    TestTrack own;
    own.id = QStringLiteral("own-track");
    own.name = QStringLiteral("Own track");
    int customReads = 0;
    const auto catalogue = []() -> QCoro::Task<std::vector<TestTrack>> {
        TestTrack listed;
        listed.id = QStringLiteral("catalogue-track");
        co_return std::vector<TestTrack>{listed};
    };
    // Counts its own calls through the captured reference, which shows how often the custom tracks
    // are really read.
    const auto custom = [own, &customReads]() -> QCoro::Task<std::vector<TestTrack>> {
        ++customReads;
        co_return std::vector<TestTrack>{own};
    };
    // Gives back a callable and reads nothing yet: the two calls of merged() below account for
    // both counted reads.
    const auto merged = SessionImportController::catalogueThenCustomTracks(catalogue, custom);
    std::vector<TestTrack> tracks = testing::runTask(merged());
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].id, "catalogue-track");
    EXPECT_EQ(tracks[1].id, "own-track");
    testing::runTask(merged());
    EXPECT_EQ(customReads, 2); // read afresh on every call
    // With an empty function in place of the custom reader, the catalogue's one track comes back
    // alone.
    EXPECT_EQ(testing::runTask(SessionImportController::catalogueThenCustomTracks(catalogue, {})()).size(), 1u);
}

TEST(SessionImportControllerTest, ExtensionsForLogs)
{
    // The result is in lower case, so the same kind of file gets one name however it was typed.
    EXPECT_EQ(SessionImportController::extensionForLog("Run.CSV"), "csv");
    // A name without a dot and a name that ends in one both count as having no extension.
    EXPECT_EQ(SessionImportController::extensionForLog("Run"), "none");
    EXPECT_EQ(SessionImportController::extensionForLog("Run."), "none");
    // An ending that is not known is reported only as other, so the typed text itself does not
    // appear in the result.
    EXPECT_EQ(SessionImportController::extensionForLog("Run.backup1"), "other");
}

} // namespace
} // namespace quintrel
