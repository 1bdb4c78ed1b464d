/*
 * Maps encoder values to ffmpeg's encoder names and codecs through one constant table, and
 * condenses the error lines of a failed trial encode into one short text. Lookups by value index
 * the table directly and lookups by name walk it, so both directions read the same rows.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_encoder.h"

#include <QtCore/QRegularExpression>

#include <array>
#include <cstdlib>

namespace quintrel {

namespace {

struct FfmpegEncoderRow {
    FfmpegVideoEncoder encoder;
    const char *name;
    FfmpegVideoCodec codec;
};

constexpr std::array<FfmpegEncoderRow, 14> kFfmpegEncoderRows{{
    {FfmpegVideoEncoder::h264VideoToolbox, "h264_videotoolbox", FfmpegVideoCodec::h264},
    {FfmpegVideoEncoder::hevcVideoToolbox, "hevc_videotoolbox", FfmpegVideoCodec::hevc},
    {FfmpegVideoEncoder::h264Nvenc, "h264_nvenc", FfmpegVideoCodec::h264},
    {FfmpegVideoEncoder::hevcNvenc, "hevc_nvenc", FfmpegVideoCodec::hevc},
    {FfmpegVideoEncoder::h264Amf, "h264_amf", FfmpegVideoCodec::h264},
    {FfmpegVideoEncoder::hevcAmf, "hevc_amf", FfmpegVideoCodec::hevc},
    {FfmpegVideoEncoder::h264Qsv, "h264_qsv", FfmpegVideoCodec::h264},
    {FfmpegVideoEncoder::hevcQsv, "hevc_qsv", FfmpegVideoCodec::hevc},
    {FfmpegVideoEncoder::h264MediaFoundation, "h264_mf", FfmpegVideoCodec::h264},
    {FfmpegVideoEncoder::hevcMediaFoundation, "hevc_mf", FfmpegVideoCodec::hevc},
    {FfmpegVideoEncoder::openH264, "libopenh264", FfmpegVideoCodec::h264},
    {FfmpegVideoEncoder::mpeg4, "mpeg4", FfmpegVideoCodec::mpeg4},
    {FfmpegVideoEncoder::x264, "libx264", FfmpegVideoCodec::h264},
    {FfmpegVideoEncoder::x265, "libx265", FfmpegVideoCodec::hevc},
}};

// The enum's numeric value is the row index, and the row's own encoder field is not compared:
// h264Nvenc has the value 2 and gets the third row. A new encoder needs the same position in the
// enum and the table, and the array size grows with it.
const FfmpegEncoderRow &ffmpegEncoderRow(FfmpegVideoEncoder encoder)
{
    return kFfmpegEncoderRows[static_cast<size_t>(encoder)];
}

QString withoutBracketedContext(const QString &line)
{
    // Anchored at the start, so only the first tag goes: "[mpeg4 @ 0x1] [x] bad" becomes "[x]
    // bad".
    static const QRegularExpression context(QStringLiteral("^\\[[^\\]]*\\]\\s*"));
    QString text = line;
    text.remove(context);
    return text.trimmed();
}

} // namespace

QString ffmpegEncoderName(FfmpegVideoEncoder encoder)
{
    return QString::fromLatin1(ffmpegEncoderRow(encoder).name);
}

FfmpegVideoCodec ffmpegEncoderCodec(FfmpegVideoEncoder encoder)
{
    return ffmpegEncoderRow(encoder).codec;
}

std::optional<FfmpegVideoEncoder> ffmpegEncoderNamed(const QString &name)
{
    for (const auto &row : kFfmpegEncoderRows) {
        if (name == QLatin1String(row.name))
            return row.encoder;
    }
    return std::nullopt;
}

// Lines tagged by the encoder itself win and are joined; without one, the first line that has text
// after its tag is used, and with none at all the exit code, as in "exit 1".
QString encoderTrialFailure(const QString &encoderName, const QStringList &errorLines, int exitCode)
{
    const QString prefix = QLatin1Char('[') + encoderName + QStringLiteral(" @");
    QStringList own;
    for (const QString &line : errorLines) {
        if (!line.startsWith(prefix))
            continue;
        const QString text = withoutBracketedContext(line);
        if (!text.isEmpty())
            own.append(text);
    }
    QString failure = own.join(QStringLiteral(" / "));
    if (failure.isEmpty()) {
        for (const QString &line : errorLines) {
            failure = withoutBracketedContext(line);
            if (!failure.isEmpty())
                break;
        }
    }
    if (failure.isEmpty())
        failure = QStringLiteral("exit ") + QString::number(exitCode);
    // The cut text is at most 241 characters long, the ellipsis included.
    if (failure.size() > 240)
        failure = failure.left(240) + QChar(0x2026);
    return failure;
}

} // namespace quintrel
