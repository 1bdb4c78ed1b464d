#include "quintrel_core/features/video_export/domain/video_export_queue_entry.h"

namespace quintrel {

VideoExportQueueEntry VideoExportQueueEntry::copyWith(Changes changes) const
{
    VideoExportQueueEntry copy = *this;
    if (changes.phase)
        copy.phase = *changes.phase;
    if (changes.progress)
        copy.progress = std::move(changes.progress);
    if (changes.nativeJobId)
        copy.nativeJobId = std::move(changes.nativeJobId);
    if (changes.exported)
        copy.exported = std::move(changes.exported);
    if (changes.errorMessage)
        copy.errorMessage = std::move(changes.errorMessage);
    if (changes.errorCode)
        copy.errorCode = std::move(changes.errorCode);
    return copy;
}

Json VideoExportQueueRecord::toJson() const
{
    Json json = Json::object();
    json["entryId"] = id;
    json["phase"] = phase == VideoExportQueuePhase::encoding        ? "encoding"
                    : phase == VideoExportQueuePhase::generatingMap ? "generatingMap"
                                                                    : "queued";
    if (nativeJobId)
        json["nativeJobId"] = *nativeJobId;
    json["descriptor"] = descriptor.toJson();
    return json;
}

VideoExportQueueRecord VideoExportQueueRecord::fromJson(const Json &json)
{
    if (!json.is_object())
        throw VideoExportDescriptorError("queue record is not an object");
    VideoExportQueueRecord record;
    record.id = descriptorjson::text(json, "entryId");
    const QString phase = descriptorjson::text(json, "phase");
    record.phase = phase == QStringLiteral("encoding")        ? VideoExportQueuePhase::encoding
                   : phase == QStringLiteral("generatingMap") ? VideoExportQueuePhase::generatingMap
                                                              : VideoExportQueuePhase::queued;
    record.nativeJobId = descriptorjson::optionalText(json, "nativeJobId");
    record.descriptor = VideoExportRequestDescriptor::fromJson(descriptorjson::asMap(json, "descriptor"));
    return record;
}

} // namespace quintrel
