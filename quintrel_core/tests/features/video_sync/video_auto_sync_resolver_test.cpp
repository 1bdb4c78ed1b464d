/*
 * Runs the auto-sync cascade, which tries chirp, GoPro GPS and engine sound in that order, and
 * checks what each tier was asked, what it reported and which result was applied. Most tests
 * replace the detectors with scripted answers, so they cover the resolver's own decisions: when a
 * tier is skipped, when a find is only offered, and when the search is repeated around another
 * start time. One test instead runs the real GPS matcher over a synthetic track. The fixture
 * supplies requests whose loaders and callbacks count their calls, and the log entries serve as
 * evidence for the reasons behind a decision.
 */
#include "quintrel_core/features/video_sync/data/video_auto_sync_resolver.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/tests/features/video_sync/engine_sound_fixture.h"
#include "quintrel_core/tests/features/video_sync/in_memory_audio_extractor.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

const QString kCascadeClip = QStringLiteral("/footage/GX010007.MP4");
const QDateTime kCascadeSessionStart = QDateTime::fromMSecsSinceEpoch(1'717'236'000'000, Qt::UTC);

// Needed only to construct `goproDetector`: ScriptedResolver answers the GoPro tier itself, so the
// empty track does not influence its results.
class NoCameraGps final : public GoProGpsExtractor {
public:
    QCoro::Task<std::vector<GoProGpsSample>> extract(QString) const override { co_return {}; }
};

// Stands in for the detectors and the clip's GPS reads; records what each tier was asked.
class ScriptedResolver final : public VideoAutoSyncResolver {
public:
    using VideoAutoSyncResolver::VideoAutoSyncResolver;

    // The default scripts return empty results, so a tier finds nothing until a test replaces its
    // script. `embeddedGps` starts false, which makes the GoPro tier report noEmbeddedGps before
    // its script matters.
    std::function<SlateSyncResult(const SlateSyncRequest &)> chirp = [](const auto &) { return SlateSyncResult {}; };
    std::function<GoProGpsSyncResult()> gopro = [] { return GoProGpsSyncResult {}; };
    std::function<RpmSyncResult(const RpmSyncRequest &)> rpm = [](const auto &) { return RpmSyncResult {}; };
    bool embeddedGps = false;
    std::optional<qint64> gpsStartMicros;

    // The overridden hooks are const, so the records have to be mutable. They accumulate over all
    // passes and all calls in one test; clear them before counting a second run.
    mutable std::vector<SlateSyncRequest> chirpCalls;
    mutable std::vector<std::optional<QDateTime>> goproAnchors;
    mutable std::vector<RpmSyncRequest> rpmCalls;
    mutable int embeddedGpsAsks = 0;

protected:
    QCoro::Task<SlateSyncResult> detectChirp(
        SlateSyncRequest request, QList<SlateSearchChapter>, ClipAudioScopes) const override
    {
        // Recorded before the script runs, so a script that throws still leaves its request
        // behind. The exception leaves through the returned task, as one from a real detector
        // would.
        chirpCalls.push_back(request);
        co_return chirp(request);
    }
    QCoro::Task<GoProGpsSyncResult> detectGoProGps(
        bool, QString, std::optional<QDateTime> anchor, QDateTime, QList<SessionGpsSample>) const override
    {
        goproAnchors.push_back(anchor);
        co_return gopro();
    }
    QCoro::Task<RpmSyncResult> detectRpm(RpmSyncRequest request, ClipAudioScopes) const override
    {
        rpmCalls.push_back(request);
        co_return rpm(request);
    }
    QCoro::Task<bool> readClipHasEmbeddedGps(QString) const override
    {
        ++embeddedGpsAsks;
        co_return embeddedGps;
    }
    QCoro::Task<std::optional<qint64>> readClipGpsStartUtcMicros(QString) const override { co_return gpsStartMicros; }
};

SlateSyncResult slateFound(SlateSyncConfidence confidence, qint64 offsetMs, int agreement)
{
    SlateSyncResult result;
    result.confidence = confidence;
    result.offsetMs = offsetMs;
    result.agreement = agreement;
    return result;
}

RpmSyncResult rpmFound(RpmSyncConfidence confidence, qint64 offsetMs)
{
    RpmSyncResult result;
    result.confidence = confidence;
    result.offsetMs = offsetMs;
    return result;
}

GoProGpsSyncResult goproFound(GoProGpsSyncConfidence confidence, qint64 offsetMs)
{
    GoProGpsSyncResult result;
    result.confidence = confidence;
    result.offsetMs = offsetMs;
    result.comparedSamples = 120;
    return result;
}

// Keeps the name and attributes of each trace and hands back a null trace, so the resolver must
// run its tiers without a trace object.
class AutoSyncTraces final : public PerformanceTraceRecorder {
public:
    std::vector<std::pair<QString, TraceAttributes>> started;
    QCoro::Task<std::unique_ptr<PerformanceTrace>> start(
        const QString &name, const TraceAttributes &attributes, const TraceMetrics &) override
    {
        started.emplace_back(name, attributes);
        co_return std::unique_ptr<PerformanceTrace>();
    }
};

// One call of the request's `onMethod`. A tier reports twice, first without an outcome and then
// with one, so a tier that ran shows up as {method, false} followed by {method, true}.
struct Progress {
    VideoAutoSyncMethod method;
    bool ended;
    bool operator==(const Progress &) const = default;
};

struct CascadeFixture : ::testing::Test {
    CascadeFixture() { runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    // Slates are placed at 10 s, 70 s, 130 s and so on after the session start. The count matters
    // more than the times, because an approximate anchor needs two of them before the chirp tier
    // may run.
    SessionRecordingSummary session(int slates) const
    {
        SessionRecordingSummary s;
        s.id = QStringLiteral("session-7");
        s.startedAt = kCascadeSessionStart;
        for (int i = 0; i < slates; ++i)
            s.audioSlates.append({QStringLiteral("start"), kCascadeSessionStart.addSecs(10 + 60 * i)});
        return s;
    }

    // Builds a request that lets every tier start, apart from what the arguments take away. The
    // loaders and the callback capture the fixture, so the request must not outlive it. The
    // counters show whether a tier really loaded its data or gave up earlier.
    VideoAutoSyncRequest request(VideoAutoSyncMode mode, int slates, std::optional<QDateTime> anchor, bool approximate)
    {
        VideoAutoSyncRequest r;
        r.anchorIsApproximate = approximate;
        r.clipDurationMs = 300'000;
        r.clipPath = kCascadeClip;
        r.clipStartWallClock = anchor;
        r.loadObdSamples = [this]() -> QCoro::Task<QList<SessionTelemetrySample>> {
            ++obdLoads;
            co_return engineTelemetry(std::vector<double>(200, 4000.0), 100);
        };
        r.mode = mode;
        r.onMethod = [this](VideoAutoSyncMethod method, const std::optional<VideoAutoSyncMethodOutcome> &outcome) {
            progress.push_back({method, outcome.has_value()});
        };
        r.session = session(slates);
        r.loadGpsSamples = [this]() -> QCoro::Task<GpsSampleList> {
            ++gpsLoads;
            std::vector<SessionGpsSample> fixes;
            for (int i = 0; i < 30; ++i) {
                GpsSampleRecord record;
                record.elapsedMs = i * 1000;
                // `gpsLagMs` is read when the loader runs, not when the request is built, so a
                // test may set it at any time before resolving. The fixes carry no position, which
                // is enough while the GoPro match is scripted.
                record.deliveryLagMs = gpsLagMs;
                fixes.emplace_back(record);
            }
            co_return GpsSampleList(std::move(fixes));
        };
        return r;
    }

    VideoAutoSyncBreakdown resolve(VideoAutoSyncRequest r) { return runTask(resolver.resolveDetailed(std::move(r))); }

    // Finds the earliest entry with this text among all runs of the test. When two runs log the
    // same message, the first run's fields are the ones returned.
    std::optional<DiagnosticLogEntry> logged(const QString &message)
    {
        for (const auto &entry : logging.entries()) {
            if (entry.message == message)
                return entry;
        }
        return std::nullopt;
    }

    std::vector<VideoAutoSyncMethod> methodsOf(const VideoAutoSyncBreakdown &b)
    {
        std::vector<VideoAutoSyncMethod> methods;
        for (const auto &o : b.outcomes)
            methods.push_back(o.method);
        return methods;
    }

    LoggingTestScope logging;
    InMemoryAudioExtractor audio;
    // Order matters from here on: `slates` uses `audio`, `goproDetector` uses `cameraGps`, and
    // `resolver` uses both detectors. Each must be constructed before its user and destroyed after
    // it.
    SlateSyncDetector slates {audio, logging.time};
    NoCameraGps cameraGps;
    GoProGpsSyncDetector goproDetector {cameraGps};
    ScriptedResolver resolver {&slates, goproDetector, logging.time};
    std::vector<Progress> progress;
    int obdLoads = 0;
    int gpsLoads = 0;
    qint64 gpsLagMs = 0;
};

using Method = VideoAutoSyncMethod;

TEST_F(CascadeFixture, AutomaticModeStopsAtTheFirstAppliedChirp)
{
    struct Case {
        const char *name;
        bool approximate;
        int slates;
        SlateSyncConfidence confidence;
        int agreement;
    };
    // An exact anchor lets a single agreeing chirp be applied, even at medium confidence. An
    // approximate anchor asks for two slates in the session and two agreeing events in the match.
    const Case cases[] = {
        {"exact anchor, medium match", false, 1, SlateSyncConfidence::medium, 1},
        {"approximate anchor, two slates, high match agreed twice", true, 2, SlateSyncConfidence::high, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resolver.chirp = [&](const auto &) { return slateFound(c.confidence, 4200, c.agreement); };
        // Both cases share one fixture, so the records of the first have to go before the checks
        // for untouched tiers mean anything in the second.
        resolver.rpmCalls.clear();
        resolver.goproAnchors.clear();
        progress.clear();
        const auto b = resolve(
            request(VideoAutoSyncMode::automatic, c.slates, kCascadeSessionStart.addMSecs(-4000), c.approximate));
        ASSERT_EQ(b.outcomes.size(), 1u);
        EXPECT_TRUE(b.outcomes[0].applied);
        EXPECT_EQ(b.outcomes[0].offsetMs, 4200);
        EXPECT_EQ(b.appliedResult, (VideoAutoSyncAppliedResult {4200, QStringLiteral("chirp")}));
        EXPECT_TRUE(resolver.goproAnchors.empty());
        EXPECT_TRUE(resolver.rpmCalls.empty());
        EXPECT_EQ(progress, (std::vector<Progress> {{Method::chirp, false}, {Method::chirp, true}}));
        EXPECT_TRUE(logged(QStringLiteral("Automatic auto-sync stopped at the first applied method")));
    }
}

TEST_F(CascadeFixture, ChirpWithoutCorroborationIsWithheldOrOnlyOffered)
{
    // Automatic, approximate anchor, one slate: the chirp tier is not even announced.
    auto b = resolve(request(VideoAutoSyncMode::automatic, 1, kCascadeSessionStart, true));
    EXPECT_TRUE(resolver.chirpCalls.empty());
    // A chirp tier skipped for lack of corroboration leaves no outcome at all, unlike a tier with
    // a missing precondition, which is listed with its reason. The cascade then goes on to the
    // other two.
    EXPECT_EQ(methodsOf(b), (std::vector<Method> {Method::goproGps, Method::rpm}));
    EXPECT_EQ(progress.front(), (Progress {Method::goproGps, false}));
    EXPECT_TRUE(logged(QStringLiteral("Chirp tier skipped: corroboration requires two persisted slates")));

    // Two slates but only one agreeing event under an approximate anchor: found, not applied.
    resolver.chirp = [](const auto &) { return slateFound(SlateSyncConfidence::high, 900, 1); };
    b = resolve(request(VideoAutoSyncMode::automatic, 2, kCascadeSessionStart, true));
    ASSERT_TRUE(b.outcomeOf(Method::chirp));
    EXPECT_TRUE(b.outcomeOf(Method::chirp)->found);
    EXPECT_FALSE(b.outcomeOf(Method::chirp)->applied);
    EXPECT_FALSE(b.appliedResult);
    EXPECT_TRUE(logged(QStringLiteral("Chirp match did not have two agreeing acoustic events; not auto-applied")));
}

TEST_F(CascadeFixture, OnDemandRunsEveryTierAndOffersLaterFindsAsOutranked)
{
    // Chirp has only medium confidence while both later tiers report high. It is still the one
    // applied, because order in the cascade decides and not confidence.
    resolver.chirp = [](const auto &) { return slateFound(SlateSyncConfidence::medium, 1000, 1); };
    resolver.embeddedGps = true;
    resolver.gopro = [] { return goproFound(GoProGpsSyncConfidence::high, 2000); };
    resolver.rpm = [](const auto &) { return rpmFound(RpmSyncConfidence::high, 3000); };
    gpsLagMs = 180;
    auto traces = std::make_shared<AutoSyncTraces>();
    PerformanceMonitor::installRecorder(traces);
    const auto b = resolve(request(VideoAutoSyncMode::onDemand, 1, kCascadeSessionStart, false));
    // The recorder is shared by the whole process, so it is removed before the first ASSERT. A
    // failing ASSERT leaves the test at once and would otherwise keep it installed for the tests
    // that follow.
    PerformanceMonitor::installRecorder(nullptr);
    ASSERT_EQ(traces->started.size(), 3u);
    EXPECT_EQ(traces->started[0].first, "video_auto_sync_chirp");
    EXPECT_EQ(traces->started[0].second, (TraceAttributes {{"mode", "onDemand"}, {"corroborated", "false"}}));
    EXPECT_EQ(traces->started[1].first, "video_auto_sync_gopro_gps");
    EXPECT_EQ(traces->started[2].first, "video_auto_sync_rpm");
    ASSERT_EQ(methodsOf(b), (std::vector<Method> {Method::chirp, Method::goproGps, Method::rpm}));
    EXPECT_TRUE(b.outcomes[0].applied);
    EXPECT_FALSE(b.outcomes[1].applied);
    EXPECT_FALSE(b.outcomes[2].applied);
    // The camera's track is compared on fix times; the session's clock saw the fixes later.
    EXPECT_EQ(b.outcomes[1].offsetMs, 2180);
    EXPECT_EQ(b.outcomes[1].confidence, VideoAutoSyncConfidence::high);
    EXPECT_EQ(b.outcomes[2].offsetMs, 3000);
    EXPECT_EQ(b.appliedResult, (VideoAutoSyncAppliedResult {1000, QStringLiteral("chirp")}));
    const auto outranked = logged(QStringLiteral("GoPro GPS match not auto-applied"));
    ASSERT_TRUE(outranked);
    EXPECT_EQ((*outranked->fields)["outranked"], true);
    EXPECT_EQ((*outranked->fields)["gpsDeliveryLagMs"], 180);
    EXPECT_EQ((*logged(QStringLiteral("RPM match not auto-applied"))->fields)["outranked"], true);
    // One run asks the file once whether it has a GPS track, even though more than one step
    // depends on the answer.
    EXPECT_EQ(resolver.embeddedGpsAsks, 1);
}

TEST_F(CascadeFixture, MissingPreconditionsAreOutcomes)
{
    // No anchor and no clip length: chirp and rpm cannot search; GoPro still runs its checks.
    auto r = request(VideoAutoSyncMode::onDemand, 2, std::nullopt, false);
    r.clipDurationMs.reset();
    auto b = resolve(r);
    EXPECT_EQ(b.outcomeOf(Method::chirp)->unavailableReason, VideoAutoSyncUnavailableReason::noAnchor);
    EXPECT_EQ(b.outcomeOf(Method::rpm)->unavailableReason, VideoAutoSyncUnavailableReason::noAnchor);
    // A clip without a GPS track: the session's GPS is never loaded.
    EXPECT_EQ(b.outcomeOf(Method::goproGps)->unavailableReason, VideoAutoSyncUnavailableReason::noEmbeddedGps);
    EXPECT_EQ(gpsLoads, 0);
    EXPECT_EQ(obdLoads, 0);

    r = request(VideoAutoSyncMode::onDemand, 0, kCascadeSessionStart, false);
    // `embeddedGps` is still false here, so getting noSessionGps instead of noEmbeddedGps shows
    // that a missing loader is noticed before the clip is asked.
    r.loadGpsSamples = nullptr;
    b = resolve(r);
    EXPECT_EQ(b.outcomeOf(Method::chirp)->unavailableReason, VideoAutoSyncUnavailableReason::noSlates);
    EXPECT_EQ(b.outcomeOf(Method::goproGps)->unavailableReason, VideoAutoSyncUnavailableReason::noSessionGps);
    EXPECT_FALSE(b.outcomeOf(Method::goproGps)->ran);

    r = request(VideoAutoSyncMode::onDemand, 1, kCascadeSessionStart, false);
    // The loader exists but yields no samples. That is reported as noEngineRevs, separate from the
    // missing anchor above.
    r.loadObdSamples = []() -> QCoro::Task<QList<SessionTelemetrySample>> { co_return {}; };
    b = resolve(r);
    EXPECT_EQ(b.outcomeOf(Method::rpm)->unavailableReason, VideoAutoSyncUnavailableReason::noEngineRevs);

    // Without ffmpeg there is no slate detector, so no RPM detector either.
    ScriptedResolver bare {nullptr, goproDetector, logging.time};
    EXPECT_FALSE(bare.hasRpmDetector());
    b = runTask(bare.resolveDetailed(request(VideoAutoSyncMode::onDemand, 2, kCascadeSessionStart, false)));
    EXPECT_EQ(b.outcomeOf(Method::chirp)->unavailableReason, VideoAutoSyncUnavailableReason::unsupported);
    EXPECT_EQ(b.outcomeOf(Method::rpm)->unavailableReason, VideoAutoSyncUnavailableReason::unsupported);
}

TEST_F(CascadeFixture, ATierThatThrowsIsLoggedAndTheNextTierRuns)
{
    resolver.chirp = [](const auto &) -> SlateSyncResult { throw std::runtime_error("decoder crashed"); };
    resolver.rpm = [](const auto &) { return rpmFound(RpmSyncConfidence::high, -2500); };
    const auto b = resolve(request(VideoAutoSyncMode::automatic, 2, kCascadeSessionStart, false));
    // The failure is kept as an outcome of its own, so a crash can be told apart from a search
    // that found nothing. The negative offset applied below is valid: the session started before
    // the clip did.
    EXPECT_EQ(b.outcomeOf(Method::chirp), VideoAutoSyncMethodOutcome::failed(Method::chirp));
    EXPECT_EQ(b.appliedResult, (VideoAutoSyncAppliedResult {-2500, QStringLiteral("rpm")}));
    const auto warning = logged(QStringLiteral("Chirp tier failed; continuing the auto-sync cascade"));
    ASSERT_TRUE(warning);
    EXPECT_EQ((*warning->fields)["error"], "decoder crashed");
}

TEST_F(CascadeFixture, SearchesAroundTheClipsGpsStartThenAroundTheAnchorGiven)
{
    const QDateTime anchor = kCascadeSessionStart.addSecs(-30);
    resolver.embeddedGps = true;
    // GPS time is in microseconds, hence the factor 1000. The clip now has three possible starts,
    // at 0, +25 s and +15 s from the anchor. The GPS start is searched first and the anchor
    // second, being 25 s away from it.
    resolver.gpsStartMicros = anchor.addMSecs(25'000).toMSecsSinceEpoch() * 1000;
    auto r = request(VideoAutoSyncMode::automatic, 2, anchor, true);
    r.rpmWholeClipScanBudgetMs = 90'000;
    r.fallbackClipStartWallClock = anchor.addMSecs(15'000); // within 20 s of the anchor: not searched
    const auto b = resolve(r);
    ASSERT_EQ(resolver.rpmCalls.size(), 2u);
    EXPECT_EQ(resolver.rpmCalls[0].clipStartWallClock, anchor.addMSecs(25'000));
    EXPECT_EQ(resolver.rpmCalls[0].wholeClipScanBudgetMs, 90'000);
    EXPECT_EQ(resolver.rpmCalls[1].clipStartWallClock, anchor);
    EXPECT_TRUE(resolver.rpmCalls[1].anchorIsApproximate);
    EXPECT_EQ(resolver.rpmCalls[1].wholeClipScanBudgetMs, 0); // fallback passes never scan whole clips
    EXPECT_EQ(resolver.chirpCalls[1].unanchoredScanBudgetMs, 0);
    EXPECT_FALSE(b.appliedResult);
    EXPECT_EQ(resolver.embeddedGpsAsks, 1);
    EXPECT_TRUE(logged(QStringLiteral("Searching around the clip's GPS start time first")));

    // A fallback pass that applies replaces the first pass's breakdown.
    resolver.rpmCalls.clear();
    resolver.rpm = [&](const RpmSyncRequest &q) {
        // Answers only for the anchor given, so the first pass, around the GPS start, comes up
        // empty and the second one applies. The anchor lies 30 s before the session, which makes
        // 30'000 the matching offset.
        return q.clipStartWallClock == anchor ? rpmFound(RpmSyncConfidence::high, 30'000) : RpmSyncResult {};
    };
    const auto placed = resolve(r);
    EXPECT_EQ(placed.appliedResult, (VideoAutoSyncAppliedResult {30'000, QStringLiteral("rpm")}));
    // Three outcomes from one pass, not six from two: the breakdowns are replaced, not joined.
    EXPECT_EQ(placed.outcomes.size(), 3u);
}

TEST_F(CascadeFixture, CorroboratedAnchorThatFindsNothingSearchesAgainWithoutTolerance)
{
    auto r = request(VideoAutoSyncMode::automatic, 2, kCascadeSessionStart, true);
    // A tolerance marks the anchor as corroborated, so the first pass treats it as exact although
    // the request calls it approximate, and it gets no whole-clip scan. When that pass finds
    // nothing, the second drops the tolerance and goes back to the approximate anchor.
    r.corroboratedSearchToleranceMs = 4001;
    const auto b = resolve(r);
    ASSERT_EQ(resolver.chirpCalls.size(), 2u);
    EXPECT_EQ(resolver.chirpCalls[0].corroboratedSearchToleranceMs, 4001);
    EXPECT_FALSE(resolver.chirpCalls[0].anchorIsApproximate); // corroboration makes it exact for the detector
    EXPECT_FALSE(resolver.chirpCalls[1].corroboratedSearchToleranceMs);
    EXPECT_TRUE(resolver.chirpCalls[1].anchorIsApproximate);
    EXPECT_EQ(resolver.rpmCalls[0].wholeClipScanBudgetMs, 0);
    EXPECT_EQ(b.outcomes.size(), 3u); // only the second pass's outcomes
    EXPECT_TRUE(logged(QStringLiteral("Corroborated capture-window anchor not confirmed; searching as usual")));
    // `logged` returns the earliest entry, which belongs to the first pass and so still carries
    // the tolerance.
    EXPECT_EQ(
        (*logged(QStringLiteral("Auto-sync cascade found no match"))->fields)["corroboratedSearchToleranceMs"], 4001);
}

TEST_F(CascadeFixture, SkippingEveryMethodButOneRunsThatMethodAlone)
{
    auto r = request(VideoAutoSyncMode::onDemand, 2, kCascadeSessionStart, false);
    // Turns the one wanted method into the set of all others. Skipped tiers produce neither
    // outcomes nor progress calls, and the log lists them joined by commas, including methods that
    // the three-tier cascade does not run by itself.
    r.skipped = videoAutoSyncMethodsSkippedFor(Method::rpm);
    const auto b = resolve(r);
    EXPECT_EQ(methodsOf(b), (std::vector<Method> {Method::rpm}));
    EXPECT_EQ(progress, (std::vector<Progress> {{Method::rpm, false}, {Method::rpm, true}}));
    EXPECT_EQ((*logged(QStringLiteral("Auto-sync run leaves methods out"))->fields)["skipped"],
        "chirp,goproGps,captureWindow,recordingClock,loudness,soundMatch,phoneClock");
}

// The real GoPro matcher over listed camera fixes; only the file's GPS questions are answered here.
class ListedCameraGps final : public GoProGpsExtractor {
public:
    std::vector<GoProGpsSample> fixes;
    QCoro::Task<std::vector<GoProGpsSample>> extract(QString) const override { co_return fixes; }
};

// Overrides just the two questions put to the clip file and leaves the detection hooks alone, so
// `detectGoProGps` reaches the real matcher. Returning no GPS start time keeps the search from
// being centred on one.
class CameraFileStandIn final : public VideoAutoSyncResolver {
public:
    using VideoAutoSyncResolver::VideoAutoSyncResolver;

protected:
    QCoro::Task<bool> readClipHasEmbeddedGps(QString) const override { co_return true; }
    QCoro::Task<std::optional<qint64>> readClipGpsStartUtcMicros(QString) const override { co_return std::nullopt; }
};

TEST_F(CascadeFixture, GoProMatchAddsTheSessionsGpsDeliveryLag)
{
    // 25 m/s round a 1.8 km oval; the camera's clip time = session time + 12.34 s.
    constexpr qint64 offsetMs = 12'340;
    constexpr qint64 lagMs = 150;
    // Turns distance travelled into a position near 50 degrees north. The radius of about 286 m is
    // divided by the metres per degree, 111'195 for latitude and 71'500 for longitude, and the
    // factor 1.6 stretches the shape east to west. `fmod` wraps the distance after each lap.
    auto oval = [](double metres) {
        const double angle = 2 * M_PI * std::fmod(metres, 1800.0) / 1800.0;
        const double radius = 1800.0 / (2 * M_PI);
        return std::pair {50.0 + radius * std::sin(angle) / 111'195.0, 6.0 + 1.6 * radius * std::cos(angle) / 71'500.0};
    };
    ListedCameraGps camera;
    for (int i = 0; i < 1000; ++i) {
        // The camera covers session time 20 s to about 75.4 s, less than one 72 s lap. A match one
        // lap late would need session fixes up to 147 s, but the track below ends at 119.9 s, so
        // only one shift fits the whole recording. Steps of 55.5 ms put most camera fixes between
        // the session's 100 ms ones.
        const double sessionMs = 20'000 + i * 55.5;
        const auto [lat, lon] = oval(25 * sessionMs / 1000);
        GoProGpsSample fix;
        // Clip time runs ahead of session time by the offset, which is the relation the matcher
        // has to recover.
        fix.videoTimeMs = sessionMs + double(offsetMs);
        fix.latitude = lat;
        fix.longitude = lon;
        fix.speedMetresPerSecond = 25;
        fix.fix = 3;
        fix.utcMicros = kCascadeSessionStart.toMSecsSinceEpoch() * 1000 + qint64(sessionMs * 1000);
        fix.utcSource = GoProGpsUtcSource::perFix;
        camera.fixes.push_back(fix);
    }
    std::vector<SessionGpsSample> track;
    for (int i = 0; i < 1200; ++i) {
        const qint64 elapsed = qint64(i) * 100;
        const auto [lat, lon] = oval(25.0 * elapsed / 1000);
        GpsSampleRecord record;
        record.elapsedMs = elapsed;
        record.timestamp = SampleInstant {(kCascadeSessionStart.toMSecsSinceEpoch() + elapsed) * 1000, true};
        record.latitude = lat;
        record.longitude = lon;
        // 90 km/h is the same speed as the camera's 25 m/s. The two sides use different units and
        // have to agree after conversion.
        record.speedKph = 90;
        record.fixStatus = 3;
        record.deliveryLagMs = lagMs;
        track.emplace_back(record);
    }
    GoProGpsSyncDetector matcher {camera};
    CameraFileStandIn realGoPro {&slates, matcher, logging.time};
    // No anchor and no slates, so chirp has nothing to work with and GPS must place the clip
    // alone.
    auto r = request(VideoAutoSyncMode::automatic, 0, std::nullopt, false);
    r.loadGpsSamples = [track]() -> QCoro::Task<GpsSampleList> { co_return GpsSampleList(track); };
    const auto b = runTask(realGoPro.resolveDetailed(r));
    ASSERT_TRUE(b.appliedResult);
    EXPECT_EQ(b.appliedResult->source, "goproGps");
    // The expected value is 12'340 + 150 = 12'490. The 20 ms margin is far smaller than the 150 ms
    // lag, so the check fails if the lag is left out.
    EXPECT_NEAR(double(b.appliedResult->offsetMs), double(offsetMs + lagMs), 20.0);
    // Chirp is listed because it reported why it could not run, and RPM is absent because
    // automatic mode stopped at the applied GPS match.
    EXPECT_EQ(methodsOf(b), (std::vector<Method> {Method::chirp, Method::goproGps}));
}

TEST(VideoAutoSyncMethods, OfferedAndSkippedMethodsFollowTheClipSource)
{
    EXPECT_EQ(
        videoAutoSyncMethodsForClip(QStringLiteral("phoneRear")), (std::vector<Method> {Method::chirp, Method::rpm}));
    EXPECT_EQ(videoAutoSyncMethodsForClip(QStringLiteral("gopro")),
        (std::vector<Method> {Method::chirp, Method::goproGps, Method::rpm, Method::captureWindow}));
    EXPECT_TRUE(videoAutoSyncMethodsSkippedFor(std::nullopt).empty());
    EXPECT_EQ(videoAutoSyncMethodsSkippedForClip(std::nullopt, true),
        (VideoAutoSyncMethodSet {Method::goproGps, Method::captureWindow}));
    EXPECT_EQ(videoAutoSyncMethodNamed(u"goproGps"), Method::goproGps);
    // The arguments are whether the anchor is approximate, the anchor itself and the number of
    // agreeing events. One event is enough for an exact anchor but not for an approximate one, and
    // two events are enough even with no anchor.
    EXPECT_TRUE(VideoAutoSyncResolver::canAutoApplyChirp(false, kCascadeSessionStart, 1));
    EXPECT_FALSE(VideoAutoSyncResolver::canAutoApplyChirp(true, kCascadeSessionStart, 1));
    EXPECT_TRUE(VideoAutoSyncResolver::canAutoApplyChirp(true, std::nullopt, 2));
}

} // namespace
