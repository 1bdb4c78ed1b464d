#include "apps/desktop/features/agent_access/agent_session_analysis.h"

#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"
#include "quintrel_core/features/coaching/domain/session_corner_analyzer.h"
#include "quintrel_core/features/laps/domain/session_analysis_report.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"

#include <gtest/gtest.h>

#include <limits>

namespace quintrel {
namespace {

LapAnalysisRow agentRow(int number, qint64 startMs, qint64 durationMs, SessionLapType type = SessionLapType::timed)
{
    LapAnalysisRow row;
    row.lap = SessionLapSummary {number, startMs, startMs + durationMs, durationMs, type};
    return row;
}

TEST(AgentSessionAnalysis, RoundsHalvesAwayFromZeroAndNullsWhatIsNotANumber)
{
    EXPECT_EQ(agentRounded(2.25, 1), 2.3);
    EXPECT_EQ(agentRounded(-2.25, 1), -2.3);
    EXPECT_EQ(agentRounded(1.0005, 3), 1.001);
    EXPECT_EQ(agentRounded(std::nullopt, 1), nullptr);
    EXPECT_EQ(agentRounded(std::numeric_limits<double>::quiet_NaN(), 1), nullptr);
    EXPECT_EQ(agentRounded(std::numeric_limits<double>::infinity(), 1), nullptr);
}

TEST(AgentSessionAnalysis, TheLapsBlockCarriesTheReportAndCleanPace)
{
    SessionAnalysisReport report;
    report.insights.bestLap = SessionLapSummary {2, 70'000, 170'000, 100'000};
    report.insights.timedLapCount = 3;
    report.insights.averageLapMs = 104'667;
    report.insights.consistencyMs = 2'868;
    report.rows = {agentRow(3, 170'000, 107'000), agentRow(1, 0, 70'000, SessionLapType::out),
        agentRow(2, 70'000, 100'000), agentRow(4, 277'000, 107'001)};
    report.rows[0].deltaToBestMs = 7'000;
    report.rows[0].lap.missedSectorIndexes = QList<int> {};
    report.rows[2].lap.isBest = true;
    report.rows[2].topSpeedKph = 101.25;
    report.rows[2].maxHeartRateBpm = 171;
    report.rows[2].hasGpsCoverage = true;
    report.rows[3].deltaToBestMs = 7'001;
    report.rows[3].lap.missedSectorIndexes = QList<int> {1};
    EXPECT_EQ(toJsonBytes(agentLapsJson(report)),
        R"({"best_lap":2,"timed_lap_count":3,"average_lap_ms":104667,"consistency_ms":2868,"outlier_laps_excluded":0,)"
        R"("clean_lap_count":2,"clean_average_ms":103500,"clean_consistency_ms":3500,"rows":[)"
        R"({"lap":1,"type":"out","duration_ms":70000,"delta_to_best_ms":null,"is_best":false,"is_outlier":false,)"
        R"("off_pace":false,"top_speed_kph":null,"max_heart_rate_bpm":null,"has_gps_coverage":false,"sector_eligible":true},)"
        R"({"lap":2,"type":"timed","duration_ms":100000,"delta_to_best_ms":null,"is_best":true,"is_outlier":false,)"
        R"("off_pace":false,"top_speed_kph":101.3,"max_heart_rate_bpm":171,"has_gps_coverage":true,"sector_eligible":true},)"
        R"({"lap":3,"type":"timed","duration_ms":107000,"delta_to_best_ms":7000,"is_best":false,"is_outlier":false,)"
        R"("off_pace":false,"top_speed_kph":null,"max_heart_rate_bpm":null,"has_gps_coverage":false,"sector_eligible":true},)"
        R"({"lap":4,"type":"timed","duration_ms":107001,"delta_to_best_ms":7001,"is_best":false,"is_outlier":false,)"
        R"("off_pace":true,"top_speed_kph":null,"max_heart_rate_bpm":null,"has_gps_coverage":false,"sector_eligible":false}]})");
}

TEST(AgentSessionAnalysis, CleanPaceWithoutTimedLapsOrWithOne)
{
    struct Case {
        std::vector<LapAnalysisRow> rows;
        const char *clean;
    };
    const Case cases[] = {
        {{}, R"(0,null,null)"},
        {{agentRow(1, 0, 60'000, SessionLapType::out), agentRow(2, 60'000, 0), agentRow(3, 60'000, 50'000, SessionLapType::inLap)},
            R"(0,null,null)"},
        {{agentRow(1, 0, 61'234)}, R"(1,61234,null)"},
    };
    for (const Case &c : cases) {
        SessionAnalysisReport report;
        report.rows = c.rows;
        const Json laps = agentLapsJson(report);
        EXPECT_EQ(toJsonBytes(Json::array({laps["clean_lap_count"], laps["clean_average_ms"], laps["clean_consistency_ms"]})),
            QByteArray("[") + c.clean + "]");
        EXPECT_EQ(laps["best_lap"], nullptr);
        for (const Json &row : laps["rows"])
            EXPECT_EQ(row["off_pace"], false);
    }
}

TEST(AgentSessionAnalysis, TheSectorsBlockPlacesCutsAndFlagsSectorsAboveTenPercent)
{
    using std::chrono::microseconds;
    EXPECT_EQ(toJsonBytes(agentSectorsJson(
                  SessionOptimalLapAnalysis::unavailable(OptimalLapUnavailableReason::insufficientLaps, 1), 1000.0)),
        R"({"available":false,"reason":"insufficientLaps"})");

    SessionOptimalLapAnalysis analysis;
    analysis.isAvailable = true;
    analysis.sectorsAreEstimated = true;
    analysis.usableLapCount = 2;
    analysis.bestLapNumber = 2;
    analysis.bestLapDuration = std::chrono::milliseconds(70'000);
    analysis.optimalLapDuration = microseconds(69'500'400);
    analysis.potentialGainSeconds = 0.5004;
    analysis.sections = {
        {1, microseconds(20'100'000), microseconds(20'000'000), 3, 0.1},
        {2, microseconds(30'000'000), microseconds(29'500'400), std::nullopt, 0.4996},
        {3, std::nullopt, std::nullopt, std::nullopt, std::numeric_limits<double>::quiet_NaN()},
    };
    analysis.sectorCuts = {{400.4, 2}, {799.6, 3}};
    analysis.sectionTimesByLap = {
        {2, {microseconds(22'000'000), microseconds(32'450'441), std::nullopt}},
        {3, {microseconds(22'000'001), std::nullopt}},
    };
    const QByteArray head = R"({"available":true,"sectors_are_estimated":true,"sector_count":3,"usable_lap_count":2,)"
                            R"("best_lap":2,"best_lap_ms":70000,"optimal_lap_ms":69500,"potential_gain_s":0.5,"sectors":[)"
                            R"({"sector":1,"start_m":0,"end_m":400,"best_lap_time_ms":20100,"fastest_time_ms":20000,)"
                            R"("fastest_on_lap":3,"gain_s":0.1},)"
                            R"({"sector":2,"start_m":400,"end_m":800,"best_lap_time_ms":30000,"fastest_time_ms":29500,)"
                            R"("fastest_on_lap":2,"gain_s":0.5},)";
    const QByteArray tail = R"("best_lap_time_ms":null,"fastest_time_ms":null,"fastest_on_lap":null,"gain_s":null}],"laps":[)"
                            R"({"lap":2,"s1_ms":22000,"s2_ms":32450,"s3_ms":null,"off_pace_sectors":[2]},)"
                            R"({"lap":3,"s1_ms":22000,"s2_ms":null,"off_pace_sectors":[1]}]})";
    EXPECT_EQ(toJsonBytes(agentSectorsJson(analysis, 1200.3)),
        head + R"({"sector":3,"start_m":800,"end_m":1200,)" + tail);
    EXPECT_EQ(toJsonBytes(agentSectorsJson(analysis, std::nullopt)),
        head + R"({"sector":3,"start_m":800,"end_m":null,)" + tail);
}

// Samples every 100 m at 20 m/s, speeding up by 1 km/h each sample.
CoachingLapTrace agentTrace(int lap, double lengthMetres)
{
    CoachingLapTrace trace;
    trace.lapNumber = lap;
    trace.lapDuration = std::chrono::milliseconds(qint64(lengthMetres / 20.0 * 1000));
    for (double d = 0; d <= lengthMetres + 1e-9; d += 100) {
        CoachingTraceSample sample;
        sample.distanceMetres = d;
        sample.elapsed = std::chrono::microseconds(qint64(d / 20.0 * 1e6));
        sample.speedKph = 72.0 + d / 100.0;
        sample.throttlePercent = 50.0;
        sample.accelerationXMetresPerSecondSquared = -9.80665;
        sample.accelerationYMetresPerSecondSquared = -4.903325;
        trace.samples.push_back(sample);
    }
    return trace;
}

TEST(AgentSessionAnalysis, ALapTraceIsSampledAlongTheDistanceWithAtMost1500Points)
{
    const CoachingLapTrace lap = agentTrace(2, 600);
    LapTraceRequest request;
    request.stepMetres = 10;
    request.channels = {"speed", "throttle", "long_g", "lat_g", "gear"};
    Json answer = agentLapTraceJson(lap, request, nullptr, false);
    ASSERT_EQ(answer["distance_m"].size(), 61u);
    EXPECT_EQ(answer["distance_m"][60], 600.0);
    EXPECT_EQ(answer["t_s"][1], 0.5);
    EXPECT_EQ(answer["speed_kph"][5], 72.5);
    EXPECT_EQ(answer["throttle_pct"][0], 50.0);
    EXPECT_EQ(answer["long_g"][0], -1.0);
    EXPECT_EQ(answer["lat_g"][0], 0.5);
    EXPECT_FALSE(answer.contains("gear")); // asked for, but no sample has one
    EXPECT_FALSE(answer.contains("delta_s"));
    EXPECT_EQ(answer["length_m"], 600);
    EXPECT_EQ(answer["duration_ms"], 30'000);

    request.fromMetres = 595;
    answer = agentLapTraceJson(lap, request, nullptr, true);
    EXPECT_EQ(toJsonBytes(answer["distance_m"]), "[595.0,600.0]");
    EXPECT_TRUE(answer.contains("est_throttle_pct"));
    EXPECT_FALSE(answer.contains("throttle_pct"));

    request.fromMetres = 700;
    answer = agentLapTraceJson(lap, request, nullptr, false);
    EXPECT_EQ(toJsonBytes(answer["distance_m"]), "[]");
    EXPECT_EQ(toJsonBytes(answer["t_s"]), "[]");
    EXPECT_FALSE(answer.contains("speed_kph"));

    request.fromMetres.reset();
    request.stepMetres = 2;
    answer = agentLapTraceJson(agentTrace(3, 4000), request, nullptr, false);
    EXPECT_EQ(answer["distance_m"].size(), 1500u);
    EXPECT_EQ(answer["step_m"], 2.67);
}

TEST(AgentSessionAnalysis, ALapAlignedToItselfIsNeverBehindAndAShortTraceIsUnavailable)
{
    const CoachingLapTrace lap = agentTrace(2, 600);
    LapTraceRequest request;
    request.stepMetres = 50;
    const Json answer = agentLapTraceJson(lap, request, &lap, false);
    ASSERT_EQ(answer["delta_s"].size(), 13u);
    for (const Json &delta : answer["delta_s"])
        EXPECT_EQ(delta, 0.0);

    // A shorter lap on a longer lap's axis is looked up proportionally.
    const CoachingLapTrace longer = agentTrace(4, 1200);
    const Json scaled = agentLapTraceJson(lap, request, &longer, false);
    EXPECT_EQ(scaled["distance_m"][24], 1200.0);
    EXPECT_EQ(scaled["t_s"][24], 30.0);
    EXPECT_EQ(scaled["delta_s"][24], -30.0);

    CoachingLapTrace shortTrace = agentTrace(5, 0);
    ASSERT_EQ(shortTrace.samples.size(), 1u);
    EXPECT_EQ(toJsonBytes(agentLapTraceJson(shortTrace, request, nullptr, false)), R"({"lap":5,"unavailable":true})");
    shortTrace.samples.clear();
    EXPECT_EQ(toJsonBytes(agentLapTraceJson(shortTrace, request, &lap, false)), R"({"lap":5,"unavailable":true})");
}

TEST(AgentSessionAnalysis, ComparisonSectionsFollowCornersElseSectorsElseTheLap)
{
    auto labels = [](const std::vector<ComparisonSection> &sections) {
        QStringList out;
        for (const ComparisonSection &s : sections)
            out << QStringLiteral("%1 %2-%3").arg(s.label).arg(s.from).arg(s.to);
        return out.join(u',').toStdString();
    };
    const Json corners = Json {{"available", true},
        {"corners",
            Json::array({Json {{"corner", 3}, {"corner_name", "Hairpin"}, {"window_start_m", 300}, {"window_end_m", 420}},
                Json {{"corner", 1}, {"window_start_m", 100}, {"window_end_m", 180}}})}};
    const Json sectors = Json {{"available", true},
        {"sectors",
            Json::array({Json {{"sector", 1}, {"end_m", 400}}, Json {{"sector", 2}, {"end_m", nullptr}},
                Json {{"sector", 3}, {"end_m", 1200}}})}};
    const Json none = Json {{"available", false}, {"reason", nullptr}};
    EXPECT_EQ(labels(agentComparisonSections(corners, sectors, 1000)),
        "straight 0-100,corner 1 100-180,straight 180-300,corner 3 (Hairpin) 300-420,straight 420-1000");
    EXPECT_EQ(labels(agentComparisonSections(corners, sectors, 350)),
        "straight 0-100,corner 1 100-180,straight 180-300,corner 3 (Hairpin) 300-350");
    EXPECT_EQ(labels(agentComparisonSections(none, sectors, 1000)), "sector 1 0-400,sector 3 400-1000");
    EXPECT_EQ(labels(agentComparisonSections(none, none, 1000)), "lap 0-1000");
}

TEST(AgentSessionAnalysis, ComparingLapsTimesEachSectionOnBoth)
{
    LapTraceRequest request;
    request.stepMetres = 5;
    const Json lap = agentLapTraceJson(agentTrace(2, 600), request, nullptr, false);
    const std::vector<ComparisonSection> sections = {{0, QStringLiteral("straight"), 100},
        {100, QStringLiteral("corner 1"), 180}, {180, QStringLiteral("straight"), 600}};
    const Json itself = agentCompareLapTraces(lap, lap, sections);
    EXPECT_EQ(itself["total_delta_ms"], 0);
    for (const Json &section : itself["sections"])
        EXPECT_EQ(section["delta_ms"], 0);
    EXPECT_EQ(itself["sections"][1]["time_ms"], 4000);

    // A lap twice as long, at the same speed: every section takes twice as long.
    const Json longer = agentLapTraceJson(agentTrace(3, 1200), request, nullptr, false);
    EXPECT_EQ(toJsonBytes(agentCompareLapTraces(lap, longer, sections)),
        R"({"total_delta_ms":30000,"sections":[)"
        R"({"section":"straight","from_m":0,"to_m":100,"time_ms":5000,"other_time_ms":10000,"delta_ms":5000},)"
        R"({"section":"corner 1","from_m":100,"to_m":180,"time_ms":4000,"other_time_ms":8000,"delta_ms":4000},)"
        R"({"section":"straight","from_m":180,"to_m":600,"time_ms":21000,"other_time_ms":42000,"delta_ms":21000}]})");
    EXPECT_EQ(agentTraceEndMetres(lap), 600.0);
}

TEST(AgentSessionAnalysis, TheCornersBlockNamesCornersAndWeighsWhatTheStraightGaveBack)
{
    SessionCornerAnalysis analysis;
    analysis.limit = SessionCornerAnalysisLimit::sparseGps;
    EXPECT_EQ(toJsonBytes(agentCornersJson(analysis)), R"({"available":false,"reason":"sparseGps"})");

    analysis.limit.reset();
    analysis.model = TrackCornerModel();
    ModelCorner first;
    first.index = 1;
    first.direction = CornerDirection::right;
    first.entryDistance = 99.5;
    first.apexDistance = 140.2;
    first.exitDistance = 180.0;
    first.apexSpeedKph = 61.25;
    ModelCorner second = first;
    second.index = 2;
    second.apexSpeedKph = std::numeric_limits<double>::quiet_NaN();
    analysis.model->corners = {first, second};
    analysis.cornerNames = {{2, QStringLiteral("Hairpin")}};
    analysis.usableLapCount = 5;
    analysis.measuredFromLap = 4;
    SessionCornerOpportunity gaveBack {2, SessionCornerPhase::exit, 0.2, 3, 2, {}};
    gaveBack.delta.followingStraightDeltaMs = -50; // 0.05 s = exactly a quarter of the gain
    gaveBack.delta.followingStraightMetres = 210.4;
    gaveBack.delta.minSpeedDeltaKph = 1.25;
    gaveBack.delta.apexGear = 2;
    const SessionCornerOpportunity noStraight {1, SessionCornerPhase::braking, 0.1234, 2, 1, {}};
    analysis.opportunities = {gaveBack, noStraight};
    EXPECT_EQ(toJsonBytes(agentCornersJson(analysis)),
        R"({"available":true,"usable_lap_count":5,"measured_from_lap":4,"corners":[)"
        R"({"corner":1,"direction":"right","entry_distance_m":100,"apex_distance_m":140,"exit_distance_m":180,)"
        R"("typical_apex_speed_kph":61.3},)"
        R"({"corner":2,"corner_name":"Hairpin","direction":"right","entry_distance_m":100,"apex_distance_m":140,)"
        R"("exit_distance_m":180,"typical_apex_speed_kph":null}],"opportunities":[)"
        R"({"corner":2,"corner_name":"Hairpin","phase":"exit","estimated_gain_s":0.2,"following_straight_delta_ms":-50,)"
        R"("following_straight_m":210,"net_gain_s":0.15,"gain_given_back":true,"reference_lap":3,"laps_lost_on":2,)"
        R"("min_speed_delta_kph":1.3,"exit_speed_delta_kph":null,"brake_start_delta_m":null,"apex_gear":2,)"
        R"("reference_apex_gear":null},)"
        R"({"corner":1,"phase":"braking","estimated_gain_s":0.123,"following_straight_delta_ms":null,)"
        R"("following_straight_m":null,"net_gain_s":null,"gain_given_back":null,"reference_lap":2,"laps_lost_on":1,)"
        R"("min_speed_delta_kph":null,"exit_speed_delta_kph":null,"brake_start_delta_m":null,"apex_gear":null,)"
        R"("reference_apex_gear":null}]})");
}

} // namespace
} // namespace quintrel
