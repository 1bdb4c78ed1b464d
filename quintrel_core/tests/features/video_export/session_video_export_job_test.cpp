/*
 * Checks the values that describe a video export job and the rules for pausing jobs. Job metadata
 * is written to a JSON map and read back, and its assignment key is parsed for markers that say
 * which part of the session is rendered. The pausing tests run the helpers against an in-memory
 * service that records the ids it is asked to pause. The rest covers failure texts, the full-disk
 * check and copying an export spec with some fields replaced.
 */
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"
#include "quintrel_core/features/video_export/domain/session_video_export_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

TEST(SessionVideoExportJobMetadata, WritesEveryKeyInOrderAndNullsForMissingValues)
{
    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = QStringLiteral("s1");
    metadata.sessionTrackName = QStringLiteral("Zandvoort");
    const Json map = metadata.toPlatformMap();
    // Comparing the dumped text instead of the parsed values also fixes the key order. A missing
    // start or lap is written as null, but a missing assignment key is left out of the map.
    EXPECT_EQ(map.dump(), R"({"sessionId":"s1","sessionTrackName":"Zandvoort","sessionStartedAtMillis":null,)"
                          R"("targetType":"wholeVideo","lapNumber":null})");

    // One millisecond before the epoch: a negative start is a real value and must not be taken for
    // a missing one.
    metadata.sessionStartedAt = QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC);
    metadata.lapNumber = 4;
    metadata.targetType = SessionVideoExportTargetType::optimalLap;
    metadata.sourceAssignmentKey = QStringLiteral("cam:a");
    EXPECT_EQ(metadata.toPlatformMap().dump(),
              R"({"sessionId":"s1","sessionTrackName":"Zandvoort","sessionStartedAtMillis":-1,)"
              R"("targetType":"optimalLap","lapNumber":4,"sourceAssignmentKey":"cam:a"})");
    EXPECT_EQ(SessionVideoExportJobMetadata::fromPlatformMap(metadata.toPlatformMap()), metadata);
}

// Reading forgives absent, null and fractional values. An unknown or absent target type becomes
// wholeVideo, and fractions are cut towards zero, so -2.7 gives lap -2 and not -3.
TEST(SessionVideoExportJobMetadata, ReadsLeniently)
{
    const struct {
        const char *json;
        SessionVideoExportTargetType target;
        std::optional<int> lap;
        std::optional<qint64> startMs;
        const char *sessionId;
    } cases[] = {
        {R"({"targetType":"optimalLap"})", SessionVideoExportTargetType::optimalLap, std::nullopt, std::nullopt, ""},
        {R"({"targetType":"session","sessionId":"x"})", SessionVideoExportTargetType::wholeVideo, std::nullopt,
         std::nullopt, "x"},
        {R"({"targetType":"lap","lapNumber":3.0})", SessionVideoExportTargetType::lap, 3, std::nullopt, ""},
        {R"({"lapNumber":-2.7,"sessionStartedAtMillis":1700000000123.9})", SessionVideoExportTargetType::wholeVideo, -2,
         1700000000123, ""},
        {R"({"sessionId":null,"lapNumber":null,"sessionStartedAtMillis":null})",
         SessionVideoExportTargetType::wholeVideo, std::nullopt, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        // Names the JSON in a failure message, since all cases share the same expectations.
        SCOPED_TRACE(c.json);
        const auto metadata = SessionVideoExportJobMetadata::fromPlatformMap(Json::parse(c.json));
        EXPECT_EQ(metadata.targetType, c.target);
        EXPECT_EQ(metadata.lapNumber, c.lap);
        EXPECT_EQ(metadata.sessionId, QString::fromUtf8(c.sessionId));
        // Has to be an ASSERT: the lines below dereference the start, which is valid only if both
        // sides agree that there is one.
        ASSERT_EQ(metadata.sessionStartedAt.has_value(), c.startMs.has_value());
        if (c.startMs) {
            EXPECT_EQ(metadata.sessionStartedAt->toMSecsSinceEpoch(), *c.startMs);
            EXPECT_EQ(metadata.sessionStartedAt->timeSpec(), Qt::UTC);
        }
    }
}

// Leniency ends at the JSON kind: a number in quotes is refused, not converted. 1e300 has the
// right kind but lies far outside what a 64-bit millisecond count can hold, so it fails too.
TEST(SessionVideoExportJobMetadata, WrongKindsAndImpossibleStartsFailTheRead)
{
    for (const char *json : {R"({"sessionId":5})", R"({"sessionTrackName":[]})", R"({"targetType":1})",
                             R"({"sourceAssignmentKey":true})", R"({"lapNumber":"3"})",
                             R"({"sessionStartedAtMillis":"0"})", R"({"sessionStartedAtMillis":1e300})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(SessionVideoExportJobMetadata::fromPlatformMap(Json::parse(json)), SessionVideoExportMetadataError);
    }
}

TEST(SessionVideoExportJobText, MapsTheTenTextsInOrder)
{
    // The fields are filled by position, so each text is a different letter and two swapped fields
    // would show up in the dump.
    const SessionVideoExportJobText text{"t", "s", "q", "r", "p", "c", "f", "x", "a", "z"};
    EXPECT_EQ(text.toPlatformMap().dump(),
              R"({"title":"t","subtitle":"s","queuedSubtitle":"q","renderingSubtitle":"r",)"
              R"("savingToPhotosSubtitle":"p","completedSubtitle":"c","failedSubtitle":"f",)"
              R"("cancelledSubtitle":"x","cancelActionLabel":"a","pausedSubtitle":"z"})");
}

// Stands for the digest part of a render segment: 64 lower-case hex digits.
const QString kHex64 = QString(64, QLatin1Char('a'));

SessionVideoExportJobMetadata scopedMetadata(const QString &key,
                                             SessionVideoExportTargetType type = SessionVideoExportTargetType::wholeVideo)
{
    SessionVideoExportJobMetadata metadata;
    metadata.sessionId = QStringLiteral("s1");
    metadata.targetType = type;
    metadata.sourceAssignmentKey = key;
    return metadata;
}

// A scope key is read from the front: optional render segments ending in a colon, then markers
// ending in a bar, then the assignment. A marker counts only in its place, so the "intro|" in
// "bg:intro|" is part of the assignment. Timed laps and lap ranges also need the wholeVideo
// target; the same key on a lap job yields neither.
TEST(SessionVideoExportJobMetadata, ReadsTheScopeKeyMarkers)
{
    // Three segments in a row, which the reader must skip before it finds the first marker.
    const QString render = "audio-" + kHex64 + ":framing-pan 0.2:" + "picture-" + kHex64 + ":";
    // A range must run forwards in both laps and time: 3-5@1000-4000 is accepted, while 4-4 and
    // 4000-4000 are not. The twenty-digit lap number does not fit a 64-bit integer and gives no
    // range instead of a wrapped one.
    const struct {
        QString key;
        SessionVideoExportTargetType type;
        bool dayOptimal;
        bool intro;
        bool timedLaps;
        std::optional<QString> range;
    } cases[] = {
        {"timed-laps|bg:gopro", SessionVideoExportTargetType::wholeVideo, false, false, true, std::nullopt},
        {"timed-laps|bg:gopro", SessionVideoExportTargetType::lap, false, false, false, std::nullopt},
        {render + "timed-laps|intro|bg:gopro", SessionVideoExportTargetType::wholeVideo, false, true, true, std::nullopt},
        {"day-optimal|intro|bg:x", SessionVideoExportTargetType::optimalLap, true, true, false, std::nullopt},
        // the day-optimal prefix is not allowed before the trim marker
        {"day-optimal|timed-laps|bg:x", SessionVideoExportTargetType::wholeVideo, true, false, false, std::nullopt},
        {render + "laps-3-5@1000-4000|intro|bg:a", SessionVideoExportTargetType::wholeVideo, false, true, false,
         "laps-3-5@1000-4000|"},
        {"laps-3-5@1000-4000|bg:a", SessionVideoExportTargetType::lap, false, false, false, std::nullopt},
        {"laps-4-4@1000-4000|bg:a", SessionVideoExportTargetType::wholeVideo, false, false, false, std::nullopt},
        {"laps-3-5@4000-4000|bg:a", SessionVideoExportTargetType::wholeVideo, false, false, false, std::nullopt},
        {"laps-3-99999999999999999999@0-1|bg:a", SessionVideoExportTargetType::wholeVideo, false, false, false, std::nullopt},
        // upper-case hex is not a render segment
        {"audio-" + kHex64.toUpper() + ":intro|bg:a", SessionVideoExportTargetType::wholeVideo, false, false, false,
         std::nullopt},
        {"bg:intro|", SessionVideoExportTargetType::wholeVideo, false, false, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const SessionVideoExportJobMetadata metadata = scopedMetadata(c.key, c.type);
        EXPECT_EQ(metadata.isDayOptimal(), c.dayOptimal);
        EXPECT_EQ(metadata.startsWithIntroTitle(), c.intro);
        EXPECT_EQ(metadata.isTimedLapsOnly(), c.timedLaps);
        const std::optional<SessionVideoExportLapRange> range = metadata.lapRange();
        // Compares the marker written back from the parsed range, which covers both laps and both
        // times in one check and shows that parsing loses nothing.
        EXPECT_EQ(range ? std::optional(range->scopeKeyMarker()) : std::nullopt, c.range);
    }
    // Without an assignment key there is nothing to parse, and the questions answer false instead
    // of failing.
    SessionVideoExportJobMetadata keyless;
    EXPECT_FALSE(keyless.isDayOptimal());
    EXPECT_FALSE(keyless.startsWithIntroTitle());
}

// Two jobs have the same scope when target, lap and markers agree. The digests and the assignment
// after the markers may differ, so a new sound mix or another background clip still counts as the
// same scope.
TEST(SessionVideoExportJobMetadata, SameScopeIgnoresRenderSegmentsAndTheAssignment)
{
    SessionVideoExportJobMetadata a = scopedMetadata("audio-" + kHex64 + ":intro|bg:a", SessionVideoExportTargetType::lap);
    a.lapNumber = 3;
    SessionVideoExportJobMetadata b = a;
    b.sourceAssignmentKey = "audio-" + QString(64, QLatin1Char('b')) + ":intro|bg:other";
    EXPECT_TRUE(a.rendersSameScopeAs(b));

    SessionVideoExportJobMetadata noIntro = b;
    // Drops the intro marker along with the render segment; the missing marker is what makes the
    // scopes differ.
    noIntro.sourceAssignmentKey = QStringLiteral("bg:a");
    EXPECT_FALSE(a.rendersSameScopeAs(noIntro));
    SessionVideoExportJobMetadata otherLap = a;
    otherLap.lapNumber = 4;
    EXPECT_FALSE(a.rendersSameScopeAs(otherLap));
    EXPECT_FALSE(scopedMetadata("laps-1-2@0-10|bg:a").rendersSameScopeAs(scopedMetadata("laps-1-3@0-10|bg:a")));
    // One key has a picture segment and the other has none, so a segment's mere presence does not
    // matter either.
    EXPECT_TRUE(scopedMetadata("laps-1-2@0-10|bg:a").rendersSameScopeAs(scopedMetadata("picture-" + kHex64 + ":laps-1-2@0-10|bg:b")));
}

// The full-disk check goes by the code inside the exception's message, not by the failure reason.
// That is why a failure built with storageFull answers false, while a plain runtime_error carrying
// the code after a "join: " prefix answers true.
TEST(SessionVideoExportFailure, CarriesTheUsersTextAndOnlyTheCodeMeansAFullDisk)
{
    EXPECT_STREQ(SessionVideoExportFailure(SessionVideoExportFailureReason::lapVideoUnavailable).what(),
                 "This lap is not exportable because the linked video does not cover it.");
    EXPECT_STREQ(SessionVideoExportFailure(SessionVideoExportFailureReason::sourceVideoMissing).what(),
                 "The source video for this export could not be found. It may have been deleted or moved.");
    const auto storage = std::make_exception_ptr(SessionVideoExportFailure(SessionVideoExportFailureReason::storageFull));
    EXPECT_FALSE(isSessionVideoExportStorageFull(storage));
    EXPECT_TRUE(isSessionVideoExportStorageFull(std::make_exception_ptr(std::runtime_error("join: video-export-storage-full"))));
    // An empty exception pointer cannot be rethrown, so it has to be answered before the message
    // is looked at.
    EXPECT_FALSE(isSessionVideoExportStorageFull({}));
    EXPECT_EQ(toString(SessionVideoExportFailureReason::storageFull), QStringLiteral("SessionVideoExportFailureReason.storageFull"));
}

SessionVideoExportJobSnapshot jobIn(const QString &id, SessionVideoExportJobState state)
{
    SessionVideoExportJobSnapshot job;
    job.id = id;
    job.state = state;
    return job;
}

// Finished jobs (completed, failed or cancelled) are left out of the question. Among the rest
// there must be at least one job and none that is not paused, so an empty list is not "paused",
// and one queued job is enough to make the answer false.
TEST(SessionVideoExportPausing, AllPausedNeedsAnUnfinishedJob)
{
    using S = SessionVideoExportJobState;
    EXPECT_FALSE(SessionVideoExportJobSnapshotsPausing::isExportingPaused({}));
    EXPECT_FALSE(SessionVideoExportJobSnapshotsPausing::isExportingPaused({jobIn("a", S::completed), jobIn("b", S::failed)}));
    EXPECT_TRUE(SessionVideoExportJobSnapshotsPausing::isExportingPaused({jobIn("a", S::paused), jobIn("b", S::cancelled)}));
    EXPECT_FALSE(SessionVideoExportJobSnapshotsPausing::isExportingPaused({jobIn("a", S::paused), jobIn("b", S::queued)}));
}

// Keeps its job list in memory and records accepted pause requests in order. Pausing does not
// change the states in the list, so a test can call the helper again on the same jobs.
class PausingExportService : public SessionVideoExportService {
public:
    SessionVideoExportJobList jobs;
    QStringList paused;
    std::optional<QString> failOn;

    QCoro::Task<SessionVideoExportJobSnapshot> enqueueVideoExportJob(
        SessionVideoExportJobRequest, std::function<void(const SessionVideoExportProgress &)>) override
    {
        co_return SessionVideoExportJobSnapshot{};
    }
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> cancelVideoExportJob(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> pauseVideoExportJob(QString id) override
    {
        // An unset failOn equals no id. The throw comes before the append, so a refused job is not
        // recorded; since this is a coroutine, the error reaches the caller when the task is
        // awaited.
        if (failOn == id)
            throw std::runtime_error("pause refused");
        paused.append(id);
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> resumeVideoExportJob(QString) override { co_return std::nullopt; }
    QCoro::Task<> clearVideoExportJob(QString) override { co_return; }
    QCoro::Task<SessionVideoExportJobList> listVideoExportJobs() override
    {
        const SessionVideoExportJobList copy = jobs; // co_return of a member would move it out
        co_return copy;
    }
    QCoro::Task<SessionVideoExportCapabilities> videoExportCapabilities() override { co_return SessionVideoExportCapabilities{}; }
    Subscription watchVideoExportJobs(std::function<void(const SessionVideoExportJobList &)>) override { return {}; }
};

TEST(SessionVideoExportPausing, PausesEachUnfinishedJobInTurnAndPassesErrorsOn)
{
    using S = SessionVideoExportJobState;
    PausingExportService service;
    // One job in each relevant state: completed needs no pause and paused already has one, which
    // leaves "run" and "wait" in list order.
    service.jobs = {jobIn("run", S::running), jobIn("done", S::completed), jobIn("held", S::paused), jobIn("wait", S::queued)};
    runTask(SessionVideoExportServicePausing::pauseAllVideoExports(service));
    EXPECT_EQ(service.paused, (QStringList{"run", "wait"}));

    service.paused.clear();
    service.failOn = QStringLiteral("run");
    EXPECT_THROW(runTask(SessionVideoExportServicePausing::pauseAllVideoExports(service)), std::runtime_error);
    // "run" comes first and fails, so the empty list shows that "wait" was not tried after the
    // error.
    EXPECT_TRUE(service.paused.isEmpty());
}

TEST(SessionVideoExportSpec, CopyWithReplacesOnlyTheGivenFields)
{
    // Fills plain, list, JSON and optional fields, so that the equality checks below would notice
    // a copy that loses one of them.
    SessionVideoExportSpec spec;
    spec.sourcePath = QStringLiteral("/v/a.mp4");
    spec.fileName = QStringLiteral("Lap 3.mp4");
    spec.clipEndMs = 9000;
    spec.primaryVideoSources = {{"/v/a.mp4", 0, 4000, 100, 4100, std::nullopt}};
    spec.joinTransitions = {{4000, 120, "/v/a.mp4", 4100, {true, 1}}};
    spec.layoutPayload = Json{{"name", "export"}};
    spec.trackText = SessionVideoTrackOverlayText{SessionVideoTrackDateText{"Zandvoort"}, std::nullopt};
    spec.audioWindows = {{"k", 100, 9000}};
    EXPECT_EQ(spec.copyWith(), spec);

    const SessionVideoExportSpec hevc = spec.copyWith({.preferHevc = true});
    EXPECT_TRUE(hevc.preferHevc);
    // A given false must count as a value and not as "not given"; otherwise the flag could never
    // be switched off again.
    EXPECT_EQ(hevc.copyWith({.preferHevc = false}), spec);
    const SessionVideoExportSpec prepared
        = spec.copyWith({.audioMixPath = QStringLiteral("/mix.m4a"), .mapboxChaseFrames = QList<SessionVideoMapboxChaseFrame>{{5, "/c/5.png"}}});
    EXPECT_EQ(prepared.audioMixPath, QStringLiteral("/mix.m4a"));
    EXPECT_EQ(prepared.mapboxChaseFrames.size(), 1);
    EXPECT_FALSE(prepared.preferHevc);
    EXPECT_NE(prepared, spec);

    SessionVideoExportSpec otherTrack = spec;
    // Changes one text two optionals deep, so the specs differ only if equality compares the
    // contents all the way down.
    otherTrack.trackText->trackDate->trackName = QStringLiteral("Spa");
    EXPECT_NE(otherTrack, spec);
}

} // namespace
} // namespace quintrel
