#pragma once

#include "quintrel_core/features/video_overlay/data/video_overlay_assets.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <QtCore/QString>

namespace quintrel {

// The default layout of one orientation as shipped with the program.
class AssetDefaultVideoOverlayLayoutSource {
public:
    static constexpr const char *kLandscapeAssetPath
        = "packages/quintrel_core/assets/data/default_video_overlay_layout.json";
    static constexpr const char *kPortraitAssetPath
        = "packages/quintrel_core/assets/data/default_video_overlay_layout_portrait.json";

    explicit AssetDefaultVideoOverlayLayoutSource(
        QString assetPath, VideoOverlayAssetReader reader = readPackagedVideoOverlayAsset)
        : m_assetPath(std::move(assetPath))
        , m_reader(std::move(reader))
    {
    }
    static AssetDefaultVideoOverlayLayoutSource landscape();
    static AssetDefaultVideoOverlayLayoutSource portrait();

    const QString &assetPath() const { return m_assetPath; }
    // Never fails: an invalid file gives the built-in default with a warning, an unreadable
    // one with a non-fatal report. The result has id "default".
    SessionVideoLayoutDocument load() const;

private:
    QString m_assetPath;
    VideoOverlayAssetReader m_reader;
};

} // namespace quintrel
