#pragma once

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/camera_source_id.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The name the companion phone application gives its clips: camera, epoch milliseconds of
// the record request, an optional decoration and the extension.
struct PhoneCameraClipName {
    CameraSourceId source = CameraSourceId::phoneRear;
    // Wire name, "-", the digits, "." and the extension in lower case; decoration dropped.
    QString canonicalName;
    QDateTime startedAt; // UTC

    bool operator==(const PhoneCameraClipName &) const = default;

    // Times outside [2020-01-01, 2100-01-01) are not taken as clip times.
    static QDateTime earliestPlausible();
    static QDateTime latestPlausible();

    static std::optional<PhoneCameraClipName> tryParse(const QString &fileName);

    // Requested between 5 s before and 30 s after the session start, both included.
    bool startedWithSession(const QDateTime &sessionStart) const;
    // Milliseconds from the session start to the request, never negative.
    qint64 requestedStartMsFor(const QDateTime &sessionStart) const;
};

std::optional<PhoneCameraClipName> phoneCameraClipOfSession(const QString &fileName, const QDateTime &sessionStart);

// Where the session part of a phone clip lies, in ms from the session start. A clip that
// would end 150 ms to 15 s before the session is taken to end with it.
ChapterRange phoneCameraClipSpanMs(const PhoneCameraClipName &clip, const std::optional<qint64> &clipDurationMs,
    qint64 sessionDurationMs, const QDateTime &sessionStart);

} // namespace quintrel
