#pragma once

// Canonical WAV files and a scripted decoder for the session audio tests.

#include "quintrel_core/features/session_audio/domain/session_audio_decoder.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QtEndian>

#include <functional>

namespace quintrel::testing {

// A RIFF file with one fmt chunk (format 1 integer PCM, 3 float) and the data bytes.
inline QByteArray canonicalWav(int format, int channels, int rate, int bits, const QByteArray &data)
{
    QByteArray out("RIFF");
    const auto u32 = [&](quint32 v) { uchar b[4]; qToLittleEndian(v, b); out.append(reinterpret_cast<char *>(b), 4); };
    const auto u16 = [&](quint16 v) { uchar b[2]; qToLittleEndian(v, b); out.append(reinterpret_cast<char *>(b), 2); };
    u32(quint32(36 + data.size()));
    out.append("WAVEfmt ");
    u32(16);
    u16(quint16(format));
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * channels * bits / 8));
    u16(quint16(channels * bits / 8));
    u16(quint16(bits));
    out.append("data");
    u32(quint32(data.size()));
    out.append(data);
    return out;
}

// A 16-bit PCM Broadcast Wave file whose bext chunk stamps the recording's start: samples
// since local midnight at the file's rate, and an origination date ("YYYY-MM-DD", may be empty).
inline QByteArray broadcastWav(int channels, int rate, const QByteArray &data, quint64 samplesSinceMidnight,
                               const QByteArray &date)
{
    const auto le = [](quint64 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    QByteArray bext(320, ' ');
    bext += date.leftJustified(10, '\0', true);
    bext += QByteArray(8, '\0');
    bext += le(samplesSinceMidnight, 8);
    bext += QByteArray(602 - bext.size(), '\0');
    const int align = channels * 2;
    const QByteArray fmt = le(1, 2) + le(quint64(channels), 2) + le(quint64(rate), 4) + le(quint64(rate * align), 4)
                           + le(quint64(align), 2) + le(16, 2);
    QByteArray body = "WAVE";
    body += "fmt " + le(quint64(fmt.size()), 4) + fmt;
    body += "bext" + le(quint64(bext.size()), 4) + bext;
    body += "data" + le(quint64(data.size()), 4) + data;
    if (data.size() & 1)
        body.append('\0');
    return "RIFF" + le(quint64(body.size()), 4) + body;
}

inline bool writeTestFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Answers decode() through a function of (path, stream, start, duration, rate) and counts calls.
class ScriptedAudioDecoder : public SessionAudioDecoder {
public:
    using Script = std::function<AudioPcmWindow(const QString &, int, qint64, qint64, int)>;
    explicit ScriptedAudioDecoder(Script script) : m_script(std::move(script)) {}
    QList<AudioStreamInfo> streams = {{0, 10'000'000, 2}};
    int decodes = 0;
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>(streams); }
    QCoro::Task<AudioPcmWindow> decode(QString path, int stream, qint64 startUs, qint64 durationUs, int rate) override
    {
        ++decodes;
        co_return m_script(path, stream, startUs, durationUs, rate);
    }

private:
    Script m_script;
};

} // namespace quintrel::testing
