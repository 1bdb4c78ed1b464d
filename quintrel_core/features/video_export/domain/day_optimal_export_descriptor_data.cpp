/*
 * Writes a day-optimal plan to JSON and reads it back, one object for the plan with an array of
 * its segments inside. Both directions spell out the same key names, so a key changed in `toJson`
 * must change in `fromJson` too, or the value is lost on the way back. Unset optionals are left
 * out of the output instead of being written as null.
 */
#include "quintrel_core/features/video_export/domain/day_optimal_export_descriptor_data.h"

namespace quintrel {

Json DayOptimalExportDescriptorSegment::toJson() const
{
    Json json = Json::object();
    json["sessionKey"] = sessionKey;
    json["sessionId"] = sessionId;
    json["lapNumber"] = lapNumber;
    json["telemetryStartMs"] = telemetryStartMs;
    json["telemetryEndMs"] = telemetryEndMs;
    json["outputStartMs"] = outputStartMs;
    json["firstSectionIndex"] = firstSectionIndex;
    json["lastSectionIndex"] = lastSectionIndex;
    return json;
}

DayOptimalExportDescriptorSegment DayOptimalExportDescriptorSegment::fromJson(const Json &json)
{
    using namespace descriptorjson;
    DayOptimalExportDescriptorSegment segment;
    segment.sessionKey = text(json, "sessionKey");
    segment.sessionId = text(json, "sessionId");
    segment.lapNumber = integer(json, "lapNumber");
    segment.telemetryStartMs = integer(json, "telemetryStartMs");
    segment.telemetryEndMs = integer(json, "telemetryEndMs");
    segment.outputStartMs = integer(json, "outputStartMs");
    segment.firstSectionIndex = integer(json, "firstSectionIndex");
    segment.lastSectionIndex = integer(json, "lastSectionIndex");
    return segment;
}

Json DayOptimalExportDescriptorData::toJson() const
{
    Json json = Json::object();
    json["lapTimeMs"] = lapTimeMs;
    // Created as an array up front, so a plan without segments still writes an empty list rather
    // than null.
    Json list = Json::array();
    for (const auto &segment : segments)
        list.push_back(segment.toJson());
    json["segments"] = std::move(list);
    // An absent key is how an unset value is stored, which keeps it distinct from a stored 0 or
    // empty text.
    if (dayBestLapSessionKey)
        json["dayBestLapSessionKey"] = *dayBestLapSessionKey;
    if (dayBestLapNumber)
        json["dayBestLapNumber"] = *dayBestLapNumber;
    if (dayBestLapDurationMs)
        json["dayBestLapDurationMs"] = *dayBestLapDurationMs;
    return json;
}

DayOptimalExportDescriptorData DayOptimalExportDescriptorData::fromJson(const Json &json)
{
    using namespace descriptorjson;
    DayOptimalExportDescriptorData data;
    data.lapTimeMs = integer(json, "lapTimeMs");
    // Without a list to read, the segments stay empty and the remaining fields are still read.
    if (const Json *items = list(json, "segments")) {
        for (const Json &item : *items) {
            // Entries that are not objects are skipped and the others keep their order: an object,
            // a number and an object give two segments.
            if (item.is_object())
                data.segments.append(DayOptimalExportDescriptorSegment::fromJson(item));
        }
    }
    data.dayBestLapSessionKey = optionalText(json, "dayBestLapSessionKey");
    data.dayBestLapNumber = optionalInt(json, "dayBestLapNumber");
    data.dayBestLapDurationMs = optionalInt(json, "dayBestLapDurationMs");
    return data;
}

} // namespace quintrel
