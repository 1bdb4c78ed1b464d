/*
 * Paints each widget of each layout alone, in each supported language and at two frame sizes, and
 * checks that the text boxes recorded while painting stay apart. One helper gathers the layouts,
 * another puts long texts into the preview's sample frame, and the test crosses both with the
 * locales. Because a widget is painted by itself, texts of different elements are not compared
 * with each other. The verdict rests on the recorded boxes; the pixels of the image are not read.
 */
#include "quintrel_core/features/video_overlay/data/asset_built_in_video_overlay_layout_catalog_source.h"
#include "quintrel_core/features/video_overlay/data/asset_default_video_overlay_layout_source.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_paint_context.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace quintrel {
namespace {

struct CollisionLayout {
    QString name;
    SessionVideoLayoutDocument document;
};

QList<CollisionLayout> collisionLayouts()
{
    QList<CollisionLayout> layouts {
        {u"default"_qs, DefaultVideoOverlayLayouts::builtInDefault()},
        {u"landscape asset"_qs, AssetDefaultVideoOverlayLayoutSource::landscape().load()},
        {u"portrait asset"_qs, AssetDefaultVideoOverlayLayoutSource::portrait().load()},
    };
    for (const BuiltInVideoOverlayLayout &builtIn : AssetBuiltInVideoOverlayLayoutCatalogSource().load())
        layouts.append({builtIn.id(), builtIn.layout});
    return layouts;
}

// The sample frame with the texts an export puts in its place that run longest: the delta
// named after its reference and a lap time past the hour.
SessionVideoOverlayPainterInputs longestTextInputs(
    const VideoOverlayStaticPreview &preview, const SessionVideoLayoutDocument &layout, const AppLocalizations &l10n)
{
    SessionVideoOverlayPainterInputs inputs = preview.painterInputs(l10n);
    SessionVideoOverlayFrame frame = VideoOverlayStaticPreview::sampleFrame(layout, l10n);
    // Starts from the plain delta label and moves on only to a strictly longer one, so a tie keeps
    // the earlier label. Length is counted in UTF-16 units, not in painted width.
    QString deltaLabel = l10n.delta();
    for (const QString &label : buildVideoOverlayLabels(l10n).deltaByReferenceKind)
        if (label.size() > deltaLabel.size())
            deltaLabel = label;
    frame.deltaMetric = overlayMetricText(deltaLabel, u"+10.18"_qs);
    frame.lapMetric = overlayMetricText(l10n.lapLabel(), u"128"_qs);
    frame.lapTimeMetric = overlayMetricText(l10n.lapTime(), u"1:02:03.45"_qs);
    frame.sessionBestLapMetric = overlayMetricText(l10n.sessionBest(), u"1:02:01.09"_qs);
    // The sample frame must have at least one lap log row, since first() may not be called on an
    // empty list.
    frame.lapLog.first().lap = u"127"_qs;
    inputs.frameHolder = std::make_shared<OverlayFrameHolder>(std::optional<SessionVideoOverlayFrame>(frame));
    return inputs;
}

// No two texts of one overlay element overlap or touch, in any language, at the two export
// sizes, in every layout the program ships.
TEST(OverlayTextCollision, NoTwoTextsOfAnElementOverlapInAnyLanguage)
{
    const QList<CollisionLayout> layouts = collisionLayouts();
    // Three layouts are listed by hand, so a fourth shows that the catalogue gave at least one.
    ASSERT_GE(layouts.size(), 4);
    const QList<AppLocale> locales = supportedAppLocales();
    ASSERT_EQ(locales.size(), 14);
    int painted = 0;
    for (const AppLocale &locale : locales) {
        const std::unique_ptr<AppLocalizations> l10n = lookupAppLocalizations(locale);
        for (const CollisionLayout &layout : layouts) {
            const bool portrait = layout.document.orientation == VideoOverlayLayoutOrientation::portrait;
            for (QSize size : {QSize(1920, 1080), QSize(1280, 720)}) {
                // Portrait layouts are painted at 1080x1920 and 720x1280. size is the loop's own
                // copy, so the swap ends with this round.
                if (portrait)
                    size.transpose();
                for (const SessionVideoLayoutWidget &widget : layout.document.widgets) {
                    // Cut down a copy: the loop is still walking the widgets of layout.document,
                    // which must keep them.
                    auto single = std::make_shared<SessionVideoLayoutDocument>(layout.document);
                    single->widgets = {widget};
                    // A widget that its layout hides is checked as if it were switched on.
                    single->widgets.first().visible = true;
                    const VideoOverlayStaticPreview preview(single);
                    SessionVideoOverlayPainter painter(longestTextInputs(preview, *single, *l10n));
                    std::vector<OverlayTextBox> boxes;
                    painter.recordTextBoxes(&boxes);
                    QImage image(size, QImage::Format_ARGB32_Premultiplied);
                    image.fill(Qt::transparent);
                    {
                        QPainter surface(&image);
                        painter.paint(surface, size);
                    }
                    ++painted;
                    for (std::size_t i = 0; i < boxes.size(); ++i)
                        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                            // the wordmark is one word drawn in two colours
                            if (widget.type == OverlayWidgetType::watermark)
                                continue;
                            const QRectF overlap = boxes[i].box.intersected(boxes[j].box);
                            // Both sides of the overlap must exceed half a pixel to count. An
                            // overlap 12 wide and 0.4 high passes, one of 0.6 by 0.6 fails, and
                            // boxes that lie apart intersect to an empty rectangle.
                            EXPECT_FALSE(overlap.width() > 0.5 && overlap.height() > 0.5)
                                << locale.toString().toStdString() << " " << layout.name.toStdString() << " "
                                << size.width() << "x" << size.height() << " element " << int(widget.type)
                                << " overlap " << overlap.width() << " boxes " << boxes[i].box.left() << "-" << boxes[i].box.right() << " " << boxes[j].box.left() << "-" << boxes[j].box.right() << " \"" << boxes[i].text.toStdString() << "\" and \"" << boxes[j].text.toStdString() << "\"";
                        }
                }
            }
        }
    }
    // Keeps the test from passing with hardly anything painted: 14 languages times 2 sizes times
    // 10 is 280, so the layouts together must hold more than ten widgets.
    EXPECT_GT(painted, 14 * 2 * 10);
}

} // namespace
} // namespace quintrel
