/*
 * Turns a live export request into a descriptor of storable values, and that descriptor into JSON
 * and back. VideoExportRequestDescriptor::of copies the values out of the request, toJson writes
 * them, and fromJson rebuilds them block by block through the helpers here. Writer and reader must
 * agree on the key names and on what a missing key means, because several values are left out of
 * the JSON. Some malformed list items and map entries are skipped, while an out-of-range lap
 * number throws VideoExportDescriptorError. rendersSameTarget stands apart and compares the
 * metadata of two exports.
 */
#include "quintrel_core/features/video_export/domain/video_export_request_descriptor.h"

#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/features/video_export/domain/session_video_export_job.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <limits>

namespace quintrel {

namespace {

// Checks the range before narrowing, because a bare cast could turn a large value into a
// different, plausible lap number. With a 32-bit int, 3000000000 is above 2147483647 and throws
// with the key in the message, while 12 passes unchanged. Camera widget indexes go through the
// same check.
int descriptorLapInt(qint64 value, std::string_view key)
{
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        throw VideoExportDescriptorError(std::string(key) + " is out of range");
    return int(value);
}

// Keeps "no lap" apart from lap 0: absence comes back as nullopt, and only a value that is present
// goes through the range check, which can throw.
std::optional<int> descriptorOptionalLap(const Json &json, std::string_view key)
{
    const std::optional<qint64> value = descriptorjson::optionalInt(json, key);
    if (!value)
        return std::nullopt;
    return descriptorLapInt(*value, key);
}

// Sorted, so that the same labels always write the same text.
Json descriptorTextMap(const QHash<QString, QString> &map)
{
    // QHash hands out its keys in an arbitrary order that can differ between runs.
    QStringList keys = map.keys();
    keys.sort();
    Json json = Json::object();
    for (const QString &key : keys)
        json[toStd(key)] = map.value(key);
    return json;
}

// Entries whose key or value is not text are dropped; a value that is not an object fails.
QHash<QString, QString> descriptorTextMapFrom(const Json &labels, std::string_view key)
{
    QHash<QString, QString> map;
    const Json *value = jsonField(labels, key);
    // A missing key and an explicit null both mean an empty map; any other type that is not an
    // object, such as a list, is an error.
    if (!value || value->is_null())
        return map;
    if (!value->is_object())
        throw VideoExportDescriptorError(std::string(key) + " is not an object");
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (it.value().is_string())
            map.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
    }
    return map;
}

} // namespace

// The lap number is written only when there is one. The reader turns the missing key back into an
// empty optional, so no placeholder number is needed.
Json sessionVideoExportSegmentToJson(const SessionVideoExportSegment &segment)
{
    Json json = Json::object();
    json["telemetryStartMs"] = segment.telemetryStartMs;
    json["telemetryEndMs"] = segment.telemetryEndMs;
    if (segment.lapNumber)
        json["lapNumber"] = *segment.lapNumber;
    return json;
}

SessionVideoExportSegment sessionVideoExportSegmentFromJson(const Json &json)
{
    using namespace descriptorjson;
    SessionVideoExportSegment segment;
    segment.telemetryStartMs = integer(json, "telemetryStartMs");
    segment.telemetryEndMs = integer(json, "telemetryEndMs");
    segment.lapNumber = descriptorOptionalLap(json, "lapNumber");
    return segment;
}

Json sessionVideoExportLapRangeToJson(const SessionVideoExportLapRange &range)
{
    Json json = Json::object();
    json["firstLapNumber"] = range.firstLapNumber();
    json["lastLapNumber"] = range.lastLapNumber();
    json["startedAtMs"] = range.startedAtMs();
    json["endedAtMs"] = range.endedAtMs();
    return json;
}

// Anything but an object means no range. The four values are passed on as optionals, so a missing
// one reaches _validated as empty instead of being replaced by a number here, and _validated
// decides whether a range results.
std::optional<SessionVideoExportLapRange> sessionVideoExportLapRangeFromJson(const Json &json)
{
    using namespace descriptorjson;
    if (!json.is_object())
        return std::nullopt;
    return SessionVideoExportLapRange::_validated(optionalInt(json, "firstLapNumber"), optionalInt(json, "lastLapNumber"),
                                                  optionalInt(json, "startedAtMs"), optionalInt(json, "endedAtMs"));
}

Json sessionVideoExportTargetToJson(const SessionVideoExportTarget &target)
{
    Json json = Json::object();
    json["type"] = sessionVideoExportTargetTypeName(target.type);
    if (target.lapNumber)
        json["lapNumber"] = *target.lapNumber;
    if (target.lapStartedAtMs)
        json["lapStartedAtMs"] = *target.lapStartedAtMs;
    if (target.lapEndedAtMs)
        json["lapEndedAtMs"] = *target.lapEndedAtMs;
    if (target.lapDurationMs)
        json["lapDurationMs"] = *target.lapDurationMs;
    if (!target.segments.isEmpty()) {
        Json segments = Json::array();
        for (const auto &segment : target.segments)
            segments.push_back(sessionVideoExportSegmentToJson(segment));
        json["segments"] = std::move(segments);
        json["leadInMs"] = target.leadInMs;
        json["trailOutMs"] = target.trailOutMs;
    }
    if (target.lapRange)
        json["lapRange"] = sessionVideoExportLapRangeToJson(*target.lapRange);
    // Only the choice that departs from the default is stored, and only for a whole-video target.
    // The reader takes a missing key as true, so the two defaults have to change together.
    if (target.type == SessionVideoExportTargetType::wholeVideo && !target.includeInAndOutLaps)
        json["includeInAndOutLaps"] = false;
    // Both true and false are written, and only an unset choice is left out, so "not chosen" stays
    // distinct from "no".
    if (target.startWithIntroTitle)
        json["startWithIntroTitle"] = *target.startWithIntroTitle;
    return json;
}

// The stored type decides which fields are read: segments with lead-in and trail-out for an
// optimal lap, number and times for a single lap, range and in/out-lap choice otherwise. Keys
// belonging to another type are ignored even when present.
SessionVideoExportTarget sessionVideoExportTargetFromJson(const Json &json)
{
    using namespace descriptorjson;
    SessionVideoExportTarget target;
    const QString type = text(json, "type");
    const Json *intro = jsonField(json, "startWithIntroTitle");
    // Read ahead of the type branches because it applies to all of them. A value that is not a
    // boolean is ignored and leaves the field at its default.
    if (intro && intro->is_boolean())
        target.startWithIntroTitle = intro->get<bool>();
    if (type == QStringLiteral("optimalLap")) {
        target.type = SessionVideoExportTargetType::optimalLap;
        if (const Json *segments = list(json, "segments")) {
            for (const Json &item : *segments) {
                // An item that is not an object is skipped, but an object with an out-of-range
                // lapNumber still throws and fails the whole target.
                if (item.is_object())
                    target.segments.append(sessionVideoExportSegmentFromJson(item));
            }
        }
        target.leadInMs = integer(json, "leadInMs");
        target.trailOutMs = integer(json, "trailOutMs");
    } else if (type == QStringLiteral("lap")) {
        target.type = SessionVideoExportTargetType::lap;
        target.lapNumber = descriptorLapInt(integer(json, "lapNumber"), "lapNumber");
        target.lapStartedAtMs = integer(json, "lapStartedAtMs");
        target.lapEndedAtMs = integer(json, "lapEndedAtMs");
        target.lapDurationMs = integer(json, "lapDurationMs");
    } else {
        // Any type name other than the two above ends up here, an unknown one included, and
        // target.type keeps its default.
        target.lapRange = sessionVideoExportLapRangeFromJson(asMap(json, "lapRange"));
        const Json *include = jsonField(json, "includeInAndOutLaps");
        // Only a stored boolean false without a lap range turns the laps off. A missing key gives
        // true, the text "false" gives true because it is not a boolean, and a valid lap range
        // gives true whatever the key holds.
        target.includeInAndOutLaps = target.lapRange || !(include && include->is_boolean() && !include->get<bool>());
    }
    return target;
}

// The plain captions written here are listed again in sessionVideoOverlayLabelsFromJson. A new
// caption has to be added in both places: if the reader's list lacks it, it comes back as its
// default after a reload.
Json sessionVideoOverlayLabelsToJson(const SessionVideoOverlayLabels &l)
{
    Json json = Json::object();
    json["speed"] = l.speed;
    json["revs"] = l.revs;
    json["gear"] = l.gear;
    json["heartRate"] = l.heartRate;
    json["heartRateShort"] = l.heartRateShort;
    json["peakHeartRate"] = l.peakHeartRate;
    json["pedal"] = l.pedal;
    json["throttle"] = l.throttle;
    json["throttleEstimated"] = l.throttleEstimated;
    json["brake"] = l.brake;
    json["brakeEstimated"] = l.brakeEstimated;
    json["gForce"] = l.gForce;
    json["lap"] = l.lap;
    json["outLap"] = l.outLap;
    json["inLap"] = l.inLap;
    json["optimalLapShort"] = l.optimalLapShort;
    json["lapTime"] = l.lapTime;
    json["delta"] = l.delta;
    json["deltaByReferenceKind"] = descriptorTextMap(l.deltaByReferenceKind);
    json["sessionBest"] = l.sessionBest;
    json["allTimeBest"] = l.allTimeBest;
    json["telemetry"] = l.telemetry;
    json["lapTimeLog"] = l.lapTimeLog;
    json["minSpeed"] = l.minSpeed;
    json["sectorVsSessionBest"] = l.sectorVsSessionBest;
    json["sectorVsAllTimeBest"] = l.sectorVsAllTimeBest;
    json["sectorVsOptimal"] = l.sectorVsOptimal;
    json["sectorLabelPattern"] = l.sectorLabelPattern;
    json["recordedChannelLabels"] = descriptorTextMap(l.recordedChannelLabels);
    json["textDirection"] = l.textDirection == OverlayTextDirection::rightToLeft ? "rtl" : "ltr";
    json["dateLocaleName"] = l.dateLocaleName;
    // An unset choice is stored as false, so after a reload it can no longer be told from an
    // explicit false.
    json["alwaysUse24HourFormat"] = l.alwaysUse24HourFormat.value_or(false);
    json["corner"] = l.corner;
    return json;
}

SessionVideoOverlayLabels sessionVideoOverlayLabelsFromJson(const Json &json)
{
    using namespace descriptorjson;
    SessionVideoOverlayLabels l;
    // Pairs each key with a pointer to its field in l, so one loop fills all the plain captions.
    // The first entry spells out std::pair to fix the element type; the bare braces after it could
    // not be deduced on their own.
    for (auto [key, field] : {std::pair{"speed", &l.speed}, {"revs", &l.revs}, {"gear", &l.gear},
                              {"heartRate", &l.heartRate}, {"heartRateShort", &l.heartRateShort},
                              {"peakHeartRate", &l.peakHeartRate}, {"pedal", &l.pedal}, {"throttle", &l.throttle},
                              {"throttleEstimated", &l.throttleEstimated}, {"brake", &l.brake},
                              {"brakeEstimated", &l.brakeEstimated}, {"gForce", &l.gForce}, {"lap", &l.lap},
                              {"outLap", &l.outLap}, {"inLap", &l.inLap}, {"optimalLapShort", &l.optimalLapShort},
                              {"lapTime", &l.lapTime}, {"delta", &l.delta}, {"sessionBest", &l.sessionBest},
                              {"allTimeBest", &l.allTimeBest}, {"telemetry", &l.telemetry},
                              {"lapTimeLog", &l.lapTimeLog}, {"minSpeed", &l.minSpeed},
                              {"sectorVsSessionBest", &l.sectorVsSessionBest},
                              {"sectorVsAllTimeBest", &l.sectorVsAllTimeBest},
                              {"sectorVsOptimal", &l.sectorVsOptimal},
                              {"sectorLabelPattern", &l.sectorLabelPattern}, {"dateLocaleName", &l.dateLocaleName},
                              {"corner", &l.corner}})
        *field = text(json, key, *field); // a missing caption keeps its default
    l.deltaByReferenceKind = descriptorTextMapFrom(json, "deltaByReferenceKind");
    l.recordedChannelLabels = descriptorTextMapFrom(json, "recordedChannelLabels");
    // Only the exact text "rtl" selects right to left; any other value reads as left to right.
    l.textDirection = text(json, "textDirection") == QStringLiteral("rtl") ? OverlayTextDirection::rightToLeft
                                                                            : OverlayTextDirection::leftToRight;
    l.alwaysUse24HourFormat = isTrue(json, "alwaysUse24HourFormat");
    return l;
}

// The counterpart of text.toPlatformMap(), which VideoExportRequestDescriptor::toJson uses to
// write this block, so the keys here have to follow that map. Unlike the overlay captions, no
// default is passed for a missing text.
SessionVideoExportJobText sessionVideoExportJobTextFromJson(const Json &json)
{
    using namespace descriptorjson;
    SessionVideoExportJobText t;
    for (auto [key, field] : {std::pair{"title", &t.title}, {"subtitle", &t.subtitle},
                              {"queuedSubtitle", &t.queuedSubtitle}, {"renderingSubtitle", &t.renderingSubtitle},
                              {"savingToPhotosSubtitle", &t.savingToPhotosSubtitle},
                              {"completedSubtitle", &t.completedSubtitle}, {"failedSubtitle", &t.failedSubtitle},
                              {"cancelledSubtitle", &t.cancelledSubtitle},
                              {"cancelActionLabel", &t.cancelActionLabel}, {"pausedSubtitle", &t.pausedSubtitle}})
        *field = text(json, key);
    return t;
}

Json sessionVideoExportSourceAssignmentsToJson(const SessionVideoExportSourceAssignments &assignments)
{
    Json json = Json::object();
    // An empty id is written as null, which keeps the key present and shows that no background
    // source was assigned.
    json["backgroundSourceId"]
        = assignments.backgroundSourceId.isEmpty() ? Json(nullptr) : Json(assignments.backgroundSourceId);
    // Written only when set; the reader uses isTrue, so leaving the key out stands for false.
    if (assignments.cameraSourcesAreClipChoices)
        json["cameraSourcesAreClipChoices"] = true;
    Json cameras = Json::array();
    for (const auto &camera : assignments.cameraSources) {
        Json entry = Json::object();
        entry["widgetIndex"] = camera.widgetIndex;
        // A camera without a source keeps its entry, with the widget index alone, so the reader
        // still sees the tile and restores sourceId as an empty optional.
        if (camera.sourceId)
            entry["sourceId"] = *camera.sourceId;
        cameras.push_back(std::move(entry));
    }
    json["cameraSources"] = std::move(cameras);
    return json;
}

SessionVideoExportSourceAssignments sessionVideoExportSourceAssignmentsFromJson(const Json &json)
{
    using namespace descriptorjson;
    SessionVideoExportSourceAssignments assignments;
    assignments.backgroundSourceId = text(json, "backgroundSourceId");
    assignments.cameraSourcesAreClipChoices = isTrue(json, "cameraSourcesAreClipChoices");
    if (const Json *cameras = list(json, "cameraSources")) {
        for (const Json &item : *cameras) {
            // One malformed entry is dropped without losing the other cameras, which keep their
            // stored order.
            if (!item.is_object())
                continue;
            SessionVideoExportCameraSourceAssignment camera;
            // Reuses the lap range check for its narrowing to int; the key passed along makes the
            // error name widgetIndex.
            camera.widgetIndex = descriptorLapInt(integer(item, "widgetIndex"), "widgetIndex");
            camera.sourceId = optionalText(item, "sourceId");
            assignments.cameraSources.append(std::move(camera));
        }
    }
    return assignments;
}

// Optional parts are written only when they hold something, whereas the target, labels, text,
// assignments, metadata and layout payload are written each time. fromJson relies on the same
// keys.
Json VideoExportRequestDescriptor::toJson() const
{
    Json json = Json::object();
    if (audioSnapshots.is_object() && !audioSnapshots.empty())
        json["audioSnapshots"] = audioSnapshots;
    json["sessionId"] = sessionId;
    json["target"] = sessionVideoExportTargetToJson(target);
    json["labels"] = sessionVideoOverlayLabelsToJson(labels);
    json["text"] = text.toPlatformMap();
    json["sourceAssignments"] = sessionVideoExportSourceAssignmentsToJson(sourceAssignments);
    json["metadata"] = metadata.toPlatformMap();
    // A payload that is not an object, such as null, is written as an empty object, so the stored
    // key has one shape.
    json["layoutPayload"] = layoutPayload.is_object() ? layoutPayload : Json::object();
    if (allTimeBestLapDurationMs)
        json["allTimeBestLapDurationMs"] = *allTimeBestLapDurationMs;
    if (sectorTimingSnapshot)
        json["sectorTimingSnapshot"] = sectorTimingSnapshot->toJson();
    json["hasMapOverlay"] = hasMapOverlay;
    json["destination"] = sessionVideoExportDestinationName(destination);
    if (dayOptimal)
        json["dayOptimal"] = dayOptimal->toJson();
    return json;
}

// Errors thrown by the nested readers are not caught here, so one block that fails to decode fails
// the whole descriptor and no half-filled one is returned.
VideoExportRequestDescriptor VideoExportRequestDescriptor::fromJson(const Json &json)
{
    using namespace descriptorjson;
    VideoExportRequestDescriptor d;
    d.audioSnapshots = asMap(json, "audioSnapshots");
    // The namespace has to be spelled out: inside this class the bare name text finds the
    // descriptor's own text member, which hides the helper brought in by the using directive.
    d.sessionId = descriptorjson::text(json, "sessionId");
    d.target = sessionVideoExportTargetFromJson(asMap(json, "target"));
    d.labels = sessionVideoOverlayLabelsFromJson(asMap(json, "labels"));
    d.text = sessionVideoExportJobTextFromJson(asMap(json, "text"));
    d.sourceAssignments = sessionVideoExportSourceAssignmentsFromJson(asMap(json, "sourceAssignments"));
    d.metadata = SessionVideoExportJobMetadata::fromPlatformMap(asMap(json, "metadata"));
    d.layoutPayload = asMap(json, "layoutPayload");
    d.allTimeBestLapDurationMs = optionalInt(json, "allTimeBestLapDurationMs");
    // A missing or null snapshot means none. Any other value goes to the snapshot's own reader,
    // even one that is not an object, in contrast to dayOptimal below, which ignores everything
    // but an object.
    if (const Json *snapshot = jsonField(json, "sectorTimingSnapshot"); snapshot && !snapshot->is_null())
        d.sectorTimingSnapshot = SessionVideoSectorTimingSnapshot::fromJson(*snapshot);
    d.hasMapOverlay = isTrue(json, "hasMapOverlay");
    // Only a phone can save to its photo library; the desktop reads anything else as a file,
    // a missing value included.
    d.destination = sessionVideoExportDestinationNamed(descriptorjson::text(json, "destination"))
                        .value_or(SessionVideoExportDestination::file);
    if (const Json *day = jsonField(json, "dayOptimal"); day && day->is_object())
        d.dayOptimal = DayOptimalExportDescriptorData::fromJson(*day);
    return d;
}

// Copies only what can be written as JSON. The playback data, the layout object, the delta
// reference, the corner markers and the contributing session keys stay behind, so a request made
// from the descriptor has to obtain them anew. The request itself is not changed.
VideoExportRequestDescriptor VideoExportRequestDescriptor::of(const VideoExportPrepareRequest &request)
{
    VideoExportRequestDescriptor d;
    // A summary without an id falls back to the id in the metadata, so the descriptor still names
    // its session whenever either of them does.
    d.sessionId = request.session.id.isEmpty() ? request.metadata.sessionId : request.session.id;
    d.audioSnapshots = request.audioSnapshots.is_object() ? request.audioSnapshots : Json::object();
    d.target = request.target;
    d.labels = request.labels;
    d.text = request.text;
    d.sourceAssignments = request.sourceAssignments;
    d.metadata = request.metadata;
    d.layoutPayload = request.layoutPayload.is_object() ? request.layoutPayload : Json::object();
    d.allTimeBestLapDurationMs = request.allTimeBestLapDurationMs;
    d.sectorTimingSnapshot = request.sectorTimingSnapshot;
    d.hasMapOverlay = request.hasMapOverlay;
    d.destination = request.destination;
    // The day-optimal plan and its live sessions are flattened into a block of plain values: one
    // saved segment for each plan segment, in plan order, with telemetry span, output start and
    // section indexes copied unchanged.
    if (request.dayOptimal) {
        const DayOptimalVideoExportRequestData &day = *request.dayOptimal;
        DayOptimalExportDescriptorData block;
        block.lapTimeMs = day.plan.lapDurationMs();
        for (const OptimalLapVideoSegment &segment : day.plan.segments()) {
            DayOptimalExportDescriptorSegment saved;
            // A segment without a session key is saved with an empty one. The session id is added
            // only if the lookup by that key finds a session; otherwise it keeps its default and
            // the segment is saved all the same.
            saved.sessionKey = segment.sessionKey.value_or(QString());
            if (const DayOptimalExportSession *session = day.sessions.find(saved.sessionKey))
                saved.sessionId = session->summary.id;
            saved.lapNumber = segment.lapNumber;
            saved.telemetryStartMs = segment.telemetryStartMs;
            saved.telemetryEndMs = segment.telemetryEndMs;
            saved.outputStartMs = segment.outputStartMs;
            saved.firstSectionIndex = segment.firstSectionIndex;
            saved.lastSectionIndex = segment.lastSectionIndex;
            block.segments.append(saved);
        }
        block.dayBestLapSessionKey = day.dayBestLapSessionKey;
        // The number is read only when there is one; without it the block keeps its default, while
        // the key and duration around it are copied regardless.
        if (day.dayBestLapNumber)
            block.dayBestLapNumber = *day.dayBestLapNumber;
        block.dayBestLapDurationMs = day.dayBestLapDurationMs;
        d.dayOptimal = std::move(block);
    }
    return d;
}

// Tells whether two exports would render the same thing. The scope has to match first; the source
// assignments then count only if both sides carry a key.
bool rendersSameTarget(const SessionVideoExportJobMetadata &existing, const SessionVideoExportJobMetadata &requested)
{
    if (!existing.rendersSameScopeAs(requested))
        return false;
    // For equal scopes, keys "a" and "b" differ, but "a" against no key counts as the same. The
    // result therefore does not chain: "a" matches a keyless export and that one matches "b", yet
    // "a" does not match "b". Compare pairs directly instead of grouping by this test.
    if (existing.sourceAssignmentKey && requested.sourceAssignmentKey)
        return *existing.sourceAssignmentKey == *requested.sourceAssignmentKey;
    return true;
}

} // namespace quintrel
