/*
 * Checks the bookkeeping for telemetry transfers that wait while a session records, then the trace
 * attributes and metrics built for one stream. The first test takes a single holder through a
 * recording, so its steps depend on order: each starts from what the earlier ones left held. The
 * second describes a bare stream, then the same stream with its optional fields filled.
 */
#include "quintrel_core/features/session_sync/domain/telemetry_transfer_holds.h"
#include "quintrel_core/tests/features/session/data/db/database_test_support.h"

namespace quintrel {
namespace {

using Kind = TelemetryTransferHolds::Kind;

TEST(TelemetryTransferHoldsTest, FirstHoldLogsOnceAndTheEndOfRecordingReleasesAll)
{
    testing::LogCapture logs;
    TelemetryTransferHolds holds;
    EXPECT_EQ(holds.recordingLiveChanged(false), std::nullopt); // nothing held
    EXPECT_EQ(holds.noteHeld(Kind::upload, QString("k1"), true), std::nullopt);
    EXPECT_EQ(holds.noteHeld(Kind::upload, QString("k2"), true), std::nullopt);
    EXPECT_EQ(holds.noteHeld(Kind::download, std::nullopt, true), std::nullopt);
    // Three holds were noted, yet there is one log line, and it carries the kind of the first.
    EXPECT_EQ(logs.count("Telemetry transfers held while a session records"), 1);
    EXPECT_EQ(logs.find("Telemetry transfers held while a session records")->fields["kind"], "upload");
    EXPECT_TRUE(holds.holdsUpload("k1"));

    // A recording that goes live releases nothing; the holds wait for the false that follows.
    EXPECT_EQ(holds.recordingLiveChanged(true), std::nullopt);
    // Uploads are counted by key, k1 and k2 giving 2, while downloads and delete repairs are
    // flags.
    EXPECT_EQ(holds.recordingLiveChanged(false), (TelemetryHoldRelease{2, true, false}));
    EXPECT_FALSE(holds.holdsAnything());
    const auto *released = logs.find("Recording ended; held telemetry transfers resume");
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->fields["uploads"], 2);
    EXPECT_EQ(released->fields["downloads"], true);

    // A hold noted after the recording already ended is released at once.
    EXPECT_EQ(holds.noteHeld(Kind::deleteRepair, std::nullopt, false), (TelemetryHoldRelease{0, false, true}));
}

TEST(TelemetryTransferHoldsTest, TraceAttributesAndMetricsNameOnlyWhatIsKnown)
{
    auto stream = SessionTelemetryStreamSummary::csvFile("gps", "gps", "sessions/s/gps.csv");
    EXPECT_EQ(telemetryStreamTraceAttributes(stream),
              (QMap<QString, QString>{{"device_type", "gps"},
                                      {"format", "csv"},
                                      {"gear_source", "none"},
                                      {"capture_clock", "unknown"},
                                      {"has_storage_path", "false"}}));
    // A metric without a value is left out, not reported as zero.
    EXPECT_EQ(telemetryStreamTraceMetrics(stream, std::nullopt), (QMap<QString, qint64>{}));
    stream.sampleCount = 90'000;
    stream.fileSizeBytes = 4'000'000;
    stream.storagePath = "users/u/t";
    // A default-constructed calibration is enough for the attribute to appear.
    stream.gpsTimeCalibration = GpsTimeCalibration{};
    const auto attributes = telemetryStreamTraceAttributes(stream);
    EXPECT_EQ(attributes["has_storage_path"], "true");
    EXPECT_TRUE(attributes.contains("gps_time_calibration"));
    EXPECT_EQ(telemetryStreamTraceMetrics(stream, 4'000'000),
              (QMap<QString, qint64>{{"bytes", 4'000'000}, {"sample_count", 90'000}, {"file_size_bytes", 4'000'000}}));
}

} // namespace
} // namespace quintrel
