#pragma once

#include "quintrel_core/features/session_audio/domain/session_audio_decoder.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

namespace quintrel {

class TimerService;

// The bytes as consecutive little-endian floats; trailing bytes are ignored.
std::vector<float> decodeLittleEndianFloat32(const QByteArray &bytes);
// The usable audio streams of ffmpeg's input report. Throws SessionAudioException invalidFile
// when the report has no duration.
QList<AudioStreamInfo> parseFfmpegSessionAudioProbe(const QString &report);

QStringList ffmpegSessionAudioDecodeArguments(const QString &path, int streamIndex, qint64 startUs,
                                              qint64 durationUs, int sampleRate);

// Each call runs its own ffmpeg child; the decoder holds nothing else, so calls may overlap.
class FfmpegSessionAudioDecoder final : public SessionAudioDecoder, public SessionAudioEncoder {
public:
    static constexpr qint64 kRunTimeLimitMs = 30'000;
    static constexpr qint64 kEncodeTimeLimitMs = 1'200'000;

    // timers serve the time limits.
    FfmpegSessionAudioDecoder(QString ffmpegPath, TimerService *timers);

    const QString &ffmpegPath() const { return m_ffmpegPath; }

    QCoro::Task<QList<AudioStreamInfo>> probe(QString path) override;
    QCoro::Task<AudioPcmWindow> decode(QString path, int streamIndex, qint64 startUs, qint64 durationUs,
                                       int sampleRate) override;
    QCoro::Task<> encodeMix(QString wavPath, QString outputPath) override;

private:
    struct Run {
        int exitCode = -1;
        QByteArray output;
        QString errorText;
    };
    QCoro::Task<Run> run(QStringList arguments, qint64 timeLimitMs = kRunTimeLimitMs);

    QString m_ffmpegPath;
    TimerService *m_timers;
};

} // namespace quintrel
