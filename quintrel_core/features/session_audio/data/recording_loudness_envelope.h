#pragma once

#include "quintrel_core/features/session_audio/data/session_audio_fingerprints.h"
#include "quintrel_core/features/session_audio/domain/session_audio_decoder.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct WavFileInfo;

// One level in dB full scale per bin from the start of a recording; -100 is silence or a bin
// without samples.
struct RecordingLoudnessEnvelope {
    int binMs = 100;
    std::vector<float> levels;

    bool operator==(const RecordingLoudnessEnvelope &) const = default;

    // ".quenv": "QUEV", version 1 (u16), bin ms (u16), count (u32), the floats; little-endian.
    QByteArray encode() const;
    static std::optional<RecordingLoudnessEnvelope> decode(const QByteArray &bytes);
};

// 10 log10(p) for a mean power, never below -100.
float recordingPowerToDb(double meanPower);

// The envelope of one stream: read from a WAV file's samples on a worker when the stream is
// the first of a decodable WAV, else decoded through ffmpeg in 10 s windows at 8 kHz.
// Absent when cancelled, unreadable or nothing decoded; never throws for those.
QCoro::Task<std::optional<RecordingLoudnessEnvelope>>
buildRecordingLoudnessEnvelope(std::shared_ptr<SessionAudioDecoder> decoder, qint64 durationUs,
                               SessionAudioCancelCheck isCancelled, SessionAudioProgress onProgress, QString path,
                               int streamIndex);

// The WAV route alone, blocking: the levels of the data chunk. progress gets fractions of
// frames read; shouldStop is asked after every block. Absent when stopped or unreadable.
std::optional<std::vector<float>> readWavLoudnessLevels(const QString &path, const WavFileInfo &info,
                                                        const std::function<void(double)> &progress,
                                                        const std::function<bool()> &shouldStop);

// Envelopes by caller key: four in memory (evicted in the order they were remembered) and one
// ".quenv" file per key in the folder. Used from the UI loop only; never throws.
class RecordingEnvelopeStore {
public:
    explicit RecordingEnvelopeStore(QString folder);

    QCoro::Task<std::optional<RecordingLoudnessEnvelope>> read(QString key);
    QCoro::Task<> write(QString key, RecordingLoudnessEnvelope envelope);

    QString fileFor(const QString &key) const;
    const QString &folder() const { return m_folder; }

private:
    void remember(const QString &key, const RecordingLoudnessEnvelope &envelope);

    QString m_folder;
    std::list<std::pair<QString, RecordingLoudnessEnvelope>> m_memory; // oldest first
};

} // namespace quintrel
