#include "quintrel_core/features/video_overlay/data/video_overlay_assets.h"

#include <QtCore/QFile>

#include <mutex>

// Q_INIT_RESOURCE declares the resource's initialiser where it is expanded, so it must be
// expanded outside our namespace.
static void initVideoOverlayLayoutResources() { Q_INIT_RESOURCE(video_overlay_layouts); }

namespace quintrel {

QByteArray readPackagedVideoOverlayAsset(const QString &assetPath)
{
    static std::once_flag once;
    std::call_once(once, [] { initVideoOverlayLayoutResources(); });
    QFile file(QStringLiteral(":/") + assetPath);
    if (!file.open(QIODevice::ReadOnly))
        throw VideoOverlayAssetMissingError("packaged asset is missing: " + assetPath.toStdString());
    return file.readAll();
}

} // namespace quintrel
