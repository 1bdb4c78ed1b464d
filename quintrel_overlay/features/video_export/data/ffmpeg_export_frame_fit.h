#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_encoder_selector.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace quintrel {

struct FfmpegExportFrameSize {
    int width = 0;
    int height = 0;

    bool operator==(const FfmpegExportFrameSize &) const = default;
};

// Fits 4096 × 2160 (2160 × 4096 for a portrait frame when turnForPortrait), never scales up,
// and keeps both sides even and at least 2.
FfmpegExportFrameSize encodableRenderSize(int height, int width, bool turnForPortrait = true);

// The background's displayed size turned by the main camera's quarter turns and fitted; without
// a readable size the 1080p fallback in the layout's orientation.
FfmpegExportFrameSize renderSizeFor(int mainCameraQuarterTurns, bool portraitLayout,
                                    const std::optional<FfmpegFrameSize> &background);

// A frame beyond 4096 × 2160 keeps its size only when the encoder passes a trial at it.
QCoro::Task<FfmpegExportFrameSize> fitToEncoder(FfmpegEncoderSelector &selector, FfmpegExportFrameSize size,
                                                CancelToken cancel, FfmpegVideoEncoder encoder);

} // namespace quintrel
