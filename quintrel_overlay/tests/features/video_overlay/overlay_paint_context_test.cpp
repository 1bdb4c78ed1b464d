/*
 * Exercises the drawing context that overlay painters share: its scales, text helpers, panels,
 * opacity layers, text placement, text cache and font choice. Most tests paint on a transparent
 * image and compare pixels, often against the same drawing made with a null cache, which serves as
 * the reference for what a cached text must look like. The cache tests draw the same text several
 * times, because the first drawing fills the cache and later ones read from it. The font tests
 * check that text is first reduced to characters the shipped faces have and then laid out in those
 * faces only.
 */
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"

#include <QtCore/QDirIterator>
#include <QtCore/QPoint>
#include <QtGui/QGlyphRun>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>

#include <gtest/gtest.h>

#include <thread>

namespace quintrel {
namespace {

QImage blankImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // The fill gives every pixel a known value, so alpha above 0 means ink and two images can be
    // compared with ==.
    image.fill(Qt::transparent);
    return image;
}

// The bounding box of pixels with any alpha, or an empty rectangle.
QRect inkBox(const QImage &image)
{
    // Uniting a null rectangle with another gives the other one, so the first inked pixel starts
    // the box and an image without ink leaves it empty.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(OverlayPaintContext, ScaleBasisFollowsTheShorterSide)
{
    // Nothing is painted here; the context needs a painter, but takes its frame size from the
    // argument and not from this 4 by 4 image.
    QImage image = blankImage(4, 4);
    QPainter painter(&image);
    // The basis is the shorter side times 16 / 9: 1080 gives 1920 for landscape and portrait
    // alike, and 2160 gives 3840. A portrait video thus gets elements of the same size as a
    // landscape one.
    for (const auto &[size, basis] : {std::pair {QSizeF(1920, 1080), 1920.0}, {QSizeF(1080, 1920), 1920.0},
             {QSizeF(3840, 2160), 3840.0}}) {
        const OverlayPaintContext context(painter, size);
        EXPECT_DOUBLE_EQ(context.scaleBasis(), basis);
        EXPECT_DOUBLE_EQ(context.referenceFrame().height(), std::min(size.width(), size.height()));
    }
    const OverlayPaintContext context(painter, QSizeF(1920, 1080));
    OverlayRect pill = formulaTopPillRect(1920);
    EXPECT_DOUBLE_EQ(context.pillScale(pill), 1.0);
    // The width grows by 2 and the height by 1.5; the smaller ratio wins, so content scaled by it
    // still fits the pill both ways.
    pill.width *= 2;
    pill.height *= 1.5;
    EXPECT_DOUBLE_EQ(context.pillScale(pill), 1.5);
    // A gauge of 0.061 of the basis has scale 1, so twice that size gives 2.
    EXPECT_DOUBLE_EQ(context.gaugeScale({0, 0, 0.061 * 1920 * 2}), 2.0);
}

TEST(OverlayPaintContext, MetricTextHelpers)
{
    // A text without a separator is its own value and its own label. With two separators the split
    // would be ambiguous, so the value is the whole text, separators included.
    EXPECT_EQ(OverlayPaintContext::metricValueOf(u"128"_qs), u"128"_qs);
    EXPECT_EQ(OverlayPaintContext::metricValueOf(overlayMetricText(u"LAP"_qs, u"3"_qs)), u"3"_qs);
    const QString twoSeparators = overlayMetricText(overlayMetricText(u"a"_qs, u"b"_qs), u"c"_qs);
    EXPECT_EQ(OverlayPaintContext::metricValueOf(twoSeparators), twoSeparators);
    EXPECT_EQ(OverlayPaintContext::metricLabel(u"LAP"_qs), u"LAP"_qs);
    EXPECT_EQ(OverlayPaintContext::metricLabel(overlayMetricText(u"LAP"_qs, u"3"_qs)), u"LAP"_qs);

    using Split = std::pair<QString, std::optional<QString>>;
    // The unit is what follows the space, but only if a value stands before it: " km" has nothing
    // in front and stays whole, with no unit.
    EXPECT_EQ(OverlayPaintContext::splitValueUnitOf(u"128 km/h"_qs), (Split {u"128"_qs, u"km/h"_qs}));
    EXPECT_EQ(OverlayPaintContext::splitValueUnitOf(u"--"_qs), (Split {u"--"_qs, std::nullopt}));
    EXPECT_EQ(OverlayPaintContext::splitValueUnitOf(u" km"_qs), (Split {u" km"_qs, std::nullopt}));

    EXPECT_EQ(OverlayPaintContext::deltaColor(u"-0.412"_qs), QColor::fromRgba(overlay_colors::kGreen));
    EXPECT_EQ(OverlayPaintContext::deltaColor(u"+1.020"_qs), QColor::fromRgba(overlay_colors::kRed));
    // A leading minus is not enough for green: the placeholder "--" has no figure, and an unsigned
    // zero is neither gain nor loss. Callers get no colour for both and must choose their own.
    EXPECT_EQ(OverlayPaintContext::deltaColor(u"--"_qs), std::nullopt);
    EXPECT_EQ(OverlayPaintContext::deltaColor(u"0.000"_qs), std::nullopt);
}

TEST(OverlayPaintContext, BalancedTitleLinesPicksTheNarrowestWiderLine)
{
    // One unit of width a character, so the limits and costs can be counted by hand. The limit
    // only decides whether a title is split: "Short" (5 of 10) stays whole, a single long word has
    // no place to break, and with limit 3 the line "cd ef" is still 5 wide. The doubled space in
    // that title does not survive the split.
    const auto widthOf = [](const QString &text) { return double(text.size()); };
    EXPECT_EQ(balancedTitleLines(u"Short"_qs, widthOf, 10), QStringList {u"Short"_qs});
    EXPECT_EQ(balancedTitleLines(u"Supercalifragilistic"_qs, widthOf, 5), QStringList {u"Supercalifragilistic"_qs});
    // Splits cost 17, 11 and 13: the middle one wins.
    EXPECT_EQ(balancedTitleLines(u"Grand Prix Circuit Nord"_qs, widthOf, 10),
        (QStringList {u"Grand Prix"_qs, u"Circuit Nord"_qs}));
    // "ab cd" | "ef" and "ab" | "cd ef" both cost 5: the earlier split wins.
    EXPECT_EQ(balancedTitleLines(u"ab  cd ef"_qs, widthOf, 3), (QStringList {u"ab"_qs, u"cd ef"_qs}));
}

TEST(OverlayPaintContext, BackgroundPanelClampsOpacityAndHidesWhenInvisible)
{
    QImage image = blankImage(200, 100);
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(200, 100));
        OverlayWidgetBackground hidden;
        hidden.visible = false;
        // Full opacity rules out a faint panel as the reason for an empty pixel: only visible =
        // false can cause it.
        hidden.opacity = 1;
        context.fillBackground({0, 0, 90, 90}, hidden, 0);
        OverlayWidgetBackground overfull;
        overfull.opacity = 1.4;
        context.fillBackground({100, 0, 90, 90}, overfull, 4);
    }
    // Both points are panel centres, so the corner radius has no effect on them. Opacity 1.4 has
    // to act as 1, which leaves exactly the panel colour. The inner block has ended the painter
    // before the pixels are read.
    EXPECT_EQ(qAlpha(image.pixel(45, 45)), 0);
    EXPECT_EQ(image.pixel(145, 45), overlay_colors::kPanel);
}

TEST(OverlayPaintContext, DrawWithOpacityFadesTheWholeStep)
{
    for (const double opacity : {0.0, 0.5, 1.0}) {
        QImage image = blankImage(100, 100);
        {
            QPainter painter(&image);
            const OverlayPaintContext context(painter, QSizeF(100, 100));
            context.drawWithOpacity(
                {10, 10, 50, 50},
                [](const OverlayPaintContext &c) {
                    // Two overlapping fills fade as one picture: the overlap is not darker.
                    c.painter().fillRect(QRectF(10, 10, 40, 40), QColor(255, 0, 0));
                    // At half opacity, fading each fill separately would give the overlap 255 ×
                    // 0.75, about 191. Faded as one layer, it gets 128 like the rest.
                    c.painter().fillRect(QRectF(20, 20, 40, 40), QColor(255, 0, 0));
                },
                opacity);
        }
        const int expected = qRound(255 * opacity);
        // (15, 15) lies in the first fill only, (30, 30) in both, so equal alphas show that the
        // overlap does not add up.
        EXPECT_NEAR(qAlpha(image.pixel(15, 15)), expected, 1) << opacity;
        EXPECT_NEAR(qAlpha(image.pixel(30, 30)), expected, 1) << opacity;
    }
}

TEST(OverlayPaintContext, TextPlacementColourAndAlpha)
{
    QImage image = blankImage(400, 200);
    double width = 0;
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(400, 200));
        OverlayTextOptions options;
        options.right = true;
        options.center = true;
        // The colour has its own alpha of 128 besides the option's 0.5. The two are not
        // multiplied, which would give 64: the strongest ink measured below is about 128.
        options.color = QColor(0, 0, 255, 128);
        options.alpha = 0.5;
        width = context.drawLabel(u"HHHH"_qs, QPointF(300, 20), 30, options);
    }
    ASSERT_GT(width, 0);
    const QRect box = inkBox(image);
    // Right-aligned although centred too; the text lies left of the offset.
    EXPECT_LE(box.right(), 300);
    // The returned width tells how far left the text may reach; two pixels are left for
    // antialiasing and rounding.
    EXPECT_GT(box.left(), 300 - width - 2);
    // Without baseline or middle, the offset's y is the top of the text, so no ink may lie above
    // 20.
    EXPECT_GE(box.top(), 20);
    int maxAlpha = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(image.pixel(x, y)));
    EXPECT_NEAR(maxAlpha, 128, 2);
    const QColor inkColour = QColor::fromRgba(image.pixel(box.center()));
    EXPECT_EQ(inkColour.red(), 0);

    // Baseline wins over middle: the ink of "H" ends at the baseline.
    QImage second = blankImage(400, 200);
    {
        QPainter painter(&second);
        const OverlayPaintContext context(painter, QSizeF(400, 200));
        OverlayTextOptions options;
        options.baseline = true;
        options.middle = true;
        context.drawValue(u"H"_qs, QPointF(50, 100), 40, options);
    }
    // A baseline at y 100 is the lower edge of pixel row 99, and an "H" has nothing below it.
    // Centred on 100 instead, the letter would reach well past that row.
    EXPECT_NEAR(inkBox(second).bottom(), 99, 1);
}

// Texts drawn from the cache, the first time and again, give the pixels and widths of texts laid
// out afresh: fractional and negative origins, every anchor, spaced labels, other scripts, and
// translated and transformed painters.
TEST(OverlayPaintContext, CachedTextsPaintTheSamePixels)
{
    // The label flag chooses between drawLabel and drawValue, which use different type settings;
    // the transform is set on the painter before any text is drawn.
    struct Case {
        QString text;
        QPointF offset;
        double size;
        bool label;
        OverlayTextOptions options;
        QTransform transform;
    };
    OverlayTextOptions right;
    right.right = true;
    right.middle = true;
    right.color = QColor::fromRgba(overlay_colors::kGreen);
    OverlayTextOptions centre;
    centre.center = true;
    centre.alpha = 0.4;
    OverlayTextOptions baseline;
    baseline.baseline = true;
    OverlayTextOptions outlined;
    outlined.outlined = true;
    // Offsets have fractions because glyph pixels depend on the position within a pixel, which a
    // cached text must reproduce. In the rotated case the anchor (50.5, 50.5) is first moved to
    // (-69.5, 130.5) and then turned to (130.5, 69.5), so the text stays inside the 400 by 200
    // image.
    const QList<Case> cases {
        {u"1:13.48"_qs, {20.3, 17.77}, 23.4, false, {}, {}},
        {u"-0.00"_qs, {380.015625, 60.5}, 18.9, false, right, {}},
        {u"LAP TIME"_qs, {200.7, 90.2}, 14.1, true, centre, {}},
        {u"KM/H"_qs, {-3.3, 14.9}, 31, true, baseline, {}},
        {u"\u0627\u0644\u0644\u0641\u0629 12"_qs, {40.4, 120.1}, 20, true, {}, {}},
        {u"\u30e9\u30c3\u30d7 3 \u0e23\u0e2d\u0e1a"_qs, {150.9, 140.6}, 17.3, true, right, {}},
        {u"0.31 g"_qs, {100.2, 40.1}, 19, false, outlined, {}},
        {u"HR"_qs, {50.5, 50.5}, 21, true, centre, QTransform().rotate(-90).translate(-120, 80)},
        {u"142"_qs, {70.25, 30.1}, 22, false, {}, QTransform::fromTranslate(0.3, 2)},
        {u"2:01.07"_qs, {-4.7, 20.9}, 19.5, false, centre, QTransform::fromTranslate(31.55, -3.125)},
        {u"P3"_qs, {12.2, 40.4}, 16, true, right, QTransform::fromTranslate(-7, 13)},
    };
    const auto paint = [&](OverlayTextCache *cache, const Case &c, double *width) {
        QImage image = blankImage(400, 200);
        QPainter painter(&image);
        // as the overlay painter paints: the cache serves left-to-right painting only
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.setTransform(c.transform);
        const OverlayPaintContext context(painter, QSizeF(400, 200), cache);
        *width = c.label ? context.drawLabel(c.text, c.offset, c.size, c.options)
                         : context.drawValue(c.text, c.offset, c.size, c.options);
        painter.end();
        return image;
    };
    // One cache serves all the cases, so a text stored for one size, style or transform must not
    // be handed out for another.
    OverlayTextCache cache;
    for (const Case &c : cases) {
        double expectedWidth = 0;
        const QImage expected = paint(nullptr, c, &expectedWidth);
        // Without ink the comparisons below would pass on two blank images.
        ASSERT_FALSE(inkBox(expected).isEmpty()) << c.text.toStdString();
        // The first pass fills the cache and the second draws from it; both must match the
        // uncached image and its width exactly.
        for (int pass = 0; pass < 2; ++pass) {
            double width = 0;
            EXPECT_EQ(paint(&cache, c, &width), expected) << c.text.toStdString() << " pass " << pass;
            EXPECT_EQ(width, expectedWidth) << c.text.toStdString();
        }
    }
}

// A text drawn again and again at one place over the same pixels is copied in from its earlier
// drawing: every pass, and every pass over other pixels, looks as drawing it afresh does.
TEST(OverlayPaintContext, TextsRedrawnInPlaceArePixelForPixelTheDrawnOnes)
{
    struct Case {
        QString text;
        QPointF offset;
        double size;
        bool label;
        OverlayTextOptions options;
    };
    OverlayTextOptions faint;
    faint.alpha = 0.55;
    faint.color = QColor::fromRgba(overlay_colors::kAmber);
    OverlayTextOptions right;
    right.right = true;
    right.middle = true;
    const QList<Case> cases {
        {u"1:13.48"_qs, {20.3, 17.77}, 23.4, false, {}},
        {u"-0.31"_qs, {390.6, 60.5}, 18.9, false, right},
        {u"WjgqQ|"_qs, {10.1, 150.2}, 64, false, faint},
        {u"\u0627\u0644\u0644\u0641\u0629 12"_qs, {40.4, 120.1}, 20, true, {}},
        {u"\u30e9\u30c3\u30d7 3"_qs, {150.9, 140.6}, 27.3, true, right},
        // at the image's edges the glyphs are cut as drawing cuts them
        {u"188"_qs, {-6.2, -4.9}, 30, false, {}},
        {u"LAP"_qs, {385.4, 190.3}, 26, true, {}},
    };
    // Builds a busy backdrop in which some pixels are transparent and the others have alpha 200,
    // so blended glyph edges depend on what lies beneath. The seed changes colours and moves the
    // holes: at (1, 2) seed 0 gives 2 % 3 = 2, a filled pixel, while seed 7 gives 9 % 3 = 0, a
    // hole. Colours are premultiplied first because setPixel stores the value as given in this
    // format.
    const auto background = [](int seed) {
        QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qPremultiply(qRgba((x * 3 + seed) & 0xFF, (y * 5) & 0xFF, (x + y + seed) & 0xFF,
                                                        (x * y + seed) % 3 == 0 ? 0 : 200)));
        return image;
    };
    const auto paint = [&](OverlayTextCache *cache, const Case &c, int seed) {
        QImage image = background(seed);
        QPainter painter(&image);
        painter.setLayoutDirection(Qt::LeftToRight);
        const OverlayPaintContext context(painter, QSizeF(400, 200), cache);
        if (c.label)
            context.drawLabel(c.text, c.offset, c.size, c.options);
        else
            context.drawValue(c.text, c.offset, c.size, c.options);
        painter.end();
        return image;
    };
    for (const Case &c : cases) {
        // A new cache for each case starts the count of repeated drawings afresh, so no earlier
        // text helps.
        OverlayTextCache cache;
        const QImage drawn = paint(nullptr, c, 0);
        // The text must change the backdrop, or every comparison below would hold without any
        // drawing.
        ASSERT_NE(drawn, background(0)) << c.text.toStdString();
        // Several passes are needed: the early ones may still draw the glyphs, and later ones can
        // copy the stored pixels. None may differ from the uncached drawing.
        for (int pass = 0; pass < 4; ++pass)
            EXPECT_EQ(paint(&cache, c, 0), drawn) << c.text.toStdString() << " pass " << pass;
        // The cache now holds a picture blended over seed 0. Pasting it over seed 7 would carry
        // the old backdrop along, so the cache has to notice that the pixels beneath have changed.
        EXPECT_EQ(paint(&cache, c, 7), paint(nullptr, c, 7)) << c.text.toStdString() << " over other pixels";
        EXPECT_EQ(paint(&cache, c, 0), drawn) << c.text.toStdString() << " back over the first pixels";
    }
}

// Cached texts under a whole-pixel translation are the untranslated pixels moved, and a fading
// element's texts (painted into a translated layer) look as they do without the cache.
TEST(OverlayPaintContext, CachedTextsUnderATranslationAreTheUntranslatedPixelsMoved)
{
    // The cache is shared by all the drawings below, so the shifted ones meet texts already stored
    // at the untranslated place.
    OverlayTextCache cache;
    const auto paint = [&](OverlayTextCache *textCache, QPointF shift, double opacity) {
        QImage image = blankImage(300, 160);
        QPainter painter(&image);
        painter.setLayoutDirection(Qt::LeftToRight);
        painter.translate(shift);
        const OverlayPaintContext context(painter, QSizeF(300, 160), textCache);
        context.drawWithOpacity({10, 10, 150, 80}, [](const OverlayPaintContext &c) {
            c.drawValue(u"1:13.48"_qs, QPointF(20.3, 17.77), 23.4);
            c.drawLabel(u"LAP 4"_qs, QPointF(60.6, 60.2), 14.1);
        }, opacity);
        painter.end();
        return image;
    };
    const QImage untranslated = paint(&cache, {}, 1.0);
    const QRect ink = inkBox(untranslated);
    ASSERT_FALSE(ink.isEmpty());
    // Whole-pixel shifts keep each glyph's position within its pixel, so its antialiasing stays
    // the same and an exact comparison is fair. The element's box of 10 to 160 by 10 to 90 stays
    // inside the 300 by 160 image: (-9, 50) moves it to 1 to 151 by 60 to 140.
    for (const QPoint shift : {QPoint(37, 21), QPoint(-9, 50)}) {
        const QImage moved = paint(&cache, shift, 1.0);
        EXPECT_EQ(moved.copy(ink.translated(shift)), untranslated.copy(ink)) << shift.x() << "," << shift.y();
        // The copy compares only the ink's own area; equal boxes also rule out stray pixels
        // elsewhere.
        EXPECT_EQ(inkBox(moved), ink.translated(shift));
    }
    // At 0.6 the texts go through a layer with an origin of its own, so cached positions must be
    // right there too. The second pass repeats it with the layer's texts already in the cache.
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(paint(&cache, {5, 3}, 0.6), paint(nullptr, {5, 3}, 0.6)) << "pass " << pass;
}

TEST(OverlayPaintContext, ATextCacheUsedOnAnotherThreadShapesItsTextsThereAgain)
{
    // Shaped glyphs hold the font engine of the thread that shaped them; drawing them on another
    // thread races that thread's own painting.
    const auto paint = [](OverlayTextCache &cache) {
        QImage image = blankImage(200, 80);
        QPainter painter(&image);
        painter.setLayoutDirection(Qt::LeftToRight);
        const OverlayPaintContext context(painter, QSizeF(200, 80), &cache);
        context.drawValue(u"142"_qs, {20, 20}, 30, {});
        painter.end();
        return image;
    };
    OverlayTextCache cache;
    const QImage here = paint(cache);
    // The same key is used for each lookup, so they reach the same cached font; make only supplies
    // a QFont when the cache has none for the key.
    const OverlayTextCache::FontKey key{30, u"any"_qs, 400, std::nullopt, 96};
    const auto make = [] { return QFont(); };
    OverlayTextCache::glyphsOf(cache.font(key, make, nullptr), u"142"_qs, cache.text(cache.font(key, make, nullptr), u"142"_qs, nullptr),
                               nullptr);
    // This thread must hold shaped glyphs first; otherwise finding none on the other thread would
    // prove nothing.
    ASSERT_TRUE(cache.text(cache.font(key, make, nullptr), u"142"_qs, nullptr).glyphs);
    QImage there;
    // Starts as true so that the check fails unless the thread really looked and found no glyphs.
    bool shapedBefore = true;
    std::thread([&] {
        // This is the cache's first use on the new thread. The text is looked up again, but glyphs
        // shaped elsewhere must be gone before painting starts.
        shapedBefore = cache.text(cache.font(key, make, nullptr), u"142"_qs, nullptr).glyphs.has_value();
        there = paint(cache);
    }).join();
    // Read only after join(), which makes the thread's writes to both variables visible here.
    EXPECT_FALSE(shapedBefore);
    EXPECT_EQ(there, here);
    // Back on the first thread its old glyphs have not returned: changing threads drops them for
    // good and does not merely hide them.
    EXPECT_FALSE(cache.text(cache.font(key, make, nullptr), u"142"_qs, nullptr).glyphs);
}

TEST(OverlayPaintContext, PackagedTypefacesAreFound)
{
    QImage image = blankImage(4, 4);
    QPainter painter(&image);
    const OverlayPaintContext context(painter, QSizeF(1920, 1080));
    QFont font;
    font.setFamilies(overlayFontFamilies(kOverlayLabelFamily));
    // QFontInfo names the face really in use, not the one asked for, so a typeface that failed to
    // load would show up as its substitute.
    EXPECT_TRUE(QFontInfo(font).family().contains(u"Chakra Petch"_qs)) << QFontInfo(font).family().toStdString();
    EXPECT_GT(context.measureLabel(u"LAP"_qs, 20), 0);
    EXPECT_EQ(context.measure(QString(), 20), 0);
}

// French groups figures with a narrow no-break space, which no shipped face has: the overlay
// draws and measures it as a no-break space, never in a face of the machine's own.
TEST(OverlayPaintContext, AFigureGroupedWithANarrowSpaceIsDrawnWithTheShippedFaces)
{
    // Measures and draws through the same context, as both ways must replace the space alike: if
    // only the drawing did, text placed by its measured width would sit wrongly.
    const auto paint = [](const QString &text, double *width) {
        QImage image = blankImage(240, 60);
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(240, 60));
        *width = context.measure(text, 24);
        context.drawValue(text, {10, 10}, 24, {});
        painter.end();
        return image;
    };
    double narrowWidth = 0, plainWidth = 0;
    const QImage narrow = paint(QStringLiteral("7\u202F500"), &narrowWidth);
    const QImage plain = paint(QStringLiteral("7\u00A0500"), &plainWidth);
    EXPECT_EQ(narrow, plain);
    EXPECT_EQ(narrowWidth, plainWidth);
    // The replacement changes this one character and leaves the digits and the comma alone.
    EXPECT_EQ(overlayDrawableText(QStringLiteral("1\u202F234,5")), QStringLiteral("1\u00A0234,5"));
}

// Whatever the text holds, each face it is laid out in is a face the program ships, in a weight
// it ships: a character or weight none of them has would reach for a face of the machine's own,
// and an exported video would then differ from machine to machine.
TEST(OverlayPaintContext, TextInAnyScriptIsLaidOutInShippedFacesOnly)
{
    QImage image = blankImage(4, 4);
    QPainter painter(&image);
    const OverlayPaintContext context(painter, QSizeF(1920, 1080));
    QSet<QString> shipped;
    QDirIterator files(u":/overlay_fonts/fonts"_qs, {u"*.ttf"_qs}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        // The size 12 is arbitrary, as only the names are read. Family and style are joined into
        // one key, so a shipped family in a weight that was not shipped still counts as foreign.
        const QRawFont face(files.next(), 12);
        shipped << face.familyName() + u'/' + face.styleName();
    }
    const QString texts[] = {
        u"LAP 12 \u2013 1:23.456 \u00B0 \u2026 \u20AC"_qs,
        u"\u041A\u0440\u0443\u0433 \u0393\u03CD\u03C1\u03BF\u03C2"_qs,
        u"\u062D\u0644\u0628\u0629 \u0627\u0644\u0628\u062D\u0631\u064A\u0646"_qs,
        u"\u0E2A\u0E19\u0E32\u0E21\u0E0A\u0E49\u0E32\u0E07"_qs,
        u"\u9234\u9E7F\u30B5\u30FC\u30AD\u30C3\u30C8 \u4E0A\u6D77\u8D5B\u8F66\u573A"_qs,
        // Hebrew, stars, ticks, a flag and a Hebrew point: no shipped face has them
        u"\u05E9\u05DC\u05D5\u05DD \u2605 \u2713 \U0001F3C1 a\u05B8 \u2068x\u2069"_qs,
    };
    // Both families in both weights with six texts make 24 layouts, since a face may be missing
    // for just one of these combinations.
    for (const QString &family : {kOverlayValueFamily, kOverlayLabelFamily}) {
        for (const int weight : {600, 700}) {
            QFont font;
            font.setFamilies(overlayFontFamilies(family));
            font.setPixelSize(24);
            font.setWeight(QFont::Weight(weight));
            for (const QString &text : texts) {
                SCOPED_TRACE((family + u' ' + QString::number(weight) + u' ' + text).toStdString());
                // Layout must use the filtered text. Given the raw one, Qt would look for a face
                // on the machine for each character the shipped faces lack. Such a character
                // becomes U+FFFD, while a combining point is removed and leaves its bare letter.
                const QString drawn = overlayDrawableText(text);
                QTextLayout layout(drawn, font);
                layout.beginLayout();
                // No line width is set, so this single line takes the whole text.
                const QTextLine line = layout.createLine();
                layout.endLayout();
                int glyphs = 0;
                // Qt starts a new glyph run wherever the face changes, so going through the runs
                // finds each face used, including one chosen for a single character.
                for (const QGlyphRun &run : line.glyphRuns()) {
                    const QString face = run.rawFont().familyName() + u'/' + run.rawFont().styleName();
                    EXPECT_TRUE(shipped.contains(face)) << face.toStdString();
                    glyphs += int(run.glyphIndexes().size());
                }
                // A line without runs would skip the check above, so some glyphs must have been
                // counted.
                EXPECT_GT(glyphs, 0);
            }
        }
    }
    // What no face draws is shown as one replacement sign each, never dropped unseen.
    EXPECT_EQ(overlayDrawableText(u"\u05E9 \U0001F3C1 a\u05B8"_qs), u"\uFFFD \uFFFD a"_qs);
    // Arabic, Japanese and Thai letters are covered by the shipped faces and must pass unchanged;
    // filtering them would lose readable names.
    EXPECT_EQ(overlayDrawableText(u"Spa \u062D \u9234 \u0E2A"_qs), u"Spa \u062D \u9234 \u0E2A"_qs);
    // The star is measured as its replacement sign, so it still takes up room in a label.
    EXPECT_GT(context.measureLabel(u"\u2605"_qs, 20), 0);
}

} // namespace
} // namespace quintrel
