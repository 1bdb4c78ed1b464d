/*
 * Reads one bundled layout file through the injected reader and decodes it, falling back to the
 * built-in default when that fails. landscape() and portrait() differ only in the path they bind,
 * and load() reads the file anew on each call.
 */
#include "quintrel_core/features/video_overlay/data/asset_default_video_overlay_layout_source.h"

#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

namespace quintrel {

AssetDefaultVideoOverlayLayoutSource AssetDefaultVideoOverlayLayoutSource::landscape()
{
    return AssetDefaultVideoOverlayLayoutSource(QString::fromLatin1(kLandscapeAssetPath));
}

AssetDefaultVideoOverlayLayoutSource AssetDefaultVideoOverlayLayoutSource::portrait()
{
    return AssetDefaultVideoOverlayLayoutSource(QString::fromLatin1(kPortraitAssetPath));
}

SessionVideoLayoutDocument AssetDefaultVideoOverlayLayoutSource::load() const
{
    AppLogger &log = AppLog::of("video_layout_default");
    try {
        const auto document = decodeVideoLayoutDocument(parseJson(m_reader(m_assetPath)));
        // An empty result means the content was read but gave no layout; whatever reading, parsing
        // or decoding throws goes to the catch below instead.
        if (!document) {
            log.warning("Bundled default layout asset was invalid; using built-in default.");
            return DefaultVideoOverlayLayouts::builtInDefault();
        }
        log.info(QStringLiteral("Loaded default layout from asset: widgets=%1.").arg(document->widgets.size()));
        // Passes the decoded document through withDefaultLayoutId, so callers need not rely on the
        // id written in the file.
        return withDefaultLayoutId(*document);
    } catch (const std::exception &) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
            QStringLiteral("default_layout_asset_load_failed"), QStringLiteral("video_layout_default"), std::nullopt,
            Json {{"asset_path", toStd(m_assetPath)}});
        return DefaultVideoOverlayLayouts::builtInDefault();
    }
}

} // namespace quintrel
