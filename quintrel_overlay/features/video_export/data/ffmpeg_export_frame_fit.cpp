/*
 * Settles the pixel size of an exported frame. renderSizeFor turns the background's size by the
 * camera's quarter turns and shrinks it through encodableRenderSize, or falls back to a fixed
 * 1080p size. fitToEncoder then takes the result and, for a frame outside the landscape limits,
 * asks the selector whether the encoder can run at it before settling for a smaller one.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_frame_fit.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>

namespace quintrel {

// Height comes before width in the parameters, but the result is width first. One scale serves
// both sides: 5312 × 2988 gives min(0.771, 0.723, 1.0), so 3840 × 2160.
FfmpegExportFrameSize encodableRenderSize(int height, int width, bool turnForPortrait)
{
    const bool portrait = turnForPortrait && width < height;
    const double widthLimit = portrait ? 2160.0 : 4096.0;
    const double heightLimit = portrait ? 4096.0 : 2160.0;
    const double scale = std::min({widthLimit / width, heightLimit / height, 1.0});
    const auto even = [scale](int side) {
        const long long scaled = roundHalfAwayFromZero(side * scale);
        return static_cast<int>(std::max<long long>(2, scaled - (scaled % 2)));
    };
    return {even(width), even(height)};
}

FfmpegExportFrameSize renderSizeFor(int mainCameraQuarterTurns, bool portraitLayout,
                                    const std::optional<FfmpegFrameSize> &background)
{
    if (background && background->sourceWidth > 0 && background->sourceHeight > 0) {
        int width = background->sourceWidth;
        int height = background->sourceHeight;
        // Only an odd number of quarter turns exchanges the sides; a half turn keeps them.
        if ((mainCameraQuarterTurns & 1) != 0)
            std::swap(width, height);
        return encodableRenderSize(height, width, true);
    }
    return portraitLayout ? FfmpegExportFrameSize{1080, 1920} : FfmpegExportFrameSize{1920, 1080};
}

QCoro::Task<FfmpegExportFrameSize> fitToEncoder(FfmpegEncoderSelector &selector, FfmpegExportFrameSize size,
                                                CancelToken cancel, FfmpegVideoEncoder encoder)
{
    if (size.width <= 4096 && size.height <= 2160)
        co_return size;
    const bool runs = co_await selector.runsAt(encoder, cancel, size.height, size.width);
    AppLogger &log = AppLog::of("desktop.export.ffmpeg");
    if (runs) {
        log.info(QStringLiteral("Encoder takes the tall frame; exporting at full size."),
                 {{"encoder", ffmpegEncoderName(encoder)}, {"width", size.width}, {"height", size.height}});
        co_return size;
    }
    // Without the portrait turn the height limit is 2160: 2160 × 3840 scales by 0.5625 to 1215 ×
    // 2160, and the odd width drops to 1214.
    const FfmpegExportFrameSize smaller = encodableRenderSize(size.height, size.width, false);
    log.warning(QStringLiteral("Encoder refused the tall frame; exporting it shorter."),
                {{"encoder", ffmpegEncoderName(encoder)}, {"width", size.width}, {"height", size.height},
                 {"toWidth", smaller.width}, {"toHeight", smaller.height}});
    co_return smaller;
}

} // namespace quintrel
