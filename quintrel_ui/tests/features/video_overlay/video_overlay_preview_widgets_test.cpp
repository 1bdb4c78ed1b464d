/*
 * Renders the overlay preview widgets off screen and checks geometry, child order and pixels.
 * Small builders make layouts, localization and a synthetic recording, and the tests feed these to
 * the widgets. The composite preview fits a box of fixed aspect and stacks layers in it, while the
 * session preview interleaves painted bands with live map views. Pixel checks use grabbed images,
 * and playback runs on a fake clock, so no test waits for real time.
 */
#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_camera_placeholder_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_static_preview_widget.h"

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_frame_source.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The service is built on the first call and never deleted, so widgets may keep a reference to it
// for as long as they live. Tests share it, so one that switches language needs a service of its
// own.
LocalizationService *englishLocalization()
{
    static LocalizationService *service = [] {
        auto *s = new LocalizationService();
        s->setLocale(AppLocale::fromString(u"en"));
        return s;
    }();
    return service;
}

std::shared_ptr<const SessionVideoLayoutDocument> widgetTestLayout(QList<SessionVideoLayoutWidget> widgets)
{
    auto layout = std::make_shared<SessionVideoLayoutDocument>(u"widgets"_qs);
    layout->widgets = std::move(widgets);
    return layout;
}

// Position and size are fractions of the frame, not pixels: x 0.5 on a frame 400 wide is pixel
// 200. A higher z lies further up.
SessionVideoLayoutWidget widgetTestElement(OverlayWidgetType type, double x, double y, double w, double h, qint64 z = 0)
{
    SessionVideoLayoutWidget widget(type, OverlayBoundsPlacement {x, y, w, h});
    widget.zIndex = z;
    return widget;
}

// Samples every second pixel in both directions, so a fully painted area counts about a quarter of
// its pixels. Transparent and pure black pixels both count as unpainted, which lets the same check
// work on the black box and on an empty widget.
int paintedPixels(const QImage &image, QRect area)
{
    int painted = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            painted += qAlpha(image.pixel(x, y)) > 0 && (image.pixel(x, y) & 0xFFFFFF) != 0;
    return painted;
}

// Qt keeps child widgets in stacking order, so the names run from the bottom layer to the top one.
// Only direct children are listed, not what lies inside them.
QStringList childNames(const QWidget &widget)
{
    QStringList names;
    for (QObject *child : widget.children())
        if (auto *w = qobject_cast<QWidget *>(child))
            names << w->objectName();
    return names;
}

TEST(VideoOverlayCompositePreview, BoxKeepsItsAspectCentred)
{
    struct Case {
        QSize available;
        double aspect;
        QRect box;
    };
    // For 16:9 in 1000 x 1000 the height is 1000 * 9 / 16 = 562.5, rounded to 563, and the top is
    // (1000 - 563) / 2 = 218.5, cut to 218. A zero width, a zero aspect and NaN each give an empty
    // box instead of a division that goes wrong.
    for (const Case &c : {Case {{1600, 900}, 16.0 / 9, {0, 0, 1600, 900}},
             Case {{1000, 1000}, 16.0 / 9, {0, 218, 1000, 563}}, Case {{1000, 1000}, 9.0 / 16, {218, 0, 563, 1000}},
             Case {{0, 500}, 1.0, {}}, Case {{500, 500}, 0.0, {}}, Case {{500, 500}, std::nan(""), {}}})
        EXPECT_EQ(compositePreviewBox(c.available, c.aspect), c.box)
            << c.available.width() << "x" << c.available.height();
}

TEST(VideoOverlayCompositePreview, StacksBasePreviewAndExtraLayersInABlackBox)
{
    auto *base = new QWidget;
    base->setObjectName(u"base"_qs);
    auto *preview = new VideoOverlayStaticPreviewWidget(
        VideoOverlayStaticPreview(
            std::make_shared<const SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault())),
        *englishLocalization());
    preview->setObjectName(u"preview"_qs);
    // The callback below writes to this list by reference, so it is declared before the composite
    // and outlives it.
    QList<QSize> builtFor;
    VideoOverlayCompositePreviewWidget composite(16.0 / 9, base, preview, 8, [&](QWidget *, QSize size) {
        builtFor << size;
        auto *handles = new QWidget;
        handles->setObjectName(u"handles"_qs);
        return QList<QWidget *> {handles};
    });
    composite.resize(960, 720);
    // The composite is never shown, and grabbing it is what delivers its pending resize. The grab
    // therefore comes before the geometry checks.
    const QImage image = composite.grab().toImage();

    // A width of 960 at 16:9 needs a height of 540, which leaves (720 - 540) / 2 = 90 above and
    // below.
    EXPECT_EQ(composite.box()->geometry(), QRect(0, 90, 960, 540));
    EXPECT_EQ(childNames(*composite.box()), (QStringList {u"base"_qs, u"preview"_qs, u"handles"_qs}));
    // Only the latest build has to match the final box size; earlier builds for other sizes are
    // allowed.
    EXPECT_EQ(builtFor.last(), QSize(960, 540));
    EXPECT_EQ(preview->geometry(), QRect(0, 0, 960, 540));
    EXPECT_EQ(image.pixel(480, 360) & 0xFFFFFF, 0u); // the empty middle of the layout is the black box
    EXPECT_GT(paintedPixels(image, QRect(0, 90, 960, 540)), 1000);
    EXPECT_NE(image.pixel(0, 90), image.pixel(480, 360)); // the rounded corner is cut away
}

// Inside the window the preview sits at an offset; its texts are drawn in its own frame there as
// on a video frame of the same size, not shifted again by where the preview sits.
TEST(VideoOverlayStaticPreviewWidget, DrawsTextsWhereAFrameOfItsSizeHasThem)
{
    // The log spans x from 0.05 * 960 = 48 to 0.35 * 960 = 336, so the strip from 420 checked at
    // the end lies clear of it.
    SessionVideoLayoutWidget log = widgetTestElement(OverlayWidgetType::lapTimeLog, 0.05, 0.3, 0.3, 0.6);
    log.background.visible = true;
    const auto layout = widgetTestLayout({log});
    QWidget window;
    window.resize(1100, 720);
    auto *composite = new VideoOverlayCompositePreviewWidget(16.0 / 9, nullptr,
        new VideoOverlayStaticPreviewWidget(VideoOverlayStaticPreview(layout), *englishLocalization()), 0, {}, &window);
    composite->setGeometry(120, 0, 960, 720);
    // The crop adds the composite's offset of 120 to the box's own top of 90. Both images use the
    // same format, so their pixel values can be compared directly.
    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(120, 90, 960, 540);

    QImage frame(960, 540, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled with the same black as the box before
    // anything is painted.
    frame.fill(Qt::black);
    {
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        VideoOverlayStaticPreview(layout).buildPainter(englishLocalization()->l10n(), nullptr)->paint(painter, frame.size());
    }
    int differing = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            differing += shown.pixel(x, y) != frame.pixel(x, y);
    // Up to 0.5 percent of the pixels may differ, fewer than 960 * 540 / 200 = 2592, which leaves
    // room for small edge differences but not for displaced text.
    EXPECT_LT(differing, frame.width() * frame.height() / 200);
    // Nothing is drawn right of the log's frame, where the shifted rows fell.
    EXPECT_EQ(paintedPixels(shown, QRect(420, 0, 540, 540)), 0);
}

TEST(VideoOverlayStaticPreviewWidget, RepaintsInTheNewLanguage)
{
    // A service of its own keeps the switch to German away from the tests that share the English
    // one.
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    VideoOverlayStaticPreviewWidget preview(
        VideoOverlayStaticPreview(
            std::make_shared<const SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault())),
        localization);
    preview.resize(960, 540);
    const QImage english = preview.grab().toImage();
    // Nothing is called on the preview between the two grabs, so it has to pick up the new
    // language from the service by itself.
    localization.setLocale(AppLocale::fromString(u"de"));
    const QImage german = preview.grab().toImage();
    EXPECT_GT(paintedPixels(english, english.rect()), 1000);
    EXPECT_NE(english, german);
    EXPECT_TRUE(preview.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(VideoOverlayCameraPlaceholderWidget, DrawsOnlyAVisibleCameraAtItsRectangle)
{
    SessionVideoLayoutWidget camera = widgetTestElement(OverlayWidgetType::camera, 0.5, 0.5, 0.4, 0.4);
    SessionVideoLayoutWidget hidden = camera;
    hidden.visible = false;
    const auto layout
        = widgetTestLayout({camera, hidden, widgetTestElement(OverlayWidgetType::routeMap, 0, 0, 0.3, 0.3)});
    const AppLocalizationsEn en;

    // The index selects an entry of the layout's widget list. At 400 x 200 the camera covers x 200
    // to 360 and y 100 to 180, so the first area sampled below lies inside it and the second
    // outside.
    VideoOverlayCameraPlaceholderWidget placeholder(*layout, 0, &en);
    placeholder.resize(400, 200);
    ASSERT_TRUE(placeholder.placeholder());
    EXPECT_EQ(placeholder.placeholder()->label(), en.cameraTileAnyVideo());
    const QImage drawn = placeholder.grab().toImage();
    EXPECT_GT(paintedPixels(drawn, QRect(210, 110, 150, 70)), 100);
    EXPECT_EQ(paintedPixels(drawn, QRect(0, 0, 190, 90)), 0);

    // Without a catalogue: the raw source id and the fixed text.
    EXPECT_EQ(VideoOverlayCameraPlaceholderWidget(*layout, 0, nullptr).placeholder()->label(),
        camera.cameraConfig.sourceId + QStringLiteral(" \u00B7 No recording"));
    // These are the hidden camera, the route map, one past the end and a negative index. None may
    // give a placeholder or paint anything.
    for (int index : {1, 2, 3, -1}) {
        VideoOverlayCameraPlaceholderWidget none(*layout, index, &en);
        none.resize(400, 200);
        EXPECT_FALSE(none.placeholder()) << index;
        EXPECT_EQ(paintedPixels(none.grab().toImage(), QRect(0, 0, 400, 200)), 0) << index;
    }
}

std::shared_ptr<SessionVideoOverlayFrameSource> widgetTestSource()
{
    std::vector<GpsSampleRecord> gps;
    // One fix every 100 ms from 0 to 60 s, both ends included, makes 601. The first coordinate
    // climbs steadily from 48.0 to 48.012, so the recording has a route to draw.
    for (qint64 t = 0; t <= 60'000; t += 100)
        gps.push_back(testing::playbackFix(t, 48.0 + double(t) * 2e-7, 11.0, 90.0));
    auto summary = std::make_shared<SessionRecordingSummary>();
    summary->id = u"widgets"_qs;
    return std::make_shared<SessionVideoOverlayFrameSource>(SessionVideoOverlayLabels {},
        SessionPlaybackData::make({.gpsSamples = testing::playbackGpsRows(gps),
            .obdSamples = testing::playbackObdRows({}),
            .heartRateSamples = testing::playbackHeartRateRows({}),
            .speedUnit = SpeedUnit::kmh}),
        summary, SessionVideoExportTarget {});
}

TEST(SessionVideoOverlayPreviewWidget, ChaseMapsLieBetweenTheirBands)
{
    FakeTime time;
    SessionVideoOverlayPreviewConfig config;
    config.frameSource = widgetTestSource();
    // The list order differs from the stacking order: the map at index 2 has z 2 and lies below
    // the map at index 1 with z 7.
    config.layout = widgetTestLayout({widgetTestElement(OverlayWidgetType::speedGauge, 0, 0.5, 0.3, 0.5),
        widgetTestElement(OverlayWidgetType::mapboxChaseMap, 0.6, 0.0, 0.4, 0.4, 7),
        widgetTestElement(OverlayWidgetType::mapboxChaseMap, 0.0, 0.0, 0.4, 0.4, 2)});
    config.positionUs = 10'000'000;

    // Without a builder there are no map views to separate, so a single band is expected although
    // the layout holds two maps.
    SessionVideoOverlayPreviewWidget plain(config, {}, time, time, nullptr, englishLocalization());
    plain.resize(640, 360);
    EXPECT_EQ(childNames(plain), QStringList {u"overlay-band-0"_qs});

    std::vector<ChaseMapLayerSpec> specs;
    const ChaseMapLayerBuilder builder = [&](QWidget *parent, const ChaseMapLayerSpec &spec) -> QWidget * {
        specs.push_back(spec);
        auto *view = new QLabel(parent);
        view->setAutoFillBackground(true);
        view->setStyleSheet(u"background: red"_qs);
        return view;
    };
    SessionVideoOverlayPreviewWidget live(config, builder, time, time, nullptr, englishLocalization());
    live.resize(640, 360);
    live.show(); // a hidden widget gets its resize only when shown
    // Two maps split the painting into three bands. The number in a chase-map name is the index in
    // the layout list, not the stacking order, so chase-map-2 comes first.
    EXPECT_EQ(childNames(live),
        (QStringList {
            u"overlay-band-0"_qs, u"chase-map-2"_qs, u"overlay-band-1"_qs, u"chase-map-1"_qs, u"overlay-band-2"_qs}));
    auto *slot = live.findChild<QWidget *>(u"chase-map-1"_qs);
    ASSERT_TRUE(slot);
    const OverlayRect rect = resolveWidgetRect(config.layout->widgets[1], 640, 360);
    EXPECT_EQ(slot->geometry(),
        QRect(int(std::lround(rect.left)), int(std::lround(rect.top)), int(std::lround(rect.width)),
            int(std::lround(rect.height))));
    ASSERT_FALSE(specs.empty());
    EXPECT_EQ(specs.back().positionUs, 10'000'000);
    // The map gets the very holder the preview uses, so both read the same current frame.
    EXPECT_EQ(specs.back().frameHolder, live.state().frameHolder());
    EXPECT_GE(specs.back().windowRoute.size(), 2u);

    // A resize moves and sizes the same live maps instead of building new ones.
    const size_t built = specs.size();
    // Kept as a pointer, so the check after the resize proves it is the same view and not an equal
    // new one.
    auto *view = slot->findChild<QLabel *>();
    live.resize(1280, 720);
    EXPECT_EQ(specs.size(), built);
    EXPECT_EQ(live.findChild<QWidget *>(u"chase-map-1"_qs), slot);
    EXPECT_EQ(slot->findChild<QLabel *>(), view);
    const OverlayRect wide = resolveWidgetRect(config.layout->widgets[1], 1280, 720);
    EXPECT_EQ(slot->geometry(),
        QRect(int(std::lround(wide.left)), int(std::lround(wide.top)), int(std::lround(wide.width)),
            int(std::lround(wide.height))));
    EXPECT_EQ(view->size(), slot->size());

    // Playing moves the frame on by itself; the layers stay.
    config.isPlaying = true;
    live.setConfig(config, builder);
    time.advance(100);
    // The start is 10,000 ms and the clock moves by 100, yet 10,065 is expected: the emitted time
    // is not simply start plus elapsed time.
    EXPECT_EQ(live.state().frameHolder()->frame()->emittedTelemetryMs, 10'065);
    EXPECT_EQ(childNames(live).size(), 5);
}

} // namespace
} // namespace quintrel
