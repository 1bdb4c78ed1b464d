// The layout editor's drag and the layout library page against painting their previews alone,
// in the same run. A drag frame is a pointer move over the editor's canvas, which moves the
// selection of a 40-element layout, and a repaint of that 1280×720 canvas; the page is built over 20 own layouts
// and drawn once, against its thumbnails and detail preview painted alone, nine times each in
// turn (medians). The last line carries the figures.
#include "apps/desktop/features/video_overlay/presentation/desktop_layouts_page.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/heap_retention.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_overlay/features/video_overlay/presentation/session_video_overlay_painter.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"

#include "bench/support/median.h"

#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace quintrel;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

// This thread's CPU time (user and system): what the work on it cost, whatever the load.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

using quintrel::bench::median;

class NoBuiltIns final : public BuiltInVideoOverlayLayoutCatalogSource {
public:
    QList<BuiltInVideoOverlayLayout> load() const override { return {}; }
};

// The default elements, then readouts in a grid, up to 40.
SessionVideoLayoutDocument fortyElements(const QString &id)
{
    SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault().copyWith({.id = id});
    layout.name = id;
    for (int i = 0; layout.widgets.size() < 40; ++i) {
        SessionVideoLayoutWidget readout(OverlayWidgetType::metricValue,
            OverlayBoundsPlacement {0.05 + 0.12 * (i % 7), 0.3 + 0.08 * (i / 7), 0.1, 0.06});
        readout.metricReadoutSizing = MetricReadoutSizing::fitted;
        layout.widgets.append(readout);
    }
    return layout;
}

void sendMouse(QWidget &target, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &event);
}

void paintInto(QImage &image, SessionVideoOverlayPainter &painter)
{
    image.fill(Qt::black);
    QPainter surface(&image);
    painter.paint(surface, image.size());
}

// Built with the last layout selected, then drawn once. Named and kept out of line, as is the
// function below, so an instruction count can be taken of each alone
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*buildPage*').
[[gnu::noinline]] void buildPage(const DesktopLayoutsPage::Services &services, QImage &pageImage, QSize &detailSize)
{
    DesktopLayoutsPage page(services);
    page.resize(1280, 720);
    drainPostedEvents();
    page.selectRow(QStringLiteral("layout-20"));
    pageImage = page.grab().toImage();
    if (const QWidget *detail = page.findChild<QWidget *>(QStringLiteral("desktop-layout-detail-preview")))
        detailSize = detail->size();
}

// A thumbnail of each row and the detail preview of the selected layout.
[[gnu::noinline]] void paintPreviews(const QList<SessionVideoLayoutDocument> &rowLayouts,
    const SessionVideoLayoutDocument &selected, QSize detailSize, const AppLocalizations &l10n)
{
    QImage thumbnail(62, 35, QImage::Format_ARGB32_Premultiplied);
    for (const SessionVideoLayoutDocument &row : rowLayouts) {
        const auto painter = VideoOverlayStaticPreview(std::make_shared<const SessionVideoLayoutDocument>(row)).buildPainter(l10n);
        paintInto(thumbnail, *painter);
    }
    QImage detail(detailSize.isEmpty() ? QSize(880, 495) : detailSize, QImage::Format_ARGB32_Premultiplied);
    const auto painter = VideoOverlayStaticPreview(std::make_shared<const SessionVideoLayoutDocument>(selected)).buildPainter(l10n);
    paintInto(detail, *painter);
}

} // namespace

int main(int argc, char **argv)
{
    retainFreedHeapForReuse(); // as the desktop program starts
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    FakeTime time;
    FakePreferencesStore preferences;
    PreferencesVideoLayoutStore store(preferences);
    LocalVideoLayoutRepository repository(store);
    constexpr int kFrames = 600;
    QImage canvas(1280, 720, QImage::Format_ARGB32_Premultiplied);

    const SessionVideoLayoutDocument layout = fortyElements(QStringLiteral("layout-1"));
    const VideoOverlayStaticPreview still(std::make_shared<const SessionVideoLayoutDocument>(layout));
    const auto stillPainter = still.buildPainter(l10n);
    paintInto(canvas, *stillPainter); // warm the caches both loops use

    const auto editor = VideoLayoutEditorViewModel::preset(layout, repository, time);
    LayoutEditorCanvas editorCanvas(editor, localization, {});
    editorCanvas.resize(canvas.size());
    const int dragged = int(layout.widgets.size()) - 1;
    QPointF at = editorCanvas.elementRect(dragged).center();
    sendMouse(editorCanvas, QEvent::MouseButtonPress, at);
    // The preview and the drag take turns in rounds, each giving the median of its rounds, so
    // that a change in the machine's load falls on both.
    constexpr int kRounds = 12;
    std::vector<double> previewRounds, dragRounds;
    auto start = Steady::now();
    for (int round = 0, frame = 0; round < kRounds; ++round) {
        start = Steady::now();
        for (int i = 0; i < kFrames / kRounds; ++i)
            paintInto(canvas, *stillPainter);
        previewRounds.push_back(msSince(start) / (kFrames / kRounds));
        start = Steady::now();
        for (int i = 0; i < kFrames / kRounds; ++i, ++frame) {
            at += QPointF(frame % 2 ? -1.28 : 1.28, 0.36);
            sendMouse(editorCanvas, QEvent::MouseMove, at);
            canvas.fill(Qt::black);
            QPainter surface(&canvas);
            editorCanvas.paintFrame(surface);
        }
        dragRounds.push_back(msSince(start) / (kFrames / kRounds));
    }
    const double previewMs = median(previewRounds);
    const double dragMs = median(dragRounds);
    sendMouse(editorCanvas, QEvent::MouseButtonRelease, at);

    SessionVideoLayoutLibrary library = SessionVideoLayoutLibrary::empty();
    for (int i = 0; i < 20; ++i)
        library.presets.append(fortyElements(QStringLiteral("layout-%1").arg(i + 1)));
    store.save(library);
    NoBuiltIns catalog;
    const VideoOverlayLayouts layouts {repository, catalog};
    DefaultVideoOverlayLayouts defaults;
    DesktopLayoutsPage::Services services;
    services.layouts = &layouts;
    services.defaults = &defaults;
    services.clock = &time;
    services.localization = &localization;
    QImage pageImage;
    QSize detailSize;
    // The same previews alone: a thumbnail of each row (the two defaults and the 20 own layouts)
    // and the detail preview of the selected layout, at the sizes the page drew them.
    QList<SessionVideoLayoutDocument> rowLayouts {defaults.defaultFor(VideoOverlayLayoutOrientation::landscape),
        defaults.defaultFor(VideoOverlayLayoutOrientation::portrait)};
    rowLayouts.append(library.presets);
    // Single builds swing with the machine's load: the two sides alternate and each gives its
    // median. The first page build also pays the process's first use of the page's fonts.
    constexpr int kBuilds = 9;
    std::vector<double> pageRuns, previewRuns, pageCpuRuns, previewCpuRuns;
    for (int run = 0; run < kBuilds; ++run) {
        double cpu = threadCpuMs();
        start = Steady::now();
        buildPage(services, pageImage, detailSize);
        pageRuns.push_back(msSince(start));
        pageCpuRuns.push_back(threadCpuMs() - cpu);
        cpu = threadCpuMs();
        start = Steady::now();
        paintPreviews(rowLayouts, library.presets.last(), detailSize, l10n);
        previewRuns.push_back(msSince(start));
        previewCpuRuns.push_back(threadCpuMs() - cpu);
    }
    const double pageMs = median(pageRuns);
    const double previewsMs = median(previewRuns);
    // The painter hands large fills to Qt's thread pool, so this thread's CPU time leaves a
    // little of both sides out.
    std::printf("library page with 20 own layouts: %.1f ms against %.1f ms of its previews alone; this thread's CPU "
                "time %.1f against %.1f ms, ratio %.2f (medians of %d)\n",
        pageMs, previewsMs, median(pageCpuRuns), median(previewCpuRuns), median(pageCpuRuns) / median(previewCpuRuns),
        kBuilds);
    if (argc > 1)
        pageImage.save(QString::fromLocal8Bit(argv[1]));
    std::printf("preview_ms=%.3f drag_frame_ms=%.3f drag_ratio=%.2f page_build_ms=%.3f previews_ms=%.3f page_ratio=%.2f\n",
        previewMs, dragMs, dragMs / previewMs, pageMs, previewsMs, pageMs / previewsMs);
    return 0;
}
