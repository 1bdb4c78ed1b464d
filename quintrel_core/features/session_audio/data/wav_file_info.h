#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <functional>
#include <optional>

namespace quintrel {

enum class WavSampleEncoding { pcmInteger, ieeeFloat };

// When recording began by the recorder's clock: a time of day, maybe with its date.
struct WavRecordingClock {
    QString source; // "bext", "ixml" or "bextOrigination"
    qint64 timeOfDayUs = 0;
    bool precise = false;
    std::optional<int> year;
    std::optional<int> month;
    std::optional<int> day;
    bool operator==(const WavRecordingClock &) const = default;
};

struct WavFileInfo {
    WavSampleEncoding encoding = WavSampleEncoding::pcmInteger;
    int bitsPerSample = 0;
    int channels = 0;
    int sampleRate = 0;
    int blockAlign = 0;
    qint64 dataOffset = 0;
    qint64 dataBytes = 0; // whole frames only
    std::optional<WavRecordingClock> clock;

    bool isDecodable() const;
    qint64 durationUs() const;
    bool operator==(const WavFileInfo &) const = default;
};

struct RecordingFileTiming {
    std::optional<qint64> durationMs;
    std::optional<QDateTime> startedAt; // UTC
    bool operator==(const RecordingFileTiming &) const = default;
};

bool looksLikeWavPath(const QString &path);
// Reads only chunk headers and the bodies it needs; nullopt for anything but a supported
// RIFF, RF64 or BW64 file. Blocking: callers on the UI loop run it on a worker.
std::optional<WavFileInfo> readWavFileInfo(const QString &path);
// The same walk over the first bytes of a file whose real size is fileSize.
std::optional<WavFileInfo> parseWavHead(const QByteArray &head, qint64 fileSize);

// The clock on the session's day (local time), or nullopt when it never overlaps it.
std::optional<QDateTime> recordingStartUtc(const WavRecordingClock &clock, qint64 durationUs,
                                           const QDateTime &sessionEnd, const QDateTime &sessionStart,
                                           const QTimeZone &zone = QTimeZone::systemTimeZone());
// The clock on the local day nearest the estimate.
std::optional<QDateTime> recordingClockStartNear(const WavRecordingClock &clock,
                                                 const std::optional<QDateTime> &estimate,
                                                 const QTimeZone &zone = QTimeZone::systemTimeZone());

RecordingFileTiming readRecordingFileTiming(const QString &path, const QTimeZone &zone = QTimeZone::systemTimeZone());
RecordingFileTiming recordingTimingFromWavHead(const QByteArray &head, qint64 fileSize,
                                               const std::optional<QDateTime> &modified,
                                               const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace quintrel
