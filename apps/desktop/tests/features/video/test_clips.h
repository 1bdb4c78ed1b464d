#pragma once

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace quintrel::testing {

inline void runFfmpeg(const QStringList &args)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // A session-long clip outlasts any fixed limit on a loaded machine: the wait ends with
    // ffmpeg, and ctest's time-out bounds the test.
    ASSERT_TRUE(ffmpeg.waitForFinished(-1));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

// A clip made by ffmpeg: the test pattern with a tone, H.264 and AAC in MP4.
inline void makeTestPatternClip(const QString &path, double seconds = 1.0, const QStringList &input = {})
{
    const QStringList encode{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"};
    const QStringList quiet{"-hide_banner", "-loglevel", "error", "-y"};
    // A session-long pattern takes ffmpeg half a minute to encode; ten seconds of it copied
    // over and over take one. Each copy starts on a key frame.
    constexpr double piece = 10.0;
    if (input.isEmpty() && seconds > 2 * piece) {
        const QString first = path + ".piece.mp4";
        makeTestPatternClip(first, piece);
        if (::testing::Test::HasFatalFailure())
            return;
        const int loops = int(seconds / piece);
        runFfmpeg(quiet + QStringList{"-stream_loop", QString::number(loops), "-i", first, "-t", QString::number(seconds),
                                      "-c", "copy", path});
        QFile::remove(first);
        return;
    }
    QStringList args = quiet;
    if (input.isEmpty())
        args << QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1").arg(seconds),
                            "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    else
        args << input;
    runFfmpeg(args + encode + QStringList{path});
}

} // namespace quintrel::testing
