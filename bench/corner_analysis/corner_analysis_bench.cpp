// Corner analysis and the session optimal lap over a two-hour session at 25 Hz (the lap timing
// benchmark's session length, rate and noise) on a 2 km circuit with six corners and two
// chicanes. The pace changes every third of a lap, so every lap has sections worth taking.
// The optimal lap is timed as the session page gets it: with the split lines estimated from the
// corner model, each lap timed across them from its GPS fixes (the corner-model cuts alone are
// only binary searches in the traces and are printed apart).
// Prints as its last line: laps=<n> corner_analysis_ms=<n> optimal_lap_ms=<n>

#include "quintrel_core/features/coaching/domain/recorded_coaching_lap_trace_builder.h"
#include "quintrel_core/features/coaching/domain/session_corner_analyzer.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/laps/domain/sector_split_line_estimation.h"
#include "quintrel_core/features/laps/domain/session_optimal_lap_analyzer.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

using namespace quintrel;

namespace {

// Lays out a synthetic circuit, drives it with seeded noise into a GPS table, cuts the table into
// laps and then times the analysis on them. Course turns the pieces into points, buildSession
// walks a growing distance over those points at 25 Hz, and main feeds the resulting rows, laps and
// traces through each stage in turn. Three passes run over the same input, and the shortest time
// of each stage is kept.
constexpr double kLat = 52.0;
constexpr double kLng = -1.0;
constexpr double kStep = 0.5;

struct Piece {
    double length;
    double curvature; // 1/m, positive right
    double speedKph;
};

// The driven line sampled every half metre, with the speed of each piece.
struct Course {
    std::vector<double> x, y, speed;

    // Walks the pieces from the origin, heading east. Heading is measured clockwise from north, so
    // sine gives x (east), cosine gives y (north), and a positive curvature turns right.
    explicit Course(const std::vector<Piece> &pieces)
    {
        double px = 0, py = 0, heading = std::numbers::pi / 2;
        for (const auto &p : pieces) {
            // Rounds to whole steps and stretches them to fit: a 62.83 m arc gets 126 steps of
            // 0.4987 m, so the piece keeps its exact length.
            const int steps = std::max(1, int(std::lround(p.length / kStep)));
            for (int i = 0; i < steps; ++i) {
                x.push_back(px);
                y.push_back(py);
                speed.push_back(p.speedKph);
                const double ds = p.length / steps;
                // Half the turn is applied before the move and half after, so each step follows
                // the heading at its middle and the arcs close up instead of drifting outwards.
                heading += p.curvature * ds / 2;
                px += std::sin(heading) * ds;
                py += std::cos(heading) * ds;
                heading += p.curvature * ds / 2;
            }
        }
    }
    // Counts each point as a full kStep: 4,132 points give 2,066 m, slightly more than the sum of
    // the pieces because of the rounding above.
    double length() const { return double(x.size()) * kStep; }
    // Wraps any number of laps onto the points, so 2,067 m gives index 2. The distance must not be
    // negative, as the result is cast to an unsigned type; the last modulo guards the upper edge.
    size_t at(double d) const { return size_t(std::fmod(d, length()) / kStep) % x.size(); }
};

std::vector<Piece> circuitPieces()
{
    // Turns a radius and a signed angle into a piece: arc(40, 90, 65) is 62.8 m long with a
    // curvature of 0.025, and a negative angle bends left.
    auto arc = [](double radius, double degrees, double speed) {
        return Piece{radius * std::abs(degrees) * std::numbers::pi / 180, (degrees > 0 ? 1 : -1) / radius, speed};
    };
    std::vector<Piece> p;
    // Turns by -30, 60 and -30 degrees, so the car leaves with the heading and the sideways
    // position it came in with. The four 90 degree arcs alone bring the lap round to its start.
    auto chicane = [&] {
        p.push_back(arc(60, -30, 90));
        p.push_back(arc(60, 60, 85));
        p.push_back(arc(60, -30, 90));
    };
    p.push_back({250, 0, 170});
    chicane();
    p.push_back({150, 0, 160});
    p.push_back(arc(40, 90, 65));
    p.push_back({350, 0, 150});
    p.push_back(arc(60, 90, 85));
    p.push_back({150, 0, 170});
    chicane();
    p.push_back({250, 0, 160});
    p.push_back(arc(40, 90, 65));
    p.push_back({350, 0, 150});
    p.push_back(arc(60, 90, 85));
    return p;
}

GpsSampleTablePtr buildSession(const Course &course, int fixes)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> noise(-0.4, 0.4);
    std::uniform_real_distribution<double> pace(0.97, 1.03);
    const LocalProjection plane(kLat, kLng);
    GpsSampleTableBuilder builder(fixes);
    // Starts 150 m short of the course's first point, so the car first reaches the start line
    // after a short run-up.
    double distance = course.length() - 150;
    double sectionPace = 1;
    int section = -1;
    for (int i = 0; i < fixes; ++i) {
        const qint64 ms = i * 40;
        const size_t k = course.at(distance);
        // Splits the lap into thirds numbered 0 to 2. As section starts at -1, the first fix draws
        // a pace too, and later draws come at each change, including the one from 2 back to 0.
        const int nowIn = int(std::fmod(distance, course.length()) * 3 / course.length());
        if (nowIn != section) {
            section = nowIn;
            sectionPace = pace(rng);
        }
        const double speed = course.speed[k] * sectionPace;
        GpsSampleRecord r;
        r.elapsedMs = ms;
        r.timestamp = {1'700'000'000'000'000LL + ms * 1000, true};
        r.gpsWeekTimeMs = 100'000'000 + ms;
        // Noise of up to 0.4 m per axis goes into the recorded position only; distance and speed
        // stay exact, so the error does not build up over the session.
        const double north = course.y[k] + noise(rng);
        const double east = course.x[k] + noise(rng);
        const GeoPoint at = plane.toGeo(east, north);
        r.latitude = at.latitude;
        r.longitude = at.longitude;
        r.speedKph = speed;
        r.horizontalAccuracyMetres = 1.5;
        r.isFreshPositionFix = true;
        builder.add(r);
        // Advances by one 40 ms interval, which must match the spacing of elapsedMs: at 170 km/h
        // that is 47.2 m/s, or 1.89 m per fix.
        distance += speed / 3.6 * 0.04;
    }
    return builder.build();
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // 180,000 fixes at 40 ms each make 7,200 s.
    constexpr int kFixes = 180000;
    const Course course(circuitPieces());
    const GpsSampleTablePtr table = buildSession(course, kFixes);
    const GpsSampleList rows = table->rows();
    const TrackStartFinishLine line{kLat, kLng, 90, 20};
    const std::vector<SessionLapSummary> laps = recomputeRecordedLaps(rows, line, std::chrono::microseconds(0));
    // The trace builder takes a QList while the later stages take the vector, so the copy is made
    // once, outside the timing.
    const QList<SessionLapSummary> lapList(laps.begin(), laps.end());

    // Starts above any real measurement, so the first pass always replaces it. The minimum is the
    // pass least disturbed by other work.
    double traceMs = 1e300, cornerMs = 1e300, optimalMs = 1e300, estimateMs = 1e300, modelCutsMs = 1e300;
    SessionCornerAnalysis analysis;
    SessionOptimalLapAnalysis optimal, fromModel;
    std::vector<TrackSectorSplitLine> lines;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        const auto traces = RecordedCoachingLapTraceBuilder().build(CoastProfile(), *table, lapList, nullptr);
        const double traced = msSince(start);
        analysis = SessionCornerAnalyzer(VehicleType::car).analyze(table.get(), std::nullopt, traces);
        traceMs = std::min(traceMs, traced);
        // Measured from the same start as the traces, so it contains them: 40 ms of traces and 60
        // ms of analysis give 100.
        cornerMs = std::min(cornerMs, msSince(start));
        // Points into analysis, which the next pass overwrites, so it is taken anew in each pass.
        // It is null when no corner model was found, and no split lines are estimated then.
        const TrackCornerModel *model = analysis.model ? &*analysis.model : nullptr;

        start = std::chrono::steady_clock::now();
        lines = model ? estimateSectorSplitLinesForSession(rows, laps, *model, traces) : std::vector<TrackSectorSplitLine>();
        estimateMs = std::min(estimateMs, msSince(start));
        optimal = SessionOptimalLapAnalyzer().analyze(table.get(), laps, model, traces, lines);
        // Uses the start set before the estimate, so the split lines' cost is included.
        optimalMs = std::min(optimalMs, msSince(start));

        start = std::chrono::steady_clock::now();
        // An empty line list makes this the variant cut by the corner model; it has its own start
        // and adds nothing to optimalMs.
        fromModel = SessionOptimalLapAnalyzer().analyze(table.get(), laps, model, traces, {});
        modelCutsMs = std::min(modelCutsMs, msSince(start));
    }
    // The counts and gains come from the last pass, and corners=0 also stands for a missing model.
    std::printf("corners=%d usable_laps=%d opportunities=%d split_lines=%d optimal_sections=%d gain_s=%.3f model_cut_gain_s=%.3f\n",
                analysis.model ? int(analysis.model->corners.size()) : 0, analysis.usableLapCount, int(analysis.opportunities.size()),
                int(lines.size()), optimal.sectionCount(), optimal.potentialGainSeconds, fromModel.potentialGainSeconds);
    // The first two values are already part of the totals printed below, so they must not be added
    // to them.
    std::printf("trace_build_ms=%.1f (in corner_analysis_ms) split_line_estimate_ms=%.1f (in optimal_lap_ms) model_cut_optimal_ms=%.2f\n",
                traceMs, estimateMs, modelCutsMs);
    std::printf("laps=%d corner_analysis_ms=%.0f optimal_lap_ms=%.0f\n", int(laps.size()), cornerMs, optimalMs);
    return 0;
}
