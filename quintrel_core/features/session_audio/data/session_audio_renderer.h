#pragma once

#include "quintrel_core/features/session_audio/data/session_audio_repository.h"
#include "quintrel_core/features/session_audio/domain/session_audio_decoder.h"

#include <QCoro/QCoroTask>

#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace quintrel {

// One stretch of the output: the sources that sound during it, on the session audio timeline.
struct AudioRenderInterval {
    qint64 startUs = 0;
    qint64 durationUs = 1;
    QList<ResolvedAudioSource> sources; // empty renders silence
};

// Mixes intervals one after another into a 48 kHz 16-bit stereo WAV, in blocks of 8 s. The
// output appears only complete: a failed or cancelled render removes its partial file.
class SessionAudioRenderer {
public:
    static constexpr int kSampleRate = 48'000;
    static constexpr qint64 kBlockFrames = 384'000;

    // Opens the partial file for writing; tests hand in a device that fails.
    using PartialOpener = std::function<std::unique_ptr<QIODevice>(const QString &path)>;

    explicit SessionAudioRenderer(std::shared_ptr<SessionAudioDecoder> decoder, PartialOpener openPartial = {});

    // Throws SessionAudioException (invalidFile, cancelled) or FileWriteError.
    QCoro::Task<QString> render(QList<AudioRenderInterval> intervals, SessionAudioCancelCheck isCancelled,
                                QString outputPath);

    static qint64 framesOf(qint64 durationUs);
    // The 44-byte header of a file with that many frames.
    static QByteArray wavHeader(qint64 frames);

private:
    std::shared_ptr<SessionAudioDecoder> m_decoder;
    PartialOpener m_openPartial;
};

} // namespace quintrel
