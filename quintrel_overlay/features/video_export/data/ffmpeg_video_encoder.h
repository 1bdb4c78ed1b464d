#pragma once

#include "quintrel_core/platform/ffmpeg_process.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

enum class FfmpegVideoCodec { h264, hevc, mpeg4 };

// Declaration order is the order of the encoder table; the software encoders of this
// platform's ffmpeg come last.
enum class FfmpegVideoEncoder {
    h264VideoToolbox,
    hevcVideoToolbox,
    h264Nvenc,
    hevcNvenc,
    h264Amf,
    hevcAmf,
    h264Qsv,
    hevcQsv,
    h264MediaFoundation,
    hevcMediaFoundation,
    openH264,
    mpeg4,
    x264,
    x265,
};

QString ffmpegEncoderName(FfmpegVideoEncoder encoder);
FfmpegVideoCodec ffmpegEncoderCodec(FfmpegVideoEncoder encoder);
// The encoder with that ffmpeg name, if any.
std::optional<FfmpegVideoEncoder> ffmpegEncoderNamed(const QString &name);

// The outcome of one trial encode; it succeeded without failure and cancel.
struct FfmpegEncoderTrial {
    bool cancelled = false;
    std::optional<QString> failure;

    bool succeeded() const { return !cancelled && !failure; }
    bool operator==(const FfmpegEncoderTrial &) const = default;
};

// Why ffmpeg refused a trial of the encoder, from its error lines.
QString encoderTrialFailure(const QString &encoderName, const QStringList &errorLines, int exitCode);

} // namespace quintrel
