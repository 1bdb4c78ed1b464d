/*
 * Pins the JSON form of a video export request: which keys are written and in what order, and how
 * incomplete or odd input is read. One filled-in descriptor is written and read back, first
 * directly and then inside a queue record that also passes through bytes. The remaining tests
 * start from a default descriptor or a small JSON fragment, so each expectation isolates one rule.
 * Reading has two outcomes that must stay apart: some odd values quietly become defaults, while
 * others throw and fail the whole record.
 */
#include "quintrel_core/features/video_export/domain/video_export_queue_entry.h"
#include "quintrel_core/features/video_export/domain/video_export_request_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace quintrel {
namespace {

// Returns the keys in iteration order, so comparing the result with a list also checks the order
// of writing. That works only while Json keeps insertion order; a type that sorts its keys would
// put "allTimeBestLapDurationMs" ahead of "audioSnapshots" and break the expectations.
std::vector<std::string> descriptorKeysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Sets the optional parts to values that differ from their empty state, so a field lost in writing
// or reading makes the round trip unequal. A new descriptor field should get a non-default value
// here too, or its loss would go unnoticed.
VideoExportRequestDescriptor fullExportDescriptor()
{
    VideoExportRequestDescriptor d;
    d.sessionId = QStringLiteral("session-1");
    d.audioSnapshots = Json{{"local-1", {{"tracks", Json::array()}}}};
    // The second segment has no third value, so its JSON object holds just the start and end, 5000
    // and 6500.
    d.target = SessionVideoExportTarget::optimalLap({{1000, 2000, 3}, {5000, 6500, std::nullopt}}, 1500, 800, true);
    d.labels.speed = QStringLiteral("SPEED");
    d.labels.deltaByReferenceKind = {{QStringLiteral("sessionBest"), QStringLiteral("vs best")}};
    d.labels.recordedChannelLabels = {{QStringLiteral("oilTemp"), QStringLiteral("OIL")}};
    d.labels.textDirection = OverlayTextDirection::rightToLeft;
    d.labels.alwaysUse24HourFormat = true;
    d.text.title = QStringLiteral("Lap 3");
    d.text.pausedSubtitle = QStringLiteral("Paused");
    d.sourceAssignments.backgroundSourceId = QStringLiteral("front");
    d.sourceAssignments.cameraSourcesAreClipChoices = true;
    // Camera index 5 has no source on purpose: its entry is still written, but with "widgetIndex"
    // alone.
    d.sourceAssignments.cameraSources = {{2, QStringLiteral("rear")}, {5, std::nullopt}};
    d.metadata.sessionId = d.sessionId;
    d.metadata.targetType = SessionVideoExportTargetType::optimalLap;
    d.metadata.sourceAssignmentKey = QStringLiteral("intro|");
    d.layoutPayload = Json{{"elements", Json::array()}};
    d.allTimeBestLapDurationMs = 91'250;
    // Lap 12 becomes the object key "12" under "laps", since JSON keys are strings, and has to
    // turn back into a number for the round trip to be equal.
    d.sectorTimingSnapshot = SessionVideoSectorTimingSnapshot(2, {{12, {40'000'000, std::nullopt}}},
                                                              {40'000'000, 50'000'000}, {39'000'000, 49'000'000});
    d.hasMapOverlay = true;
    d.destination = SessionVideoExportDestination::photos;
    DayOptimalExportDescriptorData day;
    day.lapTimeMs = 88'000;
    day.segments = {{QStringLiteral("k1"), QStringLiteral("id1"), 4, 10, 20, 0, 0, 1}};
    day.dayBestLapNumber = 7;
    d.dayOptimal = day;
    return d;
}

TEST(VideoExportRequestDescriptorTest, WritesItsKeysInOrderAndReadsBackTheSameValue)
{
    const VideoExportRequestDescriptor d = fullExportDescriptor();
    const Json json = d.toJson();
    EXPECT_EQ(descriptorKeysOf(json), (std::vector<std::string>{"audioSnapshots", "sessionId", "target", "labels", "text",
                                                      "sourceAssignments", "metadata", "layoutPayload",
                                                      "allTimeBestLapDurationMs", "sectorTimingSnapshot",
                                                      "hasMapOverlay", "destination", "dayOptimal"}));
    EXPECT_EQ(descriptorKeysOf(json["target"]), (std::vector<std::string>{"type", "segments", "leadInMs", "trailOutMs",
                                                                "startWithIntroTitle"}));
    EXPECT_EQ(json["target"]["segments"][1], (Json{{"telemetryStartMs", 5000}, {"telemetryEndMs", 6500}}));
    const std::vector<std::string> labelKeys = descriptorKeysOf(json["labels"]);
    // Stops the test here if the count is wrong, because the indexed reads below, up to 28, would
    // run past the end of a shorter list. A label added in front of a checked position shifts the
    // numbers 18 and 28 as well as the count.
    ASSERT_EQ(labelKeys.size(), 33u);
    EXPECT_EQ(labelKeys.front(), "speed");
    EXPECT_EQ(labelKeys[18], "deltaByReferenceKind");
    EXPECT_EQ(labelKeys[28], "recordedChannelLabels");
    EXPECT_EQ(labelKeys.back(), "corner");
    EXPECT_EQ(json["labels"]["textDirection"], "rtl");
    EXPECT_EQ(json["sourceAssignments"],
              (Json{{"backgroundSourceId", "front"},
                    {"cameraSourcesAreClipChoices", true},
                    {"cameraSources", {{{"widgetIndex", 2}, {"sourceId", "rear"}}, {{"widgetIndex", 5}}}}}));
    EXPECT_EQ(descriptorKeysOf(json["dayOptimal"]), (std::vector<std::string>{"lapTimeMs", "segments", "dayBestLapNumber"}));
    EXPECT_EQ(descriptorKeysOf(json["dayOptimal"]["segments"][0]),
              (std::vector<std::string>{"sessionKey", "sessionId", "lapNumber", "telemetryStartMs", "telemetryEndMs",
                                        "outputStartMs", "firstSectionIndex", "lastSectionIndex"}));
    EXPECT_TRUE(json["sectorTimingSnapshot"]["laps"].contains("12"));

    EXPECT_EQ(VideoExportRequestDescriptor::fromJson(json), d);
    // through the record and its text form, as the queue file keeps it
    const VideoExportQueueRecord record{QStringLiteral("e1"), VideoExportQueuePhase::encoding, QStringLiteral("job-9"), d};
    // Going through bytes and parsing them again also catches values that compare equal in memory
    // but would not survive as text.
    const VideoExportQueueRecord back = VideoExportQueueRecord::fromJson(parseJson(toJsonBytes(record.toJson())));
    EXPECT_EQ(back.id, QStringLiteral("e1"));
    EXPECT_EQ(back.phase, VideoExportQueuePhase::encoding);
    EXPECT_EQ(back.nativeJobId, QStringLiteral("job-9"));
    EXPECT_EQ(back.descriptor, d);
}

TEST(VideoExportRequestDescriptorTest, LeavesOutWhatIsNotSetAndOnlyWhatTheTargetKindCarries)
{
    VideoExportRequestDescriptor d;
    d.target.leadInMs = 500; // a whole-video target without segments writes no lead-in
    d.target.trailOutMs = 500;
    Json json = d.toJson();
    // Four of the thirteen keys disappear when unset: the audio snapshots, the all-time best, the
    // sector timing and the day optimal. The other nine are written even at their defaults and
    // keep their relative order.
    EXPECT_EQ(descriptorKeysOf(json), (std::vector<std::string>{"sessionId", "target", "labels", "text", "sourceAssignments",
                                                      "metadata", "layoutPayload", "hasMapOverlay", "destination"}));
    EXPECT_EQ(json["target"], (Json{{"type", "wholeVideo"}}));
    EXPECT_EQ(json["layoutPayload"], Json::object());
    // Unset does not mean the same thing for each member here: a missing background source is an
    // explicit null, an empty camera list stays an empty array, and the clip-choices flag is
    // dropped while it is false.
    EXPECT_EQ(json["sourceAssignments"], (Json{{"backgroundSourceId", nullptr}, {"cameraSources", Json::array()}}));

    // For a whole video the flag is written once it is false; the check above shows that its
    // default leaves no key.
    d.target.includeInAndOutLaps = false;
    EXPECT_EQ(d.toJson()["target"]["includeInAndOutLaps"], false);
    // The same false flag leaves no trace on a lap target, which does not carry it. The unset lap
    // start and end times are omitted too.
    SessionVideoExportTarget lap;
    lap.type = SessionVideoExportTargetType::lap;
    lap.lapNumber = 4;
    lap.includeInAndOutLaps = false;
    d.target = lap;
    EXPECT_EQ(d.toJson()["target"], (Json{{"type", "lap"}, {"lapNumber", 4}}));
}

TEST(VideoExportRequestDescriptorTest, ReadsMissingAndOddValuesAsTheirDefaults)
{
    const auto read = [](const Json &descriptor) { return VideoExportRequestDescriptor::fromJson(descriptor); };
    // Wraps a fragment as the descriptor's target, so the target rules are exercised through the
    // public descriptor reader.
    const auto target = [&](const Json &t) { return read(Json{{"target", t}}).target; };

    const VideoExportRequestDescriptor empty = read(Json::object());
    EXPECT_EQ(empty.sessionId, QString());
    EXPECT_EQ(empty.target, SessionVideoExportTarget{});
    EXPECT_EQ(empty.destination, SessionVideoExportDestination::file); // a desktop export, not the photo library
    EXPECT_EQ(empty.labels.corner, QStringLiteral("CORNER"));
    EXPECT_EQ(empty.labels.sectorLabelPattern, QStringLiteral("S{section}"));
    EXPECT_EQ(empty.labels.dateLocaleName, QStringLiteral("en_US"));
    EXPECT_EQ(read(Json{{"destination", "photos"}}).destination, SessionVideoExportDestination::photos);
    EXPECT_EQ(read(Json{{"destination", "file"}}).destination, SessionVideoExportDestination::file);
    // Three members have the wrong type at once. Only the payload's value is compared, but the
    // call also shows that a number for the snapshots or the target does not throw.
    EXPECT_EQ(read(Json{{"layoutPayload", "x"}, {"audioSnapshots", 3}, {"target", 1}}).layoutPayload, Json::object());
    // The number 1 does not count as true; a flag needs a real JSON boolean.
    EXPECT_FALSE(read(Json{{"hasMapOverlay", 1}}).hasMapOverlay);
    EXPECT_FALSE(read(Json{{"dayOptimal", "x"}}).dayOptimal);
    // Fractions are cut off, not rounded: 1500.9 gives 1500. A string in the same place throws, as
    // the last test shows.
    EXPECT_EQ(read(Json{{"allTimeBestLapDurationMs", 1500.9}}).allTimeBestLapDurationMs, 1500);

    // This flag is on by default and only a literal false switches it off, so 0 leaves it true.
    EXPECT_FALSE(target(Json{{"includeInAndOutLaps", false}}).includeInAndOutLaps);
    EXPECT_TRUE(target(Json{{"includeInAndOutLaps", 0}}).includeInAndOutLaps);
    EXPECT_EQ(target(Json{{"startWithIntroTitle", "yes"}}).startWithIntroTitle, std::nullopt);
    // A lap target without its number or times reads them as 0 instead of leaving them unset.
    const SessionVideoExportTarget lap = target(Json{{"type", "lap"}, {"segments", {{{"telemetryEndMs", 9}}}}});
    EXPECT_EQ(lap.lapNumber, 0);
    EXPECT_EQ(lap.lapStartedAtMs, 0);
    EXPECT_EQ(lap.lapEndedAtMs, 0);
    EXPECT_TRUE(lap.segments.isEmpty()); // only the keys of the target's kind are read
    // A range from lap 4 to lap 4 is dropped without an error, and a false in-and-out flag beside
    // it still holds. Once the last lap is 6 the range is kept, and the flag reads as true
    // although the JSON says false.
    const Json sameLap{{"firstLapNumber", 4}, {"lastLapNumber", 4}, {"startedAtMs", 0}, {"endedAtMs", 90}};
    EXPECT_FALSE(target(Json{{"lapRange", sameLap}}).lapRange);
    EXPECT_FALSE(target(Json{{"lapRange", sameLap}, {"includeInAndOutLaps", false}}).includeInAndOutLaps);
    Json range = sameLap;
    range["lastLapNumber"] = 6;
    const SessionVideoExportTarget ranged = target(Json{{"lapRange", range}, {"includeInAndOutLaps", false}});
    ASSERT_TRUE(ranged.lapRange);
    EXPECT_EQ(ranged.lapRange->lastLapNumber(), 6);
    EXPECT_TRUE(ranged.includeInAndOutLaps);
    const SessionVideoExportTarget optimal
        = target(Json{{"type", "optimalLap"}, {"segments", {7, {{"telemetryStartMs", 3.7}}}}, {"lapNumber", 2}});
    ASSERT_EQ(optimal.segments.size(), 1); // items that are not objects are skipped
    EXPECT_EQ(optimal.segments[0].telemetryStartMs, 3);
    EXPECT_EQ(optimal.lapNumber, std::nullopt);

    // A label map loses just its bad entries: "b" with the number 2 goes, "a" stays. The text
    // direction is matched by case, so "RTL" falls back to left to right where "rtl" would not.
    const SessionVideoOverlayLabels labels = read(Json{
        {"labels", {{"recordedChannelLabels", {{"a", "A"}, {"b", 2}}}, {"textDirection", "RTL"}}}}).labels;
    EXPECT_EQ(labels.recordedChannelLabels, (QHash<QString, QString>{{QStringLiteral("a"), QStringLiteral("A")}}));
    EXPECT_EQ(labels.textDirection, OverlayTextDirection::leftToRight);

    // A record without an id or descriptor still loads, and the phase text "completed" reads as
    // queued. The missing descriptor equals one read from an empty object.
    const VideoExportQueueRecord record = VideoExportQueueRecord::fromJson(Json{{"phase", "completed"}});
    EXPECT_EQ(record.id, QString());
    EXPECT_EQ(record.phase, VideoExportQueuePhase::queued);
    VideoExportRequestDescriptor defaults;
    defaults.labels.alwaysUse24HourFormat = false; // a flag on file: true only when written true
    EXPECT_EQ(record.descriptor, defaults);
}

// These types throw where the previous test saw defaults. One bad value deep inside the descriptor
// is enough to fail the record around it, so no partly read request comes back.
TEST(VideoExportRequestDescriptorTest, AValueOfTheWrongTypeFailsTheRecord)
{
    // Some cases are wrong by container, not by scalar: the optimal-lap segments are an object
    // instead of an array, and the reference labels are a string instead of a map.
    const Json cases[] = {
        Json{{"sessionId", 5}},
        Json{{"target", {{"type", "optimalLap"}, {"segments", {{"a", 1}}}}}},
        Json{{"target", {{"type", "lap"}, {"lapNumber", "3"}}}},
        Json{{"labels", {{"deltaByReferenceKind", "vs best"}}}},
        Json{{"labels", {{"corner", false}}}},
        Json{{"text", {{"title", 3}}}},
        Json{{"sourceAssignments", {{"cameraSources", {{{"sourceId", 9}}}}}}},
        Json{{"metadata", {{"sessionId", 7}}}},
        Json{{"dayOptimal", {{"segments", {{{"sessionKey", 1}}}}}}},
        Json{{"allTimeBestLapDurationMs", "long"}},
    };
    for (const Json &descriptor : cases) {
        SCOPED_TRACE(descriptor.dump());
        // The entry id is valid, so the descriptor alone can cause the failure. The exception type
        // is left open here, while a wrong entry id below must raise VideoExportDescriptorError.
        EXPECT_ANY_THROW(VideoExportQueueRecord::fromJson(Json{{"entryId", "e"}, {"descriptor", descriptor}}));
    }
    EXPECT_THROW(VideoExportQueueRecord::fromJson(Json{{"entryId", 4}}), VideoExportDescriptorError);
}

} // namespace
} // namespace quintrel
