#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QtEndian>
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

// Writes a display matrix that turns the picture clockwise by the degrees (0, 90, 180 or 270)
// into the video track of an MP4 file, as phones do, whatever this ffmpeg makes of a rotation.
inline void setDisplayRotation(const QString &path, int degrees)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // 16.16 fixed point, with the translation that keeps the turned picture in place.
    const auto one = qint32(0x10000);
    qint32 a = one, b = 0, c = 0, d = one;
    switch (degrees) {
    case 90: a = 0, b = one, c = -one, d = 0; break;
    case 180: a = -one, d = -one; break;
    case 270: a = 0, b = -one, c = one, d = 0; break;
    default: ASSERT_EQ(degrees, 0);
    }
    bool written = false;
    for (qsizetype at = bytes.indexOf("tkhd"); at >= 4; at = bytes.indexOf("tkhd", at + 4)) {
        const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at - 4);
        const int version = bytes.at(at + 4);
        // The box's own size tells a track header from the same four letters in the pictures.
        if (size != (version == 1 ? 104u : 92u) || at - 4 + qsizetype(size) > bytes.size())
            continue;
        const qsizetype matrix = at + 4 + (version == 1 ? 52 : 40);
        const quint32 width = qFromBigEndian<quint32>(bytes.constData() + matrix + 36);
        const quint32 height = qFromBigEndian<quint32>(bytes.constData() + matrix + 40);
        // Sound tracks have no picture size.
        if (width == 0 || height == 0)
            continue;
        const auto w = qint32(width), h = qint32(height);
        const qint32 tx = degrees == 90 ? h : degrees == 180 ? w : 0;
        const qint32 ty = degrees == 270 ? w : degrees == 180 ? h : 0;
        const qint32 values[9] = {a, b, 0, c, d, 0, tx, ty, 0x40000000};
        for (int i = 0; i < 9; ++i)
            qToBigEndian<qint32>(values[i], bytes.data() + matrix + 4 * i);
        written = true;
    }
    ASSERT_TRUE(written) << "no video track header in " << path.toStdString();
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace quintrel::testing
