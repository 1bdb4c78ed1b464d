#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace quintrel::testing {

// A clip made by ffmpeg: the test pattern with a tone, H.264 and AAC in MP4.
inline void makeTestPatternClip(const QString &path, double seconds = 1.0, const QStringList &input = {})
{
    QStringList args{"-hide_banner", "-loglevel", "error", "-y"};
    if (input.isEmpty())
        args << QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1").arg(seconds),
                            "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    else
        args << input;
    args << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", path};
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // A session-long clip outlasts any fixed limit on a loaded machine: the wait ends with
    // ffmpeg, and ctest's time-out bounds the test.
    ASSERT_TRUE(ffmpeg.waitForFinished(-1));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

} // namespace quintrel::testing
