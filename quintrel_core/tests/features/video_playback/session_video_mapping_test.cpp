#include "quintrel_core/features/video_playback/domain/session_video_recording_timeline.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel::testing {
namespace {

SessionVideoFileIdentity fileNamed(const QString &name, qint64 size = 100)
{
    return {QStringLiteral("/videos/") + name, size, 1'000};
}

SessionVideoTimelineEntry entry(const QString &name, qint64 startMs, qint64 endMs, std::optional<qint64> durationMs,
                                qint64 chapter = 1, const QString &group = QStringLiteral("g"))
{
    SessionVideoTimelineEntry e;
    e.segment.groupId = group;
    e.segment.chapterIndex = chapter;
    e.segment.sessionStartMs = startMs;
    e.segment.sessionEndMs = endMs;
    e.segment.durationMs = durationMs;
    e.file = fileNamed(name);
    return e;
}

// Two chapters with a gap: a covers [0, 1000), b covers [2000, 3000).
SessionVideoTimelineMappingPlan twoChapters()
{
    return SessionVideoTimelineMappingPlan({entry("a.mp4", 0, 1000, 1000, 1), entry("b.mp4", 2000, 3000, 1000, 2)}, 0,
                                           0, 0);
}

} // namespace

TEST(SessionVideoTimelineMappingPlan, ResolvesTimesInRangesGapsAndOutsideTheFootage)
{
    const auto plan = twoChapters();
    struct Case {
        qint64 t;
        QString file;
        qint64 position;
        qint64 chapter;
    };
    const Case cases[] = {
        {500, "a.mp4", 500, 1},    // inside
        {1500, "a.mp4", 1500, 1},  // gap: the chapter before, past its end
        {-200, "a.mp4", -200, 1},  // before the footage: the first, negative
        {2000, "b.mp4", 0, 2},     // a range's start
        {5000, "b.mp4", 3000, 2},  // after the end
    };
    for (const auto &c : cases) {
        const auto target = plan.resolve(c.t);
        EXPECT_EQ(target.file, fileNamed(c.file)) << c.t;
        EXPECT_EQ(target.positionMs, c.position) << c.t;
        EXPECT_EQ(target.entryKey, (SessionVideoMappingEntryKey{"g", c.chapter})) << c.t;
    }
    EXPECT_TRUE(plan.covers(999));
    EXPECT_FALSE(plan.covers(1000));
    EXPECT_EQ(plan.firstCoveredAfter(500), 500);
    EXPECT_EQ(plan.firstCoveredAfter(1500), 2000);
    EXPECT_EQ(plan.firstCoveredAfter(3000), std::nullopt);
    EXPECT_EQ(plan.telemetryFor({fileNamed("b.mp4"), 250}), 2250);
    EXPECT_EQ(plan.nextChapterTelemetryAfter({fileNamed("a.mp4"), 0}), 2000);
    EXPECT_EQ(plan.nextChapterTelemetryAfter({fileNamed("b.mp4"), 0}), std::nullopt);
    EXPECT_THROW(plan.telemetryFor({fileNamed("c.mp4"), 0}), SessionVideoStateError);
    EXPECT_THROW(plan.nextChapterTelemetryAfter({fileNamed("c.mp4"), 0}), SessionVideoStateError);
    EXPECT_THROW(SessionVideoTimelineMappingPlan({}, 0, 0, 0).resolve(0), std::out_of_range);
}

TEST(SessionVideoTimelineMappingPlan, OverlapsDuplicatesOffsetsAndEmptyEntries)
{
    // Overlap: the earlier entry in list order wins; a file listed twice maps through its first entry.
    const SessionVideoTimelineMappingPlan overlap(
        {entry("a.mp4", 0, 1000, 1000), entry("b.mp4", 500, 1500, 1000, 2), entry("a.mp4", 5000, 6000, 1000, 3)}, 0, 0,
        0);
    EXPECT_EQ(overlap.resolve(700).file, fileNamed("a.mp4"));
    EXPECT_EQ(overlap.telemetryFor({fileNamed("a.mp4"), 10}), 10);

    // Lag, offset and anchor: start = session start + lag - offset - anchor.
    const SessionVideoTimelineMappingPlan shifted({entry("a.mp4", 1000, 2000, std::nullopt)}, 50, 200, 300);
    EXPECT_EQ(shifted.ranges()[0].startMs, 550);
    EXPECT_EQ(shifted.ranges()[0].endMs, 1550);

    // An override takes the group start as anchor; the plan's own values change nothing then.
    auto overridden = entry("a.mp4", 1000, 2000, 1000);
    overridden.offsetOverrideMs = 100;
    overridden.groupStartMs = 400;
    for (const auto &[anchor, offset] : {std::pair<qint64, qint64>{0, 0}, {777, -999}}) {
        const SessionVideoTimelineMappingPlan plan({overridden}, 0, anchor, offset);
        EXPECT_EQ(plan.ranges()[0].startMs, 500);
    }

    // No duration and an end before the start: length 0, covers nothing.
    const SessionVideoTimelineMappingPlan empty({entry("a.mp4", 1000, 900, std::nullopt)}, 0, 0, 0);
    EXPECT_FALSE(empty.covers(1000));
}

TEST(SessionVideoRecordingTimeline, ClockAndLocateAcrossChapters)
{
    const SessionVideoMappingEntryKey k1{"g", 1}, k2{"g", 2}, k3{"g", 3};
    const SessionVideoRecordingTimeline timeline({{k1, 1000}, {k2, 0}, {k3, 3000}});
    EXPECT_EQ(timeline.typicalLengthMs(), 2000);

    // k2's length is unknown: the typical one, unless it is the chapter shown.
    const SessionVideoPlayheadSnapshot onSecond{0, 700, 1500, k2};
    EXPECT_EQ(timeline.clockFor(onSecond), (SessionVideoRecordingTimeline::Clock{5500, 1700}));
    const SessionVideoPlayheadSnapshot notInTimeline{0, 700, 1500, SessionVideoMappingEntryKey{"other", 1}};
    EXPECT_EQ(timeline.clockFor(notInTimeline), (SessionVideoRecordingTimeline::Clock{6000, 0}));

    struct Case {
        qint64 t;
        SessionVideoMappingEntryKey key;
        qint64 position;
    };
    const Case cases[] = {{-50, k1, 0}, {999, k1, 999}, {1000, k2, 0}, {2600, k3, 100}, {99'000, k3, 3000}};
    for (const auto &c : cases)
        EXPECT_EQ(timeline.locate(c.t, onSecond), (SessionVideoRecordingTimeline::Location{c.key, c.position})) << c.t;
    EXPECT_EQ(SessionVideoRecordingTimeline({}).locate(0, onSecond), std::nullopt);

    const SessionVideoRecordingTimeline unknown({{k1, 0}, {k2, 0}});
    EXPECT_EQ(unknown.typicalLengthMs(), 0);
    EXPECT_EQ(unknown.clockFor({0, 100, 800, k1}).lengthMs, 800);
}

TEST(SessionVideoStageComposition, BuildsWindowsInTelemetryOrderAndMapsBothWays)
{
    // Given out of order, with one entry of unknown length that is left out.
    auto plan = std::make_shared<SessionVideoTimelineMappingPlan>(
        QList<SessionVideoTimelineEntry>{entry("b.mp4", 2000, 3000, 1000, 2), entry("x.mp4", 0, 0, std::nullopt, 9),
                                         entry("a.mp4", 0, 1000, 1000, 1)},
        0, 0, 0);
    const SessionVideoSourcePlan source{"stage", plan};
    const auto composition = buildSessionVideoStageComposition(source);
    ASSERT_TRUE(composition);
    ASSERT_EQ(composition->windows().size(), 2);
    EXPECT_EQ(composition->windows()[0], (SessionVideoCompositionWindow{fileNamed("a.mp4"), 0, 1000, 0}));
    EXPECT_EQ(composition->windows()[1], (SessionVideoCompositionWindow{fileNamed("b.mp4"), 0, 1000, 1000}));
    EXPECT_EQ(composition->durationMs(), 2000);
    EXPECT_TRUE(composition->identity().path.startsWith("quintrel-composition:"));
    EXPECT_EQ(composition->identity().sizeBytes, 200);
    EXPECT_EQ(composition->identity().modifiedMs, 0);
    EXPECT_EQ(*buildSessionVideoStageComposition(source), *composition);
    EXPECT_EQ(buildSessionVideoStageComposition(source)->identity(), composition->identity());

    const SessionVideoCompositionMappingPlan mapping(*composition, plan);
    const auto id = composition->identity();
    EXPECT_EQ(mapping.telemetryFor({id, 1500}), 2500);
    EXPECT_EQ(mapping.telemetryFor({id, 9000}), 10'000); // past the end: the last window
    EXPECT_EQ(mapping.resolve(1500), (SessionVideoFileTarget{id, 999, {"g", 1}})); // gap: last ms of chapter 1
    EXPECT_EQ(mapping.resolve(1000), (SessionVideoFileTarget{id, 999, {"g", 1}})); // exactly at an end
    EXPECT_EQ(mapping.resolve(-10), (SessionVideoFileTarget{id, 0, {"g", 1}}));
    EXPECT_EQ(mapping.resolve(2100), (SessionVideoFileTarget{id, 1100, {"g", 2}}));
    EXPECT_EQ(mapping.entryKeyAt(1100), (SessionVideoMappingEntryKey{"g", 2}));
    EXPECT_EQ(mapping.nextChapterTelemetryAfter({id, 0}), std::nullopt);
    EXPECT_THROW(mapping.telemetryFor({fileNamed("a.mp4"), 0}), SessionVideoStateError);
    EXPECT_THROW(mapping.nextChapterTelemetryAfter({fileNamed("a.mp4"), 0}), SessionVideoStateError);
    EXPECT_FALSE(mapping.covers(1500));
    EXPECT_EQ(mapping.firstCoveredAfter(1500), 2000);

    // A chapter file rewritten on disk gives another identity; a plan of another shape is refused.
    auto changed = std::make_shared<SessionVideoTimelineMappingPlan>(
        QList<SessionVideoTimelineEntry>{entry("a.mp4", 0, 1000, 1000, 1)}, 0, 0, 0);
    const auto single = buildSessionVideoStageComposition({"stage", changed});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->windows().size(), 1);
    EXPECT_NE(single->identity(), composition->identity());
    EXPECT_THROW(SessionVideoCompositionMappingPlan(*single, plan), std::invalid_argument);
}

// A recording of two 60 s chapters synced 30 s later than the session: 00:03 of the session is
// 0:33 of the video, on the clock the controls show, whether the chapters play as one video or
// one after another.
TEST(SessionVideoStageClock, ReadsASessionTimeOnThePlayersClock)
{
    auto plan = std::make_shared<SessionVideoTimelineMappingPlan>(
        QList<SessionVideoTimelineEntry>{entry("a.mp4", 0, 60'000, 60'000, 1), entry("b.mp4", 60'000, 120'000, 60'000, 2)},
        0, 0, 30'000);
    const auto composition = buildSessionVideoStageComposition({"stage", plan});
    ASSERT_TRUE(composition);
    const SessionVideoCompositionMappingPlan composed(*composition, plan);
    const SessionVideoTimelineMappingPlan single({entry("a.mp4", 0, 60'000, 60'000, 1)}, 0, 0, 30'000);
    struct Case {
        qint64 sessionMs;
        qint64 clockMs;
    };
    for (const Case &c : {Case{3'000, 33'000}, Case{-30'000, 0}, Case{40'000, 70'000}, Case{89'000, 119'000}}) {
        EXPECT_EQ(sessionVideoStageClockMs(*plan, c.sessionMs), c.clockMs) << c.sessionMs;
        EXPECT_EQ(sessionVideoStageClockMs(composed, c.sessionMs), c.clockMs) << c.sessionMs;
    }
    EXPECT_EQ(sessionVideoStageClockMs(single, 3'000), 33'000);
    // Outside the footage the clock stays at its ends, where a seek lands.
    EXPECT_EQ(sessionVideoStageClockMs(*plan, -50'000), 0);
    EXPECT_EQ(sessionVideoStageClockMs(*plan, 200'000), 120'000);
    EXPECT_EQ(sessionVideoStageClockMs(single, 200'000), 60'000);
    EXPECT_THROW(sessionVideoStageClockMs(SessionVideoTimelineMappingPlan({}, 0, 0, 0), 0), std::out_of_range);
}

} // namespace quintrel::testing
