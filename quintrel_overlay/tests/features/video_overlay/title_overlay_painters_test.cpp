/*
 * Paints the title and track-date widgets on a clear 640 x 360 image and judges them by where ink
 * lands and how opaque it is. Both tests first pass null texts and expect an untouched image, then
 * paint real texts and measure the box around all ink. Each painter lives in its own block, so
 * that it has finished before the image is read or replaced.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/title_overlay_painters.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

QImage blankTitleImage()
{
    QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Unites a 1 x 1 rectangle for every pixel with any alpha. A null QRect adds nothing to a union,
// so the result stays null when nothing was drawn, which is how the tests detect an empty image.
QRect titleInkBox(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(IntroTitleOverlayPainter, NothingWithoutTextsAndTheAccentBarFades)
{
    const SessionVideoLayoutWidget widget(OverlayWidgetType::introTitle, OverlayBoundsPlacement {0, 0, 1, 1});
    QImage image = blankTitleImage();
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(image.size()));
        IntroTitleOverlayPainter().drawValues(context, widget, nullptr, 1.0);
    }
    EXPECT_TRUE(titleInkBox(image).isNull());

    SessionVideoIntroTitleText texts;
    texts.title = u"CIRCUIT OF THE NORTHERN HILLS GRAND PRIX"_qs;
    texts.dateLine = u"12 May 2026 · 10:04"_qs;
    for (const double opacity : {1.0, 0.5}) {
        SessionVideoLayoutWidget clear = widget;
        // With a background the ink box would measure the card instead of the text block, and its
        // top row would not be the bar.
        clear.background.visible = false;
        image = blankTitleImage();
        {
            QPainter painter(&image);
            const OverlayPaintContext context(painter, QSizeF(image.size()));
            IntroTitleOverlayPainter().drawValues(context, clear, &texts, opacity);
        }
        const QRect ink = titleInkBox(image);
        ASSERT_FALSE(ink.isNull());
        // Centred as a block and kept within the element.
        EXPECT_NEAR(ink.center().x(), 320, 20);
        EXPECT_NEAR(ink.center().y(), 180, 30);
        // The teal bar is the first thing at the top of the block.
        int teal = 0;
        // Searches the first 12 rows of ink in the centre column and keeps the highest alpha, so
        // soft edges of the bar do not lower the result. pixel() returns unpremultiplied colour,
        // so the green-over-red test also works at half opacity. For 0.5 the expected alpha is
        // qRound(127.5) = 128, give or take 3.
        for (int y = ink.top(); y < ink.top() + 12; ++y) {
            const QRgb p = image.pixel(320, y);
            if (qGreen(p) > qRed(p) + 40)
                teal = std::max(teal, qAlpha(p));
        }
        EXPECT_NEAR(teal, qRound(255 * opacity), 3) << opacity;
    }
}

TEST(TrackDateOverlayPainter, CardSpreadsDateAndTimeAndPillCentresItsLine)
{
    SessionVideoTrackDateText texts;
    texts.trackName = u"NORDRING"_qs;
    texts.layoutName = u"GP"_qs;
    texts.date = u"12/05/2026"_qs;
    texts.startTime = u"10:04"_qs;
    SessionVideoOverlayFrame frame;

    SessionVideoLayoutWidget card(OverlayWidgetType::trackDate, OverlayBoundsPlacement {0, 0, 1, 1});
    QImage image = blankTitleImage();
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(image.size()));
        TrackDateOverlayPainter().drawValues(context, card, frame, nullptr);
    }
    // The image is still blank after the null texts, so the next block paints on it without
    // clearing.
    EXPECT_TRUE(titleInkBox(image).isNull());
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(image.size()));
        TrackDateOverlayPainter().drawValues(context, card, frame, &texts);
    }
    // Bright text reaches both inner edges: the date at the left, the time at the right.
    const auto brightColumns = [&](int from, int to) {
        // Counts pixels, not columns, whose red exceeds 180. Clear pixels read as red 0 and never
        // count, and a dark card stays below the limit too.
        int bright = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                bright += qRed(image.pixel(x, y)) > 180;
        return bright;
    };
    // The outer eighths of the width: 80 of 640 pixels on either side.
    EXPECT_GT(brightColumns(0, 80), 0);
    EXPECT_GT(brightColumns(560, 640), 0);

    // In pixels the element starts at 0.4 * 360 = 144 and is 0.2 * 360 = 72 high, so it ends at
    // 216. The vertical limits below are these two numbers and move with the placement.
    SessionVideoLayoutWidget pill(OverlayWidgetType::trackDate, OverlayBoundsPlacement {0, 0.4, 1, 0.2});
    pill.trackDateConfig.style = TrackDateOverlayStyle::pill;
    pill.background.visible = false;
    image = blankTitleImage();
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(image.size()));
        TrackDateOverlayPainter().drawValues(context, pill, frame, &texts);
    }
    const QRect ink = titleInkBox(image);
    ASSERT_FALSE(ink.isNull());
    EXPECT_NEAR(ink.center().x(), 320, 12);
    EXPECT_GE(ink.top(), 144);
    EXPECT_LE(ink.bottom(), 216);
}

} // namespace
} // namespace quintrel
