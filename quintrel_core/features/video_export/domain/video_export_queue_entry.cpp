/*
 * Copies a queue entry with chosen fields replaced, and converts queue records to and from JSON.
 * toJson and fromJson share their keys and phase names, so a change on one side needs the same
 * change on the other. The descriptor part is handed to VideoExportRequestDescriptor, whose errors
 * pass through fromJson uncaught.
 */
#include "quintrel_core/features/video_export/domain/video_export_queue_entry.h"

namespace quintrel {

// Takes the changes by value so that their contents can be moved into the copy; the entry itself
// stays as it was. The id, descriptor and request are carried over, since Changes has no field for
// them.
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
    json["id"] = id;
    // A phase other than encoding or generatingMap is stored as queued.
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
    const std::optional<QString> id = jsonString(json, "id");
    if (!id || id->isEmpty())
        throw VideoExportDescriptorError("queue record has no id");
    record.id = *id;
    // A missing or unknown phase reads as queued, whereas a missing id or descriptor rejects the
    // record.
    const QString phase = jsonString(json, "phase").value_or(QString());
    record.phase = phase == QStringLiteral("encoding")        ? VideoExportQueuePhase::encoding
                   : phase == QStringLiteral("generatingMap") ? VideoExportQueuePhase::generatingMap
                                                              : VideoExportQueuePhase::queued;
    record.nativeJobId = jsonString(json, "nativeJobId");
    const Json *descriptor = jsonField(json, "descriptor");
    if (!descriptor)
        throw VideoExportDescriptorError("queue record has no descriptor");
    record.descriptor = VideoExportRequestDescriptor::fromJson(*descriptor);
    return record;
}

} // namespace quintrel
