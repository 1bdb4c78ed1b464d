#pragma once

#include "quintrel_core/features/video_overlay/data/video_overlay_assets.h"
#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"

#include <QtCore/QString>

namespace quintrel {

// The built-in catalogue listed by the packaged manifest. Loading never fails: an unreadable
// manifest gives an empty catalogue, bad entries and layout files are skipped and reported.
class AssetBuiltInVideoOverlayLayoutCatalogSource final : public BuiltInVideoOverlayLayoutCatalogSource {
public:
    static constexpr const char *kManifestAssetPath
        = "packages/quintrel_core/assets/data/default_layouts/manifest.json";

    explicit AssetBuiltInVideoOverlayLayoutCatalogSource(QString manifestPath = QString::fromLatin1(kManifestAssetPath),
        VideoOverlayAssetReader reader = readPackagedVideoOverlayAsset)
        : m_manifestPath(std::move(manifestPath))
        , m_reader(std::move(reader))
    {
    }

    QList<BuiltInVideoOverlayLayout> load() const override;

private:
    std::optional<BuiltInVideoOverlayLayout> loadEntry(const Json &entry) const;

    QString m_manifestPath;
    VideoOverlayAssetReader m_reader;
};

} // namespace quintrel
