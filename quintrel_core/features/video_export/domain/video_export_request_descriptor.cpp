#include "quintrel_core/features/video_export/domain/video_export_request_descriptor.h"

namespace quintrel {

namespace {

QString descriptorText(const Json &json, const char *key)
{
    const Json *value = jsonField(json, key);
    if (!value || value->is_null())
        return {};
    if (!value->is_string())
        throw VideoExportDescriptorError(std::string("descriptor ") + key + " is not text");
    return fromStd(value->get<std::string>());
}

} // namespace

Json VideoExportRequestDescriptor::toJson() const
{
    Json json = extra.is_object() ? extra : Json::object();
    json["metadata"] = metadata.toPlatformMap();
    json["destination"] = destination == SessionVideoExportDestination::photos ? "photos" : "file";
    json["jobText"] = jobText.toPlatformMap();
    json["hasMapOverlay"] = hasMapOverlay;
    return json;
}

VideoExportRequestDescriptor VideoExportRequestDescriptor::fromJson(const Json &json)
{
    if (!json.is_object())
        throw VideoExportDescriptorError("descriptor is not an object");
    const Json *metadata = jsonField(json, "metadata");
    if (!metadata || !metadata->is_object())
        throw VideoExportDescriptorError("descriptor has no metadata");
    VideoExportRequestDescriptor descriptor;
    descriptor.metadata = SessionVideoExportJobMetadata::fromPlatformMap(*metadata);
    descriptor.destination = descriptorText(json, "destination") == QStringLiteral("photos")
                                 ? SessionVideoExportDestination::photos
                                 : SessionVideoExportDestination::file;
    if (const Json *text = jsonField(json, "jobText"); text && text->is_object()) {
        SessionVideoExportJobText &t = descriptor.jobText;
        for (auto [key, field] : {std::pair{"title", &t.title}, {"subtitle", &t.subtitle},
                                  {"queuedSubtitle", &t.queuedSubtitle}, {"renderingSubtitle", &t.renderingSubtitle},
                                  {"savingToPhotosSubtitle", &t.savingToPhotosSubtitle},
                                  {"completedSubtitle", &t.completedSubtitle}, {"failedSubtitle", &t.failedSubtitle},
                                  {"cancelledSubtitle", &t.cancelledSubtitle},
                                  {"cancelActionLabel", &t.cancelActionLabel}, {"pausedSubtitle", &t.pausedSubtitle}})
            *field = descriptorText(*text, key);
    }
    descriptor.hasMapOverlay = jsonBool(json, "hasMapOverlay").value_or(false);
    descriptor.extra = json;
    for (const char *known : {"metadata", "destination", "jobText", "hasMapOverlay"})
        descriptor.extra.erase(known);
    return descriptor;
}

VideoExportRequestDescriptor VideoExportRequestDescriptor::of(const VideoExportPrepareRequest &request)
{
    VideoExportRequestDescriptor descriptor;
    descriptor.metadata = request.metadata;
    descriptor.destination = request.destination;
    descriptor.jobText = request.jobText;
    descriptor.hasMapOverlay = request.hasMapOverlay;
    return descriptor;
}

bool rendersSameTarget(const SessionVideoExportJobMetadata &existing, const SessionVideoExportJobMetadata &requested)
{
    if (existing.sessionId != requested.sessionId || existing.targetType != requested.targetType
        || existing.lapNumber != requested.lapNumber)
        return false;
    if (existing.sourceAssignmentKey && requested.sourceAssignmentKey)
        return *existing.sourceAssignmentKey == *requested.sourceAssignmentKey;
    return true;
}

} // namespace quintrel
