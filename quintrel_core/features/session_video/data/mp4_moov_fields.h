#pragma once

// What the probes read from a `moov` payload: movie header, track frames and durations, the
// creation stamp and the camera firmware. Pure functions over the buffered box; every value
// that does not lie inside its box, or whose arithmetic would overflow, is none.

#include "quintrel_core/features/session_video/data/mp4_boxes.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

struct Mp4DisplayFrame {
    int width = 0;
    int height = 0;

    QString text() const { return QStringLiteral("%1x%2").arg(width).arg(height); }
    qint64 area() const { return qint64(width) * height; }
    bool operator==(const Mp4DisplayFrame &) const = default;
};

struct Mp4MovieHeader {
    quint64 duration = 0;
    quint32 timescale = 0;
};

// Header stamps count seconds from 1904-01-01T00:00:00Z; this is that instant in ms since 1970.
inline constexpr qint64 kMp4EpochMs = -2'082'844'800'000LL;
// 2000-01-01T00:00:00Z: earlier stamps come from cameras whose clock was never set.
inline constexpr qint64 kEarliestPlausibleCaptureTimeMs = 946'684'800'000LL;
// Instants further than 100,000,000 days from 1970 are not representable as dates.
inline constexpr qint64 kMp4LatestInstantMs = 100'000'000LL * 86'400'000LL;

std::optional<Mp4MovieHeader> mp4MovieHeader(const Mp4BufferedAtom &moov);
// The movie header's duration in microseconds; none without a header, a zero field or on overflow.
std::optional<qint64> mp4MovieDurationMicros(const Mp4BufferedAtom &moov);

std::optional<Mp4DisplayFrame> mp4FrameFromTkhd(const Mp4Atom &tkhd);
bool mp4IsVideoTrack(const Mp4Atom &trak, const Mp4Atom &tkhd);
// The track's length in movie time units; none for 0, negative or the "indeterminate" value.
std::optional<qint64> mp4TrackDurationUnits(const Mp4Atom &tkhd);
// The track frame of largest area; of equal areas the first.
std::optional<Mp4DisplayFrame> mp4LargestTrackFrame(const Mp4BufferedAtom &moov);

enum class Mp4VideoDurationOutcome { found, noMovieHeader, noVideoTrack, firstVideoTrackHasNoLength };
struct Mp4VideoDuration {
    Mp4VideoDurationOutcome outcome = Mp4VideoDurationOutcome::noMovieHeader;
    std::optional<qint64> micros;
};
// The length of the first video track's picture: its stated length less a leading empty edit.
Mp4VideoDuration mp4VideoTrackDuration(const Mp4BufferedAtom &moov);
// How long one frame of the first video track shows, in microseconds: the first sample's
// time step over the track's own timescale. None without a readable step.
std::optional<qint64> mp4VideoFrameDurationUs(const Mp4BufferedAtom &moov);

// units × 1,000,000 ÷ timescale, truncated; none when the result does not fit.
std::optional<qint64> mp4UnitsToMicros(quint64 units, quint32 timescale);

std::optional<qint64> plausibleVideoCreationTime(qint64 msSinceEpoch);
// The movie header's creation stamp in ms since 1970, when plausible.
std::optional<qint64> mp4CreationTimeMs(const Mp4BufferedAtom &moov);
std::optional<QString> mp4FirmwareOf(const Mp4BufferedAtom &moov);

} // namespace quintrel
