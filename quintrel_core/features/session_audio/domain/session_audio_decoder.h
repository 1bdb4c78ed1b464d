#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <vector>

namespace quintrel {

// One usable audio stream of a file; streamIndex counts audio streams only ("0:a:N").
struct AudioStreamInfo {
    int streamIndex = 0;
    qint64 durationUs = 0; // the container's, the same for every stream
    int channels = 2;
    bool operator==(const AudioStreamInfo &) const = default;
};

// Interleaved stereo float samples from startUs; fewer frames when the file ends earlier.
struct AudioPcmWindow {
    std::vector<float> samples;
    qint64 startUs = 0;
    int sampleRate = 0;
};

class SessionAudioDecoder {
public:
    virtual ~SessionAudioDecoder() = default;
    // Throws SessionAudioException invalidFile when the file has no readable duration.
    virtual QCoro::Task<QList<AudioStreamInfo>> probe(QString path) = 0;
    // At most 10 s, 8 to 48 kHz, always two channels.
    virtual QCoro::Task<AudioPcmWindow> decode(QString path, int streamIndex, qint64 startUs, qint64 durationUs,
                                               int sampleRate) = 0;
};

class SessionAudioEncoder {
public:
    virtual ~SessionAudioEncoder() = default;
    // AAC in an MP4 container at outputPath.
    virtual QCoro::Task<> encodeMix(QString wavPath, QString outputPath) = 0;
};

} // namespace quintrel
