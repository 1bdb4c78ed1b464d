/*
 * Runs ffmpeg and ffprobe as child processes for tests: it writes small H.264 clips from generated
 * pictures and reads finished videos back as raw pixels or as stream facts. Each helper builds an
 * argument list, hands it to runFfmpegToEnd and drives that task with runTask, so the result is
 * there when the call returns. The clip makers report failure through their bool, which a test has
 * to check before it uses the path. ffprobeMedia fills a ProbedMedia, which expectH264Picture then
 * compares with the expected picture.
 */
#pragma once

// Clips made by ffmpeg's own test sources, and ffprobe's view of what we wrote.

#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace quintrel::testing {

// Searches the PATH on each call and gives an empty string when no ffmpeg is installed.
inline QString ffmpegForTests()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// A testsrc2 clip of the size and length, with a sine tone unless silent; extra output options
// (a rotation tag) go before the path.
inline bool makeTestClip(const QString &path, int width, int height, qint64 ms, bool withSound,
                         const QStringList &extra = {})
{
    // Milliseconds become seconds with three decimals, so 1500 gives "1.500"; QString::number
    // ignores the locale, which keeps the decimal point ffmpeg expects.
    const QString seconds = QString::number(ms / 1000.0, 'f', 3);
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=s=%1x%2:r=30:d=%3").arg(width).arg(height).arg(seconds)};
    // ffmpeg applies options to the next file named, so the second input has to come before the
    // first output option.
    if (withSound)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=f=440:r=48000:d=%1").arg(seconds);
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast")
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    // -shortest ends the file with the shorter stream, so the tone cannot outlast the picture.
    if (withSound)
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-shortest");
    // The path stays last: options after it would no longer belong to this output.
    args << extra << path;
    return runTask(runFfmpegToEnd(ffmpegForTests(), args)).exit.exitCode == 0;
}

// A clip of one colour (an ffmpeg colour name), without sound.
inline bool makeColorClip(const QString &path, const QString &color, int width, int height, qint64 ms)
{
    const QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=c=%1:s=%2x%3:r=30:d=%4")
                               .arg(color)
                               .arg(width)
                               .arg(height)
                               .arg(QString::number(ms / 1000.0, 'f', 3)),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                           QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path};
    return runTask(runFfmpegToEnd(ffmpegForTests(), args)).exit.exitCode == 0;
}

// The frame at atMs of a video as packed RGB, width × height × 3 bytes; empty when ffmpeg fails.
inline QByteArray videoFrameRgb(const QString &path, qint64 atMs)
{
    // -ss stands before -i, so ffmpeg seeks in the input instead of decoding and dropping all that
    // comes before. The raw frame goes to standard output without a header; a 320 × 180 frame is
    // 172800 bytes.
    const FfmpegRunResult result = runTask(runFfmpegToEnd(ffmpegForTests(),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-ss"),
         QString::number(atMs / 1000.0, 'f', 3), QStringLiteral("-i"), path, QStringLiteral("-frames:v"),
         QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
         QStringLiteral("rgb24"), QStringLiteral("pipe:1")}));
    return result.exit.exitCode == 0 ? result.standardOutput : QByteArray();
}

struct ProbedMedia {
    QString videoCodec;
    QString pixelFormat;
    int width = 0;
    int height = 0;
    int frames = 0;
    double durationS = 0;
    bool hasAudio = false;
};

// Reads streams and container in one ffprobe run. With several video streams the last one sets the
// picture fields, as each overwrites those before it.
inline ProbedMedia ffprobeMedia(const QString &path)
{
    const FfmpegRunResult result = runTask(runFfmpegToEnd(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"), QStringLiteral("-show_streams"),
         QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path}));
    ProbedMedia media;
    // With exceptions switched off, text that is not JSON gives a discarded value; that is no
    // object, so the caller gets the defaults of ProbedMedia.
    const Json json = Json::parse(result.standardOutput.toStdString(), nullptr, false);
    if (!json.is_object())
        return media;
    for (const Json &stream : json.value("streams", Json::array())) {
        if (stream.value("codec_type", "") == "video") {
            media.videoCodec = QString::fromStdString(stream.value("codec_name", ""));
            media.pixelFormat = QString::fromStdString(stream.value("pix_fmt", ""));
            media.width = stream.value("width", 0);
            media.height = stream.value("height", 0);
            // -count_frames makes ffprobe decode the whole stream and fill nb_read_frames, a count
            // of real frames and not the container's claim. ffprobe writes it as a string, hence
            // the toInt.
            media.frames = QString::fromStdString(stream.value("nb_read_frames", "0")).toInt();
        } else if (stream.value("codec_type", "") == "audio") {
            media.hasAudio = true;
        }
    }
    media.durationS = QString::fromStdString(json["format"].value("duration", "0")).toDouble();
    return media;
}

// An export's picture as players take it: H.264 in 4:2:0 at the given size.
inline void expectH264Picture(const ProbedMedia &probed, int width, int height)
{
    EXPECT_EQ(probed.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(probed.pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(probed.width, width);
    EXPECT_EQ(probed.height, height);
}

} // namespace quintrel::testing
