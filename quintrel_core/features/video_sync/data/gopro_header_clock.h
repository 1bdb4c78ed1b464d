#pragma once

// How a camera's MP4 header creation time is to be read, by its firmware family, checked for
// the first chapter of a recording against the clip's first GPS fix.

#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

namespace quintrel {

enum class GoProHeaderClock { cameraClock, likelyCameraClock, utc };

struct GoProCamera {
    GoProHeaderClock headerClock = GoProHeaderClock::utc;
    QString family;

    bool operator==(const GoProCamera &) const = default;
};

// "HD7" of " HD7.01.01.90.00": the characters before the first dot of a camera firmware text.
std::optional<QString> goProFirmwareFamily(const std::optional<QString> &firmware);
std::optional<GoProCamera> goProCameraFor(const std::optional<QString> &firmware);
// The zone offset the header (ms since 1970) shows against the GPS time, in ms.
std::optional<qint64> goProHeaderOffset(qint64 gpsMs, qint64 headerMs);

// A header clock resolver for the MP4 probe: camera-clock families are converted with the GPS
// check where the first chapter allows it; any other header time passes through as UTC.
QCoro::Task<Mp4HeaderClock> resolveHeaderCreationTime(std::optional<qint64> headerCreatedAtMs, QString fileName,
                                                      std::optional<QString> firmware,
                                                      Mp4FirstGpsFixLoader firstGpsFix);

// The MP4 probe the program reads every clip header with: camera-clock stamps are resolved by
// their firmware family and checked against the clip's own first GPS fix.
Mp4DisplayFrameProbe headerClockResolvingMp4Probe();

} // namespace quintrel
