/*
 * Works out how far the clock in DJI file names runs from UTC by comparing names with header
 * times, and uses that to date clips that have a name only. Learning yields a list of anchors, one
 * per usable clip. Dating a clip picks the anchor nearest in time and subtracts its offset. The
 * file also derives the source id of a clip from its name.
 */
#include "quintrel_core/features/folder_media/domain/dji_file_name_clock.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/phone_camera_clip_name.h"
#include "quintrel_core/features/video_sync/domain/camera_zone_offset.h"

#include <QtCore/QTimeZone>

#include <cstdlib>

namespace quintrel {

namespace {

constexpr qint64 kEarliestOffsetMs = -43'200'000; // -12 h
constexpr qint64 kLatestOffsetMs = 50'400'000;    // +14 h
constexpr qint64 kOffsetToleranceMs = 60'000;

} // namespace

QDateTime wallClockAsUtc(const QDateTime &wallClock)
{
    return QDateTime(wallClock.date(), wallClock.time(), QTimeZone::utc());
}

DjiFileNameClock DjiFileNameClock::learn(const QList<ImportMediaFile> &files)
{
    DjiFileNameClock clock;
    for (const ImportMediaFile &file : files) {
        if (!file.isOriginalVideo())
            continue;
        const auto name = DjiClipName::tryParse(file.name);
        if (!name)
            continue;
        // Counted before the chapter test, so later chapters of a recording add to this number
        // too.
        if (!file.createdAt) {
            ++clock.fileNameOnlyClips;
            continue;
        }
        if (cameraClipChapterFor(file.fileKey(), file.name, file.folder).chapter != 1)
            continue;
        const QDateTime nameClockUtc = wallClockAsUtc(name->wallClock);
        // A name reading 14:00:20 against a header time of 12:00:00 UTC gives 7,220,000 ms. That
        // rounds to 7,200,000, and the 20,000 ms left over are within tolerance, so the clip
        // becomes an anchor. A larger remainder or an offset outside -12 h to +14 h rejects the
        // clip.
        const qint64 rawMs = file.createdAt->msecsTo(nameClockUtc);
        const qint64 offsetMs = roundToQuarterHour(rawMs);
        if (offsetMs < kEarliestOffsetMs || offsetMs > kLatestOffsetMs
            || std::llabs(rawMs - offsetMs) > kOffsetToleranceMs)
            continue;
        clock.anchors.append(DjiClockAnchor {file.folder, nameClockUtc, offsetMs});
    }
    return clock;
}

std::optional<QDateTime> DjiFileNameClock::startedAtUtc(const ImportMediaFile &file, const DjiClipName &name) const
{
    if (anchors.isEmpty())
        return std::nullopt;
    const QDateTime t = wallClockAsUtc(name.wallClock);
    QList<const DjiClockAnchor *> candidates;
    for (const DjiClockAnchor &anchor : anchors) {
        if (anchor.folder == file.folder)
            candidates.append(&anchor);
    }
    // No anchor shares the clip's folder, so anchors of all folders compete.
    if (candidates.isEmpty()) {
        for (const DjiClockAnchor &anchor : anchors)
            candidates.append(&anchor);
    }
    const DjiClockAnchor *nearest = nullptr;
    qint64 nearestMs = 0;
    for (const DjiClockAnchor *anchor : candidates) {
        // Both times are name clock readings taken as UTC, so they compare directly. On a tie the
        // earlier anchor in the list stays.
        const qint64 distanceMs = std::llabs(anchor->nameClockUtc.msecsTo(t));
        if (!nearest || distanceMs < nearestMs) {
            nearest = anchor;
            nearestMs = distanceMs;
        }
    }
    // The anchor list is not empty here, so nearest is set. With an offset of 7,200,000 ms a name
    // reading of 14:00 becomes 12:00 UTC.
    return t.addMSecs(-nearest->offsetMs);
}

// Anchors with the same offset collapse into one entry; an offset of 7,200,000 ms gives 120.
QSet<qint64> DjiFileNameClock::offsetsMinutes() const
{
    QSet<qint64> minutes;
    for (const DjiClockAnchor &anchor : anchors)
        minutes.insert(anchor.offsetMs / 60'000);
    return minutes;
}

QString folderMediaSourceIdFor(const QString &fileName, const QDateTime &sessionStart)
{
    // The DJI name is tested first, so it wins without regard to the session start.
    if (isDjiClipFileName(fileName))
        return CameraSourceIds::dji.toString();
    if (const auto phone = phoneCameraClipOfSession(fileName, sessionStart))
        return cameraSourceWireName(phone->source);
    return CameraSourceIds::imported.toString();
}

} // namespace quintrel
