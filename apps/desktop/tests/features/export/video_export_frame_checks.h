#pragma once

// What a frame of an exported video shows of the default layout's rev lights.

#include "apps/desktop/tests/features/export/video_export_session_fixture.h"
#include "quintrel_overlay/tests/features/video_export/ffmpeg_test_clips.h"

#include "quintrel_core/features/obd/domain/rev_lights.h"

#include <QtCore/QDir>
#include <QtGui/QColor>
#include <QtCore/QRectF>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quintrel::testing {

inline constexpr QRgb kLitGreenLed = 0xFF30D158;
inline constexpr QRgb kUnlitLed = 0xFF161B21;

// One frame of a video at a time, as ffmpeg decodes it; a null image when it cannot.
inline QImage extractExportFrame(const QString &video, qint64 atMs, const QString &png)
{
    const auto result = runTask(runFfmpegToEnd(
        ffmpegForTests(), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-ss"), QString::number(atMs / 1000.0, 'f', 3),
                           QStringLiteral("-i"), video, QStringLiteral("-frames:v"), QStringLiteral("1"), png}));
    if (result.exit.exitCode != 0)
        return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Where the default layout draws its rev lights, in fractions of the frame.
inline const QRectF kDefaultRevLightsArea(0.30, 0.03, 0.40, 0.05);

// The mean colour inside one LED of rev lights drawn in that area of the frame (15 LEDs across
// its width), below its gloss.
inline QColor revLightColour(const QImage &frame, int led, const QRectF &area = kDefaultRevLightsArea)
{
    const double left = area.left() * frame.width();
    const double cell = area.width() * frame.width() / kRevLightCount;
    const double top = area.top() * frame.height();
    const double height = area.height() * frame.height();
    const int cx = int(left + (led + 0.5) * cell);
    const int cy = int(top + 0.7 * height);
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - 1; y <= cy + 1; ++y) {
        for (int x = cx - 2; x <= cx + 2; ++x) {
            const QRgb px = frame.pixel(x, y);
            r += qRed(px);
            g += qGreen(px);
            b += qBlue(px);
            ++n;
        }
    }
    return QColor(r / n, g / n, b / n);
}

// Within 40 per channel: what survives the trip through yuv420p.
inline ::testing::AssertionResult revLightShows(
    const QImage &frame, int led, QRgb expected, const QRectF &area = kDefaultRevLightsArea)
{
    const QColor seen = revLightColour(frame, led, area);
    if (std::abs(seen.red() - qRed(expected)) <= 40 && std::abs(seen.green() - qGreen(expected)) <= 40
        && std::abs(seen.blue() - qBlue(expected)) <= 40)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "LED " << led << " shows " << seen.name().toStdString() << ", expected "
                                         << QColor(expected).name().toStdString();
}

// The rev lights at two output times of an export of the recorded session: all dark while it
// idles, the first ten green at kHighRpm. Frames are written into scratchFolder.
inline void expectRevLights(const QString &video, const QString &scratchFolder, qint64 idleAtMs, qint64 revvedAtMs,
    const QRectF &area = kDefaultRevLightsArea)
{
    const QImage idle = extractExportFrame(video, idleAtMs, QDir(scratchFolder).filePath(QStringLiteral("idle.png")));
    const QImage revved = extractExportFrame(video, revvedAtMs, QDir(scratchFolder).filePath(QStringLiteral("revved.png")));
    ASSERT_FALSE(idle.isNull());
    ASSERT_FALSE(revved.isNull());
    // 7000 of 8000 rpm lights ten LEDs, all in the green zone
    ASSERT_EQ(revLightsLitCount(revLightsRpmFraction(kHighRpm, kExportMaxRpm)), 10);
    for (int led : {0, 5, 9}) {
        EXPECT_TRUE(revLightShows(revved, led, kLitGreenLed, area));
        EXPECT_TRUE(revLightShows(idle, led, kUnlitLed, area));
    }
    // past the lit count an LED stays dark at full revs too
    EXPECT_TRUE(revLightShows(revved, 12, kUnlitLed, area));
}

} // namespace quintrel::testing
