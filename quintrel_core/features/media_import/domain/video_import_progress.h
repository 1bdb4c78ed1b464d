#pragma once

namespace quintrel {

// What an import is doing. The later stages join with the importers that report them.
enum class VideoImportStage { idle };

// Progress of a running import; the default value is the idle progress.
struct VideoImportProgress {
    VideoImportStage stage = VideoImportStage::idle;
    int fileIndex = 0; // 1-based; 0 when no file is under way
    int fileCount = 0; // 0 when not known

    bool operator==(const VideoImportProgress &) const = default;
};

} // namespace quintrel
