#pragma once

// Reads what the application needs from a video file's `moov` (display frame, durations,
// creation stamp, camera firmware) without decoding anything. File work runs on a worker;
// logs are written on the caller's loop to "mp4_probe".

#include "quintrel_core/features/session_video/data/mp4_boxes.h"
#include "quintrel_core/features/session_video/data/mp4_moov_fields.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// What the camera-clock check found: the camera family and the zone offset, when one was found.
struct GoProHeaderClockCheck {
    QString family;
    std::optional<int> offsetMinutes;
    bool operator==(const GoProHeaderClockCheck &) const = default;
};

// The header stamp resolved against the camera's clock: a UTC instant in `createdAtMs`, or the
// camera's own wall clock in `cameraClockStartedAtMs` when it could not be converted.
struct Mp4HeaderClock {
    std::optional<qint64> cameraClockStartedAtMs;
    std::optional<qint64> createdAtMs;
    std::optional<GoProHeaderClockCheck> goProCheck;
};

struct Mp4MediaClockProbe {
    std::optional<qint64> durationUs;
    std::optional<Mp4DisplayFrame> frame;
    Mp4HeaderClock time;
};

// Answers the UTC instant of the file's first GPS fix at its start, or none; never throws.
using Mp4FirstGpsFixLoader = std::function<QCoro::Task<std::optional<qint64>>()>;
// Resolves a header stamp (ms since 1970, or none) given the file name and the firmware text.
using Mp4HeaderClockResolver = std::function<QCoro::Task<Mp4HeaderClock>(
    std::optional<qint64> headerCreatedAtMs, QString fileName, std::optional<QString> firmware,
    Mp4FirstGpsFixLoader firstGpsFix)>;
// Reads the first GPS fix of a file whose `moov` was already read.
using Mp4FirstGpsFixReader =
    std::function<QCoro::Task<std::optional<qint64>>(QString path, std::shared_ptr<const Mp4BufferedAtom> moov)>;

class Mp4DisplayFrameProbe {
public:
    // Without a resolver every header stamp counts as UTC; without a GPS reader the loader
    // answers none.
    explicit Mp4DisplayFrameProbe(qint64 maxMoovBytes = kMp4ProbeMoovLimitBytes, Mp4HeaderClockResolver resolver = {},
                                  Mp4FirstGpsFixReader gpsFixReader = {});

    qint64 maxMoovBytes() const { return m_maxMoovBytes; }

    // The largest track frame, as displayed (turned for quarter-turn matrices).
    QCoro::Task<std::optional<Mp4DisplayFrame>> probe(QString path) const;
    // The length of the first video track in microseconds.
    QCoro::Task<std::optional<qint64>> probeVideoDuration(QString path) const;
    // How long one frame of the first video track shows, in microseconds.
    QCoro::Task<std::optional<qint64>> probeVideoFrameDurationUs(QString path) const;
    // The same for a file of any length: its index is read without the sample tables, so no
    // size limit applies.
    static QCoro::Task<std::optional<qint64>> probeLongVideoDuration(QString path);
    // The movie header's length, the largest frame and the resolved header clock.
    QCoro::Task<Mp4MediaClockProbe> probeMediaResolvingClock(QString path) const;

    // The resolver that takes every header stamp as UTC.
    static QCoro::Task<Mp4HeaderClock> utcHeaderClock(std::optional<qint64> headerCreatedAtMs, QString fileName,
                                                      std::optional<QString> firmware,
                                                      Mp4FirstGpsFixLoader firstGpsFix);

    // The file's `moov`, or none after logging why; file errors never escape.
    QCoro::Task<std::shared_ptr<const Mp4BufferedAtom>> readMoov(QString path) const;

private:
    static QCoro::Task<std::shared_ptr<const Mp4BufferedAtom>> readMoovWithin(QString path, qint64 limit);
    static QCoro::Task<std::optional<qint64>> videoDurationOf(QCoro::Task<std::shared_ptr<const Mp4BufferedAtom>> reading);

    qint64 m_maxMoovBytes;
    Mp4HeaderClockResolver m_resolver;
    Mp4FirstGpsFixReader m_gpsFixReader;
};

// The part of a path after its last "/" or "\".
QString mp4FileNameOf(const QString &path);

} // namespace quintrel
