/*
 * Checks the sample data and the painter that a static layout preview provides, without any
 * recorded session. The first tests read the sample frame and track texts for small hand-made
 * layouts; the later ones build a painter from a layout and paint into images. Most image tests
 * compare two complete paintings that must agree pixel for pixel, with a shared or separate text
 * cache, or under opposite layout directions. They need no reference pictures, so a deliberate
 * change of design does not break those comparisons.
 */
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"

#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"
#include "quintrel_l10n/l10n/generated/app_localizations_ar.h"
#include "quintrel_l10n/l10n/generated/app_localizations_de.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

SessionVideoLayoutWidget staticPreviewWidget(OverlayWidgetType type, double x, double y, double w, double h)
{
    SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement {x, y, w, h});
    return widget;
}

// Makes one metric widget per id, all at the same place, as the tests read the frame's data and
// never paint this layout. Repeated ids are kept, so a caller can check how duplicates are
// treated.
SessionVideoLayoutDocument channelLayout(const QStringList &channelIds)
{
    SessionVideoLayoutDocument layout(u"channels"_qs);
    for (const QString &id : channelIds) {
        SessionVideoLayoutWidget widget = staticPreviewWidget(OverlayWidgetType::metricValue, 0.1, 0.1, 0.2, 0.1);
        widget.channelId = id;
        layout.widgets.append(widget);
    }
    return layout;
}

// Takes everything after the first separator, so a value that holds the separator itself would
// come back whole. labelOf takes the field before it.
QString valueOf(const QString &metric) { return metric.section(kOverlayMetricSeparator, 1); }
QString labelOf(const QString &metric) { return metric.section(kOverlayMetricSeparator, 0, 0); }

TEST(VideoOverlayStaticPreview, SampleFrameHasTheFixedValuesInTheCatalogueLanguage)
{
    const AppLocalizationsEn en;
    const AppLocalizationsDe de;
    const SessionVideoLayoutDocument layout(u"empty"_qs);
    const SessionVideoOverlayFrame english = VideoOverlayStaticPreview::sampleFrame(layout, en);
    const SessionVideoOverlayFrame german = VideoOverlayStaticPreview::sampleFrame(layout, de);

    EXPECT_EQ(english.speedMetric, overlayMetricText(en.speed(), u"124 kph"_qs));
    EXPECT_EQ(english.cornerMetric, overlayMetricText(u"CORNER"_qs, u"T3"_qs));
    // The sample has 11 sectors, more than a usual lap, and the progress label belongs to sector
    // 10.
    EXPECT_EQ(english.sectorComparisons.comparison.statuses.size(), 11);
    EXPECT_EQ(english.sectorProgress.sectorLabel, en.sectorLabel(10));
    EXPECT_EQ(english.lapLog.size(), 5);
    EXPECT_TRUE(english.channelMetrics.isEmpty());

    // A language change relabels every metric and keeps every value.
    EXPECT_EQ(labelOf(german.speedMetric), de.speed());
    EXPECT_EQ(labelOf(*german.heartRateMetric), de.heartRateLabel());
    for (const auto &[a, b] : {std::pair {english.speedMetric, german.speedMetric},
             {english.lapTimeMetric, german.lapTimeMetric}, {*english.gearMetric, *german.gearMetric}}) {
        // Holds only for metrics whose English and German labels differ. A metric added to this
        // list needs such a label, or the test fails though the sample is right.
        EXPECT_NE(labelOf(a), labelOf(b));
        EXPECT_EQ(valueOf(a), valueOf(b));
    }
    // Equal without any label stripped, so the lap log must carry no text that depends on the
    // language.
    EXPECT_EQ(english.lapLog, german.lapLog);
}

TEST(VideoOverlayStaticPreview, ChannelReadingsFollowTheRecordedUnit)
{
    const AppLocalizationsEn en;
    // Oil temperature is asked for twice, so five widgets must give four readings: one per
    // distinct id, in the order of first appearance.
    const auto frame = VideoOverlayStaticPreview::sampleFrame(
        channelLayout({u"recorded.oilTemperature"_qs, u"recorded.batteryVoltage"_qs, u"recorded.yawRate"_qs,
            u"can.oil_pressure"_qs, u"recorded.oilTemperature"_qs}),
        en);
    ASSERT_EQ(frame.channelMetrics.size(), 4);
    // The recorded channels get a catalogue label and a value with its unit. The can id has
    // neither: its label is the id without the prefix and with the underscore as a space, and its
    // value is the bare number.
    const QList<std::pair<QString, QString>> expected {
        {u"recorded.oilTemperature"_qs, overlayMetricText(en.canBusTargetOilTemperature(), u"92°C"_qs)},
        {u"recorded.batteryVoltage"_qs, overlayMetricText(en.batteryVoltage(), u"13.8 V"_qs)},
        {u"recorded.yawRate"_qs, overlayMetricText(en.recordedChannelYawRate(), u"12.5 deg/s"_qs)},
        {u"can.oil_pressure"_qs, overlayMetricText(u"oil pressure"_qs, u"4.2"_qs)},
    };
    EXPECT_EQ(frame.channelMetrics, expected);
}

TEST(VideoOverlayStaticPreview, TrackTextsOnlyForLayoutsThatShowThem)
{
    const AppLocalizationsEn en;
    // A layout without widgets asks for no track texts, so the result is empty rather than a set
    // of blank strings.
    EXPECT_FALSE(VideoOverlayStaticPreview::sampleTrackText(channelLayout({}), en));

    SessionVideoLayoutDocument withCard(u"card"_qs);
    withCard.widgets.append(SessionVideoLayoutWidget(OverlayWidgetType::trackDate, OverlayFormulaPlacement {}));
    const auto texts = VideoOverlayStaticPreview::sampleTrackText(withCard, en);
    // Stops the test here when the texts are missing, as the following lines dereference them.
    ASSERT_TRUE(texts && texts->trackDate);
    EXPECT_TRUE(texts->trackDate->date && texts->trackDate->date->contains(u"2026"));
    EXPECT_EQ(VideoOverlayStaticPreview::sampleStartReading().time(), QTime(10, 42, 7));
}

TEST(VideoOverlayStaticPreview, PaintsTheDefaultLayout)
{
    const AppLocalizationsEn en;
    const VideoOverlayStaticPreview preview(
        std::make_shared<const SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault()));
    const auto inputs = preview.painterInputs(en);
    EXPECT_EQ(inputs.timelineMode, OverlayTimelineMode::design);
    EXPECT_EQ(inputs.fullScaleEngineRpm, 8000);
    // The holder and its frame are both checked before the frame is read on the next line.
    ASSERT_TRUE(inputs.frameHolder && inputs.frameHolder->frame());
    EXPECT_EQ(inputs.frameHolder->frame()->emittedTelemetryMs, 60'000);

    auto painter = preview.buildPainter(en);
    QImage image(960, 540, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter surface(&image);
        painter->paint(surface, image.size());
    }
    // Samples every fourth pixel both ways, 240 * 135 = 32,400 in all. More than 1,000 hits means
    // that about 3 % of the picture has ink, which a lone text or line would hardly reach.
    int painted = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            painted += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(painted, 1000);
    // Writes the picture for viewing when the variable names a file. Unset and empty both come
    // back as an empty array, so a normal run writes nothing.
    if (const QByteArray out = qgetenv("QUINTREL_PREVIEW_PNG"); !out.isEmpty())
        image.save(QString::fromLocal8Bit(out));

    // Without a layout there is nothing to paint, and the caller gets a null painter that it has
    // to check for.
    EXPECT_EQ(VideoOverlayStaticPreview(nullptr).buildPainter(en), nullptr);
}

// Previews of several layouts and sizes drawn with one text cache give the pixels each gives with
// its own: fonts and shaped texts are not taken across sizes or layouts.
TEST(VideoOverlayStaticPreview, PaintersSharingATextCachePaintAsAlone)
{
    const AppLocalizationsEn en;
    const DefaultVideoOverlayLayouts defaults;
    const auto shared = std::make_shared<OverlayTextCache>();
    // The cache is taken by value and moved on, so each call with the shared one passes a new
    // reference and the cache itself outlives all the painters. Null leaves the painter to use a
    // cache of its own.
    const auto paint = [&](const SessionVideoLayoutDocument &layout, QSize size, std::shared_ptr<OverlayTextCache> cache) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter surface(&image);
        VideoOverlayStaticPreview(std::make_shared<const SessionVideoLayoutDocument>(layout))
            .buildPainter(en, std::move(cache))
            ->paint(surface, size);
        return image;
    };
    // Six paintings go through the shared cache. The tiny 62 x 35 comes between two larger sizes
    // and the second orientation repeats all three, so entries left by another size or layout are
    // present when each later image is drawn.
    for (const VideoOverlayLayoutOrientation orientation :
        {VideoOverlayLayoutOrientation::landscape, VideoOverlayLayoutOrientation::portrait})
        for (const QSize size : {QSize(960, 540), QSize(62, 35), QSize(480, 270)}) {
            const SessionVideoLayoutDocument layout = defaults.defaultFor(orientation);
            EXPECT_EQ(paint(layout, size, shared), paint(layout, size, nullptr)) << size.width();
        }
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// Paints on opaque black under the given direction. The check after painting matters because a
// painter that sets its own direction must restore it, or whatever the caller draws next would be
// laid out the wrong way.
QImage paintedUnder(const SessionVideoLayoutDocument &layout, const AppLocalizations &l10n, Qt::LayoutDirection direction)
{
    QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    // A widget in a right-to-left window hands its painter that direction.
    painter.setLayoutDirection(direction);
    VideoOverlayStaticPreview(std::make_shared<const SessionVideoLayoutDocument>(layout)).buildPainter(l10n)->paint(
        painter, image.size());
    EXPECT_EQ(painter.layoutDirection(), direction) << "the caller's direction is given back";
    return image;
}

TEST(VideoOverlayStaticPreview, TheVideoFrameIsLaidOutLeftToRightInARightToLeftWindow)
{
    // Deltas, heart-rate peaks and labelled readouts: texts whose order and alignment a
    // right-to-left base direction would turn around ("0.18-").
    SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault();
    // Added on top of the default layout so that a signed delta and the heart-rate graph are
    // certain to be in the picture, whatever the default contains.
    SessionVideoLayoutWidget delta = staticPreviewWidget(OverlayWidgetType::metricValue, 0.05, 0.4, 0.2, 0.1);
    delta.metric = OverlayMetric::delta;
    layout.widgets.append(delta);
    layout.widgets.append(staticPreviewWidget(OverlayWidgetType::heartRateGraph, 0.3, 0.4, 0.3, 0.2));
    // Arabic labels beside Latin digits are where the base direction changes the order of the
    // parts, so this catalogue is a stricter test than a left-to-right one.
    const AppLocalizationsAr arabic;
    const QImage leftToRight = paintedUnder(layout, arabic, Qt::LeftToRight);
    const QImage rightToLeft = paintedUnder(layout, arabic, Qt::RightToLeft);
    EXPECT_TRUE(leftToRight == rightToLeft);
}

} // namespace
} // namespace quintrel
