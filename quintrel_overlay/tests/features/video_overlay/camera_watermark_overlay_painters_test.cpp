/*
 * Checks the camera and watermark painters by drawing on small transparent images and reading the
 * pixels back. Panel, border and wordmark are tested directly through drawChrome; the camera label
 * is tested through the whole SessionVideoOverlayPainter, by comparing two drawings that should or
 * should not be equal. Comparing drawings keeps the label tests independent of fonts and exact
 * colours.
 */
#include "quintrel_overlay/features/video_overlay/presentation/painter/camera_watermark_overlay_painters.h"

#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(CameraOverlayPainter, HiddenBackgroundStillShowsPanelBorderAndLabel)
{
    SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayBoundsPlacement {0, 0, 1, 1});
    camera.background.visible = false;
    camera.cameraConfig.sourceId = u"helmet"_qs;
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before alpha values can mean
    // anything.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(image.size()));
        CameraOverlayPainter().drawChrome(context, camera, u"Helmet"_qs);
    }
    // 0.35 * 255 is 89.25, so an alpha of 88 to 90 passes. The point lies in the lower left, away
    // from the label and the border.
    EXPECT_NEAR(qAlpha(image.pixel(20, 100)), qRound(0.35 * 255), 1);
    // The teal border along the top edge.
    const QRgb border = image.pixel(100, 0);
    // Compares channels instead of an exact colour, so the border may change shade as long as it
    // stays clearly greener than red.
    EXPECT_GT(qGreen(border), qRed(border) + 60);
    // Counts bright pixels in the box where the label is expected. One is enough, as the glyph
    // shapes depend on the installed font.
    int light = 0;
    for (int x = 40; x < 160; ++x)
        for (int y = 80; y < 110; ++y)
            light += qGreen(image.pixel(x, y)) > 200;
    EXPECT_GT(light, 0);
}

TEST(CameraOverlayPainter, UnresolvedSourceShowsTheRawId)
{
    // Draws one camera filling the image and returns the picture; only the resolver and the source
    // id vary between calls.
    const auto paintWith = [](std::shared_ptr<const OverlayCameraLabelResolver> resolver, const QString &sourceId) {
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayBoundsPlacement {0, 0, 1, 1});
        camera.cameraConfig.sourceId = sourceId;
        auto layout = std::make_shared<SessionVideoLayoutDocument>(u"t"_qs);
        layout->widgets = {camera};
        SessionVideoOverlayPainterInputs inputs;
        inputs.layout = layout;
        inputs.cameraSourceLabelResolver = std::move(resolver);
        SessionVideoOverlayPainter overlay(inputs);
        QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        overlay.paint(painter, image.size());
        return image;
    };
    const auto resolver = std::make_shared<const OverlayCameraLabelResolver>([](const QString &id) -> std::optional<QString> {
        return id == u"gopro" ? std::optional<QString>(u"Front"_qs) : std::nullopt;
    });
    // The resolver has no name for this id, so the picture must equal the one drawn without a
    // resolver.
    EXPECT_EQ(paintWith(resolver, u"rear"_qs), paintWith(nullptr, u"rear"_qs));
    // The counterpart: a known id must change the picture, otherwise a painter that ignored its
    // resolver would pass the check above.
    EXPECT_NE(paintWith(resolver, u"gopro"_qs), paintWith(nullptr, u"gopro"_qs));
}

TEST(CameraOverlayPainter, ASourceTheSessionDidNotRecordIsWordedSo)
{
    const auto paintWith = [](const QString &sourceId, std::shared_ptr<const QSet<QString>> recorded,
                               std::shared_ptr<const OverlayCameraLabelResolver> resolver) {
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayBoundsPlacement {0, 0, 1, 1});
        camera.cameraConfig.sourceId = sourceId;
        auto layout = std::make_shared<SessionVideoLayoutDocument>(u"t"_qs);
        layout->widgets = {camera};
        SessionVideoOverlayPainterInputs inputs;
        inputs.layout = layout;
        inputs.cameraSourceLabelResolver = std::move(resolver);
        // Appends a fixed text, so that the expected label can be spelled out in the cases below.
        inputs.cameraUnavailableLabelBuilder = std::make_shared<const OverlayCameraUnavailableLabelBuilder>(
            [](const QString &label) { return label + u" not here"_qs; });
        inputs.recordedCameraSourceIds = std::move(recorded);
        SessionVideoOverlayPainter overlay(inputs);
        QImage image(300, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        overlay.paint(painter, image.size());
        return image;
    };
    // A resolver that words the label as the builder would: the reference drawing.
    const auto saying = [](const QString &text) {
        return std::make_shared<const OverlayCameraLabelResolver>([text](const QString &) { return std::optional<QString>(text); });
    };
    // Names every id "Front", so the cases differ only in whether the source counts as recorded.
    const auto named = saying(u"Front"_qs);
    const auto recorded = std::make_shared<const QSet<QString>>(QSet<QString> {u"gopro"_qs});
    // A null set means that the recordings are unknown, and the label stays plain. With a set
    // holding only gopro, dji becomes "Front not here" while gopro remains "Front".
    const struct {
        const char *name;
        QString source;
        std::shared_ptr<const QSet<QString>> recorded;
        QString drawn;
    } cases[] = {
        {"unknown recordings", u"dji"_qs, nullptr, u"Front"_qs},
        {"recorded", u"gopro"_qs, recorded, u"Front"_qs},
        {"not recorded", u"dji"_qs, recorded, u"Front not here"_qs},
    };
    // The reference passes no recorded set and gets the final text straight from its resolver, so
    // the builder has no part in it.
    for (const auto &c : cases)
        EXPECT_EQ(paintWith(c.source, c.recorded, named), paintWith(c.source, nullptr, saying(c.drawn))) << c.name;

    // The painter repaints when the recorded sources change.
    SessionVideoOverlayPainterInputs before;
    // The two inputs differ in the recorded set alone, so the repaint can only come from that
    // field.
    SessionVideoOverlayPainterInputs after = before;
    after.recordedCameraSourceIds = recorded;
    EXPECT_TRUE(SessionVideoOverlayPainter(after).shouldRepaint(SessionVideoOverlayPainter(before)));
}

TEST(WatermarkOverlayPainter, DefaultBackgroundBecomesItsOwnAndTheWordmarkFits)
{
    OverlayWidgetBackground layoutDefault;
    // A background equal to the layout default is taken as not chosen and replaced by the
    // watermark's own values.
    EXPECT_EQ(WatermarkOverlayPainter::effectiveBackground(layoutDefault), (OverlayWidgetBackground {true, 0.58, 0.16}));
    OverlayWidgetBackground changed;
    // One changed field is enough to count as a choice, and the whole background is then kept as
    // it is.
    changed.opacity = 0.9;
    EXPECT_EQ(WatermarkOverlayPainter::effectiveBackground(changed), changed);

    // A narrow element: the wordmark's ink stays inside the element.
    SessionVideoLayoutWidget mark(OverlayWidgetType::watermark, OverlayBoundsPlacement {0.4, 0.4, 0.1, 0.2});
    // Without the panel, the painted pixels belong to the wordmark and can be measured as ink.
    mark.background.visible = false;
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        const OverlayPaintContext context(painter, QSizeF(image.size()));
        WatermarkOverlayPainter().drawChrome(context, mark);
    }
    // Starts as a null rectangle; each painted pixel is united into it, which leaves the bounding
    // box of the ink.
    QRect ink;
    bool accent = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                ink |= QRect(x, y, 1, 1);
                accent = accent || qGreen(image.pixel(x, y)) > qRed(image.pixel(x, y)) + 40;
            }
    EXPECT_TRUE(accent);
    // The element spans 0.4 * 400 = 160 to 200 across. Its last column is 199, so the right limit
    // leaves one column for smoothed edges. Only the horizontal fit is checked.
    EXPECT_GE(ink.left(), 160);
    EXPECT_LE(ink.right(), 200);
}

} // namespace
} // namespace quintrel
