/*
 * Runs a two-log import against a recording sink told to fail on its second save, then checks that
 * the first item stays written and the second does not. TwoLogImport wires the controller to a
 * fixed clock, the built-in track catalogue and a picker that reads the same two sample logs on
 * each call. Its reviewed() must succeed before importAll, since a count of one imported item
 * proves a partial import only when two were ready.
 */
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"

#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/tests/features/session_import/import_test_support.h"
#include "quintrel_core/tests/features/session_import/recording_import_sink.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

// Two logs picked and reviewed: each has its venue, so both are importable.
struct TwoLogImport {
    // Declared before the controller, as are the clock and catalogue: members are built in this
    // order and the controller's initialiser uses them.
    std::shared_ptr<testing::RecordingImportSink> sink = std::make_shared<testing::RecordingImportSink>();
    std::vector<TestTrack> catalog = TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    FakeTime clock {QDateTime(QDate(2025, 6, 2), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch()};
    SessionImportController controller {[]() -> QCoro::Task<QList<TrackCar>> { co_return QList<TrackCar> {}; },
        [this]() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>(catalog); }, sink,
        []() -> QCoro::Task<std::optional<QList<PickedImportBytes>>> {
            co_return readPickedImportPaths({testing::sampleLogPath("trackaddict/trackaddict_435_android_spreewaldring.csv"),
                testing::sampleLogPath("gpx/racekeeper_mettet_r8_converted.gpx")});
        },
        clock};

    // False when the two logs did not both come to the review as importable.
    bool reviewed()
    {
        testing::runTask(controller.pickAndAnalyze());
        // Analysis may leave an item with venue candidates but no chosen track. Taking the first
        // candidate is what lets both logs count in importTotal.
        for (qsizetype i = 0; i < controller.items().size(); ++i) {
            if (const auto &item = controller.items()[i]; !item->track && !item->trackMatch.candidates.isEmpty())
                controller.selectTrack(i, item->trackMatch.candidates.first().track);
        }
        return controller.phase() == SessionImportPhase::review && controller.importTotal() == 2;
    }
};

// Exactly one match is required, so a message logged twice fails just as a missing one does.
bool loggedOnce(testing::LoggingTestScope &logs, const QString &message)
{
    const auto entries = logs.entries();
    return std::count_if(entries.begin(), entries.end(), [&](const DiagnosticLogEntry &e) { return e.message == message; }) == 1;
}

// A write that fails on the second of two items ends the import there: the first stays written
// and counted, the second has nothing written.
TEST(SessionImportInterruption, AWriteThatFailsOnTheSecondItemKeepsTheFirst)
{
    testing::LoggingTestScope logs;
    TwoLogImport f;
    // Counted from zero: save 0 goes through and save 1 throws.
    f.sink->failSavingAt = 1;
    // A plain runtime_error carries no disk-full cause, so the expected kind is the general
    // importFailed.
    f.sink->saveFailure = std::make_exception_ptr(std::runtime_error("database locked"));
    ASSERT_TRUE(f.reviewed());

    testing::runTask(f.controller.importAll());

    EXPECT_EQ(f.controller.phase(), SessionImportPhase::failed);
    EXPECT_EQ(f.controller.errorKind(), SessionImportErrorKind::importFailed);
    EXPECT_EQ(f.controller.importedCount(), 1);
    ASSERT_EQ(f.controller.items().size(), 2);
    // Asserted, not just expected, because first() below needs a list that is not empty.
    ASSERT_EQ(f.sink->saved.size(), 1);
    EXPECT_EQ(f.controller.items()[0]->importedSummary, f.sink->saved.first());
    EXPECT_FALSE(f.controller.items()[1]->importedSummary.has_value());
    EXPECT_TRUE(loggedOnce(logs, QStringLiteral("Session import failed")));
}

} // namespace
} // namespace quintrel
